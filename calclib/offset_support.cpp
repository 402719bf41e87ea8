// Clearance tests and small helpers of the contour offsetting: distance to
// the contour (dispres), band around a segment (bandseg), look-back on the
// candidate list (retseg), sorts and copies (tridist, milmax, copcont), and
// two tests that no program calls (intstad, segproch). None keeps state.
#include "calclib/offset.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "calclib/maths.h"
#include "calclib/polygons.h"

namespace calclib {
namespace {

constexpr float kMarkerX = 99990.0f;        // x above this is a break marker
constexpr float kFar = 1.0e7f;              // "no point found"
constexpr float kClearanceMargin = 1.2f;    // dispres: D - 1.2 tol
constexpr float kBandShrink = 0.02f;        // bandseg: half-width D - 0.02
constexpr float kBandShortFactor = 0.1f;    // bandseg: P1P2 shorter than min(0.1 D, 1)
constexpr float kBandShortMax = 1.0f;
constexpr float kBandNoAngle = 100.0f;
constexpr float kLookBackReach = 0.05f;     // retseg
constexpr float kLongestTie = 0.01f;        // milmax
constexpr float kStadiumMargin = 0.001f;    // intstad

float plane_distance(float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  return std::sqrt(dx * dx + dy * dy);
}

bool is_marker(float x) { return x > kMarkerX; }

}  // namespace

void dispres(const float& tol, const std::int32_t& n, const float* x, const float* y,
             const float& px, const float& py, const float& D, std::int32_t& r,
             float& qx, float& qy) {
  // With D = 10 and tol = 0.1 the limit is 9.88. The test below is strict, so a point exactly at
  // the limit counts as clear, and a limit of zero or less finds nothing.
  const float limit = D - kClearanceMargin * tol;
  const float p_x = px, p_y = py;  // outputs may alias the inputs
  r = 0;
  qx = kFar;
  qy = kFar;
  // The scan stops at the first segment within the limit, so Q belongs to the first hit in list
  // order, which need not be the nearest. With n below 2 the loop does not run and Q stays at
  // kFar.
  for (std::int32_t j = 1; j < n; ++j) {
    const float x1 = x[j - 1], y1 = y[j - 1], x2 = x[j], y2 = y[j];
    // A marker is the second point of one pair and the first of the next: a marker at x[5] skips
    // both j = 5 and j = 6, so no segment joins two separate runs.
    if (is_marker(x1) || is_marker(x2)) continue;
    // Cheap rejection before projseg. The box grows by D, which is at least the limit while tol is
    // not negative, so nothing within reach is dropped.
    if (p_x < std::min(x1, x2) - D || p_x > std::max(x1, x2) + D ||
        p_y < std::min(y1, y2) - D || p_y > std::max(y1, y2) + D) {
      continue;
    }
    std::int32_t found = 0;
    float fx = 0.0f, fy = 0.0f, fz = 0.0f;
    const float zero = 0.0f;
    projseg(found, p_x, p_y, zero, x1, y1, zero, x2, y2, zero, fx, fy, fz);
    // Without a foot on the segment, its first point stands for it; the
    // second is the next segment's first.
    const float rx = found == 1 ? fx : x1, ry = found == 1 ? fy : y1;
    const float dx = std::abs(p_x - rx), dy = std::abs(p_y - ry);
    if (dx <= limit && dy <= limit && std::sqrt(dx * dx + dy * dy) < limit) {
      r = 1;
      qx = rx;
      qy = ry;
      return;
    }
  }
}

void bandseg(std::int32_t& r, const float& D, const std::int32_t& n, const float* x,
             const float* y, const float& x1, const float& y1, const float& x2,
             const float& y2, float& a) {
  r = 0;
  // D = 5 gives a threshold of 0.5; D = 20 would give 2 and is capped at 1. This return comes
  // before the first write to a, so a keeps the caller's value.
  if (plane_distance(x1, y1, x2, y2) < std::min(kBandShortFactor * D, kBandShortMax)) return;

  // The band: P1P2 moved to its left (A B) and to its right (C at P2, E at P1).
  const float half = D - kBandShrink;
  const std::int32_t left = 1;
  float bx[5], by[5];
  decseg(left, x1, y1, x2, y2, half, bx[0], by[0], bx[1], by[1]);
  // The ends are swapped so that the same left-hand shift lands on the right of P1P2. It also
  // yields the corners in walking order, which keeps the polygon from crossing itself.
  decseg(left, x2, y2, x1, y1, half, bx[2], by[2], bx[3], by[3]);
  // The first corner is repeated to close the outline, hence 5 corners for ptinpol.
  bx[4] = bx[0];
  by[4] = by[0];
  const std::int32_t corners = 5;
  const std::int32_t inside = 0;
  const float zero = 0.0f;

  // Larger starting value for the minimum below; it stays 100 when no segment is measured. On a
  // hit, a covers only the segments before that hit.
  a = kBandNoAngle;
  for (std::int32_t j = 1; j < n; ++j) {
    const float sx1 = x[j - 1], sy1 = y[j - 1], sx2 = x[j], sy2 = y[j];
    if (is_marker(sx1) || is_marker(sx2)) continue;
    std::int32_t found = 0;
    float xi = 0.0f, yi = 0.0f;
    intseg(found, sx1, sy1, sx2, sy2, bx[0], by[0], bx[1], by[1], xi, yi);
    if (found == 1) {
      r = 1;
      return;
    }
    intseg(found, sx1, sy1, sx2, sy2, bx[2], by[2], bx[3], by[3], xi, yi);
    if (found == 1) {
      r = 1;
      return;
    }
    std::int32_t in = 0;
    ptinpol(inside, sx1, sy1, in, corners, bx, by);
    if (in == 1) {
      r = 1;
      return;
    }
    float angle = 0.0f;
    angseg(x1, y1, zero, x2, y2, zero, sx1, sy1, zero, sx2, sy2, zero, angle);
    a = std::min(a, angle);
  }
}

void retseg(const std::int32_t& c, const std::int32_t& k, const float* x, const float* y,
            const std::int32_t& i, std::int32_t& r) {
  r = 0;
  // i, k and c count from 1. Point i must have a neighbour on each side, and the list must hold
  // more than 4 points.
  if (!(1 < i && i < c && c > 4)) return;
  const float px = x[i - 1], py = y[i - 1];
  const float zero = 0.0f;
  // Segment (j, j - 1) against point i.
  auto near_segment = [&](std::int32_t j) {
    // A segment that ends at point i is at distance zero from it and would always match. Only the
    // wrapped loop can meet one: c = 6, k = 5, i = 3 reaches j = 4, whose other end is point 3.
    if (j == i || j - 1 == i) return false;
    std::int32_t found = 0;
    float fx = 0.0f, fy = 0.0f, fz = 0.0f;
    projseg(found, px, py, zero, x[j - 1], y[j - 1], zero, x[j - 2], y[j - 2], zero, fx,
            fy, fz);
    return found == 1 && plane_distance(px, py, fx, fy) <= kLookBackReach;
  };
  // For i = 10 and k = 4 this tests j = 9 down to 6. The floor of 2 keeps point j - 1 inside the
  // list.
  for (std::int32_t j = i - 1; j >= std::max(i - k, 2); --j) {
    if (near_segment(j)) {
      r = 1;
      return;
    }
  }
  // The look-back ran past the start, so it goes on from the end of the list. With c = 20, k = 6,
  // i = 3 the first loop tests j = 2 only, and this one j = 20 down to 17.
  if (i < k) {
    for (std::int32_t j = c; j >= std::max(c - k + i, 2); --j) {
      if (near_segment(j)) {
        r = 1;
        return;
      }
    }
  }
}

// Insertion sort in place, nearest to P first, moving x and y together. The strict comparison
// keeps points at equal distance in their former order.
void tridist(const float& px, const float& py, const std::int32_t& n, float* x, float* y) {
  const float cx = px, cy = py;  // P may be an element of the list
  auto distance = [&](float qx, float qy) { return plane_distance(cx, cy, qx, qy); };
  for (std::int32_t i = 1; i < n; ++i) {
    const float vx = x[i], vy = y[i];
    const float dv = distance(vx, vy);
    std::int32_t j = i;
    while (j > 0 && distance(x[j - 1], y[j - 1]) > dv) {
      x[j] = x[j - 1];
      y[j] = y[j - 1];
      --j;
    }
    x[j] = vx;
    y[j] = vy;
  }
}

void milmax(const std::int32_t& e, const std::int32_t& s, const float* x, const float* y,
            float& mx, float& my) {
  // No segment lies between the two positions, so point s itself is the answer.
  if (e <= s) {
    mx = x[s - 1];
    my = y[s - 1];
    return;
  }
  // Length is the sum of the axis differences, not the straight distance: a step of (3, 4) counts
  // 7 and beats one of (0, 6).
  auto length = [&](std::int32_t j) {
    return std::abs(x[j] - x[j - 1]) + std::abs(y[j] - y[j - 1]);
  };
  float longest = -1.0f;
  for (std::int32_t j = s; j < e; ++j) longest = std::max(longest, length(j));
  std::int32_t pick = s;
  // A second pass against the final maximum lets the last near-equal segment win: lengths 5.000,
  // 3.000, 4.995 pick the third.
  for (std::int32_t j = s; j < e; ++j) {
    if (length(j) >= longest - kLongestTie) pick = j;
  }
  const float ax = x[pick - 1], ay = y[pick - 1], bx = x[pick], by = y[pick];
  mx = (ax + bx) / 2.0f;
  my = (ay + by) / 2.0f;
}

void copcont(const std::int32_t& m, const float* xo, const float* yo, std::int32_t& n,
             float* x, float* y) {
  const std::int32_t count = m;
  for (std::int32_t i = 0; i < count; ++i) {
    x[i] = xo[i];
    y[i] = yo[i];
  }
  // Written last from the local count, so n may be the same variable as m.
  n = count;
}

void intstad(const float& d, const float& x1, const float& y1, const float& x2,
             const float& y2, const float& x3, const float& y3, const float& x4,
             const float& y4, std::int32_t& k, float* xo, float* yo) {
  std::int32_t count = 0;
  const bool vertical = x1 == x2;
  // Only a line parallel to an axis is handled, by exact comparison; any other gives k = 0 and
  // leaves xo and yo untouched.
  if (!vertical && y1 != y2) {
    k = 0;
    return;
  }
  // The band's corners in order around it: A B on the left of P3P4, C E on
  // its right.
  const std::int32_t left = 1;
  float bx[5], by[5];
  decseg(left, x3, y3, x4, y4, d, bx[0], by[0], bx[1], by[1]);
  decseg(left, x4, y4, x3, y3, d, bx[2], by[2], bx[3], by[3]);
  bx[4] = bx[0];
  by[4] = by[0];
  // Up to 4 points come from the sides and 2 from each end circle, so xo and yo need room for 8.
  for (int side = 0; side < 4; ++side) {
    std::int32_t found = 0;
    float xi = 0.0f, yi = 0.0f;
    intseg(found, x1, y1, x2, y2, bx[side], by[side], bx[side + 1], by[side + 1], xi, yi);
    if (found == 1) {
      xo[count] = xi;
      yo[count] = yi;
      ++count;
    }
  }
  const std::int32_t mode = vertical ? 1 : 2;
  const float line = vertical ? x1 : y1;
  const float ends[2][2] = {{x3, y3}, {x4, y4}};
  for (const auto& end : ends) {
    const float ex = end[0], ey = end[1];
    const float gap = vertical ? std::abs(ex - line) : std::abs(ey - line);
    // A line that just touches the circle is left out: with d = 5, a gap of 4.9995 adds nothing
    // while 4.99 adds two points.
    if (!(gap < d - kStadiumMargin)) continue;
    float o1 = 0.0f, o2 = 0.0f;
    // cerlig gets the line's fixed coordinate and returns the two free ones. The ends of P1P2 are
    // not passed, so they do not limit these points.
    cerlig(mode, d, ex, ey, line, o1, o2);
    xo[count] = vertical ? line : o1;
    yo[count] = vertical ? o1 : line;
    xo[count + 1] = vertical ? line : o2;
    yo[count + 1] = vertical ? o2 : line;
    count += 2;
  }
  k = count;
}

void segproch(const float& x1, const float& y1, const float& x2, const float& y2,
              const float& x3, const float& y3, const float& x4, const float& y4,
              const float& d, std::int32_t& r) {
  r = 0;
  // Boxes further apart than d on either axis settle it: x ranges 0 to 10 and 13 to 20 with d = 2
  // leave r = 0.
  if (std::min(x1, x2) - d > std::max(x3, x4) || std::max(x1, x2) + d < std::min(x3, x4) ||
      std::min(y1, y2) - d > std::max(y3, y4) || std::max(y1, y2) + d < std::min(y3, y4)) {
    return;
  }
  const float zero = 0.0f;
  bool projected = false;
  // An end of one segment against the other segment.
  auto close_by_projection = [&](float px, float py, float ax, float ay, float bx,
                                 float by) {
    std::int32_t found = 0;
    float fx = 0.0f, fy = 0.0f, fz = 0.0f;
    projseg(found, px, py, zero, ax, ay, zero, bx, by, zero, fx, fy, fz);
    if (found != 1) return false;
    // Set even when the foot is too far away, because the choice of the last test depends on
    // whether any foot exists.
    projected = true;
    // The sum of the axis differences is compared, which is stricter than the straight distance:
    // an offset of (3, 3) gives 6 and fails for d = 5.
    return std::abs(px - fx) + std::abs(py - fy) < d;
  };
  if (close_by_projection(x1, y1, x3, y3, x4, y4) ||
      close_by_projection(x2, y2, x3, y3, x4, y4) ||
      close_by_projection(x3, y3, x1, y1, x2, y2) ||
      close_by_projection(x4, y4, x1, y1, x2, y2)) {
    r = 1;
    return;
  }
  // All four ends were tested and none is near its foot. Long segments can still cross mid-way
  // with their ends far apart, so the crossing decides.
  if (projected) {
    std::int32_t found = 0;
    float xi = 0.0f, yi = 0.0f;
    intseg(found, x1, y1, x2, y2, x3, y3, x4, y4, xi, yi);
    r = found == 1 ? 1 : 0;
    return;
  }
  // Without any foot, only the distances between end points remain to be compared, here as
  // straight distances.
  if (plane_distance(x1, y1, x3, y3) < d || plane_distance(x1, y1, x4, y4) < d ||
      plane_distance(x2, y2, x3, y3) < d || plane_distance(x2, y2, x4, y4) < d) {
    r = 1;
  }
}

}  // namespace calclib
