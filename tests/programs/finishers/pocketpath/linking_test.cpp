// The routines of the pocket path stage in the test process: the ramp along
// a ring, the ramp ring, the crossing test of a move, the capacity stops of
// the work polygon, and the projection onto the 3-D points.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "calclib/params.h"
#include "calclib/texts.h"
#include "calclib/units.h"
#include "programs/finishers/pocketpath/pocketpath.h"
#include "services/channels.h"
#include "services/fichfuns.h"
#include "services/trterror.h"
#include "tests/support/env_fixture.h"
#include "tests/support/framed_builder.h"
#include "tests/support/zone_env_test.h"
#include "tests/support/zone_fixture.h"

namespace {

using testsupport::read_file;

struct Rec {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

// The records of a framed file of three floats each.
std::vector<Rec> records3(const std::string& bytes) {
  std::vector<std::string> raw;
  std::vector<Rec> out;
  EXPECT_TRUE(testsupport::framed_records(bytes, raw));
  for (const std::string& r : raw) {
    EXPECT_EQ(r.size(), 12u);
    if (r.size() != 12u) continue;
    Rec v;
    std::memcpy(&v.x, r.data(), 4);
    std::memcpy(&v.y, r.data() + 4, 4);
    std::memcpy(&v.z, r.data() + 8, 4);
    out.push_back(v);
  }
  return out;
}

// A ring list built ring by ring: points numbered from 1, ends[i] the last
// point of ring i.
struct Rings {
  std::vector<float> x, y;
  std::vector<std::int32_t> ends{0};
  void add(const std::vector<std::pair<float, float>>& pts) {
    for (auto [a, b] : pts) {
      x.push_back(a);
      y.push_back(b);
    }
    ends.push_back(static_cast<std::int32_t>(x.size()));
  }
  std::int32_t np() const { return static_cast<std::int32_t>(x.size()); }
  std::int32_t nr() const { return static_cast<std::int32_t>(ends.size()) - 1; }
};

std::vector<std::pair<float, float>> square(float x0, float y0, float a) {  // counter-clockwise, closed
  return {{x0, y0}, {x0 + a, y0}, {x0 + a, y0 + a}, {x0, y0 + a}, {x0, y0}};
}
std::vector<std::pair<float, float>> square_cw(float x0, float y0, float a) {
  return {{x0, y0}, {x0, y0 + a}, {x0 + a, y0 + a}, {x0 + a, y0}, {x0, y0}};
}

class LinkingTest : public testsupport::ZoneEnvTest {
 protected:
  void SetUp() override {
    ZoneEnvTest::SetUp();
    pocketpath::tables::reset_for_tests();
  }
};

TEST_F(LinkingTest, RampWalksAroundTheRingUntilItHasRisen) {
  // A ring of circumference 10, 5 degrees, from z 0 up to 2: about 22.9 of
  // walk, more than twice around, backward from the ring's first point.
  Rings r;
  r.add(square(0, 0, 2.5f));
  ASSERT_TRUE(pocketpath::rampe(1, 5.0f, r.np(), r.x.data(), r.y.data(), 1, 5, 0.0f, 0.0f, 2.0f, 0.0f));
  const std::vector<Rec> recs = records3(read_file(tmp("first.tmp")));
  ASSERT_GE(recs.size(), 6u);

  // The ring part: from the point after the start to the end, the start,
  // then the ramp's foot again; all at -99999.
  const std::vector<Rec> ring = {{2.5f, 0, -99999}, {2.5f, 2.5f, -99999}, {0, 2.5f, -99999},
                                 {0, 0, -99999},    {0, 0, -99999},       {0, 0, -99999}};
  const std::size_t nramp = recs.size() - ring.size();
  for (std::size_t k = 0; k < ring.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(recs[nramp + k].x, ring[k].x);
    EXPECT_EQ(recs[nramp + k].y, ring[k].y);
    EXPECT_EQ(recs[nramp + k].z, ring[k].z);
  }

  // The ramp from the top down: starts at ztop, ends at the foot (0, 0, 0),
  // every step climbs tan(5 degrees) times its planar length.
  EXPECT_EQ(recs[0].z, 2.0f);
  EXPECT_NEAR(recs[0].x, 0.365f, 0.01f);  // 2 / tan(5) - 9 * 2.5 along the top edge
  EXPECT_EQ(recs[0].y, 2.5f);
  EXPECT_EQ(recs[nramp - 1].x, 0.0f);
  EXPECT_EQ(recs[nramp - 1].y, 0.0f);
  EXPECT_EQ(recs[nramp - 1].z, 0.0f);
  const float slope = std::tan(5.0f * 0.01745f);
  float walk = 0.0f;
  for (std::size_t k = 1; k < nramp; ++k) {
    SCOPED_TRACE(k);
    const float step = std::hypot(recs[k].x - recs[k - 1].x, recs[k].y - recs[k - 1].y);
    walk += step;
    EXPECT_LE(recs[k].z, recs[k - 1].z);
    EXPECT_NEAR(recs[k - 1].z - recs[k].z, slope * step, 1e-4f);
    // Every ramp point lies on the ring.
    const bool on_edge = recs[k].x == 0.0f || recs[k].x == 2.5f || recs[k].y == 0.0f || recs[k].y == 2.5f;
    EXPECT_TRUE(on_edge);
  }
  EXPECT_NEAR(walk, 2.0f / slope, 0.01f);
}

TEST_F(LinkingTest, RampStartsAtThePointGivenOnTheRing) {
  // Starting at the third point: the ring part runs from the fourth point
  // round to the third, and the ramp's foot is that point.
  Rings r;
  r.add(square(0, 0, 10));
  ASSERT_TRUE(pocketpath::rampe(1, 45.0f, r.np(), r.x.data(), r.y.data(), 1, 5, 10.0f, 10.0f, 5.0f, 0.0f));
  const std::vector<Rec> recs = records3(read_file(tmp("first.tmp")));
  // Backward from (10, 10): to (10, 0) rises 10 > 5, so the top lies halfway.
  ASSERT_EQ(recs.size(), 9u);
  EXPECT_EQ(recs[0].x, 10.0f);
  EXPECT_NEAR(recs[0].y, 5.0f, 0.01f);
  EXPECT_EQ(recs[0].z, 5.0f);
  const std::vector<Rec> rest = {{10, 10, 0},     {10, 10, 0},     {0, 10, -99999},  {0, 0, -99999},
                                 {0, 0, -99999},  {10, 0, -99999}, {10, 10, -99999}, {10, 10, -99999}};
  for (std::size_t k = 0; k < rest.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(recs[k + 1].x, rest[k].x);
    EXPECT_EQ(recs[k + 1].y, rest[k].y);
    EXPECT_EQ(recs[k + 1].z, rest[k].z);
  }
}

TEST_F(LinkingTest, NoRampOnARingWithoutLength) {
  Rings r;
  r.add({{3, 3}, {3, 3}, {3, 3}, {3, 3}});
  EXPECT_FALSE(pocketpath::rampe(1, 5.0f, r.np(), r.x.data(), r.y.data(), 1, 4, 3.0f, 3.0f, 2.0f, 0.0f));
  EXPECT_FALSE(testsupport::file_exists(tmp("first.tmp")));
}

TEST_F(LinkingTest, RampRingIsTheLastWideUsableRing) {
  Rings r;
  r.add(square(0, 0, 20));   // 1
  r.add(square(2, 2, 16));   // 2
  r.add(square(4, 4, 12));   // 3: marked unusable below
  r.add(square(9, 9, 1.5f)); // 4: too narrow for width 2
  std::int32_t* flags = pocketpath::ring_flags();
  struct Case {
    const char* name;
    std::vector<std::int32_t> unusable;
    float width;
    std::int32_t want;
  };
  for (const Case& c : {Case{"unusable ring skipped", {3}, 2.0f, 2},
                        Case{"all usable", {}, 2.0f, 3},
                        Case{"narrow width takes the last", {}, 1.0f, 4},
                        Case{"none wide enough: ring 1", {}, 30.0f, 1},
                        Case{"only unusable wide rings: ring 1", {2, 3}, 2.0f, 1}}) {
    SCOPED_TRACE(c.name);
    for (std::int32_t i = 0; i <= r.nr(); ++i) flags[i] = 0;
    for (std::int32_t i : c.unusable) flags[i] = 1;
    std::int32_t i = -1;
    pocketpath::choann(r.np(), r.x.data(), r.y.data(), r.nr(), r.ends.data(), c.width, i);
    EXPECT_EQ(i, c.want);
  }
}

TEST_F(LinkingTest, MoveBlockedByAnIslandOrLeavingThePocket) {
  Rings r;
  r.add(square(0, 0, 100));        // outer, tested inverted
  r.add(square_cw(40, 40, 20));    // island
  r.add(square(45, 0, 10));        // an offset ring: never tested
  struct Case {
    const char* name;
    std::int32_t c0;
    float x1, y1, x2, y2;
    std::int32_t want;
  };
  for (const Case& c : {Case{"across the island", 2, 30, 50, 70, 50, 1},
                        Case{"beside the island", 2, 30, 30, 70, 30, 0},
                        Case{"out of the pocket", 2, 90, 50, 110, 50, 1},
                        Case{"along the outer edge", 2, 0, 10, 0, 90, 0},
                        Case{"island not among the contours", 1, 30, 50, 70, 50, 0},
                        Case{"ring layout: no contour", 0, 30, 50, 70, 50, 0},
                        Case{"a short touch of the island", 2, 39.8f, 50, 40.1f, 50, 0}}) {
    SCOPED_TRACE(c.name);
    std::int32_t blocked = -1;
    pocketpath::colann(r.np(), r.x.data(), r.y.data(), r.nr(), r.ends.data(), c.c0, c.x1, c.y1, c.x2, c.y2,
                       blocked);
    EXPECT_EQ(blocked, c.want);
  }
}

// A ring of n points on a circle of radius 50.
Rings big_ring(std::int32_t n) {
  Rings r;
  std::vector<std::pair<float, float>> pts;
  for (std::int32_t k = 0; k < n - 1; ++k) {
    const float a = 6.2831853f * static_cast<float>(k) / static_cast<float>(n - 1);
    pts.push_back({50.0f * std::cos(a), 50.0f * std::sin(a)});
  }
  pts.push_back(pts.front());
  r.add(pts);
  return r;
}

TEST_F(LinkingTest, WorkPolygonCapacityStops) {
  {
    SCOPED_TRACE("entann: a ring of 5000 points");
    const Rings r = big_ring(5000);
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          float d = 0.0f;
          pocketpath::entann(1, 1, r.np(), r.x.data(), r.y.data(), r.nr(), r.ends.data(), 1, 0.0f, 0.0f, d);
        },
        testing::ExitedWithCode(0), "kb > 5000\n");
  }
  {
    SCOPED_TRACE("colann: a contour of 5001 points");
    const Rings r = big_ring(5001);
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          std::int32_t blocked = 0;
          pocketpath::colann(r.np(), r.x.data(), r.y.data(), r.nr(), r.ends.data(), 1, 0.0f, 0.0f, 10.0f, 0.0f,
                             blocked);
        },
        testing::ExitedWithCode(0), "nn > 5000");
  }
  {
    SCOPED_TRACE("within capacity both run");
    const Rings r = big_ring(4999);
    float d = 0.0f;
    pocketpath::entann(0, 1, r.np(), r.x.data(), r.y.data(), r.nr(), r.ends.data(), 1, 0.0f, 0.0f, d);
    EXPECT_NEAR(d, 50.0f, 0.01f);
    std::int32_t blocked = -1;
    pocketpath::colann(r.np(), r.x.data(), r.y.data(), r.nr(), r.ends.data(), 1, 0.0f, 0.0f, 10.0f, 0.0f, blocked);
    EXPECT_EQ(blocked, 0);
  }
}

TEST_F(LinkingTest, EntryFileRunsFromTheNearestPoint) {
  // A counter-clockwise square entered from inside, d = +1: the turn sense,
  // from the foot on the bottom edge round to it again.
  Rings r;
  r.add(square(0, 0, 10));
  float d = 0.0f;
  pocketpath::entann(1, 1, r.np(), r.x.data(), r.y.data(), r.nr(), r.ends.data(), 1, 4.0f, 1.0f, d);
  EXPECT_FLOAT_EQ(d, 1.0f);
  std::vector<std::string> raw;
  ASSERT_TRUE(testsupport::framed_records(read_file(tmp("first.tmp")), raw));
  testsupport::FramedBuilder want;
  for (auto [a, b] : std::vector<std::pair<float, float>>{
           {4, 1}, {4, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {0, 0}, {4, 0}}) {
    want.f32(a).f32(b).end_record();
  }
  EXPECT_EQ(read_file(tmp("first.tmp")), want.bytes());
}

std::string path_line(float x, float y, float z, int code) {
  char b[64];
  std::snprintf(b, sizeof b, "%10.3f%10.3f%10.3f%6d\r\n", static_cast<double>(x), static_cast<double>(y),
                static_cast<double>(z), code);
  return b;
}

// $TMP/iso2.dat: one point line along y = 5 from x = 0 to 12, z zigzagging
// 0, 1, 0, ...; a break; a point far outside the box.
void write_zigzag_points(const std::string& path) {
  std::string s;
  char b[64];
  for (int i = 0; i <= 12; ++i) {
    std::snprintf(b, sizeof b, " %d. 5. %d. 0\r\n", i, i % 2);
    s += b;
  }
  s += " 99999. 0. 0. 0\r\n 500. 5. 77. 0\r\n";
  testsupport::write_file(path, s);
}

TEST_F(LinkingTest, ProjectionLaysThePathOntoThePoints) {
  write_zigzag_points(tmp("iso2.dat"));
  std::string path = "     6.000         0         0     0\r\n";
  path += path_line(0, 5, 9, -1001);   // link: unchanged
  path += path_line(0, 5, 3, -1002);   // entry: the surface height
  path += path_line(10, 5, 3, -1003);  // 10 long: divided into 10 parts
  path += path_line(11, 5, 3, -1003);  // 1 long: its two ends
  path += path_line(11, 5, 9, -1001);
  testsupport::write_file(tmp("outil.tmp"), path);
  pocketpath::proj3d(-20.0f, 40.0f, -20.0f, 30.0f);

  std::string want = "      6.00         0         0     0\r\n";
  want += path_line(0, 5, 9, -1001);
  want += path_line(0, 5, 0, -1002);
  for (int i = 0; i <= 10; ++i) want += path_line(static_cast<float>(i), 5, static_cast<float>(i % 2), -1003);
  want += path_line(10, 5, 0, -1003);
  want += path_line(11, 5, 1, -1003);
  want += path_line(11, 5, 9, -1001);
  EXPECT_EQ(read_file(tmp("outil.tnp")), want);
  EXPECT_FALSE(testsupport::file_exists(tmp("outil.tmp")));
}

TEST_F(LinkingTest, ProjectionStops) {
  {
    SCOPED_TRACE("no 3-D points");
    testsupport::write_file(tmp("outil.tmp"), "     6.000         0         0     0\r\n");
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          pocketpath::proj3d(0.0f, 1.0f, 0.0f, 1.0f);
        },
        testing::ExitedWithCode(0), "file iso not found\nStop - Program terminated\\.");
  }
  {
    SCOPED_TRACE("no path");
    write_zigzag_points(tmp("iso2.dat"));
    std::filesystem::remove(tmp("outil.tmp"));
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          pocketpath::proj3d(0.0f, 1.0f, 0.0f, 1.0f);
        },
        testing::ExitedWithCode(0), "no data base\nStop - Program terminated\\.");
  }
}

TEST_F(LinkingTest, DepthPassesReplaceTheLinkBeforeAnEntry) {
  // Step 1, total depth 2, L = 1: two passes. A link below the lowered entry
  // point before it is replaced by one 0.2 above it; links at the approach
  // level z0 stay, others go down with the pass; nothing below the floor F.
  std::string path = "     6.000         0         0     0\r\n";
  path += path_line(3, 3, 5, -1001);
  path += path_line(3, 3, 8, -1002);
  path += path_line(4, 3, 8, -1003);
  path += path_line(4, 3, 8, -1003);  // repeated: written once
  path += path_line(4, 3, 9, -1001);
  struct Case {
    const char* name;
    float floor;
    std::string want;
  };
  const std::string free_floor = path_line(3, 3, 7.2f, -1001) + path_line(3, 3, 7, -1002) +
                                 path_line(4, 3, 7, -1003) + path_line(4, 3, 9, -1001) +
                                 path_line(3, 3, 6.2f, -1001) + path_line(3, 3, 6, -1002) +
                                 path_line(4, 3, 6, -1003) + path_line(4, 3, 7, -1001);
  // F = 6.5: links at least F + L; the second pass stops at the floor.
  const std::string floored = path_line(3, 3, 7.5f, -1001) + path_line(3, 3, 7, -1002) +
                              path_line(4, 3, 7, -1003) + path_line(4, 3, 9, -1001) +
                              path_line(3, 3, 7.5f, -1001) + path_line(3, 3, 6.5f, -1002) +
                              path_line(4, 3, 6.5f, -1003) + path_line(4, 3, 7.5f, -1001);
  for (const Case& c : {Case{"floor far below", 0.0f, free_floor}, Case{"floor at 6.5", 6.5f, floored}}) {
    SCOPED_TRACE(c.name);
    calclib::params::reset_for_tests();
    zone_.write_parameters({{1, 1}, {17, c.floor}, {19, 1}, {20, 1}, {38, -2}, {50, 4}});
    testsupport::write_file(tmp("outil.tmp"), path);
    std::int32_t status = 0;
    services::openfi(19, "$TMP/passes.res", 2, status);
    ASSERT_EQ(status, 0);
    pocketpath::ecrpas(0);
    (void)services::channel_close(19);
    EXPECT_EQ(read_file(tmp("passes.res")), c.want);
    EXPECT_FALSE(testsupport::file_exists(tmp("outil.tmp")));
  }
}

}  // namespace
