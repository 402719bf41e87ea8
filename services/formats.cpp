// Fixed-column and free-format text records.
//
// Divisions: the format parser (a tree of edit descriptors), the output
// fields, the format writer, the input fields, the format reader, the
// free-format writer and the free-format reader. Numbers are formatted and
// parsed with std::to_chars / std::from_chars, so the locale never matters.
#include "services/formats.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace services {

void In::set_text(std::string_view t) const {
  if (type_ == Type::Field) {
    field_set(c_, len_, t);
  } else if (type_ == Type::String) {
    s_->assign(t);
  }
}

namespace {

// ---- format parser ------------------------------------------------------

enum class Edit : std::uint8_t {
  Int,       // Iw[.m]
  Fixed,     // Fw.d
  Exp,       // Ew.d[Ee]
  DoubleExp, // Dw.d
  General,   // Gw.d[Ee]
  Text,      // A[w]
  Skip,      // nX
  Tab,       // Tn
  TabLeft,   // TLn
  TabRight,  // TRn
  Literal,   // '...'
  Slash,     // /
  Colon,     // :
  Group,     // r( ... )
};

struct Node {
  Edit edit = Edit::Literal;
  int repeat = 1;
  int w = -1;   // width; -1 when not given
  int d = -1;   // decimals or minimum digits
  int e = -1;   // exponent digits
  std::string literal;
  std::vector<Node> kids;
  bool is_data() const {
    return edit == Edit::Int || edit == Edit::Fixed || edit == Edit::Exp || edit == Edit::DoubleExp ||
           edit == Edit::General || edit == Edit::Text;
  }
};

// Fields and repeat counts above this are refused: they can only be typing errors.
constexpr int kMaxCount = 100000;

class FormatParser {
 public:
  explicit FormatParser(std::string_view f) : f_(f) {}

  bool parse(std::vector<Node>& out) {
    skip_blanks();
    if (!eat('(')) return false;
    if (!parse_list(out, 0)) return false;
    skip_blanks();
    return p_ == f_.size();
  }

 private:
  std::string_view f_;
  std::size_t p_ = 0;

  void skip_blanks() {
    while (p_ < f_.size() && (f_[p_] == ' ' || f_[p_] == '\t')) ++p_;
  }
  bool eat(char c) {
    skip_blanks();
    if (p_ < f_.size() && f_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  char peek_upper() {
    skip_blanks();
    if (p_ >= f_.size()) return '\0';
    const char c = f_[p_];
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // An unsigned number, or -1 when none stands here.
  int number() {
    skip_blanks();
    if (p_ >= f_.size() || f_[p_] < '0' || f_[p_] > '9') return -1;
    long v = 0;
    while (p_ < f_.size() && f_[p_] >= '0' && f_[p_] <= '9') {
      v = v * 10 + (f_[p_] - '0');
      if (v > kMaxCount) return -2;
      ++p_;
      skip_blanks();
    }
    return static_cast<int>(v);
  }

  bool parse_list(std::vector<Node>& out, int depth) {
    if (depth > 20) return false;
    for (;;) {
      skip_blanks();
      if (p_ >= f_.size()) return false;
      if (f_[p_] == ')') {
        ++p_;
        return true;
      }
      if (f_[p_] == ',') {
        ++p_;
        continue;
      }
      Node n;
      if (!parse_item(n, depth)) return false;
      out.push_back(std::move(n));
    }
  }

  bool parse_item(Node& n, int depth) {
    const char c = peek_upper();
    if (c == '\'' || c == '"') return parse_literal(n);
    if (c == '/') {
      ++p_;
      n.edit = Edit::Slash;
      return true;
    }
    if (c == ':') {
      ++p_;
      n.edit = Edit::Colon;
      return true;
    }
    int r = number();
    if (r == -2 || r == 0) return false;
    const char k = peek_upper();
    if (k == '(') {
      ++p_;
      n.edit = Edit::Group;
      n.repeat = r < 0 ? 1 : r;
      return parse_list(n.kids, depth + 1);
    }
    if (k == 'X') {
      ++p_;
      n.edit = Edit::Skip;
      n.w = r < 0 ? 1 : r;
      return true;
    }
    if (k == 'T') {
      if (r >= 0) return false;
      ++p_;
      n.edit = Edit::Tab;
      const char t = peek_upper();
      if (t == 'L' || t == 'R') {
        ++p_;
        n.edit = t == 'L' ? Edit::TabLeft : Edit::TabRight;
      }
      n.w = number();
      return n.w >= (n.edit == Edit::Tab ? 1 : 0);
    }
    n.repeat = r < 0 ? 1 : r;
    ++p_;
    switch (k) {
      case 'I':
        n.edit = Edit::Int;
        n.w = number();
        if (n.w < 0) return false;
        if (eat('.')) {
          n.d = number();
          if (n.d < 0) return false;
        }
        return true;
      case 'A':
        n.edit = Edit::Text;
        n.w = number();
        return n.w != -2 && n.w != 0;
      case 'F':
      case 'E':
      case 'D':
      case 'G':
        n.edit = k == 'F' ? Edit::Fixed : k == 'E' ? Edit::Exp : k == 'D' ? Edit::DoubleExp : Edit::General;
        n.w = number();
        if (n.w < 0 || !eat('.')) return false;
        n.d = number();
        if (n.d < 0) return false;
        if ((k == 'E' || k == 'G') && peek_upper() == 'E') {
          ++p_;
          n.e = number();
          if (n.e <= 0) return false;
        }
        return true;
      default:
        return false;
    }
  }

  bool parse_literal(Node& n) {
    const char q = f_[p_++];
    n.edit = Edit::Literal;
    while (p_ < f_.size()) {
      const char c = f_[p_++];
      if (c == q) {
        if (p_ < f_.size() && f_[p_] == q) {
          n.literal.push_back(q);
          ++p_;
          continue;
        }
        return true;
      }
      n.literal.push_back(c);
    }
    return false;
  }
};

bool has_data(const std::vector<Node>& list) {
  for (const Node& n : list) {
    if (n.is_data()) return true;
    if (n.edit == Edit::Group && has_data(n.kids)) return true;
  }
  return false;
}

// Where the format starts again when the values outrun it: the last group of
// the outer list (with its repeat count), or the whole list.
std::size_t reversion_point(const std::vector<Node>& list) {
  for (std::size_t i = list.size(); i > 0; --i) {
    if (list[i - 1].edit == Edit::Group) return i - 1;
  }
  return 0;
}

// ---- parsed formats ------------------------------------------------------

// The same few formats are used for every line of a file: a parsed format is
// kept (per thread) and found again by its text. The plain path parses every
// time; tests compare the two.
bool plain_path = false;

using ParsedFormat = std::shared_ptr<const std::vector<Node>>;

ParsedFormat parse_format(std::string_view format) {
  auto list = std::make_shared<std::vector<Node>>();
  if (!FormatParser(format).parse(*list)) return nullptr;
  return list;
}

// Scratch of one thread (one of each type T), made at its first use and
// listed in a table of the process, so that it stays reachable however the thread ends: a thread's
// scratch stays when the thread does (the worker threads last for the run),
// and a child made by fork keeps that of the threads it does not have.
template <typename T>
T& thread_scratch() {
  thread_local T* mine = nullptr;
  if (mine == nullptr) {
    static std::mutex* const guard = new std::mutex;
    static std::vector<const void*>* const all = new std::vector<const void*>;
    mine = new T;
    const std::lock_guard lock(*guard);
    all->push_back(mine);
  }
  return *mine;
}

// The kept parse of a format (parsed and kept when it is not yet), or null
// for a bad format; the pointer holds until the next format is kept.
const ParsedFormat* kept_format(std::string_view format) {
  struct Entry {
    std::string text;
    ParsedFormat list;
  };
  struct Kept {
    std::vector<Entry> kept;
    std::size_t last = 0;
    std::size_t replace = 0;
  };
  constexpr std::size_t kKept = 32;
  Kept& mine = thread_scratch<Kept>();
  std::vector<Entry>& kept = mine.kept;
  std::size_t& last = mine.last;
  std::size_t& replace = mine.replace;
  if (last < kept.size() && kept[last].text == format) return &kept[last].list;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].text == format) {
      last = i;
      return &kept[i].list;
    }
  }
  ParsedFormat list = parse_format(format);
  if (list == nullptr) return nullptr;   // a bad format is parsed again each time: only good ones are kept
  if (kept.size() < kKept) {
    last = kept.size();
    kept.push_back(Entry{std::string(format), std::move(list)});
  } else {
    last = replace;
    kept[replace] = Entry{std::string(format), std::move(list)};
    replace = (replace + 1) % kKept;
  }
  return &kept[last].list;
}

ParsedFormat parsed_format(std::string_view format) {
  if (plain_path) return parse_format(format);
  const ParsedFormat* kept = kept_format(format);
  return kept == nullptr ? nullptr : *kept;
}

// ---- output fields ------------------------------------------------------

std::string stars(int w) { return std::string(static_cast<std::size_t>(std::max(w, 0)), '*'); }

std::string right(std::string s, int w) {
  if (w <= 0) return s;
  if (static_cast<int>(s.size()) > w) return stars(w);
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

std::string int_field(std::int32_t v, int w, int m) {
  const std::int64_t a = std::abs(static_cast<std::int64_t>(v));
  std::string digits = (m == 0 && v == 0) ? std::string() : std::to_string(a);
  if (m > 0 && static_cast<int>(digits.size()) < m) {
    digits.insert(0, static_cast<std::size_t>(m) - digits.size(), '0');
  }
  if (v < 0) digits.insert(0, 1, '-');
  return right(digits, w);
}

std::optional<std::string> special_text(double v, int w) {
  if (std::isnan(v)) return right("NaN", w);
  if (std::isinf(v)) {
    std::string s = v < 0 ? "-Infinity" : "Infinity";
    if (w > 0 && static_cast<int>(s.size()) > w) s = v < 0 ? "-Inf" : "Inf";
    return right(s, w);
  }
  return std::nullopt;
}

bool all_zero_digits(std::string_view s) {
  for (char c : s) {
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

// True when the value lies exactly halfway between two multiples of 10^-p
// (p decimals; p < 0 rounds to tens, hundreds, ...). Exact: the value is
// halfway for p >= 0 exactly when v x 2^(p+1) is an odd integer.
bool exact_half(double v, int p) {
  const double a = std::abs(v);
  if (a == 0.0 || !std::isfinite(a)) return false;
  if (p >= 0) {
    if (p > 1100) return false;
    const double x = std::ldexp(a, p + 1);
    return x < 9007199254740992.0 && x == std::floor(x) && std::fmod(x, 2.0) == 1.0;
  }
  if (-p > 22) return false;
  double m = 1.0;
  for (int i = 0; i < -p; ++i) m *= 10.0;   // exact up to 1e22
  return std::fmod(a, m) == m / 2.0;
}

// The value to give to a correctly rounding conversion so that an exact half
// rounds away from zero: the next double away from zero, which lies past the
// half and nowhere near the next rounding boundary.
double away_from_half(double v, int p) {
  if (!exact_half(v, p)) return v;
  return std::nextafter(v, v > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity());
}

// Fw.d: the value rounded to d decimals, an exact half away from zero; a
// value that rounds to zero shows no minus sign; the zero before the point
// goes when the width needs it.
// `s` is the value rounded to d decimals, as std::to_chars writes it.
std::string fixed_layout(std::string s, int w, int d) {
  if (s[0] == '-' && all_zero_digits(s)) s.erase(0, 1);
  if (d == 0) s += '.';
  if (w > 0 && static_cast<int>(s.size()) > w) {
    if (s.rfind("0.", 0) == 0) {
      s.erase(0, 1);
    } else if (s.rfind("-0.", 0) == 0) {
      s.erase(1, 1);
    }
  }
  return right(s, w);
}

std::string fixed_field(double v, int w, int d) {
  if (auto s = special_text(v, w)) return *s;
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, away_from_half(v, d), std::chars_format::fixed, d);
  if (r.ec != std::errc()) return stars(w);
  return fixed_layout(std::string(buf, r.ptr), w, d);
}

// The shortcuts below write a field straight into a buffer of this many
// characters; wider fields take the general way.
constexpr int kShortField = 64;
static_assert(formats::kFieldRoom >= 2 * kShortField);

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the last `count` decimal digits of v leftwards before b, two at a
// time (leading zeros where v has fewer), leaving the digits before them in
// v; the new start.
char* digits_before(char* b, std::uint64_t& value, int count) {
  std::uint64_t v = value;   // held apart from the characters written, which may alias it
  for (; count >= 2; count -= 2) {
    const auto pair = static_cast<std::size_t>(v % 100) * 2;
    v /= 100;
    b -= 2;
    std::memcpy(b, kPairs + pair, 2);
  }
  if (count == 1) {
    *--b = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  value = v;
  return b;
}

// Decimal digits of v (1 for 0): from the count of its bits, the power of
// ten at or below 2^bits, then one comparison.
int digit_count(std::uint64_t v) {
  static constexpr std::uint64_t kPowers[] = {1u,
                                              10u,
                                              100u,
                                              1000u,
                                              10000u,
                                              100000u,
                                              1000000u,
                                              10000000u,
                                              100000000u,
                                              1000000000u,
                                              10000000000u,
                                              100000000000u,
                                              1000000000000u,
                                              10000000000000u,
                                              100000000000000u,
                                              1000000000000000u,
                                              10000000000000000u,
                                              100000000000000000u,
                                              1000000000000000000u,
                                              10000000000000000000u};
  v |= 1u;   // the same digits, and 0 counts one
  const int bits = 64 - std::countl_zero(v);
  const int t = (bits * 1233) >> 12;   // about bits x log10(2): the digits less one, or less two
  return t + (v >= kPowers[t] ? 1 : 0);
}

// The eight decimal digits of v < 10^8 (leading zeros included) as eight
// characters in a word, the first digit in the lowest byte: the halves of
// four digits, their pairs and their digits split side by side in the lanes
// of one register (each quotient by multiplying and shifting, exact for the
// lane's range).
std::uint64_t eight_digits(std::uint32_t v) {
  const std::uint64_t halves = (v / 10000) | (static_cast<std::uint64_t>(v % 10000) << 32);
  const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Fu;   // x / 100 for x < 10^4
  const std::uint64_t pairs = ((halves - hundreds * 100) << 16) | hundreds;
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Fu;         // x / 10 for x < 100
  const std::uint64_t digits = ((pairs - tens * 10) << 8) | tens;
  return digits + 0x3030303030303030u;
}

// The shortcuts write a field straight into `out`: blanks over the first
// kShortField characters, then the body right-justified from the width
// leftwards (a field that does not fit is asterisks, as it is for no width).

// Fw.d of a single real, without the general conversion: a float times 10^d
// (d <= 9) is exact in a double (24 + 21 significant bits at most), so the
// integer and fraction parts of the product give the rounding of the decimal
// value, an exact half away from zero. The field goes into `out` (at least
// kShortField characters, all of which may be written); -1 when the shortcut
// does not apply (a value that is not finite, too many decimals, too large a
// product, too wide a field).
// |f| x 10^d rounded to an integer, an exact half away from zero, into n:
// the digits of the Fw.d field of f. False for d outside 0..9, a value that
// is not finite or a product from 10^15 on.
bool scaled_digits(float f, int d, std::uint64_t& n) {
  static constexpr std::uint64_t kTen[] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};
  if (d < 0 || d > 9) return false;
  // |f| is m x 2^e with m below 2^24; m x 10^d is below 2^54, exact in an
  // integer, and the scaled value is that over 2^-e: rounded by adding half
  // of 2^-e and shifting.
  const auto bits = std::bit_cast<std::uint32_t>(f);
  const std::uint32_t biased = (bits >> 23) & 0xFFu;
  if (biased == 0xFFu) return false;   // not finite
  const std::uint32_t fraction = bits & 0x7FFFFFu;
  const std::uint64_t m = biased == 0 ? fraction : (fraction | 0x800000u);
  const int shift = 150 - static_cast<int>(biased == 0 ? 1 : biased);   // -e
  const std::uint64_t product = m * kTen[d];
  constexpr std::uint64_t kLimit = 1000000000000000u;   // 10^15
  if (shift <= 0) {
    // |f| from 2^23 on: the scaled value is an integer (past 2^53 it is beyond the limit).
    if (shift < -30 || product > (kLimit >> -shift)) return false;
    n = product << -shift;
    return n < kLimit;
  }
  if (shift > 63) {
    n = 0;   // below 2^-9 x 10^9 / 2^64: rounds to zero
    return true;
  }
  if ((product >> shift) >= kLimit) return false;
  n = (product + (std::uint64_t{1} << (shift - 1))) >> shift;
  return true;
}

int fixed_field_single(float f, int w, int d, char* out) {
  std::uint64_t n = 0;
  if (w > kShortField || !scaled_digits(f, d, n)) return -1;
  // [-]digits.decimals: d decimals, the point, at least one digit before it
  // (a zero when the value is below 1); a value that rounds to zero has no
  // sign; the zero before the point goes when the width needs it.
  const int digits = digit_count(n);
  const bool below_one = n == 0 || digits <= d;
  const int before = below_one ? 1 : digits - d;
  const bool negative = std::signbit(f) && n != 0;
  int k = (negative ? 1 : 0) + before + 1 + d;
  bool zero_dropped = false;
  if (w > 0 && k > w && below_one) {
    zero_dropped = true;
    --k;
  }
  if (w > 0 && k > w) {
    std::memset(out, '*', kShortField);
    return w;
  }
  const int width = w > 0 ? w : k;
  if constexpr (std::endian::native == std::endian::little) {
    if (n < 100000000u && d >= 1 && d <= 7 && k <= 9 && width >= 9 && width <= 17) {
      // The nine characters that end the field, from the eight digits of n:
      // the 8 - d before the point, the point, the d decimals; the digits
      // before the point that the field does not show become blanks (and
      // the sign stands on the last of them: k <= 9 leaves one).
      const std::uint64_t block = eight_digits(static_cast<std::uint32_t>(n));
      const int head = 8 - d;
      const std::uint64_t head_mask = (std::uint64_t{1} << (8 * head)) - 1;
      std::uint64_t word = (block & head_mask) | (std::uint64_t{'.'} << (8 * head)) | ((block & ~head_mask) << 8);
      const int shown = below_one ? (zero_dropped ? 0 : 1) : before;
      const int hidden = head - shown;
      const std::uint64_t hidden_mask = (std::uint64_t{1} << (8 * hidden)) - 1;
      word = (word & ~hidden_mask) | (0x2020202020202020u & hidden_mask);
      if (negative) word |= std::uint64_t{'-' ^ ' '} << (8 * (hidden - 1));   // the blank before the digits
      // Blanks over the first eight characters, then the nine (the field
      // is from 9 to 17 wide, so together they cover it).
      const std::uint64_t blanks = 0x2020202020202020u;
      char* const at = out + width - 9;
      std::memcpy(out, &blanks, 8);
      std::memcpy(at, &word, 8);
      at[8] = static_cast<char>(block >> 56);
      return width;
    }
  }
  if (w > 0) std::memset(out, ' ', kShortField);
  std::uint64_t rest = n;
  char* b = digits_before(out + width, rest, d);
  *--b = '.';
  if (!below_one) {
    b = digits_before(b, rest, before);
  } else if (!zero_dropped) {
    *--b = '0';
  }
  if (negative) *--b = '-';
  return width;
}

// Iw.m of an integer into `out` (at least 2 x kShortField characters); -1
// when the field is too wide for the shortcut.
int int_field_into(std::int32_t v, int w, int m, char* out) {
  if (w > kShortField || m > kShortField) return -1;
  std::uint64_t a = static_cast<std::uint32_t>(v < 0 ? -static_cast<std::int64_t>(v) : v);
  const int digits = (m == 0 && v == 0) ? 0 : std::max(digit_count(a), m);
  const int k = digits + (v < 0 ? 1 : 0);
  if (w > 0 && k > w) {
    std::memset(out, '*', kShortField);
    return w;
  }
  const int width = w > 0 ? w : k;
  if constexpr (std::endian::native == std::endian::little) {
    if (digits >= 1 && k <= 8 && width <= 16) {
      // The eight digits of a in a word, the leading ones the field does not
      // show made blanks, the sign on the last of those (k <= 8 leaves one).
      const int hidden = 8 - digits;
      const std::uint64_t hidden_mask = hidden == 0 ? 0 : (~std::uint64_t{0} >> (64 - 8 * hidden));
      std::uint64_t word = (eight_digits(static_cast<std::uint32_t>(a)) & ~hidden_mask) | (0x2020202020202020u & hidden_mask);
      if (v < 0) word |= std::uint64_t{'-' ^ ' '} << (8 * (hidden - 1));
      if (width <= 8) {
        // The last `width` characters of the word at the start (the rest of
        // the eight written are past the field).
        word >>= 8 * (8 - width);
        std::memcpy(out, &word, 8);
      } else {
        const std::uint64_t blanks = 0x2020202020202020u;
        std::memcpy(out, &blanks, 8);
        std::memcpy(out + width - 8, &word, 8);
      }
      return width;
    }
  }
  if (w > 0) std::memset(out, ' ', kShortField);
  char* b = digits_before(out + width, a, digits);
  if (v < 0) *--b = '-';
  return width;
}

// Ew.d (and Dw.d): [-][0].ddddE+xx, the mantissa below 1 and d digits long.
std::string exp_field(double v, int w, int d, int e, char letter) {
  if (auto s = special_text(v, w)) return *s;
  if (d < 1) return stars(w);
  std::string digits(static_cast<std::size_t>(d), '0');
  int exponent = 0;
  const bool negative = std::signbit(v) && v != 0.0;
  if (v != 0.0) {
    char buf[64];
    // Decimal exponent of the value itself, to find the place of rounding.
    auto r = std::to_chars(buf, buf + sizeof buf, std::abs(v), std::chars_format::scientific, 16);
    if (r.ec != std::errc()) return stars(w);
    const char* ep = std::find(buf, r.ptr, 'e');
    int x0 = 0;
    std::from_chars(ep + (ep[1] == '+' ? 2 : 1), r.ptr, x0);
    const double a = away_from_half(std::abs(v), d - 1 - x0);
    r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, d - 1);
    if (r.ec != std::errc()) return stars(w);
    const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t epos = s.find('e');
    digits.clear();
    for (std::size_t i = 0; i < epos; ++i) {
      if (s[i] != '.') digits.push_back(s[i]);
    }
    int x = 0;
    std::from_chars(s.data() + epos + (s[epos + 1] == '+' ? 2 : 1), s.data() + s.size(), x);
    exponent = x + 1;
  }
  std::string ex;
  const int ax = std::abs(exponent);
  const char sign = exponent < 0 ? '-' : '+';
  if (e > 0) {
    std::string n = std::to_string(ax);
    if (static_cast<int>(n.size()) > e) return stars(w);
    ex = std::string(1, letter) + sign + std::string(static_cast<std::size_t>(e) - n.size(), '0') + n;
  } else if (ax <= 99) {
    ex = std::string(1, letter) + sign + (ax < 10 ? "0" : "") + std::to_string(ax);
  } else if (ax <= 999) {
    ex = std::string(1, sign) + std::to_string(ax);
  } else {
    return stars(w);
  }
  std::string s = std::string(negative ? "-" : "") + "0." + digits + ex;
  if (w > 0 && static_cast<int>(s.size()) > w) s.erase(negative ? 1 : 0, 1);
  return right(s, w);
}

// Gw.d: for a magnitude from 0.1 to 10^d (after rounding to d digits) the
// fixed form with d - k decimals, k digits before the point, then four
// blanks (e + 2 with an exponent width); otherwise the exponent form.
std::string general_field(double v, int w, int d, int e) {
  if (auto s = special_text(v, w)) return *s;
  const int tail = e > 0 ? e + 2 : 4;
  if (d < 1) return exp_field(v, w, d, e, 'E');
  if (w - tail < 1) return stars(w);
  const std::string blanks(static_cast<std::size_t>(tail), ' ');
  const double a = std::abs(v);
  if (a == 0.0) return fixed_field(0.0, w - tail, d - 1) + blanks;
  if (a >= 0.1 - 0.5 * std::pow(10.0, -d - 1)) {
    for (int k = 0; k <= d; ++k) {
      if (a < std::pow(10.0, k) - 0.5 * std::pow(10.0, k - d)) {
        const std::string f = fixed_field(v, w - tail, d - k);
        return f.find('*') != std::string::npos ? stars(w) : f + blanks;
      }
    }
  }
  return exp_field(v, w, d, e, 'E');
}

std::string text_field(std::string_view t, int w) {
  if (w < 0) return std::string(t);
  if (static_cast<int>(t.size()) >= w) return std::string(t.substr(0, static_cast<std::size_t>(w)));
  return std::string(static_cast<std::size_t>(w) - t.size(), ' ') + std::string(t);
}

double real_of(const Out& v) { return v.type() == Out::Type::Real ? static_cast<double>(v.real_value()) : v.double_value(); }
bool is_real(const Out& v) { return v.type() == Out::Type::Real || v.type() == Out::Type::Double; }

// ---- format writer ------------------------------------------------------

// The walk of a parsed format, shared by the writer and the reader: data
// edits take the next item through the derived class's field(), a slash asks
// it for a new record, literals go through its literal(), and the position
// edits move the column. While items remain after the format's end, the
// format starts again from its reversion point on a new record.
template <typename Derived, typename Item>
class FormatWalk {
 protected:
  explicit FormatWalk(std::span<const Item> items) : items_(items) {}

  IoStatus walk_all(const std::vector<Node>& list) {
    bool stopped = false;
    IoStatus st = walk(list, 0, stopped);
    if (st != IoStatus::Done) return st;
    if (!stopped && next_ < items_.size()) {
      if (!has_data(list)) return IoStatus::BadFormat;
      const std::size_t from = reversion_point(list);
      while (!stopped && next_ < items_.size()) {
        st = self().new_record();
        if (st != IoStatus::Done) return st;
        const std::size_t before = next_;
        st = walk(list, from, stopped);
        if (st != IoStatus::Done) return st;
        if (next_ == before && !stopped) return IoStatus::BadFormat;   // the reverted part takes no item
      }
    }
    return IoStatus::Done;
  }

  std::span<const Item> items_;
  std::size_t next_ = 0;
  std::size_t col_ = 0;

 private:
  Derived& self() { return static_cast<Derived&>(*this); }

  IoStatus walk(const std::vector<Node>& list, std::size_t from, bool& stopped) {
    for (std::size_t i = from; i < list.size() && !stopped; ++i) {
      const Node& n = list[i];
      for (int r = 0; r < n.repeat && !stopped; ++r) {
        if (n.is_data()) {
          if (next_ >= items_.size()) {
            stopped = true;
            break;
          }
          IoStatus st = self().field(n, items_[next_++]);
          if (st != IoStatus::Done) return st;
          continue;
        }
        switch (n.edit) {
          case Edit::Group: {
            IoStatus st = walk(n.kids, 0, stopped);
            if (st != IoStatus::Done) return st;
            break;
          }
          case Edit::Literal: self().literal(n.literal); break;
          case Edit::Slash: {
            IoStatus st = self().new_record();
            if (st != IoStatus::Done) return st;
            break;
          }
          case Edit::Colon:
            if (next_ >= items_.size()) stopped = true;
            break;
          case Edit::Skip: col_ += static_cast<std::size_t>(n.w); break;
          case Edit::Tab: col_ = static_cast<std::size_t>(n.w - 1); break;
          case Edit::TabLeft: col_ -= std::min(col_, static_cast<std::size_t>(n.w)); break;
          case Edit::TabRight: col_ += static_cast<std::size_t>(n.w); break;
          default: break;
        }
      }
    }
    return IoStatus::Done;
  }
};

class FormatWriter : FormatWalk<FormatWriter, Out> {
 public:
  FormatWriter(std::span<const Out> values, std::vector<std::string>& out) : FormatWalk(values), out_(out) {
    rec_.reserve(kRecordRoom);
  }

  IoStatus run(const std::vector<Node>& list) {
    const IoStatus st = walk_all(list);
    if (st != IoStatus::Done) return st;
    flush();
    return IoStatus::Done;
  }

 private:
  friend class FormatWalk<FormatWriter, Out>;
  std::vector<std::string>& out_;
  std::string rec_;

  // Room a record is given at once: most lines are shorter.
  static constexpr std::size_t kRecordRoom = 80;

  IoStatus new_record() {
    flush();
    rec_.reserve(kRecordRoom);
    return IoStatus::Done;
  }
  void literal(std::string_view s) { put(s); }

  void flush() {
    out_.push_back(std::move(rec_));
    rec_.clear();
    col_ = 0;
  }

  void put(std::string_view s) {
    if (rec_.size() == col_) {
      rec_.append(s);
      col_ += s.size();
      return;
    }
    if (rec_.size() < col_) rec_.resize(col_, ' ');
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (col_ + i < rec_.size()) {
        rec_[col_ + i] = s[i];
      } else {
        rec_.push_back(s[i]);
      }
    }
    col_ += s.size();
  }

  IoStatus field(const Node& n, const Out& v) {
    switch (n.edit) {
      case Edit::Int:
        if (v.type() != Out::Type::Int) return IoStatus::BadValue;
        if (!plain_path) {
          char buf[2 * kShortField];
          const int k = int_field_into(v.int_value(), n.w, n.d, buf);
          if (k >= 0) {
            put(std::string_view(buf, static_cast<std::size_t>(k)));
            return IoStatus::Done;
          }
        }
        put(int_field(v.int_value(), n.w, n.d));
        return IoStatus::Done;
      case Edit::Fixed:
        if (!is_real(v)) return IoStatus::BadValue;
        if (v.type() == Out::Type::Real && !plain_path) {
          char buf[2 * kShortField];
          const int k = fixed_field_single(v.real_value(), n.w, n.d, buf);
          if (k >= 0) {
            put(std::string_view(buf, static_cast<std::size_t>(k)));
            return IoStatus::Done;
          }
        }
        put(fixed_field(real_of(v), n.w, n.d));
        return IoStatus::Done;
      case Edit::Exp:
      case Edit::DoubleExp:
        if (!is_real(v)) return IoStatus::BadValue;
        put(exp_field(real_of(v), n.w, n.d, n.e, n.edit == Edit::Exp ? 'E' : 'D'));
        return IoStatus::Done;
      case Edit::General:
        if (v.type() == Out::Type::Int) {
          put(int_field(v.int_value(), n.w, -1));
        } else if (v.type() == Out::Type::Text) {
          put(text_field(v.text(), n.w));
        } else {
          put(general_field(real_of(v), n.w, n.d, n.e));
        }
        return IoStatus::Done;
      case Edit::Text:
        if (v.type() != Out::Type::Text) return IoStatus::BadValue;
        put(text_field(v.text(), n.w));
        return IoStatus::Done;
      default: return IoStatus::BadFormat;
    }
  }
};

// ---- input fields -------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An integer of optional sign and digits; false when it is anything else or
// out of the 4-byte range.
bool parse_int(std::string_view s, std::int32_t& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s == "-") return false;
  std::int32_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  out = v;
  return true;
}

// A decimal [sign] digits [. digits] at the start of [p, end) whose digits,
// read as an integer, and whose power of ten are both exact in T: their
// quotient, rounded once, is the value the decimal text denotes. Gives where
// the decimal stops (the first character that is not one of its digits, its
// point or its sign), or null when the text there is no such decimal.
template <typename T>
const char* exact_decimal_prefix(const char* p, const char* const end, T& out) {
  // float: integers below 2^24 and 10^10 (5^10 < 2^24); double: below 2^53 and 10^22.
  constexpr bool single = sizeof(T) == sizeof(float);
  constexpr std::uint64_t kMaxInteger = single ? (1u << 24) : (std::uint64_t{1} << 53);
  constexpr int kMaxDecimals = single ? 10 : 22;
  static constexpr T kTen[] = {T(1e0),  T(1e1),  T(1e2),  T(1e3),  T(1e4),  T(1e5),  T(1e6),  T(1e7),
                               T(1e8),  T(1e9),  T(1e10), T(1e11), T(1e12), T(1e13), T(1e14), T(1e15),
                               T(1e16), T(1e17), T(1e18), T(1e19), T(1e20), T(1e21), T(1e22)};
  if (p == end) return nullptr;
  const bool negative = *p == '-';
  if (negative || *p == '+') ++p;
  // The digits before the point, then those after it; n only grows, so it
  // is past the limit at the end exactly when it was on the way.
  std::uint64_t n = 0;
  const char* const first = p;
  for (; p < end && is_digit(*p); ++p) {
    n = n * 10 + static_cast<std::uint64_t>(*p - '0');
    if (n > kMaxInteger) return nullptr;
  }
  std::ptrdiff_t digits = p - first;
  std::ptrdiff_t decimals = 0;
  if (p < end && *p == '.') {
    const char* const after = ++p;
    for (; p < end && is_digit(*p); ++p) {
      n = n * 10 + static_cast<std::uint64_t>(*p - '0');
      if (n > kMaxInteger) return nullptr;
    }
    decimals = p - after;
    if (decimals > kMaxDecimals) return nullptr;
    digits += decimals;
  }
  if (digits == 0) return nullptr;
  const T v = static_cast<T>(n) / kTen[decimals];
  out = negative ? -v : v;
  return p;
}

// The same of a whole text; false for any other text (`out` is then left as
// it was).
template <typename T>
bool exact_decimal(std::string_view s, T& out) {
  T v{};
  const char* const end = s.data() + s.size();
  if (exact_decimal_prefix(s.data(), end, v) != end) return false;
  out = v;
  return true;
}

// The common real, [sign] digits [. digits] [E [sign] digits] (a few
// exponent digits), read by std::from_chars straight from the text: the
// decimal value is the one the general path builds, so the value is the same.
// False for any other text, for implied decimals and for a value out of range:
// the general path decides those.
template <typename T>
bool parse_common_real(std::string_view s, int implied, T& out) {
  std::size_t p = 0;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  std::size_t digits = 0;
  while (p < s.size() && is_digit(s[p])) ++p, ++digits;
  bool point = false;
  if (p < s.size() && s[p] == '.') {
    point = true;
    ++p;
    while (p < s.size() && is_digit(s[p])) ++p, ++digits;
  }
  if (digits == 0 || (!point && implied > 0)) return false;
  if (p < s.size()) {
    if (s[p] != 'e' && s[p] != 'E') return false;
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    const std::size_t from = p;
    while (p < s.size() && is_digit(s[p])) ++p;
    if (p == from || p != s.size() || p - from > 4) return false;
  }
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  const char* end = s.data() + s.size();
  T v{};
  const auto r = std::from_chars(begin, end, v);
  if (r.ec != std::errc() || r.ptr != end) return false;
  out = v;
  return true;
}

// A real of the form [sign] digits [. digits] [exponent], the exponent an E,
// D or Q with an optional sign and digits, or a sign and digits alone. Without
// a point, `implied` decimals are taken from the digits. The value is stored
// into a float or a double, rounded once from the decimal text; a magnitude
// beyond the target's range is refused, one below it reads as zero.
// The shortcuts above take the common forms first.
template <typename T>
bool parse_real(std::string_view s, int implied, T& out) {
  if (!plain_path && (implied == 0 || s.find('.') != std::string_view::npos) && exact_decimal(s, out)) return true;
  if (!plain_path && parse_common_real(s, implied, out)) return true;
  std::size_t p = 0;
  std::string norm;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    if (s[p] == '-') norm.push_back('-');
    ++p;
  }
  std::string intd;
  std::string fracd;
  while (p < s.size() && is_digit(s[p])) intd.push_back(s[p++]);
  bool point = false;
  if (p < s.size() && s[p] == '.') {
    point = true;
    ++p;
    while (p < s.size() && is_digit(s[p])) fracd.push_back(s[p++]);
  }
  if (intd.empty() && fracd.empty()) return false;
  long long exponent = 0;
  if (p < s.size()) {
    const char c = s[p];
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q') ++p;
    else if (c != '+' && c != '-') return false;
    bool neg = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) neg = s[p++] == '-';
    if (p >= s.size()) return false;
    while (p < s.size()) {
      if (!is_digit(s[p])) return false;
      if (exponent < 100000) exponent = exponent * 10 + (s[p] - '0');
      ++p;
    }
    if (neg) exponent = -exponent;
  }
  if (!point && implied > 0) {
    // The last `implied` digits are decimals.
    const std::size_t k = static_cast<std::size_t>(implied);
    if (intd.size() < k) intd.insert(0, k - intd.size(), '0');
    fracd = intd.substr(intd.size() - k);
    intd.erase(intd.size() - k);
  }
  norm += intd.empty() ? "0" : intd;
  norm += '.';
  norm += fracd.empty() ? "0" : fracd;
  norm += 'e';
  norm += std::to_string(exponent);
  T v{};
  const auto r = std::from_chars(norm.data(), norm.data() + norm.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Over or under the range: which one follows from the place of the first significant digit.
    const std::string digits = intd + fracd;
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
      out = T{};
      return true;
    }
    const long long magnitude = static_cast<long long>(intd.size()) - static_cast<long long>(first) + exponent;
    if (magnitude > 0) return false;
    out = norm[0] == '-' ? -T{} : T{};
    return true;
  }
  if (r.ec != std::errc() || r.ptr != norm.data() + norm.size()) return false;
  out = v;
  return true;
}

// NaN and infinities as the free-format writer and others write them.
template <typename T>
bool parse_special(std::string_view s, T& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string u;
  for (char c : s) u.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  if (u == "NAN") {
    out = std::numeric_limits<T>::quiet_NaN();
    return true;
  }
  if (u == "INF" || u == "INFINITY") {
    out = neg ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    return true;
  }
  return false;
}

std::string without_blanks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\t') out.push_back(c);
  }
  return out;
}

// Stores a numeric field (blanks already removed) into a numeric target.
IoStatus store_number(const In& t, std::string_view s, bool integer_field, int implied) {
  switch (t.type()) {
    case In::Type::Int: {
      if (!integer_field) return IoStatus::BadValue;
      std::int32_t v = 0;
      if (!s.empty() && !parse_int(s, v)) return IoStatus::BadValue;
      t.int_ref() = v;
      return IoStatus::Done;
    }
    case In::Type::Real: {
      if (integer_field) return IoStatus::BadValue;
      float v = 0.0f;
      if (!s.empty() && !parse_real(s, implied, v)) return IoStatus::BadValue;
      t.real_ref() = v;
      return IoStatus::Done;
    }
    case In::Type::Double: {
      if (integer_field) return IoStatus::BadValue;
      double v = 0.0;
      if (!s.empty() && !parse_real(s, implied, v)) return IoStatus::BadValue;
      t.double_ref() = v;
      return IoStatus::Done;
    }
    default: return IoStatus::BadValue;
  }
}

// ---- format reader ------------------------------------------------------

class FormatReader : FormatWalk<FormatReader, In> {
 public:
  FormatReader(std::span<const In> targets, const RecordSource& next) : FormatWalk(targets), next_record_(next) {}

  IoStatus run(const std::vector<Node>& list) {
    const IoStatus st = next_record_(rec_);
    if (st != IoStatus::Done) return st;
    return walk_all(list);
  }

 private:
  friend class FormatWalk<FormatReader, In>;
  const RecordSource& next_record_;
  std::string rec_;

  void literal(std::string_view s) { col_ += s.size(); }

  IoStatus new_record() {
    col_ = 0;
    return next_record_(rec_);
  }

  // w characters from the current column, blank-padded past the record's end.
  std::string take(std::size_t w) {
    std::string s;
    if (col_ < rec_.size()) s = rec_.substr(col_, w);
    s.resize(w, ' ');
    col_ += w;
    return s;
  }

  IoStatus field(const Node& n, const In& t) {
    const bool text_edit = n.edit == Edit::Text || (n.edit == Edit::General && t.is_text());
    if (text_edit) {
      if (!t.is_text()) return IoStatus::BadValue;
      std::size_t w = 0;
      if (n.w > 0) {
        w = static_cast<std::size_t>(n.w);
      } else if (t.type() == In::Type::Field) {
        w = static_cast<std::size_t>(t.field_length());
      } else {
        w = col_ < rec_.size() ? rec_.size() - col_ : 0;
      }
      std::string s = take(w);
      // A field wider than the target keeps its rightmost characters.
      if (t.type() == In::Type::Field && s.size() > static_cast<std::size_t>(t.field_length())) {
        s.erase(0, s.size() - static_cast<std::size_t>(t.field_length()));
      }
      t.set_text(s);
      return IoStatus::Done;
    }
    if (t.is_text()) return IoStatus::BadValue;
    if (n.w <= 0) return IoStatus::BadFormat;
    const std::string s = without_blanks(take(static_cast<std::size_t>(n.w)));
    if (n.edit == Edit::Int || (n.edit == Edit::General && t.type() == In::Type::Int)) {
      return store_number(t, s, true, 0);
    }
    return store_number(t, s, false, n.d);
  }
};

// ---- free-format writer -------------------------------------------------

constexpr std::size_t kFreeLineMax = 79;
constexpr int kFreeIntWidth = 11;
constexpr int kFreeRealWidth = 15;
constexpr int kFreeDoubleWidth = 24;

template <typename T>
std::string shortest(T v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".en") == std::string::npos) s += '.';
  return s;
}

std::string free_number(const Out& v) {
  switch (v.type()) {
    case Out::Type::Int: return right(std::to_string(v.int_value()), kFreeIntWidth);
    case Out::Type::Real: return right(shortest(v.real_value()), kFreeRealWidth);
    case Out::Type::Double: return right(shortest(v.double_value()), kFreeDoubleWidth);
    default: return {};
  }
}

// ---- free-format reader -------------------------------------------------

class FreeReader {
 public:
  // The line buffer is taken from the last reader of the thread, so that a
  // read of one line allocates nothing.
  explicit FreeReader(const RecordSource& next) : next_record_(next), reuse_(!plain_path) {
    if (reuse_) line_.swap(spare_line());
  }
  ~FreeReader() {
    if (reuse_) spare_line().swap(line_);
  }
  FreeReader(const FreeReader&) = delete;
  FreeReader& operator=(const FreeReader&) = delete;

  IoStatus run(std::span<const In> targets) {
    IoStatus st = next_record_(line_);
    if (st != IoStatus::Done) return st;
    if (!plain_path && one_line(line_, targets, st)) return st;
    std::size_t i = 0;
    while (i < targets.size()) {
      Value v;
      st = next_value(v);
      if (st != IoStatus::Done) return st;
      if (v.slash) return IoStatus::Done;
      for (long long r = 0; r < v.repeat && i < targets.size(); ++r, ++i) {
        if (v.null) continue;
        st = store(targets[i], v);
        if (st != IoStatus::Done) return st;
      }
    }
    return IoStatus::Done;
  }

  // The shortcut of a read whose values all stand in `line`, separated by
  // blanks alone, none of them quoted, null or repeated (the point lines of
  // a result file): each value stored as the general read stores it, the
  // status in `st`. False, nothing decided, for any other line: the general
  // read then stores again, the same, what was stored.
  static bool one_line(std::string_view line, std::span<const In> targets, IoStatus& st) {
    std::size_t p = 0;
    const char* const end = line.data() + line.size();
    for (const In& t : targets) {
      while (p < line.size() && blank(line[p])) ++p;
      if (p >= line.size()) return false;
      const char c = line[p];
      if (c == ',' || c == '/' || c == '\'' || c == '"') return false;
      if (t.type() == In::Type::Real) {
        // A single real of the exact form, read as the general read stores
        // it, in the same pass that finds the value's end.
        float x = 0.0f;
        const char* stop = exact_decimal_prefix(line.data() + p, end, x);
        if (stop != nullptr && (stop == end || ends_token(*stop))) {
          t.real_ref() = x;
          p = static_cast<std::size_t>(stop - line.data());
          continue;
        }
      }
      const std::size_t from = p;
      while (p < line.size() && !ends_token(line[p])) {
        if (line[p] == '*') return false;
        ++p;
      }
      Value v;
      v.text = line.substr(from, p - from);
      st = store(t, v);
      if (st != IoStatus::Done) return true;
    }
    st = IoStatus::Done;
    return true;
  }

 private:
  struct Value {
    std::string_view text;   // in the line, or in `unquoted` for a quoted text
    std::string unquoted;
    bool quoted = false;
    bool null = false;
    bool slash = false;
    long long repeat = 1;
  };

  static std::string& spare_line() {
    struct Spare {
      std::string line;
    };
    return thread_scratch<Spare>().line;
  }

  const RecordSource& next_record_;
  const bool reuse_;
  std::string line_;
  std::size_t p_ = 0;
  // True when the separator before the next value already holds its comma
  // (as at the start of the read): a further comma then means a null value.
  bool comma_seen_ = true;

  static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
  static bool ends_token(char c) { return blank(c) || c == ',' || c == '/'; }

  void skip_blanks() {
    while (p_ < line_.size() && blank(line_[p_])) ++p_;
  }

  // The separator after a value: blanks, at most one comma, blanks.
  void end_of_value() {
    comma_seen_ = false;
    skip_blanks();
    if (p_ < line_.size() && line_[p_] == ',') {
      comma_seen_ = true;
      ++p_;
      skip_blanks();
    }
  }

  IoStatus quoted(std::string& out) {
    const char q = line_[p_++];
    for (;;) {
      if (p_ >= line_.size()) return IoStatus::BadValue;   // a text without its closing quote
      const char c = line_[p_++];
      if (c == q) {
        if (p_ < line_.size() && line_[p_] == q) {
          out.push_back(q);
          ++p_;
          continue;
        }
        return IoStatus::Done;
      }
      out.push_back(c);
    }
  }

  IoStatus next_value(Value& v) {
    for (;;) {
      skip_blanks();
      if (p_ >= line_.size()) {
        // The end of a line is a blank: the separator goes on into the next line.
        IoStatus st = next_record_(line_);
        if (st != IoStatus::Done) return st;
        p_ = 0;
        continue;
      }
      const char c = line_[p_];
      if (c == ',') {
        ++p_;
        if (comma_seen_) {
          v.null = true;
          return IoStatus::Done;
        }
        comma_seen_ = true;
        continue;
      }
      if (c == '/') {
        v.slash = true;
        return IoStatus::Done;
      }
      break;
    }
    // A repeat count: digits and '*'.
    std::size_t q = p_;
    while (q < line_.size() && is_digit(line_[q])) ++q;
    if (q > p_ && q < line_.size() && line_[q] == '*') {
      long long r = 0;
      for (std::size_t k = p_; k < q; ++k) r = std::min(r * 10 + (line_[k] - '0'), 1000000000LL);
      if (r == 0) return IoStatus::BadValue;
      v.repeat = r;
      p_ = q + 1;
      if (p_ >= line_.size() || ends_token(line_[p_])) {
        v.null = true;
        end_of_value();
        return IoStatus::Done;
      }
    }
    if (line_[p_] == '\'' || line_[p_] == '"') {
      v.quoted = true;
      IoStatus st = quoted(v.unquoted);
      if (st != IoStatus::Done) return st;
      v.text = v.unquoted;
      if (p_ < line_.size() && !ends_token(line_[p_])) return IoStatus::BadValue;
    } else {
      const std::size_t from = p_;
      while (p_ < line_.size() && !ends_token(line_[p_])) ++p_;
      v.text = std::string_view(line_).substr(from, p_ - from);
    }
    end_of_value();
    return IoStatus::Done;
  }

  static IoStatus store(const In& t, const Value& v) {
    if (t.is_text()) {
      t.set_text(v.text);
      return IoStatus::Done;
    }
    if (v.quoted) return IoStatus::BadValue;
    switch (t.type()) {
      case In::Type::Int: {
        std::int32_t x = 0;
        if (!parse_int(v.text, x)) return IoStatus::BadValue;
        t.int_ref() = x;
        return IoStatus::Done;
      }
      case In::Type::Real: {
        float x = 0.0f;
        if (!parse_real(v.text, 0, x) && !parse_special(v.text, x)) return IoStatus::BadValue;
        t.real_ref() = x;
        return IoStatus::Done;
      }
      case In::Type::Double: {
        double x = 0.0;
        if (!parse_real(v.text, 0, x) && !parse_special(v.text, x)) return IoStatus::BadValue;
        t.double_ref() = x;
        return IoStatus::Done;
      }
      default: return IoStatus::BadValue;
    }
  }
};

RecordSource single_record(std::string_view text, bool& used) {
  return [text, &used](std::string& rec) {
    if (used) return IoStatus::End;
    used = true;
    rec.assign(text);
    return IoStatus::Done;
  };
}

}  // namespace

// ---- flat records ---------------------------------------------------------

namespace {

// A record of a format made of data fields only, Iw[.m] and Fw.d with repeat
// counts (the point lines "(3F10.3,I6)"), given exactly one value for each
// field, integers for I and single reals for F: the fields one after the
// other, as the walk writes them, each by the shortcut of its kind. False
// when the format or the values are of any other kind, or a field needs the
// general conversion: the general walk then makes the record.
constexpr std::size_t kFlatFields = 16;

bool flat_record(const std::vector<Node>& list, std::span<const Out> values, std::string& text) {
  if (values.size() > kFlatFields) return false;
  char buf[kFlatFields * 2 * kShortField];
  std::size_t len = 0;
  std::size_t next = 0;
  for (const Node& n : list) {
    if (n.edit != Edit::Int && n.edit != Edit::Fixed) return false;
    for (int r = 0; r < n.repeat; ++r) {
      if (next >= values.size()) return false;
      const Out& v = values[next++];
      int k = -1;
      if (n.edit == Edit::Int) {
        if (v.type() != Out::Type::Int) return false;
        k = int_field_into(v.int_value(), n.w, n.d, buf + len);
      } else {
        if (v.type() != Out::Type::Real) return false;
        k = fixed_field_single(v.real_value(), n.w, n.d, buf + len);
      }
      if (k < 0) return false;
      len += static_cast<std::size_t>(k);
    }
  }
  if (next != values.size()) return false;
  text.assign(buf, len);
  return true;
}

}  // namespace

// ---- entry points ---------------------------------------------------------

namespace {

IoStatus write_by_format(std::string_view format, std::span<const Out> values, std::vector<std::string>& made) {
  const ParsedFormat list = parsed_format(format);
  if (list == nullptr) return IoStatus::BadFormat;
  FormatWriter w(values, made);
  return w.run(*list);
}

}  // namespace

IoStatus format_records(std::string_view format, std::span<const Out> values, std::vector<std::string>& records) {
  std::vector<std::string> made;
  const IoStatus st = write_by_format(format, values, made);
  if (st != IoStatus::Done) return st;
  records.insert(records.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  return IoStatus::Done;
}

IoStatus format_text(std::string_view format, std::span<const Out> values, std::string& text) {
  if (!plain_path) {
    // The kept parse is used in place: the record is made before any other
    // format is kept.
    const ParsedFormat* list = kept_format(format);
    if (list == nullptr) return IoStatus::BadFormat;
    if (flat_record(**list, values, text)) return IoStatus::Done;
  }
  struct Made {
    std::vector<std::string> records;
  };
  std::vector<std::string>& made = thread_scratch<Made>().records;   // kept between calls: a text made allocates its own bytes only
  made.clear();
  const IoStatus st = write_by_format(format, values, made);
  if (st != IoStatus::Done) return st;
  if (made.size() != 1) return IoStatus::BadFormat;
  text = std::move(made.front());
  return IoStatus::Done;
}

IoStatus format_text(std::string_view format, std::initializer_list<Out> values, std::string& text) {
  return format_text(format, std::span<const Out>(values.begin(), values.size()), text);
}

IoStatus read_by_format(std::string_view format, std::span<const In> targets, const RecordSource& next) {
  const ParsedFormat list = parsed_format(format);
  if (list == nullptr) return IoStatus::BadFormat;
  FormatReader r(targets, next);
  return r.run(*list);
}

IoStatus read_text_by_format(std::string_view text, std::string_view format, std::span<const In> targets) {
  bool used = false;
  return read_by_format(format, targets, single_record(text, used));
}

IoStatus read_text_by_format(std::string_view text, std::string_view format, std::initializer_list<In> targets) {
  return read_text_by_format(text, format, std::span<const In>(targets.begin(), targets.size()));
}

std::vector<std::string> free_format_lines(std::span<const Out> values) {
  std::vector<std::string> lines;
  std::string line = " ";
  bool after_number = false;
  for (const Out& v : values) {
    std::string piece = v.is_number() ? free_number(v) : std::string(v.text());
    const bool extra = v.is_number() && after_number;
    if (line.size() > 1 && line.size() + piece.size() + (extra ? 1 : 0) > kFreeLineMax) {
      lines.push_back(line);
      line = " ";
    } else if (extra) {
      line += ' ';
    }
    line += piece;
    after_number = v.is_number();
  }
  lines.push_back(line);
  return lines;
}

std::string free_real_text(float v) { return shortest(v); }
std::string free_real_text(double v) { return shortest(v); }

IoStatus read_free(std::span<const In> targets, const RecordSource& next) {
  FreeReader r(next);
  return r.run(targets);
}

IoStatus read_text_free(std::string_view text, std::span<const In> targets) {
  IoStatus st = IoStatus::Done;
  if (formats::read_free_line(text, targets, st)) return st;
  bool used = false;
  return read_free(targets, single_record(text, used));
}

}  // namespace services

namespace services {
IoStatus read_text_free(std::string_view text, std::initializer_list<In> targets) {
  return read_text_free(text, std::span<const In>(targets.begin(), targets.size()));
}
}  // namespace services

namespace services::formats {

// On the plain path every field takes the general conversion.
int fixed_field_into(float f, int w, int d, char* out) {
  return plain_path ? -1 : ::services::fixed_field_single(f, w, d, out);
}

int int_field_into(std::int32_t v, int w, int m, char* out) {
  return plain_path ? -1 : ::services::int_field_into(v, w, m, out);
}

bool fixed_read_back(float f, int d, float& back) {
  // The text reads as its digits over 10^d, both exact in a float, rounded once.
  static constexpr float kTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f};
  std::uint64_t n = 0;
  if (plain_path || !scaled_digits(f, d, n) || n > (1u << 24)) return false;
  const float v = static_cast<float>(static_cast<std::int32_t>(n)) / kTen[d];
  back = std::signbit(f) && n != 0 ? -v : v;
  return true;
}

bool read_free_line(std::string_view line, std::span<const In> targets, IoStatus& status) {
  return !plain_path && FreeReader::one_line(line, targets, status);
}

void set_plain_path_for_tests(bool plain) { plain_path = plain; }
}  // namespace services::formats
