// The along-line test with its slope scans four points at a time against
// the one-point scans, on seeded lines: the same angles and flags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "programs/cornerpick/concavity.h"

namespace cornerpick {
namespace {

struct AlongState {
  std::vector<float> angle;
  std::vector<int> flag;
};

AlongState along(bool vector, const CornerTables& start) {
  concavity::set_vector_profile_for_tests(vector);
  CornerTables& t = corner_tables();
  t = start;
  test_along_line();
  AlongState s;
  for (std::int32_t k = 1; k <= t.ns; ++k) {
    s.angle.push_back(t.angle[k]);
    s.flag.push_back(t.flag[k]);
  }
  return s;
}

TEST(AlongScan, FourPointsAtATimeGiveTheOnePointScansAnglesAndFlags) {
  // Every angle taken, also those that cannot pass 0.2.
  concavity::set_angle_bound_for_tests(false);
  std::int32_t flagged = 0;
  std::int32_t angled = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    concavity::reset_for_tests();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 29);
    CornerTables& t = corner_tables();
    t.top = 30.0f;
    t.band = 0.5f + 8.0f * u(rng);
    t.lift = pick(rng) < 10 ? 1.0f : t.band / 2.0f;
    t.r2 = t.band * t.band * (0.25f + 1.75f * u(rng));   // points at the band count when above 1
    t.p7 = 1.0f;
    t.has_sides = false;
    // Samples mostly increasing in x (steps of no width and back), heights
    // over creases and bumps, some at the top.
    t.ns = std::uniform_int_distribution<int>(3, 400)(rng);
    const float crease = 20.0f * u(rng);
    const float sharp = 0.2f + 3.0f * u(rng);
    float x = 0.0f;
    for (std::int32_t k = 1; k <= t.ns; ++k) {
      const int q = pick(rng);
      x += q == 0 ? 0.0f : q == 1 ? -0.2f : 0.05f + 0.9f * u(rng);
      float z = sharp * std::abs(x - crease) + std::sin(3.0f * x) * u(rng) + (pick(rng) < 8 ? 0.6f * u(rng) : 0.0f);
      if (q == 2) z = t.top;
      if (q == 3) z += 5.0f;
      t.sx[k] = x;
      t.sz[k] = z;
      t.flag[k] = 0;
      t.mark[k] = 0;
      t.angle[k] = 0.0f;
    }
    auto start = std::make_unique<CornerTables>(t);
    const AlongState one = along(false, *start);
    const AlongState four = along(true, *start);
    for (std::size_t k = 0; k < one.angle.size(); ++k) {
      ASSERT_EQ(four.angle[k], one.angle[k]) << "sample " << k + 1;
      ASSERT_EQ(four.flag[k], one.flag[k]) << "sample " << k + 1;
      flagged += one.flag[k];
      angled += one.angle[k] != 0.0f ? 1 : 0;
    }
  }
  concavity::set_vector_profile_for_tests(true);
  concavity::set_angle_bound_for_tests(true);
  EXPECT_GT(flagged, 3000);
  EXPECT_GT(angled, 10000);
}

}  // namespace
}  // namespace cornerpick
