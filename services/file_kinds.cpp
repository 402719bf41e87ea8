// File kinds and the view and axis-system text files.
//
// Divisions: the name services this unit relies on, the kind table and its
// lookups, the text helpers, the view and axis-system files.
#include "services/file_kinds.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "services/dirfuns.h"
#include "services/environ.h"
#include "services/expand.h"
#include "services/field.h"
#include "services/platform.h"
#include "services/reperes.h"

namespace services {

namespace {

// ---------------------------------------------------------------------------
// Name services (expansion, settings, existence).

// Expands and normalises the terminated name in `buf` (a buffer of `size`
// bytes) in place.
Status expand_in_place(char* buf, std::int32_t size) { return expand_normalise_c(buf, size); }

// The value of a key in a group of the settings table; null when there is
// none.
const char* setting(const char* group, const char* key) { return settings_value(group, key); }

// True when the file exists.
bool name_exists(std::string_view name) { return file_exists(name); }

// ---------------------------------------------------------------------------
// The kind table.

struct Kind {
  // Sixteen bits wide, so find_kind narrows the caller's number the same way before comparing.
  std::int16_t number;
  // Also the key under which file_kind_pattern looks for a setting, so renaming an entry detaches
  // the settings that override its pattern.
  const char* name;
  // A pattern without '*', such as that of kind 1020, gives the same name whatever the object. The
  // $ names are kept unexpanded here; file_kind_name expands them.
  const char* pattern;
};

// find_kind takes the first row with the wanted number, so numbers must be unique. The row count
// in the type must match the list: surplus rows do not compile, and absent ones would become rows
// of number 0 with null texts.
constexpr std::array<Kind, 23> kKinds = {{
    {101, "VIEW", "$KVLZONE/$KVLDATA/*.trn"},
    {102, "POINTS", "$KVLZONE/$KVLDATA/*.pnt"},
    {103, "CURVES", "$KVLZONE/$KVLDATA/*.crv"},
    {104, "LIMITS", "$KVLZONE/$KVLDATA/*.ccv"},
    {105, "AXIS_SYSTEM", "$KVLDATA/*.ref"},
    {106, "LEVELS", "$KVLZONE/$KVLDATA/*.lev"},
    {1010, "TOOLPATH", "$KVLZONE/*.res"},
    {1011, "EDITED_TOOLPATH", "$KVLZONE/*.edt"},
    {1012, "TOOL_PARAMETERS", "$KVLZONE/*.par"},
    {1013, "TOOL_LIMITS_NAME", "$KVLZONE/*.nom"},
    {1014, "TOOL_Z_MAX", "$KVLZONE/*.zma"},
    {1015, "TOOL_LIMITS", "$KVLZONE/*.lim"},
    {1016, "TOOL_VIEW", "$KVLZONE/*.mul"},
    {1017, "TOOL_DRILL_POINTS", "$KVLZONE/*.per"},
    {1018, "TOOL_LEVELS", "$KVLZONE/*.niv"},
    {1019, "TOOL_MACHINED_CURVE", "$KVLZONE/*.cur"},
    {1020, "PART", "$KVLZONE/basepart.bas"},
    {1021, "SURFACES", "$KVLZONE/baseface.bas"},
    {1022, "KORVEL_AXIS_SYSTEM", "$KVLZONE/transfo.dat"},
    {1023, "RESTMAT_CONTOUR", "$KVLZONE/restlim.res"},
    {1024, "RESTMAT_GRID", "$KVLZONE/restmat.res"},
    {1025, "STOCK", "$KVLZONE/stock.res"},
    {1026, "HOLDER", "$KVLZONE/*.hld"},
}};

constexpr const char* kSettingsGroup = "Korvel files names";
constexpr std::int32_t kViewNameSize = 128;

// Only the low 16 bits count: 65637 is 65536 + 101 and finds kind 101. The result points into the
// static table, so it stays valid and is not to be freed; null means an unknown kind.
const Kind* find_kind(std::int32_t kind) {
  const auto number = static_cast<std::int16_t>(kind);
  for (const Kind& k : kKinds) {
    if (k.number == number) return &k;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// File helpers.

std::string pair_line(float a, float b) {
  std::string s;
  for (const float v : {a, b}) {
    char buf[64];
    // to_chars ignores the locale, so the decimal sign is a point everywhere, and it writes no
    // terminator, which is why r.ptr marks the end. The largest float has 39 digits before the
    // point, so 64 bytes are enough. The pair 1.5 and -2 gives "  1.500000  -2.000000".
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    s += "  ";
    s.append(buf, r.ptr);
  }
  s += "\r\n";
  return s;
}

// The flag is 0 for an identity matrix and 1 for another one. read_matrices skips this line
// without looking at its value.
std::string flag_line(const float* matrix) {
  float identity[16];
  matrix_identity(identity);
  return matrix_equal(matrix, identity) ? "  0\r\n" : "  1\r\n";
}

// Reads the lines of an existing file: NotFound when it does not exist,
// ReadError when it cannot be read.
Status read_lines(std::string_view name, std::vector<std::string>& lines) {
  // The read below turns its failures into ReadError, so absence must be tested first to get its
  // own status.
  if (!name_exists(name)) return Status::NotFound;
  std::string bytes;
  if (os::read_whole_file(name, bytes)) return Status::ReadError;
  lines = frame_text_lines(bytes);
  return Status::Ok;
}

// Reads the flag line and the eight matrix lines into 32 floats.
Status read_matrices(const std::vector<std::string>& lines, float* mi) {
  if (lines.size() < 9) return Status::ReadError;
  // matrix_from_lines can fill part of its target before it fails, so both matrices go to a local
  // array and reach mi only when all eight lines are good.
  float m[32];
  if (!matrix_from_lines(&lines[1], m) || !matrix_from_lines(&lines[5], m + 16)) {
    return Status::ReadError;
  }
  std::memcpy(mi, m, sizeof m);
  return Status::Ok;
}

Status write_text(std::string_view name, const std::string& text) {
  // write_whole_file gives a true value on failure, hence the order of the two statuses.
  return os::write_whole_file(name, text) ? Status::WriteError : Status::Ok;
}

// The object's file name of a kind, at most 127 characters.
Status object_file_name(std::int32_t kind, std::string_view object, std::string& name) {
  // file_kind_name takes a terminated string, which a string_view does not promise.
  const std::string obj(object);
  char buf[kViewNameSize];
  const Status st = file_kind_name(buf, kind, obj.c_str(), kViewNameSize);
  if (!ok(st)) return st;
  name = buf;
  return Status::Ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Kind lookups.

std::string file_kind_label(std::int32_t kind) {
  const Kind* k = find_kind(kind);
  return k != nullptr ? k->name : "";
}

std::string file_kind_pattern(std::int32_t kind) {
  const Kind* k = find_kind(kind);
  // An unknown kind has no name to look up, so it gives "*" without consulting the settings.
  if (k == nullptr) return "*";
  const char* value = setting(kSettingsGroup, k->name);
  if (value != nullptr && *value != '\0') return value;
  return k->pattern;
}

std::string file_kind_extension(std::int32_t kind) {
  const std::string pattern = file_kind_pattern(kind);
  const std::size_t dot = pattern.rfind('.');
  return dot == std::string::npos ? pattern : pattern.substr(dot + 1);
}

// The name is built unexpanded in out and then expanded there. With a null or empty object the '*'
// stays in the result.
Status file_kind_name(char* out, std::int32_t kind, const char* object, std::int32_t size) {
  const std::string pattern = file_kind_pattern(kind);
  if (out == nullptr || size <= 0 || pattern.size() >= static_cast<std::size_t>(size)) {
    return Status::TooLong;
  }
  const std::string_view name = object != nullptr ? std::string_view(object) : std::string_view();
  const std::size_t star = pattern.find('*');
  const auto room = static_cast<std::size_t>(size);
  if (!name.empty() && star != std::string::npos) {
    if (name.size() + pattern.size() > room) {
      // The object name alone, cut to the buffer: a longer name would overrun it.
      (void)cstr_set(out, room, name);
      return Status::TooLong;
    }
    std::string composed = pattern.substr(0, star);
    composed += name;
    composed += pattern.substr(star + 1);
    std::memcpy(out, composed.c_str(), composed.size() + 1);
  } else {
    std::memcpy(out, pattern.c_str(), pattern.size() + 1);
  }
  // The tests above measured the unexpanded text. Values of the $ names can make it longer, and
  // that case is reported through the status of the expansion.
  return expand_in_place(out, size);
}

// ---------------------------------------------------------------------------
// Text helpers.

std::vector<std::string> frame_text_lines(std::string_view bytes) {
  constexpr std::size_t kLineMax = 127;
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    // Must be worked out before end is moved off npos. A last line without LF sets next to the
    // size, which ends the loop: "a\r\nb" gives "a" and "b". A closing LF adds no empty line, and
    // an empty text gives no lines.
    const std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line.substr(0, kLineMax));
    pos = next;
  }
  return lines;
}

int scan_floats(std::string_view line, float* out, int n) {
  const char* p = line.data();
  const char* const end = p + line.size();
  int count = 0;
  while (count < n) {
    // from_chars does not skip white space as scanf does, so it is done here.
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' ||
                       *p == '\f')) {
      ++p;
    }
    if (p == end) break;
    const char* start = p;
    bool negative = false;
    // from_chars accepts a leading minus but no plus, so both signs are taken off here and the
    // minus is applied afterwards. Without the test that follows, "+-5" would be read as a number.
    if (*start == '+' || *start == '-') {
      negative = *start == '-';
      ++start;
    }
    // A sign followed by another sign is no number.
    if (start < end && (*start == '+' || *start == '-')) break;
    float v = 0.0f;
    const auto r = std::from_chars(start, end, v, std::chars_format::general);
    // from_chars reads "inf" and "nan" as values, so isfinite is needed to stop at them. Elements
    // of out from count onward stay untouched.
    if (r.ec != std::errc() || !std::isfinite(v)) break;
    out[count++] = negative ? -v : v;
    // No blank is required between numbers: "1.5-2" gives 1.5 and -2.
    p = r.ptr;
  }
  return count;
}

// Line i takes m[i], m[4 + i], m[8 + i] and m[12 + i], so m[12], m[13] and m[14] close the first
// three lines.
std::string matrix_text_lines(const float* m) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    for (int row = 0; row < 4; ++row) {
      char buf[64];
      const auto r =
          std::to_chars(buf, buf + sizeof buf, m[row * 4 + i], std::chars_format::fixed, 6);
      s += "  ";
      s.append(buf, r.ptr);
    }
    s += "\r\n";
  }
  return s;
}

// The caller must supply four lines. Columns are stored as they are read, so on false m holds
// those before the failing line. Text after the fourth number of a line is ignored.
bool matrix_from_lines(const std::string* lines, float* m) {
  for (int i = 0; i < 4; ++i) {
    float v[4];
    if (scan_floats(lines[i], v, 4) != 4) return false;
    for (int row = 0; row < 4; ++row) m[row * 4 + i] = v[row];
  }
  return true;
}

// ---------------------------------------------------------------------------
// View and axis-system files.

Status view_file_read(std::string_view name, ViewRecord& view) {
  std::vector<std::string> lines;
  if (const Status st = read_lines(name, lines); !ok(st)) return st;
  // Nine lines for the flag and the matrices, then one for each of the three pairs.
  if (lines.size() < 12) return Status::ReadError;
  float m[32];
  if (!ok(read_matrices(lines, m))) return Status::ReadError;
  float pairs[6];
  for (int i = 0; i < 3; ++i) {
    if (scan_floats(lines[9 + static_cast<std::size_t>(i)], pairs + 2 * i, 2) != 2) {
      return Status::ReadError;
    }
  }
  // The view is written only after every number has been read, so a failure leaves the caller's
  // record as it was.
  std::memcpy(view.matrix, m, sizeof view.matrix);
  std::memcpy(view.inverse, m + 16, sizeof view.inverse);
  std::memcpy(view.pairs, pairs, sizeof view.pairs);
  return Status::Ok;
}

Status view_file_write(std::string_view name, const ViewRecord& view) {
  // One flag line, twice four matrix lines and three pairs make the twelve lines that
  // view_file_read requires. The inverse is written as given, not computed, so the caller must
  // keep it in step with the matrix.
  std::string text = flag_line(view.matrix);
  text += matrix_text_lines(view.matrix);
  text += matrix_text_lines(view.inverse);
  for (int i = 0; i < 3; ++i) text += pair_line(view.pairs[2 * i], view.pairs[2 * i + 1]);
  return write_text(name, text);
}

Status view_read(std::string_view object, ViewRecord& view) {
  std::string name;
  if (const Status st = object_file_name(101, object, name); !ok(st)) return st;
  return view_file_read(name, view);
}

Status view_write(std::string_view object, const ViewRecord& view) {
  std::string name;
  if (const Status st = object_file_name(101, object, name); !ok(st)) return st;
  return view_file_write(name, view);
}

Status axis_file_read(std::string_view name, float* matrix_and_inverse) {
  std::vector<std::string> lines;
  if (const Status st = read_lines(name, lines); !ok(st)) return st;
  return read_matrices(lines, matrix_and_inverse);
}

Status axis_file_write(std::string_view name, const float* matrix_and_inverse) {
  // The flag depends on the first 16 floats alone; the inverse starts at index 16.
  std::string text = flag_line(matrix_and_inverse);
  text += matrix_text_lines(matrix_and_inverse);
  text += matrix_text_lines(matrix_and_inverse + 16);
  return write_text(name, text);
}

Status axis_read(std::string_view object, float* matrix_and_inverse) {
  std::string name;
  if (const Status st = object_file_name(105, object, name); !ok(st)) return st;
  return axis_file_read(name, matrix_and_inverse);
}

Status axis_write(std::string_view object, const float* matrix_and_inverse) {
  std::string name;
  if (const Status st = object_file_name(105, object, name); !ok(st)) return st;
  return axis_file_write(name, matrix_and_inverse);
}

}  // namespace services
