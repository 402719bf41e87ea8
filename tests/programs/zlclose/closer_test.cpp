// The closer run as the host starts it: pieces in a temporary exchange
// directory, the real executable, the contour files checked byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "programs/zlclose/closer.h"
#include "tests/programs/zlclose/closer_fixture.h"
#include "tests/support/contour_records.h"
#include "tests/support/zone_fixture.h"

namespace {

using namespace closertest;  // with ContourFile, ContourPoint, read_file, write_file

// Each piece carries its own number in the fourth field of its points (101 to 104), so the byte
// comparison shows which piece each output point came from as well as the joined order.
// Neighbouring pieces share their end points exactly, so no gap has to be bridged here.
TEST_F(CloserRun, SquareInFourPiecesInAnyOrderAndDirectionCloses) {
  const auto bottom = line({{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}}, 101);
  const auto right = line({{40, 0}, {40, 10}, {40, 20}, {40, 30}, {40, 40}}, 102);
  const auto top = line({{40, 40}, {30, 40}, {20, 40}, {10, 40}, {0, 40}}, 103);
  const auto left = line({{0, 40}, {0, 30}, {0, 20}, {0, 10}, {0, 0}}, 104);
  const std::vector<ContourPoint> right_reversed(right.rbegin(), right.rend());
  write_tmp("plan1.tmp", ContourFile()
                             .end()
                             .points(bottom)
                             .end()
                             .points(right_reversed)
                             .end()
                             .points(top)
                             .end()
                             .points(left)
                             .end()
                             .bytes());
  levels(1);
  const auto r = run();

  // The contour starts with the right side in its forward direction, (40, 0) to (40, 40), although
  // the file holds that piece second and turned round. Each later side skips its first point
  // because the joint is already there: 5 + 4 + 4 + 4 = 17 points, the last being (40, 0) from the
  // bottom piece with 101. The expected file then repeats the start once more as (40, 0) with 102,
  // giving 18.
  std::vector<ContourPoint> want(right);
  want.insert(want.end(), top.begin() + 1, top.end());
  want.insert(want.end(), left.begin() + 1, left.end());
  want.insert(want.end(), bottom.begin() + 1, bottom.end());
  EXPECT_EQ(tmp("niv1.tmp"), ContourFile().end().points(want).point(40, 0, kZ, 102).end().bytes());
  // All four pieces went into the contour, so the piece file is rewritten without a single record,
  // not even an end record.
  EXPECT_EQ(tmp("plan1.tmp"), ContourFile().bytes());
  EXPECT_NE(r.out.find("   \n" + kTitle + "  2\n       \n"), std::string::npos) << r.out;
  EXPECT_FALSE(has("erreur.tmp"));
  EXPECT_FALSE(has("journal.tmp"));
}

// The gap runs from (0, 20), the last point of the open line, down to its start at (0, 0). The
// residue points lie at y = 0.8 to 19.2, so every step across the gap, the two outer ones
// included, is 0.8.
TEST_F(CloserRun, GapIsBridgedThroughTheResiduePointsOfBothFiles) {
  // An open square without its left side; residue points along the gap at
  // 0.8 spacing, the lower half in residu.tnp and the upper in residu.tmp.
  const auto u = line({{0, 0}, {5, 0}, {10, 0}, {15, 0}, {20, 0}, {20, 5}, {20, 10}, {20, 15}, {20, 20}, {15, 20},
                       {10, 20}, {5, 20}, {0, 20}},
                      7);
  ContourFile lower, upper;
  // The first twelve points, up to y = 9.6, go to one file and the rest to the other; a run that
  // read just one of them would still face half the gap.
  for (int k = 1; k <= 24; ++k) (k <= 12 ? lower : upper).residue(0.0f, 0.8f * static_cast<float>(k), kZ);
  write_tmp("residu.tnp", lower.bytes());
  write_tmp("residu.tmp", upper.bytes());
  write_tmp("plan1.tmp", ContourFile().end().points(u).end().bytes());
  write_tmp("nobord.tmp", "");
  levels(1);
  run();

  std::vector<ContourPoint> closed(u);
  // The bridge is walked from the line's end, so the points come in falling y, the reverse of the
  // order they were written in. They take the line's number 7.
  for (int k = 24; k >= 1; --k) closed.push_back({0.0f, 0.8f * static_cast<float>(k), kZ, 7});
  // The start is reached once as the end of the bridge and written a second time as the closing
  // point, as for a contour joined from pieces alone.
  closed.push_back({0, 0, kZ, 7});
  EXPECT_EQ(tmp("niv1.tmp"), ContourFile().end().points(closed).point(0, 0, kZ, 7).end().bytes());
}

TEST_F(CloserRun, FinalClosingClosesKeepsOpenOrDrops) {
  // Two open arcs counter-clockwise (radius 20 kept, radius 5 too small), one
  // clockwise of radius 5 (kept), a short open line and a two-point piece,
  // all too far from each other and too open for the passes (the two-point
  // piece too long to be bridged onto itself).
  const auto c1 = arc(0, 0, 20, true, 1);
  const auto c2 = arc(100, 0, 5, true, 2);
  const auto c3 = arc(200, 0, 5, false, 3);
  const auto l = line({{300, 0}, {302, 0}, {304, 0}, {306, 0}, {308, 0}}, 4);
  const auto m = line({{400, 0}, {408, 0}}, 5);
  // The same five pieces run twice. Without nobord.tmp the arcs c1 and c3 are closed, the line l
  // stays open, and c2 and m vanish; with it all five are written open. The file is empty, so its
  // presence alone makes the difference.
  for (bool nobord : {false, true}) {
    SCOPED_TRACE(nobord);
    ContourFile in;
    for (const auto* p : {&c1, &c2, &c3, &l, &m}) in.end().points(*p);
    write_tmp("plan1.tmp", in.end().bytes());
    if (nobord) write_tmp("nobord.tmp", "");
    levels(1);
    run();
    ContourFile want;
    // One end record opens the level file, and each contour from the final closing brings its own
    // end record before and after. Two end records therefore stand between neighbours, and two at
    // the head of the file.
    want.end();
    if (!nobord) {
      for (const auto* p : {&c1, &c3}) {
        // A closed arc gets its start point appended twice, with the level number 1 in the fourth
        // field in place of the piece's own number.
        const ContourPoint s = {p->front().x, p->front().y, kZ, 1};
        want.end().points(as_level(*p, 1)).points({s, s}).end();
      }
      want.end().points(as_level(l, 1)).end();
    } else {
      for (const auto* p : {&c1, &c2, &c3, &l, &m}) want.end().points(as_level(*p, 1)).end();
    }
    EXPECT_EQ(tmp("niv1.tmp"), want.bytes());
  }
}

TEST_F(CloserRun, ClosableRunsHoldMoreThanTenPointsOrFourLongerThanTen) {
  // Straight runs far apart, each too open for the passes. Ten points over
  // a length of 9 stay open; eleven points over 9 are closable, and a closed
  // straight run has no inside, so it is dropped; five points over 12 too;
  // three points (too far apart to be bridged onto themselves) are too few
  // to stay open.
  std::vector<ContourPoint> ten, eleven, five_long;
  for (int i = 0; i < 10; ++i) ten.push_back({static_cast<float>(i), 0.0f, kZ, 1});
  // Ten steps of 0.9 make a length of 9, the same as the ten-point run, so the point count alone
  // separates the two. The runs lie 100 apart in y, which keeps them from being joined.
  for (int i = 0; i < 11; ++i) eleven.push_back({0.9f * static_cast<float>(i), 100.0f, kZ, 2});
  for (int i = 0; i < 5; ++i) five_long.push_back({3.0f * static_cast<float>(i), 200.0f, kZ, 3});
  std::vector<ContourPoint> three = line({{0, 300}, {4, 300}, {8, 300}}, 4);
  ContourFile in;
  for (const auto* p : {&ten, &eleven, &five_long, &three}) in.end().points(*p);
  write_tmp("plan1.tmp", in.end().bytes());
  levels(1);
  run();
  EXPECT_EQ(tmp("niv1.tmp"), ContourFile().end().end().points(as_level(ten, 1)).end().bytes());
}

TEST_F(CloserRun, LevelLoopRunsToOneBeyondTheLastListedLevelAndStopsAtAMissingPieceFile) {
  // An empty list name means that no level list is written; plans are the piece files laid out,
  // and made the level files that must exist afterwards.
  struct Case {
    const char* list;
    int count;
    std::vector<int> plans;
    std::vector<int> made;
  };
  // Three listed levels give 1 to 4 and leave plan5 alone; one listed level gives 1 and 2; no list
  // at all gives level 1. In the last case four levels are listed but plan2 is missing, so the run
  // ends after level 1 even though plan3 and plan4 are there.
  const Case cases[] = {
      {"level.tmp", 3, {1, 2, 3, 4, 5}, {1, 2, 3, 4}},
      {"level.fiz", 1, {1, 2, 3}, {1, 2}},
      {"", 0, {1, 2}, {1}},
      {"level.tmp", 4, {1, 3, 4}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.list << " " << c.count);
    // A fresh zone for each case keeps level files of an earlier case from being counted as made
    // by this one.
    testsupport::ZoneFixture z;
    write_file(z.tmp("opt01"), " 2.0\r\n");
    if (*c.list != '\0') {
      std::string text;
      for (int n = 1; n <= c.count; ++n) text += " " + std::to_string(n) + " 1.5\r\n";
      write_file(z.tmp(c.list), text);
    }
    for (int n : c.plans) write_file(z.tmp("plan" + std::to_string(n) + ".tmp"), ContourFile().end().bytes());
    const auto r = z.run(KVL_PROGRAM_ZLCLOSE);
    // Running out of piece files is a normal end, so the status is 0 in the last case too.
    EXPECT_EQ(r.status, 0) << r.out;
    for (int n = 1; n <= 5; ++n) {
      const bool made = std::find(c.made.begin(), c.made.end(), n) != c.made.end();
      const std::string niv = z.tmp("niv" + std::to_string(n) + ".tmp");
      EXPECT_EQ(testsupport::file_exists(niv), made) << n;
      if (made) {
        EXPECT_EQ(read_file(niv), ContourFile().end().bytes()) << n;
      }
    }
  }
}

TEST_F(CloserRun, JournalIsMadeOnlyWhenOpt02AsksForIt) {
  struct Case {
    const char* opt02;
    bool journal;
  };
  // A third value of 0 asks for the journal; 999, a line with no third value and a missing opt02
  // all leave it out.
  const Case cases[] = {{" 1.0 3 0\r\n", true}, {" 1.0 3 999\r\n", false}, {" 1.0 3\r\n", false}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opt02 ? c.opt02 : "none");
    testsupport::ZoneFixture z;
    write_file(z.tmp("opt01"), " 1.0\r\n");
    if (c.opt02) write_file(z.tmp("opt02"), c.opt02);
    write_file(z.tmp("plan1.tmp"), ContourFile().end().bytes());
    EXPECT_EQ(z.run(KVL_PROGRAM_ZLCLOSE).status, 0);
    EXPECT_EQ(testsupport::file_exists(z.tmp("journal.tmp")), c.journal);
    if (c.journal) {
      EXPECT_EQ(read_file(z.tmp("journal.tmp")), "");
    }
  }
}

TEST_F(CloserRun, MissingOpt01IsAnOrderlyStopLeavingTheTrace) {
  testsupport::ZoneFixture z;
  write_file(z.tmp("plan1.tmp"), ContourFile().end().bytes());
  const auto r = z.run(KVL_PROGRAM_ZLCLOSE);
  // The status is 0 even for this stop, so a caller has to learn of it from the messages or the
  // trace files.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("opt01 not exist."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Stop - Program terminated."), std::string::npos) << r.out;
  EXPECT_TRUE(testsupport::file_exists(z.tmp("erreur.tmp")));
  EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("opt01 not exist."), std::string::npos);
  EXPECT_NE(read_file(z.tmp("erreur.tmp")).find("@(#)zlclose\t1.35 02/09/00 KORVEL VERSION \""), std::string::npos);
  // The piece file was in place, so the absent level file shows that the stop comes before any
  // level is written.
  EXPECT_FALSE(testsupport::file_exists(z.tmp("niv1.tmp")));
}

TEST(CloserNames, LevelFileNamesHoldTheLevelsDigits) {
  struct Case {
    std::int32_t n;
    const char* niv;
    const char* plan;
  };
  // The accepted range is 1 to 999, tried at both ends; the numbers just outside it, 0 and 1000,
  // give a name of blanks.
  const Case cases[] = {{1, "$TMP/niv1.tmp", "$TMP/plan1.tmp"},
                        {42, "$TMP/niv42.tmp", "$TMP/plan42.tmp"},
                        {999, "$TMP/niv999.tmp", "$TMP/plan999.tmp"},
                        {1000, "", ""},
                        {0, "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    // The buffers start uninitialised and are compared over 20 characters, so the calls must fill
    // all of them, for a refused number too. For level 1 the 13 characters of the name are
    // followed by 7 blanks.
    char niv[zlclose::kLevelNameLen], plan[zlclose::kLevelNameLen];
    zlclose::nomniv(c.n, niv, zlclose::kLevelNameLen);
    zlclose::nomplan(c.n, plan, zlclose::kLevelNameLen);
    std::string want_niv(c.niv), want_plan(c.plan);
    want_niv.resize(20, ' ');
    want_plan.resize(20, ' ');
    EXPECT_EQ(std::string(niv, 20), want_niv);
    EXPECT_EQ(std::string(plan, 20), want_plan);
  }
}

TEST_F(CloserRun, CornerPhaseAndLevelCurveExportRunAtTheEndWhenAsked) {
  // A counter-clockwise 40 x 40 square in one piece, sides cut every 10.
  const auto square = line({{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}, {40, 10}, {40, 20}, {40, 30}, {40, 40},
                            {30, 40}, {20, 40}, {10, 40}, {0, 40}, {0, 30}, {0, 20}, {0, 10}, {0, 0}},
                           7);
  write_tmp("plan1.tmp", ContourFile().end().points(square).end().bytes());
  levels(1);
  // This file, the parameters and the frame file below are what the next test leaves out, and
  // there neither output appears.
  write_tmp("con3d.tmp", "");
  zone.write_parameters({{2, 1.0f}, {3, 1.0f}, {4, 1.0f}});
  // CALCUL is CAD raised by 10.
  write_tmp("bramel.kvl", "frame\r\n1 0 0 0\r\n0 1 0 0\r\n0 0 1 10\r\n0 0 0 1\r\n"
                          "1 0 0 0\r\n0 1 0 0\r\n0 0 1 -10\r\n0 0 0 1\r\n");
  const auto r = run();

  std::vector<std::string> recs;
  ASSERT_TRUE(testsupport::framed_records(tmp("corner.res"), recs));
  std::vector<std::pair<float, float>> corners;
  for (const std::string& rec : recs) {
    // The size is asserted before the copy because memcpy reads 12 bytes, three floats, from the
    // record.
    ASSERT_EQ(rec.size(), 12u);
    float v[3];
    std::memcpy(v, rec.data(), 12);
    EXPECT_EQ(v[2], kZ);
    corners.emplace_back(v[0], v[1]);
  }
  // The order of the corners depends on where the search starts on the contour, so they are sorted
  // by x and then y before the comparison.
  std::sort(corners.begin(), corners.end());
  EXPECT_EQ(corners, (std::vector<std::pair<float, float>>{{0, 0}, {0, 40}, {40, 0}, {40, 40}}));

  const std::string curves = read_file(zone.zone("niv1.ccv"));
  EXPECT_EQ(read_file(zone.zone("niv999.ccv")), curves);
  // The box rectangle (no section ends) and the square, 5 - 1 + 10 high.
  EXPECT_EQ(curves.rfind("           5  1 22 0.0 * \r\n", 0), 0u) << curves;
  // The closed square as the closing wrote it: 18 records, the start twice.
  EXPECT_NE(curves.find("          18  1 22 0.0 * \r\n"), std::string::npos) << curves;
  EXPECT_NE(curves.find(" 14.\r\n"), std::string::npos) << curves;
  EXPECT_NE(r.out.find("text 144 # 999\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nKorvel for BRAMEL project 12-1998\n"), std::string::npos) << r.out;
}

// The square has four right angles between sides of 40, so the missing corner file comes from the
// missing switches and not from a contour without corners.
TEST_F(CloserRun, WithoutTheSwitchesNeitherPhaseRuns) {
  write_tmp("plan1.tmp", ContourFile().end().points(line({{0, 0}, {40, 0}, {40, 40}, {0, 40}, {0, 0}}, 7)).end().bytes());
  levels(1);
  run();
  EXPECT_FALSE(has("corner.res"));
  EXPECT_FALSE(testsupport::file_exists(zone.zone("niv999.ccv")));
}

}  // namespace
