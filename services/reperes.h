// Axis systems: a table of eight coordinate frames and the transforms of
// points and vectors between any of them and the calculation frame CALCUL.
//
// Divisions:
//   - 4x4 matrix and vector routines;
//   - the axis-system table (slots 1 CAD, 2 MACHINE, 3 CALCUL, 4 to 8 free),
//     its library functions and the field-form entries of the numeric code.
//
// Matrices are 16 floats in row-vector form: a point (x, y, z) is the row
// (x, y, z, 1) times the matrix, element [a][b] (stored row by row at a*4+b)
// multiplies coordinate a into coordinate b, row 3 is the translation. A x B
// applies A first.
//
// Points whose x is a break or undefined marker pass through unchanged: the
// single-point forms skip x > 90000, the array forms x >= 90000.
//
// A transform that fails (slot or CALCUL not loaded) returns -1 and leaves the
// point as it was: a caller that ignores the status uses untransformed points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace services {

// ---------------------------------------------------------------------------
// Matrix and vector routines.

/// Sets m to the identity.
void matrix_identity(float* m);
/// p = a x b (a applied first); p may be a or b.
void matrix_multiply(const float* a, const float* b, float* p);
/// Inverse of an affine matrix (last column 0, 0, 0, 1) by cofactors; 0, or
/// -1 and the identity when the determinant is 0. inv may be m.
std::int32_t matrix_invert(const float* m, float* inv);
/// True when every pair of elements is nearly_equal.
bool matrix_equal(const float* a, const float* b);
/// Copies 16 floats; dst may be src.
void matrix_copy(const float* src, float* dst);
/// Relative test for |a| >= 1e-6 (|a - b| < |a| * 1e-6), else |b| < 1e-6.
bool nearly_equal(double a, double b);
/// Every one of 4 components within 1e-6 of the other.
bool vector4_equal(const float* a, const float* b);
/// Every one of 6 box bounds within 1e-6 of the other.
bool box_equal(const float* a, const float* b);
/// out = (p, 1) x m, 3 components; out may be p.
void point_transform(const float* p, const float* m, float* out);
/// out = (v, 0) x m, 3 components, no translation; out may be v.
void vector_transform(const float* v, const float* m, float* out);
/// a += b, 3 components.
void vector_add(float* a, const float* b);
/// a -= b, 3 components.
void vector_subtract(float* a, const float* b);
/// Box (xmin, xmax, ymin, ymax, zmin, zmax) that holds the transformed box;
/// out may be box.
void box_transform(const float* box, const float* m, float* out);
/// m = m x Rx(a) x Ry(b) x Rz(c), angles in radians.
void matrix_rotate_xyz(float* m, double a, double b, double c);
/// Three angles in radians (about x, y, z) of a rotation matrix: with `flag`
/// non-zero those that matrix_rotate_xyz applies to the identity (x, then y,
/// then z); with `flag` 0 those of the rotations applied z, then y, then x.
void matrix_angles(const float* m, std::int32_t flag, double* angles);

// ---------------------------------------------------------------------------
// The axis-system table.

constexpr std::int32_t kAxisCad = 1;
constexpr std::int32_t kAxisMachine = 2;
constexpr std::int32_t kAxisCalcul = 3;
constexpr std::int32_t kAxisSlots = 8;

/// Slot flags.
constexpr std::int32_t kAxisDefined = 1;
constexpr std::int32_t kAxisLoaded = 2;
constexpr std::int32_t kAxisIdentity = 4;
constexpr std::int32_t kAxisCombinedIdentity = 8;

/// One frame of the table.
struct AxisSlot {
  std::string name;      // the frame's name (at most 128 characters)
  std::int32_t flags = 0;
  float matrix[16];      // this frame to the part frame
  float inverse[16];     // the part frame to this frame
  float combined[16];    // this frame to CALCUL: matrix x inverse of CALCUL
  float combined_inverse[16];  // CALCUL to this frame: matrix of CALCUL x inverse
};

/// Read-only view of slot 1 to 8; null for any other number.
const AxisSlot* axis_slot(std::int32_t slot);

/// Loads the slot from a name ("CAO" or "CAD": the part frame; "MACHINE":
/// the zone's machine frame file; else an axis-system file) and updates the
/// combined matrices; 0 or -1.
std::int32_t axis_define(std::int32_t slot, std::string_view name);
/// The same, the slot's coordinates being the file's multiplied by `scale`.
std::int32_t axis_define_scaled(std::int32_t slot, float scale, std::string_view name);
/// axis_define after mapping the name: "CAO"/"CAD" to "CAD", "MACHINE" kept,
/// any other name resolved (a resolver failure is returned as it is).
std::int32_t axis_define_resolved(std::int32_t slot, std::string_view name);
/// axis_define_scaled after the mapping of axis_define_resolved.
std::int32_t axis_define_resolved_scaled(std::int32_t slot, float scale, std::string_view name);
/// Sets the slot from 32 floats (matrix, then inverse) and updates it; 0 or -1.
std::int32_t axis_define_matrices(std::int32_t slot, const float* matrix_and_inverse);

/// The matrix from the slot to CALCUL; 0, or -1 and the identity when the
/// slot or CALCUL is not loaded.
std::int32_t axis_matrix_to_calc(std::int32_t slot, float* matrix);
/// The matrix from CALCUL to the slot; 0, or -1 and the identity.
std::int32_t axis_matrix_from_calc(std::int32_t slot, float* matrix);

/// A point (3 floats, in place) from the slot into CALCUL; 0 or -1.
std::int32_t axis_point_to_calc(std::int32_t slot, float* point);
/// A point from CALCUL into the slot; 0 or -1.
std::int32_t axis_point_from_calc(std::int32_t slot, float* point);
/// A vector (no translation) from the slot into CALCUL; 0 or -1.
std::int32_t axis_vector_to_calc(std::int32_t slot, float* vector);
/// A vector from CALCUL into the slot; 0 or -1.
std::int32_t axis_vector_from_calc(std::int32_t slot, float* vector);
/// `count` points (3 floats each, in place) from the slot into CALCUL.
std::int32_t axis_points_to_calc(std::int32_t slot, std::int32_t count, float* points);
/// `count` points from CALCUL into the slot.
std::int32_t axis_points_from_calc(std::int32_t slot, std::int32_t count, float* points);
/// `count` vectors from the slot into CALCUL.
std::int32_t axis_vectors_to_calc(std::int32_t slot, std::int32_t count, float* vectors);
/// `count` vectors from CALCUL into the slot.
std::int32_t axis_vectors_from_calc(std::int32_t slot, std::int32_t count, float* vectors);

// Field-form entries of the numeric code. The define entries take the name
// without trailing blanks; axis 1 (CAD) returns at once leaving the status
// untouched; axis 0 takes the first free slot of 4 to 8 and writes it back
// (9 and status -1 when none is free).

/// Defines a slot from a name.
void axis_define_f(std::int32_t& axis, const char* name, std::int32_t name_len,
                   std::int32_t& status);
/// Defines a slot from a name with a scale factor.
void axis_define_scaled_f(std::int32_t& axis, const float& scale, const char* name,
                          std::int32_t name_len, std::int32_t& status);
/// Defines a slot from a name that is resolved first.
void axis_define_resolved_f(std::int32_t& axis, const char* name, std::int32_t name_len,
                            std::int32_t& status);
/// Defines a slot from a resolved name with a scale factor.
void axis_define_resolved_scaled_f(std::int32_t& axis, const float& scale, const char* name,
                                   std::int32_t name_len, std::int32_t& status);
/// The matrix from the axis system to CALCUL.
void axis_matrix_to_calc_f(const std::int32_t& axis, float* matrix, std::int32_t& status);
/// The matrix from CALCUL to the axis system.
void axis_matrix_from_calc_f(const std::int32_t& axis, float* matrix, std::int32_t& status);
/// Copies the point into `out`, then maps it from the axis system into CALCUL.
void axis_point_to_calc_f(const std::int32_t& axis, const float* in, float* out,
                          std::int32_t& status);
/// Copies the point into `out`, then maps it from CALCUL into the axis system.
void axis_point_from_calc_f(const std::int32_t& axis, const float* in, float* out,
                            std::int32_t& status);
/// Copies the vector into `out`, then maps it from the axis system into CALCUL.
void axis_vector_to_calc_f(const std::int32_t& axis, const float* in, float* out,
                           std::int32_t& status);
/// Copies the vector into `out`, then maps it from CALCUL into the axis system.
void axis_vector_from_calc_f(const std::int32_t& axis, const float* in, float* out,
                             std::int32_t& status);
/// Copies `count` points into `out`, then maps them into CALCUL.
void axis_points_to_calc_f(const std::int32_t& axis, const std::int32_t& count, const float* in,
                           float* out, std::int32_t& status);
/// Copies `count` points into `out`, then maps them from CALCUL.
void axis_points_from_calc_f(const std::int32_t& axis, const std::int32_t& count,
                             const float* in, float* out, std::int32_t& status);
/// Copies `count` vectors into `out`, then maps them into CALCUL.
void axis_vectors_to_calc_f(const std::int32_t& axis, const std::int32_t& count,
                            const float* in, float* out, std::int32_t& status);
/// Copies `count` vectors into `out`, then maps them from CALCUL.
void axis_vectors_from_calc_f(const std::int32_t& axis, const std::int32_t& count,
                              const float* in, float* out, std::int32_t& status);

namespace reperes {
/// Test only: the table back to its initial contents.
void reset_for_tests();
}  // namespace reperes

}  // namespace services
