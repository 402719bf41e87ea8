// Point sequences, in three divisions:
// - discarc: an arc as chord points, sampled at absolute angles;
// - chemin: the shortest chain through a cloud, with the jump threshold
//   raised step by step until the last point is reached;
// - arctang and curhaut, which no program calls.
#include "calclib/arcs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "calclib/maths.h"
#include "services/channels.h"
#include "services/exits.h"

namespace calclib {

namespace {

// discarc
constexpr float kFullTurn = 6.2831855f;
constexpr std::int32_t kMaxSamples = 999;

// chemin
constexpr std::int32_t kMaxNodes = chemin_max_points;
constexpr float kNoEdge = 99999.0f;
constexpr float kLeastThresholdStep = 0.2f;

// arctang
constexpr float kTangentEps = 1.0e-7f;
constexpr std::int32_t kTangentPoints = 11;

struct Tables {
  float sample_x[kMaxSamples], sample_y[kMaxSamples];
  float edge[kMaxNodes][kMaxNodes];
  bool visited[kMaxNodes];
  std::int32_t pred[kMaxNodes];
  float dist[kMaxNodes];
};

Tables& tables() {
  static Tables* t = new Tables{};
  return *t;
}

float plane_distance(float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  return std::sqrt(dx * dx + dy * dy);
}

// True when Q lies on the centre's side of the line P1P2, farther from it
// than slack: on the arc beyond the ends rather than the one between them.
bool beyond_centre_side(float ax, float ay, float bx, float by, float cx, float cy, float qx,
                        float qy, float slack) {
  const auto wide = [](float v) { return static_cast<double>(v); };
  const double ux = wide(bx) - wide(ax), uy = wide(by) - wide(ay);
  const double len = std::sqrt(ux * ux + uy * uy);
  if (len == 0.0) return false;
  const double centre = ux * (wide(cy) - wide(ay)) - uy * (wide(cx) - wide(ax));
  const double sample = ux * (wide(qy) - wide(ay)) - uy * (wide(qx) - wide(ax));
  const double height = centre > 0.0 ? sample / len : -sample / len;
  return height > wide(slack);
}

// One shortest-path search from node 1 to node n over the edges not longer
// than the threshold; false when node n cannot be reached.
bool shortest_chain(float threshold, std::int32_t n, const float* x, const float* y,
                    const float* z, std::int32_t* path, float& len) {
  Tables& tb = tables();
  for (std::int32_t i = 1; i <= n; ++i) path[i - 1] = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    for (std::int32_t j = 1; j <= n; ++j) {
      float d;
      dist3d(x[i - 1], y[i - 1], z[i - 1], x[j - 1], y[j - 1], z[j - 1], d);
      tb.edge[i - 1][j - 1] = i == j ? 0.0f : (d <= threshold ? d : kNoEdge);
    }
  }
  for (std::int32_t i = 1; i <= n; ++i) {
    tb.visited[i - 1] = false;
    tb.dist[i - 1] = kNoEdge;
    tb.pred[i - 1] = 1;
  }
  tb.visited[0] = true;
  tb.dist[0] = 0.0f;
  std::int32_t current = 1;
  for (;;) {
    std::int32_t chosen = 0;
    float least = kNoEdge;
    for (std::int32_t k = 1; k <= n; ++k) {
      if (tb.visited[k - 1]) continue;
      const float candidate = tb.edge[k - 1][current - 1] + tb.dist[current - 1];
      if (candidate < tb.dist[k - 1]) {
        tb.dist[k - 1] = candidate;
        tb.pred[k - 1] = current;
      }
      if (tb.dist[k - 1] < least) {
        least = tb.dist[k - 1];
        chosen = k;
      }
    }
    if (chosen == 0) return false;
    tb.visited[chosen - 1] = true;
    current = chosen;
    if (chosen == n) break;
  }
  len = tb.dist[n - 1];
  // The predecessors form a tree rooted at node 1, so the chain has at most n
  // nodes; the index test only keeps the walk inside the array.
  std::int32_t slot = n, node = n;
  path[slot - 1] = node;
  while (node != 1 && slot > 1) {
    node = tb.pred[node - 1];
    --slot;
    path[slot - 1] = node;
  }
  return true;
}

}  // namespace

void discarc(float& tol, const float& xc, const float& yc, const float& r,
             const float& x1, const float& y1, const float& x2, const float& y2,
             std::int32_t& n, float* x, float* y) {
  const float cx = xc, cy = yc, rad = r;
  const float ax = x1, ay = y1, bx = x2, by = y2;
  if (rad < tol) tol = rad;
  const float t = tol;
  Tables& tb = tables();
  std::int32_t kept = 0, nearest = 0;

  // A radius of 0 or less has no arc; a tolerance of 0 or less (or one too
  // small against the radius to move 1 - tol / r off 1) gives no angular
  // step: both keep only the ends (see ArcsDiscarc.NoStepGivesTheEnds).
  float step = 0.0f;
  if (rad > 0.0f) {
    const float q = 1.0f - t / rad;
    if (q < 1.0f) step = 2.0f * std::acos(std::max(q, -1.0f));
  }
  std::int32_t s = 0;
  orient(ax, ay, bx, by, cx, cy, s);
  if (step > 0.0f && s != 0) {
    const float chord = plane_distance(ax, ay, bx, by);
    const float zero = 0.0f;
    // Rounding of a sample's coordinates, so that a sample on an end is
    // never taken for one of the other arc.
    const float side_slack =
        8.0f * std::numeric_limits<float>::epsilon() * (std::abs(cx) + std::abs(cy) + rad);
    const auto samples = static_cast<std::int32_t>((kFullTurn + step) / step);
    float angle = s > 0 ? 0.0f : kFullTurn;
    const float delta = s > 0 ? step : -step;
    float nearest_distance = std::numeric_limits<float>::infinity();
    for (std::int32_t i = 1; i <= samples && kept < kMaxSamples; ++i, angle += delta) {
      const float qx = cx + rad * std::cos(angle), qy = cy + rad * std::sin(angle);
      const float to_first = plane_distance(qx, qy, ax, ay);
      const float to_last = plane_distance(qx, qy, bx, by);
      float to_line;
      distptd(qx, qy, zero, ax, ay, zero, bx, by, zero, to_line);
      if (!(chord >= to_first && chord >= to_last && rad > to_line)) continue;
      // The distance tests alone admit samples of the other arc once the arc
      // passes about 149 degrees; only the side of the chord away from the
      // centre belongs to the arc between the ends.
      if (beyond_centre_side(ax, ay, bx, by, cx, cy, qx, qy, side_slack)) continue;
      tb.sample_x[kept] = qx;
      tb.sample_y[kept] = qy;
      if (to_first <= nearest_distance) {
        nearest_distance = to_first;
        nearest = kept;
      }
      ++kept;
    }
  }

  std::int32_t out = 0;
  x[out] = ax;
  y[out] = ay;
  ++out;
  for (std::int32_t i = nearest; i < kept; ++i, ++out) {
    x[out] = tb.sample_x[i];
    y[out] = tb.sample_y[i];
  }
  for (std::int32_t i = 0; i < nearest; ++i, ++out) {
    x[out] = tb.sample_x[i];
    y[out] = tb.sample_y[i];
  }
  x[out] = bx;
  y[out] = by;
  ++out;
  n = out;
}

void chemin(const float& dmin, const float& dmax, const std::int32_t& n, const float* x,
            const float* y, const float* z, std::int32_t* path, float& len) {
  const float lo = dmin, hi = dmax;
  const std::int32_t count = n;
  len = 0.0f;
  if (count > kMaxNodes) services::stop_text(" n > 300");
  if (count < 1) return;
  const float step = std::max(std::abs(hi - lo) / 4.0f, kLeastThresholdStep);
  // The trip count of a loop from lo to hi by step; at most 5 for finite
  // bounds, 0 when hi < lo or a bound is not a number.
  const float trips = (hi - lo + step) / step;
  std::int32_t attempts = 0;
  if (trips >= 1.0f) attempts = trips < 1000.0f ? static_cast<std::int32_t>(trips) : 1000;
  float threshold = lo;
  for (std::int32_t a = 1; a <= attempts; ++a, threshold += step) {
    float found_len = 0.0f;
    if (shortest_chain(threshold, count, x, y, z, path, found_len)) {
      len = found_len;
      return;
    }
  }
}

void arctang(const float& x1, const float& y1, const float& z1, const float& x2,
             const float& y2, const float& z2, const float& x3, const float& y3,
             const float& z3, std::int32_t& k, float* xs, float* ys, float* zs,
             float& radius, std::int32_t& fail) {
  const float p1x = x1, p1y = y1, p1z = z1, p2x = x2, p2y = y2, p2z = z2;
  const float p3x = x3, p3y = y3, p3z = z3;
  fail = 0;
  k = 1;
  xs[0] = 0.0f;
  ys[0] = 0.0f;
  zs[0] = 0.0f;

  const float dx = p2x - p1x, dy = p2y - p1y, dz = p2z - p1z;
  const float l = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (!(l > kTangentEps)) {
    fail = 1;
    return;
  }
  const float ux = dx / l, uy = dy / l, uz = dz / l;
  float nx, ny, nz;
  prodvec(p1x, p1y, p1z, p2x, p2y, p2z, p2x, p2y, p2z, p3x, p3y, p3z, nx, ny, nz);
  const float ln = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (!(ln > kTangentEps)) {
    fail = 1;
    return;
  }
  nx /= ln;
  ny /= ln;
  nz /= ln;
  // v = nv x u: in the plane of the three points, towards P3's side.
  const float vx = ny * uz - nz * uy, vy = nz * ux - nx * uz, vz = nx * uy - ny * ux;
  const float wx = p3x - p1x, wy = p3y - p1y, wz = p3z - p1z;
  const float a1 = ux * wx + uy * wy + uz * wz;
  const float b1 = vx * wx + vy * wy + vz * wz;
  if (!(std::abs(b1) > kTangentEps)) {
    fail = 1;
    return;
  }
  float big_r = (a1 * a1 + b1 * b1) / (2.0f * std::abs(b1));
  if (a1 + 0.5f > big_r) big_r = a1 + 0.5f;
  // Eleven values of s from a1 down to 0; all 0 when P3 projects onto P1.
  const float step = a1 / 10.0f;
  float s = a1;
  for (std::int32_t i = 0; i < kTangentPoints; ++i, s -= step) {
    const float h = std::sqrt(std::max(0.0f, big_r * big_r - s * s));
    const float t = b1 > 0.0f ? big_r - h : big_r + h;
    xs[i] = p1x + t * vx + s * ux;
    ys[i] = p1y + t * vy + s * uy;
    zs[i] = p1z + t * vz + s * uz;
  }
  k = kTangentPoints;
  radius = big_r;
}

void curhaut() {
  (void)services::write_free(services::kConsoleOutput, {std::string_view("\x1b[2A", 4)});
}

namespace arcs {
void reset_for_tests() { std::memset(&tables(), 0, sizeof(Tables)); }
}  // namespace arcs

}  // namespace calclib
