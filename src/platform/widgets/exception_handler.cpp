// The default handler shows the message in a box over the active window, as a desktop
// program's default exception handling does.
#include "platform/widgets/exception_handler.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include "platform/widgets/qt_text.h"

namespace platform {

namespace {

TExceptionHandler& InstalledHandler() {
  static TExceptionHandler handler;
  return handler;
}

void ShowMessageBox(const QString& message) {
  QWidget* parent = QApplication::activeWindow();
  QMessageBox::critical(parent, QApplication::applicationDisplayName(), message);
}

}  // namespace

TExceptionHandler SetExceptionHandler(TExceptionHandler handler) {
  TExceptionHandler previous = std::move(InstalledHandler());
  InstalledHandler() = std::move(handler);
  return previous;
}

QString CurrentExceptionMessage() {
  try {
    throw;
  } catch (const std::exception& error) {
    return ToQString(error.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

void ShowCurrentException() {
  ShowExceptionMessage(CurrentExceptionMessage());
}

void ShowExceptionMessage(const QString& message) {
  if (InstalledHandler()) {
    InstalledHandler()(message);
  } else {
    ShowMessageBox(message);
  }
}

}  // namespace platform
