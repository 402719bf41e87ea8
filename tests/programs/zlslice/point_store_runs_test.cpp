// The point store handing its spilled points over in runs: the same points,
// indices and order as one spill call per point, wherever the appends and
// stores fall around the last index kept in memory only.
#include "programs/zlslice/sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zlslice {
namespace {

struct Spilled {
  std::int32_t index;
  float x, y, z;
  bool operator==(const Spilled&) const = default;
};

// Fills the store by a seeded mix of appends (of 0 to a few thousand points)
// and stores of the next or an earlier index, past the points kept in
// memory only; its spill takes runs when `runs`, else one point a call.
std::vector<Spilled> fill(std::uint32_t seed, bool runs, std::vector<std::size_t>* run_sizes = nullptr) {
  std::mt19937 rng(seed);
  std::vector<Spilled> out;
  PointStore store;
  if (runs) {
    store.set_spill(PointStore::SpillRun([&](std::int32_t first, const Point3* p, std::size_t n) {
      if (run_sizes != nullptr) run_sizes->push_back(n);
      for (std::size_t k = 0; k < n; ++k) out.push_back({first + static_cast<std::int32_t>(k), p[k].x, p[k].y, p[k].z});
    }));
  } else {
    store.set_spill([&](std::int32_t i, const Point3& p) { out.push_back({i, p.x, p.y, p.z}); });
  }
  const std::int32_t start = PointStore::kInMemory - static_cast<std::int32_t>(rng() % 5000);
  std::vector<Point3> run;
  for (std::int32_t i = 1; i <= start; ++i) store.put(i, {static_cast<float>(i), 0.0f, 0.0f});
  while (store.size() < PointStore::kInMemory + 20000) {
    const auto what = rng() % 4;
    if (what == 0) {
      // The next index, or one already stored.
      const std::int32_t i = rng() % 2 == 0 ? store.size() + 1 : store.size() - static_cast<std::int32_t>(rng() % 3000);
      store.put(i, {static_cast<float>(rng() % 1000), 1.0f, static_cast<float>(i)});
    } else {
      run.resize(rng() % 5 == 0 ? 0 : rng() % 3000);
      for (Point3& p : run) p = {static_cast<float>(rng() % 1000), 2.0f, static_cast<float>(rng() % 7)};
      store.append(run.data(), run.size());
    }
  }
  return out;
}

TEST(PointStoreRuns, SpilledRunsGiveThePointsOfOneSpillPerPoint) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<std::size_t> sizes;
    const std::vector<Spilled> plain = fill(seed, false);
    const std::vector<Spilled> runs = fill(seed, true, &sizes);
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(runs, plain);
    // Appends come as runs, never empty.
    EXPECT_TRUE(std::any_of(sizes.begin(), sizes.end(), [](std::size_t n) { return n > 1; }));
    EXPECT_TRUE(std::none_of(sizes.begin(), sizes.end(), [](std::size_t n) { return n == 0; }));
  }
}

}  // namespace
}  // namespace zlslice
