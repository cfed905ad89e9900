// Little- and big-endian integers at explicit offsets of a byte buffer. Every binary layout of
// the engine is read and written through these, never by casting a struct over bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace dbf {

inline uint16_t GetLE16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  // The bytes promote to int before shifting, so b[1] << 8 keeps its bits; bytes 0x34 0x12 give
  // 0x1234.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t GetLE32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  // Each byte is widened to uint32_t first so a byte of 0x80 or more shifted by 24 stays unsigned.
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline uint64_t GetLE64(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  // The low word is read at b and the high word at b + 4.
  return uint64_t(GetLE32(b)) | (uint64_t(GetLE32(b + 4)) << 32);
}
inline void PutLE16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
}
inline void PutLE32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  // Byte i takes bits 8i to 8i+7, lowest first: 0x11223344 is written as 44 33 22 11.
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}
inline void PutLE64(void* p, uint64_t v) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
}
inline uint16_t GetBE16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  // Bytes 0x12 0x34 give 0x1234, the first byte being the high one.
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t GetBE32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline uint64_t GetBE64(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  // The high word comes first here, the reverse of GetLE64.
  return (uint64_t(GetBE32(b)) << 32) | uint64_t(GetBE32(b + 4));
}
inline void PutBE16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 8);
  b[1] = uint8_t(v);
}
inline void PutBE32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  // Byte i takes the bits from 24 - 8i down: 0x11223344 is written as 11 22 33 44.
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (24 - 8 * i));
}
inline void PutBE64(void* p, uint64_t v) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (56 - 8 * i));
}

// IEEE 754 doubles stored little-endian (NDX keys, index date keys).
inline double GetLEDouble(const void* p) {
  const uint64_t bits = GetLE64(p);
  double value;
  // memcpy moves the bit pattern into a double without breaking aliasing rules; the stored bits
  // are taken as the host's double layout.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
inline void PutLEDouble(void* p, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  PutLE64(p, bits);
}

}  // namespace dbf
