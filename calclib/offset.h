// Contour offsetting: the offset ring of a pocket with its islands.
//
// Every closed contour of a plane point list is moved to its left by a
// distance (an outer contour, counter-clockwise, inwards; an island,
// clockwise, outwards), convex corners of the material side are rounded with
// arcs, the parts that come closer to the contour than the distance are cut
// away, and the loops of all contours are merged into the boundary of the
// remaining area.
//
// Point lists are separate x and y arrays numbered from 1 (pointers to
// element 1); contours are separated by break markers (x >= 99990). Output
// loops are each followed by the marker (99999, 99999), except a single loop
// returned by itself. All arguments pass by reference. The working tables
// belong to the module and are reused by every call.
//
// Units:
//   offset.cpp          deccont, deccun, fuscont, lisscont and their tables
//   offset_support.cpp  dispres, bandseg, retseg, tridist, milmax, copcont,
//                       intstad, segproch (no state)
#pragma once

#include <cstdint>

namespace calclib {

/// Points that the output arrays of deccont and deccun must hold; an offset
/// that needs more ends with code 1.
inline constexpr std::int32_t offset_capacity = 20000;

/// Output points that the arrays of fuscont must hold; a merge that needs
/// more ends with status 2.
inline constexpr std::int32_t merge_capacity = offset_capacity;

/// Offset loops of every contour of the list (x, y; n points) moved into the
/// material by d: m points into xo, yo (m = 0 when nothing is left). code: 0
/// done, 1 a capacity reached, 2 a contour not closed within 0.2, 3 a contour
/// that cannot be offset within the retries, 4 loops that cannot be merged,
/// 5 a distance d not greater than 0 (or not a number).
void deccont(const float& d, const std::int32_t& n, const float* x, const float* y,
             std::int32_t& m, float* xo, float* yo, std::int32_t& code);

/// Offset loops of one contour (cx, cy; k points) moved to its left by D, each
/// loop followed by a marker: cnt points into xo, yo (which also hold the
/// candidate points). sens is the contour's orientation. D is raised by the
/// retries; the contour may be replaced by a thinned copy (k changes). code: 0
/// done, 1 a capacity reached, 3 retries spent. D <= 0 gives cnt = 0, code 0.
void deccun(const std::int32_t& sens, float& D, std::int32_t& k, float* cx, float* cy,
            std::int32_t& cnt, float* xo, float* yo, std::int32_t& code);

/// Merge of nc closed loops (mx, my; m points; ends(j) = index of loop j's
/// last point) into the boundary of the area they enclose: cnt points into
/// xo, yo, each loop followed by a marker (a single loop is copied as it
/// stands). status: 0 done, 1 a loop cannot be closed (or ends that do not
/// rise within m), 2 a capacity reached.
void fuscont(const std::int32_t& m, const std::int32_t& nc, const float* mx,
             const float* my, const std::int32_t* ends, std::int32_t& cnt, float* xo,
             float* yo, std::int32_t& status);

/// r = 1 when P lies closer than D - 1.2 tol to the contour (x, y; n points),
/// q = the contour point found; otherwise r = 0 and q = (1.0e7, 1.0e7).
void dispres(const float& tol, const std::int32_t& n, const float* x, const float* y,
             const float& px, const float& py, const float& D, std::int32_t& r,
             float& qx, float& qy);

/// r = 1 when the contour (x, y; n points) enters the band of half-width
/// D - 0.02 around P1P2; a = the smallest angle between P1P2 and the contour's
/// segments. A segment P1P2 shorter than min(0.1 D, 1) gives r = 0 and leaves
/// a unchanged.
void bandseg(std::int32_t& r, const float& D, const std::int32_t& n, const float* x,
             const float* y, const float& x1, const float& y1, const float& x2,
             const float& y2, float& a);

/// r = 1 when point i of the list (x, y; c points) lies within 0.05 of one of
/// the k segments before it, looking across the start of the list for the
/// first points.
void retseg(const std::int32_t& c, const std::int32_t& k, const float* x, const float* y,
            const std::int32_t& i, std::int32_t& r);

/// Sorts the n points (x, y) by increasing distance from P; equal distances
/// keep their order.
void tridist(const float& px, const float& py, const std::int32_t& n, float* x, float* y);

/// (mx, my) = midpoint of the longest segment between point s and point e, by
/// |dx| + |dy|; lengths within 0.01 of the longest count as equal and the
/// later segment wins.
void milmax(const std::int32_t& e, const std::int32_t& s, const float* x, const float* y,
            float& mx, float& my);

/// The contour (x, y; n points) thinned with tolerance 0.2: m points into
/// xo, yo (at most n).
void lisscont(const std::int32_t& n, const float* x, const float* y, std::int32_t& m,
              float* xo, float* yo);

/// Copies the m points (xo, yo) to (x, y) and sets n = m.
void copcont(const std::int32_t& m, const float* xo, const float* yo, std::int32_t& n,
             float* x, float* y);

/// Crossings of the axis-parallel segment P1P2 with the stadium of radius d
/// around P3P4: k points (at most 8) into xo, yo; k = 0 when P1P2 is not
/// axis-parallel.
void intstad(const float& d, const float& x1, const float& y1, const float& x2,
             const float& y2, const float& x3, const float& y3, const float& x4,
             const float& y4, std::int32_t& k, float* xo, float* yo);

/// r = 1 when the segments P1P2 and P3P4 come closer than d.
void segproch(const float& x1, const float& y1, const float& x2, const float& y2,
              const float& x3, const float& y3, const float& x4, const float& y4,
              const float& d, std::int32_t& r);

namespace offset {
/// Clears the module's working tables (tests only).
void reset_for_tests();
/// Tests only: the crossings of the raw offset and the contour's band,
/// clearance and side tests searched over every segment (true) or through
/// grids of the segments (false, the default).
void use_plain_crossing_search(bool plain);
/// Tests only: the contour's band, clearance and side tests keep the list of
/// segments of their last cells for the next test of the same cells (true,
/// the default) or gather every list anew (false).
void reuse_near_lists(bool reuse);
}  // namespace offset

}  // namespace calclib
