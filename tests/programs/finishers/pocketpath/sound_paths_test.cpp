// pocketpath as the host runs it, on small zones whose right path is known:
// a ramp kept in the single pass, 3-D points that give no height, a stale
// 3-D switch, and a depth the pass cap cannot reach.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/programs/finishers/pocketpath/pocket_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace {

using namespace pockettest;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;
using testsupport::ZoneFixture;

std::vector<Pt> entries_of(const std::vector<Pt>& pts) {
  std::vector<Pt> out;
  for (const Pt& p : pts) {
    if (p.code == kEntry) out.push_back(p);
  }
  return out;
}

// One pocket of one ring, the square 2.5 from the origin, through the path stage.
std::vector<Pt> ramp_run(float p50, std::string* out = nullptr) {
  ZoneFixture z;
  // 5 degrees, L = 2, pass level P(3) + P(38) + P(10) = -1.
  z.write_parameters({{1, 1}, {2, 1}, {7, 1}, {18, 5}, {20, 2}, {34, 1}, {38, -1}, {42, 5}, {50, p50}});
  write_file(z.tmp("pm1.1"), pocket_bytes({small_square(0, 0, 2.5f)}, 0.0f));
  write_file(z.tmp("optimiz.tmp"), order_bytes(1, 0.0f));
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(file_exists(z.tmp("erreur.tmp"))) << r.out;
  if (out != nullptr) *out = r.out;
  return points_of(read_file(z.zone("outil1.res")));
}

TEST(PocketSinglePass, KeepsTheRampDescendingToThePassLevel) {
  const std::vector<Pt> direct = ramp_run(1.0f);
  const std::vector<Pt> single = ramp_run(2.0f);
  const std::vector<Pt> ramp = entries_of(direct);
  ASSERT_EQ(ramp.size(), 11u);

  // The same ramp as in direct mode: from 1 down the ring to the pass level -1.
  const std::vector<Pt> got = entries_of(single);
  ASSERT_EQ(got.size(), ramp.size());
  for (std::size_t k = 0; k < ramp.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(point_line(got[k]), point_line(ramp[k]));
  }
  EXPECT_EQ(got.front().z, 1.0f);
  EXPECT_EQ(got.back().z, -1.0f);

  // One run of entry points, no link inside it; the approach L above its top.
  std::size_t first = 0;
  while (first < single.size() && single[first].code != kEntry) ++first;
  ASSERT_GE(first, 1u);
  EXPECT_EQ(single[first - 1].code, kLink);
  EXPECT_EQ(single[first - 1].x, got.front().x);
  EXPECT_EQ(single[first - 1].y, got.front().y);
  EXPECT_EQ(single[first - 1].z, 3.0f);
  for (std::size_t k = first; k < first + got.size(); ++k) EXPECT_EQ(single[k].code, kEntry) << k;
  // Then the ring at the pass level, and the retract.
  for (std::size_t k = first + got.size(); k + 1 < single.size(); ++k) {
    EXPECT_EQ(single[k].code, kCut) << k;
    EXPECT_EQ(single[k].z, -1.0f) << k;
  }
  EXPECT_EQ(single.back().code, kLink);
}

TEST(PocketProjection, NoPointPairNearThePocketKeepsThePathHeight) {
  // One point in the box and a break line whose z is 99999: no pair to take
  // a height from. One depth pass 1 below the pocket level 0.
  ZoneFixture z;
  z.write_parameters({{1, 1}, {2, 1}, {7, 1}, {17, -100}, {18, 5}, {19, 1}, {20, 1}, {34, 1}, {38, -1}, {50, 4}});
  write_file(z.tmp("iso2.dat"), " 5. 5. 3. 0\r\n 99999. 99999. 99999. 0\r\n 500. 500. 7. 0\r\n 510. 500. 7. 0\r\n");
  z.touch(z.tmp("pocket.3d"));
  write_file(z.tmp("pm1.1"), pocket_bytes({small_square(0, 0, 10)}, 0.0f));
  write_file(z.tmp("optimiz.tmp"), order_bytes(1, 0.0f));
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto pts = points_of(read_file(z.zone("outil1.res")));
  ASSERT_GE(pts.size(), 6u) << r.out << r.err;
  EXPECT_EQ(count_code(pts, kEntry), 1);
  for (const Pt& p : pts) {
    SCOPED_TRACE(point_line(p));
    if (p.code == kLink) {
      EXPECT_LT(p.z, 100.0f);
    } else {
      EXPECT_EQ(p.z, -1.0f);
    }
  }
}

TEST(PocketAnalysis, ThreeDSwitchOnlyWhenThisOperationAsksForIt) {
  struct Case {
    const char* name;
    float p42, p50;
    bool asked;
  };
  for (const Case& c : {Case{"depth passes, no ramp", 0, 3, true}, Case{"depth passes with a ramp", 5, 3, false},
                        Case{"single pass", 0, 2, false}}) {
    SCOPED_TRACE(c.name);
    ZoneFixture z;
    z.write_parameters({{1, 1}, {2, 1}, {3, 2}, {38, 0}, {42, c.p42}, {50, c.p50}});
    write_file(z.zone("outil1.par"), read_file(z.tmp("outil.par")));
    z.touch(z.tmp("pocket.tmp"));
    write_file(z.tmp("iso2.dat"), iso_text(5.0f));
    write_file(z.tmp("inter.tmp"), inter_bytes({small_square(0, 0, 100)}));
    write_file(z.tmp("pocket.3d"), " 1.\r\n");   // left by an earlier operation
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(file_exists(z.tmp("pm1.1")));
    EXPECT_EQ(file_exists(z.tmp("pocket.3d")), c.asked);
  }
}

TEST(PocketPath, DepthBeyondThePassCapIsALoggedStop) {
  struct Case {
    const char* name;
    float p38;
    bool stop;
  };
  // Step 0.002: a total depth of 2 takes exactly the 1000 passes, 2.01 more.
  for (const Case& c : {Case{"1000 passes", -2.0f, false}, Case{"more than 1000 passes", -2.01f, true}}) {
    SCOPED_TRACE(c.name);
    ZoneFixture z;
    z.write_parameters(
        {{1, 1}, {2, 1}, {7, 1}, {17, -100}, {18, 5}, {19, 0.002f}, {20, 1}, {34, 1}, {38, c.p38}, {50, 4}});
    write_file(z.tmp("pm1.1"), pocket_bytes({small_square(0, 0, 10)}, 0.0f));
    write_file(z.tmp("optimiz.tmp"), order_bytes(1, 0.0f));
    const std::string previous = "      2.00         0         0     0\r\n     1.000     2.000     3.000 -1001\r\n";
    write_file(z.zone("outil1.res"), previous);
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_exists(z.tmp("erreur.tmp")), c.stop) << r.out;
    EXPECT_EQ(r.out.find("passes > 1000: depth not reached\nStop - Program terminated.") != std::string::npos, c.stop) << r.out;
    if (c.stop) {
      EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("passes > 1000: depth not reached"), std::string::npos);
    }
    // A path short of the depth is never put in place of the previous one.
    if (c.stop) {
      EXPECT_EQ(read_file(z.zone("outil1.res")), previous);
    } else {
      const auto pts = points_of(read_file(z.zone("outil1.res")));
      EXPECT_EQ(count_code(pts, kEntry), 1000);
      EXPECT_EQ(entries_of(pts).back().z, -2.0f);
    }
  }
}

}  // namespace
