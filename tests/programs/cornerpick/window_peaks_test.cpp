// A window's ends from the running peaks of the coordinates split so far,
// against the plain scan of the whole table, on seeded tables: ends found
// with part of the table known are the whole table's, and they are found as
// soon as a known line passes the high bound.
#include "programs/cornerpick/window_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace cornerpick {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

/// Coordinates mostly rising by steps of 0.25 (ties with the bounds), with
/// repeats, steps back, values that are not numbers and infinities.
std::vector<float> coordinates(std::mt19937& rng, std::size_t n) {
  std::uniform_int_distribution<int> pick(0, 19);
  std::vector<float> c(n);
  float at = std::uniform_real_distribution<float>(-30.0f, 30.0f)(rng);
  for (float& v : c) {
    const int p = pick(rng);
    at += p == 0 ? 0.0f : p == 1 ? -3.0f : 0.25f;
    v = p == 2   ? std::numeric_limits<float>::quiet_NaN()
        : p == 3 ? at + 40.0f
        : p == 4 && pick(rng) < 2 ? (pick(rng) < 10 ? kInf : -kInf)
                                  : at;
  }
  return c;
}

TEST(WindowPeaks, EndsFromThePeaksKnownAreThePlainScansOfTheWholeTable) {
  std::size_t settled = 0;
  std::size_t waiting = 0;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    const auto n = static_cast<std::int32_t>(std::uniform_int_distribution<int>(1, 240)(rng));
    const std::vector<float> c = coordinates(rng, static_cast<std::size_t>(n));
    std::vector<float> peak(c.size() + 1, -kInf);
    for (std::size_t j = 1; j <= c.size(); ++j) peak[j] = running_peak(peak[j - 1], c[j - 1]);
    const LineCoordinate coordinate = [&c](std::int32_t j) { return c[static_cast<std::size_t>(j - 1)]; };
    const float bands[] = {0.25f, 1.0f, 5.0f, 60.0f};
    for (std::int32_t line = 1; line <= n; ++line) {
      const float at = c[static_cast<std::size_t>(line - 1)];
      if (std::isnan(at)) continue;
      const float band = bands[static_cast<std::size_t>(line) % 4];
      const float low = at - band;
      const float high = at + band;
      SCOPED_TRACE(testing::Message() << "line " << line << " low " << low << " high " << high);
      const WindowEnds plain = window_ends_plain(n, low, high, coordinate);
      WindowEnds e;
      ASSERT_TRUE(window_ends_from_peaks(peak.data(), n, true, low, high, e));
      EXPECT_EQ(e.lo, plain.lo);
      EXPECT_EQ(e.hi, plain.hi);
      const std::int32_t knowns[] = {0, 1, line - 1, line, line + 3, line + 40,
                                     std::uniform_int_distribution<std::int32_t>(0, n)(rng)};
      for (std::int32_t known : knowns) {
        known = std::clamp(known, 0, n);
        WindowEnds part{-7, -7};
        const bool passed = std::any_of(peak.begin() + 1, peak.begin() + 1 + known, [high](float p) { return p > high; });
        const bool got = window_ends_from_peaks(peak.data(), known, false, low, high, part);
        EXPECT_EQ(got, passed) << "known " << known;
        if (!got) {
          EXPECT_EQ(part.lo, -7);   // left as it was
          ++waiting;
          continue;
        }
        ++settled;
        EXPECT_EQ(part.lo, plain.lo) << "known " << known;
        EXPECT_EQ(part.hi, plain.hi) << "known " << known;
      }
    }
  }
  // Both outcomes are met often.
  EXPECT_GT(settled, 2000u);
  EXPECT_GT(waiting, 2000u);
}

TEST(WindowPeaks, TheRunningPeakSkipsValuesThatAreNotNumbers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float before, c, want;
  } cases[] = {
      {-kInf, nan, -kInf}, {-kInf, -kInf, -kInf}, {-kInf, 3.0f, 3.0f}, {3.0f, nan, 3.0f},
      {3.0f, 2.0f, 3.0f},  {3.0f, 3.0f, 3.0f},    {3.0f, kInf, kInf},
  };
  for (const Case& k : cases) EXPECT_EQ(running_peak(k.before, k.c), k.want) << k.before << " " << k.c;
}

}  // namespace
}  // namespace cornerpick
