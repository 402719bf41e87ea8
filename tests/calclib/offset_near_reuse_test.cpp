// The contour's band, clearance and side tests keep the segment list of
// their last cells for the next test of the same cells. On seeded pockets
// with islands, fine ripples and near repeats, the offset with kept lists
// must give the loops of the offset that gathers every list anew, and of the
// search over every segment, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calclib/offset.h"
#include "tests/calclib/offset_compare.h"

namespace calclib {
namespace {

using offset_compare::expect_same;
using offset_compare::PointList;
using offset_compare::Result;

// A closed contour around (cx, cy) of n points: radius r, `waves` ripples of
// amplitude a and a finer ripple of amplitude f; clockwise for an island.
void contour(PointList& p, double cx, double cy, double r, double a, int waves, double f, int n, bool ccw) {
  const std::size_t first = p.x.size();
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * M_PI * (ccw ? i : n - i) / n;
    const double rr = r + a * std::sin(waves * t) + f * std::sin(97.0 * t);
    p.point(cx + rr * std::cos(t), cy + rr * std::sin(t));
    if (i % 53 == 7) p.point(p.x.back() + 0.0005, p.y.back());  // a near repeat
  }
  p.x.push_back(p.x[first]);
  p.y.push_back(p.y[first]);
  p.mark();
}

enum class Search { Kept, Gathered, Plain };

Result offset(const PointList& p, float d, Search search) {
  return offset_compare::offset_of(p, d, search == Search::Plain, search == Search::Kept);
}

TEST(OffsetNearReuse, KeptListsGiveTheLoopsOfGatheredListsAndOfThePairSearch) {
  std::mt19937 rng(8117);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int loops = 0;
  for (int trial = 0; trial < 36; ++trial) {
    PointList p;
    const int n = 100 + static_cast<int>(u(rng) * (trial % 6 == 0 ? 3000.0 : 700.0));
    const double r = 20.0 + 80.0 * u(rng);
    const double a = r * (0.01 + 0.1 * u(rng));
    const double f = trial % 4 == 1 ? 0.02 * r : 0.0;
    contour(p, 0.0, 0.0, r, a, 3 + static_cast<int>(u(rng) * 30.0), f, n, true);
    // Islands of their own grids; two equal ones side by side meet the
    // same cells of their grids, which hold other segments.
    const double ir = 0.12 * r;
    if (trial % 3 == 1) {
      contour(p, 0.4 * r, 0.0, ir, 0.1 * ir, 5, 0.0, 70, false);
      contour(p, -0.4 * r, 0.1 * r, ir, 0.1 * ir, 6, 0.0, 160, false);
    } else if (trial % 3 == 2) {
      for (const double at : {-0.3 * r, 0.3 * r}) contour(p, at, 0.0, ir, 0.2 * ir, 7, 0.0, 120, false);
    }
    const float d = static_cast<float>(trial % 5 == 0 ? 0.2 * r * u(rng) + 0.1 : 0.1 + 3.0 * u(rng));
    const Result kept = offset(p, d, Search::Kept);
    const std::string what = "trial " + std::to_string(trial);
    expect_same(kept, offset(p, d, Search::Gathered), what);
    expect_same(kept, offset(p, d, Search::Plain), what);
    if (kept.m > 0) ++loops;
  }
  EXPECT_GT(loops, 24);  // most trials leave loops to compare
}

// Stars with collinear runs along their edges: loops that cannot be closed
// raise the distance and thin the contour, and every retry builds the grids
// anew over cells that the last pass met too.
TEST(OffsetNearReuse, KeptListsGiveTheLoopsOfGatheredListsOnRetriedStars) {
  std::mt19937 rng(5142);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int trial = 0; trial < 30; ++trial) {
    const int spikes = 5 + static_cast<int>(u(rng) * 40.0);
    const int per = 2 + static_cast<int>(u(rng) * 6.0);
    const PointList p = offset_compare::star(rng, spikes, per);
    const float d = static_cast<float>(0.5 + 4.0 * u(rng));
    // Kept first: the lists left by the last star's offset must not serve.
    const Result kept = offset(p, d, Search::Kept);
    expect_same(kept, offset(p, d, Search::Gathered), "star " + std::to_string(trial));
  }
}

// A lattice staircase: crossings on the x of contour vertices, where the
// side test nudges its vertical and its strip's list is kept.
TEST(OffsetNearReuse, KeptListsGiveTheLoopsOfGatheredListsOnStaircases) {
  std::mt19937 rng(2203);
  for (int trial = 0; trial < 12; ++trial) {
    const PointList p = offset_compare::staircase(rng, 40 + 5 * trial, 3, 4);
    const float d = static_cast<float>(1 + trial % 2) + (trial % 3 == 0 ? 0.0005f : 0.0f);
    const Result kept = offset(p, d, Search::Kept);
    expect_same(kept, offset(p, d, Search::Gathered), "staircase " + std::to_string(trial));
  }
}

}  // namespace
}  // namespace calclib
