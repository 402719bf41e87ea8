// The grid of contour ends against the plain search in file order: seeded
// contours with shared ends, repeated ends, ends exactly at the touch
// distance, ends in one spot and ends the grid cannot place, walked the way
// the reordering walks them.
#include "programs/finishers/multipass/end_grid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace multipass {
namespace {

std::vector<ContourEnds> make_ends(std::mt19937& rng, int kind, std::size_t n) {
  std::uniform_real_distribution<float> wide(-40.0f, 40.0f);
  std::uniform_int_distribution<int> lattice(-30, 30);
  std::uniform_int_distribution<int> pick(0, 19);
  std::vector<ContourEnds> e(n);
  for (std::size_t j = 0; j < n; ++j) {
    ContourEnds& c = e[j];
    switch (kind) {
      case 0:  // ends on a lattice of 0.1: many at exactly 0.2 and at 0
        c = {0.1f * static_cast<float>(lattice(rng)), 0.1f * static_cast<float>(lattice(rng)),
             0.1f * static_cast<float>(lattice(rng)), 0.1f * static_cast<float>(lattice(rng))};
        break;
      case 1:  // chains: each contour starts near where a previous one ended
        c.fx = j > 0 ? e[j - 1 - static_cast<std::size_t>(pick(rng)) % j].lx + 0.05f * static_cast<float>(pick(rng) % 5)
                     : 0.0f;
        c.fy = j > 0 ? e[j - 1].ly : 0.0f;
        c.lx = c.fx + wide(rng) * 0.05f;
        c.ly = c.fy + wide(rng) * 0.05f;
        break;
      case 2:  // everything in one spot
        c = {1.0f, 1.0f, 1.0f + 0.01f * static_cast<float>(pick(rng)), 1.0f};
        break;
      default: {  // wide spread with odd values
        c = {wide(rng), wide(rng), wide(rng), wide(rng)};
        const int p = pick(rng);
        if (p == 0) c.fx = std::numeric_limits<float>::quiet_NaN();
        if (p == 1) c.ly = std::numeric_limits<float>::infinity();
        if (p == 2) c.lx = 3.0e7f;
        if (p == 3) c = {-0.1f, -0.1f, 0.1f, 0.1f};  // ends on cell borders
      }
    }
  }
  return e;
}

// Walks the contours as the reordering does: the first unvisited one, then
// always the lowest-numbered unvisited one touching the last end reached.
TEST(EndGrid, ChoosesAsThePlainSearchOnSeededContours) {
  std::mt19937 rng(710);
  for (int kind = 0; kind < 4; ++kind) {
    for (int trial = 0; trial < 30; ++trial) {
      const auto n = static_cast<std::size_t>(std::uniform_int_distribution<int>(1, 400)(rng));
      const std::vector<ContourEnds> ends = make_ends(rng, kind, n);
      EndGrid grid(ends);
      std::vector<bool> visited(n, false);
      std::size_t steps = 0;
      for (std::size_t c = 0; c < n; ++c) {
        if (visited[c]) continue;
        auto at = static_cast<std::int32_t>(c + 1);
        while (at > 0) {
          const auto i = static_cast<std::size_t>(at - 1);
          ASSERT_FALSE(visited[i]);
          visited[i] = true;
          grid.visit(at);
          ++steps;
          // Leave by either end, as the contour's direction decides.
          const bool forward = (steps % 3) != 0;
          const float x = forward ? ends[i].lx : ends[i].fx;
          const float y = forward ? ends[i].ly : ends[i].fy;
          const std::int32_t plain = first_touching_plain(ends, visited, x, y);
          const std::int32_t fast = grid.first_touching(x, y);
          ASSERT_EQ(fast, plain) << "kind " << kind << " trial " << trial << " step " << steps;
          // Positions next to the end, on and across the touch distance.
          for (const float d : {0.19999f, 0.2f, 0.20001f, -0.2f}) {
            ASSERT_EQ(grid.first_touching(x + d, y), first_touching_plain(ends, visited, x + d, y));
            ASSERT_EQ(grid.first_touching(x, y + d), first_touching_plain(ends, visited, x, y + d));
          }
          at = fast;
        }
      }
      EXPECT_EQ(steps, n);
    }
  }
}

TEST(EndGrid, TouchIsStrictlyUnderTheDistanceAtEitherEnd) {
  const std::vector<ContourEnds> ends = {
      {0.2f, 0.0f, 5.0f, 5.0f},   // first end at exactly 0.2
      {9.0f, 9.0f, 0.0f, 0.19f},  // last end within
      {0.1f, 0.1f, 0.1f, 0.1f},   // both ends in one point, within
  };
  EndGrid grid(ends);
  EXPECT_EQ(grid.first_touching(0.0f, 0.0f), 2);
  grid.visit(2);
  EXPECT_EQ(grid.first_touching(0.0f, 0.0f), 3);
  grid.visit(3);
  EXPECT_EQ(grid.first_touching(0.0f, 0.0f), 0);
  EXPECT_EQ(grid.first_touching(0.2f, 0.1f), 1);
  EXPECT_EQ(grid.first_touching(std::numeric_limits<float>::quiet_NaN(), 0.0f), 0);
}

}  // namespace
}  // namespace multipass
