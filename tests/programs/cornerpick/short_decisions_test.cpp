// Decisions the corner finder takes by a shorter route: the angle test by
// bounds before the atans, the tame-line test four points at a time. Each
// against its plain form, on hand-picked and seeded values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "programs/cornerpick/concavity.h"

namespace cornerpick {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

bool plain_gap_above(float a, float b, float limit) { return std::atan(a) - std::atan(b) > limit; }

TEST(AngleBound, HandPickedSlopes) {
  struct Case {
    float a;
    float b;
  };
  const std::vector<Case> cases = {
      {1.6f, -1.6f},      {-1.6f, 1.6f},      {0.5f, 0.5f},        {0.5f, 0.4999f},   {0.0f, -0.0f},
      {-0.0f, 0.0f},      {kInf, -kInf},      {kInf, kInf},        {-kInf, -kInf},    {kInf, 0.0f},
      {0.0f, -kInf},      {-99999.0f, 99999.0f}, {99999.0f, -99999.0f}, {1e30f, -1e30f}, {1e30f, 1e29f},
      {0.3f, 0.0f},       {0.31f, 0.0f},      {0.3093362f, 0.0f},  {0.30933625f, 0.0f}, {0.0f, -0.3093362f},
      {2.0f, -0.5f},      {1.0f, -1.0f},      {1.0f, -1.0000001f}, {0.1f, -0.1f},     {0.16f, -0.16f},
      {std::nanf(""), 0.0f}, {0.0f, std::nanf("")}, {3.0f, 1.0f},  {100.0f, 3.0f},    {1e-30f, -1e-30f},
  };
  for (float limit : {0.3f, 0.2f, 0.5f}) {
    for (const Case& c : cases) {
      EXPECT_EQ(atan_gap_above(c.a, c.b, limit), plain_gap_above(c.a, c.b, limit))
          << "a " << c.a << " b " << c.b << " limit " << limit;
    }
  }
}

TEST(AngleBound, SeededSlopesNearAndFarFromTheLimit) {
  std::mt19937 rng(20270102u);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::uniform_int_distribution<int> kind(0, 5);
  std::int32_t above = 0;
  std::int32_t below = 0;
  for (float limit : {0.3f, 0.2f}) {
    for (int n = 0; n < 400000; ++n) {
      const double b = std::tan((u(rng) - 0.5) * 3.14);
      float a = 0.0f;
      float fb = static_cast<float>(b);
      switch (kind(rng)) {
        case 0:   // anywhere
          a = static_cast<float>(std::tan((u(rng) - 0.5) * 3.14));
          break;
        case 1:   // within 1e-3 of the limit
          a = static_cast<float>(std::tan(std::atan(b) + limit + (u(rng) - 0.5) * 2e-3));
          break;
        case 2:   // within a few units in the last place of it
          a = static_cast<float>(std::tan(std::atan(b) + limit + (u(rng) - 0.5) * 2e-6));
          break;
        case 3:   // slopes of either sign with a large product
          a = static_cast<float>(std::ldexp(u(rng), static_cast<int>(u(rng) * 40.0)));
          fb = -static_cast<float>(std::ldexp(u(rng), static_cast<int>(u(rng) * 40.0)));
          break;
        case 4:   // close slopes
          a = fb + static_cast<float>((u(rng) - 0.3) * 1e-3);
          break;
        default:  // small and large magnitudes
          a = static_cast<float>(std::ldexp(u(rng) - 0.2, static_cast<int>(u(rng) * 60.0) - 30));
          fb = static_cast<float>(std::ldexp(u(rng) - 0.8, static_cast<int>(u(rng) * 60.0) - 30));
          break;
      }
      const bool want = plain_gap_above(a, fb, limit);
      ASSERT_EQ(atan_gap_above(a, fb, limit), want) << "a " << a << " b " << fb << " limit " << limit;
      (want ? above : below) += 1;
    }
  }
  EXPECT_GT(above, 100000);
  EXPECT_GT(below, 100000);
}

/// A line of n points with values of every size, at and past the tame
/// bounds now and then, steps of no width and steps just under and over the
/// narrowest.
void seeded_line(std::mt19937& rng, std::vector<float>& x, std::vector<float>& z, float& c) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::uniform_int_distribution<int> pick(0, 199);
  const int n = std::uniform_int_distribution<int>(0, 41)(rng);
  x.assign(static_cast<std::size_t>(n), 0.0f);
  z.assign(static_cast<std::size_t>(n), 0.0f);
  c = pick(rng) == 0 ? 1.5e9f : 100.0f * u(rng);
  // Lines near 0 with steps of the narrowest's size, and wider ones.
  const bool fine = pick(rng) < 60;
  float at = fine ? 0.0f : 1000.0f * (u(rng) - 0.5f);
  const float scale = fine ? 1e-19f : 1.0f;
  for (int k = 0; k < n; ++k) {
    const int p = pick(rng);
    at += p < 10 ? 0.0f : p < 12 ? 5e-21f : p < 14 ? 2e-20f : scale * u(rng);
    float zk = 50.0f * u(rng);
    if (p == 14) zk = 1e9f;
    if (p == 15) zk = -1.0000001e9f;
    if (p == 16) zk = kInf;
    if (p == 17) zk = std::nanf("");
    x[static_cast<std::size_t>(k)] = p == 18 ? 2e9f : p == 19 ? -kInf : at;
    z[static_cast<std::size_t>(k)] = zk;
  }
}

TEST(TameLines, FourPointsAtATimeDecideAsPointByPoint) {
  std::int32_t tame = 0;
  std::int32_t untame = 0;
  std::int32_t narrow = 0;
  std::mt19937 rng(7u);
  std::vector<float> x;
  std::vector<float> z;
  for (int n = 0; n < 40000; ++n) {
    float c = 0.0f;
    seeded_line(rng, x, z, c);
    const bool want = held_line_tame_plain(c, x.data(), z.data(), static_cast<std::int32_t>(x.size()));
    ASSERT_EQ(held_line_tame(c, x.data(), z.data(), static_cast<std::int32_t>(x.size())), want)
        << "line " << n << " of " << x.size() << " points";
    (want ? tame : untame) += 1;
    // Untame by a narrow step alone.
    if (!want) {
      bool bounded = std::abs(c) <= 1e9f;
      for (std::size_t k = 0; k < x.size(); ++k) bounded = bounded && std::abs(x[k]) <= 1e9f && std::abs(z[k]) <= 1e9f;
      narrow += bounded ? 1 : 0;
    }
  }
  EXPECT_GT(tame, 5000);
  EXPECT_GT(untame, 5000);
  EXPECT_GT(narrow, 1000);
}

}  // namespace
}  // namespace cornerpick
