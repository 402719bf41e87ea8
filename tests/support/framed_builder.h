// Builds the bytes of a framed sequential file from the format's description,
// independently of the writer under test: byte 75, each record cut into
// blocks of at most 128 data bytes enclosed by their length byte (129 for a
// full block that the record continues), byte 130 at the end.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

class FramedBuilder {
 public:
  FramedBuilder() { bytes_.push_back(static_cast<char>(75)); }

  /// 4 bytes, least significant first, into the current record.
  FramedBuilder& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  FramedBuilder& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
  FramedBuilder& text(std::string_view t) {
    record_.append(t);
    return *this;
  }
  FramedBuilder& fill(std::size_t n, char c) {
    record_.append(n, c);
    return *this;
  }
  /// Cuts the current record into blocks with their length bytes.
  FramedBuilder& end_record() {
    std::string_view data = record_;
    if (data.empty()) {
      bytes_.append(2, '\0');
    }
    while (!data.empty()) {
      const std::size_t n = data.size() < 128 ? data.size() : 128;
      const char len = static_cast<char>(data.size() > 128 ? 129 : n);
      bytes_.push_back(len);
      bytes_.append(data.substr(0, n));
      bytes_.push_back(len);
      data.remove_prefix(n);
    }
    record_.clear();
    return *this;
  }
  /// Any byte, anywhere: damaged files.
  FramedBuilder& raw(unsigned char b) {
    bytes_.push_back(static_cast<char>(b));
    return *this;
  }
  std::string bytes(bool with_end_byte = true) const {
    return with_end_byte ? bytes_ + static_cast<char>(130) : bytes_;
  }

 private:
  FramedBuilder& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) record_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return *this;
  }
  std::string bytes_;
  std::string record_;
};

}  // namespace testsupport
