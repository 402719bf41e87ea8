// Per-tool file names: the field form for the numeric routines (toolfile,
// tooltext) and the string form for the library (tool_number_text,
// tool_file_name, tool_file_path, tool_number_of_name).
#include "services/toolfile.h"

#include "services/field.h"
#include "services/formats.h"
#include "services/namecalls.h"

#include <charconv>

namespace services {

namespace {

// Takes out blanks only, inner ones included; tabs stay. tooltext uses it to drop the padding of
// its fixed-width columns.
std::string without_blanks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

// An integer as sscanf("%d") reads it: leading white space, a sign, digits.
// False when no digit reads or the number leaves the 4-byte range.
bool scan_int(std::string_view s, std::size_t& p, std::int32_t& v) {
  while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
  // p already stands behind the leading white space, even when the scan then fails; behind the
  // number it moves only on success.
  std::size_t q = p;
  if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
  const std::size_t digits = q;
  while (q < s.size() && s[q] >= '0' && s[q] <= '9') ++q;
  if (q == digits) return false;
  std::int64_t value = 0;
  for (std::size_t k = digits; k < q; ++k) {
    value = value * 10 + (s[k] - '0');
    // One more than INT32_MAX passes here so that -2147483648 can still be read; stopping at once
    // keeps value far from the 64-bit limit.
    if (value > 2147483648LL) return false;
  }
  // p still points at the sign, because only q has moved. An unsigned 2147483648 is turned down by
  // the next test.
  if (s[p] == '-') value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return false;
  v = static_cast<std::int32_t>(value);
  p = q;
  return true;
}

}  // namespace

void toolfile(const std::int32_t& tool, char* result, std::int32_t result_len, const char* suffix,
              std::int32_t suffix_len) {
  std::string text;
  if (tool != 0) {
    const std::int32_t n = tool % 10000;
    const std::int32_t v = tool / 10000;
    text = "$KVLZONE/outil" + std::to_string(n);
    if (v != 0) text += "." + std::to_string(v);
  } else {
    text = "$TMP/outil";
  }
  text += field_view(suffix, suffix_len);
  // The cut comes before the name is resolved and takes the end of the suffix first.
  if (text.size() > 200) text.resize(200);
  std::string resolved;
  (void)links::resolve_file_name(text, resolved, static_cast<std::size_t>(result_len > 0 ? result_len : 0));
  field_set(result, result_len, stripped(resolved));   // left-justified
}

void tooltext(const std::int32_t& tool, const char* separator, std::int32_t separator_len, char* result,
              std::int32_t result_len) {
  std::string text;
  IoStatus st = IoStatus::Done;
  // 10000 itself still goes through the plain form and gives "10000", whereas tool_number_text
  // splits it into "0.1".
  if (tool <= 10000) {
    st = format_text("(i5)", {tool}, text);
  } else {
    // For tool 30012 and the separator ". " the columns are " 12", ". " and " 3", which without
    // blanks make "12.3".
    st = format_text("(i3,a2,i2)", {tool % 10000, field_view(separator, separator_len), tool / 10000}, text);
  }
  // A format that fails sets the result from empty text. Blanks in the separator are lost along
  // with the padding.
  field_set(result, result_len, st == IoStatus::Done ? without_blanks(text) : std::string());
}

std::string tool_number_text(std::int32_t tool) {
  if (tool == 0) return {};
  const std::int32_t n = tool % 10000;
  const std::int32_t v = tool / 10000;
  return v == 0 ? std::to_string(n) : std::to_string(n) + "." + std::to_string(v);
}

// Tool 0 adds no number, so the suffix ".res" gives "outil.res".
std::string tool_file_name(std::int32_t tool, const char* suffix) {
  return "outil" + tool_number_text(tool) + (suffix != nullptr ? suffix : "");
}

std::string tool_file_path(std::int32_t tool, const char* suffix) {
  const std::string text = std::string(tool != 0 ? "$KVLZONE" : "$TMP") + "/" + tool_file_name(tool, suffix);
  std::string expanded;
  (void)links::expand_name(text, expanded, 1023);   // the status is not reported
  return expanded;
}

// Looks in the last path component, behind its last "outil", for a number and an optional "." with
// the variant. "outil12.3.res" gives 12 and 3, hence 30012; in "outil12.res" nothing reads behind
// the point, so the variant stays 0.
std::int32_t tool_number_of_name(std::string_view name) {
  const std::size_t sep = name.find_last_of("/\\");
  const std::string_view last = sep == std::string_view::npos ? name : name.substr(sep + 1);
  const std::size_t at = last.rfind("outil");
  // Without "outil" the whole name is scanned from its start, so a bare "12.3" also gives 30012.
  const std::string_view rest = at == std::string_view::npos ? name : last.substr(at + 5);
  std::size_t p = 0;
  std::int32_t a = 0;
  if (!scan_int(rest, p, a)) return 0;
  std::int32_t b = 0;
  if (p < rest.size() && rest[p] == '.') {
    ++p;
    if (!scan_int(rest, p, b)) b = 0;
  }
  // The product needs 64 bits; a result outside the 4-byte range gives 0, the same answer as an
  // unreadable name.
  const std::int64_t n = static_cast<std::int64_t>(b) * 10000 + a;
  return n > INT32_MAX || n < INT32_MIN ? 0 : static_cast<std::int32_t>(n);
}

}  // namespace services
