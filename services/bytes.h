// Binary values as the files hold them: 4-byte IEEE floats and 4-byte
// two's-complement integers, least significant byte first, whatever the
// machine's own order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace services {

// Moves 32-bit values to and from four bytes by shifting, so the result does not depend on the
// machine: 0x01020304 is stored as 04 03 02 01 by the le form and 01 02 03 04 by the be form. The
// signed and float versions reuse the le pair on the same bit pattern. The caller provides four
// bytes; no length is checked.
inline void put_u32le(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

inline std::uint32_t get_u32le(const unsigned char* p) {
  // The casts come before the shifts because a byte promotes to signed int, where 128 or more
  // shifted by 24 would reach the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void put_u32be(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

inline std::uint32_t get_u32be(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

inline void put_i32le(unsigned char* p, std::int32_t v) { put_u32le(p, static_cast<std::uint32_t>(v)); }
inline std::int32_t get_i32le(const unsigned char* p) { return static_cast<std::int32_t>(get_u32le(p)); }
inline void put_f32le(unsigned char* p, float v) { put_u32le(p, std::bit_cast<std::uint32_t>(v)); }
inline float get_f32le(const unsigned char* p) { return std::bit_cast<float>(get_u32le(p)); }

}  // namespace services
