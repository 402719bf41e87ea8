// The tool-path result file: writers (crfres, ecores, creres) and readers
// (ouvfres, ouvres, lecres) over the numbered channels.
//
// Every line is composed first and written whole. A value too large for its
// field would show as asterisks, which no free-format reader reads back (a
// reader that rewrites the file would then lose the rest of the path), so
// such a line is treated like a line that could not be written: the
// run-time failure of the channel, naming the file (status 1).
#include "calclib/outilres.h"

#include "services/channels.h"
#include "services/exits.h"
#include "services/fichfuns.h"
#include "services/field.h"
#include "services/formats.h"
#include "services/toolfile.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace calclib {

namespace {

constexpr const char* kHeaderFormat = "(F10.2,2I10,I6)";
constexpr const char* kPointFormat3 = "(3F10.3,I6)";
constexpr const char* kPointFormat2 = "(3F10.2,I6)";
/// Field of the per-tool name built by creres and ouvres.
constexpr std::int32_t kNameField = 200;

bool two_decimals(float x, float y, float z) { return z >= 90000.0f || x <= -10000.0f || y <= -10000.0f || z <= -10000.0f; }

}  // namespace

namespace {

// The line by the format itself (every value a field's shortcut does not
// take: not finite, or too large).
bool compose_by_format(float x, float y, float z, std::int32_t code, std::string& line) {
  return services::format_text(two_decimals(x, y, z) ? kPointFormat2 : kPointFormat3, {x, y, z, code}, line) ==
             services::IoStatus::Done &&
         line.find('*') == std::string::npos;
}

// The fields side by side, each by the shortcut the format's flat records
// take: three F10.d and an I6, 36 characters. -1 when a shortcut does not
// apply, -2 when a field shows asterisks.
constexpr int kFieldsShort = -1;
constexpr int kFieldStars = -2;
int point_fields_into(float x, float y, float z, std::int32_t code, char* out) {
  static_assert(kPointLineRoom >= 30 + services::formats::kFieldRoom);
  const int d = two_decimals(x, y, z) ? 2 : 3;
  int len = 0;
  for (const float v : {x, y, z}) {
    const int k = services::formats::fixed_field_into(v, 10, d, out + len);
    if (k < 0) return kFieldsShort;
    if (out[len] == '*') return kFieldStars;
    len += k;
  }
  const int k = services::formats::int_field_into(code, 6, -1, out + len);
  if (k < 0) return kFieldsShort;
  if (out[len] == '*') return kFieldStars;
  return len + k;
}

}  // namespace

bool compose_point_line(float x, float y, float z, std::int32_t code, std::string& line) {
  char out[kPointLineRoom];
  const int n = point_fields_into(x, y, z, code, out);
  if (n == kFieldsShort) return compose_by_format(x, y, z, code, line);
  if (n < 0) return false;
  line.assign(out, static_cast<std::size_t>(n));
  return true;
}

int point_line_into(float x, float y, float z, std::int32_t code, char* out) {
  const int n = point_fields_into(x, y, z, code, out);
  if (n != kFieldsShort) return n < 0 ? -1 : n;
  thread_local std::string line;
  if (!compose_by_format(x, y, z, code, line) || line.size() > kPointLineRoom) return -1;
  std::memcpy(out, line.data(), line.size());
  return static_cast<int>(line.size());
}

bool point_line_fits_by_composing(float x, float y, float z, std::int32_t code) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
  std::string line;
  return compose_point_line(x, y, z, code, line);
}

namespace {

// True when the finite value fits a ten-column field with d (2 or 3)
// decimals, as the writer lays it out. A float times 10^d is exact in a
// double, so rounding the product (an exact half away from zero) gives the
// decimal digits the field shows. The body is [-]digits.decimals; with
// d = 3, seven columns at most before the point (six digits, or a minus
// sign and five), with d = 2 eight; either way a scaled magnitude below
// 10^9 fits without a sign and below 10^8 with one. A value that rounds to
// zero shows no sign, and a zero before the point only matters for
// magnitudes far inside both limits.
bool coordinate_fits(float f, int d) {
  // Below 99999 in magnitude the scaled value stays under 10^8: it fits
  // either way, and most coordinates are decided here.
  if (std::abs(f) < 99999.0f) return true;
  const double x = std::abs(static_cast<double>(f)) * (d == 3 ? 1e3 : 1e2);
  if (!(x < 1e9)) return false;
  const double whole = std::floor(x);
  const auto n = static_cast<std::uint64_t>(whole) + (x - whole >= 0.5 ? 1u : 0u);
  return n < (std::signbit(f) && n != 0 ? 100000000u : 1000000000u);
}

}  // namespace

bool point_line_fits(float x, float y, float z, std::int32_t code) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
  const int d = two_decimals(x, y, z) ? 2 : 3;
  // The code's six columns hold -99999 to 999999.
  return coordinate_fits(x, d) && coordinate_fits(y, d) && coordinate_fits(z, d) && code >= -99999 &&
         code <= 999999;
}

namespace {

// Writes a composed line; `composed` is false when the line could not be
// composed or a field overflowed. Either failure is the run-time failure of
// the channel naming its file, as the channel layer reports a lost write.
void put_line(std::int32_t unit, bool composed, const std::string& line) {
  if (!composed) {
    services::runtime_failure("on channel " + std::to_string(unit) + ": write error on file " +
                              services::channel_name(unit) + ": a value does not fit its field");
  }
  services::io_must(services::write_line(unit, line), unit);
}

}  // namespace

void crfres(const std::int32_t& unit, const char* name, std::int32_t name_len, const std::int32_t& n,
            const float& value) {
  const std::int32_t mode = -2;   // new file, an open failure fatal
  std::int32_t status = 0;
  services::opensq(unit, name, name_len, mode, status);
  const std::int32_t zero = 0;
  std::string line;
  const bool composed =
      services::format_text(kHeaderFormat, {value, n, zero, zero}, line) == services::IoStatus::Done &&
      line.find('*') == std::string::npos;
  put_line(unit, composed, line);
}

std::string point_refusal(std::string_view file, std::int32_t line, float x, float y, float z, std::int32_t code) {
  if (point_line_fits(x, y, z, code)) return {};
  std::string values;
  for (const float v : {x, y, z}) {
    if (!values.empty()) values += ", ";
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    values.append(text, end);
  }
  values += ", " + std::to_string(code);
  return "on reading " + std::string(file) + " line " + std::to_string(line) + ": a point (" + values +
         ") beyond what a result line holds";
}

void ecores(const std::int32_t& unit, const float& x, const float& y, const float& z, const std::int32_t& code) {
  std::string line;
  const bool composed = compose_point_line(x, y, z, code, line);
  put_line(unit, composed, line);
}

void creres(const std::int32_t& unit, const std::int32_t& tool, const std::int32_t& n, const float& value) {
  char name[kNameField];
  services::toolfile(tool, name, kNameField, ".res", 4);
  crfres(unit, name, kNameField, n, value);
}

void ouvfres(const std::int32_t& unit, const char* name, std::int32_t name_len, std::int32_t& n, float& value) {
  const std::int32_t mode = 1;
  std::int32_t status = 0;
  services::opensq(unit, name, name_len, mode, status);
  float v = 0.0f;
  std::int32_t count = 0;
  if (status != 0 || services::read_free(unit, {v, count}) != services::IoStatus::Done) {
    n = -1;
    value = -1.0f;
    return;
  }
  n = count;
  value = v;
}

void ouvres(const std::int32_t& unit, const std::int32_t& tool, std::int32_t& n, float& value) {
  char name[kNameField];
  services::toolfile(tool, name, kNameField, ".res", 4);
  ouvfres(unit, name, kNameField, n, value);
}

void lecres(const std::int32_t& unit, float& x, float& y, float& z, std::int32_t& code, bool& end) {
  end = services::read_free(unit, {x, y, z, code}) != services::IoStatus::Done;
}

}  // namespace calclib
