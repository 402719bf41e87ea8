// Searches of the grid of 3-D points from several threads at once, each with
// its own scratch, against the plain search.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "programs/finishers/pocketpath/point_index.h"
#include "programs/finishers/pocketpath/pocketpath.h"

namespace pocketpath {
namespace {

// Checks that one shared, constant PointIndex can be searched from four threads at once. The main
// thread builds a seeded cloud and its index, and computes the plain answer to each query with
// zmaxct before a thread starts. The threads then share the index, the cloud and the queries for
// reading, and each writes into its own result row. After the joins the results are compared bit
// for bit, so 0 and -0 count as different.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Cloud {
  std::vector<float> x, y, z;
  std::int32_t n() const { return static_cast<std::int32_t>(x.size()); }
};

// Raster lines of 40 points over [-20, 20]^2 with a break after each;
// heights -2..2.
Cloud raster(std::mt19937& rng) {
  std::uniform_int_distribution<int> level(-2, 2);
  std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
  Cloud c;
  for (int l = 0; l < 20; ++l) {
    for (int i = 0; i < 40; ++i) {
      c.x.push_back(-20.0f + static_cast<float>(i) + jitter(rng));
      c.y.push_back(-20.0f + 2.0f * static_cast<float>(l) + jitter(rng));
      c.z.push_back(static_cast<float>(level(rng)));
    }
    // The x of 99999 marks a break, so no segment joins the end of one raster line to the start of
    // the next.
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

TEST(PointIndexHeights, SearchesOnSeveralThreadsEachWithItsScratchGiveThePlainHeights) {
  std::mt19937 rng(2718);
  const Cloud c = raster(rng);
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
  // The rows get their full size here, before the threads start. No vector then grows while it is
  // written, and no two threads write the same element, so no lock is needed.
  std::vector<std::vector<float>> got(kThreads, std::vector<float>(queries.size(), 0.0f));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      PointIndex::Scratch scratch;
      // Each thread walks the queries from its own start.
      for (std::size_t k = 0; k < queries.size(); ++k) {
        // The starts are 0, 500, 1000 and 1500, so at the same step the threads tend to search
        // different places. The remainder wraps the walk: thread 3 reaches query 0 at k = 500, and
        // each thread still answers all 2000.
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
