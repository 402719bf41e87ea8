// The crossing search of the offset through the grid of segments against the
// search over every pair, on seeded contours: wavy pockets and islands,
// stars, contours with near repeats, collinear runs and corners that meet
// themselves. Both searches must give the same loops bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "calclib/offset.h"
#include "tests/calclib/offset_compare.h"

namespace calclib {
namespace {

using offset_compare::expect_same;
using offset_compare::PointList;
using offset_compare::Result;

// A closed contour around (cx, cy): radius r with `waves` ripples of
// amplitude a, n points; clockwise for an island.
void wavy(PointList& p, std::mt19937& rng, double cx, double cy, double r, double a, int waves, int n,
          bool ccw) {
  std::uniform_int_distribution<int> odd(0, 24);
  const std::size_t first = p.x.size();
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * M_PI * (ccw ? i : n - i) / n;
    double rr = r + a * std::sin(waves * t);
    const int o = odd(rng);
    if (o == 0) rr += a;              // a spike
    if (o == 1 && i > 0) {            // a near repeat of the previous point
      p.point(p.x.back() + 0.0005, p.y.back());
      continue;
    }
    p.point(cx + rr * std::cos(t), cy + rr * std::sin(t));
    if (o == 2) p.point(cx + rr * std::cos(t), cy + rr * std::sin(t));  // an exact repeat
  }
  p.x.push_back(p.x[first]);
  p.y.push_back(p.y[first]);
  p.mark();
}

Result offset(const PointList& p, float d, bool plain) { return offset_compare::offset_of(p, d, plain); }

TEST(OffsetCrossingSearch, GridGivesThePairSearchsLoopsOnSeededContours) {
  std::mt19937 rng(3107);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int loops = 0;
  for (int trial = 0; trial < 40; ++trial) {
    PointList p;
    const int n = 60 + static_cast<int>(u(rng) * 400.0);
    const double r = 20.0 + 80.0 * u(rng);
    const double a = r * (0.02 + 0.15 * u(rng));
    const int waves = 3 + static_cast<int>(u(rng) * 25.0);
    wavy(p, rng, 0.0, 0.0, r, a, waves, n, true);
    if (trial % 3 == 0) wavy(p, rng, 0.3 * r, 0.0, 0.2 * r, 0.02 * r, 5, 80, false);  // an island
    const float d = static_cast<float>(0.3 + (trial % 4 == 0 ? 0.25 * r : 3.0 * u(rng)));
    const Result plain = offset(p, d, true);
    const Result fast = offset(p, d, false);
    expect_same(fast, plain, "trial " + std::to_string(trial));
    if (plain.m > 0) ++loops;
  }
  EXPECT_GT(loops, 20);  // most trials leave loops to compare
}

TEST(OffsetCrossingSearch, GridGivesThePairSearchsLoopsOnStarsAndCollinearRuns) {
  std::mt19937 rng(5142);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int trial = 0; trial < 30; ++trial) {
    const int spikes = 5 + static_cast<int>(u(rng) * 40.0);
    const int per = 2 + static_cast<int>(u(rng) * 6.0);  // collinear points along each edge
    const PointList p = offset_compare::star(rng, spikes, per);
    const float d = static_cast<float>(0.5 + 4.0 * u(rng));
    expect_same(offset(p, d, false), offset(p, d, true), "star " + std::to_string(trial));
  }
}

// Staircases on a unit lattice offset by whole units: crossings fall on the
// x of contour vertices, where the side test nudges its vertical.
TEST(OffsetCrossingSearch, GridGivesThePairSearchsLoopsOnLatticeStaircases) {
  std::mt19937 rng(6105);
  for (int trial = 0; trial < 30; ++trial) {
    // Up a staircase from (0, 0) to the right, then back along a flat top.
    const PointList p = offset_compare::staircase(rng, 20 + trial * 3, 4, 5);
    // Whole units, and just off them on either side of a vertex's x.
    const float nudge[] = {0.0f, 0.0005f, -0.0005f};
    const float d = static_cast<float>(1 + trial % 3) + nudge[(trial / 3) % 3];
    expect_same(offset(p, d, false), offset(p, d, true), "staircase " + std::to_string(trial));
  }
}

// The merge alone: overlapping rippled loops, counter-clockwise and
// clockwise, cut at their crossings through the grid and pair by pair.
TEST(OffsetCrossingSearch, MergeGivesThePairSearchsLoopsOnOverlappingLoops) {
  std::mt19937 rng(5107);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int crossed = 0;
  for (int trial = 0; trial < 30; ++trial) {
    PointList p;
    std::vector<std::int32_t> ends;
    const int loops = 2 + trial % 4;
    for (int l = 0; l < loops; ++l) {
      const bool ccw = l == 0 || u(rng) < 0.5;
      const double cx = 20.0 * u(rng), cy = 20.0 * u(rng), r = 10.0 + 20.0 * u(rng);
      const int n = 40 + static_cast<int>(200.0 * u(rng));
      const int waves = 2 + static_cast<int>(10.0 * u(rng));
      for (int i = 0; i <= n; ++i) {
        const double t = 2.0 * M_PI * (ccw ? i % n : (n - i) % n) / n;
        const double rr = r + 2.0 * std::sin(waves * t);
        p.point(cx + rr * std::cos(t), cy + rr * std::sin(t));
      }
      ends.push_back(static_cast<std::int32_t>(p.x.size()));
    }
    const auto m = static_cast<std::int32_t>(p.x.size());
    const auto nc = static_cast<std::int32_t>(ends.size());
    Result r[2];
    for (int plain = 0; plain < 2; ++plain) {
      offset::use_plain_crossing_search(plain == 1);
      std::int32_t status = 0;
      r[plain].x.assign(merge_capacity, 0.0f);
      r[plain].y.assign(merge_capacity, 0.0f);
      fuscont(m, nc, p.x.data(), p.y.data(), ends.data(), r[plain].m, r[plain].x.data(), r[plain].y.data(), status);
      r[plain].code = status;
      r[plain].x.resize(static_cast<std::size_t>(std::max(r[plain].m, 0)));
      r[plain].y.resize(static_cast<std::size_t>(std::max(r[plain].m, 0)));
    }
    offset::use_plain_crossing_search(false);
    expect_same(r[0], r[1], "merge " + std::to_string(trial));
    if (r[1].m != m + nc) ++crossed;  // cut and chained anew
  }
  EXPECT_GT(crossed, 10);
}

}  // namespace
}  // namespace calclib
