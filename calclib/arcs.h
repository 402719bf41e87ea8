// Point sequences: an arc cut into chords within a tolerance, the shortest
// chain through a point cloud, a short tangent arc, and the console's
// cursor-up sequence.
//
// Point lists are separate x, y (and z) arrays passed as pointers to element
// 1 of the caller's numbering; angles are in radians. The routines keep their
// working tables module-wide and allocate nothing. They never print, except
// the capacity stop of chemin (" n > 300", exit status 0) and curhaut.
#pragma once

#include <cstdint>

namespace calclib {

/// The arc of the circle (xc, yc, r) from P1 to P2 on the side of the chord
/// away from the centre (the shorter arc) as n chord points, P1 first and P2
/// last, each chord's sagitta within tol; when r < tol, tol is set to r in the
/// caller's variable. x, y hold discarc_max_points.
void discarc(float& tol, const float& xc, const float& yc, const float& r,
             const float& x1, const float& y1, const float& x2, const float& y2,
             std::int32_t& n, float* x, float* y);

/// Largest count discarc gives (the two ends and at most 999 samples).
inline constexpr std::int32_t discarc_max_points = 1001;

/// The shortest chain from point 1 to point n (at most 300) through the
/// cloud, with jumps up to a threshold raised from dmin towards dmax until a
/// chain exists: path (n entries) ends with the chain's points, from the entry
/// holding 1 to path(n) = n, zeros before; len = its length, 0 when none.
void chemin(const float& dmin, const float& dmax, const std::int32_t& n, const float* x,
            const float* y, const float* z, std::int32_t* path, float& len);

/// Largest cloud chemin takes.
inline constexpr std::int32_t chemin_max_points = 300;

/// k = 11 points of an arc tangent to P1P2 at P1, bending towards P3, into
/// xs, ys, zs (11 each), and its radius; fail = 1 (k = 1, point (0, 0, 0))
/// when P1 = P2, the three points are collinear or P3 lies on the line P1P2.
void arctang(const float& x1, const float& y1, const float& z1, const float& x2,
             const float& y2, const float& z2, const float& x3, const float& y3,
             const float& z3, std::int32_t& k, float* xs, float* ys, float* zs,
             float& radius, std::int32_t& fail);

/// Moves the console cursor up two lines (ESC "[2A" as one free-format
/// console line).
void curhaut();

namespace arcs {
/// Test only: clears the module's working tables.
void reset_for_tests();
}  // namespace arcs

}  // namespace calclib
