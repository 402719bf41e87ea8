#include "calclib/maths.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace calclib {

namespace {

// Thresholds of the individual routines.
constexpr float kOrientvFlat = 0.0001f;      // orientv: |b| below it counts as parallel
constexpr float kProjMinSquare = 1.0e-7f;    // projseg: shortest squared segment length
constexpr float kPtdivMinDenominator = 0.00001f;
constexpr float kShortSegment = 0.00001f;    // prolseg, decseg
constexpr float kProlsegMinDistance = 0.00001f;
constexpr float kIntsegEps = 1.0e-7f;        // intseg: box test, shared ends, |D|
constexpr float kIntsegTol = 0.002f;         // intseg: acceptance window around both boxes
constexpr float kIntsegOriginStart = 1.0e7f;
constexpr float kIntsegAgreement = 1.0e-4f;  // intseg: float crossing kept this close to the double one
constexpr float kIntsegFar = 1.0e30f;        // intseg: a crossing beyond it is refused
constexpr float kDivsegMinStep = 1.0e-6f;
constexpr float kDivsegMinLength = 1.0e-4f;
constexpr std::int32_t kDivsegMaxParts = 1000;
constexpr float kIntcerTol = 0.00001f;
constexpr float kShellPassScale = 1.4427f;   // 1 / ln 2, as the pass count has always used it
constexpr float kShellPassOffset = 0.00001f;

float square(float v) { return v * v; }

float length3(float dx, float dy, float dz) {
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Cross product u x w.
void cross(float ux, float uy, float uz, float wx, float wy, float wz, float& cx,
           float& cy, float& cz) {
  cx = uy * wz - uz * wy;
  cy = uz * wx - ux * wz;
  cz = ux * wy - uy * wx;
}

float signed_area(float x1, float y1, float x2, float y2, float x3, float y3) {
  return ((y3 - y1) * (x2 - x1) - (y2 - y1) * (x3 - x1)) / 2.0f;
}

// True when the two points agree within eps in both coordinates.
bool same_point(float ax, float ay, float bx, float by, float eps) {
  return std::abs(ax - bx) < eps && std::abs(ay - by) < eps;
}

// Origin of the shifted frame of intseg along one axis: of the extreme
// coordinates (started at +-1e7), the one of larger magnitude, the minimum on
// a tie, truncated toward zero. Truncation stays in float, so that no
// coordinate can overflow an integer conversion.
float shift_origin(float a, float b, float c, float d) {
  const float lo = std::min({kIntsegOriginStart, a, b, c, d});
  const float hi = std::max({-kIntsegOriginStart, a, b, c, d});
  const float pick = std::abs(hi) > std::abs(lo) ? hi : lo;
  return std::trunc(pick);
}

bool within(float v, float a, float b, float tol) {
  return v >= std::min(a, b) - tol && v <= std::max(a, b) + tol;
}

// One Shell sort, numbered from 1: halves the gap once per pass, for the
// number of passes given by log2 of n. The count can exceed the number of
// halvings by one, so the passes stop when the gap reaches 0 (a gap of 0
// would exchange an element with itself forever).
template <typename Swap>
void shell_sort(std::int32_t n, float* x, Swap exchange) {
  if (n <= 0) return;
  const auto passes = static_cast<std::int32_t>(
      std::log(static_cast<float>(n)) * kShellPassScale + kShellPassOffset);
  std::int32_t g = n;
  for (std::int32_t pass = 1; pass <= passes; ++pass) {
    g /= 2;
    if (g == 0) break;
    for (std::int32_t j = 1; j <= n - g; ++j) {
      for (std::int32_t i = j; i > 0 && x[i - 1] >= x[i + g - 1]; i -= g) {
        exchange(i - 1, i + g - 1);
      }
    }
  }
}

// Straight insertion, numbered from 1; each element moves left past the
// elements strictly greater than it.
template <typename Move>
void insertion_sort(std::int32_t n, float* x, Move move) {
  for (std::int32_t i = 2; i <= n; ++i) {
    std::int32_t j = i - 1;
    while (j >= 1 && x[j - 1] > x[i - 1]) --j;
    // Element i goes to place j + 1; the run j + 1 .. i - 1 moves up by one.
    if (j + 1 < i) move(j, i - 1);
  }
}

}  // namespace

// --- Distances and signs -----------------------------------------------------

void dist3d(const float& x1, const float& y1, const float& z1, const float& x2,
            const float& y2, const float& z2, float& d) {
  d = length3(x2 - x1, y2 - y1, z2 - z1);
}

void distptd(const float& px, const float& py, const float& pz, const float& ax,
             const float& ay, const float& az, const float& bx, const float& by,
             const float& bz, float& d) {
  const float ux = bx - ax, uy = by - ay, uz = bz - az;
  const float lab = length3(ux, uy, uz);
  // A length of 0 also covers differences so small that their squares vanish.
  if (lab == 0.0f) {
    d = no_result;
    return;
  }
  float cx, cy, cz;
  cross(ux, uy, uz, px - ax, py - ay, pz - az, cx, cy, cz);
  d = length3(cx, cy, cz) / lab;
}

void distdd(const float& a1x, const float& a1y, const float& a1z, const float& a2x,
            const float& a2y, const float& a2z, const float& b1x, const float& b1y,
            const float& b1z, const float& b2x, const float& b2y, const float& b2z,
            float& d) {
  float cx, cy, cz;
  cross(a2x - a1x, a2y - a1y, a2z - a1z, b2x - b1x, b2y - b1y, b2z - b1z, cx, cy, cz);
  const float lc = length3(cx, cy, cz);
  if (lc == 0.0f) {  // parallel lines (or a cross product too small to square)
    d = no_result;
    return;
  }
  const float triple = cx * (a1x - b1x) + cy * (a1y - b1y) + cz * (a1z - b1z);
  d = std::abs(triple) / lc;
}

void orient(const float& x1, const float& y1, const float& x2, const float& y2,
            const float& x3, const float& y3, std::int32_t& s) {
  const float a = (y1 - y3) * (x2 - x3) - (x1 - x3) * (y2 - y3);
  s = a == 0.0f ? 0 : (a > 0.0f ? -1 : 1);
}

void orientv(const float& x1, const float& y1, const float& x2, const float& y2,
             const float& x3, const float& y3, const float& x4, const float& y4,
             std::int32_t& s) {
  const float b = (y2 - y1) * (x4 - x3) - (x2 - x1) * (y4 - y3);
  s = std::abs(b) < kOrientvFlat ? 0 : (b >= 0.0f ? -1 : 1);
}

void airtri(const float& x1, const float& y1, const float& x2, const float& y2,
            const float& x3, const float& y3, float& a) {
  a = signed_area(x1, y1, x2, y2, x3, y3);
}

void angseg(const float& x1, const float& y1, const float& z1, const float& x2,
            const float& y2, const float& z2, const float& x3, const float& y3,
            const float& z3, const float& x4, const float& y4, const float& z4,
            float& angle) {
  const float ux = x2 - x1, uy = y2 - y1, uz = z2 - z1;
  const float vx = x4 - x3, vy = y4 - y3, vz = z4 - z3;
  const float lengths = length3(ux, uy, uz) * length3(vx, vy, vz);
  if (lengths == 0.0f) {
    angle = no_result;
    return;
  }
  const float c = std::abs((ux * vx + uy * vy + uz * vz) / lengths);
  angle = std::acos(std::min(1.0f, c));
}

void detabs(const std::int32_t& /*n*/, const float* r1, const float* r2, const float* r3,
            float& d) {
  const float det = r1[0] * (r2[1] * r3[2] - r2[2] * r3[1]) -
                    r1[1] * (r2[0] * r3[2] - r2[2] * r3[0]) +
                    r1[2] * (r2[0] * r3[1] - r2[1] * r3[0]);
  d = std::abs(det);
}

void prodvec(const float& px, const float& py, const float& pz, const float& qx,
             const float& qy, const float& qz, const float& rx, const float& ry,
             const float& rz, const float& sx, const float& sy, const float& sz,
             float& vx, float& vy, float& vz) {
  float cx, cy, cz;
  cross(qx - px, qy - py, qz - pz, sx - rx, sy - ry, sz - rz, cx, cy, cz);
  vx = cx;
  vy = cy;
  vz = cz;
}

void prodmv(const float& x, const float& y, const float& z, float& xo, float& yo,
            float& zo, const std::int32_t& /*n*/, const float* r1, const float* r2,
            const float* r3) {
  const float px = x, py = y, pz = z;
  const float a = r1[0] * px + r1[1] * py + r1[2] * pz;
  const float b = r2[0] * px + r2[1] * py + r2[2] * pz;
  const float c = r3[0] * px + r3[1] * py + r3[2] * pz;
  xo = a;
  yo = b;
  zo = c;
}

void corde(const float& r, const float& h, float& c) {
  if (r <= 0.0f) {
    c = 0.0f;
    return;
  }
  const float radicand = 1.0f - square(1.0f - h / r);
  // A sagitta outside 0 to 2r has no real chord.
  c = radicand < 0.0f ? no_result : 2.0f * r * std::sqrt(radicand);
}

// --- Points, projections and segments ---------------------------------------

void projseg(std::int32_t& found, const float& px, const float& py, const float& pz,
             const float& ax, const float& ay, const float& az, const float& bx,
             const float& by, const float& bz, float& qx, float& qy, float& qz) {
  const float ux = bx - ax, uy = by - ay, uz = bz - az;
  const float l2 = ux * ux + uy * uy + uz * uz;
  float rx = ux, ry = uy, rz = uz;
  std::int32_t f = 0;
  if (l2 > kProjMinSquare) {
    const float t = ((px - ax) * ux + (py - ay) * uy + (pz - az) * uz) / l2;
    if (t >= 0.0f && t <= 1.0f) {
      rx = ax + t * ux;
      ry = ay + t * uy;
      rz = az + t * uz;
      f = 1;
    }
  }
  qx = rx;
  qy = ry;
  qz = rz;
  found = f;
}

void ptdiv(const float& x1, const float& y1, const float& x2, const float& y2,
           const float& k, float& x, float& y) {
  if (std::abs(k + 1.0f) <= kPtdivMinDenominator) {
    x = no_result;
    y = no_result;
    return;
  }
  const float rx = (x1 + k * x2) / (1.0f + k);
  const float ry = (y1 + k * y2) / (1.0f + k);
  x = rx;
  y = ry;
}

void prolseg(const float& x1, const float& y1, const float& x2, const float& y2,
             const float& d, const std::int32_t& mode, float& x, float& y) {
  const float dx = x2 - x1, dy = y2 - y1;
  const float len = std::sqrt(dx * dx + dy * dy);
  float rx, ry;
  if (len < kShortSegment) {
    rx = no_result;
    ry = no_result;
  } else if (d < kProlsegMinDistance) {
    rx = mode == 1 ? x1 : x2;
    ry = mode == 1 ? y1 : y2;
  } else if (mode == 1) {
    const float f = d / len;
    rx = x1 - f * dx;
    ry = y1 - f * dy;
  } else {
    const float f = d / len;
    rx = x2 + f * dx;
    ry = y2 + f * dy;
  }
  x = rx;
  y = ry;
}

void decseg(const std::int32_t& side, const float& x1, const float& y1, const float& x2,
            const float& y2, const float& d, float& xa, float& ya, float& xb, float& yb) {
  const float dx = x2 - x1, dy = y2 - y1;
  const float len = std::sqrt(dx * dx + dy * dy);
  if (len < kShortSegment) {
    xa = ya = xb = yb = no_result;
    return;
  }
  const float f = d / len;
  // First candidate: the right-hand side of P1 towards P2 for d > 0.
  float ax = x1 + f * dy, ay = y1 + f * -dx;
  float bx = x2 + f * dy, by = y2 + f * -dx;
  const float area = signed_area(ax, ay, x1, y1, x2, y2);
  // side x area >= 0, without forming the product.
  const bool keep = side == 0 || area == 0.0f || ((side > 0) == (area > 0.0f));
  if (!keep) {
    ax = x1 + f * -dy;
    ay = y1 + f * dx;
    bx = x2 + f * -dy;
    by = y2 + f * dx;
  }
  xa = ax;
  ya = ay;
  xb = bx;
  yb = by;
}

void intseg(std::int32_t& found, const float& x1, const float& y1, const float& x2,
            const float& y2, const float& x3, const float& y3, const float& x4,
            const float& y4, float& xi, float& yi) {
  // R is the segment that starts further left (P3P4 on a tie), S the other.
  const bool r_is_second = std::min(x3, x4) <= std::min(x1, x2);
  const float r1x = r_is_second ? x3 : x1, r1y = r_is_second ? y3 : y1;
  const float r2x = r_is_second ? x4 : x2, r2y = r_is_second ? y4 : y2;
  const float s1x = r_is_second ? x1 : x3, s1y = r_is_second ? y1 : y3;
  const float s2x = r_is_second ? x2 : x4, s2y = r_is_second ? y2 : y4;

  auto result = [&](std::int32_t f, float x, float y) {
    found = f;
    xi = x;
    yi = y;
  };

  // Boxes apart.
  if (std::min(r1x, r2x) > std::max(s1x, s2x) + kIntsegEps ||
      std::max(r1x, r2x) < std::min(s1x, s2x) - kIntsegEps ||
      std::min(r1y, r2y) > std::max(s1y, s2y) + kIntsegEps ||
      std::max(r1y, r2y) < std::min(s1y, s2y) - kIntsegEps) {
    result(0, 0.0f, 0.0f);
    return;
  }

  // A shared end is the intersection.
  if (same_point(r1x, r1y, s1x, s1y, kIntsegEps) ||
      same_point(r1x, r1y, s2x, s2y, kIntsegEps)) {
    result(1, r1x, r1y);
    return;
  }
  if (same_point(r2x, r2y, s1x, s1y, kIntsegEps) ||
      same_point(r2x, r2y, s2x, s2y, kIntsegEps)) {
    result(1, r2x, r2y);
    return;
  }

  // Work near the origin to keep the products small.
  const float ox = shift_origin(x1, x2, x3, x4);
  const float oy = shift_origin(y1, y2, y3, y4);
  const float ar1x = r1x - ox, ar1y = r1y - oy, ar2x = r2x - ox, ar2y = r2y - oy;
  const float as1x = s1x - ox, as1y = s1y - oy, as2x = s2x - ox, as2y = s2y - oy;

  // The crossing in double: in float the products of long segments lose the
  // crossing by more than the acceptance window (from about 1.5e4 on).
  const auto wide = [](float v) { return static_cast<double>(v); };
  const double wox = wide(ox), woy = wide(oy);
  const double dr1x = wide(r1x) - wox, dr1y = wide(r1y) - woy;
  const double dr2x = wide(r2x) - wox, dr2y = wide(r2y) - woy;
  const double ds1x = wide(s1x) - wox, ds1y = wide(s1y) - woy;
  const double ds2x = wide(s2x) - wox, ds2y = wide(s2y) - woy;
  const double ddet = (ds1x - ds2x) * (dr2y - dr1y) - (dr1x - dr2x) * (ds2y - ds1y);
  if (std::abs(ddet) <= wide(kIntsegEps)) {  // parallel or degenerate
    result(0, 0.0f, 0.0f);
    return;
  }
  const double dcr = dr1x * dr2y - dr1y * dr2x;
  const double dcs = ds1x * ds2y - ds1y * ds2x;
  const double dx = ((ds1x - ds2x) * dcr - (dr1x - dr2x) * dcs) / ddet + wox;
  const double dy = ((dr2y - dr1y) * dcs - (ds2y - ds1y) * dcr) / ddet + woy;
  // Far beyond every coordinate the crossing is refused anyway; it must not
  // be rounded to a float it does not fit.
  if (!(std::abs(dx) < wide(kIntsegFar) && std::abs(dy) < wide(kIntsegFar))) {
    result(0, 0.0f, 0.0f);
    return;
  }
  float x = static_cast<float>(dx);
  float y = static_cast<float>(dy);

  // Where the float formula comes within kIntsegAgreement of it, its result
  // is kept bit for bit, so that crossings of ordinary sizes (and the paths
  // and stored results built on them) do not move by rounding.
  const float det = (as1x - as2x) * (ar2y - ar1y) - (ar1x - ar2x) * (as2y - as1y);
  if (std::abs(det) > kIntsegEps) {
    const float cr = ar1x * ar2y - ar1y * ar2x;
    const float cs = as1x * as2y - as1y * as2x;
    const float fx = ((as1x - as2x) * cr - (ar1x - ar2x) * cs) / det + ox;
    const float fy = ((ar2y - ar1y) * cs - (as2y - as1y) * cr) / det + oy;
    // Within the agreement, widened by about a unit in the last place of the
    // crossing where its coordinates are too large for the agreement alone.
    const auto agrees = [&](float f, double d) {
      const double slack = wide(kIntsegAgreement) +
                           wide(std::numeric_limits<float>::epsilon()) * std::abs(d);
      return std::abs(wide(f) - d) <= slack;
    };
    if (agrees(fx, dx) && agrees(fy, dy)) {
      x = fx;
      y = fy;
    }
  }

  const bool inside = within(x, r1x, r2x, kIntsegTol) && within(x, s1x, s2x, kIntsegTol) &&
                      within(y, r1y, r2y, kIntsegTol) && within(y, s1y, s2y, kIntsegTol);
  result(inside ? 1 : 0, x, y);
}

void divseg(const float& x1, const float& y1, const float& z1, const float& x2,
            const float& y2, const float& z2, const float& step, std::int32_t& k,
            float* xs, float* ys, float* zs) {
  const float ax = x1, ay = y1, az = z1;
  const float dx = x2 - ax, dy = y2 - ay, dz = z2 - az;
  const float bx = x2, by = y2, bz = z2;
  const float st = step;

  std::int32_t parts = 0;
  const float len = length3(dx, dy, dz);
  if (st >= kDivsegMinStep && len >= kDivsegMinLength) {
    // The quotient is capped in float before it becomes an integer, so a long
    // segment with a tiny step cannot overflow the conversion.
    const float q = len / st;
    if (q >= static_cast<float>(kDivsegMaxParts)) {
      parts = kDivsegMaxParts;
    } else {
      const auto e = static_cast<std::int32_t>(q);
      if (e > 2) parts = e;
    }
  }

  if (parts == 0) {  // the two ends only
    xs[0] = ax;
    ys[0] = ay;
    zs[0] = az;
    xs[1] = bx;
    ys[1] = by;
    zs[1] = bz;
    k = 2;
    return;
  }
  for (std::int32_t i = 1; i <= parts; ++i) {
    const float t = static_cast<float>(i - 1) / static_cast<float>(parts);
    xs[i - 1] = ax + t * dx;
    ys[i - 1] = ay + t * dy;
    zs[i - 1] = az + t * dz;
  }
  xs[parts] = bx;
  ys[parts] = by;
  zs[parts] = bz;
  k = parts + 1;
}

// --- Circles -----------------------------------------------------------------

void cerlig(const std::int32_t& mode, const float& r, const float& xc, const float& yc,
            const float& c, float& o1, float& o2) {
  const float e = mode == 1 ? xc - c : yc - c;
  const float base = mode == 1 ? yc : xc;
  const float radicand = r * r - e * e;
  if (radicand < 0.0f) {  // the line misses the circle
    o1 = no_result;
    o2 = no_result;
    return;
  }
  const float h = std::sqrt(radicand);
  o1 = base + h;
  o2 = base - h;
}

void centcer(const float& x1, const float& y1, const float& x2, const float& y2,
             const float& r, float& xc, float& yc) {
  const float dx = x2 - x1, dy = y2 - y1;
  const float q = dx * dx + dy * dy;
  if (q == 0.0f) {  // coincident points: no single centre
    xc = no_result;
    yc = no_result;
    return;
  }
  const float c = std::max(0.0f, 4.0f * r * r / q - 1.0f);
  const float s = r >= 0.0f ? std::sqrt(c) : -std::sqrt(c);
  const float mx = (x1 + x2) / 2.0f, my = (y1 + y2) / 2.0f;
  const float half = s / 2.0f;
  xc = mx + half * -dy;
  yc = my + half * dx;
}

void intcer(const float& x1, const float& y1, const float& r1, const float& x2,
            const float& y2, const float& r2, float& xa, float& ya, float& xb, float& yb) {
  const float cx = x1, cy = y1;
  const float dx = x2 - x1, dy = y2 - y1;
  const float d = std::sqrt(dx * dx + dy * dy);
  const float a1 = std::abs(r1), a2 = std::abs(r2);
  auto result = [&](float pax, float pay, float pbx, float pby) {
    xa = pax;
    ya = pay;
    xb = pbx;
    yb = pby;
  };
  if (d - (a1 + a2) >= kIntcerTol || std::abs(a1 - a2) - d > kIntcerTol) {
    result(no_result, no_result, no_result, no_result);  // apart, or one inside the other
    return;
  }
  if (d == 0.0f) {  // same centre: no crossing, or the whole circle
    result(no_result, no_result, no_result, no_result);
    return;
  }
  if (a1 == 0.0f) {  // a point on the other circle is its own crossing
    result(cx, cy, cx, cy);
    return;
  }
  const float h = (r1 * r1 + d * d - r2 * r2) / (2.0f * d * a1);
  const float root = std::sqrt(std::abs(1.0f - h * h));
  const float s = r1 >= 0.0f ? root : -root;
  const float ux = dx / d, uy = dy / d;
  const float along = h * a1;
  result(cx + along * ux + a1 * s * uy, cy + along * uy - a1 * s * ux,
         cx + along * ux - a1 * s * uy, cy + along * uy + a1 * s * ux);
}

// --- Sorts -------------------------------------------------------------------

void triins(const std::int32_t& n, float* x) {
  insertion_sort(n, x, [x](std::int32_t to, std::int32_t from) {
    std::rotate(x + to, x + from, x + from + 1);
  });
}

void triinsx(const std::int32_t& n, float* x, std::int32_t* v) {
  insertion_sort(n, x, [x, v](std::int32_t to, std::int32_t from) {
    std::rotate(x + to, x + from, x + from + 1);
    std::rotate(v + to, v + from, v + from + 1);
  });
}

void trishl(const std::int32_t& n, float* x) {
  shell_sort(n, x, [x](std::int32_t a, std::int32_t b) { std::swap(x[a], x[b]); });
}

void trishlx(const std::int32_t& n, float* x, std::int32_t* v) {
  shell_sort(n, x, [x, v](std::int32_t a, std::int32_t b) {
    std::swap(x[a], x[b]);
    std::swap(v[a], v[b]);
  });
}

std::int32_t trunc_int(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::int32_t round_int(float v) { return trunc_int(std::round(v)); }

bool checked_int(float v, std::int32_t& out) {
  // -2^31 is exact in float; the next float above 2^31 - 1 is 2^31.
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

}  // namespace calclib
