// Opens arbitrary bytes as a FoxPro CDX file (or, when the last byte's bit 3 is set, as a
// compact IDX) over a small table in memory, then walks, searches, changes and verifies every
// tag (index_input.h): a damaged header, tag directory, packed leaf or interior node must end
// in the corrupt-index error. With bit 4 set a change adds 40 entries, enough to split packed
// leaves, which must always encode.
#include <cstddef>
#include <cstdint>

#include "index_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[size - 1];
  RunIndexInput(data, size, (choice & 8) ? "fuzz.idx" : "fuzz.cdx", choice, (choice & 16) ? 40 : 1);
  return 0;
}
