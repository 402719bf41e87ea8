// Small 3-D routines of the surface model: distances, the radius of the
// circle through three points, plane and triangle normals, step counts for
// sampling a curve to a chordal tolerance, thinning and chaining of 3-D
// polylines, a knot-span search and the offset of a surface point.
//
// A point is three floats (x, y, z). Routines that take "triples" take three
// arrays of three floats, each holding one coordinate of the three points.
// Polylines are x, y, z arrays numbered from 1 (element 0 of each array is
// point 1); a point whose x exceeds 90000 separates pieces. Degenerate input
// shows in the results (999999, 9999900, 9999999, 1000, orient 0, count 0).
#pragma once

#include <cstdint>

namespace surface {

/// Capacity of the polyline arrays; chncrb keeps its separator in the last slot.
inline constexpr std::int32_t kPolylineCapacity = 30000;

/// The offset settings of ptofs and nrmofs: distance d, reference parameter
/// pair (ur, vr), parameter ranges and step counts. Nothing in the system
/// writes them; their values come from the caller.
struct OffsetBlock {
  float d = 0.0f;
  float ur = 0.0f;
  float vr = 0.0f;
  float umin = 0.0f;
  float umax = 0.0f;
  float vmin = 0.0f;
  float vmax = 0.0f;
  std::int32_t nu = 0;
  std::int32_t nv = 0;
};

/// The process-wide offset block.
OffsetBlock& offset();
/// The factor by which nbpsrf multiplies the v coordinates (1 at the start).
float& step_count_factor();
/// The chordal tolerance of the curve discretiser (0.005 at the start).
float& chordal_tolerance();
/// The channel of the surface model's log (0: none).
std::int32_t& log_channel();

/// Distance between two points given coordinate by coordinate.
float dist3(const float& x1, const float& y1, const float& z1, const float& x2, const float& y2,
            const float& z2);
/// Its square.
float dis3sq(const float& x1, const float& y1, const float& z1, const float& x2, const float& y2,
             const float& z2);
/// Distance between two points.
void dist3p(const float* a, const float* b, float& result);
/// Distance from P to the segment AB: the distance to A for a segment whose
/// squared length is at most 0.0001, 1000 when P projects outside AB.
float dstseg(const float& x, const float& y, const float& z, const float& ax, const float& ay,
             const float& az, const float& bx, const float& by, const float& bz);
/// Radius of the circle through three points given as triples; 999999 for a
/// chord shorter than 0.004 or a middle point within 0.0001 of it.
void rad3pt(const float* xs, const float* ys, const float* zs, float& radius);
/// Radius of the circle through the (y, z) projections of three points
/// given as triples; 9999900 or 9999999 when it cannot be found.
void rayyz(const float* xs, const float* ys, const float* zs, float& radius);
/// Cosine of the turn at B (1 when an edge is shorter than 0.01).
void cosang(const float* a, const float* b, const float* g, float& result);
/// Cross product a x b.
void provct(const float* a, const float* b, float* result);
/// Unit direction D of AB and -D.A (four values); zeros when A = B.
void plndir(const float* a, const float* b, float* plane);
/// The same with ok = 1, or ok = 0 and nothing computed when |AB| < 0.01.
void dirpln(const float* a, const float* b, float* plane, std::int32_t& ok);
/// Unit normal (three values) of the plane through three points, turned
/// upward; orient 1, -1 when it was reversed, 0 when it cannot be found.
void nrm3pt(const float* a, const float* b, const float* g, float* normal, std::int32_t& orient);
/// The same with the three points in one record of 9 values.
void nrm3pr(const float* record, float* normal, std::int32_t& orient);
/// Unit normal of a triangle (record of 9 values), turned upward; normal 0
/// and orient 0 for an edge shorter than 0.02 or a flat triangle.
void nrmtri(const float* record, float* normal, std::int32_t& orient);
/// nrmtri that also rejects a normal whose z is below 0.0001.
void nrmtrz(const float* record, float* normal, std::int32_t& orient);
/// Linear interpolation at x between (x1, y1) and (x2, y2); found = 1, or 0
/// when x lies outside them or they are closer than eps in x.
void intlin(const float& x1, const float& y1, const float& x2, const float& y2, const float& x, float& y,
            std::int32_t& found, const float& eps);
/// Number of samples that the curve through points P0..PN (N = intervals,
/// point i at points[3i]) needs for the chordal tolerance, and its length.
void nbpcrb(const float* points, std::int32_t& count, float& length, const std::int32_t& intervals);
/// The same in a surface's parameter plane (points rescaled in place), with
/// the curve's 3-D length from nbpcrb.
void nbpsrf(float* points, std::int32_t& count, const float& length, const std::int32_t& intervals);
/// Thins the polyline 1..n in place with the tolerance.
void simpl3(float* x, float* y, float* z, std::int32_t& n, const float& tolerance);
/// Chains the pieces of the polyline 1..n into curves in place, each
/// followed by a separator. The arrays hold kPolylineCapacity points; n must
/// leave the last slot free.
void chncrb(float* x, float* y, float* z, std::int32_t& n, const float& tolerance);
/// The knot span [start, end) of knots t_first..t_last (t_i at knots[i-1])
/// that holds u, after u is brought inside [t_first, t_last).
void spnknt(const float* knots, const std::int32_t& first, const std::int32_t& last, float& u, float& start,
            float& end);
/// The surface point at (u, v) moved along the surface normal by the offset
/// distance.
void ptofs(const std::int32_t& surface, const float& u, const float& v, float* point);
/// A surface normal found by searching the parameter plane from the
/// reference pair.
void nrmofs(const std::int32_t& surface, float* normal);
/// The point-on-surface entry: no evaluator stands behind it, so the point
/// keeps what the caller's buffer holds.
void pntsrf(const std::int32_t& surface, const float& u, const float& v, float* point);
/// Parameter hook of the discretiser's mode 1: does nothing.
void uvsrf(const float& u, const float& v);

}  // namespace surface

namespace surface::geomutil {
/// Test only: the settings and scratch points back to their start values.
void reset_for_tests();
}  // namespace surface::geomutil
