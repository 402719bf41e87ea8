// The height of a contour segment from the grid of 3-D points against the
// plain search over all points: seeded point lines with breaks, repeated
// points, points in one spot or on one line, heights of 0 and -0 that tie,
// odd values, and segments near, far, of no length or at a break.
#include "programs/finishers/pocketpath/point_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "programs/finishers/pocketpath/pocketpath.h"
#include "tests/programs/finishers/pocketpath/point_cloud.h"

namespace pocketpath {
namespace {

using pockettest::Cloud;

Cloud make_cloud(std::mt19937& rng, int kind) {
  std::uniform_real_distribution<float> u(-50.0f, 50.0f);
  std::uniform_int_distribution<int> pick(0, 29);
  std::uniform_int_distribution<int> level(-2, 2);
  Cloud c;
  const int lines = std::uniform_int_distribution<int>(1, 30)(rng);
  for (int l = 0; l < lines; ++l) {
    const int points = std::uniform_int_distribution<int>(1, 40)(rng);
    const float y0 = u(rng);
    for (int k = 0; k < points; ++k) {
      float px = 0.0f, py = 0.0f;
      switch (kind) {
        case 0:  // raster lines on a lattice: equal distances everywhere
          px = -50.0f + 2.5f * static_cast<float>(k);
          py = -50.0f + 2.5f * static_cast<float>(l);
          break;
        case 1:  // scattered
          px = u(rng);
          py = u(rng);
          break;
        case 2:  // all in one spot or on one line
          px = l % 2 == 0 ? 3.0f : 0.5f * static_cast<float>(k);
          py = l % 2 == 0 ? 3.0f : 7.0f;
          break;
        default:  // wandering lines with odd values
          px = u(rng);
          py = y0 + 0.3f * static_cast<float>(k);
      }
      const int p = pick(rng);
      // Heights that tie, signed zeros among them.
      float pz = p < 10 ? (p % 2 == 0 ? 0.0f : -0.0f) : static_cast<float>(level(rng));
      if (kind == 3 && p == 29) px = std::numeric_limits<float>::quiet_NaN();
      if (kind == 3 && p == 28) py = 5.0e7f;
      if (kind == 3 && p == 27) pz = std::numeric_limits<float>::infinity();
      c.add(px, py, pz);
      if (p == 26) c.add(px, py, pz + 1.0f);  // a repeated point
    }
    if (pick(rng) % 3 != 0) c.add(99999.0f, 0.0f, 0.0f);  // most lines end with a break
  }
  return c;
}

void segment(std::mt19937& rng, float& x1, float& y1, float& x2, float& y2) {
  std::uniform_real_distribution<float> u(-60.0f, 60.0f);
  const int p = std::uniform_int_distribution<int>(0, 9)(rng);
  x1 = u(rng);
  y1 = u(rng);
  x2 = x1 + u(rng) * 0.1f;
  y2 = y1 + u(rng) * 0.1f;
  if (p == 0) {  // long
    x2 = u(rng);
    y2 = u(rng);
  }
  if (p == 1) {  // no length
    x2 = x1;
    y2 = y1;
  }
  if (p == 2) {  // on the lattice
    x1 = 2.5f * std::round(x1 / 2.5f);
    y1 = 1.25f * std::round(y1 / 1.25f);
    x2 = x1 + 2.5f;
    y2 = y1;
  }
  if (p == 3) x1 = 99999.0f;  // the previous point of a new contour
  if (p == 4) {               // far out
    x1 += 3000.0f;
    x2 += 3000.0f;
  }
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PointIndex, GivesThePlainHeightOnSeededPoints) {
  std::mt19937 rng(6102);
  // At small scales the 0.01 of the height rule spans cells.
  const float scales[] = {1.0f, 0.05f, 0.01f, 0.003f};
  for (int kind = 0; kind < 4; ++kind) {
    for (int trial = 0; trial < 40; ++trial) {
      const float scale = scales[trial % 4];
      Cloud c = make_cloud(rng, kind);
      for (std::size_t i = 0; i < c.x.size(); ++i) {
        if (c.x[i] < 99990.0f) c.x[i] *= scale;
        c.y[i] *= scale;
      }
      const auto n = static_cast<std::int32_t>(c.x.size());
      const PointIndex index(n, c.x.data(), c.y.data(), c.z.data());
      for (int q = 0; q < 200; ++q) {
        float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;
        segment(rng, x1, y1, x2, y2);
        if (x1 < 99990.0f) x1 *= scale;
        x2 *= scale;
        y1 *= scale;
        y2 *= scale;
        float plain = 0.0f, fast = 0.0f;
        zmaxct(n, c.x.data(), c.y.data(), c.z.data(), x1, y1, x2, y2, plain);
        index.zmax(x1, y1, x2, y2, fast);
        ASSERT_TRUE(same_bits(fast, plain)) << "kind " << kind << " trial " << trial << " segment (" << x1
                                            << ", " << y1 << ") (" << x2 << ", " << y2 << "): " << fast
                                            << " against " << plain;
      }
    }
  }
}

TEST(PointIndex, HeightsOfHandPickedSegments) {
  // A line of points at y = 0 with heights 1, 2, 3 and a point at (5, 1)
  // of height 9.
  Cloud c;
  c.add(0.0f, 0.0f, 1.0f);
  c.add(5.0f, 0.0f, 2.0f);
  c.add(10.0f, 0.0f, 3.0f);
  c.add(99999.0f, 0.0f, 0.0f);
  c.add(5.0f, 1.0f, 9.0f);
  const PointIndex index(5, c.x.data(), c.y.data(), c.z.data());
  struct Case {
    float x1, y1, x2, y2, z;
  } cases[] = {
      {4.0f, 0.5f, 6.0f, 0.5f, 9.0f},      // the point above and the line below tie at 0.5
      {4.0f, -0.5f, 6.0f, -0.5f, 2.0f},    // the line's point (5, 0) is nearest
      {1.0f, -3.0f, 1.0f, -3.0f, 1.0f},    // no length: the pieces below it
      {99999.0f, 0.0f, 1.0f, 1.0f, -10000000.0f},
  };
  for (const Case& k : cases) {
    float z = 0.0f;
    index.zmax(k.x1, k.y1, k.x2, k.y2, z);
    EXPECT_EQ(z, k.z) << k.x1 << " " << k.y1 << " " << k.x2 << " " << k.y2;
  }
}

}  // namespace
}  // namespace pocketpath
