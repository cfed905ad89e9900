// The data-aware grid: its columns, the indicator following the dataset, rows and keys moving
// the dataset, and a million-record table opened and crossed with one screen of fetches.
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include "memo_grid.h"
#include "message_catcher.h"
#include "platform/db_memory_dataset_test.h"
#include "platform/widgets/db_grid.h"
#include "qt_test_main.h"
#include "test_dataset.h"

using namespace platform;
using apptest::MemoGrid;
using apptest::TextColumn;
using apptest::TextDataSet;

namespace {

std::unique_ptr<TextDataSet> People(int count) {
  auto dataSet = std::make_unique<TextDataSet>(
      std::vector<TextColumn>{{"Name", 10}, {"Town", 12}, {"Extra", 5}});
  for (int i = 1; i <= count; ++i) {
    dataSet->AddRow({"N" + std::to_string(i), "T" + std::to_string(i), "x"});
  }
  return dataSet;
}

// A grid of about ten rows on a source of dataSet, shown on the offscreen screen.
struct GridOn {
  explicit GridOn(TDataSet& dataSet) : source(&dataSet) {
    grid.resize(400, 24 * 10 + 40);
    grid.SetDataSource(&source);
    grid.show();
    exposed = QTest::qWaitForWindowExposed(&grid);
  }
  TDataSource source;
  TDBGrid grid;
  bool exposed = false;
};

// Records of which another program may hold one locked: editing it fails as the table does.
class LockableDataSet : public TextDataSet {
 public:
  using TextDataSet::TextDataSet;
  int lockedRow = -1;  // 0-based, -1 for none

 protected:
  void InternalEdit() override {
    if (RecNo() - 1 == lockedRow) throw EDatabaseError("Record locked.");
  }
};

QStringList Titles(const TDBGrid& grid) {
  QStringList titles;
  for (int i = 0; i < grid.VisibleColumnCount(); ++i) titles << grid.ColumnTitle(i);
  return titles;
}

}  // namespace

class GridTest : public QObject {
  Q_OBJECT

 private slots:
  void configuredColumnsShowWhenTheirFieldsExist() {
    auto dataSet = People(3);
    GridOn on(*dataSet);
    on.grid.AddColumn("Town", QStringLiteral("Город"));
    on.grid.AddColumn("Missing", QStringLiteral("Нет"));
    on.grid.AddColumn("Name");
    dataSet->Open();
    // Configured order; a column without its field is left out; no title: the field's label.
    QCOMPARE(Titles(on.grid), (QStringList{QStringLiteral("Город"), QStringLiteral("Name")}));
    QCOMPARE(on.grid.CellText(0, 0), QStringLiteral("T1"));
    QCOMPARE(on.grid.CellText(2, 1), QStringLiteral("N3"));
    QCOMPARE(on.grid.View()->model()->headerData(0, Qt::Horizontal).toString(),
             QStringLiteral("Город"));
  }

  void datasetFieldsShowWhenNoConfiguredColumnMatches() {
    auto dataSet = People(3);
    GridOn on(*dataSet);
    on.grid.AddColumn("FirstName", QStringLiteral("Имя"));
    dataSet->Open();
    QCOMPARE(Titles(on.grid), (QStringList{"Name", "Town", "Extra"}));
    QCOMPARE(on.grid.CellText(1, 1), QStringLiteral("T2"));

    // Without automatic columns the configured layout stands, even when nothing matches.
    on.grid.setOptionsExtra({});
    QCOMPARE(on.grid.VisibleColumnCount(), 0);
    on.grid.setOptionsExtra(TDBGrid::dgeAutoColumns);
    QCOMPARE(on.grid.VisibleColumnCount(), 3);

    dataSet->Close();
    QCOMPARE(on.grid.VisibleColumnCount(), 0);
    QCOMPARE(on.grid.RowCount(), 0);
    QCOMPARE(on.grid.IndicatorRow(), -1);
  }

  void columnStylesReachTheCells() {
    auto dataSet = People(2);
    GridOn on(*dataSet);
    TColumn* town = on.grid.AddColumn("Town", QStringLiteral("Город"));
    town->setColor(QColor(255, 251, 240));
    town->setFontColor(QColor(0, 0, 128));
    town->setFontName(QStringLiteral("Courier New"));
    town->setFontHeight(-18);
    on.grid.AddColumn("Name");
    dataSet->Open();
    QAbstractItemModel* model = on.grid.View()->model();
    const QModelIndex styled = model->index(0, 0);
    QCOMPARE(model->data(styled, Qt::BackgroundRole).value<QColor>(), QColor(255, 251, 240));
    QCOMPARE(model->data(styled, Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 128));
    const QFont font = model->data(styled, Qt::FontRole).value<QFont>();
    QCOMPARE(font.pixelSize(), 18);
    QCOMPARE(font.families().value(0), QStringLiteral("Courier New"));
    // An unstyled column keeps the grid's look.
    QVERIFY(!model->data(model->index(0, 1), Qt::BackgroundRole).isValid());
  }

  void indicatorAndCurrentCellFollowTheDataSet() {
    auto dataSet = People(40);
    GridOn on(*dataSet);
    dataSet->Open();
    const int rows = on.grid.VisibleRowCount();
    QVERIFY2(rows >= 5 && rows < 40, qPrintable(QString::number(rows)));
    QCOMPARE(on.grid.RowCount(), rows);

    // After every move the marked row shows the dataset's record, the view's current cell is
    // on that row, and the scroll bar stands at its record number.
    const std::vector<std::function<void()>> moves = {
        [&] { dataSet->Next(); },        [&] { dataSet->MoveBy(rows + 3); },
        [&] { dataSet->Prior(); },       [&] { dataSet->Last(); },
        [&] { dataSet->MoveBy(-rows); }, [&] { dataSet->First(); },
        [&] { dataSet->SetRecNo(25); },
    };
    for (size_t i = 0; i < moves.size(); ++i) {
      moves[i]();
      const int row = on.grid.IndicatorRow();
      const QString expected = QString::fromStdString(dataSet->FieldByName("Name").AsString());
      QCOMPARE(on.grid.CellText(row, 0), expected);
      QCOMPARE(on.grid.View()->currentIndex().row(), row);
      QCOMPARE(on.grid.IndicatorText(row), QString(QChar(0x25B6)));
      QCOMPARE(on.grid.IndicatorText(row == 0 ? 1 : 0), QString());
      QCOMPARE(on.grid.VerticalScrollBar()->value(), dataSet->RecNo() - 1);
    }
    QCOMPARE(dataSet->RecNo(), 25);
    QCOMPARE(on.grid.VerticalScrollBar()->maximum(), 39);
  }

  void pickingARowMovesTheDataSet() {
    auto dataSet = People(30);
    GridOn on(*dataSet);
    dataSet->Open();
    QTableView* view = on.grid.View();

    view->setCurrentIndex(view->model()->index(3, 1));
    QCOMPARE(dataSet->RecNo(), 4);
    QCOMPARE(on.grid.IndicatorRow(), 3);

    const QRect cell = view->visualRect(view->model()->index(1, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(dataSet->RecNo(), 2);
    QCOMPARE(view->currentIndex().row(), 1);
  }

  void keysMoveTheDataSet() {
    auto dataSet = People(30);
    GridOn on(*dataSet);
    dataSet->Open();
    QTableView* view = on.grid.View();
    view->setFocus();
    const int rows = on.grid.VisibleRowCount();
    struct Case {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      int recNo;
    };
    const Case cases[] = {
        {Qt::Key_Down, {}, 2},
        {Qt::Key_Down, {}, 3},
        {Qt::Key_Up, {}, 2},
        {Qt::Key_PageDown, {}, 2 + rows},
        {Qt::Key_End, Qt::ControlModifier, 30},
        {Qt::Key_Down, {}, 30},
        {Qt::Key_PageUp, {}, 30 - rows},
        {Qt::Key_Home, Qt::ControlModifier, 1},
        {Qt::Key_Up, {}, 1},
    };
    for (const Case& c : cases) {
      QTest::keyClick(view, c.key, c.modifiers);
      QCOMPARE(dataSet->RecNo(), c.recNo);
      QCOMPARE(on.grid.CellText(on.grid.IndicatorRow(), 0),
               QString::fromStdString("N" + std::to_string(c.recNo)));
    }
  }

  void scrollBarMovesByRecordNumber() {
    auto dataSet = People(100);
    GridOn on(*dataSet);
    dataSet->Open();
    QScrollBar* bar = on.grid.VerticalScrollBar();
    QCOMPARE(bar->maximum(), 99);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(dataSet->RecNo(), 2);
    bar->setValue(59);
    QCOMPARE(dataSet->RecNo(), 60);
    QCOMPARE(on.grid.CellText(on.grid.IndicatorRow(), 0), QStringLiteral("N60"));
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QVERIFY(dataSet->Eof());
    QCOMPARE(dataSet->RecNo(), 100);
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    QVERIFY(dataSet->Bof());
  }

  void aMillionRecordsOpenAndReachTheEndWithOneScreenOfFetches() {
    auto dataSet = std::make_unique<TextDataSet>(std::vector<TextColumn>{{"Name", 16}});
    dataSet->Generate(1000000, [](int row, int) { return "row " + std::to_string(row + 1); });
    GridOn on(*dataSet);
    dataSet->Open();
    const int rows = on.grid.VisibleRowCount();
    // A screen is a few dozen records; a walk of the table would be a million.
    const int bound = 4 * rows + 8;
    QVERIFY2(dataSet->fetches <= bound, qPrintable(QString::number(dataSet->fetches)));
    QCOMPARE(on.grid.RowCount(), rows);
    QCOMPARE(on.grid.CellText(0, 0), QStringLiteral("row 1"));

    dataSet->fetches = 0;
    QTest::keyClick(on.grid.View(), Qt::Key_End, Qt::ControlModifier);
    QVERIFY2(dataSet->fetches <= bound, qPrintable(QString::number(dataSet->fetches)));
    QCOMPARE(dataSet->RecNo(), 1000000);
    QCOMPARE(on.grid.CellText(on.grid.IndicatorRow(), 0), QStringLiteral("row 1000000"));
    QCOMPARE(on.grid.IndicatorRow(), rows - 1);
    QCOMPARE(on.grid.VerticalScrollBar()->maximum(), 999999);
    QCOMPARE(on.grid.VerticalScrollBar()->value(), 999999);

    // Dragging the bar to the middle positions by record number, not by walking.
    dataSet->fetches = 0;
    on.grid.VerticalScrollBar()->setValue(499999);
    QVERIFY2(dataSet->fetches <= bound, qPrintable(QString::number(dataSet->fetches)));
    QCOMPARE(dataSet->RecNo(), 500000);
    QCOMPARE(on.grid.CellText(on.grid.IndicatorRow(), 0), QStringLiteral("row 500000"));
  }

  void wideColumnsKeepEveryRowOnScreen() {
    std::vector<TextColumn> columns;
    for (int i = 0; i < 12; ++i) columns.push_back({"Column" + std::to_string(i), 20});
    auto dataSet = std::make_unique<TextDataSet>(columns);
    for (int i = 1; i <= 50; ++i) dataSet->AddRow({"R" + std::to_string(i)});
    GridOn on(*dataSet);
    dataSet->Open();
    QTableView* view = on.grid.View();
    // The columns need a horizontal scroll bar, which takes room from the rows.
    QTRY_VERIFY(view->horizontalScrollBar()->isVisible());
    QTRY_COMPARE(on.grid.VisibleRowCount(), view->viewport()->height() / 24);
    for (auto move : {&TDataSet::Last, &TDataSet::First, &TDataSet::Last}) {
      (dataSet.get()->*move)();
      QCoreApplication::processEvents();
      const int row = on.grid.IndicatorRow();
      QVERIFY(view->viewport()->rect().contains(view->visualRect(view->model()->index(row, 0))));
      QCOMPARE(view->visualRect(view->model()->index(0, 0)).top(), 0);
      QCOMPARE(on.grid.CellText(row, 0),
               dataSet->Bof() ? QStringLiteral("R1") : QStringLiteral("R50"));
    }
  }

  void growingTheGridFetchesMoreRows() {
    auto dataSet = People(50);
    GridOn on(*dataSet);
    dataSet->Open();
    const int before = on.grid.RowCount();
    on.grid.resize(400, 24 * 20 + 40);
    QTRY_VERIFY(on.grid.RowCount() > before);
    QCOMPARE(on.grid.RowCount(), on.grid.VisibleRowCount());
    QCOMPARE(on.grid.CellText(on.grid.RowCount() - 1, 0),
             QString::fromStdString("N" + std::to_string(on.grid.RowCount())));
  }

  void typedTextGoesThroughTheEditCycleCutToTheFieldWidth() {
    auto dataSet = People(5);  // Name C10, Town C12, Extra C5
    GridOn on(*dataSet);
    dataSet->Open();
    QTableView* view = on.grid.View();
    view->setFocus();
    view->setCurrentIndex(view->model()->index(1, 2));
    QTest::keyClick(view, Qt::Key_F2);
    auto* editor = view->findChild<QLineEdit*>();
    QVERIFY(editor != nullptr);
    QCOMPARE(editor->text(), QStringLiteral("x"));
    QCOMPARE(editor->maxLength(), 5);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("abcdefgh"));
    // The first keystroke started the edit: the record is in edit mode before the commit.
    QCOMPARE(dataSet->State(), dsEdit);
    QCOMPARE(on.grid.IndicatorText(1), QStringLiteral("I"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the editor commits from the event loop
    QCOMPARE(dataSet->FieldByName("Extra").AsString(), std::string("abcde"));
    QCOMPARE(dataSet->Cell(1, 2), std::string("x"));  // not posted yet
    // Leaving the record posts it.
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(dataSet->State(), dsBrowse);
    QCOMPARE(dataSet->Cell(1, 2), std::string("abcde"));
    QCOMPARE(on.grid.CellText(1, 2), QStringLiteral("abcde"));

    // Text from elsewhere (a paste) is cut at whole characters: a character outside the basic
    // plane is one character, never half of one.
    QVERIFY(on.grid.SetCellText(2, 0, QStringLiteral("ABCDEFGHIJKLMN")));
    dataSet->Post();
    QCOMPARE(dataSet->Cell(2, 0), std::string("ABCDEFGHIJ"));
    const QString clef = QString::fromUcs4(U"\U0001D11E");
    QCOMPARE(TDBGrid::CutToCharacters(QStringLiteral("ab") + clef + QStringLiteral("cd"), 3),
             QStringLiteral("ab") + clef);
    QCOMPARE(TDBGrid::CutToCharacters(QStringLiteral("ab"), 3), QStringLiteral("ab"));

    // Escape cancels the edit and the cell shows the stored value again.
    QVERIFY(on.grid.SetCellText(3, 1, QStringLiteral("Changed")));
    QCOMPARE(on.grid.CellText(3, 1), QStringLiteral("Changed"));
    QTest::keyClick(view, Qt::Key_Escape);
    QCOMPARE(dataSet->State(), dsBrowse);
    QCOMPARE(dataSet->Cell(3, 1), std::string("T4"));
    QCOMPARE(on.grid.CellText(3, 1), QStringLiteral("T4"));

    // An unchanged commit does not put the record into edit mode (no lock taken for nothing).
    QVERIFY(!on.grid.SetCellText(0, 0, QStringLiteral("N1")));
    QCOMPARE(dataSet->State(), dsBrowse);
  }

  void anEditorLeftOpenIsPostedByThePost() {
    auto dataSet = People(3);
    GridOn on(*dataSet);
    dataSet->Open();
    QTableView* view = on.grid.View();
    view->setFocus();
    view->setCurrentIndex(view->model()->index(0, 1));
    QTest::keyClick(view, Qt::Key_F2);
    auto* editor = view->findChild<QLineEdit*>();
    QVERIFY(editor != nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Paris"));
    dataSet->Post();  // what the navigator's post button does
    QCOMPARE(dataSet->Cell(0, 1), std::string("Paris"));
    QCOMPARE(dataSet->State(), dsBrowse);
    // Closing the editor afterwards changes nothing more.
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    QCOMPARE(dataSet->State(), dsBrowse);
  }

  void aLockedRecordIsReportedAndLeftAsItWas() {
    apptest::MessageCatcher catcher;
    auto dataSet = std::make_unique<LockableDataSet>(std::vector<TextColumn>{{"Name", 10}});
    for (int i = 1; i <= 3; ++i) dataSet->AddRow({"N" + std::to_string(i)});
    dataSet->lockedRow = 1;
    GridOn on(*dataSet);
    dataSet->Open();
    QVERIFY(!on.grid.SetCellText(1, 0, QStringLiteral("Mine")));
    QCOMPARE(catcher.messages, QStringList{QStringLiteral("Record locked.")});
    QCOMPARE(dataSet->State(), dsBrowse);
    QCOMPARE(on.grid.CellText(1, 0), QStringLiteral("N2"));

    // Typing into the locked record's cell: the message, and the editor goes away unused.
    QTableView* view = on.grid.View();
    view->setFocus();
    view->setCurrentIndex(view->model()->index(1, 0));
    QTest::keyClick(view, Qt::Key_F2);
    auto* editor = view->findChild<QLineEdit*>();
    QVERIFY(editor != nullptr);
    QTest::keyClicks(editor, QStringLiteral("z"));
    QTRY_VERIFY(view->indexWidget(view->currentIndex()) == nullptr);
    QCOMPARE(catcher.messages.size(), 2);
    QCOMPARE(dataSet->State(), dsBrowse);
    QCOMPARE(dataSet->Cell(1, 0), std::string("N2"));

    // Other records still edit.
    QVERIFY(on.grid.SetCellText(2, 0, QStringLiteral("Free")));
    dataSet->Post();
    QCOMPARE(dataSet->Cell(2, 0), std::string("Free"));
  }

  void memoTextShowsAndChangesThroughTheEditor() {
    dbtest::MemoryDataSet dataSet({{"Title", ftString, 10}, {"Notes", ftMemo, 0}});
    dataSet.AddRow({TVariant(std::string("first")), TVariant::Null()});
    dataSet.AddRow({TVariant(std::string("second")), TVariant::Null()});
    TDataSource source(&dataSet);
    MemoGrid grid;
    QVERIFY(grid.ShowOn(source));
    dataSet.Open();
    // A memo is written in an edit like any field.
    dataSet.Edit();
    dataSet.FieldByName("Notes").SetAsString("line one\r\nline two");
    dataSet.Post();
    QCOMPARE(grid.CellText(0, 1), QStringLiteral("line one line two"));
    QVERIFY(!(grid.View()->model()->flags(grid.View()->model()->index(0, 1)) & Qt::ItemIsEditable));

    // The editor opens with the text in lines; the change is stored with the memo's own line
    // breaks, and posted like a cell edit.
    grid.typed = QStringLiteral("line one\nline 2\nline 3");
    grid.EditMemo(0, 1);
    QCOMPARE(grid.shown, QStringLiteral("line one\nline two"));
    QCOMPARE(dataSet.State(), dsEdit);
    dataSet.Post();
    QCOMPARE(*dataSet.StoredBlob(0, 1), std::string("line one\r\nline 2\r\nline 3"));

    // Cancelling the editor, or accepting it unchanged, leaves no edit behind.
    grid.accept = false;
    grid.EditMemo(0, 1);
    QCOMPARE(dataSet.State(), dsBrowse);
    grid.accept = true;
    grid.typed = QStringLiteral("line one\nline 2\nline 3");
    grid.EditMemo(0, 1);
    QCOMPARE(dataSet.State(), dsBrowse);

    // A new memo in the second record, opened by the keyboard.
    grid.typed = QStringLiteral("hello");
    grid.View()->setFocus();
    grid.View()->setCurrentIndex(grid.View()->model()->index(1, 1));
    QTest::keyClick(grid.View(), Qt::Key_Return);
    QCOMPARE(grid.shown, QString());
    dataSet.Post();
    QCOMPARE(*dataSet.StoredBlob(1, 1), std::string("hello"));

    // A read-only dataset shows the memo without an edit.
    dataSet.Close();
    dataSet.readOnly = true;
    dataSet.Open();
    grid.EditMemo(0, 1);
    QVERIFY(grid.shownReadOnly);
    QCOMPARE(dataSet.State(), dsBrowse);
  }
};

APP_TEST(GridTest);

#include "db_grid_test.moc"
