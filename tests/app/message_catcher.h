// Collects the messages the application's exception handler gets while it lives, in place of
// message boxes.
#pragma once

#include <QStringList>

#include "platform/widgets/exception_handler.h"

namespace apptest {

struct MessageCatcher {
  MessageCatcher() {
    previous =
        platform::SetExceptionHandler([this](const QString& message) { messages << message; });
  }
  ~MessageCatcher() { platform::SetExceptionHandler(previous); }
  MessageCatcher(const MessageCatcher&) = delete;
  MessageCatcher& operator=(const MessageCatcher&) = delete;
  QStringList messages;
  platform::TExceptionHandler previous;
};

}  // namespace apptest
