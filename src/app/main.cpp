// The address book's start: the application object, the main window from its layout, the
// table named on the command line (if any), and the event loop until the window closes or a
// stop signal arrives.
#include <QApplication>
#include <QFileInfo>

#include "app/stop_signals.h"
#include "app/unmain1.h"
#include "platform/locale/code_pages.h"
#include "platform/widgets/exception_handler.h"

namespace {

// An exception that escapes an event handler is shown like any failed command, and the
// program goes on.
class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      platform::ShowCurrentException();
      return false;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Qt works in Unicode: field texts are handed to the window in UTF-8, whatever the locale.
  platform::SetSystemCodePages(platform::kCodePageUtf8, 0);
  TApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("addressbook"));

  app::TForm1 form1(app::MakeDbfTable());
  // A stop signal ends the loop below, and form1 closes its table on the way out.
  app::QuitOnStopSignals();
  form1.show();
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() > 1) {
    // A name on the command line is relative to the working directory, not to the program's.
    const QString fileName = QFileInfo(arguments[1]).absoluteFilePath();
    platform::Guarded([&] { form1.OpenTable(fileName); });
  }
  return application.exec();
}
