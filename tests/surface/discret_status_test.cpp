// Curve discretisation with a tolerance or a curve that is not a number: a
// status of its own (3), never an empty or chord-only list with status 0.
#include "surface/discret.h"

#include "services/channels.h"
#include "surface/evaluate.h"
#include "surface/geomutil.h"
#include "surface/heap.h"
#include "surface/reader.h"
#include "tests/support/env_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// A quarter arc of radius text r around the origin in the plane z = 0.
std::string arc_entity(const std::string& r) {
  return "1 1 14 0.0\n0 1.5707963\n" + r + "\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n";
}

std::string line_entity(const std::string& x0, const std::string& x1) {
  return "2 1 6 0.0\n" + x0 + " 0 0\n" + x1 + " 5 0\n";
}

class DiscretStatus : public testsupport::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    reset();
  }
  void TearDown() override {
    services::channels::reset_for_tests();
    reset();
    EnvTest::TearDown();
  }
  static void reset() {
    surface::heap::reset_for_tests();
    surface::reader::reset_for_tests();
    surface::evaluate::reset_for_tests();
    surface::geomutil::reset_for_tests();
    surface::discret::reset_for_tests();
  }
  struct Result {
    std::int32_t n = -1, status = -1;
    std::vector<float> pts;
  };
  Result run(const std::string& text, float tolerance) {
    testsupport::write_file(dir.file("curves.dat"), text);
    std::string name = dir.sys("curves.dat");
    name.resize(200, ' ');
    Result r;
    r.pts.assign(3 * 1000, -1.0f);
    surface::crbtol(1.0f, name.data(), static_cast<std::int32_t>(name.size()), 1000, r.pts.data(), r.n,
                    tolerance, r.status);
    services::channels::reset_for_tests();
    return r;
  }
};

TEST_F(DiscretStatus, ToleranceThatIsNotANumberIsRefused) {
  // With it, the quarter arc of radius 10 came out as its two ends alone
  // (a chord of sagitta 2.9) with status 0.
  const Result r = run(arc_entity("10"), std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.n, 0);
  const Result fine = run(arc_entity("10"), 0.001f);
  EXPECT_EQ(fine.status, 0);
  EXPECT_GT(fine.n, 50);
}

TEST_F(DiscretStatus, CurveWhosePointsAreNotNumbersEndsTheList) {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::string first = line_entity("0", "3");  // 2 points and a separator
  const Case cases[] = {
      {"radius not a number", first + arc_entity("nan") + line_entity("10", "20")},
      {"radius overflowing after a scale record", first + "1 1 100 0.0\n1e30\n" + arc_entity("1e30")},
      {"coordinate not a number", first + line_entity("nan", "20")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    const Result r = run(c.text, 0.001f);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.n, 3);  // the curve before it stays
    EXPECT_EQ(r.pts[0], 0.0f);
    EXPECT_EQ(r.pts[3], 3.0f);
    EXPECT_EQ(r.pts[6], 100000.0f);
  }
  // An arc of radius 0 is a curve too short to keep, not a failure.
  reset();
  const Result zero = run(first + arc_entity("0"), 0.001f);
  EXPECT_EQ(zero.status, 0);
  EXPECT_EQ(zero.n, 3);
}

}  // namespace
