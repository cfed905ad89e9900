// The address book window over real dBase files: tables built byte by byte are opened and
// shown, Cyrillic text of DOS and Windows tables reaches the grid, the create command writes a
// dBase IV address table, and a file that is not a table gives its message in a message box.
// A stop signal ends the program as closing the window does, the table closed. One test leaves a
// picture of the window in the build directory.
#include <poll.h>
#include <unistd.h>

#include <csignal>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app/stop_signals.h"
#include "app/unmain1.h"
#include "dataset/dbf.h"
#include "fixtures/child_process.h"
#include "fixtures/run_command.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "index/index_check.h"
#include "index/index_file.h"
#include "index/table_indexes.h"
#include "memo_grid.h"
#include "message_catcher.h"
#include "platform/locale/code_pages.h"
#include "platform/widgets/db_grid.h"
#include "platform/widgets/db_navigator.h"
#include "platform/widgets/exception_handler.h"
#include "qt_test_main.h"

using namespace platform;
using testing_support::BuildDbf3;
using testing_support::RawField;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

class TestForm : public app::TForm1 {
 public:
  TestForm() : TForm1(app::MakeDbfTable()) {}
  QString openAnswer;
  QString saveAnswer;

 protected:
  QString ExecuteOpenDialog() override { return openAnswer; }
  QString ExecuteSaveDialog() override { return saveAnswer; }
};

// A text padded with spaces to width bytes.
std::string Pad(const std::string& text, size_t width) {
  std::string padded = text.substr(0, width);
  padded.resize(width, ' ');
  return padded;
}

// An address table (dBase III layout, the address fields as C(10)) in code page codePage with
// the rows given in UTF-8 as first name, last name, town.
std::string AddressTableBytes(uint8_t languageId, int codePage,
                              const std::vector<std::array<std::string, 3>>& rows) {
  std::vector<RawField> fields;
  for (const std::string& name : app::AddressFieldNames()) {
    std::string upper = name;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    fields.push_back({upper, 'C', 10});
  }
  std::vector<std::string> records;
  for (const auto& row : rows) {
    std::string record = " ";
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string value;
      if (i == 0) value = row[0];
      if (i == 1) value = row[1];
      if (i == 4) value = row[2];
      record += Pad(ConvertCodePage(value, kCodePageUtf8, codePage), 10);
    }
    records.push_back(record);
  }
  return BuildDbf3(0x03, languageId, fields, records);
}

// Accepts the next message box that appears and hands back its text.
void CatchNextMessageBox(QString& text) {
  QTimer::singleShot(0, [&text] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
        text = box->text();
        box->accept();
        return;
      }
    }
    CatchNextMessageBox(text);
  });
}

}  // namespace

class DbfWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void openShowsTheRowsOfATable() {
    TempDir dir;
    // A table without the address fields shows its own fields.
    const std::string path = dir.File("towns.dbf");
    WriteFileBytes(
        path, BuildDbf3(0x03, 0x00, {{"NAME", 'C', 8}, {"PEOPLE", 'N', 7}},
                        {" " + Pad("Bergen", 8) + " 285601", " " + Pad("Tromso", 8) + "  77544",
                         " " + Pad("Oslo", 8) + " 709037"}));
    TestForm form;
    form.resize(500, 300);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.openAnswer = QString::fromStdString(path);
    form.itOpen()->trigger();
    TDBGrid* grid = form.DBGrid1();
    QVERIFY(form.Dbf1().DataSet().Active());
    QCOMPARE(grid->VisibleColumnCount(), 2);
    QCOMPARE(grid->ColumnTitle(0), QStringLiteral("NAME"));
    QCOMPARE(grid->ColumnTitle(1), QStringLiteral("PEOPLE"));
    QCOMPARE(grid->RowCount(), 3);
    const QStringList expected[] = {{"Bergen", "285601"}, {"Tromso", "77544"}, {"Oslo", "709037"}};
    for (int row = 0; row < 3; ++row) {
      QCOMPARE(grid->CellText(row, 0), expected[row][0]);
      QCOMPARE(grid->CellText(row, 1), expected[row][1]);
    }
    QVERIFY(!form.Dbf1().Exclusive());
  }

  void cyrillicOfDosAndWindowsTablesIsShown_data() {
    QTest::addColumn<int>("languageId");
    QTest::addColumn<int>("codePage");
    QTest::newRow("cp866") << 0x26 << 866;
    QTest::newRow("cp1251") << 0xC9 << 1251;
  }

  void cyrillicOfDosAndWindowsTablesIsShown() {
    QFETCH(int, languageId);
    QFETCH(int, codePage);
    TempDir dir;
    const std::string path = dir.File("people.dbf");
    WriteFileBytes(
        path, AddressTableBytes(uint8_t(languageId), codePage,
                                {{"Иван", "Петров", "Москва"}, {"Ёлка", "Щукина-Эюя", "Ростов"}}));
    TestForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.openAnswer = QString::fromStdString(path);
    form.itOpen()->trigger();
    TDBGrid* grid = form.DBGrid1();
    QCOMPARE(grid->VisibleColumnCount(), 11);
    QCOMPARE(grid->ColumnTitle(1), QStringLiteral("Фамилия"));
    QCOMPARE(grid->CellText(0, 0), QStringLiteral("Иван"));
    QCOMPARE(grid->CellText(0, 1), QStringLiteral("Петров"));
    QCOMPARE(grid->CellText(0, 4), QStringLiteral("Москва"));
    QCOMPARE(grid->CellText(1, 0), QStringLiteral("Ёлка"));
    QCOMPARE(grid->CellText(1, 1), QStringLiteral("Щукина-Эюя"));
  }

  void createWritesADBaseIVAddressTable() {
    TempDir dir;
    // An existing file of that name is replaced; no extension is added to the typed name.
    const std::string path = dir.File("book");
    WriteFileBytes(path, std::string(1000, 'x'));
    TestForm form;
    form.saveAnswer = QString::fromStdString(path);
    form.itNew()->trigger();
    QVERIFY(form.Dbf1().DataSet().Active());
    QVERIFY(form.Dbf1().Exclusive());
    QVERIFY(!std::filesystem::exists(path + ".dbf"));
    QCOMPARE(form.DBGrid1()->VisibleColumnCount(), 11);
    QCOMPARE(form.DBGrid1()->RowCount(), 0);
    form.Dbf1().DataSet().Close();

    const std::string bytes = ReadFileBytes(path);
    QVERIFY(bytes.size() >= 32 + 11 * 32 + 1);
    const auto u8 = [&](size_t offset) { return uint8_t(bytes[offset]); };
    const auto le16 = [&](size_t offset) { return u8(offset) | (u8(offset + 1) << 8); };
    QCOMPARE(u8(0) & 0x07, 0x03);                        // dBase III/IV family, no dBase 7
    QCOMPARE(bytes.substr(4, 4), std::string(4, '\0'));  // no records
    QCOMPARE(le16(8), 32 + 11 * 32 + 1);                 // header: descriptors and terminator
    QCOMPARE(le16(10), 1 + 11 * 10);                     // record: deletion flag and fields
    QCOMPARE(u8(32 + 11 * 32), 0x0D);
    for (size_t i = 0; i < 11; ++i) {
      const size_t d = 32 + 32 * i;
      const std::string name = bytes.substr(d, 11).c_str();
      QCOMPARE(QString::fromStdString(name).toLower(),
               QString::fromStdString(app::AddressFieldNames()[i]).toLower());
      QCOMPARE(bytes[d + 11], 'C');
      QCOMPARE(u8(d + 16), 10);
      QCOMPARE(u8(d + 17), 0);
    }
    // The production MDX beside it holds the LastName tag; a record appended later is in it.
    QCOMPARE(u8(28), 1);
    QVERIFY(std::filesystem::exists(path + ".mdx"));
    dbf::TDbf table;
    table.SetTableName(path);
    table.Open();
    table.Append();
    table.FieldByName("LastName").SetAsString("Petrov");
    table.Post();
    dbf::TIndexFile* mdx = table.Indexes()->FindIndexFile("LASTNAME");
    QVERIFY(mdx != nullptr);
    const dbf::TIndexCheckResult check = dbf::TIndexIntegrityCheck(*mdx).Run();
    QVERIFY(check.Sound());
    table.Close();
  }

  // The LastName tag of a new table is read by Perl's XBase::Index; a title click orders the
  // grid by it and back, and the filter box restricts the grid.
  void createdIndexIsReadByAPeerAndOrdersTheGridWhichTheFilterRestricts() {
    TempDir dir;
    const std::string path = dir.File("book.dbf");
    TestForm form;
    form.resize(700, 320);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.saveAnswer = QString::fromStdString(path);
    form.itNew()->trigger();
    TDBGrid* grid = form.DBGrid1();
    TDBNavigator* navigator = form.DBNavigator1();
    const std::vector<std::pair<QString, QString>> people = {
        {"Ann", "Smith"}, {"Bob", "Adams"}, {"Cid", "Brown"}, {"Dan", "Smirnov"}};
    for (const auto& [first, last] : people) {
      QTest::mouseClick(navigator->Button(TDBNavigator::nbInsert), Qt::LeftButton);
      QVERIFY(grid->SetCellText(grid->IndicatorRow(), 0, first));
      QVERIFY(grid->SetCellText(grid->IndicatorRow(), 1, last));
      QTest::mouseClick(navigator->Button(TDBNavigator::nbPost), Qt::LeftButton);
    }
    form.Dbf1().DataSet().Close();

    // The peer lists the tag, its expression (from the tag header it locates) and every key.
    const std::string script = dir.File("read.pl");
    WriteFileBytes(script, R"(use strict; use XBase::Index;
my $index = XBase::Index->new($ARGV[0], 'tag' => 'LASTNAME', 'type' => 'C')
  or die XBase::Index->errstr;
print join(',', $index->tags), "\n";
open(my $f, '<', $ARGV[0]) or die; binmode $f;
seek($f, $index->{'active'}{'header_page'} * 512 + 24, 0); read($f, my $expr, 220);
$expr =~ s/\0.*//s; print "$expr\n";
$index->prepare_select;
while (my ($key, $recno) = $index->fetch) { $key =~ s/ +$//; print "$recno:$key\n"; }
)");
    const testing_support::CommandResult peer =
        testing_support::RunCommand("perl " + testing_support::ShellQuote(script) + " " +
                                    testing_support::ShellQuote(dir.File("book.mdx")));
    QCOMPARE(peer.exitCode, 0);
    const QStringList lines = QString::fromStdString(peer.output).split('\n');
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines[0], QStringLiteral("LASTNAME"));
    // Expressions are names of fields and words, whatever their letter case (the engine stores
    // them upper-cased).
    QCOMPARE(lines[1].toUpper(), QStringLiteral("LastName").toUpper());
    QCOMPARE(lines.mid(2).join(' '), QStringLiteral("2:Adams 3:Brown 4:Smirnov 1:Smith "));

    form.openAnswer = QString::fromStdString(path);
    form.itOpen()->trigger();
    QVERIFY(form.Dbf1().DataSet().Active());
    auto lastNames = [&] {
      QStringList names;
      for (int row = 0; row < grid->RowCount(); ++row) names << grid->CellText(row, 1);
      return names.join(',');
    };
    QHeaderView* titles = grid->View()->horizontalHeader();
    auto clickTitle = [&](int column) {
      QTest::mouseClick(titles->viewport(), Qt::LeftButton, Qt::NoModifier,
                        QPoint(titles->sectionViewportPosition(column) + 5, titles->height() / 2));
    };
    QCOMPARE(lastNames(), QStringLiteral("Smith,Adams,Brown,Smirnov"));
    clickTitle(1);
    QCOMPARE(lastNames(), QStringLiteral("Adams,Brown,Smirnov,Smith"));
    clickTitle(0);  // no index on FirstName: the order stays
    QCOMPARE(lastNames(), QStringLiteral("Adams,Brown,Smirnov,Smith"));
    clickTitle(1);
    QCOMPARE(lastNames(), QStringLiteral("Smith,Adams,Brown,Smirnov"));

    // The filter box: text compared ignoring case, a bad expression reported and the grid kept.
    QLineEdit* filter = form.edFilter();
    filter->setText(QStringLiteral("LastName = 'sm*'"));
    QTest::keyClick(filter, Qt::Key_Return);
    QCOMPARE(lastNames(), QStringLiteral("Smith,Smirnov"));
    clickTitle(1);
    QCOMPARE(lastNames(), QStringLiteral("Smirnov,Smith"));
    QString message;
    CatchNextMessageBox(message);
    filter->setText(QStringLiteral("LastName = "));
    QTest::keyClick(filter, Qt::Key_Return);
    QVERIFY(!message.isEmpty());
    QCOMPARE(lastNames(), QStringLiteral("Smirnov,Smith"));
    filter->clear();
    QTest::keyClick(filter, Qt::Key_Return);
    QCOMPARE(lastNames(), QStringLiteral("Adams,Brown,Smirnov,Smith"));
  }

  void aFileThatIsNoTableGivesItsMessageAndTheWindowGoesOn() {
    TempDir dir;
    const std::string bad = dir.File("notes.dbf");
    WriteFileBytes(bad, "This is a text file, not a table.\n");
    const std::string good = dir.File("good.dbf");
    WriteFileBytes(good, BuildDbf3(0x03, 0x00, {{"NAME", 'C', 5}}, {" Anna ", " Olga "}));

    TestForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Through the program's own handler: a real message box.
    QString message;
    CatchNextMessageBox(message);
    form.openAnswer = QString::fromStdString(bad);
    form.itOpen()->trigger();
    // The box says what the dataset says about that file.
    QString expected;
    try {
      auto probe = app::MakeDbfTable();
      probe->SetTableName(bad);
      probe->DataSet().Open();
    } catch (const std::exception& error) {
      expected = QString::fromUtf8(error.what());
    }
    QVERIFY(!expected.isEmpty());
    QCOMPARE(message, expected);
    QVERIFY(!form.Dbf1().DataSet().Active());

    form.openAnswer = QString::fromStdString(good);
    form.itOpen()->trigger();
    QVERIFY(form.Dbf1().DataSet().Active());
    QCOMPARE(form.DBGrid1()->CellText(1, 0), QStringLiteral("Olga"));
  }

  void navigatorWalksTheTableAndTheGridFollows() {
    TempDir dir;
    const std::string path = dir.File("many.dbf");
    std::vector<std::string> records;
    for (int i = 1; i <= 60; ++i) records.push_back(" " + Pad("P" + std::to_string(i), 6));
    WriteFileBytes(path, BuildDbf3(0x03, 0x00, {{"NAME", 'C', 6}}, records));
    TestForm form;
    form.resize(400, 300);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.openAnswer = QString::fromStdString(path);
    form.itOpen()->trigger();
    TDBNavigator* navigator = form.DBNavigator1();
    TDBGrid* grid = form.DBGrid1();
    auto shown = [&] { return grid->CellText(grid->IndicatorRow(), 0); };
    QTest::mouseClick(navigator->Button(TDBNavigator::nbNext), Qt::LeftButton);
    QCOMPARE(shown(), QStringLiteral("P2"));
    QTest::mouseClick(navigator->Button(TDBNavigator::nbLast), Qt::LeftButton);
    QCOMPARE(shown(), QStringLiteral("P60"));
    QCOMPARE(grid->VerticalScrollBar()->value(), 59);
    QTest::mouseClick(navigator->Button(TDBNavigator::nbPrior), Qt::LeftButton);
    QCOMPARE(shown(), QStringLiteral("P59"));
    grid->VerticalScrollBar()->setValue(29);
    QCOMPARE(shown(), QStringLiteral("P30"));
    QTest::mouseClick(navigator->Button(TDBNavigator::nbFirst), Qt::LeftButton);
    QCOMPARE(shown(), QStringLiteral("P1"));
  }

  void editsInsertsAndDeletesReachTheFileAndSurviveAReopen() {
    TempDir dir;
    const std::string path = dir.File("people.dbf");
    WriteFileBytes(path, AddressTableBytes(0xC9, 1251,
                                           {{"Иван", "Петров", "Москва"},
                                            {"Мария", "Сидорова", "Тверь"},
                                            {"Олег", "Кузнецов", "Омск"}}));
    TestForm form;
    form.resize(600, 300);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.openAnswer = QString::fromStdString(path);
    form.itOpen()->trigger();
    TDBGrid* grid = form.DBGrid1();
    TDBNavigator* navigator = form.DBNavigator1();
    navigator->setConfirmDelete(false);
    auto click = [&](TDBNavigator::TNavigateBtn button) {
      QVERIFY(navigator->Button(button)->isEnabled());
      QTest::mouseClick(navigator->Button(button), Qt::LeftButton);
    };

    // Type a last name longer than the field into the first record: ten characters are kept.
    QTableView* view = grid->View();
    view->setFocus();
    view->setCurrentIndex(view->model()->index(0, 1));
    QTest::keyClick(view, Qt::Key_F2);
    auto* editor = view->findChild<QLineEdit*>();
    QVERIFY(editor != nullptr);
    editor->selectAll();
    // Typed character by character (QTest's key clicks take only ASCII).
    for (const QChar character : QStringLiteral("Чайковский-Старший")) {
      QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(character),
                          Qt::NoModifier);
    }
    QVERIFY(!navigator->Button(TDBNavigator::nbEdit)->isEnabled());
    click(TDBNavigator::nbPost);
    QCOMPARE(form.Dbf1().DataSet().State(), dsBrowse);

    // A new record, then the second one deleted.
    click(TDBNavigator::nbInsert);
    QVERIFY(grid->SetCellText(grid->IndicatorRow(), 0, QStringLiteral("Новый")));
    click(TDBNavigator::nbPost);
    form.Dbf1().DataSet().First();
    form.Dbf1().DataSet().Next();
    QCOMPARE(grid->CellText(grid->IndicatorRow(), 1), QStringLiteral("Сидорова"));
    click(TDBNavigator::nbDelete);

    // Reopened, the table shows what was posted.
    form.Dbf1().DataSet().Close();
    form.itOpen()->trigger();
    QVERIFY(form.Dbf1().DataSet().Active());
    QCOMPARE(grid->RowCount(), 3);
    QCOMPARE(grid->CellText(0, 1), QStringLiteral("Чайковский"));
    QCOMPARE(grid->CellText(1, 1), QStringLiteral("Кузнецов"));
    QCOMPARE(grid->CellText(2, 0), QStringLiteral("Новый"));
    // In the file: the deleted record keeps its place and carries the flag; text is Windows-1251.
    const std::string bytes = ReadFileBytes(path);
    const std::string deleted = "*" + ConvertCodePage("Мария     Сидорова", kCodePageUtf8, 1251);
    QVERIFY(bytes.find(deleted) != std::string::npos);
    QVERIFY(bytes.find(ConvertCodePage("Чайковский", kCodePageUtf8, 1251)) != std::string::npos);
  }

  void memoTextsChangeInTablesOfEveryLevel() {
    for (int level : {3, 4, 7, 25}) {
      TempDir dir;
      const std::string path = dir.File("notes.dbf");
      {
        dbf::TDbf creator;
        creator.SetTableLevel(level);
        // Windows Cyrillic; a dBase III table names no code page and keeps to ASCII here.
        if (level != 3) creator.SetFileLanguageId(0xC9);
        creator.SetTableName(path);
        creator.FieldDefs().Add("TITLE", ftString, 10);
        creator.FieldDefs().Add("NOTES", ftMemo, 0);
        creator.CreateTable();
      }
      dbf::TDbf table;
      table.SetTableName(path);
      TDataSource source(&table);
      apptest::MemoGrid grid;
      QVERIFY(grid.ShowOn(source));
      table.Open();
      table.Append();
      table.FieldByName("TITLE").SetAsString("first");
      table.Post();
      const QString text = level == 3 ? QStringLiteral("A note\nin two lines")
                                      : QStringLiteral("Заметка\nв две строки");
      grid.typed = text;
      grid.EditMemo(0, 1);
      table.Post();
      table.Close();
      table.Open();
      QCOMPARE(grid.CellText(0, 1), QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
      // A shorter text replaces it.
      grid.typed = QStringLiteral("short");
      grid.EditMemo(0, 1);
      QCOMPARE(grid.shown, text);
      table.Post();
      table.Close();
      table.Open();
      QCOMPARE(QString::fromStdString(table.FieldByName("NOTES").AsString()),
               QStringLiteral("short"));
    }
  }

  // A process running the window on a new (so exclusive) table with a record posted gets a
  // stop signal in its event loop: the loop ends with 128 + the signal, and the window closes
  // the table on the way out, so the header counts the record and the LastName tag, whose
  // nodes an exclusive table keeps in memory, is written and holds it.
  void aStopSignalClosesTheTableAsClosingTheWindowDoes() {
    for (const int signalNo : {SIGTERM, SIGINT, SIGHUP}) {
      TempDir dir;
      const std::string path = dir.File("book.dbf");
      int ready[2];
      QCOMPARE(pipe(ready), 0);
      testing_support::TChildProcess child([&] {
        close(ready[0]);
        int code = 0;
        {
          TestForm form;
          form.saveAnswer = QString::fromStdString(path);
          form.itNew()->trigger();
          TDataSet& table = form.Dbf1().DataSet();
          table.Append();
          table.FieldByName("LastName").SetAsString("Petrov");
          table.Post();
          app::QuitOnStopSignals();
          const pid_t self = getpid();
          if (write(ready[1], &self, sizeof self) != ssize_t(sizeof self)) return 250;
          code = QApplication::exec();
        }
        return code;
      });
      close(ready[1]);
      pid_t pid = 0;
      pollfd started{ready[0], POLLIN, 0};
      const bool told =
          poll(&started, 1, 30000) == 1 && read(ready[0], &pid, sizeof pid) == ssize_t(sizeof pid);
      close(ready[0]);
      QVERIFY(told);
      QCOMPARE(kill(pid, signalNo), 0);
      QCOMPARE(child.Wait(), 128 + signalNo);

      const std::string bytes = ReadFileBytes(path);
      QVERIFY(bytes.size() >= 8);
      QCOMPARE(bytes.substr(4, 4), std::string("\x01\0\0\0", 4));  // one record counted
      dbf::TDbf table;
      table.SetTableName(path);
      table.Open();
      QCOMPARE(table.RecordCount(), 1);
      QCOMPARE(table.FieldByName("LastName").AsString(), std::string("Petrov"));
      dbf::TIndexFile* mdx = table.Indexes()->FindIndexFile("LASTNAME");
      QVERIFY(mdx != nullptr);
      const dbf::TIndexCheckResult check = dbf::TIndexIntegrityCheck(*mdx).Run();
      QVERIFY(check.Sound());
      table.SetIndexName("LASTNAME");
      table.First();
      QVERIFY(!table.Eof());
      QCOMPARE(table.FieldByName("LastName").AsString(), std::string("Petrov"));
      table.Close();
    }
  }

  void windowPicture() {
    TempDir dir;
    const std::string path = dir.File("people.dbf");
    WriteFileBytes(path, AddressTableBytes(0x26, 866,
                                           {{"Иван", "Петров", "Москва"},
                                            {"Мария", "Сидорова", "Тверь"},
                                            {"Олег", "Кузнецов", "Омск"},
                                            {"Анна", "Смирнова", "Казань"}}));
    TestForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.openAnswer = QString::fromStdString(path);
    form.itOpen()->trigger();
    form.Dbf1().DataSet().Next();
    QCoreApplication::processEvents();
    QCOMPARE(form.DBGrid1()->CellText(form.DBGrid1()->IndicatorRow(), 1),
             QStringLiteral("Сидорова"));
    const QString file = QString::fromStdString(apptest::OutputDir() + "/addressbook.png");
    QVERIFY(form.grab().save(file));
    qInfo("window picture: %s", qPrintable(file));
  }
};

APP_TEST(DbfWindowTest);

#include "unmain1_dbf_test.moc"
