// Plane and space primitives shared by every program: distances, orientation
// signs, projections, segment intersections and offsets, circle constructions,
// angles, division of a segment, and four in-place sorts.
//
// Every routine is a pure single-precision computation on its arguments: no
// state, no allocation, no printing. Arguments pass by reference; arrays pass
// as pointers to their first element (element 1 of the caller's numbering).
// Outputs are written only after every input has been read, so an output may
// be the same variable as an input. An output that cannot be computed gets
// `no_result` (99999); the routines with a found flag give 1 or 0.
#pragma once

#include <cstdint>

namespace calclib {

/// Value of every output coordinate or length that cannot be computed.
inline constexpr float no_result = 99999.0f;

// --- Distances and signs -----------------------------------------------------

/// d = distance between (x1, y1, z1) and (x2, y2, z2).
void dist3d(const float& x1, const float& y1, const float& z1, const float& x2,
            const float& y2, const float& z2, float& d);

/// d = distance from P to the infinite line AB; no_result when A and B coincide.
void distptd(const float& px, const float& py, const float& pz, const float& ax,
             const float& ay, const float& az, const float& bx, const float& by,
             const float& bz, float& d);

/// d = distance between the infinite lines A1A2 and B1B2; no_result when they
/// are parallel (cross product of the directions exactly zero).
void distdd(const float& a1x, const float& a1y, const float& a1z, const float& a2x,
            const float& a2y, const float& a2z, const float& b1x, const float& b1y,
            const float& b1z, const float& b2x, const float& b2y, const float& b2z,
            float& d);

/// s = +1 when P1, P2, P3 turn counter-clockwise, -1 clockwise, 0 when exactly
/// collinear.
void orient(const float& x1, const float& y1, const float& x2, const float& y2,
            const float& x3, const float& y3, std::int32_t& s);

/// s = +1 when the direction P3P4 turns counter-clockwise from P1P2, -1
/// otherwise, 0 when the two are parallel within 0.0001.
void orientv(const float& x1, const float& y1, const float& x2, const float& y2,
             const float& x3, const float& y3, const float& x4, const float& y4,
             std::int32_t& s);

/// a = signed area of the triangle P1 P2 P3, positive counter-clockwise.
void airtri(const float& x1, const float& y1, const float& x2, const float& y2,
            const float& x3, const float& y3, float& a);

/// angle = angle between the directions of P1P2 and P3P4 folded into 0 to
/// pi/2; no_result when either segment has zero length.
void angseg(const float& x1, const float& y1, const float& z1, const float& x2,
            const float& y2, const float& z2, const float& x3, const float& y3,
            const float& z3, const float& x4, const float& y4, const float& z4,
            float& angle);

/// d = absolute determinant of the rows r1, r2, r3 (3 values each; n is the
/// arrays' declared length).
void detabs(const std::int32_t& n, const float* r1, const float* r2, const float* r3,
            float& d);

/// (vx, vy, vz) = (Q - P) x (S - R).
void prodvec(const float& px, const float& py, const float& pz, const float& qx,
             const float& qy, const float& qz, const float& rx, const float& ry,
             const float& rz, const float& sx, const float& sy, const float& sz,
             float& vx, float& vy, float& vz);

/// (xo, yo, zo) = the matrix of rows r1, r2, r3 times (x, y, z) (n is the
/// arrays' declared length).
void prodmv(const float& x, const float& y, const float& z, float& xo, float& yo,
            float& zo, const std::int32_t& n, const float* r1, const float* r2,
            const float* r3);

/// c = chord of the circle of radius r at sagitta h; 0 when r <= 0;
/// no_result when h lies outside 0 to 2r (no real chord).
void corde(const float& r, const float& h, float& c);

// --- Points, projections and segments ---------------------------------------

/// Orthogonal projection q of P on the segment AB. found = 1 when the foot
/// lies on the segment; otherwise found = 0 and q holds B - A.
void projseg(std::int32_t& found, const float& px, const float& py, const float& pz,
             const float& ax, const float& ay, const float& az, const float& bx,
             const float& by, const float& bz, float& qx, float& qy, float& qz);

/// (x, y) = the point dividing P1P2 in the ratio k; no_result when k is -1
/// within 0.00001.
void ptdiv(const float& x1, const float& y1, const float& x2, const float& y2,
           const float& k, float& x, float& y);

/// (x, y) = the point at distance d beyond P1 (mode 1) or beyond P2 (any other
/// mode) on the line P1P2; the end itself when d < 0.00001; no_result when the
/// segment is shorter than 0.00001.
void prolseg(const float& x1, const float& y1, const float& x2, const float& y2,
             const float& d, const std::int32_t& mode, float& x, float& y);

/// A B = the segment P1P2 moved parallel by |d|: to its left for side > 0, to
/// its right for side < 0, for side = 0 to the right when d > 0. no_result in
/// all four outputs when the segment is shorter than 0.00001.
void decseg(const std::int32_t& side, const float& x1, const float& y1, const float& x2,
            const float& y2, const float& d, float& xa, float& ya, float& xb, float& yb);

/// Intersection (xi, yi) of the plane segments P1P2 and P3P4; found = 1 when
/// they meet (a shared end included), else 0. The crossing is computed in
/// double and rounded to float; the float formula's value is kept wherever it
/// agrees with it within 1e-4 (or about a unit in the last place).
void intseg(std::int32_t& found, const float& x1, const float& y1, const float& x2,
            const float& y2, const float& x3, const float& y3, const float& x4,
            const float& y4, float& xi, float& yi);

/// Divides P1P2 into equal parts of about `step`: k points (2 to 1001, both
/// ends included) into xs, ys, zs, which must hold 1001 values.
void divseg(const float& x1, const float& y1, const float& z1, const float& x2,
            const float& y2, const float& z2, const float& step, std::int32_t& k,
            float* xs, float* ys, float* zs);

/// Largest count of points that divseg gives.
inline constexpr std::int32_t divseg_max_points = 1001;

// --- Circles -----------------------------------------------------------------

/// Crossings of the circle (xc, yc, r) with the line x = c (mode 1: o1, o2 =
/// yc + h, yc - h) or y = c (other modes: o1, o2 = xc + h, xc - h); no_result
/// in both when the line misses the circle.
void cerlig(const std::int32_t& mode, const float& r, const float& xc, const float& yc,
            const float& c, float& o1, float& o2);

/// (xc, yc) = centre of the circle of radius |r| through P1 and P2, to the left
/// of P1 towards P2 for r >= 0, to the right for r < 0; no_result when P1 and
/// P2 coincide.
void centcer(const float& x1, const float& y1, const float& x2, const float& y2,
             const float& r, float& xc, float& yc);

/// Crossings A and B of the circles (x1, y1, r1) and (x2, y2, r2): for r1 > 0
/// A lies to the right of C1 towards C2 and B to the left, a negative r1 swaps
/// them. no_result in all four when the circles do not meet or share their
/// centre.
void intcer(const float& x1, const float& y1, const float& r1, const float& x2,
            const float& y2, const float& r2, float& xa, float& ya, float& xb, float& yb);

// --- Sorts (ascending, in place, the first n elements; n <= 0 does nothing) -

/// Straight insertion; equal elements keep their order.
void triins(const std::int32_t& n, float* x);
/// triins, moving v(i) together with x(i).
void triinsx(const std::int32_t& n, float* x, std::int32_t* v);
/// Shell sort (not stable).
void trishl(const std::int32_t& n, float* x);
/// trishl, moving v(i) together with x(i).
void trishlx(const std::int32_t& n, float* x, std::int32_t* v);

/// Integer part of v toward zero, saturated to the 32-bit range; 0 for NaN.
std::int32_t trunc_int(float v);
/// Nearest integer to v, half away from zero, saturated to the 32-bit range; 0 for NaN.
std::int32_t round_int(float v);
/// Integer part of v toward zero into `out` when a 4-byte integer holds it;
/// false, with `out` unchanged, for NaN, infinities and values out of range.
/// File values that become counts, indices or numbers go through it (or
/// trunc_int) and are never cast directly.
[[nodiscard]] bool checked_int(float v, std::int32_t& out);

}  // namespace calclib
