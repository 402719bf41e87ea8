// The closer on inputs where a careless reading goes wrong: the order of the
// host's pieces, a lone short piece with nobord, contour files left by an
// earlier run, and a pass schedule that would never settle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "programs/zlclose/chaining.h"
#include "programs/zlclose/closer.h"
#include "tests/programs/zlclose/closer_fixture.h"
#include "tests/support/contour_records.h"
#include "tests/support/zone_fixture.h"

namespace {

using namespace closertest;  // with ContourFile, ContourPoint, read_file, write_file

// The records of a framed file, each as its bytes.
std::vector<std::string> records(const std::string& bytes) {
  std::vector<std::string> recs;
  EXPECT_TRUE(testsupport::framed_records(bytes, recs));
  return recs;
}

TEST_F(CloserRun, BridgeThroughResiduePointsDoesNotDependOnThePieceOrder) {
  // B: a 40 x 40 square open on the left between (0, 30) and (0, 10), with
  // residue points along its gap. A: a square further left whose end lies 10
  // from B's start, so that A's bridge, tried first when A comes first,
  // aims at B's start and fails (no residue point near, too far to jump).
  // B then still closes through its residue points, in either order.
  const auto a = line({{-20, 30}, {-20, 40}, {-60, 40}, {-60, 0}, {-20, 0}, {-20, 10}, {-10, 10}}, 1);
  const auto b = line({{0, 10}, {0, 0}, {40, 0}, {40, 40}, {0, 40}, {0, 30}}, 2);
  ContourFile residues;
  for (float y : {14.0f, 18.0f, 22.0f, 26.0f}) residues.residue(0.0f, y, kZ);

  std::vector<std::string> results;
  for (bool a_first : {true, false}) {
    SCOPED_TRACE(a_first);
    testsupport::ZoneFixture z;
    write_file(z.tmp("opt01"), " 1.00 0.02 1 0\r\n");
    write_file(z.tmp("residu.tmp"), residues.bytes());
    ContourFile plan;
    for (const auto* p : a_first ? std::vector{&a, &b} : std::vector{&b, &a}) plan.end().points(*p);
    write_file(z.tmp("plan1.tmp"), plan.end().bytes());
    EXPECT_EQ(z.run(KVL_PROGRAM_ZLCLOSE).status, 0);
    results.push_back(read_file(z.tmp("niv1.tmp")));
  }
  EXPECT_EQ(results[0], results[1]);

  // B closed through the residue points (carrying the fourth value of its
  // last point) in the pass after the bridge; A, then alone, closes on
  // itself by its chord.
  std::vector<ContourPoint> closed_b(b);
  for (float y : {26.0f, 22.0f, 18.0f, 14.0f}) closed_b.push_back({0.0f, y, kZ, 2});
  closed_b.push_back(b.front());
  const auto want =
      ContourFile().end().points(closed_b).points({b.front()}).end().points(a).points({a.front()}).end();
  EXPECT_EQ(results[0], want.bytes());
}

TEST_F(CloserRun, NobordKeepsALoneShortPieceAndWritesItOpen) {
  const std::vector<ContourPoint> cases[] = {line({{0, 0}, {5, 0}, {5, 5}}, 3), line({{0, 0}, {1, 0}}, 4)};
  for (const auto& piece : cases) {
    SCOPED_TRACE(piece.size());
    write_tmp("plan1.tmp", ContourFile().end().points(piece).end().bytes());
    write_tmp("nobord.tmp", "");
    run();
    EXPECT_EQ(tmp("niv1.tmp"), ContourFile().end().end().points(as_level(piece, 1)).end().bytes());
  }
}

TEST_F(CloserRun, ContourFilesLeftByAnEarlierRunAreNeitherSearchedNorExported) {
  // Level 1 closes a square; plan2.tmp is missing, so the levels end there,
  // and the niv2.tmp and niv3.tmp of an earlier run (squares far away) stay
  // as they were but are not read.
  const auto square = line({{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}, {40, 10}, {40, 20}, {40, 30}, {40, 40},
                            {30, 40}, {20, 40}, {10, 40}, {0, 40}, {0, 30}, {0, 20}, {0, 10}, {0, 0}},
                           7);
  std::vector<ContourPoint> stale;
  for (const ContourPoint& p : square) stale.push_back({p.x + 100.0f, p.y, kZ, 2});
  write_tmp("plan1.tmp", ContourFile().end().points(square).end().bytes());
  write_tmp("plan3.tmp", ContourFile().end().points(square).end().bytes());
  const std::string old_level = ContourFile().end().points(stale).end().bytes();
  write_tmp("niv2.tmp", old_level);
  write_tmp("niv3.tmp", old_level);
  levels(3);
  write_tmp("con3d.tmp", "");
  zone.write_parameters({{2, 1.0f}, {3, 1.0f}, {4, 1.0f}});
  write_tmp("bramel.kvl", "frame\r\n1 0 0 0\r\n0 1 0 0\r\n0 0 1 0\r\n0 0 0 1\r\n"
                          "1 0 0 0\r\n0 1 0 0\r\n0 0 1 0\r\n0 0 0 1\r\n");
  run();

  std::vector<std::pair<float, float>> corners;
  for (const std::string& rec : records(tmp("corner.res"))) {
    ASSERT_EQ(rec.size(), 12u);
    float v[3];
    std::memcpy(v, rec.data(), 12);
    corners.emplace_back(v[0], v[1]);
  }
  std::sort(corners.begin(), corners.end());
  EXPECT_EQ(corners, (std::vector<std::pair<float, float>>{{0, 0}, {0, 40}, {40, 0}, {40, 40}}));

  const std::string one = read_file(zone.zone("niv1.ccv"));
  EXPECT_FALSE(one.empty());
  for (const char* name : {"niv2.ccv", "niv3.ccv"}) {
    EXPECT_TRUE(testsupport::file_exists(zone.zone(name))) << name;
    EXPECT_EQ(read_file(zone.zone(name)), "") << name;
  }
  EXPECT_EQ(read_file(zone.zone("niv999.ccv")), one);
  EXPECT_EQ(tmp("niv2.tmp"), old_level);
  EXPECT_EQ(tmp("niv3.tmp"), old_level);
}

TEST_F(CloserRun, EmptyLevelIsExportedAtItsOwnHeight) {
  // Level 2 keeps no contour: its rectangle stands at its own height from
  // the level list (10), less parameter 3, not at the height of level 1 (5).
  write_tmp("plan1.tmp",
            ContourFile().end().points(line({{0, 0}, {40, 0}, {40, 40}, {0, 40}, {0, 0}}, 7)).end().bytes());
  write_tmp("plan2.tmp", ContourFile().end().bytes());
  levels(2);
  zone.write_parameters({{3, 1.0f}});
  write_tmp("bramel.kvl", "frame\r\n1 0 0 0\r\n0 1 0 0\r\n0 0 1 0\r\n0 0 0 1\r\n"
                          "1 0 0 0\r\n0 1 0 0\r\n0 0 1 0\r\n0 0 0 1\r\n");
  run();
  const std::string two = read_file(zone.zone("niv2.ccv"));
  EXPECT_EQ(two.rfind("           5  1 22 0.0 * \r\n", 0), 0u) << two;
  EXPECT_NE(two.find(" 9.\r\n"), std::string::npos) << two;
  EXPECT_EQ(two.find(" 4.\r\n"), std::string::npos) << two;
  EXPECT_NE(read_file(zone.zone("niv1.ccv")).find(" 4.\r\n"), std::string::npos);
}

// A fake chaining pass for the schedule: records the pass numbers it ran at.
struct FakePasses {
  std::vector<std::int32_t> seen;
  std::function<bool(std::int32_t P, std::size_t call)> changes;
  std::int32_t pieces = 3;
  std::size_t removed_at = 0;   // call after which the piece file is gone (0 never)
  std::size_t cap = 100000;     // a schedule that never ends is cut here

  zlclose::PassOutcome operator()() {
    seen.push_back(zlclose::closer_state().P);
    zlclose::PassOutcome o;
    o.pieces = pieces;
    o.changed = changes(zlclose::closer_state().P, seen.size());
    if (o.changed && zlclose::closer_state().P == 50) zlclose::closer_state().P = 1;  // a bridge made
    o.file_left = seen.size() < cap && (removed_at == 0 || seen.size() < removed_at);
    return o;
  }
};

TEST(PassSchedule, PassesOneTwoThreeWhileChangingThenFiftyWhoseBridgesStartAgainAtTwo) {
  zlclose::chaining::reset_for_tests();
  FakePasses f;
  // Pass 1 and 2 join; the first pass 50 bridges, the second not.
  std::size_t fifties = 0;
  f.changes = [&](std::int32_t P, std::size_t call) {
    if (P == 50) return ++fifties == 1;
    return call <= 2;
  };
  EXPECT_TRUE(zlclose::pass_schedule(std::ref(f)));
  EXPECT_EQ(f.seen, (std::vector<std::int32_t>{1, 2, 3, 50, 2, 3, 50}));
  EXPECT_EQ(zlclose::closer_state().F, 1);

  FakePasses gone;
  gone.changes = [](std::int32_t, std::size_t) { return true; };
  gone.removed_at = 2;
  EXPECT_FALSE(zlclose::pass_schedule(std::ref(gone)));
  EXPECT_EQ(gone.seen, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(zlclose::closer_state().F, 0);
}

TEST(PassSchedule, PassesThatNeverSettleEndInTheFinalClosingAfterTheGuard) {
  struct Case {
    const char* name;
    bool (*changes)(std::int32_t P);
  };
  const Case cases[] = {
      {"every pass joins", [](std::int32_t) { return true; }},
      {"every pass 50 bridges", [](std::int32_t P) { return P == 50; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zlclose::chaining::reset_for_tests();
    FakePasses f;
    f.pieces = 7;
    f.changes = [&c](std::int32_t P, std::size_t) { return c.changes(P); };
    EXPECT_TRUE(zlclose::pass_schedule(std::ref(f)));
    EXPECT_EQ(static_cast<std::int64_t>(f.seen.size()), zlclose::pass_guard(7));
  }
  EXPECT_EQ(zlclose::pass_guard(7), 170);
  EXPECT_EQ(zlclose::pass_guard(0), 100);
}

}  // namespace
