// The app test program: runs the registered Qt test classes, all of them or the one named as
// the first argument (the remaining arguments go to Qt Test).
#include "qt_test_main.h"

#include <cstdio>

#include <QApplication>
#include <QTest>

#include "platform/locale/code_pages.h"

namespace apptest {

std::vector<RegisteredTest>& RegisteredTests() {
  static std::vector<RegisteredTest> tests;
  return tests;
}

std::string OutputDir() {
  return APP_TEST_OUTPUT_DIR;
}

}  // namespace apptest

int main(int argc, char** argv) {
  // As the program does: field texts reach the widgets in UTF-8.
  platform::SetSystemCodePages(platform::kCodePageUtf8, 0);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("addressbook-tests"));

  QStringList arguments = QApplication::arguments();
  QString only;
  if (arguments.size() > 1 && !arguments[1].startsWith(QLatin1Char('-'))) {
    only = arguments[1];
    arguments.removeAt(1);
  }
  int failures = 0;
  bool ran = false;
  for (const apptest::RegisteredTest& test : apptest::RegisteredTests()) {
    if (!only.isEmpty() && only != QString::fromStdString(test.name)) continue;
    ran = true;
    std::unique_ptr<QObject> object = test.make();
    failures += QTest::qExec(object.get(), arguments);
  }
  if (!ran) {
    std::fprintf(stderr, "no test class named %s\n", only.toLocal8Bit().constData());
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
