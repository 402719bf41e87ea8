// The level-curve export: curve files of a shifted project frame read back
// line by line, the section box, empty and missing levels, and level 999.
#include "programs/zlclose/export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "calclib/units.h"
#include "services/channels.h"
#include "services/reperes.h"
#include "tests/support/contour_records.h"
#include "tests/support/env_fixture.h"
#include "tests/support/stdio_capture.h"

namespace zlclose {
namespace {

using testsupport::ContourFile;
using testsupport::ContourPoint;

// Contour height before the export. Parameter 3 takes 1 off it and the frame adds 10, so these
// curves come out at 5 - 1 + 10 = 14.
constexpr float kZ = 5.0f;
// The project frame: CALCUL is CAD shifted by (3, -2, 10).
constexpr float kShift[3] = {3.0f, -2.0f, 10.0f};

struct P3 {
  float x, y, z;
};
struct Curve {
  std::vector<P3> points;
};

std::vector<ContourPoint> contour(std::initializer_list<std::pair<float, float>> xy) {
  std::vector<ContourPoint> pts;
  for (auto [x, y] : xy) pts.push_back({x, y, kZ, 1});
  return pts;
}

class ExportTest : public testsupport::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    std::filesystem::create_directories(dir.file("tmp"));
    std::filesystem::create_directories(dir.file("zone"));
    set("KVLTMPDIR", dir.file("tmp"));
    set("KVLZONE", dir.file("zone"));
    // These services keep state between tests, so they are reset once both variables are set and
    // before excourbe runs.
    services::env::reset_for_tests();
    services::channels::reset_for_tests();
    services::reperes::reset_for_tests();
    calclib::units::reset_for_tests();
    std::string par;
    // Of the 140 values only number 3 is not zero; it is the 1.0 that the tests take off every
    // expected height.
    for (int i = 1; i <= 140; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "%14.5f   : %3d\r\n", i == 3 ? 1.0 : 0.0, i);
      par += line;
    }
    write("tmp/outil.par", par);
    // One line per output coordinate: its coefficients, translation last.
    write("tmp/bramel.kvl",
          "project frame\r\n1 0 0 3\r\n0 1 0 -2\r\n0 0 1 10\r\n0 0 0 1\r\n"
          "1 0 0 -3\r\n0 1 0 2\r\n0 0 1 -10\r\n0 0 0 1\r\n");
  }
  void TearDown() override {
    services::channels::reset_for_tests();
    services::reperes::reset_for_tests();
    EnvTest::TearDown();
  }

  // Each point goes in as a residue record, and the export reduces them to the box drawn as the
  // first curve. A test that skips this call has no usict.tmp.
  void section_ends(const std::vector<P3>& pts) {
    ContourFile f;
    for (const P3& p : pts) f.residue(p.x, p.y, p.z);
    write("tmp/usict.tmp", f.bytes());
  }
  // Input and output share the level number: tmp/niv3.tmp is exported to zone/niv3.ccv.
  void level(int N, const ContourFile& f) { write("tmp/niv" + std::to_string(N) + ".tmp", f.bytes()); }
  std::string curves_text(int N) const { return read("zone/niv" + std::to_string(N) + ".ccv"); }
  // The input files must be written before this call; it returns the console text, while the
  // curves are read back with curves() or curves_text().
  std::string run(std::int32_t nlev) {
    return testsupport::capture_stdout(dir, [&] { excourbe(nlev); });
  }

  // The curves of a file: every header checked for its layout, the points read.
  std::vector<Curve> curves(int N) const {
    const std::string text = curves_text(N);
    std::vector<Curve> out;
    std::size_t pos = 0;
    // Points still due for the current curve. At 0 the next line must be a header, so a wrong
    // count in one header shows up as a layout failure further on.
    std::size_t left = 0;
    while (pos < text.size()) {
      const std::size_t end = text.find("\r\n", pos);
      EXPECT_NE(end, std::string::npos) << "line without CR LF";
      if (end == std::string::npos) break;
      const std::string line = text.substr(pos, end - pos);
      pos = end + 2;
      if (left == 0) {
        char head[16];
        // A blank and an 11-wide count, then 13 fixed characters: 25 in all, with the trailing
        // blank included.
        EXPECT_EQ(line.size(), 1u + 11u + 13u) << line;
        const int count = std::atoi(line.substr(0, 12).c_str());
        std::snprintf(head, sizeof head, " %11d", count);
        EXPECT_EQ(line, std::string(head) + "  1 22 0.0 * ");
        out.push_back(Curve{});
        left = static_cast<std::size_t>(count);
        continue;
      }
      P3 p{};
      char* rest = nullptr;
      // Each strtof starts where the previous one stopped. Text that is not a number stays in
      // rest, and the blank check below reports it.
      p.x = std::strtof(line.c_str(), &rest);
      p.y = std::strtof(rest, &rest);
      p.z = std::strtof(rest, &rest);
      EXPECT_EQ(std::string(rest).find_first_not_of(' '), std::string::npos) << line;
      out.back().points.push_back(p);
      --left;
    }
    // A remainder means the file ended before the number of points its last header announced.
    EXPECT_EQ(left, 0u) << "last curve short";
    return out;
  }
};

// The points as the export writes them: at height z, shifted into CAD.
std::vector<P3> mapped(const std::vector<std::pair<float, float>>& xy, float z) {
  // Plain addition is enough because the project frame has no rotation: (4, 0) at height 4 becomes
  // (7, -2, 14).
  std::vector<P3> out;
  for (auto [x, y] : xy) out.push_back({x + kShift[0], y + kShift[1], z + kShift[2]});
  return out;
}

void expect_points(const Curve& c, const std::vector<P3>& want) {
  // The size assertion leaves only this helper, which keeps the indexing below in range; the
  // calling test goes on.
  ASSERT_EQ(c.points.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_FLOAT_EQ(c.points[k].x, want[k].x);
    EXPECT_FLOAT_EQ(c.points[k].y, want[k].y);
    EXPECT_FLOAT_EQ(c.points[k].z, want[k].z);
  }
}

TEST(CurveNames, LevelDigitsAndRange) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {1, "niv1.ccv"}, {12, "niv12.ccv"}, {999, "niv999.ccv"}, {0, ""}, {1000, ""}, {-3, ""}};
  for (auto [N, want] : cases) {
    SCOPED_TRACE(N);
    char name[kCurveNameLen];
    // The name fills the whole field, padded with blanks, so it is compared by length and not as a
    // terminated string. Numbers outside 1 to 999 give a field of blanks.
    nomccv(N, name, kCurveNameLen);
    std::string padded(want);
    padded.resize(kCurveNameLen, ' ');
    EXPECT_EQ(std::string(name, kCurveNameLen), padded);
  }
}

TEST_F(ExportTest, LevelCurvesInTheShiftedProjectFrame) {
  // The 99999 point is left out of the box. The others give x from -5 to 12 and y from -6 to 9,
  // each limit set by a different coordinate, and their heights play no part.
  section_ends({{-5, -6, 0}, {99999, 99999, 99999}, {12, 4, 1}, {7, 9, 2}});
  const auto four = contour({{0, 0}, {4, 0}, {4, 4}, {0, 0}});
  const auto six = contour({{10, 0}, {12, 0}, {12, 2}, {11, 3}, {10, 2}, {10, 0}});
  level(1, ContourFile().end().points(four).end().points(six).end());
  const std::string out = run(1);

  const float zl = kZ - 1.0f;
  const auto got = curves(1);
  // The box rectangle comes first, then the two contours in file order.
  ASSERT_EQ(got.size(), 3u);
  expect_points(got[0], mapped({{-5, -6}, {12, -6}, {12, 9}, {-5, 9}, {-5, -6}}, zl));
  // The export reverses the direction of a contour: 0,0 4,0 4,4 0,0 is written as 0,0 4,4 4,0 0,0.
  // A closed curve keeps its first point.
  expect_points(got[1], mapped({{0, 0}, {4, 4}, {4, 0}, {0, 0}}, zl));
  expect_points(got[2], mapped({{10, 0}, {10, 2}, {11, 3}, {12, 2}, {12, 0}, {10, 0}}, zl));
  // With a single level, the all-levels file equals that level's own file.
  EXPECT_EQ(curves_text(999), curves_text(1));
  EXPECT_NE(out.find("\nKorvel for BRAMEL project 12-1998\n"), std::string::npos) << out;
}

TEST_F(ExportTest, MissingLevelGivesAnEmptyFileAndNothingInTheAllLevelsFile) {
  section_ends({{0, 0, 0}, {1, 1, 0}});
  level(1, ContourFile().end().points(contour({{0, 0}, {1, 0}, {1, 1}, {0, 0}})).end());
  // Built point by point because contour() fixes the height at 5 and this level lies at 8, so that
  // a height carried over from level 1 would show.
  ContourFile third;
  third.end();
  for (const ContourPoint& p : contour({{5, 5}, {6, 5}, {6, 6}, {5, 5}})) third.point(p.x, p.y, 8.0f, 1);
  third.end();
  level(3, third);
  run(3);
  EXPECT_TRUE(exists("zone/niv2.ccv"));
  // A level without an input file does not even get the box rectangle, unlike a level whose file
  // exists but holds no points.
  EXPECT_EQ(curves_text(2), "");
  ASSERT_EQ(curves(3).size(), 2u);
  EXPECT_FLOAT_EQ(curves(3)[1].points[0].z, 8.0f - 1.0f + kShift[2]);
  EXPECT_EQ(curves_text(999), curves_text(1) + curves_text(3));
  // Levels beyond the count are not exported.
  EXPECT_FALSE(exists("zone/niv4.ccv"));
}

TEST_F(ExportTest, NoSectionEndsLeaveTheEmptyBox) {
  level(1, ContourFile().end().points(contour({{0, 0}, {1, 0}, {1, 1}, {0, 0}})).end());
  run(1);
  const auto got = curves(1);
  ASSERT_EQ(got.size(), 2u);
  const float zl = kZ - 1.0f;
  // A corner whose x passes 90000 is an undefined point to the mapping: it
  // is written unmapped.
  const auto left = mapped({{-1e7f, 1e7f}, {-1e7f, -1e7f}}, zl);
  // With no point to narrow it, the box keeps its starting limits, minimum 1e7 and maximum -1e7.
  // The corners run in the usual order from (min x, min y), so the two at x = 1e7 stay at height 4
  // and the two at -1e7 are shifted to 14.
  expect_points(got[0], {{1e7f, 1e7f, zl}, left[0], left[1], {1e7f, -1e7f, zl}, {1e7f, 1e7f, zl}});
}

TEST_F(ExportTest, LevelWithoutPointsTakesItsHeightFromTheLevelList) {
  // The rectangle of a level without points stands at the level's height in
  // the list, less parameter 3; a level the list does not hold keeps the
  // height of the level before it.
  struct Case {
    const char* name;
    const char* list;
    float z;
  };
  const Case cases[] = {
      {"level.tmp", " 1 5.0\r\n 2 12.5\r\n", 12.5f},
      {"level.fiz", " 1 5.0\r\n 2 7.0\r\n", 7.0f},
      {"", "", kZ},
      {"level.tmp", " 1 5.0\r\n 3 12.5\r\n", kZ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.list);
    // All cases share one directory, so the list of the case before must go or it would still be
    // read.
    std::filesystem::remove(dir.file("tmp/level.tmp"));
    std::filesystem::remove(dir.file("tmp/level.fiz"));
    if (*c.name != '\0') write(std::string("tmp/") + c.name, c.list);
    section_ends({{0, 0, 0}, {2, 2, 0}});
    level(1, ContourFile().end().points(contour({{0, 0}, {1, 0}, {1, 1}, {0, 0}})).end());
    // Two end marks with nothing between them: the file exists, so its rectangle is written, but
    // no point supplies a height.
    level(2, ContourFile().end().end());
    run(2);
    const auto got = curves(2);
    ASSERT_EQ(got.size(), 1u);
    // For the first case this is 12.5 - 1 + 10 = 21.5; where the list has no level 2, level 1
    // leaves 5 and the result is 14.
    expect_points(got[0], mapped({{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}, c.z - 1.0f));
  }
}

TEST_F(ExportTest, LevelNineHundredNinetyNineGoesOnceIntoTheAllLevelsFile) {
  section_ends({{0, 0, 0}, {2, 2, 0}});
  const ContourFile f = ContourFile().end().points(contour({{0, 0}, {1, 0}, {1, 1}, {0, 0}})).end();
  level(1, f);
  struct Case {
    const char* name;
    bool last_level;
  };
  // The missing case has to run first, since the level 999 input stays in the directory once
  // written.
  for (const Case& c : {Case{"level 999 missing", false}, Case{"level 999 present", true}}) {
    SCOPED_TRACE(c.name);
    if (c.last_level) level(999, f);
    run(999);
    const std::string one = curves_text(1);
    ASSERT_FALSE(one.empty());
    // Level 999's own file and the all-levels file have the same name. Its curves must follow
    // those of level 1 once, neither replacing them nor being added twice.
    EXPECT_EQ(curves_text(999), c.last_level ? one + one : one);
    EXPECT_EQ(curves_text(998), "");
  }
}

}  // namespace
}  // namespace zlclose
