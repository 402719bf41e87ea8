// The 3-D points that the analysis stage reads from $TMP/iso2.dat, line by
// line in free format: a value a line leaves out is 0 (never the previous
// line's), a read takes the next line when its own holds too few values,
// and a value that is no number ends the points.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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


bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One square pocket over [0, 10]^2: 10 points a side, closed, counter-clockwise.
std::string square_contour() {
  testsupport::FramedBuilder b;
  for (int i = 0; i <= 40; ++i) {
    const auto k = static_cast<float>(i % 10);
    float x = 0.0f, y = 0.0f;
    switch (i / 10) {
      case 0: x = k; break;
      case 1: x = 10.0f; y = k; break;
      case 2: x = 10.0f - k; y = 10.0f; break;
      case 3: y = 10.0f - k; break;
      default: break;   // back at the first point
    }
    b.f32(x).f32(y).f32(0.0f).i32(0).end_record();
  }
  b.f32(99999.0f).f32(0.0f).f32(0.0f).i32(0).end_record();
  return b.bytes();
}

class AnalysisPointRead : public testsupport::ZoneEnvTest {
 protected:
  void TearDown() override {
    services::workers::set_threads_for_tests(0);
    ZoneEnvTest::TearDown();
  }

  std::vector<pocketpath::analysis::PointFacts> points_of(const std::string& iso) {
    EXPECT_EQ(pockettest::run_analysis(zone_, square_contour(), iso), 1);
    return pocketpath::analysis::points_for_tests();
  }
};

TEST_F(AnalysisPointRead, LinesGiveTheirPointsAsTheFreeReadTakesThem) {
  struct Point {
    float x, y, z;
  };
  struct Case {
    const char* name;
    std::string iso;
    std::vector<Point> points;
  };
  const std::vector<Case> cases = {
      {"a slash leaves the height at 0", " 1. 2. 5. 0\r\n 3. 4. /\r\n 6. 7. 8. 0\r\n",
       {{1, 2, 5}, {3, 4, 0}, {6, 7, 8}}},
      {"null values are 0", " 1. 2. 5. 0\r\n ,, 7. 0\r\n 2.,, 3. 0\r\n",
       {{1, 2, 5}, {0, 0, 7}, {2, 0, 3}}},
      {"a short line reads on into the next", " 1. 2.\n 3. 0\n 4. 5. 6. 0\n", {{1, 2, 3}, {4, 5, 6}}},
      {"a repeat count", " 2*1.5 4. 0\r\n", {{1.5f, 1.5f, 4}}},
      {"no number ends the points", " 1. 1. 1. 0\r\n abc 1. 1. 0\r\n 2. 2. 2. 0\r\n", {{1, 1, 1}}},
      {"a last line without its end", " 1. 1. 1. 0\r\n 2. 3. 4. 0", {{1, 1, 1}, {2, 3, 4}}},
  };
  for (const std::int32_t threads : {1, 4}) {
    services::workers::set_threads_for_tests(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      const auto got = points_of(c.iso);
      ASSERT_EQ(got.size(), c.points.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(same_bits(got[i].x, c.points[i].x) && same_bits(got[i].y, c.points[i].y) &&
                    same_bits(got[i].z, c.points[i].z))
            << i << ": " << got[i].x << " " << got[i].y << " " << got[i].z;
      }
    }
  }
}

}  // namespace
