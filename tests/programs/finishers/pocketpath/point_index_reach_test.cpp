// The height of a segment from the grid of 3-D points where the candidates
// that decide it lie about as far as the search first reaches (half a cell)
// or as far as the best one plus the 0.01 of the height rule: lattices of
// point lines, fine and coarse, far from the origin or not, with segments
// offset from a line by distances around those bounds, against the plain
// search over all points.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "programs/finishers/pocketpath/point_index.h"
#include "programs/finishers/pocketpath/pocketpath.h"
#include "tests/programs/finishers/pocketpath/point_cloud.h"

namespace pocketpath {
namespace {

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

using pockettest::Cloud;

struct Lattice {
  const char* name;
  float x0, y0, step;   // lines of points along x, `step` apart both ways
  int side;             // points on a line, and lines
};

TEST(PointIndexReach, CandidatesAboutTheFirstReachGiveThePlainHeights) {
  const std::vector<Lattice> lattices = {
      {"unit", 0.0f, 0.0f, 1.0f, 60},
      {"fine", -3.0f, 2.0f, 0.05f, 70},
      {"coarse", 10.0f, -40.0f, 7.5f, 40},
      {"far out", 250000.0f, -180000.0f, 1.3f, 50},
  };
  for (const Lattice& l : lattices) {
    SCOPED_TRACE(l.name);
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> level(-3, 3);
    Cloud c;
    for (int j = 0; j < l.side; ++j) {
      for (int i = 0; i < l.side; ++i) {
        // Heights in few levels: candidates of equal distance tie often.
        c.add(l.x0 + l.step * static_cast<float>(i), l.y0 + l.step * static_cast<float>(j),
              0.25f * static_cast<float>(level(rng)));
      }
      c.add(99999.0f, 0.0f, 0.0f);
    }
    PointIndex grid(c.n(), c.x.data(), c.y.data(), c.z.data());
    // Segments along and across the lines, offset from a point line by
    // fractions of the spacing about half of it (the first reach) and by
    // the height rule's 0.01 about the spacing's.
    std::uniform_real_distribution<float> at(5.0f, static_cast<float>(l.side) - 6.0f), len(0.1f, 2.5f);
    std::uniform_real_distribution<float> off(0.40f, 0.60f), tie(-0.02f, 0.02f);
    int checked = 0, differ = 0;
    for (int k = 0; k < 1500; ++k) {
      const float u = at(rng), v = static_cast<float>(static_cast<int>(at(rng)));
      const float o = k % 3 == 0 ? 0.5f + tie(rng) / l.step * 0.5f : off(rng);
      const bool across = k % 2 == 0;
      const float d = len(rng);
      std::array<float, 4> s{};
      if (across) {
        s = {l.x0 + l.step * (v + o), l.y0 + l.step * u, l.x0 + l.step * (v + o), l.y0 + l.step * (u + d)};
      } else {
        s = {l.x0 + l.step * u, l.y0 + l.step * (v + o), l.x0 + l.step * (u + d), l.y0 + l.step * (v + o)};
      }
      float plain = 0.0f, h = 0.0f;
      zmaxct(c.n(), c.x.data(), c.y.data(), c.z.data(), s[0], s[1], s[2], s[3], plain);
      grid.zmax(s[0], s[1], s[2], s[3], h);
      ++checked;
      if (!same_bits(h, plain)) ++differ;
    }
    EXPECT_EQ(checked, 1500);
    EXPECT_EQ(differ, 0);
  }
}

}  // namespace
}  // namespace pocketpath
