// The analysis stage with its segment heights and contour shapes found on
// worker threads against the plain loop that finds each in its turn: seeded
// zones of pockets, islands, nested and rejected contours, repeated records
// and more records than one read batch, over point lines of random heights.
// Every file the stage writes must be the same, whatever the thread count.
#include <gtest/gtest.h>

#include <cmath>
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
#include "tests/programs/finishers/pocketpath/pocket_files.h"
#include "tests/support/framed_builder.h"
#include "tests/support/zone_env_test.h"
#include "tests/support/zone_fixture.h"

namespace {

using pockettest::XY;

struct Record {
  float x, y;
};

// A closed contour around (cx, cy): a rippled circle or a square of n points,
// counter-clockwise (sense +1) or clockwise (-1).
std::vector<XY> ring(std::mt19937& rng, float cx, float cy, float r, int n, int sense) {
  std::uniform_real_distribution<float> ripple(0.0f, 0.15f);
  std::vector<XY> pts;
  const bool square = std::uniform_int_distribution<int>(0, 2)(rng) == 0;
  const float amp = ripple(rng);
  for (int i = 0; i < n; ++i) {
    const float a = static_cast<float>(sense) * 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
    if (square) {
      const float t = 4.0f * static_cast<float>(i) / static_cast<float>(n);
      const int side = static_cast<int>(t);
      const float f = (t - static_cast<float>(side)) * 2.0f - 1.0f;
      float px = 0.0f, py = 0.0f;
      switch (side) {
        case 0: px = f; py = -1.0f; break;
        case 1: px = 1.0f; py = f; break;
        case 2: px = -f; py = 1.0f; break;
        default: px = -1.0f; py = -f;
      }
      if (sense < 0) py = -py;
      pts.push_back({cx + r * px, cy + r * py});
    } else {
      const float rr = r * (1.0f + amp * std::sin(7.0f * a));
      pts.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
  }
  pts.push_back(pts.front());
  return pts;
}

struct Zone {
  std::vector<Record> inter;  // with breaks (x 99999)
  std::string iso;
};

void add_contour(std::mt19937& rng, Zone& z, const std::vector<XY>& c, int repeats) {
  std::uniform_int_distribution<int> pick(0, 19);
  for (const auto& [x, y] : c) {
    const int times = repeats > 1 ? repeats : (pick(rng) == 0 ? 2 : 1);
    for (int k = 0; k < times; ++k) z.inter.push_back({x, y});
  }
  z.inter.push_back({99999.0f, 0.0f});
  if (pick(rng) == 0) z.inter.push_back({99999.0f, 0.0f});  // a separator twice
}

Zone make_zone(std::uint32_t seed, bool large) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  Zone z;
  const int pockets = large ? 6 : std::uniform_int_distribution<int>(3, 12)(rng);
  for (int p = 0; p < pockets; ++p) {
    const float cx = 30.0f * static_cast<float>(p % 4), cy = 30.0f * static_cast<float>(p / 4);
    const int n = large ? 400 : std::uniform_int_distribution<int>(5, 120)(rng);
    // Repeated records: the large zone holds more than one read batch.
    add_contour(rng, z, ring(rng, cx, cy, 12.0f, n, 1), large ? 7 : 1);
    const int kind = std::uniform_int_distribution<int>(0, 5)(rng);
    if (kind <= 2) add_contour(rng, z, ring(rng, cx + 2.0f, cy - 1.0f, 4.0f + 2.0f * u(rng), 30, -1), 1);
    if (kind == 1) add_contour(rng, z, ring(rng, cx + 2.0f, cy - 1.0f, 2.0f, 12, 1), 1);  // a pocket in the island
    if (kind == 3) {  // a contour left open, rejected
      auto open = ring(rng, cx, cy, 5.0f, 20, -1);
      open.resize(15);
      add_contour(rng, z, open, 1);
    }
    if (kind == 4) add_contour(rng, z, {{cx, cy}, {cx + 1.0f, cy}, {cx, cy}}, 1);  // too few points
  }
  // Point lines over the pockets, heights at random.
  char b[96];
  const int lines = large ? 60 : std::uniform_int_distribution<int>(5, 40)(rng);
  for (int l = 0; l < lines; ++l) {
    const float y0 = -15.0f + 120.0f * u(rng);
    const float step = 0.5f + 3.0f * u(rng);
    for (float x = -15.0f + 3.0f * u(rng); x < 110.0f; x += step) {
      std::snprintf(b, sizeof b, " %.3f %.3f %.3f 0\r\n", static_cast<double>(x),
                    static_cast<double>(y0 + 2.0f * u(rng)), static_cast<double>(10.0f * u(rng) - 5.0f));
      z.iso += b;
    }
    z.iso += " 99999. 0. 0. 0\r\n";
  }
  return z;
}

std::string inter_bytes(const std::vector<Record>& records) {
  testsupport::FramedBuilder b;
  for (const Record& r : records) b.f32(r.x).f32(r.y).f32(0.0f).i32(0).end_record();
  return b.bytes();
}

class AnalysisWorkers : public testsupport::ZoneEnvTest {
 protected:
  void TearDown() override {
    services::workers::set_threads_for_tests(0);
    pocketpath::analysis::set_plain_path_for_tests(false);
    ZoneEnvTest::TearDown();
  }

  // Runs the stage on the zone's inputs; every file of the exchange
  // directory afterwards, by name.
  std::map<std::string, std::string> run(const Zone& zone, bool plain, std::int32_t threads) {
    const std::int32_t count = pockettest::run_analysis(zone_, inter_bytes(zone.inter), zone.iso, [&] {
      pocketpath::analysis::set_plain_path_for_tests(plain);
      services::workers::set_threads_for_tests(threads);
    });
    return pockettest::analysis_files(zone_, count);
  }
};

TEST_F(AnalysisWorkers, SeededZonesGiveThePlainLoopsFilesOnAnyThreadCount) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Zone zone = make_zone(seed, seed == 6);
    if (seed == 6) {
      ASSERT_GT(zone.inter.size(), 16384u);
    }
    const auto plain = run(zone, true, 1);
    ASSERT_GT(plain.count("pm1.1"), 0u);
    ASSERT_GT(plain.count("optimiz.tmp"), 0u);
    for (const std::int32_t threads : {1, 3, 8}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      const auto fast = run(zone, false, threads);
      ASSERT_EQ(fast.size(), plain.size());
      for (const auto& [name, bytes] : plain) {
        ASSERT_EQ(fast.count(name), 1u) << name;
        EXPECT_TRUE(fast.at(name) == bytes) << name;
      }
    }
  }
}

}  // namespace
