// The segment grid's candidate lists: the merged lists of a few cells and
// the lists read back from the query marks equal the gathered and sorted
// lists, on seeded polylines and boxes of every size.
#include "calclib/segment_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

struct Line {
  std::vector<float> x, y;
};

// Rippled closed contours, random walks, lines with long segments and a few
// points that no cell can hold.
Line make_line(unsigned seed) {
  std::mt19937 gen(seed);
  auto uniform = [&gen](double a, double b) { return std::uniform_real_distribution<double>(a, b)(gen); };
  Line l;
  // The seed picks the shape by its remainder modulo 3 and, further down, the bad points by its
  // remainder modulo 4. These pairings repeat every 12 seeds, so seeds 1 to 36 meet each of them
  // three times.
  const int kind = static_cast<int>(seed % 3);
  const int n = std::uniform_int_distribution<int>(70, 3000)(gen);
  double px = 0.0, py = 0.0;
  for (int i = 0; i < n; ++i) {
    if (kind == 0) {
      const double a = 2.0 * 3.14159265358979 * i / (n - 1);
      const double r = 50.0 + 4.0 * std::sin(12.0 * a);
      px = r * std::cos(a);
      py = r * std::sin(a);
    } else if (kind == 1) {
      px += uniform(-1.0, 1.0);
      py += uniform(-1.0, 1.0);
    } else {
      // Each seventh x and each fifth y spans the full ±100 and the others ±5, so long segments
      // lie among short ones. The drift 0.01 * i moves the line slowly along x.
      px = uniform(-100.0, 100.0) * (i % 7 == 0 ? 1.0 : 0.05) + 0.01 * i;
      py = uniform(-100.0, 100.0) * (i % 5 == 0 ? 1.0 : 0.05);
    }
    l.x.push_back(static_cast<float>(px));
    l.y.push_back(static_cast<float>(py));
  }
  // With n at least 70 the two indices differ: n = 90 spoils points 45 and 30. Each is an inner
  // point, so the segments on both sides of it are affected.
  if (seed % 4 == 3) {
    l.x[static_cast<std::size_t>(n / 2)] = std::numeric_limits<float>::quiet_NaN();
    l.y[static_cast<std::size_t>(n / 3)] = 1.0e9f;
  }
  return l;
}

TEST(SegmentGrid, FastListsEqualTheGatheredAndSortedOnes) {
  std::size_t queries = 0, listed = 0;
  for (unsigned seed = 1; seed <= 36; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Line l = make_line(seed);
    const auto n = static_cast<std::int32_t>(l.x.size());
    std::mt19937 gen(seed * 7919u);
    std::vector<bool> keep(static_cast<std::size_t>(n), true);
    for (std::size_t s = 1; s < keep.size(); ++s) keep[s] = gen() % 6 != 0;
    for (const bool columns : {false, true}) {
      calclib::SegmentGrid fast, plain;
      fast.build(l.x.data(), l.y.data(), n, keep, columns);
      plain.build(l.x.data(), l.y.data(), n, keep, columns);
      plain.set_plain_order(true);
      std::vector<std::int32_t> a, b;
      for (int q = 0; q < 300; ++q) {
        const auto s = static_cast<std::size_t>(1 + gen() % static_cast<unsigned>(n - 1));
        // The centre is a point of the line, so on seeds with bad points some boxes have NaN or
        // huge bounds.
        const double cx = l.x[s], cy = l.y[s];
        const double h = std::pow(10.0, std::uniform_real_distribution<double>(-3.0, 2.0)(gen));
        const double w = std::pow(10.0, std::uniform_real_distribution<double>(-3.0, 2.0)(gen));
        fast.near_box(cx - w, cy - h, cx + w, cy + h, a);
        plain.near_box(cx - w, cy - h, cx + w, cy + h, b);
        ASSERT_EQ(a, b);
        // No neighbour pair with a[i] >= a[i + 1] means strictly rising numbers, which also rules
        // out a segment listed twice.
        ASSERT_TRUE(std::adjacent_find(a.begin(), a.end(), std::greater_equal<>()) == a.end());
        fast.near(l.x[s - 1], l.y[s - 1], l.x[s], l.y[s], a);
        plain.near(l.x[s - 1], l.y[s - 1], l.x[s], l.y[s], b);
        ASSERT_EQ(a, b);
        ++queries;
        listed += a.size();
      }
    }
  }
  // Guards against agreement on empty lists: the near() queries must return more than one segment
  // on average.
  EXPECT_GT(listed, queries);
}

}  // namespace
