// Closed contours in the plane: point in polygon, turning sense, the interior
// point farthest from the edges, and the thinning of dense polylines.
//
// Point lists are separate x, y (and z) arrays with a count, passed as
// pointers to element 1 of the caller's numbering. A list may hold several
// contours separated by break markers (points of very large x); each routine
// keeps its own marker test. A closed contour repeats its first point as its
// last. Orientation +1 is counter-clockwise (interior on the left), -1
// clockwise. Angle tolerances are in radians, distances in internal units.
//
// The routines keep their working tables module-wide and allocate nothing.
// They never print, except the capacity stops of ptcentr ("nn > 5000") and
// of redcol ("redcol > 9998"), which end the program with exit status 0.
#pragma once

#include <cstdint>

namespace calclib {

/// r = +1 when P lies below the segment along the vertical through P, -1 above
/// it, 0 on its line, outside its closed x range, or for a vertical segment.
void posvert(const float& x1, const float& y1, const float& x2, const float& y2,
             const float& px, const float& py, std::int32_t& r);

/// r = 1 when P is inside the contour list (invert = 0) or not inside it
/// (invert not 0), else 0; always 0 below 3 points.
void ptinpol(const std::int32_t& invert, const float& px, const float& py,
             std::int32_t& r, const std::int32_t& n, const float* x, const float* y);

/// sens = turning sense of a closed contour (+1 or -1), sampled by moving its
/// segments by a fraction of d to their left; a contour without a segment of
/// 0.1 or more to sample takes the sign of its signed area. d <= 0 is replaced
/// by 0.2 in the caller's variable.
void senscont(const std::int32_t& n, const float* x, const float* y, float& d,
              std::int32_t& sens);

/// (xc, yc) = the scanned interior point farthest from the edges of the
/// contour list (at most 5000 points; each contour closed on its own first
/// point), dmax its distance to them; (0, 0) and dmax = -10000 when no scanned
/// point is inside or n < 3.
void ptcentr(const std::int32_t& n, const float* x, const float* y, float& xc,
             float& yc, float& dmax);

/// Working room of ptcentr_in: the thinning's two stages and the heights
/// (all 0) of the list it thins.
struct CentreRoom {
  float work_x[9999], work_y[9999], work_z[9999];
  float poly_x[5000], poly_y[5000], poly_z[5000];
  float zeros[5000] = {};
};

/// ptcentr in the caller's working room instead of the module's, so that
/// callers on several threads may each hold one, and with fewer calls (the
/// scan's angles taken once for all its rings, one root per clearance): the
/// same results and floating-point exceptions. False, with nothing computed,
/// where ptcentr would stop the program (n > 5000).
bool ptcentr_in(CentreRoom& room, const std::int32_t& n, const float* x, const float* y, float& xc,
                float& yc, float& dmax);

/// The ptcentr scan over nc contours, contour c ending at point ends(c),
/// without thinning and without a point limit. Each contour is closed by its
/// own first point when its last differs.
void ptcentm(const std::int32_t& n, const float* x, const float* y,
             const std::int32_t& nc, const std::int32_t* ends, float& xc, float& yc,
             float& dmax);

/// The 3-D polyline thinned: nearly collinear points dropped, then points
/// within tol of a chord (for tol >= 0.01). m <= n points into xo, yo, zo,
/// which may be the input arrays themselves.
void redpoly(const float& tol, const std::int32_t& n, const float* x, const float* y,
             const float* z, std::int32_t& m, float* xo, float* yo, float* zo);

/// First stage of redpoly: points where the polyline turns by less than tol
/// (radians) dropped, tol doubled until k <= 9998 points remain, into xo, yo,
/// zo, which hold 9999 and must not overlap the input. A list that no
/// tolerance brings under that room stops the program with "redcol > 9998".
void redcol(const float& tol, const std::int32_t& n, const float* x, const float* y,
            const float* z, std::int32_t& k, float* xo, float* yo, float* zo);

/// Largest count redcol gives, and the room its output arrays need.
inline constexpr std::int32_t redcol_max_points = 9998;
inline constexpr std::int32_t redcol_room = 9999;

namespace polygons {
/// Test only: clears the module's working tables.
void reset_for_tests();
}  // namespace polygons

}  // namespace calclib
