// Axis systems.
//
// Divisions: the name services this unit relies on; matrix and vector
// routines; the table with its loading (from a name, an axis-system file or
// matrices) and the update of the combined matrices; the transforms; the
// field-form entries.
//
// Axis-system file: line 1 ignored; lines 2 to 5 the matrix, line i + 2
// holding column i (the coefficients of output coordinate i, translation
// last); lines 6 to 9 the inverse. When a line lacks its 4 numbers the file
// is read again in the rotation-only form: lines 2 to 4 and 5 to 7 with 3
// numbers each, the rest being the identity's. A tool frame file (.mul) holds
// further lines after these, which are not read here.
#include "services/reperes.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "services/dirfuns.h"
#include "services/field.h"
#include "services/file_kinds.h"
#include "services/forfile.h"
#include "services/platform.h"
#include "services/printers.h"

namespace services {

namespace {

// ---------------------------------------------------------------------------
// Name services.

constexpr std::int32_t kNameSize = 128;

// True when the file exists.
bool name_exists(std::string_view name) { return file_exists(name); }

// Resolves a name into at most 128 characters; the resolver's status.
std::int32_t resolve_name(std::string_view name, std::string& resolved) {
  FixedText<kNameSize> field;
  std::int32_t status = 0;
  resolve_file_name_f(name.data(), static_cast<std::int32_t>(name.size()), field.data(), field.size(),
                      status);
  // The text is handed over whatever the status, so the caller must test the status before using
  // it.
  resolved = std::string(field.trim());
  return status;
}

// ---------------------------------------------------------------------------
// Matrix helpers.

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Matrices are 16 floats stored row by row. Points are row vectors multiplied from the left, so
// the translation sits in row 3, elements 12 to 14.
inline float& at(float* m, int row, int col) { return m[row * 4 + col]; }
inline float at(const float* m, int row, int col) { return m[row * 4 + col]; }

// Determinant of the 3x3 minor of m without row r and column c.
float minor3(const float* m, int r, int c) {
  // Lists the three rows and columns that remain; for r = 1 the rows are 0, 2 and 3. The
  // determinant is then expanded along the first remaining row.
  int rows[3];
  int cols[3];
  for (int i = 0, k = 0; i < 4; ++i) {
    if (i != r) rows[k++] = i;
  }
  for (int j = 0, k = 0; j < 4; ++j) {
    if (j != c) cols[k++] = j;
  }
  const auto e = [&](int i, int j) { return at(m, rows[i], cols[j]); };
  return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
         e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
         e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

}  // namespace

// ---------------------------------------------------------------------------
// Matrix and vector routines.

void matrix_identity(float* m) { std::memcpy(m, kIdentity, sizeof kIdentity); }

// The product is built in a local array, so p may be a or b; matrix_rotate_xyz relies on this.
// With row vectors the result applies a first and then b.
void matrix_multiply(const float* a, const float* b, float* p) {
  float r[16];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r[i * 4 + j] = at(a, i, 0) * at(b, 0, j) + at(a, i, 1) * at(b, 1, j) +
                     at(a, i, 2) * at(b, 2, j) + at(a, i, 3) * at(b, 3, j);
    }
  }
  std::memcpy(p, r, sizeof r);
}

// inv may be the same array as m, because it is written after the last read of m. A zero or
// non-finite determinant gives the identity and -1.
std::int32_t matrix_invert(const float* m, float* inv) {
  // Transposed cofactors; for an affine matrix the last one is the determinant.
  float adj[16];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const float sign = ((i + j) % 2 == 0) ? 1.0f : -1.0f;
      // The swapped indices do the transposing: the cofactor of row i, column j lands in row j,
      // column i.
      adj[j * 4 + i] = sign * minor3(m, i, j);
    }
  }
  // Valid when the last column of m is 0, 0, 0, 1. For a uniform scale of 2 this is 8, the first
  // diagonal cofactor is 4, and 4 / 8 gives the expected 0.5.
  const float det = adj[15];
  if (det == 0.0f || !std::isfinite(det)) {
    matrix_identity(inv);
    return -1;
  }
  for (float& v : adj) v /= det;
  std::memcpy(inv, adj, sizeof adj);
  return 0;
}

// The tolerance is relative to a, or, when a is below 1e-6 in size, b must be that small too. So
// 1000 and 1000.0005 are equal (0.0005 < 0.001), and so are 0 and 5e-7. The test is not strictly
// symmetric in a and b.
bool nearly_equal(double a, double b) {
  if (std::abs(a) >= 1e-6) return std::abs(a - b) < std::abs(a) * 1e-6;
  return std::abs(b) < 1e-6;
}

bool matrix_equal(const float* a, const float* b) {
  for (int i = 0; i < 16; ++i) {
    if (!nearly_equal(a[i], b[i])) return false;
  }
  return true;
}

// memmove allows source and destination to overlap.
void matrix_copy(const float* src, float* dst) { std::memmove(dst, src, 16 * sizeof(float)); }

namespace {
bool components_equal(const float* a, const float* b, int n) {
  for (int i = 0; i < n; ++i) {
    // The tolerance is absolute here, unlike in nearly_equal. The negated comparison makes a NaN
    // component count as different.
    if (!(std::abs(a[i] - b[i]) <= 1e-6f)) return false;
  }
  return true;
}
}  // namespace

bool vector4_equal(const float* a, const float* b) { return components_equal(a, b, 4); }

bool box_equal(const float* a, const float* b) { return components_equal(a, b, 6); }

// The three inputs are copied before anything is written, so out may be p; transform works in
// place this way. The fourth column of m is not used, so there is no division by a homogeneous
// coordinate.
void point_transform(const float* p, const float* m, float* out) {
  const float x = p[0];
  const float y = p[1];
  const float z = p[2];
  for (int j = 0; j < 3; ++j) {
    out[j] = x * at(m, 0, j) + y * at(m, 1, j) + z * at(m, 2, j) + at(m, 3, j);
  }
}

// Leaves out row 3, so directions and edges turn and scale but are not shifted. As in
// point_transform, out may be v.
void vector_transform(const float* v, const float* m, float* out) {
  const float x = v[0];
  const float y = v[1];
  const float z = v[2];
  for (int j = 0; j < 3; ++j) {
    out[j] = x * at(m, 0, j) + y * at(m, 1, j) + z * at(m, 2, j);
  }
}

void vector_add(float* a, const float* b) {
  for (int i = 0; i < 3; ++i) a[i] += b[i];
}

void vector_subtract(float* a, const float* b) {
  for (int i = 0; i < 3; ++i) a[i] -= b[i];
}

// A box holds low and high in pairs: x, x, y, y, z, z. The result is the axis-aligned box around
// the transformed one, found from one corner and three edges instead of eight corners. box and out
// may be the same array.
void box_transform(const float* box, const float* m, float* out) {
  const float low[3] = {box[0], box[2], box[4]};
  float corner[3];
  point_transform(low, m, corner);
  float edges[3][3];
  for (int i = 0; i < 3; ++i) {
    float e[3] = {0.0f, 0.0f, 0.0f};
    e[i] = box[2 * i + 1] - box[2 * i];
    vector_transform(e, m, edges[i]);
  }
  float r[6];
  for (int j = 0; j < 3; ++j) {
    float lo = 0.0f;
    float hi = 0.0f;
    // Any corner is the low corner plus some of the edges, so the negative parts add up to the
    // minimum and the positive ones to the maximum. A quarter turn taking x to y and y to -x turns
    // x 0..2, y 0..1 into x -1..0, y 0..2.
    for (const auto& e : edges) {
      if (e[j] < 0.0f) lo += e[j];
      else hi += e[j];
    }
    r[2 * j] = corner[j] + lo;
    r[2 * j + 1] = corner[j] + hi;
  }
  std::memcpy(out, r, sizeof r);
}

// The angles are in radians. A positive a turns y towards z, b turns z towards x, and c turns x
// towards y.
void matrix_rotate_xyz(float* m, double a, double b, double c) {
  float rx[16];
  float ry[16];
  float rz[16];
  matrix_identity(rx);
  matrix_identity(ry);
  matrix_identity(rz);
  at(rx, 1, 1) = static_cast<float>(std::cos(a));
  at(rx, 1, 2) = static_cast<float>(std::sin(a));
  at(rx, 2, 1) = static_cast<float>(-std::sin(a));
  at(rx, 2, 2) = static_cast<float>(std::cos(a));
  at(ry, 0, 0) = static_cast<float>(std::cos(b));
  at(ry, 0, 2) = static_cast<float>(-std::sin(b));
  at(ry, 2, 0) = static_cast<float>(std::sin(b));
  at(ry, 2, 2) = static_cast<float>(std::cos(b));
  at(rz, 0, 0) = static_cast<float>(std::cos(c));
  at(rz, 0, 1) = static_cast<float>(std::sin(c));
  at(rz, 1, 0) = static_cast<float>(-std::sin(c));
  at(rz, 1, 1) = static_cast<float>(std::cos(c));
  // Each rotation is multiplied on the right, so a point meets the old m first, then the turns
  // about x, y and z. Another order gives a different matrix.
  matrix_multiply(m, rx, m);
  matrix_multiply(m, ry, m);
  matrix_multiply(m, rz, m);
}

// Recovers angles in the sign convention of matrix_rotate_xyz. A non-zero flag reads m as turns
// about x, then y, then z, the order that routine builds; zero reads it as z, then y, then x. The
// results are radians in the order x, y, z.
void matrix_angles(const float* m, std::int32_t flag, double* angles) {
  constexpr double kQuarter = 0.78539816339744830962;  // pi / 4
  // Chooses the divisor that is at least about 0.707 in size. At a = 90 degrees the cosine is
  // nearly 0, so the sine is used instead.
  const auto near_axis = [](double a) {
    return std::abs(a) <= kQuarter || std::abs(a) >= 3.0 * kQuarter;
  };
  const double m00 = at(m, 0, 0);
  const double m01 = at(m, 0, 1);
  const double m02 = at(m, 0, 2);
  const double m10 = at(m, 1, 0);
  const double m12 = at(m, 1, 2);
  const double m20 = at(m, 2, 0);
  const double m21 = at(m, 2, 1);
  const double m22 = at(m, 2, 2);
  if (flag != 0) {
    const double a = std::atan2(m12, m22);
    // Both m12 and m22 carry the cosine of the y angle as a factor, and dividing by the sine or
    // cosine of a isolates it. As it comes out non-negative, the y angle lies between -90 and 90
    // degrees.
    const double c = near_axis(a) ? m22 / std::cos(a) : m12 / std::sin(a);
    angles[0] = a;
    angles[1] = std::atan2(-m02, c);
    angles[2] = std::atan2(m01, m00);
  } else {
    // For the order z, y, x the same factor sits in row 2, hence -m21 in place of m12. The rest
    // follows the branch above.
    const double a = std::atan2(-m21, m22);
    const double c = near_axis(a) ? m22 / std::cos(a) : -m21 / std::sin(a);
    angles[0] = a;
    angles[1] = std::atan2(m20, c);
    angles[2] = std::atan2(-m10, m00);
  }
}

// ---------------------------------------------------------------------------
// The table.

namespace {

struct AxisTable {
  AxisSlot slots[kAxisSlots];
  AxisTable() {
    for (AxisSlot& s : slots) {
      std::memset(s.matrix, 0, sizeof s.matrix);
      std::memset(s.inverse, 0, sizeof s.inverse);
      std::memset(s.combined, 0, sizeof s.combined);
      std::memset(s.combined_inverse, 0, sizeof s.combined_inverse);
    }
    const char* names[3] = {"CAD", "MACHINE", "CALCUL"};
    // MACHINE starts without the loaded flag, so ensure_machine fetches it at the first update of
    // another slot. CALCUL is not loaded either, and until it is the transforms and matrix queries
    // return -1.
    const std::int32_t flags[3] = {kAxisDefined | kAxisLoaded | kAxisIdentity,
                                   kAxisDefined | kAxisIdentity, kAxisDefined};
    for (int i = 0; i < 3; ++i) {
      slots[i].name = names[i];
      slots[i].flags = flags[i];
      matrix_identity(slots[i].matrix);
      matrix_identity(slots[i].inverse);
    }
  }
};

AxisTable& axis_table() {
  // The table is allocated once and not freed, so it remains usable by code that runs during
  // static destruction.
  static AxisTable* t = new AxisTable;
  return *t;
}

bool in_range(std::int32_t slot) { return slot >= 1 && slot <= kAxisSlots; }

// Slot numbers start at 1 and are not checked here, so numbers from callers must pass in_range
// first.
AxisSlot& slot_at(std::int32_t slot) { return axis_table().slots[slot - 1]; }

bool loaded(std::int32_t slot) { return (slot_at(slot).flags & kAxisLoaded) != 0; }

void set_name(AxisSlot& s, std::string_view name) {
  // Longer names are cut to 128 characters.
  s.name = std::string(name.substr(0, kNameSize));
}

void set_flag(AxisSlot& s, std::int32_t flag, bool on) {
  if (on) s.flags |= flag;
  else s.flags &= ~flag;
}

// The part frame itself under a name.
void make_identity(AxisSlot& s, std::string_view name) {
  matrix_identity(s.matrix);
  matrix_identity(s.inverse);
  s.flags |= kAxisDefined | kAxisLoaded | kAxisIdentity;
  set_name(s, name);
}

// The zone's machine frame file, expanded (empty when the name does not fit).
std::string machine_frame_file() {
  char buf[kNameSize];
  if (file_kind_name(buf, kKindMachineFrame, "", kNameSize) == Status::TooLong) return {};
  return buf;
}

// Reads the matrix and inverse of an axis-system file's lines in the full
// form or, failing that, in the rotation-only form.
bool parse_frame(const std::vector<std::string>& lines, float* matrix, float* inverse) {
  // The length is tested first, since the full form reaches lines[8]. A failed attempt may leave
  // values in matrix, which the fallback overwrites.
  if (lines.size() >= 9 && matrix_from_lines(&lines[1], matrix) &&
      matrix_from_lines(&lines[5], inverse)) {
    return true;
  }
  if (lines.size() < 7) return false;
  float* targets[2] = {matrix, inverse};
  for (int k = 0; k < 2; ++k) {
    float* m = targets[k];
    // Supplies the translation row and last column, which the rotation-only form does not contain.
    matrix_identity(m);
    for (int i = 0; i < 3; ++i) {
      float v[3];
      // For the inverse (k = 1) and i = 2 the index is 1 + 3 + 2 = 6, the seventh line. Its three
      // numbers go down column i, not along a row.
      if (scan_floats(lines[static_cast<std::size_t>(1 + 3 * k + i)], v, 3) != 3) return false;
      for (int row = 0; row < 3; ++row) at(m, row, i) = v[row];
    }
  }
  return true;
}

std::int32_t load_failed(AxisSlot& s) {
  // Only the loaded flag is cleared. Matrices, name and the defined flag remain, but transforms
  // through this slot are refused until a load succeeds.
  s.flags &= ~kAxisLoaded;
  return -1;
}

// Loads a slot from an axis-system file; its name is not stored.
std::int32_t load_frame_file(AxisSlot& s, std::string_view file) {
  // A missing file fails silently with -1, while a file that exists but cannot be read or parsed
  // also prints a warning.
  if (!name_exists(file)) return load_failed(s);
  std::string bytes;
  if (os::read_whole_file(file, bytes)) {
    warn(("cannot open " + std::string(file)).c_str());
    return load_failed(s);
  }
  // Parsing goes into local arrays because parse_frame may fail half way; the slot's own matrices
  // change only after both were read.
  float matrix[16];
  float inverse[16];
  if (!parse_frame(frame_text_lines(bytes), matrix, inverse)) {
    warn(("read error " + std::string(file)).c_str());
    return load_failed(s);
  }
  matrix_copy(matrix, s.matrix);
  matrix_copy(inverse, s.inverse);
  s.flags |= kAxisDefined | kAxisLoaded;
  // Recomputed at each load, so the flag of an earlier identity frame does not survive.
  set_flag(s, kAxisIdentity, matrix_equal(s.matrix, kIdentity));
  return 0;
}

// Fills matrix, inverse and flags but not the combined matrices, so a successful call must be
// followed by axis_update or axis_update_scaled.
std::int32_t load_slot(std::int32_t slot, std::string_view name) {
  if (!in_range(slot)) return -1;
  AxisSlot& s = slot_at(slot);
  if (name == "CAO" || name == "CAD") {
    make_identity(s, name);
    return 0;
  }
  if (name == "MACHINE") {
    const std::string file = machine_frame_file();
    // A machine frame file that exists but cannot be loaded is an error; the part frame stands in
    // only when there is no file.
    if (name_exists(file)) return load_frame_file(s, file);
    make_identity(s, "MACHINE");
    return 0;
  }
  return load_frame_file(s, name);
}

// The slot's matrices to and from CALCUL.
void combine(std::int32_t slot) {
  AxisSlot& s = slot_at(slot);
  const AxisSlot& calc = slot_at(kAxisCalcul);
  float combined[16];
  float combined_inverse[16];
  // matrix leads from the slot's frame to the part frame, and the inverse of CALCUL leads on from
  // there. The reverse path on the next line swaps both the order and the matrices.
  matrix_multiply(s.matrix, calc.inverse, combined);
  matrix_multiply(calc.matrix, s.inverse, combined_inverse);
  matrix_copy(combined, s.combined);
  matrix_copy(combined_inverse, s.combined_inverse);
  set_flag(s, kAxisCombinedIdentity, matrix_equal(s.combined, kIdentity));
}

// Loads MACHINE when it is not loaded yet (from the machine frame file, else
// as the part frame).
void ensure_machine(std::int32_t slot) {
  // The first test also ends the recursion: axis_define below updates MACHINE itself and comes
  // back here with that slot. If its file fails to load, the next update of another slot tries
  // again.
  if (slot == kAxisMachine || loaded(kAxisMachine)) return;
  const std::string file = machine_frame_file();
  if (name_exists(file)) {
    (void)axis_define(kAxisMachine, file);
    return;
  }
  make_identity(slot_at(kAxisMachine), file);
  // Its combined matrices would otherwise be those of an earlier frame.
  if (loaded(kAxisCalcul)) combine(kAxisMachine);
}

void combine_after_load(std::int32_t slot) {
  // Combined matrices depend on CALCUL, so changing it refreshes every loaded slot, while another
  // slot refreshes itself alone. Slots loaded before CALCUL are combined here when it arrives.
  if (slot == kAxisCalcul) {
    for (std::int32_t i = kAxisSlots; i >= 1; --i) {
      const std::int32_t f = slot_at(i).flags;
      if ((f & kAxisDefined) != 0 && (f & kAxisLoaded) != 0) combine(i);
    }
  } else if (loaded(kAxisCalcul)) {
    combine(slot);
  }
}

void axis_update(std::int32_t slot) {
  ensure_machine(slot);
  combine_after_load(slot);
}

// The slot's coordinates become the loaded ones multiplied by k.
void axis_update_scaled(std::int32_t slot, float k) {
  ensure_machine(slot);
  AxisSlot& s = slot_at(slot);
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 3; ++col) at(s.inverse, row, col) *= k;
  }
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 4; ++col) at(s.matrix, row, col) /= k;
  }
  // The flag set during the load described the unscaled matrix, so it is tested again before
  // combining.
  set_flag(s, kAxisIdentity, matrix_equal(s.matrix, kIdentity));
  combine_after_load(slot);
}

// Maps the name for the resolved forms; a non-zero status of the resolver
// comes back as it is.
std::int32_t resolved_name(std::string_view name, std::string& out) {
  // The reserved names skip the resolver. CAO becomes CAD here, whereas axis_define called
  // directly stores the name as given.
  if (name == "CAO" || name == "CAD") {
    out = "CAD";
    return 0;
  }
  if (name == "MACHINE") {
    out = "MACHINE";
    return 0;
  }
  return resolve_name(name, out);
}

// ---------------------------------------------------------------------------
// Transforms.

enum class Toward { Calc, Frame };

// Points (with translation) or vectors of a slot; `array` chooses the marker
// test of the array forms (x >= 90000) over that of the single forms (x > 90000).
std::int32_t transform(std::int32_t slot, std::int32_t count, float* data, Toward toward,
                       bool with_translation, bool array) {
  if (!in_range(slot) || !loaded(slot) || !loaded(kAxisCalcul)) return -1;
  const AxisSlot& s = slot_at(slot);
  // Coordinates stay bit for bit unchanged when the slot coincides with CALCUL within the
  // tolerance of nearly_equal. The flag is set by combine, for both directions.
  if ((s.flags & kAxisCombinedIdentity) != 0) return 0;
  const float* m = toward == Toward::Calc ? s.combined : s.combined_inverse;
  constexpr float kMarker = 90000.0f;
  for (std::int32_t i = 0; i < count; ++i) {
    float* p = data + 3 * static_cast<std::size_t>(i);
    // Entries with a large x are markers and pass through untouched. At exactly 90000 an array
    // entry is skipped but a single point is transformed.
    if (array ? p[0] >= kMarker : p[0] > kMarker) continue;
    if (with_translation) point_transform(p, m, p);
    else vector_transform(p, m, p);
  }
  return 0;
}

std::int32_t matrix_query(std::int32_t slot, float* matrix, Toward toward) {
  if (!in_range(slot) || !loaded(slot) || !loaded(kAxisCalcul)) {
    // The output is filled even on failure, so a caller that ignores -1 works with the identity.
    matrix_identity(matrix);
    return -1;
  }
  const AxisSlot& s = slot_at(slot);
  matrix_copy(toward == Toward::Calc ? s.combined : s.combined_inverse, matrix);
  return 0;
}

}  // namespace

// The pointer leads into the live table, so later definitions show through it. A slot number out
// of range gives null.
const AxisSlot* axis_slot(std::int32_t slot) { return in_range(slot) ? &slot_at(slot) : nullptr; }

std::int32_t axis_define(std::int32_t slot, std::string_view name) {
  // After a failed load no update runs, so the combined matrices keep their earlier values.
  if (load_slot(slot, name) != 0) return -1;
  axis_update(slot);
  return 0;
}

std::int32_t axis_define_scaled(std::int32_t slot, float scale, std::string_view name) {
  // Each call starts from freshly loaded matrices, so repeated scales do not accumulate.
  if (load_slot(slot, name) != 0) return -1;
  axis_update_scaled(slot, scale);
  return 0;
}

std::int32_t axis_define_resolved(std::int32_t slot, std::string_view name) {
  std::string mapped;
  // A failed resolution returns before the slot is touched, so its earlier definition stays in
  // use.
  if (const std::int32_t st = resolved_name(name, mapped); st != 0) return st;
  return axis_define(slot, mapped);
}

std::int32_t axis_define_resolved_scaled(std::int32_t slot, float scale, std::string_view name) {
  std::string mapped;
  if (const std::int32_t st = resolved_name(name, mapped); st != 0) return st;
  return axis_define_scaled(slot, scale, mapped);
}

// Takes 32 floats, the matrix followed by its inverse. The inverse is stored as given, not
// computed, so the caller must supply a matching pair. The slot's name does not change.
std::int32_t axis_define_matrices(std::int32_t slot, const float* matrix_and_inverse) {
  if (!in_range(slot)) return -1;
  AxisSlot& s = slot_at(slot);
  // The local copy lets the input be the slot's own storage.
  float both[32];
  std::memcpy(both, matrix_and_inverse, sizeof both);
  matrix_copy(both, s.matrix);
  matrix_copy(both + 16, s.inverse);
  s.flags |= kAxisDefined | kAxisLoaded;
  set_flag(s, kAxisIdentity, matrix_equal(s.matrix, kIdentity));
  axis_update(slot);
  return 0;
}

std::int32_t axis_matrix_to_calc(std::int32_t slot, float* matrix) {
  return matrix_query(slot, matrix, Toward::Calc);
}

std::int32_t axis_matrix_from_calc(std::int32_t slot, float* matrix) {
  return matrix_query(slot, matrix, Toward::Frame);
}

std::int32_t axis_point_to_calc(std::int32_t slot, float* point) {
  return transform(slot, 1, point, Toward::Calc, true, false);
}

std::int32_t axis_point_from_calc(std::int32_t slot, float* point) {
  return transform(slot, 1, point, Toward::Frame, true, false);
}

std::int32_t axis_vector_to_calc(std::int32_t slot, float* vector) {
  return transform(slot, 1, vector, Toward::Calc, false, false);
}

std::int32_t axis_vector_from_calc(std::int32_t slot, float* vector) {
  return transform(slot, 1, vector, Toward::Frame, false, false);
}

std::int32_t axis_points_to_calc(std::int32_t slot, std::int32_t count, float* points) {
  return transform(slot, count, points, Toward::Calc, true, true);
}

std::int32_t axis_points_from_calc(std::int32_t slot, std::int32_t count, float* points) {
  return transform(slot, count, points, Toward::Frame, true, true);
}

std::int32_t axis_vectors_to_calc(std::int32_t slot, std::int32_t count, float* vectors) {
  return transform(slot, count, vectors, Toward::Calc, false, true);
}

std::int32_t axis_vectors_from_calc(std::int32_t slot, std::int32_t count, float* vectors) {
  return transform(slot, count, vectors, Toward::Frame, false, true);
}

// ---------------------------------------------------------------------------
// Field-form entries.

namespace {

// Axis 1 leaves everything as it is; axis 0 takes a free slot of 4 to 8.
// False when the definition is not to run.
bool pick_axis(std::int32_t& axis, std::int32_t& status) {
  // Status is left untouched on this path, so the caller keeps the value it passed in.
  if (axis == kAxisCad) return false;
  if (axis == 0) {
    for (std::int32_t i = 4; i <= kAxisSlots; ++i) {
      if ((slot_at(i).flags & kAxisDefined) == 0) {
        // The chosen number goes back to the caller even if the definition then fails. A failed
        // load does not set the defined flag, so the slot can be chosen again.
        axis = i;
        return true;
      }
    }
    // With no free slot the caller receives a number one past the last, which in_range rejects in
    // later calls, together with status -1.
    axis = kAxisSlots + 1;
    status = -1;
    return false;
  }
  return true;
}

void copy_floats(const float* in, float* out, std::int32_t count) {
  // Input and output may be the same array, and memmove handles a partial overlap. A count of 0 or
  // less copies nothing, and transform then changes nothing either.
  if (count <= 0 || in == out) return;
  std::memmove(out, in, 3 * static_cast<std::size_t>(count) * sizeof(float));
}

}  // namespace

void axis_define_f(std::int32_t& axis, const char* name, std::int32_t name_len,
                   std::int32_t& status) {
  if (!pick_axis(axis, status)) return;
  status = axis_define(axis, trimmed(field_view(name, name_len)));
}

void axis_define_scaled_f(std::int32_t& axis, const float& scale, const char* name,
                          std::int32_t name_len, std::int32_t& status) {
  if (!pick_axis(axis, status)) return;
  status = axis_define_scaled(axis, scale, trimmed(field_view(name, name_len)));
}

void axis_define_resolved_f(std::int32_t& axis, const char* name, std::int32_t name_len,
                            std::int32_t& status) {
  if (!pick_axis(axis, status)) return;
  status = axis_define_resolved(axis, trimmed(field_view(name, name_len)));
}

void axis_define_resolved_scaled_f(std::int32_t& axis, const float& scale, const char* name,
                                   std::int32_t name_len, std::int32_t& status) {
  if (!pick_axis(axis, status)) return;
  status = axis_define_resolved_scaled(axis, scale, trimmed(field_view(name, name_len)));
}

void axis_matrix_to_calc_f(const std::int32_t& axis, float* matrix, std::int32_t& status) {
  status = axis_matrix_to_calc(axis, matrix);
}

void axis_matrix_from_calc_f(const std::int32_t& axis, float* matrix, std::int32_t& status) {
  status = axis_matrix_from_calc(axis, matrix);
}

void axis_point_to_calc_f(const std::int32_t& axis, const float* in, float* out,
                          std::int32_t& status) {
  // The transforms work in place, so the input is copied first. When the slot is unusable, out
  // holds the untransformed point and status is -1; the other field forms behave alike.
  copy_floats(in, out, 1);
  status = axis_point_to_calc(axis, out);
}

void axis_point_from_calc_f(const std::int32_t& axis, const float* in, float* out,
                            std::int32_t& status) {
  copy_floats(in, out, 1);
  status = axis_point_from_calc(axis, out);
}

void axis_vector_to_calc_f(const std::int32_t& axis, const float* in, float* out,
                           std::int32_t& status) {
  copy_floats(in, out, 1);
  status = axis_vector_to_calc(axis, out);
}

void axis_vector_from_calc_f(const std::int32_t& axis, const float* in, float* out,
                             std::int32_t& status) {
  copy_floats(in, out, 1);
  status = axis_vector_from_calc(axis, out);
}

void axis_points_to_calc_f(const std::int32_t& axis, const std::int32_t& count, const float* in,
                           float* out, std::int32_t& status) {
  // All count points are copied, so marker entries that transform skips still reach the output.
  copy_floats(in, out, count);
  status = axis_points_to_calc(axis, count, out);
}

void axis_points_from_calc_f(const std::int32_t& axis, const std::int32_t& count,
                             const float* in, float* out, std::int32_t& status) {
  copy_floats(in, out, count);
  status = axis_points_from_calc(axis, count, out);
}

void axis_vectors_to_calc_f(const std::int32_t& axis, const std::int32_t& count,
                            const float* in, float* out, std::int32_t& status) {
  copy_floats(in, out, count);
  status = axis_vectors_to_calc(axis, count, out);
}

void axis_vectors_from_calc_f(const std::int32_t& axis, const std::int32_t& count,
                              const float* in, float* out, std::int32_t& status) {
  copy_floats(in, out, count);
  status = axis_vectors_from_calc(axis, count, out);
}

namespace reperes {
// Assigns over the existing table, so pointers from axis_slot stay valid and show the initial
// state.
void reset_for_tests() { axis_table() = AxisTable(); }
}  // namespace reperes

}  // namespace services
