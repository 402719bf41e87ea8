// pocketpath as the host runs it: the analysis stage over a square pocket
// with an island, the path stage over pocket files, and the error ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/programs/finishers/pocketpath/pocket_files.h"
#include "tests/support/framed_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace {

using namespace pockettest;
using testsupport::FramedBuilder;
using testsupport::read_file;
using testsupport::write_file;
using testsupport::ZoneFixture;

// Runs the whole program in a temporary zone and judges it by the files and console text it
// leaves. An analysis test touches pocket.tmp and supplies iso2.dat and inter.tmp, then reads back
// pm1.N and optimiz.tmp. A path test leaves pocket.tmp out, writes pm1.1 and optimiz.tmp itself,
// and reads the path from outil1.res. Inputs must be in place before the run, which each test
// makes once per zone. The exit status is 0 even when the program stops on an error, so failures
// are told by kvlerror.prg, erreur.tmp or the console.
bool exists(const std::string& p) { return std::filesystem::exists(p); }

// The first point is repeated at the end on purpose: the same square without it is refused as a
// pocket in AcceptanceAndLevels.
const std::vector<XY> kOuter = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};     // counter-clockwise
const std::vector<XY> kIsland = {{40, 40}, {40, 60}, {60, 60}, {60, 40}, {40, 40}};  // clockwise

// P(3) = 2 and P(38) = 0 are the base for the level sums below. With P(50) = 3 the level comes
// from the points of iso2.dat instead, which prepare_analysis puts at height 5.
std::map<int, float> analysis_params() { return {{1, 1}, {2, 1}, {3, 2}, {38, 0}, {42, 0}, {50, 3}}; }

// Sets up everything the analysis needs except inter.tmp, which each test writes for itself. The
// parameters must be written first, because outil1.par is a copy of the outil.par they produce.
void prepare_analysis(ZoneFixture& z, const std::map<int, float>& params) {
  z.write_parameters(params);
  write_file(z.zone("outil1.par"), read_file(z.tmp("outil.par")));
  z.touch(z.tmp("pocket.tmp"));
  write_file(z.tmp("iso2.dat"), iso_text(5.0f));
}

// Parameter i stands on line i counted from 1, so P(27) is lines[26]. A file that is too short
// makes at() throw, and a line without a number makes stof throw; either one fails the test.
float param_value(const std::string& par, int i) {
  const auto lines = lines_of(par);
  return std::stof(lines.at(static_cast<std::size_t>(i - 1)));
}

TEST(PocketAnalysis, SquarePocketWithIslandIntoPocketFiles) {
  ZoneFixture z;
  prepare_analysis(z, analysis_params());
  write_file(z.tmp("inter.tmp"), inter_bytes({kOuter, kIsland}));
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;

  // The expected file is built record by record and compared as a whole: a separator (99999, 0,
  // 99999) before each contour and one after the last, with the level 5 as the third value of each
  // point.
  FramedBuilder pocket;
  pocket.f32(99999.0f).f32(0.0f).f32(99999.0f).end_record();
  for (const auto& [x, y] : kOuter) pocket.f32(x).f32(y).f32(5.0f).end_record();
  pocket.f32(99999.0f).f32(0.0f).f32(99999.0f).end_record();
  for (const auto& [x, y] : kIsland) pocket.f32(x).f32(y).f32(5.0f).end_record();
  pocket.f32(99999.0f).f32(0.0f).f32(99999.0f).end_record();
  EXPECT_EQ(read_file(z.tmp("pm1.1")), pocket.bytes());
  // The island lies inside the outer contour and goes into the same file, so a second pocket file
  // would mean it was taken for a pocket of its own.
  EXPECT_FALSE(exists(z.tmp("pm1.2")));

  FramedBuilder order;
  order.i32(1).i32(1).f32(5.0f).end_record();
  EXPECT_EQ(read_file(z.tmp("optimiz.tmp")), order.bytes());
  EXPECT_EQ(read_file(z.tmp("level.tmp")), "   1     0.00\r\n");
  EXPECT_TRUE(exists(z.tmp("pocket.3d")));
  const std::string par = read_file(z.tmp("outil.par"));
  // Neither 27 nor 22 is set by analysis_params, so these two lines check what the run writes back
  // into outil.par.
  EXPECT_EQ(param_value(par, 27), 3.0f);
  EXPECT_EQ(param_value(par, 22), 1.0f);
  EXPECT_NE(r.out.find("  1"), std::string::npos) << r.out;
  EXPECT_FALSE(exists(z.tmp("erreur.tmp")));
}

TEST(PocketAnalysis, AcceptanceAndLevels) {
  struct Case {
    const char* name;
    std::vector<std::vector<XY>> contours;
    std::map<int, float> params;
    bool pocket;
    float level;
  };
  // The last point is 100 away from the first, so the contour is open and no pocket may come of
  // it.
  const std::vector<XY> four = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  // Five points like kOuter, but the last one stops 0.25 short of the first. This pins down that
  // such a gap does not count as closed.
  const std::vector<XY> gap = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0.25f}};
  // Five records, of which (100, 0) stands twice in a row. Counted once, they are the four points
  // of the case above and must be refused in the same way.
  const std::vector<XY> doubled = {{0, 0}, {100, 0}, {100, 0}, {100, 100}, {0, 100}};
  // With P(50) = 1 the level is a plain sum of parameters: P(3) + P(38) = 2 + 3 = 5.
  auto flat = analysis_params();
  flat[50] = 1;
  flat[38] = 3;
  // P(50) stays 3 here, so the height 5 of the 3-D points is the base: 5 + P(3) + P(10) = 5 + 2 +
  // 0.5 = 7.5. The value of P(38) does not enter the sum, its sign does.
  auto raised = analysis_params();
  raised[38] = -1;
  raised[10] = 0.5f;
  for (const Case& c : {Case{"closed by its first point", {kOuter}, analysis_params(), true, 5.0f},
                        Case{"four points", {four}, analysis_params(), false, 0.0f},
                        Case{"ends 0.25 apart", {gap}, analysis_params(), false, 0.0f},
                        Case{"a doubled record counts once", {doubled}, analysis_params(), false, 0.0f},
                        Case{"flat operation: P(3) + P(38)", {kOuter}, flat, true, 5.0f},
                        Case{"P(38) < 0 raises by P(3) + P(10)", {kOuter}, raised, true, 7.5f}}) {
    // The zone is made anew for each case, so a pm1.1 or erreur.tmp left by one case cannot decide
    // the next.
    SCOPED_TRACE(c.name);
    ZoneFixture z;
    prepare_analysis(z, c.params);
    write_file(z.tmp("inter.tmp"), inter_bytes(c.contours));
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(exists(z.tmp("pm1.1")), c.pocket);
    if (c.pocket) {
      FramedBuilder order;
      order.i32(1).i32(1).f32(c.level).end_record();
      EXPECT_EQ(read_file(z.tmp("optimiz.tmp")), order.bytes());
    } else {
      // When no contour is accepted, the run must say so in the error trace and leave the marker
      // erreur.tmp, since the status does not show it.
      EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("data base empty"), std::string::npos);
      EXPECT_TRUE(exists(z.tmp("erreur.tmp")));
    }
  }
}

TEST(PocketAnalysis, IslandOfANestedPocketStaysWithIt) {
  // outer > island A > pocket B > island C: C belongs to B, not lost.
  const std::vector<XY> a = {{10, 10}, {10, 90}, {90, 90}, {90, 10}, {10, 10}};
  // The senses alternate with the depth: the outer contour and b run counter-clockwise, a and c
  // clockwise. Pocket b thus gets the second file, and c must follow it there.
  const std::vector<XY> b = {{20, 20}, {80, 20}, {80, 80}, {20, 80}, {20, 20}};
  const std::vector<XY> c = {{40, 40}, {40, 60}, {60, 60}, {60, 40}, {40, 40}};
  ZoneFixture z;
  prepare_analysis(z, analysis_params());
  write_file(z.tmp("inter.tmp"), inter_bytes({kOuter, a, b, c}));
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  FramedBuilder p2;
  p2.f32(99999.0f).f32(0.0f).f32(99999.0f).end_record();
  for (const auto& [x, y] : b) p2.f32(x).f32(y).f32(5.0f).end_record();
  p2.f32(99999.0f).f32(0.0f).f32(99999.0f).end_record();
  for (const auto& [x, y] : c) p2.f32(x).f32(y).f32(5.0f).end_record();
  p2.f32(99999.0f).f32(0.0f).f32(99999.0f).end_record();
  EXPECT_EQ(read_file(z.tmp("pm1.2")), p2.bytes());
  const std::string p1 = read_file(z.tmp("pm1.1"));
  // The size is enough to show that nothing of b or c slipped in. A record is 12 bytes of floats
  // and 2 of framing, and the file has one byte at each end: 3 separators and 5 + 5 points give 1
  // + 42 + 140 + 1 = 184 bytes.
  EXPECT_EQ(p1.size(), 1u + 3u * 14u + 10u * 14u + 1u);  // outer and island A only
}

TEST(PocketAnalysis, ErrorEnds) {
  {
    SCOPED_TRACE("no iso2.dat");
    ZoneFixture z;
    // prepare_analysis is not used here because it would write the iso2.dat that has to be absent.
    // pocket.tmp is still touched, so that the analysis stage is the one that runs.
    z.write_parameters(analysis_params());
    z.touch(z.tmp("pocket.tmp"));
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("file iso not found"), std::string::npos);
    EXPECT_TRUE(exists(z.tmp("erreur.tmp")));
  }
  {
    SCOPED_TRACE("no inter.tmp");
    ZoneFixture z;
    // Everything but inter.tmp is in place, so the run gets past the check for iso2.dat.
    prepare_analysis(z, analysis_params());
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("inter.tmp not found"), std::string::npos);
  }
  {
    SCOPED_TRACE("no height from the 3-D points");
    ZoneFixture z;
    prepare_analysis(z, analysis_params());
    // The file is there but empty, which must end differently from a missing one: it opens, yet
    // gives no point from which to take a height for the contour.
    write_file(z.tmp("iso2.dat"), "");
    write_file(z.tmp("inter.tmp"), inter_bytes({kOuter}));
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("no 3d point near contour"), std::string::npos);
    EXPECT_FALSE(exists(z.tmp("pm1.1")));
  }
}

// ---- path stage ----

TEST(PocketPath, SingleRingPlungeAndSinglePass) {
  ZoneFixture z;
  // P(50) = 2: single pass; ang 0: plunge; z = L + P(38) = -1, zc = z + P(18) = 4, zp = -2.
  z.write_parameters({{1, 1}, {2, 1}, {7, 1}, {18, 5}, {20, 1}, {34, 1}, {38, -2}, {50, 2}});
  const std::vector<XY> sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  write_file(z.tmp("pm1.1"), pocket_bytes({sq}, 0.0f));
  write_file(z.tmp("optimiz.tmp"), order_bytes(1, 0.0f));
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = lines_of(read_file(z.zone("outil1.res")));
  ASSERT_GE(lines.size(), 6u) << r.out << r.err;
  // The first line is a header and not a path point. Tests that scan the raw lines therefore start
  // at index 1.
  EXPECT_EQ(lines[0], "      0.00         0         0     0");
  // The plunge takes four points over the start (0, 0): at zc = 4, twice at z = -1, and the entry
  // at the pass level -2. Later tests count on it too, with 3 links and 1 entry per plunge.
  EXPECT_EQ(lines[1], point_line({0, 0, 4, kLink}));
  EXPECT_EQ(lines[2], point_line({0, 0, -1, kLink}));
  EXPECT_EQ(lines[3], point_line({0, 0, -1, kLink}));
  EXPECT_EQ(lines[4], point_line({0, 0, -2, kEntry}));
  // Every ring point is cut once at the pass level, then the retract.
  std::vector<std::string> cut(lines.begin() + 5, lines.end() - 1);
  // The corner (0, 0) is left out, because the ring starts and ends there and a count of one need
  // not hold for it.
  for (const auto& [x, y] : std::vector<XY>{{10, 0}, {10, 10}, {0, 10}}) {
    EXPECT_EQ(std::count(cut.begin(), cut.end(), point_line({x, y, -2, kCut})), 1) << x << " " << y;
  }
  // x, y and z fill three columns of 10 characters, so the code begins at offset 30. The exact
  // comparison also catches anything that trails it.
  for (const auto& l : cut) EXPECT_EQ(l.substr(30), " -1003") << l;
  EXPECT_EQ(lines.back(), point_line({0, 0, 4, kLink}));
  // The pocket file is input to this stage and must be gone afterwards, as must the working files.
  EXPECT_FALSE(exists(z.tmp("pm1.1")));
  EXPECT_FALSE(exists(z.tmp("outil.tmp")));
  EXPECT_FALSE(exists(z.tmp("first.tmp")));
  const auto journal = lines_of(read_file(z.tmp("journal.tmp")));
  // A plunge adds the fifth line; a run without one leaves four, as the ramp test shows. The
  // height noted is z = -1, not the pass level -2.
  ASSERT_EQ(journal.size(), 5u);
  EXPECT_EQ(journal[2], "       X         Y    ");
  EXPECT_EQ(journal[4], "      0.00      0.00     -1.00");
  EXPECT_FALSE(exists(z.tmp("erreur.tmp")));
}

TEST(PocketPath, DepthPassesLowerThePath) {
  ZoneFixture z;
  // P(50) = 4: depth mode, step 1, P(38) = -2: passes at 1 and 2 below the level 0.
  z.write_parameters({{1, 1}, {2, 1}, {7, 1}, {17, -100}, {18, 5}, {19, 1}, {20, 1}, {34, 1}, {38, -2}, {50, 4}});
  const std::vector<XY> sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  write_file(z.tmp("pm1.1"), pocket_bytes({sq}, 0.0f));
  write_file(z.tmp("optimiz.tmp"), order_bytes(1, 0.0f));
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = lines_of(read_file(z.zone("outil1.res")));
  int entries = 0;
  std::vector<float> depths;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Each pass begins with one entry point, so counting the entry code counts the passes. The
    // depth is the third column, 10 characters from offset 20.
    if (lines[i].substr(30) == " -1002") {
      ++entries;
      depths.push_back(std::stof(lines[i].substr(20, 10)));
    }
  }
  EXPECT_EQ(entries, 2) << r.out;
  // The order matters as well as the values: the pass at -1 has to come before the one at -2.
  EXPECT_EQ(depths, (std::vector<float>{-1.0f, -2.0f}));
  EXPECT_FALSE(exists(z.tmp("outil.tmp")));
}

TEST(PocketPath, ErrorEnds) {
  {
    SCOPED_TRACE("no optimizing table");
    ZoneFixture z;
    // P(1) is given, so the run gets far enough to miss optimiz.tmp.
    z.write_parameters({{1, 1}, {2, 1}});
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("no optimizing table"), std::string::npos);
  }
  {
    SCOPED_TRACE("P(1) = 0");
    ZoneFixture z;
    // P(1) is left out and reads as 0. optimiz.tmp is missing here too, yet the complaint expected
    // is about P(1), so that check has to come first.
    z.write_parameters({{2, 1}});
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("rdata(1)=0 ?@#"), std::string::npos);
  }
}

// ---- analysis capacities ----

TEST(PocketAnalysis, CapacityStops) {
  struct Case {
    const char* name;
    std::vector<std::vector<XY>> contours;
    const char* text;
    bool logged;  // through the error trace, else the stop line on the console
  };
  std::vector<std::vector<XY>> many_contours, many_pockets;
  // Each list goes just past one limit. These 501 unit squares stand 2 apart and do not nest, so
  // they would exceed the 99 pockets as well; the contour count must stop the run before that.
  for (int k = 0; k < 501; ++k) many_contours.push_back(small_square(0.0f, 2.0f * static_cast<float>(k), 1));
  // 100 separate squares are one more than the 99 pockets allowed, but far below the 500 contours.
  for (int k = 0; k < 100; ++k) many_pockets.push_back(small_square(2.0f * static_cast<float>(k), 0.0f, 1));
  std::vector<XY> long_contour, big_polygon;
  // The loop includes its end value, which makes 20001 points, one more than the limit.
  for (int k = 0; k <= 20000; ++k) long_contour.push_back({0.001f * static_cast<float>(k), 0.0f});
  // 5000 points on a line and the two added below make a closed contour of 5002. That is over the
  // limit of 5000 for one polygon but well under the 20000 for all points, so the two stops cannot
  // be confused.
  for (int k = 0; k < 5000; ++k) big_polygon.push_back({0.01f * static_cast<float>(k), 0.0f});
  big_polygon.push_back({50.0f, 50.0f});
  big_polygon.push_back({0.0f, 0.0f});
  for (const Case& c : {Case{"501 contours", many_contours, "nc > 500", true},
                        Case{"20001 contour points", {long_contour}, "mb > 20000", true},
                        Case{"100 pockets", many_pockets, "np > 99", true},
                        Case{"a contour of 5002 points", {big_polygon}, "nn > 5000", false}}) {
    SCOPED_TRACE(c.name);
    ZoneFixture z;
    prepare_analysis(z, analysis_params());
    write_file(z.tmp("inter.tmp"), inter_bytes(c.contours));
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (c.logged) {
      EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find(c.text), std::string::npos) << r.out;
      EXPECT_TRUE(exists(z.tmp("erreur.tmp")));
    } else {
      // This stop is looked for on the console and not in the error trace. The line break in the
      // search makes sure that the line ends with the text.
      EXPECT_NE(r.out.find(std::string(c.text) + "\n"), std::string::npos) << r.out;
    }
  }
}

// ---- path stage: entries, moves, layouts ----

// The ring layout of the offset-ring program: the pocket's curve with
// separators (99999, 99999, 0), then each ring opened by (99999, 99999, r),
// and a final (99999, 99999, R).
std::string ring_layout_bytes(const std::vector<XY>& curve, const std::vector<std::vector<XY>>& rings) {
  // The second value of a separator is 99999 here, while the analysis stage writes 0 there. The
  // third value is a ring number instead of 99999.
  FramedBuilder b;
  b.f32(99999.0f).f32(99999.0f).f32(0.0f).end_record();
  for (const auto& [x, y] : curve) b.f32(x).f32(y).f32(0.0f).end_record();
  b.f32(99999.0f).f32(99999.0f).f32(0.0f).end_record();
  // Rings are numbered from 1, since 0 belongs to the separators around the curve. The closing
  // record repeats the last number: with two rings it carries 2.
  int r = 0;
  for (const auto& ring : rings) {
    ++r;
    b.f32(99999.0f).f32(99999.0f).f32(static_cast<float>(r)).end_record();
    for (const auto& [x, y] : ring) b.f32(x).f32(y).f32(0.0f).end_record();
  }
  b.f32(99999.0f).f32(99999.0f).f32(static_cast<float>(r)).end_record();
  return b.bytes();
}

TEST(PocketPath, RampEntryInDirectMode) {
  ZoneFixture z;
  // P(50) = 1 and 5 degrees: direct mode, z = P(3) + P(38) + P(10) = -1,
  // L = 2, ramp from 1 down to -1; zc = max(P(18), P(20)) + P(38) + 2L = 8.
  z.write_parameters({{1, 1}, {2, 1}, {7, 1}, {18, 5}, {20, 2}, {34, 1}, {38, -1}, {42, 5}, {50, 1}});
  write_file(z.tmp("pm1.1"), pocket_bytes({small_square(0, 0, 2.5f)}, 0.0f));
  write_file(z.tmp("optimiz.tmp"), order_bytes(1, 0.0f));
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto pts = points_of(read_file(z.zone("outil1.res")));
  ASSERT_GE(pts.size(), 8u) << r.out << r.err;

  // Above the top of the ramp, down to 1 + L, the ramp's top at 1.
  const float slope = std::tan(5.0f * 0.01745f);
  // The ramp falls 2 at a slope of about 0.0875, so it is about 22.86 long. The ring has edges of
  // 2.5; nine of them take 22.5, and the remaining 0.36 puts the top at about (0.36, 2.5).
  const float top_x = 2.0f / slope - 9 * 2.5f;  // 9 edges walked, the top on the tenth
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(pts[k].x, top_x, 0.002f);
    EXPECT_EQ(pts[k].y, 2.5f);
  }
  EXPECT_EQ(pts[0].z, 8.0f);
  EXPECT_EQ(pts[0].code, kLink);
  EXPECT_EQ(pts[1].z, 3.0f);
  EXPECT_EQ(pts[1].code, kLink);
  EXPECT_EQ(pts[2].z, 1.0f);
  EXPECT_EQ(pts[2].code, kEntry);

  // Down the ramp along the ring in its own direction, no point repeated,
  // each step falling tan(5 degrees) times its length, to the foot (0, 0, -1).
  std::size_t k = 3;
  const std::vector<XY> corners = {{0, 2.5f}, {0, 0}, {2.5f, 0}, {2.5f, 2.5f}};
  // k goes on from the three approach points and is used after the loop as the place where the
  // ramp ends. The first step is measured from pts[2], the top of the ramp, and is the short one
  // of about 0.36; the others are whole edges.
  for (; k < pts.size() && pts[k].code == kEntry; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(pts[k].x, corners[(k - 3) % 4].first);
    EXPECT_EQ(pts[k].y, corners[(k - 3) % 4].second);
    const float step = std::hypot(pts[k].x - pts[k - 1].x, pts[k].y - pts[k - 1].y);
    EXPECT_NEAR(pts[k - 1].z - pts[k].z, slope * step, 0.002f);
  }
  // Ten points: the end of the partial edge and the ends of the nine whole ones. The tenth has
  // index 9, and 9 % 4 = 1 is the corner (0, 0), the foot.
  EXPECT_EQ(k, 3u + 10u);
  EXPECT_EQ(pts[k - 1].x, 0.0f);
  EXPECT_EQ(pts[k - 1].y, 0.0f);
  EXPECT_EQ(pts[k - 1].z, -1.0f);

  // The ring once at the pass level, then the retract; no plunge.
  ASSERT_EQ(pts.size(), k + 5u);
  // The ring is cut once more in full after the ramp, because the ramp reaches the pass level only
  // at its foot. It starts and ends at that foot, and the retract goes straight up from there.
  const std::vector<Pt> rest = {{2.5f, 0, -1, kCut}, {2.5f, 2.5f, -1, kCut}, {0, 2.5f, -1, kCut},
                                 {0, 0, -1, kCut},    {0, 0, 8, kLink}};
  for (std::size_t j = 0; j < rest.size(); ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(pts[k + j].x, rest[j].x);
    EXPECT_EQ(pts[k + j].y, rest[j].y);
    EXPECT_EQ(pts[k + j].z, rest[j].z);
    EXPECT_EQ(pts[k + j].code, rest[j].code);
  }
  EXPECT_EQ(lines_of(read_file(z.tmp("journal.tmp"))).size(), 4u);  // no plunge entry
  EXPECT_FALSE(exists(z.tmp("first.tmp")));
  EXPECT_FALSE(exists(z.tmp("erreur.tmp")));
}

TEST(PocketPath, NoRampFitsFallsBackToAPlunge) {
  ZoneFixture z;
  z.write_parameters({{1, 1}, {2, 1}, {7, 1}, {18, 5}, {20, 2}, {34, 1}, {38, -1}, {42, 5}, {50, 1}});
  // A ring without length: no ramp rises along it at any angle.
  write_file(z.tmp("pm1.1"), pocket_bytes({{{3, 3}, {3, 3}, {3, 3}, {3, 3}}}, 0.0f));
  write_file(z.tmp("optimiz.tmp"), order_bytes(1, 0.0f));
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The search along the ring gives up with this console line, but it is no error end: the run
  // goes on and must still write a path.
  EXPECT_NE(r.out.find("kb > 5000 !"), std::string::npos) << r.out;
  const auto pts = points_of(read_file(z.zone("outil1.res")));
  ASSERT_GE(pts.size(), 4u) << r.out << r.err;
  // The plunge: above the point at zc, down to z + L, the entry at z.
  EXPECT_EQ(count_code(pts, kEntry), 1);
  const std::vector<Pt> plunge = {{3, 3, 8, kLink}, {3, 3, 1, kLink}, {3, 3, -1, kEntry}};
  for (std::size_t j = 0; j < plunge.size(); ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(pts[j].z, plunge[j].z);
    EXPECT_EQ(pts[j].code, plunge[j].code);
  }
  EXPECT_EQ(pts.back().code, kLink);
  EXPECT_EQ(pts.back().z, 8.0f);
  const auto journal = lines_of(read_file(z.tmp("journal.tmp")));
  // Five lines, in contrast to the four of the ramp test with the same parameters, show that the
  // plunge was noted.
  ASSERT_EQ(journal.size(), 5u);
  EXPECT_EQ(journal[4], "      3.00      3.00     -1.00");
  EXPECT_FALSE(exists(z.tmp("first.tmp")));
}

// Outer 0..100, island A 40..60, island B 35..55 x 70..75. From B the path
// feeds to A; from A to the outer contour the way to the departure point on
// B runs through B: a retract. In the ring layout nothing is tested.
TEST(PocketPath, IslandBetweenRingsForcesARetract) {
  const std::vector<XY> outer = small_square(0, 0, 100);
  const std::vector<XY> a = {{40, 40}, {40, 60}, {60, 60}, {60, 40}, {40, 40}};
  const std::vector<XY> b = {{35, 70}, {35, 75}, {55, 75}, {55, 70}, {35, 70}};
  // The same three contours are run in both layouts, so the retract can depend on nothing but the
  // layout.
  for (const bool contours : {true, false}) {
    SCOPED_TRACE(contours ? "first layout" : "ring layout");
    ZoneFixture z;
    // s = 6: moves under 18 are tested; P(50) = 2: z = -1, zc = 4, pass level -2.
    z.write_parameters({{1, 1}, {2, 1}, {7, 6}, {18, 5}, {20, 1}, {34, 1}, {38, -2}, {50, 2}});
    write_file(z.tmp("pm1.1"), contours ? pocket_bytes({outer, a, b}, 0.0f) : ring_layout_bytes(outer, {a, b}));
    write_file(z.tmp("optimiz.tmp"), order_bytes(1, 0.0f));
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto pts = points_of(read_file(z.zone("outil1.res")));
    ASSERT_GE(pts.size(), 10u) << r.out << r.err;
    // The plunge into B at its last point.
    EXPECT_EQ(pts[0].x, 35.0f);
    EXPECT_EQ(pts[0].y, 70.0f);
    EXPECT_EQ(pts[3].code, kEntry);
    // The retract: up at the end of A, across at zc, down onto B's top edge;
    // then the outer contour from its nearest point, entered from inside: in
    // its own (counter-clockwise) sense.
    const std::vector<Pt> retract = {{40, 60, 4, kLink},   {40, 75, 4, kLink},   {40, 75, -1, kLink},
                                      {40, 75, -1, kLink},  {40, 75, -2, kEntry}, {40, 100, -2, kCut},
                                      {0, 100, -2, kCut},   {0, 0, -2, kCut}};
    // A sliding window looks for the eight points in sequence, wherever they start. Adding the
    // length to k, instead of subtracting it from the size, keeps the unsigned bound right for a
    // short path. The way it replaces, (40, 60) to (40, 75), is 15 long, under the 18 that is
    // tested, and crosses B between y = 70 and 75.
    bool found = false;
    for (std::size_t k = 0; k + retract.size() <= pts.size() && !found; ++k) {
      found = true;
      for (std::size_t j = 0; j < retract.size(); ++j) {
        const Pt& p = pts[k + j];
        const Pt& w = retract[j];
        if (p.x != w.x || p.y != w.y || p.z != w.z || p.code != w.code) found = false;
      }
    }
    EXPECT_EQ(found, contours);
    // The retract comes down with an entry of its own, which makes the second one.
    EXPECT_EQ(count_code(pts, kEntry), contours ? 2 : 1);
    // In the first layout there are 3 links of the plunge, 4 of the retract and 1 at the end,
    // together 8. In the ring layout the 4 of the retract fall away.
    EXPECT_EQ(count_code(pts, kLink), contours ? 3 + 4 + 1 : 3 + 1);
    // Every corner of every ring is cut.
    for (const auto* ring : {&outer, &a, &b}) {
      for (const auto& [x, y] : *ring) {
        const bool cut = std::any_of(pts.begin(), pts.end(),
                                     [&](const Pt& p) { return p.code == kCut && p.x == x && p.y == y; });
        EXPECT_TRUE(cut) << x << " " << y;
      }
    }
  }
}

TEST(PocketPath, OffsetRingsJoinedByFeeds) {
  // Concentric squares 10, 8, 6, 4, 2 one unit apart, s = 1, no ramp: one
  // plunge at the innermost ring, feeds outward, the final retract.
  std::vector<std::vector<XY>> rings;
  // The rings are written from the outside in, with half sides 4, 3, 2 and 1; the square of half
  // side 5 is the curve itself. The path has to take them in the reverse order.
  for (int k = 4; k >= 1; --k) rings.push_back(small_square(-static_cast<float>(k), -static_cast<float>(k), 2.0f * k));
  ZoneFixture z;
  z.write_parameters({{1, 1}, {2, 1}, {7, 1}, {18, 5}, {20, 1}, {34, 1}, {38, -2}, {50, 2}});
  write_file(z.tmp("pm1.1"), ring_layout_bytes(small_square(-5, -5, 10), rings));
  write_file(z.tmp("optimiz.tmp"), order_bytes(1, 0.0f));
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto pts = points_of(read_file(z.zone("outil1.res")));
  ASSERT_GE(pts.size(), 10u) << r.out << r.err;
  // (-1, -1) is a corner of the innermost square, the last ring in the file.
  EXPECT_EQ(pts[0].x, -1.0f);
  EXPECT_EQ(pts[0].y, -1.0f);
  EXPECT_EQ(count_code(pts, kEntry), 1);
  EXPECT_EQ(count_code(pts, kLink), 3 + 1);
  EXPECT_EQ(pts.back().code, kLink);
  // Skips the four plunge points and the final retract. All between them must be cuts at -2, the
  // moves from ring to ring included, so the tool is not lifted on the way out.
  for (std::size_t k = 4; k + 1 < pts.size(); ++k) {
    EXPECT_EQ(pts[k].code, kCut) << k;
    EXPECT_EQ(pts[k].z, -2.0f) << k;
  }
  for (int k = 5; k >= 1; --k) {
    const float h = static_cast<float>(k);
    for (const auto& [x, y] : std::vector<XY>{{-h, -h}, {h, -h}, {h, h}, {-h, h}}) {
      const bool cut = std::any_of(pts.begin(), pts.end(), [&](const Pt& p) { return p.x == x && p.y == y; });
      EXPECT_TRUE(cut) << x << " " << y;
    }
  }
  // The last cut ring is the outermost.
  EXPECT_EQ(std::abs(pts.back().x) == 5.0f || std::abs(pts.back().y) == 5.0f, true);
  EXPECT_EQ(lines_of(read_file(z.tmp("journal.tmp"))).size(), 5u);
  EXPECT_FALSE(exists(z.tmp("pm1.1")));
}

TEST(PocketPath, ProjectedPassesFollowTheSurface) {
  // The 3-D switch: no ramp, the path laid onto the plane z = 5 + 0.1 x of
  // iso2.dat, one depth pass 1 below it.
  ZoneFixture z;
  z.write_parameters(
      {{1, 1}, {2, 1}, {3, 1}, {7, 1}, {17, -100}, {18, 5}, {19, 1}, {20, 1}, {34, 1}, {38, -1}, {42, 5}, {50, 4}});
  std::string iso;
  char buf[96];
  // The points cover -20 to 30 both ways in steps of 10, which leaves a margin all round the 10 by
  // 10 pocket. Heights run from 3 at x = -20 to 8 at x = 30.
  for (int j = -20; j <= 30; j += 10) {
    for (int i = -20; i <= 30; i += 10) {
      std::snprintf(buf, sizeof buf, " %d. %d. %g 0\r\n", i, j, 5.0 + 0.1 * i);
      iso += buf;
    }
    // The break ends a line of points, so the end of one row is not joined to the start of the
    // next.
    iso += " 99999. 0. 0. 0\r\n";
  }
  write_file(z.tmp("iso2.dat"), iso);
  // With this file present the path is laid onto the surface. The 5 degrees of P(42) are then
  // overruled, which the console line about 90 shows.
  z.touch(z.tmp("pocket.3d"));
  write_file(z.tmp("pm1.1"), pocket_bytes({small_square(0, 0, 10)}, 0.0f));
  write_file(z.tmp("optimiz.tmp"), order_bytes(1, 0.0f));
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ramping angle is 90."), std::string::npos) << r.out;
  const auto pts = points_of(read_file(z.zone("outil1.res")));
  ASSERT_GE(pts.size(), 6u) << r.out << r.err;
  EXPECT_EQ(count_code(pts, kEntry), 1);
  for (const Pt& p : pts) {
    // Links travel above the part and do not follow the depth rule, so just entries and cuts are
    // compared with the plane. At x = 10 the expected height is 5 + 1 - 1 = 5, at x = 0 it is 4.
    if (p.code == kLink) continue;
    SCOPED_TRACE(testing::Message() << p.x << " " << p.y);
    EXPECT_NEAR(p.z, 5.0f + 0.1f * p.x - 1.0f, 0.002f);
  }
  // Projection may change z alone, so the corners are compared exactly in x and y.
  for (const auto& [x, y] : std::vector<XY>{{10, 0}, {10, 10}, {0, 10}, {0, 0}}) {
    const bool cut = std::any_of(pts.begin(), pts.end(),
                                 [&](const Pt& p) { return p.code == kCut && p.x == x && p.y == y; });
    EXPECT_TRUE(cut) << x << " " << y;
  }
  // The links keep their heights above the surface.
  EXPECT_GE(pts.front().z, 5.0f + 0.1f * pts.front().x);
  EXPECT_FALSE(exists(z.tmp("outil.tmp")));
  EXPECT_FALSE(exists(z.tmp("outil.tnp")));
}

TEST(PocketPath, NegativeStepMakesOnePassAtTheLevel) {
  ZoneFixture z;
  // The parameters are those of DepthPassesLowerThePath but for P(19), which is -1 instead of 1.
  // The passes at -1 and -2 give way to a single one at 0.
  z.write_parameters({{1, 1}, {2, 1}, {7, 1}, {17, -100}, {18, 5}, {19, -1}, {20, 1}, {34, 1}, {38, -2}, {50, 4}});
  write_file(z.tmp("pm1.1"), pocket_bytes({small_square(0, 0, 10)}, 0.0f));
  write_file(z.tmp("optimiz.tmp"), order_bytes(1, 0.0f));
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto pts = points_of(read_file(z.zone("outil1.res")));
  EXPECT_EQ(count_code(pts, kEntry), 1);
  for (const Pt& p : pts) {
    if (p.code != kLink) {
      EXPECT_EQ(p.z, 0.0f);  // the pocket level, never above it
    }
  }
}

TEST(PocketPath, Stops) {
  struct Case {
    const char* name;
    std::string pocket;
    int pockets;
    const char* text;
  };
  std::vector<std::vector<XY>> many;
  // The rings are as small as three points, 3003 in all, so the ring limit is reached long before
  // the limit of 50000 points.
  for (int k = 0; k < 1001; ++k) many.push_back({{0, 0}, {1, 0}, {0, 0}});
  std::vector<XY> long_ring;
  // The end value is included, which gives 50001 points in a single ring.
  for (int k = 0; k <= 50000; ++k) long_ring.push_back({0.001f * static_cast<float>(k), 0.0f});
  // In the last case the pocket file itself is good, but optimiz.tmp is written for two pockets
  // and pm1.2 does not exist.
  for (const Case& c : {Case{"1001 rings", pocket_bytes(many, 0.0f), 1, "nr > 1000"},
                        Case{"50001 points", pocket_bytes({long_ring}, 0.0f), 1, "nb > 50000"},
                        Case{"pocket file missing", pocket_bytes({small_square(0, 0, 10)}, 0.0f), 2,
                             "pm1.2 not found"}}) {
    SCOPED_TRACE(c.name);
    ZoneFixture z;
    z.write_parameters({{1, 1}, {2, 1}, {7, 1}, {18, 5}, {20, 1}, {34, 1}, {38, -2}, {50, 2}});
    write_file(z.tmp("pm1.1"), c.pocket);
    write_file(z.tmp("optimiz.tmp"), order_bytes(c.pockets, 0.0f));
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find(c.text), std::string::npos) << r.out;
    // Each of these stops goes through the error trace and leaves the marker, unlike the polygon
    // limit of the analysis, which is checked on the console.
    EXPECT_TRUE(exists(z.tmp("erreur.tmp")));
  }
}

}  // namespace
