// Opens arbitrary bytes as an MDX file (when byte 0 is an MDX version, 2 or 3) or else as an
// NDX file, over a small table in memory, then walks, searches, changes and verifies every tag
// (index_input.h).
#include <cstddef>
#include <cstdint>

#include "index_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  RunIndexInput(data, size, data[0] == 2 || data[0] == 3 ? "fuzz.mdx" : "fuzz.ndx", data[size - 1],
                1);
  return 0;
}
