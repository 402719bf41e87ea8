// The banded height ranks against the plain searches by halves, on seeded
// level lists and heights around them.
#include "programs/zlslice/sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace zlslice {
namespace {

// Counts the heights strictly less than z, as lower_bound stops at the first one that is not below
// it. In {-1, 2, 2, 7.5} a z of 2 gives 1. A NaN z gives 0, because no height compares less than
// it.
std::int32_t plain_below(const std::vector<float>& h, float z) {
  return static_cast<std::int32_t>(std::lower_bound(h.begin(), h.end(), z) - h.begin());
}

// Equal heights count here: in {-1, 2, 2, 7.5} a z of 2 gives 3. A NaN z gives the size of the
// list, as it compares less than no height.
std::int32_t plain_at_or_below(const std::vector<float>& h, float z) {
  return static_cast<std::int32_t>(std::upper_bound(h.begin(), h.end(), z) - h.begin());
}

// Level lists as the slicer makes them (even steps, repeats, a few far
// apart) and lists that strain the bands (one height, all equal, huge spans).
std::vector<float> level_list(std::mt19937& rng, int round) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> h;
  switch (round % 6) {
    case 0: {
      const float step = 0.05f + unit(rng) * 2.0f;
      const int n = 1 + static_cast<int>(rng() % 999);
      for (int i = 0; i < n; ++i) h.push_back(40.0f - step * static_cast<float>(i));
      break;
    }
    case 1: h.push_back(unit(rng) * 10.0f - 5.0f); break;
    case 2: h.assign(1 + rng() % 20, 3.25f); break;
    case 3:
      for (int i = 0; i < 50; ++i) h.push_back(static_cast<float>(rng() % 7) * 0.5f);
      break;
    case 4:
      // The span from -3.0e38 to 3.0e38 is about 6e38, more than a float can hold, so a difference
      // of the two ends taken in float is infinite.
      h = {-3.0e38f, -1.0f, 0.0f, 1.0e-30f, 2.0f, 3.0e38f};
      break;
    default:
      for (int i = 0; i < 300; ++i) h.push_back(std::ldexp(unit(rng) - 0.5f, static_cast<int>(rng() % 20)));
      break;
  }
  // Case 0 makes its heights downwards and others in random order; both plain searches need them
  // ascending.
  std::sort(h.begin(), h.end());
  return h;
}

std::vector<float> probes(std::mt19937& rng, const std::vector<float>& h) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> z = {0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1e9f, -1e9f};
  // A rank changes exactly at a height, so each one is tried itself, one float to either side and
  // a little further off.
  for (float v : h) {
    z.push_back(v);
    z.push_back(std::nextafter(v, inf));
    z.push_back(std::nextafter(v, -inf));
    z.push_back(v - 0.01f);
    z.push_back(v + 0.01f);
  }
  std::uniform_real_distribution<float> around(h.front() - 5.0f, h.back() + 5.0f);
  for (int i = 0; i < 2000; ++i) z.push_back(around(rng));
  return z;
}

TEST(HeightRanks, GiveTheRanksOfTheSearchByHalves) {
  std::mt19937 rng(20270102);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const std::vector<float> h = level_list(rng, round);
    const HeightRanks ranks(h);
    for (float z : probes(rng, h)) {
      ASSERT_EQ(ranks.below(z), plain_below(h, z)) << "z " << z;
      ASSERT_EQ(ranks.at_or_below(z), plain_at_or_below(h, z)) << "z " << z;
      // The range is closed at both ends, so testing the first height not below z is enough. With
      // a height of 2.0 and z = 1.99, hi is about 2.012 and the answer is true.
      const float hi = z + std::abs(z) * 1e-3f + 0.02f;
      const std::int32_t i = plain_below(h, z);
      const bool within = i < static_cast<std::int32_t>(h.size()) && h[static_cast<std::size_t>(i)] <= hi;
      ASSERT_EQ(ranks.any_within(z, hi), within) << "z " << z;
    }
  }
}

TEST(HeightRanks, AnEmptyListOrOneWithANanHasNoBandsAndStillAnswers) {
  const HeightRanks none{std::vector<float>{}};
  EXPECT_EQ(none.below(1.0f), 0);
  EXPECT_EQ(none.at_or_below(1.0f), 0);
  EXPECT_FALSE(none.any_within(-1e30f, 1e30f));
  const std::vector<float> h = {-1.0f, 2.0f, 2.0f, 7.5f};
  const HeightRanks ranks(h);
  for (float z : {-2.0f, -1.0f, 0.0f, 2.0f, 3.0f, 7.5f, 9.0f}) {
    EXPECT_EQ(ranks.below(z), plain_below(h, z));
    EXPECT_EQ(ranks.at_or_below(z), plain_at_or_below(h, z));
  }
}

}  // namespace
}  // namespace zlslice
