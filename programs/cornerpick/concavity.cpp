// Concavity tests of the corner finder.
//
// (1) No test divides by zero: a slope over a step without width is
//     vertical (an infinite slope of the sign of the rise, none for a step
//     without height either), a neighbour slope over such a step counts as
//     steep, and an interpolation over a segment without width takes its
//     first height.
// (2) The cross profile never passes its 1000 points: a window that would
//     need more ends the run through the table-overflow report.
#include "programs/cornerpick/concavity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "services/channels.h"
#include "services/errfuns.h"

namespace cornerpick {

namespace {

bool g_angle_bound = true;

// Handed out by reference to the pointer itself, so that the test reset can swap in a new table
// object.
CornerTables*& table_pointer() {
  static CornerTables* t = new CornerTables();
  return t;
}

/// dz / dx, or a vertical slope when dx is 0; false for a step of no size.
bool slope_of(float dz, float dx, float& s) {
  if (dx != 0.0f) {
    s = dz / dx;
    return true;
  }
  if (dz == 0.0f) return false;
  // An infinite slope still works downstream because atan turns it into plus or minus pi/2: a wall
  // dropping to the point and another rising from it give an angle of pi.
  s = dz > 0.0f ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  return true;
}

/// Both slopes of a scan were found.
bool both_slopes(const SlopeScan& s) { return s.minslope < 90000.0f && s.maxslope > -90000.0f; }

// Called with the index about to be used, before the write. It returns while the table still has
// room. The 6 and 7 are the text lengths without the closing null.
void profile_overflow(std::int32_t index) {
  static constexpr char kName[] = "profil";
  static constexpr char kTable[] = "profile";
  const std::int32_t max = kProfilePoints;
  services::tabcheck(kName, 6, kTable, 7, max, index);
}

}  // namespace

CornerTables& corner_tables() { return *table_pointer(); }

namespace {

/// A limit of atan_gap_above with the bounds that settle it: an exact
/// difference T of the atans at most `low` is below the limit, one whose
/// tangent is at least `high` above it. The float atans lie within a few
/// units in the last place of the exact ones (1e-7 near pi / 2) and so does
/// their float difference: a T settled 1e-4 away from the limit is settled
/// for the floats.
struct GapLimit {
  float limit;
  double low;
  double high;
};

GapLimit gap_limit(float limit) {
  constexpr double kMargin = 1e-4;
  const double dl = limit;
  return {limit, dl - kMargin, std::tan(dl + kMargin)};
}

const GapLimit kAlongLimit = gap_limit(0.2f);
const GapLimit kCrossLimit = gap_limit(0.3f);

/// Whether bounds alone show the exact difference of the atans of a and b
/// above g's limit by the margin (then also that of any a' >= a, b' <= b).
bool gap_surely_above(float a, float b, const GapLimit& g) {
  if (!std::isfinite(a) || !std::isfinite(b) || !(a > b)) return false;
  const double da = a;
  const double db = b;
  const double p = 1.0 + da * db;
  return p < 0.5 || da - db >= g.high * p;
}

bool gap_above(float a, float b, const GapLimit& g) {
  if (std::isfinite(a) && std::isfinite(b)) {
    if (a <= b) return false;  // T <= 0
    const double da = a;
    const double db = b;
    const double d = da - db;
    if (d <= g.low) return false;  // T <= a - b
    const double p = 1.0 + da * db;
    // a |b| > 0.5 with b < 0 < a: T > atan(sqrt(0.5)) > 0.6.
    if (p < 0.5) return true;
    // T = atan(d / p), at most d / p.
    if (d <= g.low * p) return false;
    if (d >= g.high * p) return true;
  }
  return std::atan(a) - std::atan(b) > g.limit;
}

}  // namespace

bool atan_gap_above(float a, float b, float limit) { return gap_above(a, b, gap_limit(limit)); }

void window_point(std::int32_t j, float& x, float& z) {
  const CornerTables& t = corner_tables();
  if (t.vx != nullptr) {
    x = t.vx[j];
    z = t.vz[j];
    return;
  }
  if (j < kWindowPoints) {
    x = t.wx[j];
    z = t.wz[j];
    return;
  }
  services::io_must(services::read_direct(kOverflowChannel, j, {x, z}), kOverflowChannel);
}

void store_window_point(std::int32_t j, float x, float z) {
  CornerTables& t = corner_tables();
  t.vx = nullptr;
  t.vz = nullptr;
  if (j < kWindowPoints) {
    t.wx[j] = x;
    t.wz[j] = z;
    return;
  }
  services::io_must(services::write_direct(kOverflowChannel, j, {x, z}), kOverflowChannel);
}

// Nothing is clamped: an x outside the segment is extrapolated, so callers choose the enclosing
// segment first. From (2, 10) to (4, 20), x = 3 gives 15.
void interp(const float& x1, const float& z1, const float& x2, const float& z2, const float& x, float& zx) {
  if (x2 == x1) {
    zx = z1;
    return;
  }
  zx = z1 + (x - x1) * (z2 - z1) / (x2 - x1);
}

namespace {

/// Point j of a slope scan from point k, backward or forward, with the band
/// limit xlim (banded): the rise at xrise, the least (backward) or greatest
/// slope in best. False when the walk stops at the point.
template <bool banded, bool backward>
inline bool scan_point(const float* xs, const float* zs, std::int32_t j, float xk, float zk, float top, float rise,
                       float r2, float xlim, bool& risen, float& xrise, float& best) {
  if (!(zs[j] < top)) return false;
  float xq = xs[j];
  float zq = zs[j];
  if constexpr (banded) {
    if constexpr (backward) {
      if (!(xlim < xs[j + 1])) return false;
      if (xq <= xlim) {
        xq = xlim;
        interp(xs[j], zs[j], xs[j + 1], zs[j + 1], xlim, zq);
      }
    } else {
      if (!(xs[j - 1] < xlim)) return false;
      if (xq >= xlim) {
        xq = xlim;
        interp(xs[j - 1], zs[j - 1], xs[j], zs[j], xlim, zq);
      }
    }
  }
  const float dz = backward ? zk - zq : zq - zk;
  const float dx = backward ? xk - xq : xq - xk;
  const float d2 = dz * dz + dx * dx;
  if (!risen && zq > rise) {
    risen = true;
    xrise = xq;
    if (d2 > r2) return false;
  }
  float s = 0.0f;
  if (d2 < r2 && (!banded || d2 >= 0.5f) && slope_of(dz, dx, s) && (backward ? s < best : s > best)) best = s;
  return true;
}

// slope_scan with the form fixed at compile time, so that the cross
// profile's scans carry no test of the band.
template <bool banded>
void slope_scan_as(const float* xs, const float* zs, std::int32_t n, std::int32_t k, float top, float lift,
                   float r2, float band, SlopeScan& out) {
  out = SlopeScan{};
  const float xk = xs[k];
  const float zk = zs[k];
  const float rise = zk + lift;

  const float xlim_b = xk - band;
  bool risen = false;
  for (std::int32_t j = k - 1; j >= 1; --j) {
    if (!scan_point<banded, true>(xs, zs, j, xk, zk, top, rise, r2, xlim_b, risen, out.xb, out.minslope)) break;
  }
  const float xlim_f = xk + band;
  risen = false;
  for (std::int32_t j = k + 1; j <= n; ++j) {
    if (!scan_point<banded, false>(xs, zs, j, xk, zk, top, rise, r2, xlim_f, risen, out.xf, out.maxslope)) break;
  }
}

}  // namespace

void slope_scan(const float* xs, const float* zs, std::int32_t n, std::int32_t k, float top, float lift,
                float r2, float band, bool banded, SlopeScan& out) {
  if (banded) {
    slope_scan_as<true>(xs, zs, n, k, top, lift, r2, band, out);
  } else {
    slope_scan_as<false>(xs, zs, n, k, top, lift, r2, band, out);
  }
}

// The cursor in `line` only moves forward, so successive calls need x in non-decreasing order
// until reset_positions rewinds it. Returns false, with z untouched, when x lies before the
// cursor's point or past the end of the line.
bool neighbour_height(NeighbourLine& line, float x, float& z) {
  if (line.n < 1 || line.pos < 1 || line.pos > line.n) return false;
  if (x < line.x[line.pos]) return false;
  while (line.pos < line.n && line.x[line.pos + 1] < x) ++line.pos;
  if (line.pos == line.n) {
    if (x > line.x[line.n]) return false;
    z = line.z[line.n];
    return true;
  }
  interp(line.x[line.pos], line.z[line.pos], line.x[line.pos + 1], line.z[line.pos + 1], x, z);
  return true;
}

void test_along_line() { test_along_line(corner_tables()); }

namespace {
/// The banded slope scan of the along-line test: slope_scan's, four points at
/// a time where it can.
void along_scan(const CornerTables& t, std::int32_t k, SlopeScan& out);
}  // namespace

namespace {

/// Whether bounds alone show the exact difference of the atans of a and b
/// below g's limit by the margin.
bool gap_surely_below(double a, double b, const GapLimit& g) {
  if (!(a > b)) return true;  // T <= 0
  const double d = a - b;
  if (d <= g.low) return true;  // T <= a - b
  const double p = 1.0 + a * b;
  return p > 0.0 && d <= g.low * p;
}

/// The along-line slope bounds of a line of samples strictly increasing in
/// x: the slope of every step between samples (t.aslope[i] from sample i to
/// i + 1, within a unit in the last place). A chord from sample k to a point the banded walk takes (a sample
/// or the point interpolated at the band) has a slope between the least
/// and the greatest of the steps it spans, up to the rounding of its float
/// operations. False when the line is not such a line.
bool along_bounds(CornerTables& t, double& zsize) {
  // Coordinates within 1e4 and a band of 0.01 or more keep the band's
  // points at least half the band from the sample (and a walk without a
  // rise at more than 89999 from any other).
  if (!(t.band >= 1e-2f && t.band <= 1e4f) || !(std::abs(t.top) <= 1e4f) || !(std::abs(t.lift) <= 1e4f)) return false;
  float most = 0.0f;
  for (std::int32_t i = 1; i <= t.ns; ++i) {
    if (!(std::abs(t.sx[i]) <= 1e4f) || !(std::abs(t.sz[i]) <= 1e4f)) return false;
    most = std::max(most, std::abs(t.sz[i]));
  }
  zsize = most;
  for (std::int32_t i = 1; i < t.ns; ++i) {
    if (!(t.sx[i] < t.sx[i + 1])) return false;
    const double dz = static_cast<double>(t.sz[i + 1]) - static_cast<double>(t.sz[i]);
    const double dx = static_cast<double>(t.sx[i + 1]) - static_cast<double>(t.sx[i]);
    // (A slope past 1e30, over a step of next to no width, would not fit
    // a float.)
    const double slope = dz / dx;
    if (!(std::abs(slope) <= 1e30)) return false;
    t.aslope[i] = static_cast<float>(slope);
  }
  return true;
}

/// Least and greatest of v[from .. to] (to >= from).
void range_of(const float* v, std::int32_t from, std::int32_t to, double& least, double& greatest) {
  float lo = v[from];
  float hi = v[from];
  std::int32_t i = from + 1;
#if defined(__SSE2__)
  if (i + 3 <= to) {
    __m128 vlo = _mm_set1_ps(lo);
    __m128 vhi = vlo;
    for (; i + 3 <= to; i += 4) {
      const __m128 q = _mm_loadu_ps(v + i);
      vlo = _mm_min_ps(vlo, q);
      vhi = _mm_max_ps(vhi, q);
    }
    alignas(16) float l[4];
    alignas(16) float h[4];
    _mm_store_ps(l, vlo);
    _mm_store_ps(h, vhi);
    lo = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
    hi = std::max(std::max(h[0], h[1]), std::max(h[2], h[3]));
  }
#endif
  for (; i <= to; ++i) {
    lo = std::min(lo, v[i]);
    hi = std::max(hi, v[i]);
  }
  least = lo;
  greatest = hi;
}

/// Whether the bounds show that sample k sets no flag: an angle that cannot
/// pass 0.2, and on one side no point of the walk above the rise (so that
/// the rises lie apart by more than the band). back and ahead are the last
/// samples the walks take (the one at or past the band, or the line's end).
bool along_surely_unflagged(const CornerTables& t, std::int32_t k, std::int32_t back, std::int32_t ahead,
                            double zsize) {
  // Heights at most 1e-5 of the line's greatest off the line (the point at
  // the band is interpolated); a float slope within 1e-5 of the size of
  // the slopes of the exact chord, and the interpolated point's height
  // error moving it by at most its margin over half the band.
  const double zmargin = 1e-5 * zsize;
  double slo_b = 0.0;
  double shi_b = 0.0;
  double slo_f = 0.0;
  double shi_f = 0.0;
  range_of(t.aslope, back, k - 1, slo_b, shi_b);
  range_of(t.aslope, k, ahead - 1, slo_f, shi_f);
  const double smargin = 1e-5 * std::max({std::abs(slo_b), std::abs(shi_b), std::abs(slo_f), std::abs(shi_f)}) +
                         zmargin / (0.5 * static_cast<double>(t.band));
  if (!gap_surely_below(shi_f + smargin, slo_b - smargin, kAlongLimit)) return false;
  // The walks' float rise.
  const float rise = t.sz[k] + t.lift;
  const double drise = rise;
  double zlo = 0.0;
  double zhi = 0.0;
  range_of(t.sz, back, k - 1, zlo, zhi);
  if (zhi + zmargin < drise) return true;
  range_of(t.sz, k + 1, ahead, zlo, zhi);
  return zhi + zmargin < drise;
}

}  // namespace

void test_along_line(CornerTables& t) {
  // Bounds that settle most samples without their scans; the walks' last
  // samples (back, ahead) carried along with k.
  double zsize = 0.0;
  const bool bounded = g_angle_bound && t.ns >= 3 && along_bounds(t, zsize);
  std::int32_t back = 0;
  std::int32_t ahead = 1;
  for (std::int32_t k = 2; k <= t.ns - 1; ++k) {
    if (!(t.sz[k] < t.top)) continue;
    if (bounded) {
      const float xlim_b = t.sx[k] - t.band;
      const float xlim_f = t.sx[k] + t.band;
      while (back + 1 <= k - 1 && t.sx[back + 1] <= xlim_b) ++back;
      ahead = std::max(ahead, k + 1);
      while (ahead < t.ns && t.sx[ahead] < xlim_f) ++ahead;
      if (along_surely_unflagged(t, k, std::max(back, 1), ahead, zsize)) continue;
    }
    SlopeScan s;
    along_scan(t, k, s);
    // Rises closer than the band set the flag and the angle whatever the
    // slopes give.
    if (std::abs(s.xf - s.xb) < t.band) {
      t.flag[k] = 1;
      t.angle[k] = 0.5f;
    } else if (both_slopes(s)) {
      // An angle that cannot pass 0.2 sets nothing and is used no further:
      // it is left at 0 (the bound decides as the atans do).
      if (g_angle_bound && !gap_above(s.maxslope, s.minslope, kAlongLimit)) continue;
      t.angle[k] = std::atan(s.maxslope) - std::atan(s.minslope);
      if (t.angle[k] > 0.2f) t.flag[k] = 1;
    }
    if (t.flag[k] == 0) continue;

    // Neighbour check.
    float slope = 0.0f;
    const bool has_slope = slope_of(t.sz[k] - t.sz[k + 1], t.sx[k] - t.sx[k + 1], slope);
    const bool gentle = has_slope && std::isfinite(slope) && std::abs(slope) <= 100.0f;
    if (!gentle || !t.has_sides) continue;
    float zp = 0.0f;
    float zn = 0.0f;
    if (!neighbour_height(t.prev, t.sx[k], zp) || !neighbour_height(t.next, t.sx[k], zn)) {
      t.flag[k] = 0;
      continue;
    }
    const float a = t.angle[k];
    float limit = 3.0f;
    if (a < 0.6f) limit = 2.0f * t.p7;
    if (a < 0.5f) limit = 1.5f * t.p7;
    if (a < 0.4f) limit = t.p7;
    if (a < 0.3f) limit = 0.5f * t.p7;
    if (std::abs(zp - t.sz[k]) > limit && std::abs(zn - t.sz[k]) > limit) t.flag[k] = 0;
  }
}

namespace {

/// Height and slope at x of the segment where a walk stopped, when x lies on
/// it (h above the top when either end is at or above it).
inline void segment_height(float x1, float z1, float x2, float z2, float x, float top, float& h, float& slope) {
  if (x2 >= x && x1 <= x) {
    if (z1 >= top || z2 >= top) {
      h = top + 1.0f;
    } else {
      interp(x1, z1, x2, z2, x, h);
    }
    if (!slope_of(z2 - z1, x2 - x1, slope)) slope = 0.0f;
  }
}

/// Height and slope of one window line at x: the walk from its position
/// over points up to last, reading them from the arrays. The same
/// comparisons and float operations as the walk through window_point.
inline void line_height_at(const float* wx, const float* wz, std::int32_t& pos, std::int32_t last, float x,
                           float top, float& h, float& slope) {
  std::int32_t p = pos;
  float x1 = wx[p];
  float z1 = wz[p];
  float x2 = wx[p + 1];
  float z2 = wz[p + 1];
  while (x2 < x && p + 1 < last) {
    ++p;
    x1 = x2;
    z1 = z2;
    x2 = wx[p + 1];
    z2 = wz[p + 1];
  }
  segment_height(x1, z1, x2, z2, x, top, h, slope);
  pos = p;
}

/// The same walk through window_point: the plain profile's, and profil's
/// for lines that reach the overflow file.
void line_height_through(std::int32_t& pos, std::int32_t last, float x, float top, float& h, float& slope) {
  std::int32_t p = pos;
  float x1 = 0.0f;
  float z1 = 0.0f;
  float x2 = 0.0f;
  float z2 = 0.0f;
  window_point(p, x1, z1);
  window_point(p + 1, x2, z2);
  while (x2 < x && p + 1 < last) {
    ++p;
    x1 = x2;
    z1 = z2;
    window_point(p + 1, x2, z2);
  }
  segment_height(x1, z1, x2, z2, x, top, h, slope);
  pos = p;
}

void place_points(CornerTables& t, std::int32_t nwin, float c, const std::int32_t* parts_of, std::int32_t& pcur);

/// The resampled cross profile of the heights t.wh into t.pc, t.ph (t.np
/// points) and the number of its point at c (0 when none). First the parts
/// of every pair of lines, each independent of the others, and the
/// profile's bound: false, with nothing built, for a pair of 1000 parts or
/// more or a profile past 1000 points, the overflow that a point by point
/// check reports (index 1001 in both cases) after the parts of the same
/// pairs.
bool build_profile(CornerTables& t, std::int32_t nwin, float top, float c, std::int32_t& pcur) {
  std::int32_t parts_of[kWindowLines + 1];
  std::int32_t total = 1;
  bool overflow = false;
  for (std::int32_t i = 1; i < nwin; ++i) {
    std::int32_t m = 1;
    const float wh0 = t.wh[i];
    const float wh1 = t.wh[i + 1];
    if (wh0 < top && wh1 < top) {
      const float dc = t.wc[i + 1] - t.wc[i];
      const float dh = wh1 - wh0;
      const float parts = std::sqrt(dc * dc + dh * dh) / 1.0f;
      if (!(parts < static_cast<float>(kProfilePoints))) {
        overflow = true;
        break;
      }
      m = static_cast<std::int32_t>(parts) + 1;
    }
    parts_of[i] = m;
    total += m;
    if (total > kProfilePoints) {
      overflow = true;
      break;
    }
  }
  if (overflow) return false;
  place_points(t, nwin, c, parts_of, pcur);
  return true;
}

/// The profile's points into t.pc, t.ph (t.np of them) from the parts of
/// every pair of lines, and the number of its point at c (0 when none).
void place_points(CornerTables& t, std::int32_t nwin, float c, const std::int32_t* parts_of, std::int32_t& pcur) {
  float* const pc = t.pc;
  float* const ph = t.ph;
  std::int32_t np = 1;
  pc[1] = t.wc[1];
  ph[1] = t.wh[1];
  pcur = std::abs(pc[1] - c) <= 0.0001f ? 1 : 0;
  for (std::int32_t i = 1; i < nwin; ++i) {
    const float wc0 = t.wc[i];
    const float wc1 = t.wc[i + 1];
    const float wh0 = t.wh[i];
    const float wh1 = t.wh[i + 1];
    const std::int32_t m = parts_of[i];
    if (m > 1) {
      const float dc = wc1 - wc0;
      const float dh = wh1 - wh0;
      for (std::int32_t s = 1; s < m; ++s) {
        ++np;
        const float f = static_cast<float>(s) / static_cast<float>(m);
        pc[np] = wc0 + dc * f;
        ph[np] = wh0 + dh * f;
        if (pcur == 0 && std::abs(pc[np] - c) <= 0.0001f) pcur = np;
      }
    }
    ++np;
    pc[np] = wc1;
    ph[np] = wh1;
    if (pcur == 0 && std::abs(pc[np] - c) <= 0.0001f) pcur = np;
  }
  t.np = np;
}

/// The opening of the profile around point pcur, as profil gives it.
float profile_opening(const CornerTables& t, std::int32_t pcur, float top, float lift, float r2, float band) {
  SlopeScan s;
  slope_scan(t.pc, t.ph, t.np, pcur, top, lift, r2, band, false, s);
  float opening = 0.0f;
  if (both_slopes(s)) opening = std::atan(s.maxslope) - std::atan(s.minslope);
  if (opening > 0.3f) opening = 2.0f;
  if (std::abs(s.xf - s.xb) < band) opening = 2.0f;
  return opening;
}

}  // namespace

void profil_plain(const float& x, [[maybe_unused]] const float& z, const std::int32_t& nwin, const float& top,
                  const float& c, float& opening, const float& r2, const float& band, const float& lift) {
  CornerTables& t = corner_tables();
  opening = 0.0f;

  // Height and slope of every window line at x.
  std::int32_t current = 0;
  for (std::int32_t i = 1; i <= nwin; ++i) {
    float h = top + 1.0f;
    float slope = 0.0f;
    if (t.wpos[i] < t.wlast[i]) line_height_through(t.wpos[i], t.wlast[i], x, top, h, slope);
    t.wh[i] = h;
    t.wslope[i] = slope;
    if (current == 0 && t.wc[i] == c) current = i;
  }
  if (current == 0 || std::abs(t.wslope[current]) > 1.0f) return;

  // Resampled cross profile.
  t.np = 1;
  t.pc[1] = t.wc[1];
  t.ph[1] = t.wh[1];
  std::int32_t pcur = std::abs(t.pc[1] - c) <= 0.0001f ? 1 : 0;
  for (std::int32_t i = 1; i < nwin; ++i) {
    const float dc = t.wc[i + 1] - t.wc[i];
    const float dh = t.wh[i + 1] - t.wh[i];
    std::int32_t m = 1;
    if (t.wh[i] < top && t.wh[i + 1] < top) {
      const float parts = std::sqrt(dc * dc + dh * dh) / 1.0f;
      if (!(parts < static_cast<float>(kProfilePoints))) profile_overflow(kProfilePoints + 1);
      m = static_cast<std::int32_t>(parts) + 1;
    }
    for (std::int32_t s = 1; s <= m; ++s) {
      profile_overflow(t.np + 1);
      ++t.np;
      if (s == m) {
        t.pc[t.np] = t.wc[i + 1];
        t.ph[t.np] = t.wh[i + 1];
      } else {
        const float f = static_cast<float>(s) / static_cast<float>(m);
        t.pc[t.np] = t.wc[i] + dc * f;
        t.ph[t.np] = t.wh[i] + dh * f;
      }
      if (pcur == 0 && std::abs(t.pc[t.np] - c) <= 0.0001f) pcur = t.np;
    }
  }
  if (pcur == 0) return;

  SlopeScan s;
  slope_scan(t.pc, t.ph, t.np, pcur, top, lift, r2, band, false, s);
  if (both_slopes(s)) opening = std::atan(s.maxslope) - std::atan(s.minslope);
  if (opening > 0.3f) opening = 2.0f;
  if (std::abs(s.xf - s.xb) < band) opening = 2.0f;
}


// profil_plain's steps with the window points read from arrays where they
// lie in memory and the profile's bound tested only where it can be passed.
void profil(const float& x, [[maybe_unused]] const float& z, const std::int32_t& nwin, const float& top,
            const float& c, float& opening, const float& r2, const float& band, const float& lift) {
  CornerTables& t = corner_tables();
  opening = 0.0f;

  // Height and slope of every window line at x.
  const float* const wx = t.vx != nullptr ? t.vx : t.wx;
  const float* const wz = t.vx != nullptr ? t.vz : t.wz;
  const bool held = t.vx != nullptr;
  std::int32_t current = 0;
  for (std::int32_t i = 1; i <= nwin; ++i) {
    float h = top + 1.0f;
    float slope = 0.0f;
    const std::int32_t last = t.wlast[i];
    if (t.wpos[i] < last) {
      if (held || last < kWindowPoints) {
        line_height_at(wx, wz, t.wpos[i], last, x, top, h, slope);
      } else {
        line_height_through(t.wpos[i], last, x, top, h, slope);
      }
    }
    t.wh[i] = h;
    t.wslope[i] = slope;
    if (current == 0 && t.wc[i] == c) current = i;
  }
  if (current == 0 || std::abs(t.wslope[current]) > 1.0f) return;

  std::int32_t pcur = 0;
  if (!build_profile(t, nwin, top, c, pcur)) profile_overflow(kProfilePoints + 1);
  if (pcur == 0) return;
  opening = profile_opening(t, pcur, top, lift, r2, band);
}

namespace {

constexpr float kTameBound = 1e9f;
constexpr float kTameStep = 1e-20f;

/// The walk of profil's line_height_at without the height: the position of
/// window line i moved to the segment that x falls on (or the last one).
inline void walk_to(const float* wx, std::int32_t& pos, std::int32_t last, float x) {
  std::int32_t p = pos;
  while (wx[p + 1] < x && p + 1 < last) ++p;
  pos = p;
}

}  // namespace

bool cross_profile_flag(CornerTables& t, float x, std::int32_t current, bool& flag) {
  flag = false;
  const float* const wx = t.vx;
  const float* const wz = t.vz;
  const float top = t.top;
  const std::int32_t nwin = t.nwin;
  // Without a window line at c the profile is never built.
  if (current == 0) return true;

  // The current line first: its slope decides whether the profile is built.
  float slope = 0.0f;
  const std::int32_t clast = t.wlast[current];
  if (t.wpos[current] < clast) {
    walk_to(wx, t.wpos[current], clast, x);
    const std::int32_t p = t.wpos[current];
    const float x1 = wx[p];
    const float x2 = wx[p + 1];
    if (x2 >= x && x1 <= x && !slope_of(wz[p + 1] - wz[p], x2 - x1, slope)) slope = 0.0f;
  }
  if (std::abs(slope) > 1.0f) {
    for (std::int32_t i = 1; i <= nwin; ++i) {
      if (t.wpos[i] < t.wlast[i]) walk_to(wx, t.wpos[i], t.wlast[i], x);
    }
    return true;
  }

  // Heights of every line (the current one's walk is done: walking again
  // from where it stopped stays there).
  for (std::int32_t i = 1; i <= nwin; ++i) {
    float h = top + 1.0f;
    const std::int32_t last = t.wlast[i];
    if (t.wpos[i] < last) {
      walk_to(wx, t.wpos[i], last, x);
      const std::int32_t p = t.wpos[i];
      const float x1 = wx[p];
      const float x2 = wx[p + 1];
      if (x2 >= x && x1 <= x) {
        const float z1 = wz[p];
        const float z2 = wz[p + 1];
        if (!(z1 >= top || z2 >= top)) interp(x1, z1, x2, z2, x, h);
      }
    }
    t.wh[i] = h;
  }

  std::int32_t pcur = 0;
  if (!build_profile(t, nwin, top, t.c, pcur)) return false;
  if (pcur == 0) return true;

  // The opening passes 1.3 exactly when it is made 2: by rises closer than
  // the band, or by an angle above 0.3.
  SlopeScan s;
  slope_scan(t.pc, t.ph, t.np, pcur, top, t.lift, t.r2, t.band, false, s);
  flag = std::abs(s.xf - s.xb) < t.band ||
         (both_slopes(s) && std::atan(s.maxslope) - std::atan(s.minslope) > 0.3f);
  return true;
}

bool held_line_tame_plain(float c, const float* x, const float* z, std::int32_t n) {
  if (!(std::abs(c) <= kTameBound)) return false;
  for (std::int32_t k = 0; k < n; ++k) {
    if (!(std::abs(x[k]) <= kTameBound) || !(std::abs(z[k]) <= kTameBound)) return false;
  }
  for (std::int32_t k = 0; k + 1 < n; ++k) {
    const float dx = std::abs(x[k + 1] - x[k]);
    if (dx != 0.0f && dx < kTameStep) return false;
  }
  return true;
}

// held_line_tame_plain's tests four points at a time: the bounds of every
// point first, so that the steps are taken between bounded points only.
bool held_line_tame(float c, const float* x, const float* z, std::int32_t n) {
#if defined(__SSE2__)
  if (!(std::abs(c) <= kTameBound)) return false;
  const __m128 bound = _mm_set1_ps(kTameBound);
  const __m128 step = _mm_set1_ps(kTameStep);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 zero = _mm_setzero_ps();
  std::int32_t k = 0;
  __m128 out = _mm_setzero_ps();
  for (; k + 4 <= n; k += 4) {
    out = _mm_or_ps(out, _mm_cmpnle_ps(_mm_and_ps(_mm_loadu_ps(x + k), magnitude), bound));
    out = _mm_or_ps(out, _mm_cmpnle_ps(_mm_and_ps(_mm_loadu_ps(z + k), magnitude), bound));
  }
  if (_mm_movemask_ps(out) != 0) return false;
  for (; k < n; ++k) {
    if (!(std::abs(x[k]) <= kTameBound) || !(std::abs(z[k]) <= kTameBound)) return false;
  }
  __m128 narrow = _mm_setzero_ps();
  for (k = 0; k + 5 <= n; k += 4) {
    const __m128 dx = _mm_and_ps(_mm_sub_ps(_mm_loadu_ps(x + k + 1), _mm_loadu_ps(x + k)), magnitude);
    narrow = _mm_or_ps(narrow, _mm_and_ps(_mm_cmpneq_ps(dx, zero), _mm_cmplt_ps(dx, step)));
  }
  if (_mm_movemask_ps(narrow) != 0) return false;
  for (; k + 1 < n; ++k) {
    const float dx = std::abs(x[k + 1] - x[k]);
    if (dx != 0.0f && dx < kTameStep) return false;
  }
  return true;
#else
  return held_line_tame_plain(c, x, z, n);
#endif
}

bool tame_top(float top) { return std::abs(top) <= kTameBound - 2.0f; }

namespace {

enum class CrossEnd { Done, NotTame, Overflow };

bool g_vector_profile = true;
bool g_settled_check = false;
std::int64_t g_settled_samples = 0;
std::int64_t g_settled_failures = 0;

#if defined(__SSE2__)

/// Window lines 1 .. nwin in blocks of four.
std::int32_t blocks_end(std::int32_t nwin) { return (nwin + 3) / 4 * 4; }

/// Window line i's walk stands on the segment from point p.
inline void stand_on(CornerTables& t, std::int32_t i, std::int32_t p) {
  t.wpos[i] = p;
  t.sx1[i] = t.vx[p];
  t.sz1[i] = t.vz[p];
  t.sx2[i] = t.vx[p + 1];
  t.sz2[i] = t.vz[p + 1];
  t.smove[i] = p + 1 < t.wlast[i] ? -1 : 0;
}

/// The state of the lines' walks at their positions, the lines past nwin
/// in the last block without a segment, the squared coordinate steps.
void vector_state(CornerTables& t) {
  const std::int32_t nwin = t.nwin;
  t.snext = -std::numeric_limits<float>::infinity();  // the first sample walks
  for (std::int32_t i = 1; i <= blocks_end(nwin); ++i) {
    t.sx1[i] = t.sz1[i] = t.sx2[i] = t.sz2[i] = 0.0f;
    t.swalk[i] = 0;
    t.smove[i] = 0;
    t.sdc2[i] = 0.0f;
    if (i <= nwin && t.wpos[i] < t.wlast[i]) {
      t.swalk[i] = -1;
      stand_on(t, i, t.wpos[i]);
    }
    if (i < nwin) {
      const float dc = t.wc[i + 1] - t.wc[i];
      t.sdc2[i] = dc * dc;
    }
  }
}

inline __m128 load(const float* p) { return _mm_loadu_ps(p); }
inline __m128 load_mask(const std::int32_t* p) {
  return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
/// a where the mask is set, b elsewhere.
inline __m128 pick(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

inline float greatest_of(__m128 v) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}
inline float least_of(__m128 v) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  return std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
}
inline __m128i load_int(const std::int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store_int(std::int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

/// The walks of window lines i .. i + 3 moved on to x, a step of all the
/// lines that move at a time: each moving line's position goes one point
/// on, its segment starts where the last one ended and ends at the next
/// point, as walk_to and stand_on leave them, until no line moves.
/// Their least segment end among the lines that can move on is taken into
/// `least`.
inline void step_block(CornerTables& t, std::int32_t i, __m128 vx, __m128& least) {
  const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
  __m128 x2 = load(t.sx2 + i);
  __m128 move = load_mask(t.smove + i);
  __m128 moving = _mm_and_ps(_mm_cmplt_ps(x2, vx), move);
  if (_mm_movemask_ps(moving) == 0) {
    least = _mm_min_ps(least, pick(move, x2, inf));
    return;
  }
  __m128 x1 = load(t.sx1 + i);
  __m128 z1 = load(t.sz1 + i);
  __m128 z2 = load(t.sz2 + i);
  __m128i p = load_int(t.wpos + i);
  const __m128i last = load_int(t.wlast + i);
  const __m128i ione = _mm_set1_epi32(1);
  do {
    const __m128i step = _mm_castps_si128(moving);
    p = _mm_sub_epi32(p, step);  // one on where moving (-1)
    x1 = pick(moving, x2, x1);
    z1 = pick(moving, z2, z1);
    // Point p + 1 of the moving lines; point 0 (always held) of the others.
    alignas(16) std::int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_and_si128(step, _mm_add_epi32(p, ione)));
    const float* const wx = t.vx;
    const float* const wz = t.vz;
    x2 = pick(moving, _mm_setr_ps(wx[at[0]], wx[at[1]], wx[at[2]], wx[at[3]]), x2);
    z2 = pick(moving, _mm_setr_ps(wz[at[0]], wz[at[1]], wz[at[2]], wz[at[3]]), z2);
    move = pick(moving, _mm_castsi128_ps(_mm_cmpgt_epi32(last, _mm_add_epi32(p, ione))), move);
    moving = _mm_and_ps(moving, _mm_and_ps(_mm_cmplt_ps(x2, vx), move));
  } while (_mm_movemask_ps(moving) != 0);
  least = _mm_min_ps(least, pick(move, x2, inf));
  store_int(t.wpos + i, p);
  _mm_storeu_ps(t.sx1 + i, x1);
  _mm_storeu_ps(t.sz1 + i, z1);
  _mm_storeu_ps(t.sx2 + i, x2);
  _mm_storeu_ps(t.sz2 + i, z2);
  store_int(t.smove + i, _mm_castps_si128(move));
}

/// slope_scan four points at a time where none of the four stops the walk,
/// is its first rise or (banded) lies at or past the band, or follows a
/// point that does: each such point has the same operations as in the
/// one-point walk, which takes the others. The slopes' least and greatest
/// values are the walk's (a zero's sign aside, which no comparison sees).
/// The walks end at points lo and hi (1 and n for the whole sequence).
/// With `early` set the forward walk ends once both slopes are found and
/// those so far surely pass it (gap_surely_above): more points can only
/// widen the angle. True then, with `out` incomplete.
template <bool banded>
bool scan_vector(const float* xs, const float* zs, std::int32_t lo, std::int32_t hi, std::int32_t k, float top,
                 float lift, float r2, float band, SlopeScan& out, const GapLimit* early = nullptr) {
  out = SlopeScan{};
  const float xk = xs[k];
  const float zk = zs[k];
  const float rise = zk + lift;
  const __m128 vxk = _mm_set1_ps(xk);
  const __m128 vzk = _mm_set1_ps(zk);
  const __m128 vtop = _mm_set1_ps(top);
  const __m128 vrise = _mm_set1_ps(rise);
  const __m128 vr2 = _mm_set1_ps(r2);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 pinf = _mm_set1_ps(std::numeric_limits<float>::infinity());
  const __m128 ninf = _mm_set1_ps(-std::numeric_limits<float>::infinity());

  // Slopes dz / dx of four points where they count (d2 < r2, and d2 >= 0.5
  // banded), `none` elsewhere.
  auto slopes = [&](__m128 dz, __m128 dx, __m128 none) {
    const __m128 d2 = _mm_add_ps(_mm_mul_ps(dz, dz), _mm_mul_ps(dx, dx));
    __m128 inside = _mm_cmplt_ps(d2, vr2);
    if constexpr (banded) inside = _mm_and_ps(inside, _mm_cmpge_ps(d2, half));
    if (_mm_movemask_ps(inside) == 0) return none;   // all beyond the radius
    const __m128 wide = _mm_andnot_ps(_mm_cmpeq_ps(dx, zero), inside);
    const __m128 q = _mm_div_ps(_mm_and_ps(wide, dz), pick(wide, dx, one));
    const __m128 s = pick(wide, q, pick(_mm_cmpgt_ps(dz, zero), pinf, ninf));
    const __m128 counts = _mm_and_ps(inside, _mm_or_ps(wide, _mm_cmpneq_ps(dz, zero)));
    return pick(counts, s, none);
  };

  // Backward.
  {
    const float xlim = banded ? xk - band : 0.0f;
    const __m128 vlim = _mm_set1_ps(xlim);
    const __m128 none = _mm_set1_ps(out.minslope);
    __m128 least = none;
    float minslope = out.minslope;
    bool risen = false;
    std::int32_t j = k - 1;
    while (j >= lo) {
      if (j - 3 >= lo) {
        const __m128 zq = load(zs + j - 3);
        int event = _mm_movemask_ps(_mm_cmpnlt_ps(zq, vtop));
        if (!risen) event |= _mm_movemask_ps(_mm_cmpgt_ps(zq, vrise));
        if constexpr (banded) {
          // Points j - 3 .. j and the ones after them within the band.
          event |= _mm_movemask_ps(_mm_cmpnlt_ps(vlim, load(xs + j - 3)));
          event |= _mm_movemask_ps(_mm_cmpnlt_ps(vlim, load(xs + j - 2)));
        }
        if (event == 0) {
          least = _mm_min_ps(least, slopes(_mm_sub_ps(vzk, zq), _mm_sub_ps(vxk, load(xs + j - 3)), none));
          j -= 4;
          continue;
        }
      }
      if (!scan_point<banded, true>(xs, zs, j, xk, zk, top, rise, r2, xlim, risen, out.xb, minslope)) break;
      --j;
    }
    float lanes[4];
    _mm_storeu_ps(lanes, least);
    for (float v : lanes) minslope = std::min(minslope, v);
    out.minslope = minslope;
  }

  // Forward.
  {
    const float xlim = banded ? xk + band : 0.0f;
    const __m128 vlim = _mm_set1_ps(xlim);
    const __m128 none = _mm_set1_ps(out.maxslope);
    __m128 greatest = none;
    float maxslope = out.maxslope;
    bool risen = false;
    std::int32_t j = k + 1;
    while (j <= hi) {
      if (j + 3 <= hi) {
        const __m128 zq = load(zs + j);
        int event = _mm_movemask_ps(_mm_cmpnlt_ps(zq, vtop));
        if (!risen) event |= _mm_movemask_ps(_mm_cmpgt_ps(zq, vrise));
        if constexpr (banded) {
          event |= _mm_movemask_ps(_mm_cmpnlt_ps(load(xs + j), vlim));
          event |= _mm_movemask_ps(_mm_cmpnlt_ps(load(xs + j - 1), vlim));
        }
        if (event == 0) {
          greatest = _mm_max_ps(greatest, slopes(_mm_sub_ps(zq, vzk), _mm_sub_ps(load(xs + j), vxk), none));
          j += 4;
          if (early != nullptr) {
            const float most = std::max(maxslope, greatest_of(greatest));
            if (out.minslope < 90000.0f && most > -90000.0f && gap_surely_above(most, out.minslope, *early)) return true;
          }
          continue;
        }
      }
      if (!scan_point<banded, false>(xs, zs, j, xk, zk, top, rise, r2, xlim, risen, out.xf, maxslope)) break;
      ++j;
    }
    float lanes[4];
    _mm_storeu_ps(lanes, greatest);
    for (float v : lanes) maxslope = std::max(maxslope, v);
    out.maxslope = maxslope;
  }
  return false;
}

/// Heights at x of window lines i .. i + 3 into t.wh: interpolated on the
/// segment a line stands on when x lies on it and both its ends are below
/// the top, its first height on such a segment of no width, above the top
/// otherwise.
inline void height_block(CornerTables& t, std::int32_t i, __m128 vx, __m128 vtop, __m128 vtop1, __m128 one) {
  const __m128 x1 = load(t.sx1 + i);
  const __m128 x2 = load(t.sx2 + i);
  const __m128 z1 = load(t.sz1 + i);
  const __m128 z2 = load(t.sz2 + i);
  const __m128 on = _mm_and_ps(load_mask(t.swalk + i), _mm_and_ps(_mm_cmpge_ps(x2, vx), _mm_cmple_ps(x1, vx)));
  const __m128 below = _mm_and_ps(on, _mm_and_ps(_mm_cmplt_ps(z1, vtop), _mm_cmplt_ps(z2, vtop)));
  const __m128 flat = _mm_and_ps(below, _mm_cmpeq_ps(x2, x1));
  const __m128 slant = _mm_andnot_ps(flat, below);
  const __m128 a = _mm_sub_ps(_mm_and_ps(slant, vx), _mm_and_ps(slant, x1));
  const __m128 dz = _mm_sub_ps(_mm_and_ps(slant, z2), _mm_and_ps(slant, z1));
  const __m128 dx = _mm_sub_ps(pick(slant, x2, one), _mm_and_ps(slant, x1));
  const __m128 h = _mm_add_ps(_mm_and_ps(slant, z1), _mm_div_ps(_mm_mul_ps(a, dz), dx));
  _mm_storeu_ps(t.wh + i, pick(slant, h, pick(flat, z1, vtop1)));
}

/// What holds while no walk moves on (the lines' segments stay): whether
/// every line of the window stands on a segment below the top whose heights
/// lie below `high` (a bound of every interpolated height on it), and every
/// pair of lines on segments of the same ends whose heights differ too
/// little for the pair to take a second part of the profile; between `lo`
/// and `hi` x lies on every line's segment. The bounds leave a margin of
/// 1e-5 of the heights' sizes, past what the float interpolation can err.
void settle_segments(CornerTables& t) {
  const std::int32_t nwin = t.nwin;
  const __m128 vtop = _mm_set1_ps(t.top);
  const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
  const __m128 ninf = _mm_set1_ps(-std::numeric_limits<float>::infinity());
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 margin = _mm_set1_ps(1e-5f);
  const __m128 short_pair = _mm_set1_ps(0.99f);
  const __m128i vnwin = _mm_set1_epi32(nwin);
  __m128 lo = ninf;
  __m128 hi = inf;
  __m128 high = ninf;
  __m128 bad = _mm_setzero_ps();
  for (std::int32_t i = 1; i <= nwin; i += 4) {
    const __m128i line = _mm_add_epi32(_mm_set1_epi32(i), _mm_setr_epi32(0, 1, 2, 3));
    const __m128 valid = _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_add_epi32(vnwin, _mm_set1_epi32(1)), line));
    const __m128 paired = _mm_castsi128_ps(_mm_cmpgt_epi32(vnwin, line));
    const __m128 x1 = load(t.sx1 + i);
    const __m128 x2 = load(t.sx2 + i);
    const __m128 z1 = load(t.sz1 + i);
    const __m128 z2 = load(t.sz2 + i);
    const __m128 below = _mm_and_ps(load_mask(t.swalk + i), _mm_and_ps(_mm_cmplt_ps(z1, vtop), _mm_cmplt_ps(z2, vtop)));
    bad = _mm_or_ps(bad, _mm_andnot_ps(below, valid));
    lo = _mm_max_ps(lo, pick(valid, x1, ninf));
    hi = _mm_min_ps(hi, pick(valid, x2, inf));
    const __m128 size = _mm_add_ps(_mm_and_ps(z1, magnitude), _mm_and_ps(z2, magnitude));
    high = _mm_max_ps(high, pick(valid, _mm_add_ps(_mm_max_ps(z1, z2), _mm_mul_ps(margin, size)), ninf));
    // The pair of line i and the next.
    const __m128 nx1 = load(t.sx1 + i + 1);
    const __m128 nx2 = load(t.sx2 + i + 1);
    const __m128 nz1 = load(t.sz1 + i + 1);
    const __m128 nz2 = load(t.sz2 + i + 1);
    const __m128 same = _mm_and_ps(_mm_cmpeq_ps(x1, nx1), _mm_cmpeq_ps(x2, nx2));
    const __m128 nsize = _mm_add_ps(_mm_and_ps(nz1, magnitude), _mm_and_ps(nz2, magnitude));
    const __m128 apart = _mm_add_ps(_mm_max_ps(_mm_and_ps(_mm_sub_ps(nz1, z1), magnitude),
                                               _mm_and_ps(_mm_sub_ps(nz2, z2), magnitude)),
                                    _mm_mul_ps(margin, _mm_add_ps(size, nsize)));
    const __m128 one_part =
        _mm_and_ps(same, _mm_cmplt_ps(_mm_add_ps(load(t.sdc2 + i), _mm_mul_ps(apart, apart)), short_pair));
    bad = _mm_or_ps(bad, _mm_andnot_ps(one_part, paired));
  }
  const float bound = greatest_of(high);
  t.sfast = _mm_movemask_ps(bad) == 0 && bound < t.top;
  t.son_lo = greatest_of(lo);
  t.son_hi = least_of(hi);
  t.shigh = bound;
}

/// The settled segments' claims against every height at x (test only). The
/// heights not yet taken (outside lines from .. taken) are left above the
/// top, so that a walk over them shows.
void check_settled(CornerTables& t, __m128 vx, __m128 vtop, __m128 vtop1, __m128 one, std::int32_t from,
                   std::int32_t taken) {
  const std::int32_t end = blocks_end(t.nwin);
  std::vector<float> kept(t.wh + 1, t.wh + end + 1);
  for (std::int32_t i = 1; i <= end; i += 4) height_block(t, i, vx, vtop, vtop1, one);
  bool holds = true;
  for (std::int32_t i = 1; i <= t.nwin; ++i) {
    const float h = t.wh[i];
    if (h < t.top && h > t.shigh) holds = false;
    if (i < t.nwin && h < t.top && t.wh[i + 1] < t.top) {
      const float dh = t.wh[i + 1] - h;
      if (!(std::sqrt(t.sdc2[i] + dh * dh) < 1.0f)) holds = false;
    }
  }
  ++g_settled_samples;
  if (!holds) ++g_settled_failures;
  for (std::int32_t i = 1; i <= end; ++i) {
    t.wh[i] = i >= from && i <= taken ? kept[static_cast<std::size_t>(i - 1)] : t.top + 1.0f;
  }
}

/// What the short cross profile keeps over the samples of one line: the
/// window line at c; the profile point at c when every pair of lines takes
/// one part (the first line at c), and the first and last lines whose
/// squared coordinate step from it is below the radius's square (the only
/// ones whose slopes can count).
struct CrossWindow {
  std::int32_t current = 0;
  std::int32_t pcur_one = 0;
  std::int32_t near_lo = 1;
  std::int32_t near_hi = 0;
};

CrossWindow cross_window(const CornerTables& t, std::int32_t current) {
  CrossWindow w;
  w.current = current;
  for (std::int32_t i = 1; i <= t.nwin && w.pcur_one == 0; ++i) {
    if (std::abs(t.wc[i] - t.c) <= 0.0001f) w.pcur_one = i;
  }
  if (w.pcur_one == 0) return w;
  w.near_lo = w.pcur_one;
  w.near_hi = w.pcur_one;
  const float xk = t.wc[w.pcur_one];
  for (std::int32_t i = 1; i <= t.nwin; ++i) {
    const float dx = xk - t.wc[i];
    if (dx * dx < t.r2) {
      w.near_lo = std::min(w.near_lo, i);
      w.near_hi = std::max(w.near_hi, i);
    }
  }
  return w;
}

/// cross_profile_flag four window lines at a time: the same comparisons and
/// float operations for every line, lines that the one-line form leaves
/// alone given operands that raise nothing.
bool cross_flag_vector(CornerTables& t, float x, const CrossWindow& w, bool& flag) {
  const std::int32_t current = w.current;
  flag = false;
  if (current == 0) return true;
  const std::int32_t nwin = t.nwin;
  const std::int32_t end = blocks_end(nwin);
  const float top = t.top;
  const __m128 vx = _mm_set1_ps(x);
  const std::int32_t pcur_one = w.pcur_one;

  // The walks: a line moves on only where its segment ends before x, so
  // none does while x stays at or before the least such end.
  if (t.snext < x) {
    __m128 least = _mm_set1_ps(std::numeric_limits<float>::infinity());
    for (std::int32_t i = 1; i <= end; i += 4) step_block(t, i, vx, least);
    t.snext = least_of(least);
    settle_segments(t);
  }

  float slope = 0.0f;
  if (t.swalk[current] != 0) {
    const float x1 = t.sx1[current];
    const float x2 = t.sx2[current];
    if (x2 >= x && x1 <= x && !slope_of(t.sz2[current] - t.sz1[current], x2 - x1, slope)) slope = 0.0f;
  }
  if (std::abs(slope) > 1.0f) return true;

  // Heights: of the lines near c alone when x lies on every line's settled
  // segment (all heights below the top, every pair of lines one part), and
  // first of those within four lines of c: the slopes to them often settle
  // the flag.
  const bool settled = t.sfast && x >= t.son_lo && x <= t.son_hi && pcur_one != 0;
  const std::int32_t first = settled ? std::max(w.near_lo, pcur_one - 4) : 1;
  const std::int32_t last = settled ? std::min(w.near_hi, pcur_one + 4) : end;
  const std::int32_t from = (first - 1) / 4 * 4 + 1;
  const __m128 vtop = _mm_set1_ps(top);
  const __m128 vtop1 = _mm_set1_ps(top + 1.0f);
  const __m128 one = _mm_set1_ps(1.0f);
  for (std::int32_t i = from; i <= last; i += 4) height_block(t, i, vx, vtop, vtop1, one);

  if (settled) {
    // The profile is the window's lines and no height passes the bound:
    // none stops the walks or rises when the bound does not pass the rise.
    const float rise = t.wh[pcur_one] + t.lift;
    if (g_settled_check) check_settled(t, vx, vtop, vtop1, one, from, (last - 1) / 4 * 4 + 4);
    if (t.shigh <= rise) {
      // Walks over the first lines that surely pass the angle settle the
      // flag (more lines can only widen it); otherwise the walks over all
      // near lines.
      SlopeScan s;
      bool sure = scan_vector<false>(t.wc, t.wh, first, last, pcur_one, top, t.lift, t.r2, t.band, s, &kCrossLimit) ||
                  (both_slopes(s) && gap_surely_above(s.maxslope, s.minslope, kCrossLimit));
      if (!sure && (first > w.near_lo || last < w.near_hi)) {
        for (std::int32_t i = (w.near_lo - 1) / 4 * 4 + 1; i <= w.near_hi; i += 4) {
          if (i < from || i > last) height_block(t, i, vx, vtop, vtop1, one);
        }
        sure = scan_vector<false>(t.wc, t.wh, w.near_lo, w.near_hi, pcur_one, top, t.lift, t.r2, t.band, s,
                                  &kCrossLimit);
      }
      flag = sure || std::abs(s.xf - s.xb) < t.band ||
             (both_slopes(s) && gap_above(s.maxslope, s.minslope, kCrossLimit));
      return true;
    }
    // Otherwise every height, as below.
    for (std::int32_t i = 1; i <= end; i += 4) {
      if (i < from || i > last) height_block(t, i, vx, vtop, vtop1, one);
    }
  }

  // Parts of the pairs of lines and the profile's bound.
  const __m128 vmax = _mm_set1_ps(static_cast<float>(kProfilePoints));
  const __m128i ione = _mm_set1_epi32(1);
  const __m128 vshort = _mm_set1_ps(0.998f);
  __m128i sum = _mm_setzero_si128();
  int over = 0;
  int more = 0;
  std::int32_t i = 1;
  __m128 high = _mm_set1_ps(t.wh[1]);
  for (; i + 3 < nwin; i += 4) {
    const __m128 h0 = load(t.wh + i);
    const __m128 h1 = load(t.wh + i + 1);
    high = _mm_max_ps(high, h1);
    const __m128 both = _mm_and_ps(_mm_cmplt_ps(h0, vtop), _mm_cmplt_ps(h1, vtop));
    const __m128 dh = _mm_sub_ps(h1, h0);
    const __m128 square = _mm_add_ps(load(t.sdc2 + i), _mm_mul_ps(dh, dh));
    // Below 0.998 the root lies below 0.999: one part, no overflow.
    if (_mm_movemask_ps(_mm_andnot_ps(_mm_cmplt_ps(square, vshort), both)) == 0) {
      store_int(t.sparts + i, ione);
      sum = _mm_add_epi32(sum, ione);
      continue;
    }
    const __m128 parts = _mm_sqrt_ps(square);
    over |= _mm_movemask_ps(_mm_andnot_ps(_mm_cmplt_ps(parts, vmax), both));
    const __m128i m = _mm_add_epi32(
        _mm_and_si128(_mm_castps_si128(both), _mm_cvttps_epi32(_mm_min_ps(parts, vmax))), ione);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t.sparts + i), m);
    more |= _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(m, ione)));
    sum = _mm_add_epi32(sum, m);
  }
  std::int32_t lanes[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sum);
  std::int32_t total = 1 + lanes[0] + lanes[1] + lanes[2] + lanes[3];
  float highest = -std::numeric_limits<float>::infinity();
  for (; i < nwin; ++i) {
    std::int32_t m = 1;
    const float wh0 = t.wh[i];
    const float wh1 = t.wh[i + 1];
    highest = std::max(highest, wh1);
    if (wh0 < top && wh1 < top) {
      const float dh = wh1 - wh0;
      const float parts = std::sqrt(t.sdc2[i] + dh * dh);
      if (!(parts < static_cast<float>(kProfilePoints))) over = 1;
      m = static_cast<std::int32_t>(std::min(parts, static_cast<float>(kProfilePoints))) + 1;
    }
    t.sparts[i] = m;
    more |= m > 1 ? 1 : 0;
    total += m;
  }
  if (over != 0 || total > kProfilePoints) return false;

  // With one part to every pair the profile is the window's lines.
  const float* pc = t.wc;
  const float* ph = t.wh;
  std::int32_t np = nwin;
  std::int32_t pcur = pcur_one;
  if (more != 0) {
    place_points(t, nwin, t.c, t.sparts, pcur);
    pc = t.pc;
    ph = t.ph;
    np = t.np;
  }
  if (pcur == 0) return true;

  // When the profile is the window's lines and none of them stops the walks
  // or rises, the walks run to its ends and only the lines near c count.
  std::int32_t lo = 1;
  std::int32_t hi = np;
  if (more == 0) {
    highest = std::max(highest, greatest_of(high));
    if (highest < top && !(highest > ph[pcur] + t.lift)) {
      lo = w.near_lo;
      hi = w.near_hi;
    }
  }
  SlopeScan s;
  if (scan_vector<false>(pc, ph, lo, hi, pcur, top, t.lift, t.r2, t.band, s, &kCrossLimit)) {
    flag = true;
    return true;
  }
  flag = std::abs(s.xf - s.xb) < t.band || (both_slopes(s) && gap_above(s.maxslope, s.minslope, kCrossLimit));
  return true;
}

#endif

void along_scan(const CornerTables& t, std::int32_t k, SlopeScan& out) {
#if defined(__SSE2__)
  if (g_vector_profile) {
    scan_vector<true>(t.sx, t.sz, 1, t.ns, k, t.top, t.lift, t.r2, t.band, out);
    return;
  }
#endif
  slope_scan(t.sx, t.sz, t.ns, k, t.top, t.lift, t.r2, t.band, true, out);
}

/// The cross-profile test by cross_profile_flag; NotTame, with nothing done,
/// when the window is not a tame held one.
CrossEnd cross_profile_fast(CornerTables& t) {
  if (t.vx == nullptr || !t.tame) return CrossEnd::NotTame;
  std::int32_t current = 0;
  for (std::int32_t i = 1; i <= t.nwin; ++i) {
    if (t.wc[i] == t.c) {
      current = i;
      break;
    }
  }
#if defined(__SSE2__)
  if (g_vector_profile) {
    if (current == 0) return CrossEnd::Done;
    vector_state(t);
    const CrossWindow w = cross_window(t, current);
    for (std::int32_t k = 2; k <= t.ns - 3; ++k) {
      if (t.flag[k] != 0 || !(t.sz[k] < t.top)) continue;
      bool flag = false;
      if (!cross_flag_vector(t, t.sx[k], w, flag)) return CrossEnd::Overflow;
      if (flag) t.flag[k] = 1;
    }
    return CrossEnd::Done;
  }
#endif
  for (std::int32_t k = 2; k <= t.ns - 3; ++k) {
    if (t.flag[k] != 0 || !(t.sz[k] < t.top)) continue;
    bool flag = false;
    if (!cross_profile_flag(t, t.sx[k], current, flag)) return CrossEnd::Overflow;
    if (flag) t.flag[k] = 1;
  }
  return CrossEnd::Done;
}

}  // namespace

void test_cross_profile() {
  CornerTables& t = corner_tables();
  if (t.pardv || !t.has_sides) return;
  switch (cross_profile_fast(t)) {
    case CrossEnd::Done: return;
    case CrossEnd::Overflow: profile_overflow(kProfilePoints + 1); return;
    case CrossEnd::NotTame: break;
  }
  for (std::int32_t k = 2; k <= t.ns - 3; ++k) {
    if (t.flag[k] != 0 || !(t.sz[k] < t.top)) continue;
    float opening = 0.0f;
    profil(t.sx[k], t.sz[k], t.nwin, t.top, t.c, opening, t.r2, t.band, t.lift);
    if (opening > 1.3f) t.flag[k] = 1;
  }
}

bool test_cross_profile_in(CornerTables& t) {
  if (t.pardv || !t.has_sides) return true;
  return cross_profile_fast(t) == CrossEnd::Done;
}

void apply_run_rules() { apply_run_rules(corner_tables()); }

void apply_run_rules(CornerTables& t) {
  std::int32_t i = 1;
  while (i <= t.ns) {
    if (t.flag[i] == 0) {
      ++i;
      continue;
    }
    const std::int32_t first = i;
    std::int32_t last = i;
    for (std::int32_t j = i + 1; j <= t.ns; ++j) {
      if (t.flag[j] != 0) {
        last = j;
      } else if (j < t.ns && t.flag[j + 1] != 0) {
        t.flag[j] = 1;
        last = j;
      } else {
        break;
      }
    }
    float length = 0.0f;
    for (std::int32_t j = first; j < last; ++j) {
      const float dx = t.sx[j + 1] - t.sx[j];
      const float dz = t.sz[j + 1] - t.sz[j];
      length += std::sqrt(dx * dx + dz * dz);
    }
    if (length < kShortestRun) {
      for (std::int32_t j = first; j <= last; ++j) t.flag[j] = 0;
    }
    i = last + 1;
  }
}

void widen_runs() { widen_runs(corner_tables()); }

void widen_runs(CornerTables& t) {
  std::int32_t k = 4;
  while (k <= t.ns - 3) {
    if (t.flag[k - 1] == t.flag[k]) {
      ++k;
      continue;
    }
    t.mark[k - 1] = 1;
    t.mark[k] = 1;
    if (t.flag[k] != 0) {
      t.flag[k - 1] = 1;  // a run starts at k
      ++k;
    } else {
      t.flag[k] = 1;  // a run ended at k - 1
      k += 2;
    }
  }
}

void reset_positions() { reset_positions(corner_tables()); }

void reset_positions(CornerTables& t) {
  t.prev.pos = 1;
  t.next.pos = 1;
  for (std::int32_t i = 1; i <= t.nwin && i <= kWindowLines; ++i) t.wpos[i] = t.wfirst[i];
}

}  // namespace cornerpick

namespace cornerpick::concavity {
void reset_for_tests() {
  delete table_pointer();
  table_pointer() = new CornerTables();
}
void set_vector_profile_for_tests(bool on) { g_vector_profile = on; }
void set_angle_bound_for_tests(bool on) { g_angle_bound = on; }
void set_settled_check_for_tests(bool on) {
  g_settled_check = on;
  g_settled_samples = 0;
  g_settled_failures = 0;
}
std::int64_t settled_samples_for_tests() { return g_settled_samples; }
std::int64_t settled_failures_for_tests() { return g_settled_failures; }
}  // namespace cornerpick::concavity
