// What the paged file and its background reader share about byte-range locks: the range held
// over a read, and the pause between two attempts at a range another handle holds.
#pragma once

#include <cstdint>

namespace dbf {

// A range of lock bytes held over a read (length 0: none).
struct LockSpan {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// How long a handle sleeps before asking again for a lock another handle holds.
constexpr unsigned kLockRetryMilliseconds = 10;

}  // namespace dbf
