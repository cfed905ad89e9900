// The address book window: its layout texts, the open and create commands with their dialogs
// answered by the test, failures reaching the handler, and the navigator moving the grid — on
// a dataset of the tests' own, so the window is checked apart from the dBase engine.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolButton>

#include "app/unmain1.h"
#include "message_catcher.h"
#include "platform/widgets/db_grid.h"
#include "platform/widgets/db_navigator.h"
#include "platform/widgets/exception_handler.h"
#include "platform/widgets/file_dialog.h"
#include "qt_test_main.h"
#include "test_dataset.h"

using namespace platform;
using apptest::MessageCatcher;
using apptest::TextColumn;
using apptest::TextDataSet;
using apptest::TextTable;

namespace {

// Ten hints, one per navigator button. The loop at 117 reads kHints[i] for each button index i, so
// this list must stay in the order of the TNavigateBtn values.
const QStringList kHints = {QStringLiteral("Первая"),    QStringLiteral("Предыдущая"),
                            QStringLiteral("Следующая"), QStringLiteral("Последняя"),
                            QStringLiteral("Вставить"),  QStringLiteral("Удалить"),
                            QStringLiteral("Править"),   QStringLiteral("Запомнить"),
                            QStringLiteral("Отменить"),  QStringLiteral("Обновить")};
// The eleven titles that the open grid is expected to show, one per address field. Column 10 has
// an empty configured title (142), yet GridTitles after an open still yields "WWW" here.
const QStringList kTitles = {
    QStringLiteral("Имя"),     QStringLiteral("Фамилия"), QStringLiteral("Улица"),
    QStringLiteral("Индекс"),  QStringLiteral("Город"),   QStringLiteral("Страна"),
    QStringLiteral("Телефон"), QStringLiteral("Факс"),    QStringLiteral("Мобила"),
    QStringLiteral("E-mail"),  QStringLiteral("WWW")};
// The filter holds label and pattern pairs separated by pipes. The dialog check at 159 expects it
// split into two name filters of the form "label (pattern)".
const QString kFilter = QStringLiteral("Таблицы *.dbf|*.dbf|Все файлы|*.*");

// The window with its dialogs answered by the test.
class TestForm : public app::TForm1 {
 public:
  using TForm1::TForm1;
  // Returned as the open dialog's result. Leaving it empty acts as a cancel: at 198 the already
  // open table stays as it was.
  QString openAnswer;
  QString saveAnswer;
  // Counts every dialog call, cancelled ones included, so a test can tell that a command asked for
  // a file even when nothing followed.
  int openAsked = 0;
  int saveAsked = 0;

 protected:
  // Replaces the form's open dialog. The command gets the test's answer without a modal window,
  // and the call is counted.
  QString ExecuteOpenDialog() override {
    ++openAsked;
    return openAnswer;
  }
  QString ExecuteSaveDialog() override {
    ++saveAsked;
    return saveAnswer;
  }
};

// An address table of count rows: first names F1.., last names L1...
std::unique_ptr<TextTable> AddressTable(int count) {
  std::vector<TextColumn> columns;
  // Each address field becomes a text column of width 10, in AddressFieldNames order. That order
  // is what the grid columns are compared against at 140.
  for (const std::string& name : app::AddressFieldNames()) columns.push_back({name, 10});
  auto dataSet = std::make_unique<TextDataSet>(columns);
  // Rows are numbered from 1, so row i holds Fi and Li. With count 5 the last names run L1 to L5,
  // and grid row 4, column 1 reads L5 (192).
  for (int i = 1; i <= count; ++i) {
    dataSet->AddRow({"F" + std::to_string(i), "L" + std::to_string(i), "Street", "101000", "Town",
                     "Country", "123-45-67", "", "", "a@b.ru", "www"});
  }
  // The table takes ownership of the dataset. The tests keep a reference to the table before
  // moving it into the form, so they can inspect it afterwards.
  return std::make_unique<TextTable>(std::move(dataSet));
}

// A table whose creation fails as a full disk would.
class FailingTable : public TextTable {
 public:
  using TextTable::TextTable;
  // Every create on this table throws EDatabaseError. The test at 234 then expects only that
  // message, an inactive dataset and no indexes.
  void CreateTable() override { throw EDatabaseError("Could not write the table file"); }
};

// Collects titles only for the visible columns, in display order. It reflects what the open table
// shows, not the configured TColumn list.
QStringList GridTitles(const TDBGrid& grid) {
  QStringList titles;
  for (int i = 0; i < grid.VisibleColumnCount(); ++i) titles << grid.ColumnTitle(i);
  return titles;
}

}  // namespace

// Each slot builds its own form and table, so no state carries over between slots.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void layoutHoldsTheWindowsTexts() {
    auto owned = AddressTable(0);
    TextTable& table = *owned;
    TestForm form(std::move(owned));
    QCOMPARE(form.windowTitle(), QStringLiteral("  Таблица"));
    QCOMPARE(form.size(), QSize(402, 229));
    QCOMPARE(form.pos(), QPoint(755, 93));
    QCOMPARE(table.tableLevel, 4);
    // Constructing the window leaves the table closed; only the open or create commands activate
    // it.
    QVERIFY(!table.DataSet().Active());

    // The menu: one item with the two commands, in order.
    QCOMPARE(form.menuBar(), form.MM1());
    const QList<QAction*> top = form.MM1()->actions();
    QCOMPARE(top.size(), 1);
    QCOMPARE(top[0]->text(), QStringLiteral("Таблица"));
    QCOMPARE(top[0]->menu(), form.itTable());
    const QList<QAction*> items = form.itTable()->actions();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0], form.itNew());
    QCOMPARE(items[0]->text(), QStringLiteral("Создать"));
    QCOMPARE(items[1], form.itOpen());
    QCOMPARE(items[1]->text(), QStringLiteral("Открыть"));

    // The navigator's hints, in button order.
    TDBNavigator* navigator = form.DBNavigator1();
    QCOMPARE(navigator->hints(), kHints);
    // Each button's tooltip must equal its hint, checked by button index.
    for (int i = 0; i < TDBNavigator::kButtonCount; ++i) {
      QCOMPARE(navigator->Button(TDBNavigator::TNavigateBtn(i))->toolTip(), kHints[i]);
    }
    QCOMPARE(navigator->DataSource(), &form.Datasource1());
    QCOMPARE(navigator->maximumHeight(), 32);

    // The grid's configured columns: fields, titles and the one styled column.
    TDBGrid* grid = form.DBGrid1();
    QCOMPARE(grid->DataSource(), &form.Datasource1());
    QCOMPARE(grid->defaultRowHeight(), 24);
    QCOMPARE(grid->fixedColorRole(), QPalette::Button);
    const TDBGrid::Options options = grid->options();
    for (TDBGrid::Option option :
         {TDBGrid::dgEditing, TDBGrid::dgTitles, TDBGrid::dgIndicator, TDBGrid::dgColumnResize,
          TDBGrid::dgColumnMove, TDBGrid::dgColLines, TDBGrid::dgRowLines, TDBGrid::dgTabs,
          TDBGrid::dgAlwaysShowSelection, TDBGrid::dgConfirmDelete, TDBGrid::dgCancelOnExit}) {
      QVERIFY(options.testFlag(option));
    }
    // Every option above is on, while row selection stays off so single cells can be edited.
    QVERIFY(!options.testFlag(TDBGrid::dgRowSelect));
    QCOMPARE(grid->optionsExtra(), TDBGrid::dgeAutoColumns | TDBGrid::dgeCheckboxColumn);
    const std::vector<TColumn*> columns = grid->Columns();
    QCOMPARE(columns.size(), size_t(11));
    for (size_t i = 0; i < columns.size(); ++i) {
      QCOMPARE(columns[i]->fieldName().toStdString(), app::AddressFieldNames()[i]);
      // The last column has no title of its own.
      QCOMPARE(columns[i]->title(), i == 10 ? QString() : kTitles[int(i)]);
      // Column 1 is the only styled column. The others keep an invalid color and an empty font
      // name.
      if (i != 1) {
        QVERIFY(!columns[i]->color().isValid());
        QVERIFY(columns[i]->fontName().isEmpty());
      }
    }
    QCOMPARE(columns[1]->color(), QColor(255, 251, 240));
    QCOMPARE(columns[1]->fontColor(), QColor(0, 0, 128));
    QCOMPARE(columns[1]->fontName(), QStringLiteral("Courier New"));
    QCOMPARE(columns[1]->fontHeight(), -18);

    // The dialogs.
    for (TFileDialog* dialog :
         {static_cast<TFileDialog*>(form.OD1()), static_cast<TFileDialog*>(form.SD1())}) {
      QCOMPARE(dialog->filter(), kFilter);
      QCOMPARE(dialog->filterIndex(), 0);
      QCOMPARE(dialog->initialDir(), QStringLiteral(".\\"));
      QCOMPARE(dialog->NameFilters(), (QStringList{QStringLiteral("Таблицы *.dbf (*.dbf)"),
                                                   QStringLiteral("Все файлы (*.*)")}));
      QCOMPARE(dialog->SelectedNameFilter(), QStringLiteral("Таблицы *.dbf (*.dbf)"));
      QCOMPARE(dialog->Directory(), QStringLiteral("./"));
    }
    QCOMPARE(form.OD1()->title(), QStringLiteral("Выберите таблицу"));
    QCOMPARE(form.SD1()->title(), QStringLiteral("Имя для сохраняемой таблицы"));

    // Shown: the grid has the focus and the settings widgets take no room.
    form.show();
    // Waits until the window is active so the focus has settled before it is checked against the
    // grid.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QVERIFY(grid->isAncestorOf(QApplication::focusWidget()));
    QVERIFY(!form.OD1()->isVisible());
    // Column objects are hidden widgets that carry settings only.
    QVERIFY(!columns[0]->isVisible());
    QCOMPARE(navigator->height(), 32);
    QVERIFY(grid->geometry().top() >= navigator->geometry().bottom());
  }

  void openShowsTheTableWithTheConfiguredTitles() {
    auto owned = AddressTable(5);
    TextTable& table = *owned;
    TestForm form(std::move(owned));
    form.resize(600, 300);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The answer becomes the table name exactly as returned (188).
    form.openAnswer = QStringLiteral("/data/addresses/people.dbf");
    form.itOpen()->trigger();
    QCOMPARE(form.openAsked, 1);
    QCOMPARE(table.tableName, std::string("/data/addresses/people.dbf"));
    QVERIFY(table.DataSet().Active());
    QCOMPARE(GridTitles(*form.DBGrid1()), kTitles);
    QCOMPARE(form.DBGrid1()->RowCount(), 5);
    // Both indexes start at 0: row 4 is the fifth record and column 1 holds the last name, so the
    // cell reads L5.
    QCOMPARE(form.DBGrid1()->CellText(4, 1), QStringLiteral("L5"));
    QVERIFY(table.created.empty());
    QVERIFY(!table.exclusive);

    // Cancelling the dialog leaves the open table as it is.
    table.DataSet().MoveBy(2);
    form.openAnswer.clear();
    form.itOpen()->trigger();
    QCOMPARE(form.openAsked, 2);
    QVERIFY(table.DataSet().Active());
    QCOMPARE(table.DataSet().RecNo(), 3);
    QCOMPARE(table.tableName, std::string("/data/addresses/people.dbf"));
  }

  void createWritesTheAddressLayoutAndOpensExclusively() {
    auto owned = AddressTable(0);
    TextTable& table = *owned;
    TestForm form(std::move(owned));

    // Cancelled: nothing happens.
    form.itNew()->trigger();
    QCOMPARE(form.saveAsked, 1);
    QVERIFY(table.created.empty());

    // A name without extension is used as typed.
    form.saveAnswer = QStringLiteral("/data/book");
    form.itNew()->trigger();
    // No extension is added: the created name is exactly the typed "/data/book".
    QCOMPARE(table.created, std::vector<std::string>{"/data/book"});
    const TFieldDefs& defs = table.DataSet().FieldDefs();
    QCOMPARE(defs.Count(), 11);
    for (int i = 0; i < defs.Count(); ++i) {
      QCOMPARE(defs[i].Name(), app::AddressFieldNames()[size_t(i)]);
      QCOMPARE(defs[i].DataType(), ftString);
      QCOMPARE(defs[i].Size(), 10);
      QVERIFY(!defs[i].Required());
    }
    QVERIFY(table.exclusive);
    QVERIFY(table.DataSet().Active());
    // Creating records exactly one index, named for the last name field.
    QCOMPARE(table.indexes, std::vector<std::string>{"LastName:LastName"});
    QCOMPARE(GridTitles(*form.DBGrid1()), kTitles);
  }

  void aFailingCommandShowsItsMessageAndTheWindowGoesOn() {
    // The catcher is created before the window and collects the messages that failed commands
    // show.
    MessageCatcher catcher;
    std::vector<TextColumn> columns;
    for (const std::string& name : app::AddressFieldNames()) columns.push_back({name, 10});
    // The failing table gets the same eleven-column layout that AddressTable builds.
    auto owned = std::make_unique<FailingTable>(std::make_unique<TextDataSet>(columns));
    FailingTable& table = *owned;
    TestForm form(std::move(owned));
    form.saveAnswer = QStringLiteral("/data/book.dbf");
    form.itNew()->trigger();
    QCOMPARE(catcher.messages, QStringList{QStringLiteral("Could not write the table file")});
    QVERIFY(!table.DataSet().Active());
    QVERIFY(table.indexes.empty());

    // The window still takes commands.
    form.openAnswer = QStringLiteral("/data/other.dbf");
    form.itOpen()->trigger();
    QVERIFY(table.DataSet().Active());
    // Opening after the failed create succeeds, and the catcher still holds only the one earlier
    // message.
    QCOMPARE(catcher.messages.size(), 1);
  }

  void navigatorMovesTheRecordAndTheGridFollows() {
    // With 25 rows, the first, second, second-to-last and last records all carry different last
    // names.
    TestForm form(AddressTable(25));
    form.resize(600, 400);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.openAnswer = QStringLiteral("/data/people.dbf");
    form.itOpen()->trigger();
    TDBNavigator* navigator = form.DBNavigator1();
    TDBGrid* grid = form.DBGrid1();
    // Reads the last name in the grid's indicator row, which is the current record as the grid
    // shows it.
    auto shownLastName = [&] { return grid->CellText(grid->IndicatorRow(), 1); };
    QTest::mouseClick(navigator->Button(TDBNavigator::nbNext), Qt::LeftButton);
    QCOMPARE(shownLastName(), QStringLiteral("L2"));
    QTest::mouseClick(navigator->Button(TDBNavigator::nbLast), Qt::LeftButton);
    QCOMPARE(shownLastName(), QStringLiteral("L25"));
    // On the last record the Next button is disabled.
    QVERIFY(!navigator->Button(TDBNavigator::nbNext)->isEnabled());
    QTest::mouseClick(navigator->Button(TDBNavigator::nbPrior), Qt::LeftButton);
    QCOMPARE(shownLastName(), QStringLiteral("L24"));
    QTest::mouseClick(navigator->Button(TDBNavigator::nbFirst), Qt::LeftButton);
    QCOMPARE(shownLastName(), QStringLiteral("L1"));
    QCOMPARE(grid->IndicatorRow(), 0);
    // Back on the first record the indicator is on row 0 and Prior is disabled.
    QVERIFY(!navigator->Button(TDBNavigator::nbPrior)->isEnabled());
  }
};

APP_TEST(WindowTest);

#include "unmain1_test.moc"
