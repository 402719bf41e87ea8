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

namespace calclib {
namespace {

constexpr float kMark = 99999.0f;

struct PointList {
  std::vector<float> x, y;
  void point(double px, double py) {
    x.push_back(static_cast<float>(px));
    y.push_back(static_cast<float>(py));
  }
  // A closed contour around (cx, cy) of n points: radius r, `waves` ripples
  // of amplitude a and a finer ripple of amplitude f; clockwise for an island.
  void contour(double cx, double cy, double r, double a, int waves, double f, int n, bool ccw) {
    const std::size_t first = x.size();
    for (int i = 0; i < n; ++i) {
      const double t = 2.0 * M_PI * (ccw ? i : n - i) / n;
      const double rr = r + a * std::sin(waves * t) + f * std::sin(97.0 * t);
      point(cx + rr * std::cos(t), cy + rr * std::sin(t));
      if (i % 53 == 7) point(x.back() + 0.0005, y.back());  // a near repeat
    }
    x.push_back(x[first]);
    y.push_back(y[first]);
    x.push_back(kMark);
    y.push_back(kMark);
  }
};

enum class Search { Kept, Gathered, Plain };

struct Result {
  std::int32_t m = 0, code = 0;
  std::vector<float> x, y;
};

Result offset(const PointList& p, float d, Search search) {
  offset::use_plain_crossing_search(search == Search::Plain);
  offset::reuse_near_lists(search == Search::Kept);
  Result r;
  r.x.assign(offset_capacity, 0.0f);
  r.y.assign(offset_capacity, 0.0f);
  const auto n = static_cast<std::int32_t>(p.x.size());
  deccont(d, n, p.x.data(), p.y.data(), r.m, r.x.data(), r.y.data(), r.code);
  offset::use_plain_crossing_search(false);
  offset::reuse_near_lists(true);
  r.x.resize(static_cast<std::size_t>(std::max(r.m, 0)));
  r.y.resize(static_cast<std::size_t>(std::max(r.m, 0)));
  return r;
}

void expect_same(const Result& a, const Result& b, const std::string& what) {
  ASSERT_EQ(a.code, b.code) << what;
  ASSERT_EQ(a.m, b.m) << what;
  ASSERT_EQ(0, std::memcmp(a.x.data(), b.x.data(), a.x.size() * sizeof(float))) << what;
  ASSERT_EQ(0, std::memcmp(a.y.data(), b.y.data(), a.y.size() * sizeof(float))) << what;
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
    p.contour(0.0, 0.0, r, a, 3 + static_cast<int>(u(rng) * 30.0), f, n, true);
    // Islands of their own grids; two equal ones side by side meet the
    // same cells of their grids, which hold other segments.
    const double ir = 0.12 * r;
    if (trial % 3 == 1) {
      p.contour(0.4 * r, 0.0, ir, 0.1 * ir, 5, 0.0, 70, false);
      p.contour(-0.4 * r, 0.1 * r, ir, 0.1 * ir, 6, 0.0, 160, false);
    } else if (trial % 3 == 2) {
      for (const double at : {-0.3 * r, 0.3 * r}) p.contour(at, 0.0, ir, 0.2 * ir, 7, 0.0, 120, false);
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
    PointList p;
    const int spikes = 5 + static_cast<int>(u(rng) * 40.0);
    const int per = 2 + static_cast<int>(u(rng) * 6.0);
    std::vector<double> cx, cy;
    for (int i = 0; i < 2 * spikes; ++i) {
      const double t = M_PI * i / spikes;
      const double rr = i % 2 == 0 ? 50.0 : 50.0 * (0.3 + 0.6 * u(rng));
      cx.push_back(rr * std::cos(t));
      cy.push_back(rr * std::sin(t));
    }
    for (std::size_t i = 0; i < cx.size(); ++i) {
      const std::size_t j = (i + 1) % cx.size();
      for (int k = 0; k < per; ++k) p.point(cx[i] + (cx[j] - cx[i]) * k / per, cy[i] + (cy[j] - cy[i]) * k / per);
    }
    p.point(cx[0], cy[0]);
    p.x.push_back(kMark);
    p.y.push_back(kMark);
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
  std::uniform_int_distribution<int> rise(1, 3);
  for (int trial = 0; trial < 12; ++trial) {
    PointList p;
    int x = 0, y = 0;
    p.point(0, 0);
    for (int i = 0; i < 40 + 5 * trial; ++i) {
      x += 1;
      p.point(x, y);
      y += rise(rng);
      p.point(x, y);
    }
    p.point(x, y + 4);
    p.point(0, y + 4);
    p.point(0, 0);
    p.x.push_back(kMark);
    p.y.push_back(kMark);
    const float d = static_cast<float>(1 + trial % 2) + (trial % 3 == 0 ? 0.0005f : 0.0f);
    const Result kept = offset(p, d, Search::Kept);
    expect_same(kept, offset(p, d, Search::Gathered), "staircase " + std::to_string(trial));
  }
}

}  // namespace
}  // namespace calclib
