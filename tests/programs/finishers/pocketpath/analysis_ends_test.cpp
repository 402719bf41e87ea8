// The analysis stage run as the host runs it, where a value that is not a
// number reaches the heights or the shapes that the workers find: the
// floating-point trap ends the run as the plain loop ends it, with nothing
// of the stage's files written.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "tests/programs/finishers/pocketpath/pocket_files.h"
#include "tests/support/zone_fixture.h"

namespace {

using pockettest::XY;
using testsupport::read_file;
using testsupport::write_file;
using testsupport::ZoneFixture;

// Point lines over [-2, 13] x [-2, 11]: the given height every third point,
// 1.5 elsewhere.
std::string iso_with(const char* odd) {
  std::string s;
  for (int j = 0; j < 20; ++j) {
    for (int i = 0; i < 30; ++i) {
      s += " " + std::to_string(0.5 * i - 2.0) + " " + std::to_string(0.7 * j - 2.0) + " " +
           ((i + j) % 3 == 0 ? std::string(odd) : std::string("1.5")) + " 0\r\n";
    }
    s += " 99999. 0. 0. 0\r\n";
  }
  return s;
}

TEST(PocketAnalysisEnds, AValueThatIsNotANumberEndsTheRunWithTheTrap) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Enough contour points for several items of the worker loop (a single
  // item is done on the calling thread), the odd one last.
  std::vector<std::vector<XY>> squares;
  for (int k = 0; k < 60; ++k) {
    squares.push_back(pockettest::small_square(1.2f * static_cast<float>(k % 8), 1.2f * static_cast<float>(k / 8), 0.5f));
  }
  std::vector<std::vector<XY>> with_nan_point = squares;
  with_nan_point.back()[2].first = nan;
  struct Case {
    const char* name;
    std::string iso;
    std::vector<std::vector<XY>> contours;
  };
  for (const Case& c : {Case{"heights not numbers near the contours", iso_with("nan"), squares},
                        Case{"a contour point not a number", iso_with("1.5"), with_nan_point}}) {
    SCOPED_TRACE(c.name);
    ZoneFixture z;
    z.write_parameters({{1, 1}, {2, 1}, {3, 2}, {38, 0}, {42, 0}, {50, 3}});
    write_file(z.zone("outil1.par"), read_file(z.tmp("outil.par")));
    z.touch(z.tmp("pocket.tmp"));
    write_file(z.tmp("iso2.dat"), c.iso);
    write_file(z.tmp("inter.tmp"), pockettest::inter_bytes(c.contours));
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("run-time error floating-point exception"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(z.tmp("pm1.1")));
    EXPECT_FALSE(std::filesystem::exists(z.tmp("optimiz.tmp")));
  }
}

TEST(PocketAnalysisEnds, InfiniteHeightsAreHeightsLikeAnyOther) {
  ZoneFixture z;
  z.write_parameters({{1, 1}, {2, 1}, {3, 2}, {38, 0}, {42, 0}, {50, 3}});
  write_file(z.zone("outil1.par"), read_file(z.tmp("outil.par")));
  z.touch(z.tmp("pocket.tmp"));
  write_file(z.tmp("iso2.dat"), iso_with("inf"));
  write_file(z.tmp("inter.tmp"), pockettest::inter_bytes({pockettest::small_square(1.0f, 1.0f, 8.0f)}));
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_file(z.tmp("optimiz.tmp")), pockettest::order_bytes(1, std::numeric_limits<float>::infinity()));
}

}  // namespace
