// The contour records of $TMP/inter.tmp taken from the read cache's bytes
// against the plain record reads (services' direct records off): seeded
// files of pockets and islands with repeated points, separators twice or
// first, records longer than the four values (past one block, too) and a
// record too short that ends the read. The stage's files and its contour
// table must be the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "programs/finishers/pocketpath/pocketpath.h"
#include "services/channels.h"
#include "services/workers.h"
#include "tests/programs/finishers/pocketpath/analysis_run.h"
#include "tests/support/framed_builder.h"
#include "tests/support/zone_env_test.h"
#include "tests/support/zone_fixture.h"

namespace {


struct Zone {
  std::string inter;
  std::string iso;
};

// Squares around (cx, cy) of half side r, n points a side, counter-clockwise
// (sense 1) or clockwise, closed; records of 16 bytes, now and then longer.
void add_square(std::mt19937& rng, testsupport::FramedBuilder& b, float cx, float cy, float r, int n, int sense) {
  std::uniform_int_distribution<int> pick(0, 29);
  std::uniform_int_distribution<std::size_t> extra(1, 300);
  auto record = [&](float x, float y) {
    b.f32(x).f32(y).f32(0.0f).i32(0);
    const int p = pick(rng);
    if (p == 0) b.fill(extra(rng), 'x');   // longer than its values, over a block at times
    b.end_record();
    if (p == 1) b.f32(x).f32(y).f32(0.0f).i32(0).end_record();   // the point again
  };
  for (int side = 0; side < 4; ++side) {
    for (int k = 0; k < n; ++k) {
      const float t = -r + 2.0f * r * static_cast<float>(k) / static_cast<float>(n);
      const float u = static_cast<float>(sense) * t;
      switch (side) {
        case 0: record(cx + u, cy - r); break;
        case 1: record(cx + static_cast<float>(sense) * r, cy + t); break;
        case 2: record(cx - u, cy + r); break;
        default: record(cx - static_cast<float>(sense) * r, cy - t);
      }
    }
  }
  record(cx - static_cast<float>(sense) * r, cy - r);
  b.f32(99999.0f).f32(0.0f).f32(0.0f).i32(0).end_record();
  if (pick(rng) < 3) b.f32(99999.0f).f32(0.0f).f32(0.0f).i32(0).end_record();   // a separator twice
}

Zone make_zone(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> count(2, 14), side(2, 30), kind(0, 3);
  testsupport::FramedBuilder b;
  if (seed % 2 == 0) b.f32(99999.0f).f32(0.0f).f32(0.0f).i32(0).end_record();   // a separator first
  const int pockets = count(rng);
  for (int p = 0; p < pockets; ++p) {
    const float cx = 30.0f * static_cast<float>(p % 4), cy = 30.0f * static_cast<float>(p / 4);
    add_square(rng, b, cx, cy, 10.0f, side(rng), 1);
    if (kind(rng) == 0) add_square(rng, b, cx + 1.0f, cy, 3.0f, side(rng), -1);   // an island
  }
  if (seed % 3 == 0) {
    b.f32(5.0f).f32(5.0f).end_record();   // too short: the read ends here
    add_square(rng, b, 100.0f, 100.0f, 5.0f, 4, 1);
  }
  Zone z;
  z.inter = b.bytes();
  char line[96];
  for (int j = 0; j <= 60; ++j) {
    for (int i = 0; i <= 60; ++i) {
      std::snprintf(line, sizeof line, " %.2f %.2f %.3f 0\r\n", -20.0 + 2.5 * i, -20.0 + 2.5 * j,
                    std::uniform_real_distribution<double>(-2.0, 2.0)(rng));
      z.iso += line;
    }
    z.iso += " 99999. 0. 0. 0\r\n";
  }
  return z;
}

class AnalysisContourRead : public testsupport::ZoneEnvTest {
 protected:
  void TearDown() override {
    services::channels::set_direct_records_for_tests(true);
    services::workers::set_threads_for_tests(0);
    ZoneEnvTest::TearDown();
  }

  std::map<std::string, std::string> run(const Zone& zone, bool direct) {
    const std::int32_t count = pockettest::run_analysis(
        zone_, zone.inter, zone.iso, [&] { services::channels::set_direct_records_for_tests(direct); });
    return pockettest::analysis_files(zone_, count);
  }
};

TEST_F(AnalysisContourRead, RecordsFromTheCacheGiveThePlainReadsFiles) {
  for (const std::int32_t threads : {1, 4}) {
    services::workers::set_threads_for_tests(threads);
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", threads " + std::to_string(threads));
      const Zone zone = make_zone(seed);
      const auto plain = run(zone, false);
      ASSERT_GT(plain.count("pm1.1"), 0u);
      const auto fast = run(zone, true);
      ASSERT_EQ(fast.size(), plain.size());
      for (const auto& [name, bytes] : plain) {
        ASSERT_EQ(fast.count(name), 1u) << name;
        EXPECT_TRUE(fast.at(name) == bytes) << name;
      }
    }
  }
}

}  // namespace
