// The data-access layer's error class; engine errors descend from it.
#pragma once

#include "platform/os/exceptions.h"

namespace platform {

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace platform
