// Placing points and boxes in the right frame, and the machining window.
//
// Divisions:
//   - the transformation block: a stand-alone pair of 3x3 matrices read from
//     $KVLZONE/transfrm.dat, and the point maps through it;
//   - frame mapping between the calculation frame CALCUL and any slot of the
//     axis-system table (services/reperes.h), and the bounding box, in
//     CALCUL, of a box given in another frame;
//   - the machining window: the x and y ranges of lines 10 and 11 of the
//     tool's frame file outil<N>.mul.
//
// Boxes are six floats (xmin, xmax, ymin, ymax, zmin, zmax).
#pragma once

#include <cstdint>

namespace calclib {

/// Bounds of the empty box as the box routines start it.
inline constexpr float kEmptyBoxMin = 999999.0f;
inline constexpr float kEmptyBoxMax = -999999.0f;
/// Fixed channel of the transformation file.
inline constexpr std::int32_t kTransfoChannel = 33;
/// Line of the frame file that holds xmin, xmax of the window (ymin, ymax follow).
inline constexpr std::int32_t kWindowLine = 10;

// ---- Cores ----

/// Reads the window from a frame file open on `channel` and positioned at its
/// start: lines 1 to 9 skipped, line 10 into xmin, xmax, line 11 into ymin,
/// ymax, each multiplied by `scale`. A line that cannot be read ends the read
/// and leaves its values and those of the lines below it as they came; the
/// values of a line that was read are scaled. The channel stays open.
void read_window(std::int32_t channel, float scale, float& xmin, float& xmax, float& ymin, float& ymax);

// ---- Transformation block ----

/// Loads the transformation block from $KVLZONE/transfrm.dat on channel 33;
/// a missing file leaves it inactive.
void litrans();
/// The point through the direct matrix when the block is active, else copied.
void trdir(const float& x, const float& y, const float& z, float& xo, float& yo, float& zo);
/// The point through the inverse matrix when the block is active, else copied.
void trinv(const float& x, const float& y, const float& z, float& xo, float& yo, float& zo);
/// Makes the block inactive.
void trstop();

// ---- Frame mapping ----

/// A point of the calculation frame expressed in axis system n.
void calrep(const float& x, const float& y, const float& z, float& xo, float& yo, float& zo,
            const std::int32_t& n);
/// A point of axis system n expressed in the calculation frame.
void repcal(const float& x, const float& y, const float& z, float& xo, float& yo, float& zo,
            const std::int32_t& n);
/// Bounding box in the calculation frame of a box of axis system n.
void boitrep(const float* box, float* out, const std::int32_t& n);
/// Widens the box to hold the point.
void boxadd(const float& x, const float& y, const float& z, float* box);

// ---- Machining window ----

/// The machining window of tool N from its frame file; the values stay as
/// they came when the tool has none.
void fenmul(const std::int32_t& tool, float& xmin, float& xmax, float& ymin, float& ymax);

namespace transfo {
/// Test only: the transformation block back to inactive, matrices zero.
void reset_for_tests();
}  // namespace transfo

}  // namespace calclib
