// Curve discretisation: circles by chordal tolerance (sagitta of every chord
// and point counts worked by hand), polylines, Bezier and B-spline curves of
// a curve file, scale records, joining of touching curves, a full list and
// malformed files, tolerances and curves that are not numbers.
#include "surface/discret.h"

#include "services/channels.h"
#include "surface/evaluate.h"
#include "surface/geomutil.h"
#include "surface/heap.h"
#include "surface/reader.h"
#include "tests/support/env_fixture.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

void console_to_stderr() { ::dup2(2, 1); }

std::string fatal_text(const std::string& routine, const std::string& message) {
  return "Fatal error in " + routine + " : \n" + message + "\nProgram terminated.\nStop - Program terminated.\n";
}

std::string arc_entity(double start, double end, double r, const std::string& centre = "0 0 0") {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.9g %.9g\n%.9g\n", start, end, r);
  return "1 1 14 0.0\n" + std::string(buf) + centre + "\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n";
}

std::string line_entity(double x0, double y0, double x1, double y1) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "2 1 6 0.0\n%.9g %.9g 0\n%.9g %.9g 0\n", x0, y0, x1, y1);
  return buf;
}

struct Result {
  std::int32_t n = 0;
  std::int32_t status = -1;
  std::vector<float> pts;
  float x(std::int32_t i) const { return pts[static_cast<std::size_t>(3 * (i - 1))]; }
  float y(std::int32_t i) const { return pts[static_cast<std::size_t>(3 * (i - 1) + 1)]; }
  float z(std::int32_t i) const { return pts[static_cast<std::size_t>(3 * (i - 1) + 2)]; }
  bool separator(std::int32_t i) const { return x(i) == 100000.0f && y(i) == 100000.0f && z(i) == 100000.0f; }
};

class DiscretTest : public testsupport::EnvTest {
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
  Result run(const std::string& text, float tolerance, std::int32_t capacity = 1000, float scale = 1.0f) {
    const std::string file = dir.file("curves.dat");
    testsupport::write_file(file, text);
    return run_file("  " + dir.sys("curves.dat"), tolerance, capacity, scale);
  }
  Result run_file(std::string name, float tolerance, std::int32_t capacity, float scale) {
    Result r;
    r.pts.assign(static_cast<std::size_t>(3 * std::max(capacity, 1)), -1.0f);
    name.resize(200, ' ');
    surface::crbtol(scale, name.data(), static_cast<std::int32_t>(name.size()), capacity, r.pts.data(), r.n, tolerance,
                    r.status);
    return r;
  }
};

// Sagitta of the chord from point i to point i + 1 of a circle of radius r.
float sagitta(const Result& res, std::int32_t i, float r) {
  const float dx = res.x(i + 1) - res.x(i);
  const float dy = res.y(i + 1) - res.y(i);
  const float chord = std::sqrt(dx * dx + dy * dy);
  return r - std::sqrt(r * r - chord * chord / 4.0f);
}

// Point count of a circle arc of length L and radius r (0.3 to 50) for the
// tolerance t: the chord whose sagitta is t is s = 2 sqrt(r^2 - (r - t)^2),
// and the step count is the whole number of chords in L, plus 2.
std::int32_t hand_count(double angle, double r, double t) {
  const double length = angle * r;
  const double s = 2.0 * std::sqrt(r * r - (r - t) * (r - t));
  return static_cast<std::int32_t>(length / s) + 2;
}

TEST_F(DiscretTest, CircleArcsKeepEveryChordWithinTheTolerance) {
  struct Case {
    const char* what;
    double start, end, r, t;
    std::int32_t count;
  };
  const double pi = 3.14159265358979;
  // By hand: a quarter of radius 10 is 15.708 long, s = 0.28284 at t = 0.001,
  // 55 chords + 2 = 57; a full circle of radius 5 at t = 0.005, s = 0.44710,
  // 70 + 2 = 72; half a circle of radius 1 at t = 0.001, s = 0.08941, 35 + 2.
  const Case cases[] = {{"quarter r=10", 0, pi / 2, 10, 0.001, 57},
                        {"full circle r=5", 0, 2 * pi, 5, 0.005, 72},
                        {"half circle r=1", 1, 1 + pi, 1, 0.001, 37}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    EXPECT_EQ(hand_count(c.end - c.start, c.r, c.t), c.count);
    const Result res = run(arc_entity(c.start, c.end, c.r), static_cast<float>(c.t));
    EXPECT_EQ(res.status, 0);
    ASSERT_EQ(res.n, c.count + 1);
    EXPECT_TRUE(res.separator(res.n));
    const auto r = static_cast<float>(c.r);
    for (std::int32_t i = 1; i < res.n; ++i) {
      EXPECT_NEAR(std::hypot(res.x(i), res.y(i)), r, 1e-5f * std::max(r, 1.0f)) << i;
      EXPECT_EQ(res.z(i), 0.0f);
      if (i + 1 < res.n) {
        EXPECT_LE(sagitta(res, i, r), static_cast<float>(c.t) * 1.001f) << i;
      }
    }
    EXPECT_NEAR(res.x(1), r * static_cast<float>(std::cos(c.start)), 1e-5f);
    EXPECT_NEAR(res.x(c.count), r * static_cast<float>(std::cos(c.end)), 1e-4f);
    EXPECT_NEAR(res.y(c.count), r * static_cast<float>(std::sin(c.end)), 1e-4f);
    EXPECT_TRUE(surface::is_free_block(1)) << "the arc and its frame are freed";
  }
}

TEST_F(DiscretTest, CrbficUsesTheTolerance0001) {
  const std::string file = dir.file("c.dat");
  testsupport::write_file(file, arc_entity(0, 3.14159265358979 / 2, 10));
  std::string name = dir.sys("c.dat");
  name.resize(100, ' ');
  std::vector<float> pts(3000);
  std::int32_t n = 0;
  std::int32_t status = -1;
  surface::crbfic(1.0f, name.data(), 100, 1000, pts.data(), n, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(n, 58);
}

TEST_F(DiscretTest, StraightPolylineYieldsEachPointOnce) {
  // Four points, no three in line, segments between 0.003 and 20 long.
  const Result res = run("4 1 22 0.0\n0 0 0\n5 0 0\n5 5 0\n0 5 1\n", 0.001f);
  ASSERT_EQ(res.n, 5);
  const float e[4][3] = {{0, 0, 0}, {5, 0, 0}, {5, 5, 0}, {0, 5, 1}};
  for (std::int32_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(res.x(i), e[i - 1][0]) << i;
    EXPECT_EQ(res.y(i), e[i - 1][1]) << i;
    EXPECT_EQ(res.z(i), e[i - 1][2]) << i;
  }
  EXPECT_TRUE(res.separator(5));
}

TEST_F(DiscretTest, TypeOneAndTwoHeadersAreBezierLists) {
  for (const char* header : {"3 1 1 0.0\n", "3 2 1 0.0\n", "3 1 2 0.0\n"}) {
    SCOPED_TRACE(header);
    reset();
    const Result res = run(std::string(header) + "0 0 0\n1 2 0\n2 0 0\n", 0.005f);
    ASSERT_GT(res.n, 3);
    EXPECT_TRUE(res.separator(res.n));
    EXPECT_EQ(res.x(1), 0.0f);
    EXPECT_NEAR(res.x(res.n - 1), 2.0f, 1e-6f);
    for (std::int32_t i = 1; i < res.n; ++i) {
      // B(u) = (2u, 4u(1 - u), 0): y = x (2 - x).
      EXPECT_NEAR(res.y(i), res.x(i) * (2.0f - res.x(i)), 1e-5f) << i;
    }
  }
}

TEST_F(DiscretTest, ScaleRecordsMultiplyTheFollowingCurves) {
  // A line shorter than 20 (in file units times the conversion factor)
  // samples as 2 points.
  Result res = run("1 1 100 0.0\n25.4\n" + line_entity(0, 0, 0.5, 0), 0.001f);
  ASSERT_EQ(res.n, 3);
  EXPECT_NEAR(res.x(2), 12.7f, 1e-5f);
  // Without a scale record the file's values come back whatever the scale.
  reset();
  res = run(line_entity(0, 0, 5, 0), 0.001f, 1000, 2.0f);
  ASSERT_EQ(res.n, 3);
  EXPECT_NEAR(res.x(2), 5.0f, 1e-6f);
  // A scale record with the scale 2 gives file units times the record.
  reset();
  res = run("1 1 100 0.0\n3\n" + line_entity(0, 0, 1, 0), 0.001f, 1000, 2.0f);
  ASSERT_EQ(res.n, 3);
  EXPECT_NEAR(res.x(2), 3.0f, 1e-6f);
}

TEST_F(DiscretTest, TouchingCurvesJoinOnlyInLongLists) {
  // Lines of length 100: 100 / 20 + 2 = 7 points each.
  Result res = run(line_entity(0, 0, 100, 0) + line_entity(100, 0, 100, 100), 0.001f);
  ASSERT_EQ(res.n, 14);
  EXPECT_NEAR(res.x(6), 100.0f * 5 / 6, 1e-4f);
  EXPECT_EQ(res.x(7), 100.0f);
  EXPECT_EQ(res.y(7), 0.0f);
  EXPECT_FALSE(res.separator(7));
  EXPECT_TRUE(res.separator(14));
  // Lines of length 10: 2 points each, six points in all, nothing joined.
  reset();
  res = run(line_entity(0, 0, 10, 0) + line_entity(10, 0, 10, 10), 0.001f);
  ASSERT_EQ(res.n, 6);
  EXPECT_TRUE(res.separator(3));
  EXPECT_TRUE(res.separator(6));
}

TEST_F(DiscretTest, ShortArcIsDroppedEntirely) {
  const Result res = run(arc_entity(0, 0.001, 1) + line_entity(0, 0, 10, 0), 0.001f);
  ASSERT_EQ(res.n, 3);
  EXPECT_EQ(res.x(1), 0.0f);
  EXPECT_TRUE(res.separator(3));
  EXPECT_TRUE(surface::is_free_block(1));
}

TEST_F(DiscretTest, FullListIsCompactedThenReported) {
  // A line of length 470 gives 470 / 20 + 2 = 25 points.
  const Result res = run(line_entity(0, 0, 470, 0) + line_entity(0, 5, 10, 5), 0.001f, 30);
  EXPECT_EQ(res.status, 2);
  EXPECT_EQ(res.n, 21);
  EXPECT_NEAR(res.x(21), 20 * 470.0f / 24, 1e-3f);
}

TEST_F(DiscretTest, MissingFileGivesStatus1) {
  const Result res = run_file(dir.sys("none.dat"), 0.001f, 100, 1.0f);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.n, 0);
}

TEST_F(DiscretTest, NoRoomAtAllGivesStatus2) {
  const Result res = run(line_entity(0, 0, 10, 0), 0.001f, 0);
  EXPECT_EQ(res.status, 2);
  EXPECT_EQ(res.n, 0);
}

TEST_F(DiscretTest, RationalQuarterCircleLiesOnItsCircle) {
  const std::string text =
      "3 1 9 0.0\n1 0 0 1\n1 1 0 0.70710678\n0 1 0 1\n2\n1\n0 1\nskip\n6\n0\n0\n0\n1\n1\n1\nskip\n";
  const Result res = run(text, 0.001f);
  ASSERT_GT(res.n, 10);
  EXPECT_TRUE(res.separator(res.n));
  for (std::int32_t i = 1; i < res.n; ++i) EXPECT_NEAR(std::hypot(res.x(i), res.y(i)), 1.0f, 1e-5f) << i;
  EXPECT_NEAR(res.x(1), 1.0f, 1e-6f);
  EXPECT_NEAR(res.y(res.n - 1), 1.0f, 1e-5f);
}

TEST_F(DiscretTest, JoncrbLeavesShortListsAlone) {
  float one[3] = {1, 2, 3};
  std::int32_t n = 1;
  surface::joncrb(one, n);
  EXPECT_EQ(n, 1);
  // p1, p2, separator, p2 again, p3: the separator and the first p2 go.
  float pts[15] = {0, 0, 0, 1, 0, 0, 100000, 100000, 100000, 1.0005f, 0, 0, 2, 0, 0};
  n = 5;
  surface::joncrb(pts, n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(pts[3], 1.0005f);
  EXPECT_EQ(pts[6], 2.0f);
}

TEST_F(DiscretTest, UnknownCurveTypeIsFatal) {
  EXPECT_EXIT(
      {
        console_to_stderr();
        (void)run("1 1 7 0.0\n", 0.001f);
      },
      ::testing::ExitedWithCode(0), ::testing::Matcher<const std::string&>(fatal_text("calpoc", "type de courbe 7 inconnu")));
}

// A type without a body reader (0 or negative) never walks the polyline
// store by its count: it is an unknown type like any other.
TEST_F(DiscretTest, TypesWithoutABodyAreUnknownWhateverTheirCount) {
  struct Case {
    const char* header;
    const char* type;
  };
  for (const Case& c : {Case{"200000 0 0 0.0\n", "0"}, Case{"3 1 0 0.0\n", "0"}, Case{"20000 1 -5 0.0\n", "-5"}}) {
    SCOPED_TRACE(c.header);
    EXPECT_EXIT(
        {
          console_to_stderr();
          (void)run(c.header, 0.001f);
        },
        ::testing::ExitedWithCode(0),
        ::testing::Matcher<const std::string&>(fatal_text("calpoc", std::string("type de courbe ") + c.type + " inconnu")));
  }
}

TEST_F(DiscretTest, BadHeaderGoesThroughTheErrorTrace) {
  write("tmp/keep", "");
  set("KVLTMPDIR", dir.file("tmp"));
  EXPECT_EXIT(
      {
        console_to_stderr();
        (void)run("1 1 x 0.0\n", 0.001f);
      },
      ::testing::ExitedWithCode(0),
      ::testing::HasSubstr("Software error in subroutine li15 \n  whilst reading surface.dat or kvl file  \n"));
}

TEST_F(DiscretTest, TraceWritesTheFirstSamples) {
  const std::string trace = dir.file("trace.txt");
  ASSERT_FALSE(services::channel_open_text(25, trace, services::OpenAs::New));
  surface::dimcour().trace = 1;
  (void)run(line_entity(0, 0, 10, 0), 0.001f);
  (void)services::channel_close(25);
  const std::string text = testsupport::read_file(trace);
  EXPECT_EQ(text.substr(0, 36), "      0.00      0.00      0.00 -1003");
  EXPECT_NE(text.find("  99999.00  99999.00  99999.00  9999"), std::string::npos);
}

TEST_F(DiscretTest, NurbsoptLeavesKnotsUnclamped) {
  // A uniform quadratic over knots 0..5: clamped, it runs from P0 to P2;
  // unclamped, from the middle of P0 P1 to the middle of P1 P2.
  const std::string text = "3 1 9 0.0\n0 0 0 1\n2 2 0 1\n4 0 0 1\n2\n0\n0 5\nskip\n6\n0\n1\n2\n3\n4\n5\nskip\n";
  Result res = run(text, 0.001f);
  ASSERT_GT(res.n, 2);
  EXPECT_NEAR(res.x(1), 0.0f, 1e-6f);
  EXPECT_NEAR(res.x(res.n - 1), 4.0f, 1e-4f);
  write("cfg/nurbsopt.dat", "");
  set("CFGPATH", dir.file("cfg"));
  services::env::reset_for_tests();
  reset();
  res = run(text, 0.001f);
  ASSERT_GT(res.n, 2);
  EXPECT_NEAR(res.x(1), 1.0f, 1e-5f);
  EXPECT_NEAR(res.y(1), 1.0f, 1e-5f);
  EXPECT_NEAR(res.x(res.n - 1), 3.0f, 1e-4f);
}

// --- tolerances and curves that are not numbers: status 3 ----------------------

// A quarter arc of radius text r around the origin in the plane z = 0.
std::string quarter_arc(const std::string& r) {
  return "1 1 14 0.0\n0 1.5707963\n" + r + "\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n";
}

// A line from (x0, 0, 0) to (x1, 5, 0) with its coordinates as texts.
std::string text_line(const std::string& x0, const std::string& x1) {
  return "2 1 6 0.0\n" + x0 + " 0 0\n" + x1 + " 5 0\n";
}

TEST_F(DiscretTest, ToleranceThatIsNotANumberIsRefused) {
  // With it, the quarter arc of radius 10 came out as its two ends alone
  // (a chord of sagitta 2.9) with status 0.
  const Result r = run(quarter_arc("10"), std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.n, 0);
  reset();
  const Result fine = run(quarter_arc("10"), 0.001f);
  EXPECT_EQ(fine.status, 0);
  EXPECT_GT(fine.n, 50);
}

TEST_F(DiscretTest, CurveWhosePointsAreNotNumbersEndsTheList) {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::string first = text_line("0", "3");  // 2 points and a separator
  const Case cases[] = {
      {"radius not a number", first + quarter_arc("nan") + text_line("10", "20")},
      {"radius overflowing after a scale record", first + "1 1 100 0.0\n1e30\n" + quarter_arc("1e30")},
      {"coordinate not a number", first + text_line("nan", "20")},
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
  const Result zero = run(first + quarter_arc("0"), 0.001f);
  EXPECT_EQ(zero.status, 0);
  EXPECT_EQ(zero.n, 3);
}

}  // namespace
