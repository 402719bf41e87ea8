// The grid of 3-D points built in parts (its points and its pieces placed on
// two threads at once, in either order, or again after a first time) against
// the plain height search over seeded clouds with breaks, points that no
// cell holds and pieces over many cells.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <array>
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

// Point lines across [-30, 30]^2 with breaks, some long pieces, and now and
// then a point far out or not finite.
Cloud cloud(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-30.0f, 30.0f), h(-3.0f, 3.0f), step(0.3f, 2.0f);
  std::uniform_int_distribution<int> odd(0, 60);
  Cloud c;
  for (int l = 0; l < 25; ++l) {
    const float y0 = u(rng);
    for (float px = -30.0f; px < 30.0f; px += step(rng)) {
      const int o = odd(rng);
      if (o == 0) {
        c.add(std::numeric_limits<float>::quiet_NaN(), y0, h(rng));
      } else if (o == 1) {
        c.add(3.0e7f, y0, h(rng));
      } else if (o == 2) {
        c.add(u(rng), u(rng), h(rng));   // a piece across the cloud
      } else {
        c.add(px, y0 + 0.2f * h(rng), h(rng));
      }
    }
    c.add(99999.0f, 0.0f, 0.0f);
  }
  return c;
}

TEST(PointIndexParts, EveryOrderOfThePartsGivesThePlainHeights) {
  const std::vector<std::pair<const char*, std::function<void(PointIndex&)>>> orders = {
      {"points then pieces", [](PointIndex& g) { g.place_points(); g.place_pieces(); }},
      {"pieces then points", [](PointIndex& g) { g.place_pieces(); g.place_points(); }},
      {"on two threads", [](PointIndex& g) {
         std::thread t([&] { g.place_pieces(); });
         g.place_points();
         t.join();
       }},
      {"each again", [](PointIndex& g) {
         g.place_pieces();
         g.place_points();
         g.place_points();
         g.place_pieces();
       }},
  };
  for (std::uint32_t seed = 1; seed <= 5; ++seed) {
    std::mt19937 rng(seed);
    const Cloud c = cloud(rng);
    const auto segments = pockettest::random_segments(rng, 600, 32.0f, 3.0f);
    for (const auto& [name, build] : orders) {
      SCOPED_TRACE(std::string(name) + ", seed " + std::to_string(seed));
      EXPECT_EQ(pockettest::heights_differing(c, segments, build), 0);
    }
  }
}

}  // namespace
}  // namespace pocketpath
