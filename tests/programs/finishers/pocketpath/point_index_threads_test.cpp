// The grid of 3-D points against the plain search where heights are not
// numbers, and searches from several threads at once, each with its own
// scratch, over one grid.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "programs/finishers/pocketpath/point_index.h"
#include "programs/finishers/pocketpath/pocketpath.h"

namespace pocketpath {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Cloud {
  std::vector<float> x, y, z;
  std::int32_t n() const { return static_cast<std::int32_t>(x.size()); }
};

// Raster lines of 40 points over [-20, 20]^2 with a break after each; heights
// -2..2 and every `nan_every`-th of them not a number.
Cloud raster(std::mt19937& rng, int nan_every) {
  std::uniform_int_distribution<int> level(-2, 2);
  std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
  Cloud c;
  int k = 0;
  for (int l = 0; l < 20; ++l) {
    for (int i = 0; i < 40; ++i, ++k) {
      c.x.push_back(-20.0f + static_cast<float>(i) + jitter(rng));
      c.y.push_back(-20.0f + 2.0f * static_cast<float>(l) + jitter(rng));
      c.z.push_back(nan_every > 0 && k % nan_every == 0 ? kNaN : static_cast<float>(level(rng)));
    }
    c.x.push_back(99999.0f);
    c.y.push_back(0.0f);
    c.z.push_back(0.0f);
  }
  return c;
}

void segment(std::mt19937& rng, float& x1, float& y1, float& x2, float& y2) {
  std::uniform_real_distribution<float> u(-22.0f, 22.0f), d(-1.5f, 1.5f);
  x1 = u(rng);
  y1 = u(rng);
  x2 = x1 + d(rng);
  y2 = y1 + d(rng);
}

TEST(PointIndexHeights, HeightsThatAreNotNumbersCountAsThePlainSearchCountsThem) {
  // Hand cases: a line of points at y = 0 and a point at (5, 0.5), all as
  // near to the segment at y = 0.25; the plain search keeps the highest
  // height that is a number, or none.
  struct Case {
    const char* name;
    float line_z, point_z, want;
  } cases[] = {
      {"the line's heights not numbers", kNaN, 3.0f, 3.0f},
      {"the point's height not a number", 1.0f, kNaN, 1.0f},
      {"no height a number", kNaN, kNaN, -10000000.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Cloud c;
    c.x = {0.0f, 5.0f, 10.0f, 99999.0f, 5.0f};
    c.y = {0.0f, 0.0f, 0.0f, 0.0f, 0.5f};
    c.z = {k.line_z, k.line_z, k.line_z, 0.0f, k.point_z};
    const PointIndex index(c.n(), c.x.data(), c.y.data(), c.z.data());
    float plain = 0.0f, fast = 0.0f;
    zmaxct(c.n(), c.x.data(), c.y.data(), c.z.data(), 4.0f, 0.25f, 6.0f, 0.25f, plain);
    index.zmax(4.0f, 0.25f, 6.0f, 0.25f, fast);
    EXPECT_EQ(plain, k.want);
    EXPECT_TRUE(same_bits(fast, plain)) << fast << " against " << plain;
  }
  // Seeded: raster lines with a share of heights that are not numbers.
  std::mt19937 rng(4711);
  for (const int every : {2, 3, 7}) {
    const Cloud c = raster(rng, every);
    const PointIndex index(c.n(), c.x.data(), c.y.data(), c.z.data());
    for (int q = 0; q < 400; ++q) {
      float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;
      segment(rng, x1, y1, x2, y2);
      float plain = 0.0f, fast = 0.0f;
      zmaxct(c.n(), c.x.data(), c.y.data(), c.z.data(), x1, y1, x2, y2, plain);
      index.zmax(x1, y1, x2, y2, fast);
      ASSERT_TRUE(same_bits(fast, plain)) << "every " << every << " segment (" << x1 << ", " << y1 << ") ("
                                          << x2 << ", " << y2 << "): " << fast << " against " << plain;
    }
  }
}

TEST(PointIndexHeights, SearchesOnSeveralThreadsEachWithItsScratchGiveThePlainHeights) {
  std::mt19937 rng(2718);
  const Cloud c = raster(rng, 0);
  const PointIndex index(c.n(), c.x.data(), c.y.data(), c.z.data());
  struct Query {
    float x1, y1, x2, y2, plain;
  };
  std::vector<Query> queries(2000);
  for (Query& q : queries) {
    segment(rng, q.x1, q.y1, q.x2, q.y2);
    zmaxct(c.n(), c.x.data(), c.y.data(), c.z.data(), q.x1, q.y1, q.x2, q.y2, q.plain);
  }
  constexpr int kThreads = 4;
  std::vector<std::vector<float>> got(kThreads, std::vector<float>(queries.size(), 0.0f));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      PointIndex::Scratch scratch;
      // Each thread walks the queries from its own start.
      for (std::size_t k = 0; k < queries.size(); ++k) {
        const std::size_t i = (k + static_cast<std::size_t>(t) * 500) % queries.size();
        const Query& q = queries[i];
        index.zmax(q.x1, q.y1, q.x2, q.y2, got[static_cast<std::size_t>(t)][i], scratch);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < queries.size(); ++i) {
      ASSERT_TRUE(same_bits(got[static_cast<std::size_t>(t)][i], queries[i].plain)) << "thread " << t << " query " << i;
    }
  }
}

}  // namespace
}  // namespace pocketpath
