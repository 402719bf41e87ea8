// The key of a box's cells: boxes of equal keys get equal lists, the list of
// a key is the box's list, and a key names one build only.
#include "calclib/segment_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

struct Line {
  std::vector<float> x, y;
};

Line ripple(int n, double r, double cx) {
  Line l;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * 3.14159265358979 * i / (n - 1);
    const double rr = r + 3.0 * std::sin(9.0 * a);
    l.x.push_back(static_cast<float>(cx + rr * std::cos(a)));
    l.y.push_back(static_cast<float>(rr * std::sin(a)));
  }
  return l;
}

TEST(SegmentGridCells, EqualKeysGiveEqualListsAndTheBoxsList) {
  std::mt19937 gen(4409);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const Line l = ripple(1500, 40.0, 0.0);
  const auto n = static_cast<std::int32_t>(l.x.size());
  const std::vector<bool> keep(static_cast<std::size_t>(n), true);
  std::size_t shared = 0;
  for (const bool columns : {false, true}) {
    calclib::SegmentGrid grid;
    grid.build(l.x.data(), l.y.data(), n, keep, columns);
    std::vector<std::int32_t> box, cells, again;
    for (int q = 0; q < 400; ++q) {
      const auto s = static_cast<std::size_t>(1 + gen() % static_cast<unsigned>(n - 1));
      const double cx = l.x[s] + 0.3 * u(gen), cy = l.y[s] + 0.3 * u(gen);
      const double w = std::pow(10.0, 1.5 * u(gen)), h = std::pow(10.0, 1.5 * u(gen));
      const auto key = grid.cells_of_box(cx - w, cy - h, cx + w, cy + h);
      grid.near_box(cx - w, cy - h, cx + w, cy + h, box);
      grid.near_cells(key, cells);
      ASSERT_EQ(box, cells);
      // A box just inside this one's cells: the same key, the same list.
      const double e = 1.0e-4;
      const auto inner = grid.cells_of_box(cx - w + e, cy - h + e, cx + w - e, cy + h - e);
      grid.near_box(cx - w + e, cy - h + e, cx + w - e, cy + h - e, again);
      if (inner == key) {
        ASSERT_EQ(again, box);
        ++shared;
      }
    }
    // Boxes no cell can hold get every segment.
    const double far = 1.0e9;
    const auto all = grid.cells_of_box(-far, -far, far, far);
    grid.near_cells(all, cells);
    EXPECT_EQ(cells.size(), static_cast<std::size_t>(n - 1));
    EXPECT_TRUE(grid.cells_of_box(std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0, 1.0) == all);
  }
  EXPECT_GT(shared, 400u);
}

TEST(SegmentGridCells, KeyOfOneBuildDiffersFromTheNext) {
  const Line a = ripple(800, 40.0, 0.0), b = ripple(800, 40.0, 0.5);
  const auto n = static_cast<std::int32_t>(a.x.size());
  const std::vector<bool> keep(static_cast<std::size_t>(n), true);
  calclib::SegmentGrid grid;
  grid.build(a.x.data(), a.y.data(), n, keep);
  const auto first = grid.cells_of_box(1.0, 1.0, 2.0, 2.0);
  // The same points again, then others: every build gets keys of its own,
  // so that a list kept from the last build is never taken for this one's.
  grid.build(a.x.data(), a.y.data(), n, keep);
  const auto second = grid.cells_of_box(1.0, 1.0, 2.0, 2.0);
  grid.build(b.x.data(), b.y.data(), n, keep);
  const auto third = grid.cells_of_box(1.0, 1.0, 2.0, 2.0);
  EXPECT_FALSE(first == second);
  EXPECT_FALSE(second == third);
  EXPECT_EQ(first.c0, second.c0);  // the same cells all the same
  EXPECT_EQ(first.r1, second.r1);
}

}  // namespace
