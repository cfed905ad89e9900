// The data-aware grid: its columns, the indicator following the dataset, rows and keys moving
// the dataset, and a million-record table opened and crossed with one screen of fetches.
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include "platform/widgets/db_grid.h"
#include "qt_test_main.h"
#include "test_dataset.h"

using namespace platform;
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
};

APP_TEST(GridTest);

#include "db_grid_test.moc"
