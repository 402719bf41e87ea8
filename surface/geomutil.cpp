/*
 * Measures and reshapes 3-D point data: distances feed circle radii, radii feed chordal steps, and
 * the steps feed the sample counts of nbpcrb and nbpsrf. nbpcrb comes first, because nbpsrf
 * rescales its points to the length found there. simpl3 and chncrb rewrite polylines in place, the
 * second through index lists. ptofs takes a normal from neighbouring surface points and falls back
 * on nrmofs. Settings and scratch storage live in one process-wide State, so calls that use it
 * must not overlap.
 */
#include "surface/geomutil.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "services/channels.h"
#include "services/errfuns.h"

namespace surface {

namespace {

// Must stay above the 90000 limit tested by separator(), or the separators chncrb writes would be
// read as points.
constexpr float kSeparator = 99999.0f;
// Neighbouring pieces have at least one separator between them, so 29999 slots hold at most 15000
// one-point pieces; this bound gives 15001.
constexpr std::int32_t kMaxPieces = kPolylineCapacity / 2 + 1;
// Bounds of the normal search of nrmofs: halvings of the step and steps.
constexpr int kMaxHalvings = 40;
// Halvings use up loop passes too, so this limits the total number of trial points of one search.
constexpr int kMaxSteps = 1000;

// Holds both lasting settings and scratch storage. The settings persist between calls, while the
// chncrb lists are filled afresh before they are read.
struct State {
  OffsetBlock offset;
  float step_factor = 1.0f;
  float tolerance = 0.005f;
  std::int32_t log = 0;
  // Scratch points of the offset routines (pntsrf leaves them as they are).
  std::array<float, 3> s0{};
  std::array<float, 3> s1{};
  std::array<float, 3> s2{};
  // Scratch lists of chncrb.
  std::array<std::int32_t, kMaxPieces> piece_first{};
  std::array<std::int32_t, kMaxPieces> piece_last{};
  std::array<bool, kMaxPieces> piece_used{};
  std::array<std::int32_t, kPolylineCapacity> out{};
  std::array<float, kPolylineCapacity> tx{};
  std::array<float, kPolylineCapacity> ty{};
  std::array<float, kPolylineCapacity> tz{};
};

// Allocated on first use and not deleted, so the references handed out by the accessors stay valid
// until the process ends.
State& state() {
  static State* s = new State;
  return *s;
}

float length3(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

float distance(const float* a, const float* b) { return length3(b[0] - a[0], b[1] - a[1], b[2] - a[2]); }

// Integer part of a non-negative count estimate, kept within 32 bits.
std::int32_t truncated(float v) {
  // Written as a negated comparison so that NaN also gives 0. The cap below comes before the cast,
  // because converting a float outside the integer range is undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= 2.0e9f) return 2000000000;
  return static_cast<std::int32_t>(v);
}

// Radius of the circle through points i-1, i, i+1 of a point list.
float radius_at(const float* points, std::int32_t i) {
  // Rearranges three consecutive points into the one-array-per-coordinate layout that rad3pt
  // reads. Point i needs a neighbour on both sides, which is why the callers loop from 1 to n - 1.
  const float* p0 = points + 3 * (i - 1);
  const float* p1 = points + 3 * i;
  const float* p2 = points + 3 * (i + 1);
  const float xs[3] = {p0[0], p1[0], p2[0]};
  const float ys[3] = {p0[1], p1[1], p2[1]};
  const float zs[3] = {p0[2], p1[2], p2[2]};
  float r = 0.0f;
  rad3pt(xs, ys, zs, r);
  return r;
}

// Chord whose sagitta is the tolerance t on a circle of radius r. A
// tolerance beyond the radius takes the diameter, so that the root stays
// defined.
float chord_for(float r, float t) {
  // With r = 1 and t = 0.005, rt is 0.995 and the chord is 2 * sqrt(1 - 0.990025), about 0.19975.
  if (t > r) t = r;
  const float rt = r - t;
  return 2.0f * std::sqrt(r * r - rt * rt);
}

// Step of the 3-D sampling for a radius.
float curve_step(float r) {
  // The 999999 that rad3pt returns for a straight or tiny arc lands here and gets the fixed step
  // of 20.
  if (r > 90000.0f) return 20.0f;
  if (r > 9000.0f) r = 9000.0f;
  if (r < 0.3f) r = 0.3f;
  float t = chordal_tolerance();
  // Wide arcs use a quarter of the tolerance, which halves the step: at tolerance 0.005 it is
  // about 1.41 for radius 50 but about 0.71 just above it.
  if (r > 50.0f) t = t / 4.0f;
  float s = chord_for(r, t);
  if (s < 0.02f) s = 0.02f;
  return s;
}

bool separator(float x) { return x > 90000.0f; }

// Sum of the coordinate differences between two points numbered from 1. It is not the straight
// distance: a gap of 0.1 on each axis counts as 0.3 against the tolerance of chncrb.
float l1(const float* x, const float* y, const float* z, std::int32_t i, std::int32_t j) {
  return std::abs(x[i - 1] - x[j - 1]) + std::abs(y[i - 1] - y[j - 1]) + std::abs(z[i - 1] - z[j - 1]);
}

}  // namespace

OffsetBlock& offset() { return state().offset; }
float& step_count_factor() { return state().step_factor; }
float& chordal_tolerance() { return state().tolerance; }
std::int32_t& log_channel() { return state().log; }

float dist3(const float& x1, const float& y1, const float& z1, const float& x2, const float& y2,
            const float& z2) {
  return std::sqrt(dis3sq(x1, y1, z1, x2, y2, z2));
}

float dis3sq(const float& x1, const float& y1, const float& z1, const float& x2, const float& y2,
             const float& z2) {
  const float dx = x2 - x1;
  const float dy = y2 - y1;
  const float dz = z2 - z1;
  return dx * dx + dy * dy + dz * dz;
}

void dist3p(const float* a, const float* b, float& result) { result = distance(a, b); }

float dstseg(const float& x, const float& y, const float& z, const float& ax, const float& ay,
             const float& az, const float& bx, const float& by, const float& bz) {
  const float dx = bx - ax;
  const float dy = by - ay;
  const float dz = bz - az;
  const float d2 = dx * dx + dy * dy + dz * dz;
  // Also keeps the division by d2 below away from zero.
  if (d2 <= 0.0001f) return dist3(x, y, z, ax, ay, az);
  const float t = ((x - ax) * dx + (y - ay) * dy + (z - az) * dz) / d2;
  // Callers see 1000 as an ordinary distance. In simpl3 it exceeds a usual tolerance, so a point
  // that projects beyond the chord is retained.
  if (t < 0.0f || t > 1.0f) return 1000.0f;
  return dist3(x, y, z, ax + t * dx, ay + t * dy, az + t * dz);
}

void rad3pt(const float* xs, const float* ys, const float* zs, float& radius) {
  // h is half the chord and e below is the height of the middle point over it. From r^2 = h^2 + (r
  // - e)^2 follows r = (e^2 + h^2) / 2e, which is exact when the middle point is equally far from
  // both ends. For (-1,0), (0,1), (1,0) both are 1 and so is the radius.
  const float h = dist3(xs[0], ys[0], zs[0], xs[2], ys[2], zs[2]) / 2.0f;
  if (h < 0.002f) {
    radius = 999999.0f;
    return;
  }
  const float e = dstseg(xs[1], ys[1], zs[1], xs[0], ys[0], zs[0], xs[2], ys[2], zs[2]);
  if (e < 0.0001f) {
    radius = 999999.0f;
    return;
  }
  radius = (e * e + h * h) / (2.0f * e);
}

void rayyz(const float* xs, const float* ys, const float* zs, float& radius) {
  const float d12 = dist3(xs[0], ys[0], zs[0], xs[1], ys[1], zs[1]);
  const float yz12 = std::sqrt((ys[1] - ys[0]) * (ys[1] - ys[0]) + (zs[1] - zs[0]) * (zs[1] - zs[0]));
  const float yz23 = std::sqrt((ys[2] - ys[1]) * (ys[2] - ys[1]) + (zs[2] - zs[1]) * (zs[2] - zs[1]));
  // Rejects points that are too close or that run mainly along x, where the projection is too
  // short to give a usable circle. Both projected lengths are compared with the first 3-D length.
  if (d12 < 0.02f || yz12 < 0.4f * d12 || yz23 < 0.4f * d12) {
    radius = 9999900.0f;
    return;
  }
  const float y1 = ys[0];
  const float z1 = zs[0];
  const float dy2 = ys[1] - y1;
  // The elimination below divides by dy2, so a first edge nearly parallel to z has no solution
  // here even if the circle exists.
  if (std::abs(dy2) < 0.01f) {
    radius = 9999999.0f;
    return;
  }
  const float dz2 = zs[1] - z1;
  const float dy3 = ys[2] - y1;
  const float dz3 = zs[2] - z1;
  // The bisector of P1P2 gives yc in terms of zc; putting it into the bisector of P1P3 leaves coef
  // * zc = b3 - dy3 * b2 / dy2. A coef near zero means the projections are in line. For (y, z) =
  // (0,0), (1,1), (2,0): k = -2, coef = -4, zc = 0, yc = 1, radius 1.
  const float k = -2.0f * dz2 / dy2;
  const float coef = k * dy3 + 2.0f * dz3;
  if (std::abs(coef) < 0.0001f) {
    radius = 9999999.0f;
    return;
  }
  // Bisector equations: 2.dy.yc + 2.dz.zc = |P|^2 - |P1|^2 for P2 and P3.
  const float b2 = ys[1] * ys[1] + zs[1] * zs[1] - (y1 * y1 + z1 * z1);
  const float b3 = ys[2] * ys[2] + zs[2] * zs[2] - (y1 * y1 + z1 * z1);
  const float zc = (b3 - dy3 * b2 / dy2) / coef;
  const float yc = (b2 / dy2 + k * zc) / 2.0f;
  radius = std::sqrt((yc - y1) * (yc - y1) + (zc - z1) * (zc - z1));
}

// Compares the directions A to B and B to G: 1 means straight on, 0 a right angle and -1 a full
// reversal.
void cosang(const float* a, const float* b, const float* g, float& result) {
  const float ab = distance(a, b);
  const float bg = distance(b, g);
  if (ab < 0.01f || bg < 0.01f) {
    result = 1.0f;
    return;
  }
  result = ((g[0] - b[0]) * (b[0] - a[0]) + (g[1] - b[1]) * (b[1] - a[1]) + (g[2] - b[2]) * (b[2] - a[2])) /
           (ab * bg);
}

void provct(const float* a, const float* b, float* result) {
  // The products go to locals first, so result may be the same array as a or b.
  const float x = a[1] * b[2] - a[2] * b[1];
  const float y = a[2] * b[0] - a[0] * b[2];
  const float z = a[0] * b[1] - a[1] * b[0];
  result[0] = x;
  result[1] = y;
  result[2] = z;
}

// The four values form the plane through A at right angles to AB: A = (1,0,0) and B = (3,0,0) give
// (1, 0, 0, -1). Only exactly coincident points are rejected; dirpln adds a minimum length.
void plndir(const float* a, const float* b, float* plane) {
  const float len = distance(a, b);
  if (len == 0.0f) {
    plane[0] = plane[1] = plane[2] = plane[3] = 0.0f;
    return;
  }
  plane[0] = (b[0] - a[0]) / len;
  plane[1] = (b[1] - a[1]) / len;
  plane[2] = (b[2] - a[2]) / len;
  plane[3] = -(plane[0] * a[0] + plane[1] * a[1] + plane[2] * a[2]);
}

void dirpln(const float* a, const float* b, float* plane, std::int32_t& ok) {
  // On this exit the plane array is left unwritten, so callers must test ok before reading it.
  if (distance(a, b) < 0.01f) {
    ok = 0;
    return;
  }
  plndir(a, b, plane);
  ok = 1;
}

void nrm3pt(const float* a, const float* b, const float* g, float* normal, std::int32_t& orient) {
  orient = 0;
  normal[0] = normal[1] = normal[2] = 0.0f;
  const float ab = distance(a, b);
  const float ag = distance(a, g);
  const float bg = distance(b, g);
  if (ab < 0.01f || ag < 0.01f || bg < 0.01f) return;
  const float u[3] = {(b[0] - a[0]) / ab, (b[1] - a[1]) / ab, (b[2] - a[2]) / ab};
  const float w[3] = {(g[0] - a[0]) / ag, (g[1] - a[1]) / ag, (g[2] - a[2]) / ag};
  float n[3];
  provct(u, w, n);
  const float len = length3(n[0], n[1], n[2]);
  // The edges were made unit length, so len is the sine of the angle at A. The limit rejects
  // angles within about 1.15 degrees of 0 or 180, whatever the size of the triangle.
  if (len < 0.02f) return;
  orient = 1;
  // orient records the reversal, so normal times orient gives back the direction set by the order
  // of the points. A normal with z = 0 is not reversed and reports 1.
  if (n[2] < 0.0f) {
    orient = -1;
    n[0] = -n[0];
    n[1] = -n[1];
    n[2] = -n[2];
  }
  normal[0] = n[0] / len;
  normal[1] = n[1] / len;
  normal[2] = n[2] / len;
}

void nrm3pr(const float* record, float* normal, std::int32_t& orient) {
  nrm3pt(record, record + 3, record + 6, normal, orient);
}

void nrmtri(const float* record, float* normal, std::int32_t& orient) {
  const float* p1 = record;
  const float* p2 = record + 3;
  const float* p3 = record + 6;
  orient = 0;
  normal[0] = normal[1] = normal[2] = 0.0f;
  if (distance(p1, p2) < 0.02f || distance(p2, p3) < 0.02f || distance(p3, p1) < 0.02f) return;
  const float e1[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  const float e2[3] = {p3[0] - p1[0], p3[1] - p1[1], p3[2] - p1[2]};
  float n[3];
  provct(e1, e2, n);
  const float len = length3(n[0], n[1], n[2]);
  // The edges are not normalised here, so len is twice the area and only a product of exactly zero
  // is rejected; thin triangles that nrm3pt refuses still get a normal.
  if (len == 0.0f) return;
  orient = 1;
  if (n[2] < 0.0f) {
    orient = -1;
    n[0] = -n[0];
    n[1] = -n[1];
    n[2] = -n[2];
  }
  normal[0] = n[0] / len;
  normal[1] = n[1] / len;
  normal[2] = n[2] / len;
}

void nrmtrz(const float* record, float* normal, std::int32_t& orient) {
  nrmtri(record, normal, orient);
  // Near-vertical triangles are refused through orient alone; the normal computed by nrmtri stays
  // in place.
  if (normal[2] < 0.0001f) orient = 0;
}

void intlin(const float& x1, const float& y1, const float& x2, const float& y2, const float& x, float& y,
            std::int32_t& found, const float& eps) {
  found = 0;
  const float lo = x1 < x2 ? x1 : x2;
  const float hi = x1 < x2 ? x2 : x1;
  if (x < lo || x > hi) return;
  const float dx = x2 - x1;
  // The separate test for zero covers an eps of 0 or less. On each exit with found = 0, y keeps
  // its former value.
  if (std::abs(dx) < eps || dx == 0.0f) return;
  // Between (0,0) and (10,5), x = 4 gives y = 2. The end points themselves count as inside.
  y = y1 + (x - x1) / dx * (y2 - y1);
  found = 1;
}

void nbpcrb(const float* points, std::int32_t& count, float& length, const std::int32_t& intervals) {
  const std::int32_t n = intervals;
  float rmin = 999999.0f;
  float local_max = 0.0f;
  for (std::int32_t i = 1; i <= n - 1; ++i) {
    const float r = radius_at(points, i);
    if (r < rmin) rmin = r;
    const float s = curve_step(r);
    const float before = distance(points + 3 * (i - 1), points + 3 * i);
    const float after = distance(points + 3 * i, points + 3 * (i + 1));
    // Estimates the whole count as if each of the n intervals needed as many samples as the two
    // around this point do on average. It exceeds the overall estimate when a long interval sits
    // at a tight bend.
    const float local = ((before + after) / s) / 2.0f * static_cast<float>(n);
    if (local > local_max) local_max = local;
  }
  float total = 0.0f;
  for (std::int32_t i = 1; i <= n; ++i) total += distance(points + 3 * (i - 1), points + 3 * i);
  // The overall estimate applies the step of the tightest radius to the full length. For (-1,0),
  // (0,1), (1,0) the length 2.828 over 0.19975 gives 14, plus 2 makes 16, while the local estimate
  // is 14, so 16 is returned.
  const float s = curve_step(rmin);
  std::int32_t c = truncated(total / s);
  // The cap is tested before adding 2, so the sum stays within 32 bits.
  c = c > 2000000000 - 2 ? 2000000000 : c + 2;
  if (c < 2) c = 2;
  const std::int32_t by_local = truncated(local_max);
  if (by_local > c) c = by_local;
  count = c;
  length = total;
  const float ends = n > 0 ? distance(points, points + 3 * n) : 0.0f;
  // A curve shorter than one step whose ends lie closer than half its length has folded back on
  // itself. Its length is reported as 0.01, which is below the 0.1 limit of nbpsrf and so yields a
  // count of 0 there.
  if (c == 2 && total / 2.0f > ends && total > 0.01f) {
    length = 0.01f;
  }
}

void nbpsrf(float* points, std::int32_t& count, const float& length, const std::int32_t& intervals) {
  const std::int32_t n = intervals;
  // Changes the caller's points even when the routine then returns with count 0, so a second call
  // on the same array applies the factor again.
  for (std::int32_t i = 0; i <= n; ++i) points[3 * i + 1] *= step_count_factor();
  count = 0;
  if (length < 0.1f) return;
  auto plane_length = [&] {
    float s = 0.0f;
    for (std::int32_t i = 1; i <= n; ++i) {
      const float dx = points[3 * i] - points[3 * (i - 1)];
      const float dy = points[3 * i + 1] - points[3 * (i - 1) + 1];
      s += std::sqrt(dx * dx + dy * dy);
    }
    return s;
  };
  const float s = plane_length();
  if (s < 0.001f) return;
  // Makes the parameter-plane length equal to the 3-D length, so that radii and steps are on the
  // scale of the tolerance. The third coordinate is not rescaled, though radius_at still reads it.
  const float scale = length / s;
  for (std::int32_t i = 0; i <= n; ++i) {
    points[3 * i] *= scale;
    points[3 * i + 1] *= scale;
  }
  float rmin = 999999.0f;
  for (std::int32_t i = 1; i <= n - 1; ++i) {
    const float r = radius_at(points, i);
    if (r < rmin) rmin = r;
  }
  // This step rule differs from curve_step: the straight step is 20000, the tolerance is not
  // quartered and the floor is 0.2. Radius 1 gives 0.19975, raised to 0.2, so a length of 9.9
  // needs 49 + 1 = 50 samples.
  float step = 20000.0f;
  if (rmin <= 90000.0f) {
    float r = rmin;
    if (r > 9000.0f) r = 9000.0f;
    if (r < 0.3f) r = 0.3f;
    step = chord_for(r, chordal_tolerance());
    if (step < 0.2f) step = 0.2f;
  }
  const std::int32_t c = truncated(plane_length() / step);
  count = c > 2000000000 - 1 ? 2000000000 : c + 1;
}

void simpl3(float* x, float* y, float* z, std::int32_t& n, const float& tolerance) {
  if (n <= 1) return;
  auto point = [&](std::int32_t i, float* p) {
    p[0] = x[i - 1];
    p[1] = y[i - 1];
    p[2] = z[i - 1];
  };
  // Retained points are moved to the front as they are found: each lies at
  // or after the slot it moves to, and the scan only looks further on.
  std::int32_t kept = 0;
  auto keep = [&](std::int32_t i) {
    x[kept] = x[i - 1];
    y[kept] = y[i - 1];
    z[kept] = z[i - 1];
    ++kept;
  };
  const std::int32_t last = n;
  keep(1);
  // a is the last retained point and e the candidate end of a chord from it. The chord grows while
  // the points between stay close to it; otherwise e - 1 is retained and becomes the new a.
  std::int32_t a = 1;
  std::int32_t e = a + 2;
  while (e <= last) {
    float pa[3], pb[3], pc[3];
    point(e - 2, pa);
    point(e - 1, pb);
    point(e, pc);
    float c = 1.0f;
    cosang(pa, pb, pc, c);
    // A cosine below 0.9 is a turn of more than about 26 degrees at e - 1, which is kept as a
    // corner even if it lies within the tolerance.
    const bool sharp = c < 0.9f;
    bool ends = false;
    for (std::int32_t m = a + 1; m <= e - 1 && !ends; ++m) {
      const float d = dstseg(x[m - 1], y[m - 1], z[m - 1], x[a - 1], y[a - 1], z[a - 1], x[e - 1], y[e - 1],
                             z[e - 1]);
      // A separator at either end stops the chord, so the points on both sides of a gap survive
      // and separate pieces are not merged.
      if (d > tolerance || separator(x[e - 1]) || separator(x[a - 1])) {
        ends = true;
      } else if (sharp || e - a > 20) {
        ends = true;
      }
    }
    if (ends) {
      keep(e - 1);
      a = e - 1;
      e = a + 2;
    } else {
      ++e;
    }
  }
  // The loop retains e - 1 at most, so the last point has not been stored yet and is not
  // duplicated here.
  keep(last);
  n = kept;
}

void chncrb(float* x, float* y, float* z, std::int32_t& n, const float& tolerance) {
  constexpr std::string_view routine = "chncrb";
  constexpr std::string_view table = "points";
  const std::int32_t max = kPolylineCapacity - 1;
  services::tabcheck(routine.data(), static_cast<std::int32_t>(routine.size()), table.data(),
                     static_cast<std::int32_t>(table.size()), max, n);
  State& st = state();
  const std::int32_t sep = kPolylineCapacity;
  // The separator gets a slot of its own, so an index list can refer to it like any point. This
  // overwrites slot 30000, hence the limit of 29999 on n.
  x[sep - 1] = kSeparator;
  y[sep - 1] = kSeparator;
  z[sep - 1] = kSeparator;

  std::int32_t pieces = 0;
  // Splits the input into runs of points; leading, trailing and repeated separators produce no
  // empty pieces.
  for (std::int32_t i = 1; i <= n;) {
    if (separator(x[i - 1])) {
      ++i;
      continue;
    }
    std::int32_t j = i;
    while (j + 1 <= n && !separator(x[j])) ++j;
    st.piece_first[static_cast<std::size_t>(pieces)] = i;
    st.piece_last[static_cast<std::size_t>(pieces)] = j;
    st.piece_used[static_cast<std::size_t>(pieces)] = false;
    ++pieces;
    i = j + 1;
  }

  // Every piece of p points gives at most p indices and each chain one
  // separator, so the output holds at most n + 1 <= 30000 indices.
  std::int32_t out = 0;
  // The chains are built as indices, so the coordinates stay readable while pieces are reordered
  // and reversed.
  auto emit = [&](std::int32_t i) { st.out[static_cast<std::size_t>(out++)] = i; };
  for (std::int32_t k = 0; k < pieces; ++k) {
    const auto ku = static_cast<std::size_t>(k);
    if (st.piece_used[ku]) continue;
    st.piece_used[ku] = true;
    for (std::int32_t i = st.piece_first[ku]; i <= st.piece_last[ku]; ++i) emit(i);
    bool appended = false;
    // Grows the chain at its tail only, each time taking the unused piece with the nearest end. On
    // a tie the later piece wins, and a piece's last point wins over its first.
    for (;;) {
      const std::int32_t e = st.out[static_cast<std::size_t>(out - 1)];
      std::int32_t best = -1;
      bool best_first = true;
      float best_d = 0.0f;
      for (std::int32_t q = 0; q < pieces; ++q) {
        const auto qu = static_cast<std::size_t>(q);
        if (st.piece_used[qu]) continue;
        const float df = l1(x, y, z, e, st.piece_first[qu]);
        if (best < 0 || df <= best_d) {
          best = q;
          best_first = true;
          best_d = df;
        }
        const float dl = l1(x, y, z, e, st.piece_last[qu]);
        if (dl <= best_d) {
          best = q;
          best_first = false;
          best_d = dl;
        }
      }
      // The comparison is strict, so a tolerance of 0 joins nothing, not even pieces with
      // identical ends.
      if (best < 0 || !(best_d < tolerance)) break;
      const auto bu = static_cast<std::size_t>(best);
      // The piece's near end is skipped because the chain's tail already stands for it, and a
      // piece met at its last point is run backwards. With points 1, 2, a separator, then 4, 5
      // where 5 meets 2, the output is 1, 2, 4, separator, so n becomes 4.
      if (best_first) {
        for (std::int32_t i = st.piece_first[bu] + 1; i <= st.piece_last[bu]; ++i) emit(i);
      } else {
        for (std::int32_t i = st.piece_last[bu] - 1; i >= st.piece_first[bu]; --i) emit(i);
      }
      st.piece_used[bu] = true;
      appended = true;
    }
    const std::int32_t first = st.piece_first[ku];
    const std::int32_t last_out = st.out[static_cast<std::size_t>(out - 1)];
    // A joined chain that returns to its start is closed exactly by copying the last point over
    // the first. A chain of a single piece is left as it was.
    if (appended && l1(x, y, z, last_out, first) < tolerance) {
      x[first - 1] = x[last_out - 1];
      y[first - 1] = y[last_out - 1];
      z[first - 1] = z[last_out - 1];
    }
    emit(sep);
  }

  // Gathers into scratch arrays before copying back, since a source index may lie before or after
  // its destination and a direct move could overwrite points still needed.
  for (std::int32_t i = 0; i < out; ++i) {
    const std::int32_t src = st.out[static_cast<std::size_t>(i)];
    st.tx[static_cast<std::size_t>(i)] = x[src - 1];
    st.ty[static_cast<std::size_t>(i)] = y[src - 1];
    st.tz[static_cast<std::size_t>(i)] = z[src - 1];
  }
  for (std::int32_t i = 0; i < out; ++i) {
    x[i] = st.tx[static_cast<std::size_t>(i)];
    y[i] = st.ty[static_cast<std::size_t>(i)];
    z[i] = st.tz[static_cast<std::size_t>(i)];
  }
  n = out;
}

void spnknt(const float* knots, const std::int32_t& first, const std::int32_t& last, float& u, float& start,
            float& end) {
  auto t = [&](std::int32_t i) { return knots[i - 1]; };
  const float tl = t(last);
  // Moves u just below the last knot. The step doubles until the subtraction changes the float:
  // 1e-7 is enough at a knot of 1, while at 100 it must reach 6.4e-6. The caller's u is changed.
  float step = 1.0e-7f;
  // A finite last knot is passed after a few dozen doublings.
  while (std::isfinite(tl) && u >= tl && step < 1.0e38f) {
    u = tl - step;
    step = step * 2.0f;
  }
  if (u < t(first)) u = t(first);
  // The span is searched from the start of the array, never past the last knot.
  for (std::int32_t i = 1; i < last; ++i) {
    // The half-open test passes over repeated knots, so a span found here has a length above zero
    // and the caller can divide by it.
    if (t(i) <= u && u < t(i + 1)) {
      start = t(i);
      end = t(i + 1);
      return;
    }
  }
  // Reached when no span holds u, for example when u is NaN.
  start = t(last > 1 ? last - 1 : last);
  end = tl;
}

void pntsrf(const std::int32_t& surface, const float& u, const float& v, float* point) {
  (void)surface;
  (void)u;
  (void)v;
  (void)point;
}

void uvsrf(const float& u, const float& v) {
  (void)u;
  (void)v;
}

void ptofs(const std::int32_t& surface, const float& u, const float& v, float* point) {
  State& st = state();
  const OffsetBlock& o = st.offset;
  pntsrf(surface, u, v, point);
  // An offset smaller than 0.01 in size counts as none, and the point is left at its base
  // position.
  if (std::abs(o.d) < 0.01f) return;
  // Without step counts there is no parameter step to take.
  if (o.nu <= 0 || o.nv <= 0) return;
  const float du = (o.umax - o.umin) / static_cast<float>(o.nu);
  const float dv = (o.vmax - o.vmin) / static_cast<float>(o.nv);
  float su = 1.0f;
  // At the upper end of the range the neighbour is taken one step back instead, so that it stays
  // inside. That reverses one edge and therefore the cross product; su and sv record this.
  if (u + du > o.umax) {
    su = -1.0f;
    pntsrf(surface, u - du, v, st.s1.data());
  } else {
    pntsrf(surface, u + du, v, st.s1.data());
  }
  float sv = 1.0f;
  if (v + dv > o.vmax) {
    sv = -1.0f;
    pntsrf(surface, u, v - dv, st.s2.data());
  } else {
    pntsrf(surface, u, v + dv, st.s2.data());
  }
  // The order point, u neighbour, v neighbour fixes the side the normal points to, which the signs
  // below depend on.
  float record[9] = {point[0], point[1], point[2], st.s1[0], st.s1[1], st.s1[2], st.s2[0], st.s2[1], st.s2[2]};
  float n[3] = {0.0f, 0.0f, 0.0f};
  std::int32_t orient = 0;
  nrm3pr(record, n, orient);
  if (orient != 0) {
    // Undoes both the backward steps and the upward turn, so the offset stays on one side of the
    // surface. With u stepped back and the normal reversed, su and orient are both -1 and f is d.
    const float f = su * static_cast<float>(orient) * sv * o.d;
    for (int k = 0; k < 3; ++k) point[k] = point[k] + n[k] * f;
    return;
  }
  // The neighbours at (u, v) are too close or in line, so the normal at the reference pair is
  // used. It already includes orient, and is zero if that fails too, which leaves the point
  // unmoved. The call overwrites s1 and s2, which are no longer needed here.
  nrmofs(surface, n);
  for (int k = 0; k < 3; ++k) point[k] = point[k] + n[k] * o.d;
}

void nrmofs(const std::int32_t& surface, float* normal) {
  State& st = state();
  const OffsetBlock& o = st.offset;
  pntsrf(surface, o.ur, o.vr, st.s0.data());
  // Searches along one parameter from the reference value r; `at` gives the
  // point at a parameter value. The halvings and the steps are bounded, and a
  // step that no longer moves the parameter ends the search.
  auto search = [&](float r, float range, auto at, float* p) {
    // Starts a tenth of the range away. A gap above 0.1 halves the step and restarts from r, a gap
    // below 0.01 moves one step further, and anything between is accepted. The lower limit matches
    // the shortest edge nrm3pt takes.
    float d = range / 10.0f;
    float par = r + d;
    int halvings = 0;
    for (int steps = 0; steps < kMaxSteps; ++steps) {
      at(par, p);
      const float gap = distance(st.s0.data(), p);
      if (gap > 0.1f && halvings < kMaxHalvings) {
        d = d / 2.0f;
        ++halvings;
        par = r + d;
        continue;
      }
      if (gap >= 0.01f) return;
      const float next = par + d;
      if (!(d > 0.0f) || next == par || !(next < 2.0f * r)) return;
      par = next;
    }
  };
  search(o.ur, o.umax - o.umin, [&](float p, float* out) { pntsrf(surface, p, o.vr, out); }, st.s1.data());
  search(o.vr, o.vmax - o.vmin, [&](float p, float* out) { pntsrf(surface, o.ur, p, out); }, st.s2.data());
  float record[9] = {st.s0[0], st.s0[1], st.s0[2], st.s1[0], st.s1[1], st.s1[2], st.s2[0], st.s2[1], st.s2[2]};
  std::int32_t orient = 0;
  nrm3pr(record, normal, orient);
  // Failure is only reported, to the console and to the log if a channel is set. Execution goes on
  // with orient 0, so the caller receives a zero normal.
  if (orient == 0) {
    (void)services::write_free(services::kConsoleOutput, {"Software error offset surface kvlgen51"});
    if (st.log != 0) (void)services::write_line(st.log, " Software error  offset surface kvlgen51 ");
    (void)services::write_free(services::kConsoleOutput, {record[0], record[1], record[2], record[3], record[4],
                                                          record[5], record[6], record[7], record[8]});
    (void)services::write_free(services::kConsoleOutput,
                               {normal[0], normal[1], normal[2], static_cast<float>(orient)});
  }
  // Turns the normal back to the side given by the u and v directions, so ptofs can apply the
  // distance without a further sign.
  const auto f = static_cast<float>(orient);
  normal[0] = normal[0] * f;
  normal[1] = normal[1] * f;
  normal[2] = normal[2] * f;
}

}  // namespace surface

namespace surface::geomutil {
void reset_for_tests() {
  surface::State& s = surface::state();
  // The lists of chncrb are not cleared, because each call writes the entries it reads.
  s.offset = surface::OffsetBlock{};
  s.step_factor = 1.0f;
  s.tolerance = 0.005f;
  s.log = 0;
  s.s0.fill(0.0f);
  s.s1.fill(0.0f);
  s.s2.fill(0.0f);
}
}  // namespace surface::geomutil
