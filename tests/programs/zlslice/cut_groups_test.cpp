// The cut of a direction with many more groups of levels than are cut
// ahead, and work done on a worker meanwhile: every level as the plain cut
// of every section gives it, in order, with 1 and with several threads, and
// the work done once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "programs/zlslice/sections.h"
#include "programs/zlslice/slicer_files.h"
#include "services/workers.h"

namespace zlslice {
namespace {

struct Threads {
  explicit Threads(std::int32_t n) { services::workers::set_threads_for_tests(n); }
  ~Threads() { services::workers::set_threads_for_tests(0); }
};

TEST(CutGroups, ManyGroupsWithWorkMeanwhileGiveThePlainCutOfEveryLevel) {
  std::mt19937 rng(1729);
  // 40 sections of up to 60 points between heights 0 and 10.
  PointStore store;
  SectionIndex index;
  std::int32_t k = 0;
  std::uniform_real_distribution<float> zd(0.0f, 10.0f);
  for (int s = 0; s < 40; ++s) {
    const int n = std::uniform_int_distribution<int>(0, 60)(rng);
    index.start.push_back(k + 1);
    for (int i = 0; i < n; ++i) store.put(++k, {static_cast<float>(s), static_cast<float>(i), zd(rng)});
    index.end.push_back(k);
  }
  // 400 levels (25 groups), in no order.
  std::vector<float> heights;
  for (int L = 0; L < 400; ++L) heights.push_back(zd(rng));
  std::string want;
  for (const float Z : heights) {
    std::vector<Crossing> level;
    for (std::int32_t s = 0; s < index.count(); ++s) {
      const std::int32_t start = index.start[static_cast<std::size_t>(s)];
      cut_section(store.data() + start, index.end[static_cast<std::size_t>(s)] - start + 1, Z, false, false, level);
    }
    level.push_back({99999.0f, 99999.0f, 99999.0f, 999});
    encode_crossings(level, want);
  }
  for (const std::int32_t threads : {1, 3, 12}) {
    SCOPED_TRACE(threads);
    Threads t(threads);
    const DirectionCutter cutter(store, index, heights, false, false);
    std::string got;
    std::int32_t next = 1;
    std::atomic<int> meanwhile{0};
    cut_direction(
        cutter, static_cast<std::int32_t>(heights.size()),
        [&](std::int32_t level, std::string_view bytes) {
          EXPECT_EQ(level, next++);
          got.append(bytes);
        },
        [&] { ++meanwhile; });
    EXPECT_EQ(next, 401);
    EXPECT_EQ(meanwhile.load(), 1);
    EXPECT_TRUE(got == want);
  }
}

}  // namespace
}  // namespace zlslice
