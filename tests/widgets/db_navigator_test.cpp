// The record navigator: hints in button order, buttons enabled by the dataset's position and
// state, clicks driving the dataset with a grid following, failures reaching the handler.
#include <QTest>
#include <QToolButton>

#include "message_catcher.h"
#include "platform/widgets/db_grid.h"
#include "platform/widgets/db_navigator.h"
#include "platform/widgets/exception_handler.h"
#include "qt_test_main.h"
#include "test_dataset.h"

using namespace platform;
using apptest::MessageCatcher;
using apptest::TextColumn;
using apptest::TextDataSet;

namespace {

std::unique_ptr<TextDataSet> Names(int count) {
  auto dataSet = std::make_unique<TextDataSet>(std::vector<TextColumn>{{"Name", 10}});
  for (int i = 1; i <= count; ++i) dataSet->AddRow({"N" + std::to_string(i)});
  return dataSet;
}

// A navigator whose delete confirmation answers as told and counts the questions.
class Navigator : public TDBNavigator {
 public:
  bool agree = true;
  int asked = 0;

 protected:
  bool ConfirmDeleteRecord() override {
    ++asked;
    return agree;
  }
};

// The enabled buttons as a string of ten 0/1 flags in button order.
QString Enabled(const TDBNavigator& navigator) {
  QString flags;
  for (int i = 0; i < TDBNavigator::kButtonCount; ++i) {
    flags += navigator.Button(TDBNavigator::TNavigateBtn(i))->isEnabled() ? '1' : '0';
  }
  return flags;
}

}  // namespace

class NavigatorTest : public QObject {
  Q_OBJECT

 private slots:
  void hintsGoToTheButtonsInOrder() {
    TDBNavigator navigator;
    const QStringList hints = {"first",  "prior", "next", "last",   "insert",
                               "delete", "edit",  "post", "cancel", "refresh"};
    navigator.setHints(hints);
    for (int i = 0; i < TDBNavigator::kButtonCount; ++i) {
      QCOMPARE(navigator.Button(TDBNavigator::TNavigateBtn(i))->toolTip(), hints[i]);
      QCOMPARE(navigator.Button(TDBNavigator::TNavigateBtn(i))->objectName(), hints[i]);
    }
  }

  void buttonsFollowPositionAndState() {
    //                        first prior next last insert delete edit post cancel refresh
    auto dataSet = Names(5);
    TDataSource source(dataSet.get());
    TDBNavigator navigator;
    navigator.SetDataSource(&source);
    struct Step {
      const char* what;
      std::function<void()> action;
      const char* enabled;
    };
    const Step steps[] = {
        {"closed", [] {}, "0000000000"},
        {"opened at the first record", [&] { dataSet->Open(); }, "0011111001"},
        {"in the middle", [&] { dataSet->Next(); }, "1111111001"},
        {"at the last record", [&] { dataSet->Last(); }, "1100111001"},
        {"back to the first", [&] { dataSet->First(); }, "0011111001"},
        {"editing", [&] { dataSet->Edit(); }, "0011110110"},
        // A post re-reads the ring around the record, so the start is no longer known to be
        // reached: first and prior come back on, as in any navigator.
        {"posted", [&] { dataSet->Post(); }, "1111111001"},
        {"inserting", [&] { dataSet->Insert(); }, "1111110110"},
        {"cancelled", [&] { dataSet->Cancel(); }, "1111111001"},
        {"read-only",
         [&] {
           dataSet->Close();
           dataSet->readOnly = true;
           dataSet->Open();
         },
         "0011000001"},
        {"closed again", [&] { dataSet->Close(); }, "0000000000"},
    };
    for (const Step& step : steps) {
      step.action();
      QVERIFY2(Enabled(navigator) == QLatin1String(step.enabled),
               qPrintable(QStringLiteral("%1: %2").arg(step.what, Enabled(navigator))));
    }

    // An empty table: nothing to move to or delete, but a record can be added.
    auto empty = Names(0);
    TDataSource emptySource(empty.get());
    navigator.SetDataSource(&emptySource);
    empty->Open();
    QCOMPARE(Enabled(navigator), QStringLiteral("0000101001"));
  }

  void buttonsDriveTheDataSetAndTheGridFollows() {
    auto dataSet = Names(30);
    TDataSource source(dataSet.get());
    Navigator navigator;
    navigator.SetDataSource(&source);
    TDBGrid grid;
    grid.resize(300, 24 * 8 + 40);
    grid.SetDataSource(&source);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    dataSet->Open();

    auto shown = [&] { return grid.CellText(grid.IndicatorRow(), 0); };
    QTest::mouseClick(navigator.Button(TDBNavigator::nbNext), Qt::LeftButton);
    QTest::mouseClick(navigator.Button(TDBNavigator::nbNext), Qt::LeftButton);
    QCOMPARE(dataSet->RecNo(), 3);
    QCOMPARE(shown(), QStringLiteral("N3"));
    QTest::mouseClick(navigator.Button(TDBNavigator::nbLast), Qt::LeftButton);
    QCOMPARE(dataSet->RecNo(), 30);
    QCOMPARE(shown(), QStringLiteral("N30"));
    QTest::mouseClick(navigator.Button(TDBNavigator::nbPrior), Qt::LeftButton);
    QCOMPARE(shown(), QStringLiteral("N29"));
    QTest::mouseClick(navigator.Button(TDBNavigator::nbFirst), Qt::LeftButton);
    QCOMPARE(shown(), QStringLiteral("N1"));
    QCOMPARE(grid.IndicatorRow(), 0);

    // Insert, fill, post: the new record stands where the cursor was and the grid shows it.
    QTest::mouseClick(navigator.Button(TDBNavigator::nbInsert), Qt::LeftButton);
    QCOMPARE(dataSet->State(), dsInsert);
    QCOMPARE(grid.IndicatorText(grid.IndicatorRow()), QStringLiteral("*"));
    dataSet->FieldByName("Name").SetAsString("New");
    QTest::mouseClick(navigator.Button(TDBNavigator::nbPost), Qt::LeftButton);
    QCOMPARE(dataSet->State(), dsBrowse);
    QCOMPARE(dataSet->RowCount(), 31);
    QCOMPARE(shown(), QStringLiteral("New"));

    // Edit and cancel leave the record as it was.
    QTest::mouseClick(navigator.Button(TDBNavigator::nbEdit), Qt::LeftButton);
    QCOMPARE(grid.IndicatorText(grid.IndicatorRow()), QStringLiteral("I"));
    dataSet->FieldByName("Name").SetAsString("Changed");
    QTest::mouseClick(navigator.Button(TDBNavigator::nbCancel), Qt::LeftButton);
    QCOMPARE(shown(), QStringLiteral("New"));

    // Delete asks first; a refusal keeps the record.
    navigator.agree = false;
    QTest::mouseClick(navigator.Button(TDBNavigator::nbDelete), Qt::LeftButton);
    QCOMPARE(navigator.asked, 1);
    QCOMPARE(dataSet->RowCount(), 31);
    navigator.agree = true;
    QTest::mouseClick(navigator.Button(TDBNavigator::nbDelete), Qt::LeftButton);
    QCOMPARE(dataSet->RowCount(), 30);
    QCOMPARE(shown(), QStringLiteral("N1"));
    navigator.setConfirmDelete(false);
    navigator.BtnClick(TDBNavigator::nbDelete);
    QCOMPARE(navigator.asked, 2);
    QCOMPARE(dataSet->RowCount(), 29);
    QCOMPARE(shown(), QStringLiteral("N2"));
  }

  void aFailingCommandReachesTheHandler() {
    MessageCatcher catcher;
    auto dataSet = Names(3);
    dataSet->readOnly = true;
    TDataSource source(dataSet.get());
    TDBNavigator navigator;
    navigator.SetDataSource(&source);
    dataSet->Open();
    navigator.BtnClick(TDBNavigator::nbEdit);
    QCOMPARE(catcher.messages.size(), 1);
    QCOMPARE(catcher.messages[0], QStringLiteral("Text1 : Dataset is read-only."));
    // The navigator still works.
    navigator.BtnClick(TDBNavigator::nbNext);
    QCOMPARE(dataSet->RecNo(), 2);
  }
};

APP_TEST(NavigatorTest);

#include "db_navigator_test.moc"
