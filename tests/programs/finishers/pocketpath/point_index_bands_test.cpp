// The grid of 3-D points with its pieces placed a band of rows at a time, the
// bands in any order, on threads of their own or again after a first time,
// against the plain height search: seeded clouds of lines across the rows
// (pieces over the bands' borders, up to the longest a cell list holds),
// lines along them, breaks and points that no cell holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "programs/finishers/pocketpath/point_index.h"
#include "programs/finishers/pocketpath/pocketpath.h"
#include "tests/programs/finishers/pocketpath/point_cloud.h"

namespace pocketpath {
namespace {

using pockettest::Cloud;

// Lines over [-40, 40]^2 in every direction: steep ones cross many rows and
// so the bands' borders, flat ones run along a row; now and then a long
// piece, a point far out or not finite.
Cloud cloud(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-40.0f, 40.0f), h(-3.0f, 3.0f), step(0.4f, 2.5f), turn(0.0f, 6.2831853f);
  std::uniform_int_distribution<int> odd(0, 80);
  Cloud c;
  for (int l = 0; l < 40; ++l) {
    const float a = l % 4 == 0 ? 1.5707963f : l % 4 == 1 ? 0.0f : turn(rng);
    const float dx = std::cos(a), dy = std::sin(a);
    float px = u(rng), py = u(rng);
    for (int k = 0; k < 60; ++k) {
      const int o = odd(rng);
      if (o == 0) {
        c.add(std::numeric_limits<float>::quiet_NaN(), py, h(rng));
      } else if (o == 1) {
        c.add(px, -2.0e7f, h(rng));
      } else if (o == 2) {
        c.add(u(rng), u(rng), h(rng));   // a piece across the cloud
      } else {
        c.add(px, py, h(rng));
      }
      const float s = o == 3 ? 6.0f * step(rng) : step(rng);   // a longer piece now and then
      px += s * dx;
      py += s * dy;
    }
    c.add(99999.0f, 0.0f, 0.0f);
  }
  return c;
}

TEST(PointIndexBands, EveryOrderOfTheBandsGivesThePlainHeights) {
  using Build = std::function<void(PointIndex&)>;
  const std::vector<std::pair<const char*, Build>> orders = {
      {"bands from the last", [](PointIndex& g) {
         for (std::int32_t b = g.piece_bands() - 1; b >= 0; --b) g.place_pieces(b);
         g.place_points();
       }},
      {"each band on a thread", [](PointIndex& g) {
         std::vector<std::thread> ts;
         for (std::int32_t b = 0; b < g.piece_bands(); ++b) ts.emplace_back([&g, b] { g.place_pieces(b); });
         g.place_points();
         for (std::thread& t : ts) t.join();
       }},
      {"bands again, the first last", [](PointIndex& g) {
         g.place_pieces();
         g.place_points();
         for (std::int32_t b = g.piece_bands() - 1; b >= 0; --b) g.place_pieces(b);
       }},
  };
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    const Cloud c = cloud(rng);
    {
      PointIndex grid(c.n(), c.x.data(), c.y.data(), c.z.data(), PointIndex::Deferred::kYes);
      ASSERT_GT(grid.piece_bands(), 1);
    }
    const auto segments = pockettest::random_segments(rng, 800, 42.0f, 4.0f);
    for (const auto& [name, build] : orders) {
      SCOPED_TRACE(std::string(name) + ", seed " + std::to_string(seed));
      EXPECT_EQ(pockettest::heights_differing(c, segments, build), 0);
    }
  }
}

// Clouds of one, two and three rows of cells give fewer bands than the
// grid takes; one line along the x axis, one point and breaks alone still
// give the plain heights.
TEST(PointIndexBands, GridsOfFewRowsGiveThePlainHeights) {
  struct Case {
    const char* name;
    Cloud cloud;
  };
  std::vector<Case> cases;
  {
    Cloud c;
    for (int i = 0; i < 200; ++i) c.add(0.5f * static_cast<float>(i), 0.0f, std::sin(0.1f * static_cast<float>(i)));
    cases.push_back({"one row", c});
  }
  {
    Cloud c;
    for (int i = 0; i < 200; ++i) c.add(0.5f * static_cast<float>(i), i % 2 == 0 ? 0.0f : 1.0f, static_cast<float>(i % 7));
    cases.push_back({"two rows", c});
  }
  {
    Cloud c;
    c.add(3.0f, 4.0f, 2.0f);
    cases.push_back({"one point", c});
  }
  {
    Cloud c;
    c.add(99999.0f, 0.0f, 0.0f);
    c.add(99999.0f, 0.0f, 0.0f);
    cases.push_back({"breaks alone", c});
  }
  const std::vector<pockettest::Segment> segments = {
      {-1.0f, -1.0f, 5.0f, 2.0f}, {10.0f, 0.5f, 12.0f, 0.5f}, {50.0f, -3.0f, 50.0f, 3.0f}, {3.0f, 3.0f, 3.0f, 5.0f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(pockettest::heights_differing(k.cloud, segments, [](PointIndex& g) {
                EXPECT_GE(g.piece_bands(), 1);
                for (std::int32_t b = g.piece_bands() - 1; b >= 0; --b) g.place_pieces(b);
                g.place_points();
              }),
              0);
  }
}

}  // namespace
}  // namespace pocketpath
