#include "calclib/polygons.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace calclib {
namespace {

// Separates contours inside one point list. polyline_distance takes an x of 99990 or more as a
// marker, so ordinary test coordinates have to stay below that.
constexpr float kMarker = 99999.0f;

// Coordinates sit in three parallel vectors because the routines take separate pointers. Nothing
// closes a contour automatically: the caller adds the first point again where a closed one is
// needed.
struct Poly {
  std::vector<float> x, y, z;
  Poly& add(float px, float py, float pz = 0.0f) {
    x.push_back(px);
    y.push_back(py);
    z.push_back(pz);
    return *this;
  }
  // The count includes closing points and markers, as the routines expect: square() gives 5 and
  // ring() gives 5 + 1 + 5 = 11.
  std::int32_t n() const { return static_cast<std::int32_t>(x.size()); }
  // The three arrays are flipped together so that each point keeps its own coordinates. A closed
  // contour stays closed, and its sense of rotation changes.
  Poly reversed() const {
    Poly p = *this;
    std::reverse(p.x.begin(), p.x.end());
    std::reverse(p.y.begin(), p.y.end());
    std::reverse(p.z.begin(), p.z.end());
    return p;
  }
};

// Counter-clockwise and explicitly closed, five points for four sides. The senscont tests rely on
// this direction to expect +1.
Poly square(float lo, float hi) {
  Poly p;
  p.add(lo, lo).add(hi, lo).add(hi, hi).add(lo, hi).add(lo, lo);
  return p;
}

// Outer square 0..10 counter-clockwise, a marker, and a clockwise hole.
Poly ring(float hole_lo, float hole_hi) {
  Poly p = square(0, 10);
  p.add(kMarker, kMarker);
  p.add(hole_lo, hole_lo).add(hole_lo, hole_hi).add(hole_hi, hole_hi).add(hole_hi, hole_lo)
      .add(hole_lo, hole_lo);
  return p;
}

std::int32_t inside(const Poly& p, float px, float py, std::int32_t invert = 0) {
  // Starting at -1 makes a call that writes no result fail, whether 0 or 1 is expected.
  std::int32_t r = -1;
  ptinpol(invert, px, py, r, p.n(), p.x.data(), p.y.data());
  return r;
}

// Plane distance from P to the segment AB, in double.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double ux = bx - ax, uy = by - ay;
  const double l2 = ux * ux + uy * uy;
  // t is the position of the foot of the perpendicular along AB, and a segment of zero length uses
  // A itself. For P = (5, 3) and AB from (0, 0) to (2, 0), t = 10 / 4 = 2.5, which the clamp cuts
  // to 1, so the distance is measured to B: hypot(3, 3), about 4.24.
  double t = l2 > 0 ? ((px - ax) * ux + (py - ay) * uy) / l2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - (ax + t * ux), py - (ay + t * uy));
}

// Distance from P to the polyline (markers and their segments skipped).
double polyline_distance(const Poly& p, double px, double py) {
  // Also the result when there is no usable segment, as for an empty list or a single point.
  double d = 1e30;
  for (std::int32_t i = 0; i + 1 < p.n(); ++i) {
    // Both ends are tested, because a marker spoils the segment before it and the one after it.
    // Without this the jump between two contours would count as an edge.
    if (p.x[i] >= 99990.0f || p.x[i + 1] >= 99990.0f) continue;
    d = std::min(d, segment_distance(px, py, p.x[i], p.y[i], p.x[i + 1], p.y[i + 1]));
  }
  return d;
}

// --- posvert ------------------------------------------------------------------

struct PosvertCase { const char* what; float x1, y1, x2, y2, px, py; std::int32_t r; };
// The expected sign is 1 for a point below the segment, -1 above it and 0 for no decision. At x =
// 1 the segment from (0, 0) to (2, 2) has height 1, so y = 0 gives 1 and y = 2 gives -1. Swapping
// the ends must not change the sign, and a vertical segment has no single height to compare with,
// so it gives 0.
const PosvertCase kPosvert[] = {
    {"below a rising segment", 0, 0, 2, 2, 1, 0, 1},
    {"above it", 0, 0, 2, 2, 1, 2, -1},
    {"on its line", 0, 0, 2, 2, 1, 1, 0},
    {"at its first end x (included)", 0, 0, 2, 2, 0, -1, 1},
    {"at its last end x (included)", 0, 0, 2, 2, 2, 3, -1},
    {"left of its x range", 0, 0, 2, 2, -0.5f, -5, 0},
    {"right of its x range", 0, 0, 2, 2, 2.5f, -5, 0},
    {"reversed segment", 2, 2, 0, 0, 1, 0, 1},
    {"vertical segment", 1, 0, 1, 2, 1, -1, 0},
    {"zero-length segment", 1, 1, 1, 1, 1, 0, 0},
};

TEST(PolygonsPosvert, Table) {
  for (const PosvertCase& c : kPosvert) {
    SCOPED_TRACE(c.what);
    // 7 is none of the expected values, so an output left unwritten fails in every row, including
    // those that expect 0.
    std::int32_t r = 7;
    posvert(c.x1, c.y1, c.x2, c.y2, c.px, c.py, r);
    EXPECT_EQ(r, c.r);
  }
}

// --- ptinpol ------------------------------------------------------------------

struct PtinpolCase { const char* what; float px, py; std::int32_t invert, r; };
// Points on the boundary do not all get the same answer: the left edge counts as inside, while the
// right edge, the bottom edge and the vertex at the origin count as outside. These rows pin that
// choice down, so a change in how the test point is moved shows up here.
const PtinpolCase kUnitSquare[] = {
    {"centre", 0.5f, 0.5f, 0, 1},
    {"centre, inverted", 0.5f, 0.5f, 1, 0},
    {"right of it", 1.5f, 0.5f, 0, 0},
    {"right of it, inverted", 1.5f, 0.5f, 1, 1},
    {"on the left edge (moved right)", 0.0f, 0.5f, 0, 1},
    {"on the right edge (moved out)", 1.0f, 0.5f, 0, 0},
    {"on the bottom edge", 0.5f, 0.0f, 0, 0},
    {"on a vertex", 0.0f, 0.0f, 0, 0},
    {"above it", 0.5f, 3.0f, 0, 0},
    {"above it, inverted", 0.5f, 3.0f, 1, 1},
};

TEST(PolygonsPtinpol, UnitSquare) {
  const Poly sq = square(0, 1);
  for (const PtinpolCase& c : kUnitSquare) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(inside(sq, c.px, c.py, c.invert), c.r);
  }
}

TEST(PolygonsPtinpol, FewerThanThreePointsIsNeverInside) {
  Poly two;
  two.add(0, 0).add(1, 1);
  EXPECT_EQ(inside(two, 0.5f, 0.5f, 0), 0);
  // Inversion does not apply to a degenerate list: the answer stays 0 instead of turning into 1.
  EXPECT_EQ(inside(two, 0.5f, 0.5f, 1), 0);
}

TEST(PolygonsPtinpol, RayThroughVertexIsMovedOffIt) {
  // The test x equals the x of the bottom and top vertices of a diamond: without
  // the move no segment holds it strictly and the point would count as outside.
  Poly diamond;
  // The vertices (1, 0) and (1, 2) share x = 1 with the three test points below, which lie under,
  // over and beyond the middle of the diamond.
  diamond.add(1, 0).add(2, 1).add(1, 2).add(0, 1).add(1, 0);
  EXPECT_EQ(inside(diamond, 1.0f, 0.5f), 1);
  EXPECT_EQ(inside(diamond, 1.0f, 1.5f), 1);
  EXPECT_EQ(inside(diamond, 1.0f, 2.5f), 0);
  // Inverted, the box test is skipped and the crossings decide: outside.
  EXPECT_EQ(inside(diamond, 1.0f, 2.5f, 1), 1);
}

TEST(PolygonsPtinpol, MarkerSeparatesAHole) {
  const Poly p = ring(4, 6);
  EXPECT_EQ(inside(p, 2, 2), 1);
  // The centre of the hole lies within the outer square, so 0 here shows that the second contour
  // was counted and that the marker did not join the two.
  EXPECT_EQ(inside(p, 5, 5), 0);
  EXPECT_EQ(inside(p, 5, 5, 1), 1);
  EXPECT_EQ(inside(p, 5, 8), 1);
  EXPECT_EQ(inside(p, 11, 5), 0);
}

TEST(PolygonsPtinpol, PointsInsideAConvexPolygonAreInside) {
  // Regular 9-gon of radius 10, counter-clockwise, against the cross-product
  // test; points near an edge or near a vertex x are left out.
  Poly p;
  const int sides = 9;
  for (int i = 0; i <= sides; ++i) {
    // The modulo makes the last point use the same angle as the first, so the closing point is
    // identical to it. An angle one full turn larger could round differently and leave a tiny gap.
    const double a = 2.0 * M_PI * (i % sides) / sides + 0.1;
    p.add(static_cast<float>(10.0 * std::cos(a)), static_cast<float>(10.0 * std::sin(a)));
  }
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> coord(-11.0f, 11.0f);
  int checked_in = 0, checked_out = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const float px = coord(rng), py = coord(rng);
    if (polyline_distance(p, px, py) < 0.01) continue;
    bool near_vertex_x = false;
    // ptinpol moves a test point that lies on a vertex x, so close to one it may answer for a
    // slightly different position than the cross products do.
    for (float vx : p.x) near_vertex_x = near_vertex_x || std::abs(vx - px) < 0.003f;
    if (near_vertex_x) continue;
    // On a counter-clockwise convex polygon a point is inside exactly when it lies to the left of
    // every side. For a side from (0, 0) to (10, 0) and P = (5, 1) the cross product is 10 * 1 - 0
    // * 5 = 10, which is positive.
    bool in = true;
    for (int i = 0; i < sides; ++i) {
      const double cross = (double(p.x[i + 1]) - p.x[i]) * (double(py) - p.y[i]) -
                           (double(p.y[i + 1]) - p.y[i]) * (double(px) - p.x[i]);
      in = in && cross > 0;
    }
    SCOPED_TRACE(::testing::Message() << "P = (" << px << ", " << py << ")");
    ASSERT_EQ(inside(p, px, py), in ? 1 : 0);
    ASSERT_EQ(inside(p, px, py, 1), in ? 0 : 1);
    (in ? checked_in : checked_out)++;
  }
  // Guards against a loop that passes because it skipped nearly everything. The 9-gon covers about
  // 289 of the 484 square units sampled, so roughly 2400 of the 4000 points should fall inside and
  // 1600 outside.
  EXPECT_GT(checked_in, 500);
  EXPECT_GT(checked_out, 500);
}

// --- senscont -----------------------------------------------------------------

std::int32_t sense(const Poly& p, float d = 0.2f) {
  std::int32_t s = 0;
  // senscont can write to the distance it is given, so it gets this function's own copy. 0 is not
  // a valid sense and would reveal an output left unset.
  senscont(p.n(), p.x.data(), p.y.data(), d, s);
  return s;
}

TEST(PolygonsSenscont, SquareAndItsReverse) {
  EXPECT_EQ(sense(square(0, 1)), 1);
  EXPECT_EQ(sense(square(0, 1).reversed()), -1);
  EXPECT_EQ(sense(square(0, 1), 5.0f), 1);  // offset 0.5: the samples lie on the centre line
  EXPECT_EQ(sense(square(0, 1).reversed(), 5.0f), -1);
}

TEST(PolygonsSenscont, DistanceAtOrBelowZeroBecomesTheDefault) {
  const Poly sq = square(0, 1);
  for (float given : {0.0f, -3.0f}) {
    SCOPED_TRACE(given);
    float d = given;
    std::int32_t s = 0;
    senscont(sq.n(), sq.x.data(), sq.y.data(), d, s);
    // The distance is in-out: the default must come back in the caller's variable as well as being
    // used for the sampling.
    EXPECT_EQ(d, 0.2f);
    EXPECT_EQ(s, 1);
  }
  float d = 0.7f;
  std::int32_t s = 0;
  senscont(sq.n(), sq.x.data(), sq.y.data(), d, s);
  // A positive distance must come back untouched.
  EXPECT_EQ(d, 0.7f);
}

// A circle of radius r from angle 0, n chords, counter-clockwise or not,
// closed on its first point.
Poly circle_of(double r, int n, bool ccw, double cx = 0.0, double cy = 0.0) {
  Poly p;
  for (int i = 0; i <= n; ++i) {
    const double a = (ccw ? 1.0 : -1.0) * 2.0 * M_PI * (i % n) / n;
    p.add(static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a)));
  }
  return p;
}

TEST(PolygonsSenscont, ContoursWithoutASampledSegmentFollowTheirArea) {
  // Every segment shorter than 0.1: nothing can be sampled, so the sense is
  // the sign of the signed area.
  EXPECT_EQ(sense(square(0, 0.05f)), 1);
  EXPECT_EQ(sense(square(0, 0.05f).reversed()), -1);
  // Small islands sampled every 0.05, below and above 50 points (strided
  // sampling), far from the origin too.
  for (int n : {30, 120}) {
    const double r = 0.05 * n / (2.0 * M_PI);
    SCOPED_TRACE(n);
    EXPECT_EQ(sense(circle_of(r, n, true)), 1);
    EXPECT_EQ(sense(circle_of(r, n, false)), -1);
    EXPECT_EQ(sense(circle_of(r, n, false, 1500.0, -800.0)), -1);
  }
  // Given without its closing point, the area is taken as closed.
  Poly open_cw = square(0, 0.05f).reversed();
  open_cw.x.pop_back();
  open_cw.y.pop_back();
  open_cw.z.pop_back();
  EXPECT_EQ(sense(open_cw), -1);
  // No area at all: +1.
  EXPECT_EQ(sense(Poly{}), 1);
  EXPECT_EQ(sense(Poly{}.add(1, 1)), 1);
  EXPECT_EQ(sense(Poly{}.add(0, 0).add(0.05f, 0).add(0, 0)), 1);
  Poly flat;  // collinear back and forth: every sample lands outside, and
  flat.add(0, 0).add(5, 0).add(0, 0);  // inside < outside gives -1
  EXPECT_EQ(sense(flat), -1);
}

TEST(PolygonsSenscont, LongContourIsSampledAndReversalFlips) {
  Poly circle;  // 200 points: every 20th segment is sampled
  for (int i = 0; i <= 200; ++i) {
    const double a = 2.0 * M_PI * (i % 200) / 200;
    circle.add(static_cast<float>(30.0 * std::cos(a)), static_cast<float>(30.0 * std::sin(a)));
  }
  EXPECT_EQ(sense(circle), 1);
  EXPECT_EQ(sense(circle.reversed()), -1);
}

TEST(PolygonsSenscont, RandomStarPolygonsFollowTheShoelaceSign) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> radius(5.0, 10.0);
  std::uniform_int_distribution<int> count(5, 60);
  for (int trial = 0; trial < 200; ++trial) {
    const int m = count(rng);
    std::vector<double> angles(m);
    std::uniform_real_distribution<double> angle(0.0, 2.0 * M_PI);
    for (double& a : angles) a = angle(rng);
    // Sorting makes the points go round the origin counter-clockwise, while the random radii give
    // the contour its spikes.
    std::sort(angles.begin(), angles.end());
    Poly p;
    for (int i = 0; i <= m; ++i) {
      const double a = angles[i % m], r = radius(rng);
      if (i == m) {
        // A new radius was already drawn for this last index, so the stored first point is reused;
        // otherwise the contour would end on a different point.
        p.add(p.x[0], p.y[0]);
      } else {
        p.add(static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)));
      }
    }
    double area = 0;
    // Shoelace sum, twice the signed area and positive for counter-clockwise. The sign has to be
    // computed despite the sorted angles: if they leave a gap of more than half a turn, the
    // closing side can pass outside the chain and make the area negative.
    for (int i = 0; i < m; ++i) area += double(p.x[i]) * p.y[i + 1] - double(p.x[i + 1]) * p.y[i];
    SCOPED_TRACE(::testing::Message() << "trial " << trial << ", " << m << " points");
    const std::int32_t expected = area > 0 ? 1 : -1;
    EXPECT_EQ(sense(p), expected);
    EXPECT_EQ(sense(p.reversed()), -expected);
  }
}

// --- ptcentr and ptcentm --------------------------------------------------------

struct Centre { float x = -1, y = -1, d = -1; };

Centre centre(const Poly& p) {
  // The fields start at -1, which matches neither a real clearance nor the no-result distance of
  // -10000.
  Centre c;
  ptcentr(p.n(), p.x.data(), p.y.data(), c.x, c.y, c.d);
  return c;
}

TEST(PolygonsPtcentr, SquareGivesItsMiddle) {
  const Centre c = centre(square(0, 10));
  EXPECT_NEAR(c.x, 5.0f, 0.1f);
  EXPECT_NEAR(c.y, 5.0f, 0.1f);
  // No point in this square has more than 5 of clearance, so 5 is a hard upper limit; the lower
  // limit allows for a scan that stops just short of the exact middle.
  EXPECT_GT(c.d, 4.9f);
  EXPECT_LE(c.d, 5.0f);
  // The distance must belong to the point returned, not to the ideal centre nearby.
  EXPECT_NEAR(c.d, polyline_distance(square(0, 10), c.x, c.y), 1e-4);
}

TEST(PolygonsPtcentr, RingGivesAPointBetweenItsContours) {
  const Poly p = ring(6, 8);
  const Centre c = centre(p);
  EXPECT_EQ(inside(p, c.x, c.y), 1);
  // The best spot is near (3.51, 3.51), about 3.51 from the two walls and from the hole's corner
  // (6, 6). Beyond the hole, towards (10, 10), the clearance reaches only about 1.17, so a limit
  // of 2 rules out that corner.
  EXPECT_GT(c.d, 2.0f);
  // If the sides of the hole were ignored, the reported clearance could exceed the true distance
  // and fail here.
  EXPECT_LE(c.d, polyline_distance(p, c.x, c.y) + 1e-4);
}

TEST(PolygonsPtcentr, EachContourClosesOnItsOwnFirstPoint) {
  // Outer square 0..10 and a hole 6..8 given closed, or with neither closed,
  // or the hole first: no edge joins one contour to the other, so the point
  // is the same as far as the edges are, near (3.46, 3.46).
  Poly closed_ring = ring(6, 8);
  Poly open_ring;
  open_ring.add(0, 0).add(10, 0).add(10, 10).add(0, 10).add(kMarker, kMarker);
  open_ring.add(6, 6).add(6, 8).add(8, 8).add(8, 6);
  Poly hole_first;
  hole_first.add(6, 6).add(6, 8).add(8, 8).add(8, 6).add(6, 6).add(kMarker, kMarker);
  hole_first.add(0, 0).add(10, 0).add(10, 10).add(0, 10);
  Poly trailing = ring(6, 8);
  trailing.add(kMarker, kMarker);
  for (const Poly* p : {&closed_ring, &open_ring, &hole_first, &trailing}) {
    SCOPED_TRACE(p->n());
    const Centre c = centre(*p);
    EXPECT_EQ(inside(closed_ring, c.x, c.y), 1);
    EXPECT_GT(c.d, 3.3f);
    EXPECT_NEAR(c.d, polyline_distance(closed_ring, c.x, c.y), 1e-4);
  }
  const Centre a = centre(closed_ring), b = centre(open_ring);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.d, b.d);
}

TEST(PolygonsPtcentr, NothingInsideGivesTheNoResult) {
  Poly flat;
  flat.add(0, 0).add(10, 0).add(0, 0);
  Poly two;
  two.add(0, 0).add(10, 10);
  for (const Poly* p : {&flat, &two}) {
    const Centre c = centre(*p);
    EXPECT_EQ(c.x, 0.0f);
    EXPECT_EQ(c.y, 0.0f);
    // Only the distance identifies a missing result, since (0, 0) can also be a genuine centre.
    EXPECT_EQ(c.d, -10000.0f);
  }
}

TEST(PolygonsPtcentr, RandomConvexPolygonsGiveAnInsidePointAndItsClearance) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> count(3, 30);
  std::uniform_real_distribution<double> radius(2.0, 50.0), shift(-100.0, 100.0);
  for (int trial = 0; trial < 50; ++trial) {
    const int m = count(rng);
    const double r = radius(rng), ox = shift(rng), oy = shift(rng);
    Poly p;
    for (int i = 0; i <= m; ++i) {
      const double a = 2.0 * M_PI * (i % m) / m;
      p.add(static_cast<float>(ox + r * std::cos(a)), static_cast<float>(oy + r * std::sin(a)));
    }
    SCOPED_TRACE(::testing::Message() << "trial " << trial << ", " << m << " sides");
    const Centre c = centre(p);
    EXPECT_EQ(inside(p, c.x, c.y), 1);
    // The inscribed radius bounds the clearance; the scan comes within a ring.
    const double inradius = r * std::cos(M_PI / m);
    EXPECT_LE(c.d, inradius * (1 + 1e-5));
    // The allowance grows with the radius. For a square with r = 10 the inradius is about 7.07, so
    // any clearance from about 6.37 up to 7.07 passes.
    EXPECT_GE(c.d, inradius - r / 20.0 - 0.02 * r);
    EXPECT_NEAR(c.d, polyline_distance(p, c.x, c.y), 1e-4 * r);
  }
}

TEST(PolygonsPtcentr, ManySmallLoopsEnd) {
  // 250 triangles separated by markers: the thinning keeps at least four
  // points of each, so the list can never get down to 498 points; the scan
  // then runs on the list as far as it was thinned.
  Poly p;
  // The triangles stand in 25 columns and 10 rows at a pitch of 4, with a base of 3, so they never
  // touch. With their closing points and markers they make 250 * 4 + 249 = 1249 points, enough to
  // need thinning.
  for (int i = 0; i < 250; ++i) {
    const float ox = static_cast<float>(i % 25) * 4.0f, oy = static_cast<float>(i / 25) * 4.0f;
    if (i > 0) p.add(kMarker, kMarker);
    p.add(ox, oy).add(ox + 3, oy).add(ox + 1.5f, oy + 2.6f).add(ox, oy);
  }
  ASSERT_LE(p.n(), 5000);
  const Centre c = centre(p);
  EXPECT_EQ(inside(p, c.x, c.y), 1);
  EXPECT_GT(c.d, 0.0f);
  EXPECT_LE(c.d, 0.87f);  // the triangles' inradius
}

TEST(PolygonsPtcentr, ThinsALongContourFirst) {
  // A circle of 4000 points: thinned to at most 498 before the scan.
  Poly p;
  for (int i = 0; i <= 4000; ++i) {
    const double a = 2.0 * M_PI * (i % 4000) / 4000;
    p.add(static_cast<float>(100.0 * std::cos(a)), static_cast<float>(100.0 * std::sin(a)));
  }
  const Centre c = centre(p);
  EXPECT_NEAR(c.x, 0.0f, 1.0f);
  EXPECT_NEAR(c.y, 0.0f, 1.0f);
  // Thinning may cost very little: a regular polygon of 498 sides in this circle has an inradius
  // only about 0.002 below 100. The upper limit holds because chords lie inside the circle.
  EXPECT_GT(c.d, 98.0f);
  EXPECT_LT(c.d, 100.0f);
}

TEST(PolygonsPtcentrDeathTest, MoreThan5000PointsStop) {
  Poly p;
  for (int i = 0; i < 5001; ++i) p.add(static_cast<float>(i % 100), static_cast<float>(i / 100));
  // The statement runs in a child process, and a death test matches only what that process writes
  // to stderr. The message goes to stdout, so descriptor 1 is first pointed at stderr. The
  // anchored pattern demands that this line be the whole output, and the exit code must be 0.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        centre(p);
      },
      ::testing::ExitedWithCode(0), "^nn > 5000\n$");
}

TEST(PolygonsPtcentm, OneContourIsTheSquareScan) {
  const Poly sq = square(0, 10);
  const Centre r = centre(sq);
  for (std::int32_t end : {5, 100}) {  // an end beyond n is cut to n
    SCOPED_TRACE(end);
    Centre m;
    ptcentm(sq.n(), sq.x.data(), sq.y.data(), 1, &end, m.x, m.y, m.d);
    // Exact equality is intended: a single contour must give the very same result as ptcentr, not
    // merely a close one.
    EXPECT_EQ(m.x, r.x);
    EXPECT_EQ(m.y, r.y);
    EXPECT_EQ(m.d, r.d);
  }
}

TEST(PolygonsPtcentm, ContoursAreClosedOnTheirOwn) {
  // Outer square and hole given without their closing points and without a
  // marker between them.
  Poly p;
  p.add(0, 0).add(10, 0).add(10, 10).add(0, 10);
  p.add(6, 6).add(6, 8).add(8, 8).add(8, 6);
  // Each entry is the 1-based position of a contour's last point: points 1 to 4 are the outer
  // square and 5 to 8 the hole.
  const std::int32_t ends[] = {4, 8};
  Centre c;
  ptcentm(p.n(), p.x.data(), p.y.data(), 2, ends, c.x, c.y, c.d);
  EXPECT_EQ(inside(ring(6, 8), c.x, c.y), 1);
  EXPECT_NEAR(c.d, polyline_distance(ring(6, 8), c.x, c.y), 1e-4);
  EXPECT_GT(c.d, 2.5f);

  // With a contour count of 0 the points passed in are ignored and the no-result distance comes
  // back.
  Centre none;
  const std::int32_t no_ends[] = {0};
  ptcentm(p.n(), p.x.data(), p.y.data(), 0, no_ends, none.x, none.y, none.d);
  EXPECT_EQ(none.d, -10000.0f);
}

// --- redcol -------------------------------------------------------------------

struct Reduced {
  // Number of valid points at the front of the arrays; anything after them is only spare room.
  std::int32_t k = -1;
  std::vector<float> x, y, z;
  explicit Reduced(std::size_t room) : x(room), y(room), z(room) {}
};

Reduced run_redcol(const Poly& p, float tol) {
  // The arrays take the fixed working size and not the input length, so inputs of 12000 and 20001
  // points rely on redcol stopping at its own limit.
  Reduced r(redcol_room);
  redcol(tol, p.n(), p.x.data(), p.y.data(), p.z.data(), r.k, r.x.data(), r.y.data(),
         r.z.data());
  return r;
}

Reduced run_redpoly(const Poly& p, float tol) {
  // redpoly never has to return more points than it was given, so the input length is enough room.
  // At least one element keeps the pointers usable for an empty input.
  Reduced r(std::max<std::size_t>(1, p.x.size()));
  redpoly(tol, p.n(), p.x.data(), p.y.data(), p.z.data(), r.k, r.x.data(), r.y.data(),
          r.z.data());
  return r;
}

void expect_points(const Reduced& r, const Poly& want) {
  // The count is asserted first so that a short result is not compared point by point. ASSERT
  // leaves only this helper; the calling test carries on.
  ASSERT_EQ(r.k, want.n());
  for (std::int32_t i = 0; i < want.n(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(r.x[i], want.x[i]);
    EXPECT_EQ(r.y[i], want.y[i]);
    EXPECT_EQ(r.z[i], want.z[i]);
  }
}

// Every output point is an input point, in the input's order.
void expect_subsequence(const Reduced& r, const Poly& p) {
  // j only moves forward, and it steps past each match so that one input point cannot serve twice.
  // For input (0,0), (5,0), (10,0) and output (0,0), (5,0), (5,0), the third search starts at
  // (10,0), finds nothing and fails.
  std::int32_t j = 0;
  for (std::int32_t i = 0; i < r.k; ++i) {
    while (j < p.n() && !(p.x[j] == r.x[i] && p.y[j] == r.y[i] && p.z[j] == r.z[i])) ++j;
    ASSERT_LT(j, p.n()) << "output point " << i + 1 << " is not a later input point";
    ++j;
  }
}

// An empty out beside a non-empty in means that no exact list is expected, and the table test then
// checks general properties only.
struct RedcolCase { const char* what; Poly in; float tol; Poly out; };

std::vector<RedcolCase> redcol_cases() {
  std::vector<RedcolCase> cases;
  {
    Poly in;
    for (int i = 0; i <= 10; ++i) in.add(static_cast<float>(i), 0, 0);
    cases.push_back({"straight run", in, 0.01f, Poly{}.add(0, 0).add(10, 0)});
    cases.push_back({"straight run, tol 0 raised", in, 0.0f, Poly{}.add(0, 0).add(10, 0)});
  }
  {
    Poly in;
    in.add(0, 0).add(5, 0).add(5, 5).add(5, 0).add(10, 0);
    // The tip goes (a full reversal folds to 0); the duplicate it leaves gives
    // a zero-length side (99999), which drops it and keeps the next point.
    cases.push_back({"back-and-forth spike", in, 0.01f, Poly{}.add(0, 0).add(5, 0).add(10, 0)});
  }
  {
    Poly in;
    in.add(0, 0).add(5, 0).add(5, 5);
    // The turn is a right angle, about 1.571 radians, so it survives a tolerance of 0.1 and is
    // dropped at 2.0.
    cases.push_back({"corner above the tolerance", in, 0.1f, in});
    cases.push_back({"corner below the tolerance", in, 2.0f, Poly{}.add(0, 0).add(5, 5)});
  }
  {
    Poly in;
    // The points at x = 2 and x = 3 end their contours and must stay, although each continues a
    // straight run; only x = 1 and x = 4 may go.
    in.add(0, 0).add(1, 0).add(2, 0).add(kMarker, 0).add(3, 0).add(4, 0).add(5, 0);
    cases.push_back({"marker and its neighbours stay", in, 0.01f,
                     Poly{}.add(0, 0).add(2, 0).add(kMarker, 0).add(3, 0).add(5, 0)});
  }
  {
    Poly in;  // 3-D: the turn is in z
    // Seen in x and y alone these points are collinear, and the middle one would be dropped. With
    // z the path turns by 45 degrees, about 0.785, well above 0.1.
    in.add(0, 0, 0).add(1, 0, 0).add(2, 0, 1);
    cases.push_back({"turn in space", in, 0.1f, in});
  }
  {
    Poly in;
    in.add(1, 2, 3);
    cases.push_back({"single point", in, 0.1f, in});
    cases.push_back({"no point", Poly{}, 0.1f, Poly{}});
  }
  {
    Poly in;  // small turns: at most about 0.005 of half-angles in a row
    for (int i = 0; i <= 20; ++i) {
      const double a = 0.004 * i;
      in.add(static_cast<float>(100 * std::sin(a)), static_cast<float>(100 - 100 * std::cos(a)));
    }
    cases.push_back({"gentle arc (only checked as a subsequence)", in, 0.01f, Poly{}});
  }
  return cases;
}

TEST(PolygonsRedcol, Table) {
  for (const RedcolCase& c : redcol_cases()) {
    SCOPED_TRACE(c.what);
    const Reduced r = run_redcol(c.in, c.tol);
    if (c.out.n() == 0 && c.in.n() > 0) {
      expect_subsequence(r, c.in);
      // Something must have been dropped, or returning the input unchanged would pass as a
      // subsequence.
      EXPECT_LT(r.k, c.in.n());
      EXPECT_EQ(r.x[0], c.in.x[0]);
      EXPECT_EQ(r.x[r.k - 1], c.in.x.back());
      continue;
    }
    expect_points(r, c.out);
  }
}

Poly zig_zag(int n) {
  Poly p;
  // The path climbs and falls at 45 degrees, so it turns by 90 degrees at every inner point.
  // Taking every other point leaves a straight line.
  for (int i = 0; i < n; ++i) p.add(static_cast<float>(i), static_cast<float>(i % 2), 0);
  return p;
}

TEST(PolygonsRedcol, LongListIsRestartedWithALargerTolerance) {
  // Right-angle turns: no pass below pi/2 drops one, so 12000 points reach the
  // room; past pi/2 every other point goes.
  const Poly p = zig_zag(12000);
  const Reduced r = run_redcol(p, 0.01f);
  EXPECT_LE(r.k, redcol_max_points);
  // The lower bound shows that the reduction stopped after about half the points and did not go on
  // to collapse the collinear rest.
  EXPECT_GE(r.k, 5999);
  expect_subsequence(r, p);
  EXPECT_EQ(r.x[0], p.x[0]);
  EXPECT_EQ(r.x[r.k - 1], p.x.back());
}

TEST(PolygonsRedcolDeathTest, ZigZagTooLongIsACapacityStop) {
  // 20001 right-angle turns keep at least every other point whatever the
  // tolerance: no pass gets under the room. Cutting the list there would
  // drop the points beyond it without a word, so the program stops with a
  // capacity text, also when redpoly is the caller; 19990 points still fit.
  const Poly p = zig_zag(20001);
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        (void)run_redcol(p, 0.01f);
      },
      ::testing::ExitedWithCode(0), "^redcol > 9998\n$");
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        (void)run_redpoly(p, 0.2f);
      },
      ::testing::ExitedWithCode(0), "^redcol > 9998\n$");
  const Poly fits = zig_zag(19990);
  const Reduced r = run_redcol(fits, 0.01f);
  EXPECT_LE(r.k, redcol_max_points);
  EXPECT_GE(r.k, 9990);
  expect_subsequence(r, fits);
  EXPECT_EQ(r.x[r.k - 1], fits.x.back());
}

// --- redpoly ------------------------------------------------------------------

TEST(PolygonsRedpoly, NoPointsGiveNone) {
  Reduced r(1);
  redpoly(0.1f, 0, r.x.data(), r.y.data(), r.z.data(), r.k, r.x.data(), r.y.data(), r.z.data());
  EXPECT_EQ(r.k, 0);
}

TEST(PolygonsRedpoly, ThreePointsEnterTheChordStage) {
  Poly p;
  p.add(0, 0).add(1, 0.005f).add(2, 0);  // a turn of 0.01, kept by the angle stage
  // The middle point lies 0.005 off the chord, within the tolerance of 0.01, so the chord stage
  // removes it. At 0.005 that stage does not run and the point stays.
  expect_points(run_redpoly(p, 0.01f), Poly{}.add(0, 0).add(2, 0));
  expect_points(run_redpoly(p, 0.005f), p);  // below 0.01: the first stage's list
  expect_points(run_redpoly(p, 0.004f), p);
}

TEST(PolygonsRedpoly, BelowTheChordToleranceItIsTheFirstStage) {
  std::mt19937 rng(11);
  std::normal_distribution<float> step(0.0f, 1.0f);
  Poly p;
  float px = 0, py = 0, pz = 0;
  // C++ does not fix the order in which arguments are evaluated, so which axis gets which draw may
  // vary between compilers. Both routines receive the same list, so the comparison holds either
  // way.
  for (int i = 0; i < 500; ++i) p.add(px += step(rng), py += step(rng), pz += 0.1f * step(rng));
  const Reduced first = run_redcol(p, 0.005f);
  const Reduced r = run_redpoly(p, 0.009f);
  ASSERT_EQ(r.k, first.k);
  for (std::int32_t i = 0; i < r.k; ++i) {
    EXPECT_EQ(r.x[i], first.x[i]);
    EXPECT_EQ(r.z[i], first.z[i]);
  }
}

TEST(PolygonsRedpoly, ReducedPolylineStaysWithinTolerance) {
  std::mt19937 rng(5);
  // The noise stays below the smallest tolerance tried, 0.02, even when both axes add up to about
  // 0.014.
  std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
  Poly p;
  for (int i = 0; i <= 3000; ++i) {
    const double a = 3.0 * M_PI * i / 3000;  // one and a half turns of a spiral
    const double r = 20.0 + a;
    p.add(static_cast<float>(r * std::cos(a)) + noise(rng),
          static_cast<float>(r * std::sin(a)) + noise(rng));
  }
  for (float tol : {0.02f, 0.05f, 0.5f}) {
    SCOPED_TRACE(tol);
    const Reduced r = run_redpoly(p, tol);
    EXPECT_LT(r.k, p.n() / 3);
    expect_subsequence(r, p);
    EXPECT_EQ(r.x[0], p.x[0]);
    EXPECT_EQ(r.x[r.k - 1], p.x.back());
    Poly out;
    for (std::int32_t i = 0; i < r.k; ++i) out.add(r.x[i], r.y[i]);
    double worst = 0;
    // Each input point is measured against the nearest segment of the whole result. Successive
    // turns of the spiral are about 6.28 apart, so a neighbouring turn cannot hide a deviation of
    // the size tested.
    for (std::int32_t i = 0; i < p.n(); ++i)
      worst = std::max(worst, polyline_distance(out, p.x[i], p.y[i]));
    EXPECT_LE(worst, tol + 0.005);
  }
}

TEST(PolygonsRedpoly, MarkersAndTheirNeighboursStay) {
  Poly p;
  for (int i = 0; i <= 10; ++i) p.add(static_cast<float>(i), 0);
  p.add(kMarker, kMarker);
  for (int i = 0; i <= 10; ++i) p.add(static_cast<float>(i), 5);
  const Reduced r = run_redpoly(p, 0.1f);
  expect_points(r, Poly{}.add(0, 0).add(10, 0).add(kMarker, kMarker).add(0, 5).add(10, 5));
}

TEST(PolygonsRedpoly, OutputMayBeTheInput) {
  Poly p;
  for (int i = 0; i <= 400; ++i) {
    const double a = 2.0 * M_PI * i / 400;
    p.add(static_cast<float>(10 * std::cos(a)), static_cast<float>(10 * std::sin(a)),
          static_cast<float>(0.01 * i));
  }
  const Reduced apart = run_redpoly(p, 0.05f);
  // A copy is needed because the call below overwrites its own input; the result written to
  // separate arrays serves as the reference. In place, no output may land on a point that is still
  // to be read.
  Poly q = p;
  std::int32_t m = -1;
  redpoly(0.05f, q.n(), q.x.data(), q.y.data(), q.z.data(), m, q.x.data(), q.y.data(),
          q.z.data());
  ASSERT_EQ(m, apart.k);
  for (std::int32_t i = 0; i < m; ++i) {
    EXPECT_EQ(q.x[i], apart.x[i]);
    EXPECT_EQ(q.y[i], apart.y[i]);
    EXPECT_EQ(q.z[i], apart.z[i]);
  }
}

TEST(PolygonsRedpoly, ListThatCannotGetBelowTheWorkingRoomEnds) {
  // 12001 right-angle turns: the angle stage cannot get below 4999 points at
  // any tolerance; it stops once the tolerance passes every angle (what is
  // left is collinear, and the chords take it down towards its ends). Lists
  // that the angle stage cannot even bring under its own room stop the
  // program (PolygonsRedcolDeathTest.ZigZagTooLongIsACapacityStop).
  const Poly p = zig_zag(12001);
  const Reduced r = run_redpoly(p, 0.1f);
  EXPECT_LE(r.k, redcol_max_points);
  expect_subsequence(r, p);
  EXPECT_EQ(r.x[0], p.x[0]);
  EXPECT_EQ(r.x[r.k - 1], p.x.back());
}

}  // namespace
}  // namespace calclib
