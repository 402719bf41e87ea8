/*
 * Checks contour offsetting and its geometric helpers by running them on small shapes whose
 * results can be worked out by hand, and on seeded random polygons. Input goes in as flat x and y
 * arrays: deccont takes contours separated by markers, fuscont takes unmarked loops with a table
 * of their ends. For deccont, run_deccont resets the library state, makes the call and cuts the
 * output back into rings, which the tests then measure in double precision with helpers that share
 * no code with the library. Orientation carries meaning throughout: outer contours run
 * counter-clockwise and islands clockwise, and the sign of the area shows whether a result kept
 * its sense.
 */
#include "calclib/offset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace calclib {
namespace {

// Contours given to run_deccont must stay well below this value, because any output x of 99990 or
// more is read there as the end of a loop.
constexpr float kMark = 99999.0f;
constexpr float kTol = 0.01f;  // arc tolerance

struct Pt {
  float x, y;
};
using Ring = std::vector<Pt>;

// A point list of contours, each followed by a marker.
struct PointList {
  std::vector<float> x, y;
  // Passing marker = false leaves the contour unterminated, which one test uses on purpose. The
  // closing point is not added here, so the ring must already repeat its first point.
  void add(const Ring& r, bool marker = true) {
    for (const Pt& p : r) {
      x.push_back(p.x);
      y.push_back(p.y);
    }
    if (marker) {
      x.push_back(kMark);
      y.push_back(kMark);
    }
  }
  // Markers count as points: one square with its marker gives 5 + 1 = 6.
  std::int32_t n() const { return static_cast<std::int32_t>(x.size()); }
};

// The start point is repeated at the end, so reversing the list changes the direction but not the
// starting corner. The distance and area helpers rely on that repeated point.
Ring square(float x0, float y0, float side, bool ccw) {
  Ring r = {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}, {x0, y0}};
  if (!ccw) std::reverse(r.begin(), r.end());
  return r;
}

// The counts start at -1 so that a value the call never wrote cannot pass for a result. x and y
// keep their full capacity after a run; just the first m entries hold output, markers included.
struct Offset {
  std::int32_t m = -1, code = -1;
  std::vector<float> x, y;
  std::vector<Ring> loops;  // split at markers; a single unmarked loop as one
};

// The output arrays are sized to offset_capacity up front because deccont is passed no length for
// them. On a nonzero code the function returns early and loops stays empty, so callers check the
// code before they index loops.
Offset run_deccont(const PointList& in, float d) {
  offset::reset_for_tests();
  Offset o;
  o.x.assign(offset_capacity, 0.0f);
  o.y.assign(offset_capacity, 0.0f);
  deccont(d, in.n(), in.x.data(), in.y.data(), o.m, o.x.data(), o.y.data(), o.code);
  if (o.code != 0) return o;
  Ring cur;
  for (std::int32_t i = 0; i < o.m; ++i) {
    // Compares against a threshold a little under the marker instead of testing for equality, and
    // looks at x alone.
    if (o.x[i] >= 99990.0f) {
      // Pushed even when cur is empty, so two markers in a row would show up as an extra empty
      // loop and fail the tests that count loops.
      o.loops.push_back(cur);
      cur.clear();
    } else {
      cur.push_back({o.x[i], o.y[i]});
    }
  }
  // Picks up a lone loop that came without a marker. When the output ends in a marker, cur is
  // already empty and nothing is added.
  if (!cur.empty()) o.loops.push_back(cur);
  return o;
}

// Projects p onto the line through a and b and clamps the foot to the segment. For p = (-1, -1)
// and the segment (0, 0)-(10, 0), t is -0.1, becomes 0, and the distance is that to the corner,
// 1.414. A segment of zero length takes t = 0 and so measures to a, which avoids dividing by zero.
double seg_distance(Pt p, Pt a, Pt b) {
  const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
  const double l2 = dx * dx + dy * dy;
  double t = l2 > 0 ? ((double(p.x) - a.x) * dx + (double(p.y) - a.y) * dy) / l2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double qx = a.x + t * dx - p.x, qy = a.y + t * dy - p.y;
  return std::sqrt(qx * qx + qy * qy);
}

// Walks consecutive pairs without wrapping round, so an unclosed ring would lose its last side. A
// ring of fewer than two points gives 1e30.
double distance_to(Pt p, const Ring& r) {
  double best = 1e30;
  for (size_t i = 0; i + 1 < r.size(); ++i) best = std::min(best, seg_distance(p, r[i], r[i + 1]));
  return best;
}

double distance_to(Pt p, const std::vector<Ring>& rings) {
  double best = 1e30;
  for (const Ring& r : rings) best = std::min(best, distance_to(p, r));
  return best;
}

// Shoelace sum, positive for counter-clockwise rings and negative for clockwise ones. It does not
// wrap round either: the ring has to repeat its first point.
double signed_area(const Ring& r) {
  double a = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i) a += double(r[i].x) * r[i + 1].y - double(r[i + 1].x) * r[i].y;
  return a / 2;
}

// The result does not depend on the ring's direction, so the same test serves outer contours and
// islands. An empty ring gives false, since the loop body never runs.
bool inside(Pt p, const Ring& r) {  // even-odd, double precision
  bool in = false;
  for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
    // One strict comparison on each end counts a vertex at the height of p once, not twice. It
    // also skips horizontal sides and the zero-length step between the repeated end points, so the
    // division below never has a zero denominator.
    if ((r[i].y > p.y) != (r[j].y > p.y) &&
        p.x < (double(r[j].x) - r[i].x) * (double(p.y) - r[i].y) / (double(r[j].y) - r[i].y) + r[i].x) {
      in = !in;
    }
  }
  return in;
}

void expect_closed(const Ring& r) {
  // Four points are the least a closed ring can have: a triangle and its repeated start. The
  // ASSERT leaves just this helper, which keeps front() and back() from being read on an empty
  // ring; the calling test carries on.
  ASSERT_GE(r.size(), 4u);
  EXPECT_EQ(r.front().x, r.back().x);
  EXPECT_EQ(r.front().y, r.back().y);
}

// Every loop point lies at least d - 1.2 tol from every contour, within
// `slack` beyond d of the nearest one, and inside the material.
void expect_clearance(const Offset& o, const std::vector<Ring>& contours, float d,
                      double slack) {
  // contours[0] must be the outer contour and the rest islands. With no loops nothing is checked,
  // so tests that need a result assert the code or the loop count first.
  for (const Ring& loop : o.loops) {
    for (const Pt& p : loop) {
      const double dist = distance_to(p, contours);
      // For d = 10 the floor is 10 - 0.012 - 0.001 = 9.987; the last 0.001 leaves room for
      // rounding in float coordinates.
      EXPECT_GE(dist, d - 1.2 * kTol - 1e-3) << p.x << ", " << p.y;
      EXPECT_LE(dist, d + slack) << p.x << ", " << p.y;
      EXPECT_TRUE(inside(p, contours.front())) << p.x << ", " << p.y;
      for (size_t k = 1; k < contours.size(); ++k) {
        EXPECT_FALSE(inside(p, contours[k])) << p.x << ", " << p.y;
      }
    }
  }
}

// --- deccont on squares ----------------------------------------------------------

TEST(Deccont, SquareOffsetInwardsHasSharpCornersAndNoMarker) {
  PointList in;
  in.add(square(0, 0, 100, true));
  const Offset o = run_deccont(in, 10.0f);
  ASSERT_EQ(o.code, 0);
  // Four corners and the repeated start, with no sixth entry: a single loop that needed no merging
  // comes out without a marker.
  ASSERT_EQ(o.m, 5);
  const Pt want[5] = {{10, 10}, {90, 10}, {90, 90}, {10, 90}, {10, 10}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(o.x[i], want[i].x, 1e-4);
    EXPECT_NEAR(o.y[i], want[i].y, 1e-4);
  }
  EXPECT_GT(signed_area(o.loops[0]), 0.0);  // still counter-clockwise
}

TEST(Deccont, SquareWithIslandGivesTwoMarkedLoopsAndRoundIslandCorners) {
  const Ring outer = square(0, 0, 100, true), island = square(40, 40, 20, false);
  PointList in;
  in.add(outer);
  in.add(island);
  const Offset o = run_deccont(in, 10.0f);
  ASSERT_EQ(o.code, 0);
  ASSERT_EQ(o.loops.size(), 2u);
  EXPECT_EQ(o.x[o.m - 1], kMark);  // each loop followed by its marker
  EXPECT_EQ(o.y[o.m - 1], kMark);

  const Ring& a = o.loops[0];
  const Ring& b = o.loops[1];
  expect_closed(a);
  expect_closed(b);
  EXPECT_EQ(a.size(), 5u);
  EXPECT_NEAR(signed_area(a), 80.0 * 80.0, 0.01);
  EXPECT_GT(signed_area(a), 0.0);
  EXPECT_LT(signed_area(b), 0.0);  // the island's loop keeps its clockwise sense

  // 40 x 40 with radius-10 corners: every point at 10 from the island, and
  // the corners rounded (points strictly between the straight sides).
  float xmin = 1e9f, xmax = -1e9f;
  int rounded = 0;
  for (const Pt& p : b) {
    EXPECT_NEAR(distance_to(p, island), 10.0, 0.02) << p.x << ", " << p.y;
    xmin = std::min(xmin, p.x);
    xmax = std::max(xmax, p.x);
    // The arc round the island corner (40, 40) runs from (30, 40) to (40, 30). The box leaves out
    // both ends, so a sharp or a bevelled corner would add few points or none.
    if (p.x > 30.01f && p.x < 39.99f && p.y > 30.01f && p.y < 39.99f) ++rounded;
  }
  EXPECT_NEAR(xmin, 30.0f, 1e-3);
  EXPECT_NEAR(xmax, 70.0f, 1e-3);
  EXPECT_GT(rounded, 10);
  // A 40 x 40 square less what the four rounded corners remove: 1600 - 0.8584 * 100 = 1514.2. The
  // tolerance of 2 allows for arcs drawn as chords.
  const double area = 40.0 * 40.0 - (4.0 - 3.14159265) * 100.0;
  EXPECT_NEAR(-signed_area(b), area, 2.0);
  expect_clearance(o, {outer, island}, 10.0f, 0.02);
}

// The inner square vanishes at d = 50, half the side, so 50.5 is just past it. An empty result
// counts as success: code 0 with m = 0, not an error code.
TEST(Deccont, OffsetBeyondTheInradiusLeavesNothing) {
  for (const float d : {50.5f, 60.0f, 500.0f}) {
    SCOPED_TRACE(d);
    PointList in;
    in.add(square(0, 0, 100, true));
    in.add(square(40, 40, 20, false));
    const Offset o = run_deccont(in, d);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.m, 0);
  }
}

TEST(Deccont, SmallGapIsClosedLargeGapIsRefused) {
  struct Case { float gap; std::int32_t code; };
  // The limit lies between 0.19 and 0.21, and code 2 reports a gap above it.
  for (const Case c : {Case{0.1f, 0}, Case{0.19f, 0}, Case{0.21f, 2}, Case{0.3f, 2}}) {
    SCOPED_TRACE(c.gap);
    Ring r = square(0, 0, 100, true);
    r.back().x = c.gap;  // last point misses the first
    PointList in;
    in.add(r);
    const Offset o = run_deccont(in, 10.0f);
    EXPECT_EQ(o.code, c.code);
    if (c.code == 0) {
      ASSERT_EQ(o.loops.size(), 1u);
      // If the left side ends at x = 0.19 instead of 0, the offset loses about 0.095 * 80 = 7.6 of
      // its 6400, which the tolerance of 8 still admits.
      EXPECT_NEAR(signed_area(o.loops[0]), 6400.0, 8.0);
    }
  }
}

// The marker is what ends a contour: the same square that gives five points above gives none here,
// and the code is still 0.
TEST(Deccont, ContourWithoutTrailingMarkerYieldsNothing) {
  PointList in;
  in.add(square(0, 0, 100, true), false);
  const Offset o = run_deccont(in, 10.0f);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.m, 0);
}

// The dense ring doubles its start and several corners and adds points along the sides. Areas are
// compared instead of point lists, so the test does not fix how many points the result has.
TEST(Deccont, RepeatedAndCollinearPointsGiveTheSameSquare) {
  const Ring plain = square(0, 0, 100, true);
  const Ring dense = {{0, 0},   {0, 0},     {50, 0},  {100, 0}, {100, 0}, {100, 30},
                      {100, 70}, {100, 100}, {0, 100}, {0, 100}, {0, 50},  {0, 0}};
  PointList a, b;
  a.add(plain);
  b.add(dense);
  const Offset oa = run_deccont(a, 10.0f), ob = run_deccont(b, 10.0f);
  ASSERT_EQ(oa.code, 0);
  ASSERT_EQ(ob.code, 0);
  ASSERT_EQ(ob.loops.size(), 1u);
  EXPECT_NEAR(signed_area(ob.loops[0]), signed_area(oa.loops[0]), 0.01);
  expect_clearance(ob, {plain}, 10.0f, 1e-3);
}

TEST(Deccont, NarrowChannelLoopIsCutAway) {
  // A square pocket with a channel 4 wide going up from its top: moved by 5,
  // the channel's walls cross and their loop must not survive. What is left
  // is the inner square with a low bump between the arcs round the channel's
  // mouth, up to 100 - sqrt(21).
  const Ring pocket = {{0, 0},      {100, 0},   {100, 100}, {52, 100},
                       {52, 150},   {48, 150},  {48, 100},  {0, 100}, {0, 0}};
  PointList in;
  in.add(pocket);
  const Offset o = run_deccont(in, 5.0f);
  ASSERT_EQ(o.code, 0);
  ASSERT_EQ(o.loops.size(), 1u);
  const Ring& r = o.loops[0];
  expect_closed(r);
  float ymax = 0.0f;
  for (const Pt& p : r) ymax = std::max(ymax, p.y);
  // The arcs of radius 5 round (48, 100) and (52, 100) meet at x = 50, 2 away from each centre, so
  // at a depth of sqrt(25 - 4) = 4.583 and a height of 95.417.
  EXPECT_NEAR(ymax, 100.0f - std::sqrt(21.0f), 0.01f);
  // The bump between the two arcs adds only about 0.55 to the 8100 of the inner square, well
  // within the tolerance.
  EXPECT_NEAR(signed_area(r), 90.0 * 90.0, 2.0);
  expect_clearance(o, {pocket}, 5.0f, 1e-3);
}

TEST(Deccont, NotchInTheMaterialIsRoundedAround) {
  // A tongue of material 4 wide hanging into the pocket from its top: the
  // offset goes round its tip with two arcs.
  const Ring pocket = {{0, 0},   {100, 0},  {100, 100}, {52, 100},
                       {52, 50}, {48, 50},  {48, 100},  {0, 100}, {0, 0}};
  PointList in;
  in.add(pocket);
  const Offset o = run_deccont(in, 5.0f);
  ASSERT_EQ(o.code, 0);
  ASSERT_EQ(o.loops.size(), 1u);
  float ymin_at_tip = 1e9f;
  int rounded = 0;
  for (const Pt& p : o.loops[0]) {
    // The window shuts out the bottom corners of the offset at x = 5 and x = 95, whose y of 5
    // would otherwise be the minimum. What remains is the tip of the tongue, at 50 - 5 = 45.
    if (p.x > 40.0f && p.x < 60.0f) ymin_at_tip = std::min(ymin_at_tip, p.y);
    if (p.x > 52.01f && p.x < 56.99f && p.y > 45.01f && p.y < 49.99f) ++rounded;
  }
  EXPECT_NEAR(ymin_at_tip, 45.0f, 1e-3f);
  EXPECT_GT(rounded, 5);
  expect_clearance(o, {pocket}, 5.0f, 0.02);
}

// The island spans 15 to 35, so its offset reaches down to 5 and crosses the inner square's sides
// at 10, left and bottom. The cut inside that square is a little under 35 * 35 = 1225, which
// leaves the area bound of 200 ample room.
TEST(Deccont, IslandCrossingTheOuterOffsetIsMergedIntoOneLoop) {
  const Ring outer = square(0, 0, 100, true), island = square(15, 15, 20, false);
  PointList in;
  in.add(outer);
  in.add(island);
  const Offset o = run_deccont(in, 10.0f);
  ASSERT_EQ(o.code, 0);
  ASSERT_EQ(o.loops.size(), 1u);
  EXPECT_EQ(o.x[o.m - 1], kMark);  // merged loops carry their marker
  const Ring& r = o.loops[0];
  expect_closed(r);
  EXPECT_GT(signed_area(r), 0.0);
  // The outer offset square minus the island's rounded offset.
  EXPECT_LT(signed_area(r), 6400.0 - 200.0);
  expect_clearance(o, {outer, island}, 10.0f, 0.05);
}

// The gap between the islands is 55 - 45 = 10 and their offsets need 8 + 8 = 16, so neither can
// keep a loop of its own.
TEST(Deccont, TwoIslandsWhoseOffsetsOverlapAreMerged) {
  const Ring outer = square(0, 0, 100, true);
  const Ring i1 = square(30, 40, 15, false), i2 = square(55, 40, 15, false);
  PointList in;
  in.add(outer);
  in.add(i1);
  in.add(i2);
  const Offset o = run_deccont(in, 8.0f);
  ASSERT_EQ(o.code, 0);
  ASSERT_EQ(o.loops.size(), 2u);  // the outer loop and one loop round both islands
  for (const Ring& r : o.loops) expect_closed(r);
  expect_clearance(o, {outer, i1, i2}, 8.0f, 0.05);
}

// Code 1 is the answer to too many points, as opposed to 2 for an open contour. The shape itself
// is harmless: a circle of radius 1000 moved inwards by 1.
TEST(Deccont, ContourOfTwentyThousandPointsIsACapacityEnd) {
  Ring circle;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const float a = 6.2831853f * float(i) / float(n);
    circle.push_back({1000.0f * std::cos(a), 1000.0f * std::sin(a)});
  }
  circle.push_back(circle.front());
  PointList in;
  in.add(circle);
  const Offset o = run_deccont(in, 1.0f);
  EXPECT_EQ(o.code, 1);
}

TEST(Deccont, RandomConvexPolygonsKeepTheirClearance) {
  // The fixed seed makes runs repeatable, but the standard leaves the algorithm of
  // uniform_real_distribution open, so another standard library may draw different polygons. The
  // checks therefore hold for any draw, and the final count asks for 15 of 25.
  std::mt19937 rng(20240607);
  std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
  std::uniform_real_distribution<float> dist(1.0f, 12.0f);
  int offset_kept = 0;
  for (int trial = 0; trial < 25; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<float> a(3 + trial % 10);
    for (float& v : a) v = angle(rng);
    // Points on a circle taken in order of angle form a convex, counter-clockwise polygon.
    // Unsorted, the sides would cross.
    std::sort(a.begin(), a.end());
    Ring poly;
    for (const float v : a) poly.push_back({500.0f + 50.0f * std::cos(v), 300.0f + 50.0f * std::sin(v)});
    poly.push_back(poly.front());
    const float d = dist(rng);
    PointList in;
    in.add(poly);
    const Offset o = run_deccont(in, d);
    ASSERT_EQ(o.code, 0);
    if (o.m == 0) continue;  // thinner than 2 d
    ++offset_kept;
    ASSERT_EQ(o.loops.size(), 1u);
    expect_closed(o.loops[0]);
    EXPECT_GT(signed_area(o.loops[0]), 0.0);
    // A convex pocket's offset keeps sharp corners: every point at d, except
    // where the retries raised the distance.
    expect_clearance(o, {poly}, d, 1.1);
  }
  // Trials with an empty result are skipped above, so without this floor the test could pass
  // having checked almost nothing.
  EXPECT_GE(offset_kept, 15);
}

TEST(Deccont, RandomConvexIslandsAreOffsetOutwardsWithRoundCorners) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
  std::uniform_real_distribution<float> dist(0.5f, 8.0f);
  const Ring outer = square(0, 0, 1000, true);
  for (int trial = 0; trial < 15; ++trial) {
    SCOPED_TRACE(trial);
    // Evenly spaced angles with some jitter keep every corner wide.
    const int corners = 3 + trial % 8;
    std::vector<float> a(corners);
    for (int c = 0; c < corners; ++c) {
      // The minus sign makes the island clockwise. The jitter is at most 0.15 of the step either
      // way, so neighbouring corners stay at least 0.7 of a step apart and keep their order; with
      // four corners that is 63 degrees.
      a[c] = -6.2831853f * float(c) / float(corners) + 0.3f * (angle(rng) / 6.2831853f - 0.5f) *
                                                           6.2831853f / float(corners);
    }
    Ring island;
    for (const float v : a) island.push_back({500.0f + 40.0f * std::cos(v), 500.0f + 40.0f * std::sin(v)});
    island.push_back(island.front());
    const float d = dist(rng);
    PointList in;
    in.add(outer);
    in.add(island);
    const Offset o = run_deccont(in, d);
    ASSERT_EQ(o.code, 0);
    // The island reaches 40 from the centre and d is at most 8, so its loop stays far from the
    // outer one and no merging occurs. The island's loop is expected second, in input order.
    ASSERT_EQ(o.loops.size(), 2u);
    const Ring& ring = o.loops[1];
    expect_closed(ring);
    EXPECT_LT(signed_area(ring), 0.0);
    for (const Pt& p : ring) {
      EXPECT_NEAR(distance_to(p, island), d, 0.02) << p.x << ", " << p.y;
    }
  }
}

TEST(Deccont, RandomStarPocketsEndCleanlyAndKeepTheirClearance) {
  // Non-convex pockets: every result is a code the offsetting gives, and every
  // loop point lies in the pocket between d - 1.2 tol and d + 1.1 (the largest
  // raise of the distance) from its contour.
  std::mt19937 rng(314159);
  std::uniform_real_distribution<float> radius(20.0f, 60.0f);
  std::uniform_real_distribution<float> dist(0.5f, 15.0f);
  int done = 0;
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    const int corners = 5 + trial % 20;
    Ring star;
    for (int c = 0; c < corners; ++c) {
      // Evenly spaced, increasing angles with a random radius at each give a counter-clockwise
      // outline that cannot cross itself, however uneven the radii are.
      const float a = 6.2831853f * float(c) / float(corners);
      const float r = radius(rng);
      star.push_back({r * std::cos(a), r * std::sin(a)});
    }
    star.push_back(star.front());
    const float d = dist(rng);
    PointList in;
    in.add(star);
    const Offset o = run_deccont(in, d);
    // Codes 3 and 4 are accepted as ways for a hard shape to end. Codes 1 and 2 would be wrong
    // here, since the outline is short and closed.
    ASSERT_TRUE(o.code == 0 || o.code == 3 || o.code == 4) << o.code;
    if (o.code != 0) continue;
    ++done;
    for (const Ring& loop : o.loops) {
      expect_closed(loop);
      for (const Pt& p : loop) {
        const double e = distance_to(p, star);
        EXPECT_GE(e, d - 1.2 * kTol - 1e-3) << p.x << ", " << p.y;
        EXPECT_LE(e, d + 1.1 + 1e-3) << p.x << ", " << p.y;
        EXPECT_TRUE(inside(p, star)) << p.x << ", " << p.y;
      }
    }
  }
  // Limits how often a trial may end in code 3 or 4: at most 10 of the 40. A trial with code 0
  // counts as done even if it left no loops.
  EXPECT_GE(done, 30);
}

TEST(Deccont, IslandWithAMicroSegmentAtACornerStaysRound) {
  // The corner at (60, 60) holds a segment far shorter than the offsetting
  // can move; the corner is still rounded by one arc.
  const Ring outer = square(0, 0, 100, true);
  // Neighbouring floats near 60 are about 0.0000038 apart, so the extra point is one step away
  // from the corner in each coordinate, as close as a distinct diagonal neighbour can be.
  const Ring island = {{40, 40}, {40, 60}, {60, 60}, {60.000004f, 59.999996f}, {60, 40}, {40, 40}};
  PointList in;
  in.add(outer);
  in.add(island);
  const Offset o = run_deccont(in, 10.0f);
  ASSERT_EQ(o.code, 0);
  ASSERT_EQ(o.loops.size(), 2u);
  for (const Pt& p : o.loops[1]) EXPECT_NEAR(distance_to(p, island), 10.0, 0.02) << p.x << ", " << p.y;
}

TEST(Deccont, MicroSegmentsAtManyCornersAddNoStrayArcs) {
  // A clockwise 48-gon near the origin with a segment of a few millionths
  // (too short to be moved) at every corner: each corner gets its one arc,
  // judged from the sides around it, and nothing is drawn towards the micro
  // segments.
  const Ring outer = square(-2500, -2500, 5000, true);
  Ring island;
  const int corners = 48;
  for (int c = 0; c < corners; ++c) {
    const float a = -6.2831853f * float(c) / float(corners);
    const Pt p{50.0f * std::cos(a), 50.0f * std::sin(a)};
    island.push_back(p);
    // The side that follows runs at a - half a step - 1.5708, so 1.7 points the micro segment
    // about 0.13 radians to its right, before rounding to float shifts the point.
    const float b = a - 0.5f * 6.2831853f / float(corners) - 1.7f;  // a slight right turn
    island.push_back({p.x + 0.000006f * std::cos(b), p.y + 0.000006f * std::sin(b)});
  }
  island.push_back(island.front());
  PointList in;
  in.add(outer);
  in.add(island);
  // At d = 1000 the island's loop reaches out to 1050 while the outer one comes in to 1500, so the
  // two still stay apart and the loop count is 2 for both distances.
  for (const float d : {10.0f, 1000.0f}) {
    SCOPED_TRACE(d);
    const Offset o = run_deccont(in, d);
    ASSERT_EQ(o.code, 0);
    ASSERT_EQ(o.loops.size(), 2u);
    EXPECT_GT(o.loops[1].size(), 96u);  // two ends per side and the corner arcs
    for (const Pt& p : o.loops[1]) EXPECT_NEAR(distance_to(p, island), d, 0.05);
  }
}

// --- deccun -----------------------------------------------------------------------

TEST(Deccun, DistanceOfZeroOrLessGivesNothing) {
  for (const float d : {0.0f, -1.0f}) {
    SCOPED_TRACE(d);
    Ring r = square(0, 0, 10, true);
    std::vector<float> x, y;
    for (const Pt& p : r) {
      x.push_back(p.x);
      y.push_back(p.y);
    }
    std::vector<float> xo(offset_capacity, 5.0f), yo(offset_capacity, 5.0f);
    std::int32_t k = 5, cnt = -1, code = -1;
    // D is a separate copy, so its value after the call can be compared with the d that went in.
    float D = d;
    deccun(1, D, k, x.data(), y.data(), cnt, xo.data(), yo.data(), code);
    EXPECT_EQ(cnt, 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(D, d);
  }
}

TEST(Deccun, IslandLoopIsFollowedByAMarker) {
  const Ring island = square(0, 0, 10, false);
  std::vector<float> x, y;
  for (const Pt& p : island) {
    x.push_back(p.x);
    y.push_back(p.y);
  }
  offset::reset_for_tests();
  std::vector<float> xo(offset_capacity), yo(offset_capacity);
  std::int32_t k = 5, cnt = 0, code = -1;
  float D = 2.0f;
  deccun(-1, D, k, x.data(), y.data(), cnt, xo.data(), yo.data(), code);
  ASSERT_EQ(code, 0);
  // A sharp-cornered loop would have five points and a marker, 6 in all; more than that shows that
  // arcs were put in at the corners.
  ASSERT_GT(cnt, 6);
  EXPECT_EQ(D, 2.0f);  // no retry needed
  EXPECT_EQ(xo[cnt - 1], kMark);
  EXPECT_EQ(yo[cnt - 1], kMark);
  // The marker sits at cnt - 1, so the loop's closing point is at cnt - 2.
  EXPECT_EQ(xo[0], xo[cnt - 2]);
  EXPECT_EQ(yo[0], yo[cnt - 2]);
  for (std::int32_t i = 0; i < cnt - 1; ++i) {
    EXPECT_NEAR(distance_to({xo[i], yo[i]}, island), 2.0, 0.02);
  }
}

// --- fuscont ----------------------------------------------------------------------

struct Loops {
  std::vector<float> x, y;
  // Running totals, not lengths: two squares give 5 and 10. The loops lie back to back without
  // markers, so this table alone tells them apart.
  std::vector<std::int32_t> ends;
  void add(const Ring& r) {
    for (const Pt& p : r) {
      x.push_back(p.x);
      y.push_back(p.y);
    }
    ends.push_back(static_cast<std::int32_t>(x.size()));
  }
};

TEST(Fuscont, SingleLoopIsCopiedWithoutMarker) {
  Loops in;
  in.add(square(0, 0, 10, true));
  std::vector<float> xo(merge_capacity), yo(merge_capacity);
  std::int32_t cnt = -1, status = -1, m = 5, nc = 1;
  fuscont(m, nc, in.x.data(), in.y.data(), in.ends.data(), cnt, xo.data(), yo.data(), status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(cnt, 5);
  for (int i = 0; i < 5; ++i) {
    // Exact equality is right here, as a single loop is passed through with its coordinates
    // unchanged.
    EXPECT_EQ(xo[i], in.x[i]);
    EXPECT_EQ(yo[i], in.y[i]);
  }
}

TEST(Fuscont, OverlappingCounterClockwiseLoopsGiveTheirUnion) {
  Loops in;
  in.add(square(0, 0, 10, true));
  in.add(square(5, 5, 10, true));
  offset::reset_for_tests();
  std::vector<float> xo(merge_capacity), yo(merge_capacity);
  std::int32_t cnt = 0, status = -1, m = 10, nc = 2;
  fuscont(m, nc, in.x.data(), in.y.data(), in.ends.data(), cnt, xo.data(), yo.data(), status);
  ASSERT_EQ(status, 0);
  ASSERT_GT(cnt, 0);
  EXPECT_EQ(xo[cnt - 1], kMark);
  Ring r;
  // Just the last marker is left out. Were the result two loops, the marker between them would
  // enter the ring and throw the area far off.
  for (std::int32_t i = 0; i < cnt - 1; ++i) r.push_back({xo[i], yo[i]});
  // Two squares of 100 that share a 5 x 5 corner: 100 + 100 - 25 = 175.
  EXPECT_NEAR(signed_area(r), 175.0, 1e-3);
  for (std::int32_t i = 0; i < cnt - 1; ++i) {  // no point inside the union
    // The test square is drawn in by 0.01 on each side, so points lying on the outline of the
    // first loop do not count as inside it.
    EXPECT_FALSE(inside({xo[i], yo[i]}, square(0.01f, 0.01f, 9.98f, true)));
  }
}

TEST(Fuscont, IslandOutsideTheOuterLoopIsDropped) {
  Loops in;
  in.add(square(0, 0, 10, true));
  in.add(square(50, 50, 5, false));
  offset::reset_for_tests();
  std::vector<float> xo(merge_capacity), yo(merge_capacity);
  std::int32_t cnt = 0, status = -1, m = 10, nc = 2;
  fuscont(m, nc, in.x.data(), in.y.data(), in.ends.data(), cnt, xo.data(), yo.data(), status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(cnt, 6);  // the square and its marker
  EXPECT_EQ(xo[5], kMark);
  // The kept square ends at x = 10 and the island begins at 50, so any point of the island would
  // show here.
  for (int i = 0; i < 5; ++i) EXPECT_LT(xo[i], 11.0f);
}

TEST(Fuscont, LoopThatCannotBeClosedFails) {
  Loops in;
  in.add(square(0, 0, 10, true));
  Ring open = square(20, 0, 10, true);
  open.back() = {20, 5};  // 5 short of its start
  in.add(open);
  offset::reset_for_tests();
  std::vector<float> xo(merge_capacity), yo(merge_capacity);
  std::int32_t cnt = 0, status = -1, m = 10, nc = 2;
  fuscont(m, nc, in.x.data(), in.y.data(), in.ends.data(), cnt, xo.data(), yo.data(), status);
  EXPECT_EQ(status, 1);
}

TEST(Fuscont, OutputBeyondItsCapacityIsRefused) {
  Loops in;
  Ring big;
  // The loop runs up to and including merge_capacity, which makes merge_capacity + 1 points, and
  // the closing point makes one more. The output arrays could not hold a copy.
  for (int i = 0; i <= merge_capacity; ++i) big.push_back({float(i), float(i % 2)});
  big.push_back(big.front());
  in.add(big);
  std::vector<float> xo(merge_capacity), yo(merge_capacity);
  std::int32_t cnt = 0, status = -1, nc = 1;
  std::int32_t m = in.ends.back();
  fuscont(m, nc, in.x.data(), in.y.data(), in.ends.data(), cnt, xo.data(), yo.data(), status);
  EXPECT_EQ(status, 2);
}

TEST(Fuscont, LoopEndsBeyondThePointsAreRefused) {
  Loops in;
  in.add(square(0, 0, 10, true));
  in.add(square(20, 0, 10, true));
  // m stays at 10, so the table claims more points than the call was given. The expected status is
  // the same 1 as for a loop that cannot be closed.
  in.ends.back() = 12;  // two points past the list
  offset::reset_for_tests();
  std::vector<float> xo(merge_capacity), yo(merge_capacity);
  std::int32_t cnt = 0, status = -1, m = 10, nc = 2;
  fuscont(m, nc, in.x.data(), in.y.data(), in.ends.data(), cnt, xo.data(), yo.data(), status);
  EXPECT_EQ(status, 1);
}

// --- supporting routines -------------------------------------------------------------

const Ring kUnit10 = square(0, 0, 10, true);

// The two cases at 1.987 and 1.989 enclose the real threshold, D - 1.2 * tolerance = 2 - 0.012 =
// 1.988. When nothing is closer, r is 0 and both coordinates come back as 1e7. The last case has
// no foot on any side, so the corner itself is reported, 1.414 away.
TEST(Dispres, ReportsTheFirstContourPointCloserThanTheMargin) {
  struct Case { const char* what; float px, py, D; std::int32_t r; float qx, qy; };
  const Case cases[] = {
      {"projection on the bottom side", 5, 1, 2, 1, 5, 0},
      {"just inside the margin", 5, 1.987f, 2, 1, 5, 0},
      {"just beyond the margin", 5, 1.989f, 2, 0, 1e7f, 1e7f},
      {"far inside", 5, 5, 2, 0, 1e7f, 1e7f},
      {"outside beyond the left side", -1, 5, 2, 1, 0, 5},
      {"near a corner, no foot", -1, -1, 2, 1, 0, 0},
  };
  std::vector<float> x, y;
  for (const Pt& p : kUnit10) {
    x.push_back(p.x);
    y.push_back(p.y);
  }
  const std::int32_t n = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t r = -1;
    float qx = 0, qy = 0;
    dispres(kTol, n, x.data(), y.data(), c.px, c.py, c.D, r, qx, qy);
    EXPECT_EQ(r, c.r);
    EXPECT_NEAR(qx, c.qx, 1e-4);
    EXPECT_NEAR(qy, c.qy, 1e-4);
  }
}

TEST(Bandseg, DetectsTheContourInTheBandAndGivesTheSmallestAngle) {
  std::vector<float> x, y;
  for (const Pt& p : kUnit10) {
    x.push_back(p.x);
    y.push_back(p.y);
  }
  const std::int32_t n = 5;
  std::int32_t r = -1;
  // A value no angle can take, so the checks can tell a written result from an untouched one.
  float a = -5.0f;
  // Parallel to the bottom side at 3: clear with D = 2, crossed with D = 4.
  bandseg(r, 2.0f, n, x.data(), y.data(), 2, 3, 8, 3, a);
  EXPECT_EQ(r, 0);
  EXPECT_NEAR(a, 0.0f, 1e-6);
  bandseg(r, 4.0f, n, x.data(), y.data(), -2, 3, 12, 3, a);
  EXPECT_EQ(r, 1);
  // A diagonal in the middle meets every side at 45 degrees.
  bandseg(r, 1.0f, n, x.data(), y.data(), 4, 4, 6, 6, a);
  EXPECT_EQ(r, 0);
  EXPECT_NEAR(a, 0.7853982f, 1e-5);
  // Too short for the test: r = 0 and a untouched.
  a = -5.0f;
  bandseg(r, 4.0f, n, x.data(), y.data(), 1, 1, 1.2f, 1, a);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(a, -5.0f);
  // A contour point inside the band.
  const float tx[3] = {5, 5.5f, 6}, ty[3] = {0.5f, 0.6f, 0.5f};
  const std::int32_t three = 3;
  bandseg(r, 2.0f, three, tx, ty, 0, 0, 10, 0, a);
  EXPECT_EQ(r, 1);
}

TEST(Retseg, FindsAPointBackOnTheSegmentsBeforeIt) {
  // 1..4 along the x axis, then 5 comes back onto segment (2, 3).
  const float x[7] = {0, 1, 2, 3, 1.5f, 1.5f, 0}, y[7] = {0, 0, 0, 0, 0.04f, 2, 2};
  const std::int32_t c = 7;
  struct Case { std::int32_t k, i, r; };
  // Indices count from 1. From point 5, a reach of k = 3 gets back to segment (2, 3) and a reach
  // of 1 does not. The point lies 0.04 off the segment, so a near miss counts as being on it.
  for (const Case t : {Case{3, 5, 1}, Case{1, 5, 0}, Case{3, 4, 0}, Case{3, 1, 0}, Case{3, 7, 0}}) {
    SCOPED_TRACE(t.i * 10 + t.k);
    std::int32_t r = -1;
    retseg(c, t.k, x, y, t.i, r);
    EXPECT_EQ(r, t.r);
  }
  // Across the start: point 2 lies on the last segment (7, 6).
  const float wx[6] = {0, 5, 5, 10, 10, 5}, wy[6] = {0, 1.03f, 10, 10, 1, 1};
  const std::int32_t six = 6, k = 3, i = 2;
  std::int32_t r = -1;
  retseg(six, k, wx, wy, i, r);
  EXPECT_EQ(r, 1);
}

// The distances are 3, 1, 2, 1, 2. (-1, 0) stays before (1, 0) and (0, 2) before (2, 0), as in the
// input, so the sort must be stable and must move x and y together.
TEST(Tridist, SortsByDistanceAndKeepsTiesInOrder) {
  float x[5] = {3, -1, 0, 1, 2}, y[5] = {0, 0, 2, 0, 0};
  const std::int32_t n = 5;
  tridist(0.0f, 0.0f, n, x, y);
  const float wx[5] = {-1, 1, 0, 2, 3}, wy[5] = {0, 0, 2, 0, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(x[i], wx[i]) << i;
    EXPECT_EQ(y[i], wy[i]) << i;
  }
}

TEST(Milmax, MidpointOfTheLongestSegmentLaterOnTies) {
  const float x[5] = {0, 4, 4, 0, 0}, y[5] = {0, 0, 3, 3, 0.005f};
  struct Case { std::int32_t s, e; float mx, my; };
  // From point 1 to 5 the lengths are 4, 3, 4 and 2.995; the third segment wins the tie with
  // midpoint (2, 3). A range of one point has no segment and gives the point itself. Note that
  // milmax takes the end before the start.
  for (const Case c : {Case{1, 5, 2, 3}, Case{1, 3, 2, 0}, Case{2, 4, 2, 3}, Case{3, 3, 4, 3}}) {
    SCOPED_TRACE(c.s * 10 + c.e);
    float mx = 0, my = 0;
    milmax(c.e, c.s, x, y, mx, my);
    EXPECT_EQ(mx, c.mx);
    EXPECT_EQ(my, c.my);
  }
  // Lengths within 0.01 count as equal.
  const float tx[3] = {0, 4.005f, 0}, ty[3] = {0, 0, 0};
  float mx = 0, my = 0;
  const std::int32_t e = 3, s = 1;
  milmax(e, s, tx, ty, mx, my);
  EXPECT_FLOAT_EQ(mx, 2.0025f);
}

TEST(Lisscont, ThinsAStraightRunAndCopcontCopiesBack) {
  std::vector<float> x, y;
  for (int i = 0; i <= 100; ++i) {
    x.push_back(float(i) / 10.0f);
    y.push_back(0.0f);
  }
  for (int i = 1; i <= 100; ++i) {
    x.push_back(10.0f);
    y.push_back(float(i) / 10.0f);
  }
  x.push_back(0.0f);
  y.push_back(0.0f);
  const std::int32_t n = static_cast<std::int32_t>(x.size());
  std::vector<float> xo(x.size()), yo(y.size());
  std::int32_t m = 0;
  lisscont(n, x.data(), y.data(), m, xo.data(), yo.data());
  // 101 points along the bottom, 100 up the right side and the closing one make 202. What must
  // remain is the three corners and the repeated start.
  EXPECT_EQ(m, 4);
  EXPECT_EQ(xo[0], 0.0f);
  EXPECT_EQ(xo[m - 1], 0.0f);
  std::vector<float> bx(4), by(4);
  std::int32_t back = 0;
  copcont(m, xo.data(), yo.data(), back, bx.data(), by.data());
  EXPECT_EQ(back, m);
  for (int i = 0; i < m; ++i) {
    EXPECT_EQ(bx[i], xo[i]);
    EXPECT_EQ(by[i], yo[i]);
  }
}

TEST(Intstad, CrossingsWithTheBandAndTheEndCircles) {
  std::int32_t k = -1;
  float xo[8], yo[8];
  // Vertical line x = 5 across the stadium of radius 1 around (0,0)-(10,0):
  // the two long sides only.
  intstad(1.0f, 5, -3, 5, 3, 0, 0, 10, 0, k, xo, yo);
  ASSERT_EQ(k, 2);
  // Minimum and maximum are used so that the order of the two crossings does not matter.
  EXPECT_NEAR(std::min(yo[0], yo[1]), -1.0f, 1e-5);
  EXPECT_NEAR(std::max(yo[0], yo[1]), 1.0f, 1e-5);
  // Vertical line x = 10.5: the end circle around (10, 0) too.
  intstad(1.0f, 10.5f, -3, 10.5f, 3, 0, 0, 10, 0, k, xo, yo);
  ASSERT_EQ(k, 2);
  EXPECT_NEAR(xo[0], 10.5f, 1e-6);
  // At x = 10.5 the line is past the ends of the long sides and meets just the circle round (10,
  // 0), at a height of sqrt(1 - 0.25) = 0.8660. Here the upper crossing is expected first.
  EXPECT_NEAR(yo[0], 0.8660254f, 1e-5);
  EXPECT_NEAR(yo[1], -0.8660254f, 1e-5);
  // A slanted line is not handled.
  intstad(1.0f, 0, 0, 1, 1, 0, 0, 10, 0, k, xo, yo);
  EXPECT_EQ(k, 0);
}

TEST(Segproch, SegmentsCloserThanTheDistance) {
  // s holds the two segments one after the other, each as x and y of its start and then of its
  // end. In the last two cases the nearest ends are (1, 0) and (1.3, 0.3), 0.424 apart, which
  // falls between the distances 0.5 and 0.4. The crossing pair has no end nearer than 4.5 to the
  // other segment, so the crossing itself must be noticed.
  struct Case { const char* what; float s[8]; float d; std::int32_t r; };
  const Case cases[] = {
      {"parallel at 1, d 2", {0, 0, 10, 0, 0, 1, 10, 1}, 2, 1},
      {"parallel at 1, d 0.5", {0, 0, 10, 0, 0, 1, 10, 1}, 0.5f, 0},
      {"boxes apart", {0, 0, 1, 0, 5, 5, 6, 5}, 1, 0},
      {"crossing", {0, -5, 0, 5, -5, 0.5f, 5, 0.5f}, 0.1f, 1},
      {"ends close, no foot", {0, 0, 1, 0, 1.3f, 0.3f, 2, 1}, 0.5f, 1},
      {"ends apart, no foot", {0, 0, 1, 0, 1.3f, 0.3f, 2, 1}, 0.4f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t r = -1;
    const float* s = c.s;
    segproch(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], c.d, r);
    EXPECT_EQ(r, c.r);
  }
}

}  // namespace
}  // namespace calclib
