// The tool-holder file reader.
//
// Divisions: the file as a standard input stream over the platform layer;
// line pieces and the number scans; the section reader; the four readers by
// file name; their tool-number forms and holder_path.
#include "calclib/holder.h"

#include "services/expand.h"
#include "services/platform.h"
#include "services/toolfile.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <streambuf>
#include <string>
#include <string_view>

namespace calclib {

namespace {

// ---- the file as a standard stream -------------------------------------------

// Read-only stream buffer over a file of the platform layer.
class FileBuf : public std::streambuf {
 public:
  bool open(const char* name) {
    if (services::os::open_file(name, services::os::OpenMode::Read, file_)) return false;
    if (services::os::file_size(file_, size_)) size_ = 0;
    return true;
  }
  // Bytes of the file not yet handed to the stream's reader.
  std::int64_t remaining() const {
    const std::int64_t buffered = egptr() - gptr();
    const std::int64_t left = size_ - read_ + buffered;
    return left > 0 ? left : 0;
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::size_t got = 0;
    if (!file_.is_open() || services::os::read_file(file_, buf_, sizeof buf_, got) || got == 0) {
      return traits_type::eof();
    }
    read_ += static_cast<std::int64_t>(got);
    setg(buf_, buf_, buf_ + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  services::os::File file_;
  std::int64_t size_ = 0;   // the file's size when it was opened
  std::int64_t read_ = 0;   // bytes read from the file so far
  char buf_[4096];
};

// A holder file opened for reading; closed when it goes out of scope.
class HolderFile {
 public:
  explicit HolderFile(const char* name) : stream_(&buf_) {
    ok_ = name != nullptr && name[0] != '\0' && buf_.open(name);
  }
  bool ok() const { return ok_; }
  std::istream* stream() { return &stream_; }
  // Bytes of the file that the stream has not read yet.
  std::int64_t remaining() const { return buf_.remaining(); }

 private:
  FileBuf buf_;
  std::istream stream_;
  bool ok_ = false;
};

// ---- line pieces and numbers ---------------------------------------------------

/// Longest piece of a line read at once; the rest of a longer line comes as
/// the next piece(s).
constexpr std::size_t kPiece = 100;
/// Value text buffer of the readers.
constexpr std::int32_t kValueSize = 128;
/// Fewest bytes a point line can take: two one-digit numbers, the second
/// signed ("1-2"), on the file's last line.
constexpr std::int64_t kLeastPointBytes = 3;

void* system_allocate(std::size_t bytes) { return std::malloc(bytes); }
holder::Allocator allocate = system_allocate;

// Reads the next piece of a line without its line end (a carriage return
// before the line feed belongs to the line end). False at the end of the
// stream. A line of exactly kPiece characters is one piece, not two.
bool read_piece(std::istream& in, std::string& out) {
  out.clear();
  using traits = std::istream::traits_type;
  for (;;) {
    const std::istream::int_type c = in.get();
    if (traits::eq_int_type(c, traits::eof())) return !out.empty();
    if (c == '\n') break;
    out.push_back(traits::to_char_type(c));
    if (out.size() == kPiece) {
      std::istream::int_type d = in.peek();
      if (d == '\r') {
        in.get();
        d = in.peek();
      }
      if (d == '\n') in.get();
      return true;
    }
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return true;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer as a standard conversion reads it: leading white space,
// a sign, digits; saturated to the 4-byte range. False when no digit comes.
bool scan_int(std::string_view s, std::size_t& pos, std::int32_t& v) {
  std::size_t p = pos;
  while (p < s.size() && is_space(s[p])) ++p;
  bool negative = false;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
  if (p >= s.size() || !is_digit(s[p])) return false;
  std::int64_t a = 0;
  for (; p < s.size() && is_digit(s[p]); ++p) {
    if (a <= std::int64_t{1} << 32) a = a * 10 + (s[p] - '0');
  }
  if (negative) a = -a;
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  v = static_cast<std::int32_t>(a < lo ? lo : (a > hi ? hi : a));
  pos = p;
  return true;
}

// A real as "%f" reads it: leading white space, a sign, a decimal or
// exponent form. False when none reads or its magnitude is beyond a float.
bool scan_float(std::string_view s, std::size_t& pos, float& v) {
  std::size_t p = pos;
  while (p < s.size() && is_space(s[p])) ++p;
  if (p < s.size() && s[p] == '+') {
    ++p;
    if (p < s.size() && s[p] == '-') return false;
  }
  float r = 0.0f;
  const auto [end, ec] = std::from_chars(s.data() + p, s.data() + s.size(), r);
  if (ec != std::errc()) return false;
  v = r;
  pos = static_cast<std::size_t>(end - s.data());
  return true;
}

// Two reals ("%f%f"): the count of those read, the first stored even when the
// second is missing.
int scan_two_floats(std::string_view s, float& a, float& b) {
  std::size_t p = 0;
  if (!scan_float(s, p, a)) return 0;
  return scan_float(s, p, b) ? 2 : 1;
}

// ---- sections -------------------------------------------------------------------

struct Section {
  bool end = false;         // no section line left
  std::int32_t code = 0;
  std::string value;        // the whole value text, trailing control characters kept
};

// Reads lines up to the next section line.
Section next_section(std::istream& in) {
  Section s;
  std::string line;
  while (read_piece(in, line)) {
    const std::size_t hash = line.find('#');
    if (hash == std::string::npos) continue;
    const std::string_view rest = std::string_view(line).substr(hash + 1);
    std::size_t p = 0;
    if (!scan_int(rest, p, s.code)) s.code = 0;
    std::size_t q = 0;
    while (q < rest.size() && rest[q] == ' ') ++q;
    while (q < rest.size() && is_digit(rest[q])) ++q;
    while (q < rest.size() && (rest[q] == ' ' || rest[q] == '\t')) ++q;
    s.value = std::string(rest.substr(q));
    return s;
  }
  s.end = true;
  return s;
}

// The value text cut to `size` - 1 characters, trailing characters of code 32
// or less removed.
std::string cut_value(const std::string& value, std::size_t size) {
  std::string v = value.substr(0, size > 0 ? size - 1 : 0);
  while (!v.empty() && static_cast<unsigned char>(v.back()) <= 32) v.pop_back();
  return v;
}

}  // namespace

// ---- the section reader ---------------------------------------------------------

std::int32_t holder_section(std::istream* stream, char* value, std::int32_t size) {
  const bool buffer = value != nullptr && size > 0;
  if (buffer) value[0] = '\0';
  if (stream == nullptr) return -2;
  const Section s = next_section(*stream);
  if (s.end) return -1;
  if (buffer) {
    const std::string v = cut_value(s.value, static_cast<std::size_t>(size));
    std::memcpy(value, v.c_str(), v.size() + 1);
  }
  return s.code;
}

// ---- readers by file name -----------------------------------------------------------

std::int32_t holder_kind_file(const char* name, std::int32_t* code) {
  if (code != nullptr) *code = -1;
  HolderFile file(name);
  if (!file.ok()) return 0;
  std::int32_t c = -1;
  do {
    c = holder_section(file.stream(), nullptr, 0);
  } while (c == 0 || c > 2);
  if (code != nullptr) *code = c;
  return c > 0 ? 1 : 0;
}

std::int32_t holder_dims_file(const char* name, float* d1, float* d2, float scale) {
  float a = -99999.0f;
  float b = -99999.0f;
  if (d1 != nullptr) *d1 = a;
  if (d2 != nullptr) *d2 = b;
  HolderFile file(name);
  if (!file.ok()) return 0;
  char value[kValueSize];
  std::int32_t c = 0;
  do {
    c = holder_section(file.stream(), value, kValueSize);
  } while (c > 0 && c != 2);
  if (c != 2) return 0;
  (void)scan_two_floats(value, a, b);   // a missing number keeps -99999
  if (d1 != nullptr) *d1 = a * scale;
  if (d2 != nullptr) *d2 = b * scale;
  return 1;
}

std::int32_t holder_profile_file(const char* name, float** xs, float** ys, std::int32_t* n, float scale) {
  if (n != nullptr) *n = 0;
  if (xs != nullptr) *xs = nullptr;
  if (ys != nullptr) *ys = nullptr;
  if (xs == nullptr || ys == nullptr || n == nullptr) return 0;
  HolderFile file(name);
  if (!file.ok()) return 0;
  std::istream& in = *file.stream();

  // Section 1; every other section is passed over up to the end of the file.
  Section s;
  do {
    s = next_section(in);
  } while (!s.end && s.code != 1);
  if (s.end) return 0;
  const std::string count_text = cut_value(s.value, kValueSize);
  std::size_t p = 0;
  std::int32_t count = 0;
  if (!scan_int(count_text, p, count) || count < 1) return 0;
  // A count the rest of the file cannot hold fails before anything is
  // allocated (a count of 2^31 would ask for two arrays of 8 GiB).
  if (static_cast<std::int64_t>(count) > file.remaining() / kLeastPointBytes) return 0;

  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float);
  float* x = static_cast<float*>(allocate(bytes));
  float* y = x != nullptr ? static_cast<float*>(allocate(bytes)) : nullptr;
  if (x == nullptr || y == nullptr) {
    std::free(x);
    return 0;
  }

  std::string line;
  for (std::int32_t i = 0; i < count; ++i) {
    float px = 0.0f;
    float py = 0.0f;
    if (!read_piece(in, line) || scan_two_floats(line, px, py) != 2) {
      std::free(x);
      std::free(y);
      return 0;
    }
    x[i] = px * scale;
    y[i] = py * scale;
  }

  // The profile starts at the origin: the first point becomes (0, 0), and the
  // others move with it unless it was already there within 0.001.
  const float x0 = x[0];
  const float y0 = y[0];
  x[0] = 0.0f;
  y[0] = 0.0f;
  if (std::abs(x0) > 0.001f || std::abs(y0) > 0.001f) {
    for (std::int32_t i = 1; i < count; ++i) {
      x[i] -= x0;
      y[i] -= y0;
    }
  }
  *n = count;
  *xs = x;
  *ys = y;
  return 1;
}

std::int32_t holder_points_file(const char* name, HolderPoint** points, std::int32_t* n, float scale) {
  if (points != nullptr) *points = nullptr;
  if (n != nullptr) *n = 0;
  if (points == nullptr || n == nullptr) return 0;
  float* xs = nullptr;
  float* ys = nullptr;
  std::int32_t count = 0;
  const std::int32_t r = holder_profile_file(name, &xs, &ys, &count, scale);
  if (r != 1) return r;
  auto* pts = static_cast<HolderPoint*>(allocate(static_cast<std::size_t>(count) * sizeof(HolderPoint)));
  if (pts != nullptr) {
    for (std::int32_t i = 0; i < count; ++i) pts[i] = HolderPoint{xs[i], ys[i]};
  }
  std::free(xs);
  std::free(ys);
  if (pts == nullptr) return 0;
  *points = pts;
  *n = count;
  return 1;
}

// ---- tool-number forms ----------------------------------------------------------------

std::int32_t holder_kind(std::int32_t tool, std::int32_t* code) {
  return holder_kind_file(services::tool_file_path(tool, ".hld").c_str(), code);
}

std::int32_t holder_dims(std::int32_t tool, float* d1, float* d2, float scale) {
  return holder_dims_file(services::tool_file_path(tool, ".hld").c_str(), d1, d2, scale);
}

std::int32_t holder_profile(std::int32_t tool, float** xs, float** ys, std::int32_t* n, float scale) {
  return holder_profile_file(services::tool_file_path(tool, ".hld").c_str(), xs, ys, n, scale);
}

std::int32_t holder_points(std::int32_t tool, HolderPoint** points, std::int32_t* n, float scale) {
  return holder_points_file(services::tool_file_path(tool, ".hld").c_str(), points, n, scale);
}

namespace holder {
void set_allocator_for_tests(Allocator a) { allocate = a != nullptr ? a : system_allocate; }
}  // namespace holder

const char* holder_path(std::int32_t tool, const char* suffix) {
  static char* const buffer = new char[200];
  const std::string text = "$KVLZONE\\" + services::tool_file_name(tool, suffix);
  const std::size_t len = text.size() < 199 ? text.size() : 199;
  std::memcpy(buffer, text.data(), len);
  buffer[len] = '\0';
  (void)services::expand_normalise_c(buffer, 200);
  return buffer;
}

}  // namespace calclib
