// ringpath on a pocket whose island is finely sampled: every segment of the
// island is shorter than 0.1, so its sense comes from its area. The island
// stays an island (written clockwise) and every ring keeps the pocket.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/programs/finishers/ringpath/ring_files.h"
#include "tests/support/zone_fixture.h"

namespace {

using ringtest::curves;
using ringtest::framed;
using ringtest::Rec;
using ringtest::records_of;
using ringtest::sep;
using ringtest::square;

// A circle of radius r around (cx, cy), n chords (0.05 long for the radius
// used here), clockwise or not, closed on its first point.
std::vector<Rec> circle(float cx, float cy, float r, int n, bool ccw) {
  std::vector<Rec> out;
  for (int i = 0; i <= n; ++i) {
    const double a = (ccw ? 1.0 : -1.0) * 2.0 * M_PI * (i % n) / n;
    out.push_back({static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a)), 0.0f});
  }
  return out;
}

// Twice the signed area of the points from..to (exclusive), closed.
double twice_area(const std::vector<Rec>& v, std::size_t from, std::size_t to) {
  double a = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    const Rec& p = v[i];
    const Rec& q = v[i + 1 < to ? i + 1 : from];
    a += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
  }
  return a;
}

class RingpathFineIsland : public ::testing::Test {
 protected:
  testsupport::ZoneFixture zone;
};

TEST_F(RingpathFineIsland, ClockwiseIslandSampledEvery005KeepsEveryRing) {
  // Outer square 0..40, island of radius 0.4 at (20, 20): 50 chords of 0.0502.
  zone.write_parameters({{1, 1.0f}, {2, 1.0f}, {7, 2.0f}, {44, 3.0f}});
  const std::vector<Rec> island = circle(20.0f, 20.0f, 0.4f, 50, false);
  testsupport::write_file(zone.tmp("courbe.bin"), framed(curves({square(0, 0, 40, true), island})));
  const auto r = zone.run(KVL_PROGRAM_RINGPATH);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Stop - Program terminated."), std::string::npos) << r.out;

  const auto recs = records_of(zone.tmp("pm1.1"));
  // The curves first: the square (5 points) between separators, then the
  // island, clockwise as it was given.
  ASSERT_GT(recs.size(), 7u + island.size());
  EXPECT_EQ(recs[0], sep(0));
  EXPECT_EQ(recs[6], sep(0));
  std::size_t end = 7;
  while (end < recs.size() && recs[end].x < 99990.0f) ++end;
  ASSERT_LT(end, recs.size());
  EXPECT_GE(end - 7, 40u);
  EXPECT_LT(twice_area(recs, 7, end), 0.0) << "the island is written counter-clockwise";

  // Rings at offsets 2, 4, ..., 10; at 12 the island's loop covers what the
  // square leaves. Each ring point keeps the offset from the square and from
  // the island; ring 1 holds the outer loop and the loop around the island.
  std::map<int, int> loops;
  int last = 0;
  for (std::size_t i = end + 1; i < recs.size(); ++i) {
    const Rec& p = recs[i];
    if (p.x >= 99990.0f) {
      last = static_cast<int>(p.z);
      if (i + 1 < recs.size() && recs[i + 1].x < 99990.0f) ++loops[last];
      continue;
    }
    SCOPED_TRACE(::testing::Message() << "ring " << last << " point " << p);
    const float d = 2.0f * static_cast<float>(last);
    const float to_square = std::fmin(std::fmin(p.x, 40.0f - p.x), std::fmin(p.y, 40.0f - p.y));
    const float to_island = std::hypot(p.x - 20.0f, p.y - 20.0f) - 0.4f;
    EXPECT_GE(to_square, d - 0.07f);
    EXPECT_GE(to_island, d - 0.07f);
    EXPECT_LE(std::fmin(to_square, to_island), d + 1.1f);
  }
  EXPECT_EQ(loops[1], 2);
  EXPECT_EQ(last, 5);
  EXPECT_EQ(recs.back(), sep(static_cast<float>(last)));
}

}  // namespace
