// The application's one place for failures of user commands: widgets and windows run every
// dataset call through Guarded(), which hands an exception's message to the installed handler
// (by default a message box) and lets the program go on.
#pragma once

#include <exception>
#include <functional>

#include <QString>

namespace platform {

using TExceptionHandler = std::function<void(const QString& message)>;

// Installs handler (an empty one restores the message box); answers the one it replaces.
TExceptionHandler SetExceptionHandler(TExceptionHandler handler);
// The message of the exception being handled, decoded from the system code page.
QString CurrentExceptionMessage();
// Shows the message of the exception being handled; call it only inside a catch block.
void ShowCurrentException();
// Shows a message through the installed handler.
void ShowExceptionMessage(const QString& message);

// Runs action; an exception goes to the handler. Answers whether action finished.
template <typename Action>
bool Guarded(Action&& action) {
  try {
    action();
    return true;
  } catch (...) {
    ShowCurrentException();
    return false;
  }
}

}  // namespace platform
