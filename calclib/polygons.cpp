// Polygons, in three divisions:
// - position and containment: posvert, ptinpol, senscont;
// - the interior point: ptcentr (thinned list, capacity stop) and ptcentm
//   (contours given by their ends), sharing one ring-and-angle scan;
// - thinning: redcol (angle test) and redpoly (redcol, then chord distance).
//
// Marker tests differ by routine and are kept apart: the crossing counts skip
// a segment whose larger x is above 99990, the thinning treats x >= 99990 as
// a marker, the clearance scan x >= 90000.
#include "calclib/polygons.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "calclib/maths.h"
#include "services/exits.h"

namespace calclib {

namespace {

constexpr float kCrossingMarkerX = 99990.0f;   // crossing counts: larger x above it
constexpr float kReduceMarkerX = 99990.0f;     // thinning: x at or above it
constexpr float kClearanceMarkerX = 90000.0f;  // clearance scan: x at or above it

// ptinpol
constexpr float kNudge = 0.001f;
constexpr float kPolyBoxStart = 100000.0f;

// senscont
constexpr float kDefaultSampleDistance = 0.2f;
constexpr float kShortestSampled = 0.1f;

// ptcentr
constexpr std::int32_t kCentreMaxPoints = 5000;
constexpr std::int32_t kCentreMaxScanned = 498;
constexpr float kCentreToleranceStep = 0.02f;
constexpr float kNoClearance = -10000.0f;
constexpr float kClearanceStart = 1.0e6f;
constexpr std::int32_t kMaxRings = 1000;
constexpr float kScanPi = 3.14159f;

// redcol and redpoly
constexpr float kLeastAngle = 0.0001f;
constexpr float kReversalAngle = 4.0f;   // above it: a zero-length side (99999)
constexpr float kAccumulatedLimit = 0.005f;
// Largest folded angle angseg can give (acos 0). Beyond it every angle passes
// the test, so raising the tolerance further cannot change the result.
constexpr float kMaxFoldedAngle = 1.5707964f;
constexpr std::int32_t kWorkRoom = 9999;
constexpr std::int32_t kStageOneMax = 4999;
constexpr float kStageOneStep = 0.005f;
constexpr float kLeastChordTolerance = 0.01f;
constexpr float kNoChordDistance = 1.0e7f;

// work_*: redpoly stage 1; poly_*: ptcentr's working polygon, the thinned
// list; zeros: its heights.
using Tables = CentreRoom;
static_assert(sizeof(Tables::work_x) == kWorkRoom * sizeof(float));
static_assert(sizeof(Tables::poly_x) == kCentreMaxPoints * sizeof(float));
static_assert(sizeof(Tables::zeros) == kCentreMaxPoints * sizeof(float));

Tables& tables() {
  static Tables* t = new Tables{};
  return *t;
}

float plane_square(float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  return dx * dx + dy * dy;
}

float plane_distance(float ax, float ay, float bx, float by) { return std::sqrt(plane_square(ax, ay, bx, by)); }

// Counts the vertical position of P against every segment whose x range holds
// px strictly and whose ends are not markers; P is inside when the segments
// above it and those below it are both odd in number. `segments` calls its
// argument with each segment's ends.
template <typename Segments>
bool inside_by_crossings(float px, float py, Segments segments) {
  std::int32_t above = 0, below = 0;
  segments([&](float ax, float ay, float bx, float by) {
    if (std::max(ax, bx) > kCrossingMarkerX) return;
    if (!(std::min(ax, bx) < px && px < std::max(ax, bx))) return;
    std::int32_t r;
    posvert(ax, ay, bx, by, px, py, r);
    if (r == 1) ++above;
    if (r == -1) ++below;
  });
  return above % 2 == 1 && below % 2 == 1;
}

// Least distance from P to the segments: to the foot of P on a segment when
// there is one, otherwise to the segment's first point (also for a segment
// with a marker end).
template <typename Segments>
float clearance(float px, float py, Segments segments) {
  float c = kClearanceStart;
  const float zero = 0.0f;
  segments([&](float ax, float ay, float bx, float by) {
    float d = plane_distance(px, py, ax, ay);
    if (ax < kClearanceMarkerX && bx < kClearanceMarkerX) {
      std::int32_t found;
      float qx, qy, qz;
      projseg(found, px, py, zero, ax, ay, zero, bx, by, zero, qx, qy, qz);
      if (found == 1) d = plane_distance(px, py, qx, qy);
    }
    c = std::min(c, d);
  });
  return c;
}

// clearance with one square root: the least of the squared distances, then
// its root. The root is rounded correctly and never decreases with its
// argument, so the root of the least square is the least of the roots.
// Every square and every comparison of clearance is made here too, on the
// same values (the same exceptions); only the roots are fewer.
template <typename Segments>
float clearance_one_root(float px, float py, Segments segments) {
  float least = std::numeric_limits<float>::infinity();
  const float zero = 0.0f;
  segments([&](float ax, float ay, float bx, float by) {
    float sq = plane_square(px, py, ax, ay);
    if (ax < kClearanceMarkerX && bx < kClearanceMarkerX) {
      std::int32_t found;
      float qx, qy, qz;
      projseg(found, px, py, zero, ax, ay, zero, bx, by, zero, qx, qy, qz);
      if (found == 1) sq = plane_square(px, py, qx, qy);
    }
    least = std::min(least, sq);
  });
  return std::min(kClearanceStart, std::sqrt(least));
}

// Sense of the signed area of the contour, closed by its first point when
// its last differs: +1 for a positive area or none, -1 for a negative one.
// Summed in double around the first point; segments touching a marker are
// left out.
std::int32_t shoelace_sense(std::int32_t n, const float* x, const float* y) {
  const auto wide = [](float v) { return static_cast<double>(v); };
  const double ox = wide(x[0]), oy = wide(y[0]);
  double twice_area = 0.0;
  auto add = [&](std::int32_t i, std::int32_t j) {
    if (x[i] > kCrossingMarkerX || x[j] > kCrossingMarkerX) return;
    const double ax = wide(x[i]) - ox, ay = wide(y[i]) - oy;
    const double bx = wide(x[j]) - ox, by = wide(y[j]) - oy;
    twice_area += ax * by - bx * ay;
  };
  for (std::int32_t i = 0; i + 1 < n; ++i) add(i, i + 1);
  add(n - 1, 0);
  return twice_area < 0.0 ? -1 : 1;
}

struct Box {
  float xmin = kPolyBoxStart, ymin = kPolyBoxStart;
  float xmax = -99999.0f, ymax = -99999.0f;
};

// Rings around the box centre, every 5 degrees; of the points inside the
// polygon, the one with the largest clearance (the later one on ties).
// `fast` gives the same point with fewer calls: the cosines and sines of the
// 73 angles taken once for all rings (the same values, each from the same
// call), and the clearances with one root each (clearance_one_root).
template <typename Segments>
void scan_interior(const Box& box, Segments segments, float& xc, float& yc,
                   float& dmax, bool fast = false) {
  const float bw = box.xmax - box.xmin, bh = box.ymax - box.ymin;
  const float cx = box.xmin + bw / 2.0f, cy = box.ymin + bh / 2.0f;
  const float big_r = std::sqrt((bh / 2.0f) * (bh / 2.0f) + (bw / 2.0f) * (bw / 2.0f));
  const float r0 = 0.005f * std::max(bw, bh);
  float best = kNoClearance, bx = 0.0f, by = 0.0f;
  constexpr std::int32_t kAngles = 360 / 5 + 1;
  float cosines[kAngles], sines[kAngles];
  if (fast) {
    for (std::int32_t deg = 0; deg <= 360; deg += 5) {
      const float a = static_cast<float>(deg) * kScanPi / 180.0f;
      cosines[deg / 5] = std::cos(a);
      sines[deg / 5] = std::sin(a);
    }
  }
  for (std::int32_t k = 1; k <= kMaxRings; ++k) {
    const float rho = static_cast<float>(k - 1) * big_r / 20.0f + r0;
    if (rho > big_r) break;
    for (std::int32_t deg = 0; deg <= 360; deg += 5) {
      float ca = 0.0f, sa = 0.0f;
      if (fast) {
        ca = cosines[deg / 5];
        sa = sines[deg / 5];
      } else {
        const float a = static_cast<float>(deg) * kScanPi / 180.0f;
        ca = std::cos(a);
        sa = std::sin(a);
      }
      const float px = cx + rho * ca, py = cy + rho * sa;
      if (px < box.xmin || px > box.xmax || py < box.ymin || py > box.ymax) continue;
      if (!inside_by_crossings(px, py, segments)) continue;
      const float c = fast ? clearance_one_root(px, py, segments) : clearance(px, py, segments);
      best = std::max(best, c);
      if (best == c) {
        bx = px;
        by = py;
      }
    }
  }
  xc = bx;
  yc = by;
  dmax = best;
}

// One pass of the angle test at tolerance t; false when the output reached
// the room of the arrays (the caller raises t).
bool redcol_pass(float t, std::int32_t n, const float* x, const float* y, const float* z,
                 std::int32_t& k, float* xo, float* yo, float* zo) {
  k = 0;
  float acc = 0.0f;
  for (std::int32_t i = 1; i <= n; ++i) {
    const float nx = x[i - 1], ny = y[i - 1], nz = z[i - 1];
    if (k > 1) {
      const float px = xo[k - 2], py = yo[k - 2], pz = zo[k - 2];
      const float qx = xo[k - 1], qy = yo[k - 1], qz = zo[k - 1];
      if (px < kReduceMarkerX && qx < kReduceMarkerX && nx < kReduceMarkerX) {
        float a;
        angseg(px, py, pz, qx, qy, qz, qx, qy, qz, nx, ny, nz, a);
        if ((a < t || a > kReversalAngle) && acc < kAccumulatedLimit) {
          --k;
          acc += std::abs(a) / 2.0f;
        } else {
          acc = 0.0f;
        }
      }
    }
    xo[k] = nx;
    yo[k] = ny;
    zo[k] = nz;
    ++k;
    if (k == kWorkRoom) return false;
  }
  return true;
}

// redpoly; `next_change` gets the least chord distance that exceeded tol
// (infinity when none did): every tolerance from tol up to below it gives the
// same result.
void reduce(Tables& tb, float tol, std::int32_t n, const float* x, const float* y, const float* z,
            std::int32_t& m, float* xo, float* yo, float* zo, float& next_change) {
  next_change = std::numeric_limits<float>::infinity();
  m = 0;
  if (n <= 0) return;
  float* wx = tb.work_x;
  float* wy = tb.work_y;
  float* wz = tb.work_z;

  // Stage 1: the angle tolerance rises until at most 4999 points remain, or
  // until it passes every angle (further steps would repeat the same list).
  std::int32_t k = 0;
  for (float t = kStageOneStep;; t += kStageOneStep) {
    redcol(t, n, x, y, z, k, wx, wy, wz);
    if (k <= kStageOneMax || t > kMaxFoldedAngle) break;
  }

  // Stage 2: chords from an anchor as long as every point between stays
  // within tol. The input is no longer read, so the output may overwrite it.
  std::int32_t out = 0;
  auto put = [&](std::int32_t i) {
    xo[out] = wx[i - 1];
    yo[out] = wy[i - 1];
    zo[out] = wz[i - 1];
    ++out;
  };
  if (k > 2 && tol >= kLeastChordTolerance) {
    std::int32_t s = 1;
    put(s);
    std::int32_t e = s + 1;
    while (e <= k) {
      const float ax = wx[s - 1], ay = wy[s - 1], az = wz[s - 1];
      const float bx = wx[e - 1], by = wy[e - 1], bz = wz[e - 1];
      const bool marker_end = ax >= kReduceMarkerX || bx >= kReduceMarkerX;
      bool moved = false;
      for (std::int32_t i = s + 1; i < e; ++i) {
        float d = kNoChordDistance;
        if (!marker_end) {
          std::int32_t found;
          float qx, qy, qz;
          projseg(found, wx[i - 1], wy[i - 1], wz[i - 1], ax, ay, az, bx, by, bz, qx, qy,
                  qz);
          if (found == 1) {
            const float dx = wx[i - 1] - qx, dy = wy[i - 1] - qy, dz = wz[i - 1] - qz;
            d = std::sqrt(dx * dx + dy * dy + dz * dz);
          }
        }
        if (d > tol) {
          next_change = std::min(next_change, d);
          s = e - 1;
          put(s);
          e = s + 1;
          moved = true;
          break;
        }
      }
      if (!moved) ++e;
    }
    put(k);
  } else {
    for (std::int32_t i = 1; i <= k; ++i) put(i);
  }
  if (xo[out - 1] != wx[k - 1] || yo[out - 1] != wy[k - 1] || zo[out - 1] != wz[k - 1])
    put(k);
  m = out;
}

}  // namespace

void posvert(const float& x1, const float& y1, const float& x2, const float& y2,
             const float& px, const float& py, std::int32_t& r) {
  std::int32_t s = 0;
  if (x1 != x2) {
    const float yl = y1 + (y2 - y1) * (px - x1) / (x2 - x1);
    if (px >= std::min(x1, x2) && px <= std::max(x1, x2)) {
      if (py < yl) s = 1;
      if (py > yl) s = -1;
    }
  }
  r = s;
}

void ptinpol(const std::int32_t& invert, const float& px, const float& py,
             std::int32_t& r, const std::int32_t& n, const float* x, const float* y) {
  const std::int32_t inv = invert, count = n;
  float tx = px;
  const float ty = py;
  r = 0;
  if (count < 3) return;
  Box box;
  box.xmax = box.ymax = -kPolyBoxStart;
  for (std::int32_t i = 1; i <= count; ++i) {
    const float xi = x[i - 1];
    if (xi > kCrossingMarkerX) continue;
    box.xmin = std::min(box.xmin, xi);
    box.xmax = std::max(box.xmax, xi);
    box.ymin = std::min(box.ymin, y[i - 1]);
    box.ymax = std::max(box.ymax, y[i - 1]);
    // A test x on a vertex x would count the ray through that vertex twice.
    if (std::abs(tx - xi) < kNudge) tx += kNudge;
  }
  if (inv == 0 &&
      (box.xmax <= tx || box.ymax <= ty || tx <= box.xmin || ty <= box.ymin))
    return;
  const bool inside = inside_by_crossings(tx, ty, [&](auto&& f) {
    for (std::int32_t i = 1; i < count; ++i) f(x[i - 1], y[i - 1], x[i], y[i]);
  });
  r = (inside && inv == 0) || (!inside && inv != 0) ? 1 : 0;
}

void senscont(const std::int32_t& n, const float* x, const float* y, float& d,
              std::int32_t& sens) {
  if (d <= 0.0f) d = kDefaultSampleDistance;
  const float offset = std::min(0.1f * d, 1.0f);
  const std::int32_t count = n;
  sens = 1;
  if (count <= 0) return;
  std::int32_t stride = 1;
  if (count > 50)
    stride = std::max<std::int32_t>(1, static_cast<std::int32_t>(0.1f * static_cast<float>(count)));
  std::int32_t inside = 0, outside = 0;
  const std::int32_t left = 1;
  for (std::int32_t i = 1; i <= count - 1; i += stride) {
    const float x1 = x[i - 1], y1 = y[i - 1], x2 = x[i], y2 = y[i];
    if (plane_distance(x1, y1, x2, y2) < kShortestSampled) continue;
    float xa, ya, xb, yb;
    decseg(left, x1, y1, x2, y2, offset, xa, ya, xb, yb);
    const float mx = (xa + xb) / 2.0f, my = (ya + yb) / 2.0f;
    std::int32_t r;
    ptinpol(0, mx, my, r, count, x, y);
    if (r == 1)
      ++inside;
    else
      ++outside;
  }
  // Without a segment long enough to sample, the sense is that of the signed
  // area (+1 for an area of exactly 0): a small island is still clockwise.
  if (inside + outside == 0) {
    sens = shoelace_sense(count, x, y);
    return;
  }
  sens = inside < outside ? -1 : 1;
}

namespace {

// ptcentr on at most 5000 points, in the working room tb (fast: see
// scan_interior).
void centre(Tables& tb, std::int32_t count, const float* x, const float* y, float& xc, float& yc,
            float& dmax, bool fast) {
  xc = 0.0f;
  yc = 0.0f;
  dmax = kNoClearance;
  float t = 0.0f;
  if (count > 999) t = 0.02f * static_cast<float>(count / 1000);
  if (count < 3) return;

  Box box;
  for (std::int32_t i = 1; i <= count; ++i) {
    if (x[i - 1] > kCrossingMarkerX) continue;
    box.xmin = std::min(box.xmin, x[i - 1]);
    box.xmax = std::max(box.xmax, x[i - 1]);
    box.ymin = std::min(box.ymin, y[i - 1]);
    box.ymax = std::max(box.ymax, y[i - 1]);
  }

  // Thin the list until the quadratic scan is cheap. Every tolerance below
  // the least chord distance that stopped a chord gives the same polygon, so
  // those are stepped over without thinning again. A list that no tolerance
  // brings down to 498 points (many small loops keep their marker neighbours)
  // is scanned as thinned by the first tolerance, which distorts it least (see
  // PolygonsPtcentr.ManySmallLoopsEnd).
  std::int32_t m = 0;
  const float first_t = t + kCentreToleranceStep;
  float next_change;
  for (;;) {
    t += kCentreToleranceStep;
    reduce(tb, t, count, x, y, tb.zeros, m, tb.poly_x, tb.poly_y, tb.poly_z, next_change);
    if (m <= kCentreMaxScanned) break;
    // Chords cut only by markers: the tolerance steps never grow that far.
    if (next_change >= kNoChordDistance) break;
    float next = t + kCentreToleranceStep;
    while (next < next_change && next > t) {
      t = next;
      next = t + kCentreToleranceStep;
    }
    if (!(next > t)) break;
  }
  if (m > kCentreMaxScanned)
    reduce(tb, first_t, count, x, y, tb.zeros, m, tb.poly_x, tb.poly_y, tb.poly_z, next_change);

  // The segments of the thinned list, and for each of its contours whose
  // last point differs from its own first the segment that closes it.
  const float* wx = tb.poly_x;
  const float* wy = tb.poly_y;
  scan_interior(
      box,
      [&](auto&& f) {
        for (std::int32_t j = 1; j < m; ++j) f(wx[j - 1], wy[j - 1], wx[j], wy[j]);
        auto close = [&](std::int32_t first, std::int32_t last) {
          if (last > first && (wx[last] != wx[first] || wy[last] != wy[first]))
            f(wx[last], wy[last], wx[first], wy[first]);
        };
        std::int32_t first = -1;
        for (std::int32_t j = 0; j < m; ++j) {
          if (wx[j] >= kReduceMarkerX) {
            if (first >= 0) close(first, j - 1);
            first = -1;
          } else if (first < 0) {
            first = j;
          }
        }
        if (first >= 0) close(first, m - 1);
      },
      xc, yc, dmax, fast);
}

}  // namespace

void ptcentr(const std::int32_t& n, const float* x, const float* y, float& xc,
             float& yc, float& dmax) {
  const std::int32_t count = n;
  if (count > kCentreMaxPoints) {
    xc = 0.0f;
    yc = 0.0f;
    dmax = kNoClearance;
    services::stop_text("nn > 5000");
  }
  centre(tables(), count, x, y, xc, yc, dmax, false);
}

bool ptcentr_in(CentreRoom& room, const std::int32_t& n, const float* x, const float* y, float& xc,
                float& yc, float& dmax) {
  const std::int32_t count = n;
  if (count > kCentreMaxPoints) return false;
  centre(room, count, x, y, xc, yc, dmax, true);
  return true;
}

void ptcentm(const std::int32_t& n, const float* x, const float* y,
             const std::int32_t& nc, const std::int32_t* ends, float& xc, float& yc,
             float& dmax) {
  const std::int32_t count = n, contours = nc;
  xc = 0.0f;
  yc = 0.0f;
  dmax = kNoClearance;
  if (count < 3) return;
  Box box;
  for (std::int32_t i = 1; i <= count; ++i) {
    if (x[i - 1] > kCrossingMarkerX) continue;
    box.xmin = std::min(box.xmin, x[i - 1]);
    box.xmax = std::max(box.xmax, x[i - 1]);
    box.ymin = std::min(box.ymin, y[i - 1]);
    box.ymax = std::max(box.ymax, y[i - 1]);
  }
  // Contour c runs from the point after the previous end to ends(c); ends
  // beyond n or not increasing are cut to what the list holds.
  auto segments = [&](auto&& f) {
    std::int32_t last = 0;
    for (std::int32_t c = 1; c <= contours; ++c) {
      const std::int32_t first = last + 1;
      const std::int32_t end = std::min(ends[c - 1], count);
      if (end <= first) {
        last = std::max(last, end);
        continue;
      }
      for (std::int32_t j = first; j < end; ++j) f(x[j - 1], y[j - 1], x[j], y[j]);
      if (x[end - 1] != x[first - 1] || y[end - 1] != y[first - 1])
        f(x[end - 1], y[end - 1], x[first - 1], y[first - 1]);
      last = end;
    }
  };
  scan_interior(box, segments, xc, yc, dmax);
}

void redpoly(const float& tol, const std::int32_t& n, const float* x, const float* y,
             const float* z, std::int32_t& m, float* xo, float* yo, float* zo) {
  const float t = tol;
  const std::int32_t count = n;
  float next_change;
  std::int32_t out;
  reduce(tables(), t, count, x, y, z, out, xo, yo, zo, next_change);
  m = out;
}

void redcol(const float& tol, const std::int32_t& n, const float* x, const float* y,
            const float* z, std::int32_t& k, float* xo, float* yo, float* zo) {
  const std::int32_t count = n;
  float t = tol >= kLeastAngle ? tol : kLeastAngle;
  std::int32_t out = 0;
  for (;;) {
    if (redcol_pass(t, count, x, y, z, out, xo, yo, zo)) break;
    // Past every angle, doubling repeats the same pass: the list cannot get
    // below the room. Cutting it would join a point to the list's end across
    // the dropped points, so this is a capacity stop.
    if (t > kMaxFoldedAngle) services::stop_text("redcol > 9998");
    t = 2.0f * t;
  }
  k = out;
}

namespace polygons {
void reset_for_tests() { std::memset(static_cast<void*>(&tables()), 0, sizeof(Tables)); }
}  // namespace polygons

}  // namespace calclib
