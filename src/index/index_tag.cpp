// Tag table entries of MDX files.
#include "index/index_tag.h"

#include <algorithm>
#include <cstring>

#include "platform/locale/locales.h"
#include "tablefile/byte_order.h"

namespace dbf {

int32_t TIndexTag::HeaderPageNo() const {
  return int32_t(GetLE32(entry_));
}
void TIndexTag::SetHeaderPageNo(int32_t page) {
  PutLE32(entry_, uint32_t(page));
}

std::string TIndexTag::TagName() const {
  const char* name = reinterpret_cast<const char*>(entry_ + 4);
  // The read stops at the first NUL, within the name and its terminator byte.
  return std::string(name, strnlen(name, size_t(NameLength() + 1)));
}

void TIndexTag::SetTagName(const std::string& name) {
  std::memset(entry_ + 4, 0, size_t(NameLength() + 1));
  const std::string upper = platform::AsciiUpper(name);
  // At most NameLength bytes are copied, so the cleared byte after them stays NUL; a 12-character
  // name in dBase IV keeps 10.
  std::memcpy(entry_ + 4, upper.data(), std::min(upper.size(), size_t(NameLength())));
}

void TIndexTag::SetCreationFields(uint8_t keyFormat, char keyType) {
  uint8_t* p = entry_ + TypeOffset();
  p[0] = keyFormat;
  p[1] = p[2] = p[3] = 0;  // threads: not kept by this engine
  p[4] = 2;
  p[5] = uint8_t(keyType);
}

}  // namespace dbf
