// Text utilities: the string cores first, then the fixed routines, which
// adapt the blank-padded fields to them.
#include "services/charfuns.h"

#include "services/field.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace services {

namespace {

constexpr std::int32_t kIsNumberColumns = 80;   // isnumber looks at no more
constexpr std::size_t kNospaceKept = 200;        // nospace keeps no more
// Also sizes the buffer in real_fixed_text, so the two change together.
constexpr std::int32_t kMaxDecimals = 100;
constexpr std::int32_t kTextColumns = 30;        // realtotext's text
constexpr std::size_t kIntTextColumns = 10;      // inttotext's text
// Nine at most keeps the result of ndigits a single digit character; '0' + 10 would already be
// ':'.
constexpr std::int32_t kDigitsField = 9;         // ndigits's integer field

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The -1 for any other character is what ends the backward scan in hex_value.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The number as written, read back in the "C" locale.
float read_back(const std::string& text) {
  // std::from_chars leaves v alone when it fails, so a text that cannot be read gives 0.
  float v = 0.0f;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

}  // namespace

// ---- String cores ----

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upchar(c);
  return out;
}

// One pass over the stripped, upper-cased text, with a flag for each part already seen. With real
// set, "1.5e+3" passes: the digits before the E set mantissa, the '+' is accepted because it
// follows the E, and the 3 changes nothing.
bool is_number_text(std::string_view text, bool real) {
  const std::string t = upper_ascii(stripped(text));
  bool mantissa = false;
  bool dot = false;
  bool exponent = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '+' || c == '-') {
      // A sign may only open the text or follow the exponent letter, so "1-2" is refused. The test
      // for D and E is enough for lower case too, as the text was upper-cased above.
      if (i == 0 || t[i - 1] == 'D' || t[i - 1] == 'E') continue;
      return false;
    }
    if (c == '.') {
      if (!real || dot || exponent) return false;
      dot = true;
    } else if (c == 'D' || c == 'E') {
      if (!real || exponent) return false;
      exponent = true;
    } else if (is_digit(c)) {
      // Digits of the exponent are no mantissa digits: "E5" is no number.
      if (!exponent) mantissa = true;
    } else {
      return false;
    }
  }
  // Still false for an empty text, a lone sign or a lone point.
  return mantissa;
}

// The longest value, "-2147483648", takes 11 of the 16 bytes, so the conversion cannot run out of
// room.
std::string int_text(std::int32_t n) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

// 42 in 5 columns gives three blanks and "42"; -1234 in 4 columns gives "****", since the sign
// needs a column too. A width of 0 or less gives an empty text.
std::string int_field(std::int32_t n, std::int32_t width) {
  if (width <= 0) return {};
  const std::string s = int_text(n);
  const auto w = static_cast<std::size_t>(width);
  if (s.size() > w) return std::string(w, '*');
  return std::string(w - s.size(), ' ') + s;
}

// The decimals are clamped before the conversion because the buffer is sized for kMaxDecimals. An
// infinity ends in a letter and so gets no decimal point.
std::string real_fixed_text(float x, std::int32_t decimals) {
  const std::int32_t d = std::clamp(decimals, std::int32_t{0}, kMaxDecimals);
  // Sign, 39 integer digits of the largest float, the point and the decimals.
  char buf[48 + kMaxDecimals];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, d);
  std::string s(buf, r.ptr);
  // The decimal point is always written, also with no decimals ("3.").
  if (d == 0 && !s.empty() && is_digit(s.back())) s += '.';
  return s;
}

std::int32_t hex_value(std::string_view text) {
  const std::string_view t = trimmed(text);
  // Unsigned arithmetic: beyond 8 digits the value keeps its low 32 bits.
  std::uint32_t value = 0;
  // Weight of the current digit: "1F" adds 15 * 1, then 1 * 16, giving 31. After eight digits the
  // weight wraps to 0, so digits further left add nothing.
  std::uint32_t scale = 1;
  for (std::size_t i = t.size(); i > 0; --i) {
    const int d = hex_digit(t[i - 1]);
    if (d < 0) break;
    value += static_cast<std::uint32_t>(d) * scale;
    scale *= 16u;
  }
  return static_cast<std::int32_t>(value);
}

// The words are views into the caller's text, which must outlive them. Only ' ' separates; a tab
// is part of a word.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t b = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > b) words.push_back(text.substr(b, i - b));
  }
  return words;
}

// ---- Fixed routines ----

std::int32_t trimlen(const char* text, std::int32_t len) {
  return static_cast<std::int32_t>(trimmed(field_view(text, len)).size());
}

char upchar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

void upcase(char* text, std::int32_t len) {
  const std::int32_t n = trimlen(text, len);
  for (std::int32_t i = 0; i < n; ++i) text[i] = upchar(text[i]);
}

// b is a 0-based offset and shiftleft takes 1-based columns: for "  ab", b is 2, so columns 3
// onward move left by 2, giving "ab  ".
void leftjust(char* text, std::int32_t len) {
  const std::string_view v = field_view(text, len);
  const std::size_t b = v.find_first_not_of(' ');
  if (b == std::string_view::npos || b == 0) return;
  const auto first = static_cast<std::int32_t>(b + 1);
  shiftleft(text, len, first, static_cast<std::int32_t>(b));
}

// With "abcdef", first 3 and count 1, columns 3 to 6 move to 2 to 5 and column 6 is blanked,
// giving "acdef ". Columns before the destination keep their text.
void shiftleft(char* text, std::int32_t len, const std::int32_t& first,
               const std::int32_t& count) {
  if (text == nullptr || len <= 0 || count <= 0) return;
  // 1-based columns, in 64 bits so that no sum overflows.
  std::int64_t src = std::max<std::int64_t>(first, 1);
  std::int64_t dest = src - count;
  // Skips the characters that would land before column 1: first 2 and count 3 give dest -1, so src
  // becomes 4 and dest 1.
  if (dest < 1) {
    src += 1 - dest;
    dest = 1;
  }
  if (dest > len) return;
  const std::int64_t moved = src <= len ? len - src + 1 : 0;
  if (moved > 0) {
    // Source and destination may overlap, which memcpy does not allow.
    std::memmove(text + dest - 1, text + src - 1, static_cast<std::size_t>(moved));
  }
  // 0-based offset of the first column to blank. When src lies past the field nothing moves, and
  // blanking starts at the destination.
  const std::int64_t tail = dest - 1 + moved;
  std::memset(text + tail, ' ', static_cast<std::size_t>(len - tail));
}

// The characters are gathered in a string of their own and written back after the loop, since the
// loop still reads the field.
void nospace(char* text, std::int32_t len, std::int32_t& count) {
  std::string kept;
  for (const char c : field_view(text, len)) {
    if (c == ' ') continue;
    if (kept.size() == kNospaceKept) break;
    kept += c;
  }
  field_set(text, len, kept);
  count = static_cast<std::int32_t>(kept.size());
}

std::int32_t isdig(char c) { return is_digit(c) ? 1 : 0; }

std::int32_t isnumber(const char* text, std::int32_t len, const std::int32_t& flag) {
  const std::string_view v = field_view(text, std::min(len, kIsNumberColumns));
  return is_number_text(v, flag != 0) ? 1 : 0;
}

// -12 gives '3' and 0 gives '1'.
char ndigits(const std::int32_t& n) {
  const std::size_t width = int_text(n).size();
  const std::size_t shown = std::min(width, static_cast<std::size_t>(kDigitsField));
  return static_cast<char>('0' + shown);
}

std::string inttotext(const std::int32_t& n) {
  std::string s = int_text(n);
  if (s.size() < kIntTextColumns) s.append(kIntTextColumns - s.size(), ' ');
  return s;
}

// Of the 30 columns, real_to_text uses 29 for the number and the last for its blank; a longer
// number comes back as 29 asterisks and a blank. The buffer has no terminator, hence the explicit
// length.
std::string realtotext(const float& x, const std::int32_t& decimals) {
  char buf[kTextColumns];
  std::memset(buf, ' ', sizeof buf);
  float back = 0.0f;
  real_to_text(x, decimals, buf, kTextColumns, kTextColumns, back);
  leftjust(buf, kTextColumns);
  return std::string(buf, sizeof buf);
}

// 12.5 with 2 decimals and m 8 gives two blanks, "12.50" and the closing blank. back is set before
// the field is checked, so it is valid even when nothing is written.
void real_to_text(const float& x, const std::int32_t& decimals, char* field,
                  std::int32_t len, const std::int32_t& m, float& back) {
  const std::string text = real_fixed_text(x, decimals);
  back = read_back(text);
  const std::int32_t width = std::min(m, len);
  if (field == nullptr || width <= 0) return;
  // width is at least 1 here, so the subtraction cannot wrap; a width of 1 writes just the blank.
  const auto columns = static_cast<std::size_t>(width - 1);
  std::string out;
  if (text.size() <= columns) {
    out.assign(columns - text.size(), ' ');
    out += text;
  } else {
    out.assign(columns, '*');
  }
  out += ' ';
  std::memcpy(field, out.data(), out.size());
}

std::int32_t hextoint(const char* text, std::int32_t len) {
  return hex_value(field_view(text, len));
}

// found is set before the output is checked, so a null words still yields the count, capped at
// wanted. With wanted 3 and "ab cd", found is 2 and the third element is blanked.
void splitwords(const char* text, std::int32_t len, const std::int32_t& wanted, char* words,
                std::int32_t word_len, std::int32_t& found) {
  const std::vector<std::string_view> all = split_words(field_view(text, len));
  const std::int32_t n = std::max(wanted, std::int32_t{0});
  found = static_cast<std::int32_t>(std::min(all.size(), static_cast<std::size_t>(n)));
  if (words == nullptr || word_len <= 0) return;
  for (std::int32_t i = 0; i < n; ++i) {
    char* element = words + static_cast<std::size_t>(i) * static_cast<std::size_t>(word_len);
    field_set(element, word_len, i < found ? all[static_cast<std::size_t>(i)] : std::string_view{});
  }
}

}  // namespace services
