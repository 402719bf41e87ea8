// Text fields: the blank-padded, fixed-length texts that the numeric routines
// pass with their length. These helpers view, trim and fill them; the
// routines with fixed names build on them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace services {

/// The whole field as a view (a negative length counts as 0).
inline std::string_view field_view(const char* f, std::int32_t len) {
  if (f == nullptr || len <= 0) return {};
  return {f, static_cast<std::size_t>(len)};
}

/// The text without its trailing blanks.
inline std::string_view trimmed(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

/// The text without its leading and trailing blanks.
inline std::string_view stripped(std::string_view s) {
  s = trimmed(s);
  std::size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

inline bool is_blank(std::string_view s) { return trimmed(s).empty(); }

/// Copies the text into the field, cut to its length or padded with blanks.
inline void field_set(char* f, std::int32_t len, std::string_view text) {
  if (f == nullptr || len <= 0) return;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(len));
  if (n > 0) std::memmove(f, text.data(), n);
  std::memset(f + n, ' ', static_cast<std::size_t>(len) - n);
}

/// Copies the text into a buffer of `size` bytes as a terminated text, cut to
/// size - 1 characters. Returns false when it had to be cut.
inline bool cstr_set(char* buf, std::size_t size, std::string_view text) {
  if (buf == nullptr || size == 0) return text.empty();
  const std::size_t n = std::min(text.size(), size - 1);
  if (n > 0) std::memmove(buf, text.data(), n);
  buf[n] = '\0';
  return n == text.size();
}

/// A field of N characters owned by its holder (identity text, resolved names).
template <std::size_t N>
struct FixedText {
  char text[N];
  FixedText() { std::memset(text, ' ', N); }
  explicit FixedText(std::string_view s) { set(s); }
  void set(std::string_view s) { field_set(text, static_cast<std::int32_t>(N), s); }
  std::string_view view() const { return {text, N}; }
  std::string_view trim() const { return trimmed(view()); }
  char* data() { return text; }
  static constexpr std::int32_t size() { return static_cast<std::int32_t>(N); }
};

}  // namespace services
