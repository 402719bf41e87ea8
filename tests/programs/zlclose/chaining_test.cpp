// Chaining passes over hand-made piece files: thresholds, reading, closing,
// joining, rewriting and bridging, one pass at a time.
#include "programs/zlclose/chaining.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "services/channels.h"
#include "services/field.h"
#include "services/fichfuns.h"
#include "tests/support/contour_records.h"
#include "tests/programs/zlclose/pass_fixture.h"
#include "tests/support/env_fixture.h"

namespace {

using testsupport::ContourFile;
using testsupport::ContourPoint;
using zlclose::closer_state;

constexpr float kZ = 5.0f;

// An open loop of `intervals` intervals on the circle (cx, cy, r), counter-
// clockwise from angle 0, its ends `gap` apart.
std::vector<ContourPoint> loop(float cx, float cy, float r, int intervals, float gap, std::int32_t v) {
  const double g = 2.0 * std::asin(static_cast<double>(gap) / (2.0 * static_cast<double>(r)));
  const double span = 2.0 * 3.14159265358979 - g;
  std::vector<ContourPoint> pts;
  for (int i = 0; i <= intervals; ++i) {
    const double a = span * i / intervals;
    pts.push_back({static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a)), kZ, v});
  }
  return pts;
}

std::vector<ContourPoint> line(std::initializer_list<std::pair<float, float>> xy, std::int32_t v, float z = kZ) {
  std::vector<ContourPoint> pts;
  for (auto [x, y] : xy) pts.push_back({x, y, z, v});
  return pts;
}

std::vector<ContourPoint> reversed(std::vector<ContourPoint> pts) { return {pts.rbegin(), pts.rend()}; }

struct Residues {
  std::vector<float> x{99999.0f}, y{99999.0f}, z{99999.0f};
  void add(float px, float py, float pz) {
    x.push_back(px);
    y.push_back(py);
    z.push_back(pz);
  }
};

class ChainingTest : public closertest::PassTest {
 protected:

  void write_plan(const ContourFile& f) { write("tmp/plan1.tmp", f.bytes()); }
  std::string plan() const { return read("tmp/plan1.tmp"); }
  std::string niv() const { return read("tmp/niv1.tmp"); }

  // One pass number P over plan1.tmp, closed contours appended to niv1.tmp
  // (created anew by the first pass after niv_made_ is cleared, and kept
  // open); returns the changed flag.
  std::int32_t pass(std::int32_t P, std::int32_t F = 0, std::int32_t con3d = 0, std::int32_t nobord = 0,
                    const Residues& r = Residues{}) {
    closer_state().P = P;
    closer_state().F = F;
    const std::int32_t ch = 60;
    if (!niv_made_) {
      std::int32_t status = 0;
      services::openuf(ch, "$TMP/niv1.tmp", 2, status);
      niv_made_ = true;
    }
    char name[200];
    services::field_set(name, 200, "$TMP/plan1.tmp");
    std::int32_t changed = -1;
    const auto nres = static_cast<std::int32_t>(r.x.size());
    zlclose::chaplan(con3d, changed, nres, r.x.data(), r.y.data(), r.z.data(), name, 200, nobord, ch);
    return changed;
  }

  bool niv_made_ = false;
};

TEST(ChainingRules, MinptsByPass) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {{1, 10}, {2, 6}, {3, 3}, {4, 3}, {50, 3}, {0, 4}, {-1, 4}};
  for (auto [P, want] : cases) {
    SCOPED_TRACE(P);
    std::int32_t m = -1;
    zlclose::minpts(P, m);
    EXPECT_EQ(m, want);
  }
}

TEST(ChainingRules, IsolboutLooksAtTheEndsOfOtherPiecesOnly) {
  // Piece 1: (0,0)-(10,0); piece 2: (10,2)-(20,2) (its start is 2 from piece 1's end);
  // piece 3: (0,-3)-(5,-3), whose middle point (0,-1) never counts.
  const float x[] = {0, 5, 10, 10, 20, 0, 0, 5};
  const float y[] = {0, 0, 0, 2, 2, -3, -1, -3};
  const zlclose::Piece pieces[] = {{1, 3}, {4, 5}, {6, 8}};
  struct Case {
    std::int32_t k, n;
    float T1;
    std::int32_t near;
  };
  const Case cases[] = {{1, 3, 2.0f, 1}, {1, 3, 1.99f, 0}, {1, 1, 100.0f, 0}, {3, 3, 2.9f, 0}, {3, 3, 3.1f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "k " << c.k << " T1 " << c.T1);
    std::int32_t near = -1;
    zlclose::isolbout(c.k, c.n, x, y, pieces, c.T1, near);
    EXPECT_EQ(near, c.near);
  }
}

TEST_F(ChainingTest, MissingOrEmptyPieceFileIsLeftAlone) {
  EXPECT_EQ(pass(1), 0);
  EXPECT_FALSE(exists("tmp/plan1.tmp"));
  ContourFile only_breaks;
  only_breaks.end().end().point(3.0f, 4.0f, kZ, 7).end();  // a one-point piece is no piece
  write_plan(only_breaks);
  EXPECT_EQ(pass(1), 0);
  EXPECT_EQ(plan(), only_breaks.bytes());
  EXPECT_EQ(niv(), ContourFile().bytes());
}

TEST_F(ChainingTest, LonePieceOfThreePointsLeavesOneEndRecordOrStaysWithNobord) {
  // Without nobord the piece is dropped; with nobord it stays in the piece
  // file, for the final closing to write it open.
  const auto three = line({{0, 0}, {5, 0}, {5, 5}}, 3);
  for (std::int32_t nobord : {0, 1}) {
    SCOPED_TRACE(nobord);
    write_plan(ContourFile().end().points(three).end());
    EXPECT_EQ(pass(1, 0, 0, nobord), 0);
    EXPECT_EQ(plan(), nobord == 1 ? ContourFile().end().points(three).end().bytes() : ContourFile().end().bytes());
  }
  EXPECT_EQ(niv(), ContourFile().bytes());
}

TEST_F(ChainingTest, RepeatedPointsKeepTheFirstAndZComesFromTheLastPieceStart) {
  // Two pieces far apart: nothing closes or joins, the rewrite shows what was read.
  ContourFile in;
  in.end()
      .point(0, 0, 1.0f, 11)
      .point(0, 0, 1.0f, 12)
      .point(10, 0, 1.0f, 13)
      .point(10, 0, 1.0f, 14)
      .point(20, 0, 1.0f, 15)
      .end()
      .point(500, 500, 8.0f, 16)  // a lone point: removed, but its z counts
      .end()
      .point(100, 0, 2.0f, 21)
      .point(110, 0, 3.0f, 22)
      .point(120, 0, 4.0f, 23)
      .end();
  write_plan(in);
  EXPECT_EQ(pass(1), 0);
  ContourFile want;
  want.end().point(0, 0, 2.0f, 11).point(10, 0, 2.0f, 13).point(20, 0, 2.0f, 15).end();
  want.end().point(100, 0, 2.0f, 21).point(110, 0, 2.0f, 22).point(120, 0, 2.0f, 23).end();
  EXPECT_EQ(plan(), want.bytes());
}

TEST_F(ChainingTest, LeastIntervalsToCloseFallWithThePass) {
  // Three loops far apart with 10, 6 and 3 intervals, ends 0.5 apart.
  const auto a = loop(0, 0, 5, 10, 0.5f, 1);
  const auto b = loop(100, 0, 5, 6, 0.5f, 2);
  const auto c = loop(200, 0, 5, 3, 0.5f, 3);
  struct Case {
    std::int32_t P;
    bool a, b, c;
  };
  for (const Case& k : {Case{1, true, false, false}, Case{2, true, true, false}, Case{3, true, true, true}}) {
    SCOPED_TRACE(k.P);
    niv_made_ = false;
    write_plan(ContourFile().end().points(a).end().end().points(b).end().end().points(c).end());
    EXPECT_EQ(pass(k.P), 0);
    ContourFile closed, left;
    for (auto [pts, is_closed] : {std::pair{&a, k.a}, std::pair{&b, k.b}, std::pair{&c, k.c}}) {
      if (is_closed) {
        closed.points(*pts).point(pts->front().x, pts->front().y, kZ, pts->front().v).end();
      } else {
        left.end().points(*pts).end();
      }
    }
    EXPECT_EQ(niv(), closed.bytes());
    EXPECT_EQ(plan(), left.bytes());
  }
}

TEST_F(ChainingTest, ClosingDistanceCapsAndBridgeFlag) {
  // Three loops far apart with 12 intervals each; the gap decides. T2 is
  // 1.5 T1 (T1 = P D within 1.5 D .. 4 D), at least 4 F D, and 1.5 D at
  // most with con3d.
  struct Case {
    std::int32_t P, F, con3d;
    float gap;
    bool closes;
  };
  const Case cases[] = {
      {1, 0, 0, 2.2f, true},  {1, 0, 0, 2.3f, false}, {3, 0, 0, 4.4f, true},  {3, 0, 0, 4.6f, false},
      {3, 0, 1, 1.45f, true}, {3, 0, 1, 1.6f, false}, {2, 1, 0, 3.9f, true},  {2, 0, 0, 3.1f, false},
      {2, 1, 1, 1.6f, false}, {5, 0, 0, 5.9f, true},  {5, 0, 0, 6.1f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "P " << c.P << " F " << c.F << " con3d " << c.con3d << " gap " << c.gap);
    niv_made_ = false;
    const auto a = loop(0, 0, 5, 12, c.gap, 1);
    const auto b = loop(100, 0, 5, 12, 9.0f, 2);
    const auto d = loop(200, 0, 5, 12, 9.0f, 3);
    write_plan(ContourFile().end().points(a).end().end().points(b).end().end().points(d).end());
    (void)pass(c.P, c.F, c.con3d);
    const std::string closed = ContourFile().points(a).point(a[0].x, a[0].y, kZ, 1).end().bytes();
    EXPECT_EQ(niv() == closed, c.closes);
  }
}

TEST_F(ChainingTest, JoinDistanceFollowsThePassAndDoublesForTwoPieces) {
  // b starts `gap` after a ends; a third piece, far away, when asked. T1 is
  // P D within 1.5 D .. 4 D, 1.5 D at most with con3d, then doubled when the
  // file holds exactly two pieces.
  struct Case {
    std::int32_t P, con3d;
    bool third;
    float gap;
    bool joined;
  };
  const Case cases[] = {
      {1, 0, true, 1.4f, true},  {1, 0, true, 1.6f, false}, {1, 0, false, 2.9f, true}, {1, 0, false, 3.1f, false},
      {3, 1, true, 1.4f, true},  {3, 1, true, 1.6f, false}, {3, 1, false, 2.9f, true}, {6, 0, true, 3.9f, true},
      {6, 0, true, 4.1f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "P " << c.P << " con3d " << c.con3d << " third " << c.third << " gap " << c.gap);
    const auto a = line({{0, 0}, {2, 0}, {4, 0}, {6, 0}, {8, 0}, {10, 0}}, 1);
    std::vector<ContourPoint> b;
    for (int i = 0; i <= 5; ++i) b.push_back({10.0f + c.gap + 2.0f * static_cast<float>(i), 0.0f, kZ, 2});
    const auto far = line({{100, 100}, {102, 100}, {104, 100}, {106, 100}, {108, 100}, {110, 100}}, 3);
    ContourFile in;
    in.end().points(a).end().end().points(b).end();
    if (c.third) in.end().points(far).end();
    write_plan(in);
    EXPECT_EQ(pass(c.P, 0, c.con3d), c.joined ? 1 : 0);
  }
}

TEST_F(ChainingTest, FileCutAfterALonePointCountsItsPiecesRight) {
  // A trailing point without its break is a one-point piece like any other:
  // removed, so that the loop is the file's only piece and closes.
  const auto a = loop(0, 0, 5, 12, 8.0f, 4);
  ContourFile in;
  in.end().points(a).end().point(500, 500, kZ, 9);
  write_plan(in);
  (void)pass(1);
  EXPECT_EQ(niv(), ContourFile().points(a).point(a[0].x, a[0].y, kZ, 4).end().bytes());
}

TEST_F(ChainingTest, PieceFileCutAtAnyLengthGivesWellFormedFiles) {
  const auto a = loop(0, 0, 5, 12, 8.0f, 1);
  const auto b = line({{100, 0}, {102, 0}, {104, 0}, {106, 0}, {108, 0}}, 2);
  const std::string whole = ContourFile().end().points(a).end().end().points(b).end().bytes();
  for (std::size_t len = 0; len <= whole.size(); ++len) {
    SCOPED_TRACE(len);
    niv_made_ = false;
    write("tmp/plan1.tmp", whole.substr(0, len));
    (void)pass(3);
    std::vector<std::string> records;
    EXPECT_TRUE(testsupport::framed_records(niv(), records));
    const std::string after = plan();
    if (after != whole.substr(0, len)) {
      EXPECT_TRUE(testsupport::framed_records(after, records));
      for (const std::string& r : records) EXPECT_EQ(r.size(), 16u);
    }
  }
}

TEST_F(ChainingTest, SinglePieceClosesWhateverItsGapUnlessNobord) {
  const auto a = loop(0, 0, 5, 12, 8.0f, 4);
  for (std::int32_t nobord : {0, 1}) {
    SCOPED_TRACE(nobord);
    niv_made_ = false;
    write_plan(ContourFile().end().points(a).end());
    (void)pass(1, 0, 0, nobord);
    if (nobord == 0) {
      EXPECT_EQ(niv(), ContourFile().points(a).point(a[0].x, a[0].y, kZ, 4).end().bytes());
      EXPECT_EQ(plan(), ContourFile().bytes());
    } else {
      EXPECT_EQ(niv(), ContourFile().bytes());
      EXPECT_EQ(plan(), ContourFile().end().points(a).end().bytes());
    }
  }
}

TEST_F(ChainingTest, CrossingEndSegmentsMoveBothEndsToTheCrossing) {
  const auto a = line({{-1, 0}, {2, 0}, {4, 0}, {6, 0}, {8, 0}, {10, 0}, {10, 5}, {10, 10}, {5, 10}, {0, 10},
                       {0, 6}, {0, 2}, {0, -1}},
                      9);
  write_plan(ContourFile().end().points(a).end());
  (void)pass(1);
  auto want = a;
  want.front().x = want.back().x = 0.0f;
  want.front().y = want.back().y = 0.0f;
  EXPECT_EQ(niv(), ContourFile().points(want).point(0, 0, kZ, 9).end().bytes());
}

TEST_F(ChainingTest, SquareInFourPiecesChainsIntoOneContour) {
  // Bottom, right reversed, top, left of the square (0,0)-(40,40), 4 intervals each.
  const auto bottom = line({{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}}, 101);
  const auto right = line({{40, 0}, {40, 10}, {40, 20}, {40, 30}, {40, 40}}, 102);
  const auto top = line({{40, 40}, {30, 40}, {20, 40}, {10, 40}, {0, 40}}, 103);
  const auto left = line({{0, 40}, {0, 30}, {0, 20}, {0, 10}, {0, 0}}, 104);
  write_plan(ContourFile()
                 .end()
                 .points(bottom)
                 .end()
                 .end()
                 .points(reversed(right))
                 .end()
                 .end()
                 .points(top)
                 .end()
                 .end()
                 .points(left)
                 .end());

  // Pass 1: the bottom takes the left as partner; the reversed right side,
  // short and ending where the bottom ends, is written turned round.
  EXPECT_EQ(pass(1), 1);
  EXPECT_EQ(plan(), ContourFile()
                        .end()
                        .points(left)
                        .points(bottom)
                        .end()
                        .end()
                        .points(right)
                        .end()
                        .end()
                        .points(top)
                        .end()
                        .bytes());
  EXPECT_EQ(niv(), ContourFile().bytes());
  EXPECT_EQ(pass(2), 1);
  EXPECT_EQ(pass(3), 1);
  // Pass 4: one piece left, which closes.
  EXPECT_EQ(pass(4), 0);
  EXPECT_EQ(plan(), ContourFile().bytes());

  std::vector<ContourPoint> want(right);
  want.insert(want.end(), top.begin() + 1, top.end());
  want.insert(want.end(), left.begin() + 1, left.end());
  want.insert(want.end(), bottom.begin() + 1, bottom.end());
  EXPECT_EQ(niv(), ContourFile().points(want).point(40, 0, kZ, 102).end().bytes());
}

TEST_F(ChainingTest, ShortPiecesSideBySideAreNotJoined) {
  // a's start and end are equally far from b's end: two short pieces are not
  // joined; with a fourth interval on a they are.
  for (bool long_a : {false, true}) {
    SCOPED_TRACE(long_a);
    auto a = line({{0, 0}, {0.3f, 0}, {0.6f, 0}, {0.9f, 0}}, 1);
    if (long_a) a = line({{0, 0}, {0.2f, 0}, {0.4f, 0}, {0.6f, 0}, {0.9f, 0}}, 1);
    const auto b = line({{0.6f, 4}, {0.6f, 3}, {0.6f, 2}, {0.6f, 1}}, 2);
    write_plan(ContourFile().end().points(a).end().end().points(b).end());
    EXPECT_EQ(pass(1), long_a ? 1 : 0);
    if (long_a) {
      EXPECT_EQ(plan(), ContourFile().end().points(b).points(a).end().bytes());
    } else {
      // Not joined; b, short and ending near a's end, is turned round.
      EXPECT_EQ(plan(), ContourFile().end().points(a).end().end().points(reversed(b)).end().bytes());
    }
  }
}

TEST_F(ChainingTest, ShortPieceEndingAtThePreviousEndIsTurnedRound) {
  const auto a = line({{0, 0}, {2.5f, 0}, {5, 0}, {7.5f, 0}, {10, 0}}, 1);
  for (int intervals : {4, 5}) {
    SCOPED_TRACE(intervals);
    std::vector<ContourPoint> b;
    for (int i = 0; i <= intervals; ++i) {
      b.push_back({20.0f - 9.5f * static_cast<float>(i) / static_cast<float>(intervals), 0.0f, kZ, 2});
    }
    write_plan(ContourFile().end().points(a).end().end().points(b).end());
    EXPECT_EQ(pass(1), 0);
    const auto written = intervals < 5 ? reversed(b) : b;
    EXPECT_EQ(plan(), ContourFile().end().points(a).end().end().points(written).end().bytes());
  }
}

TEST_F(ChainingTest, PassFiftyBridgesTheGapThroughResiduePoints) {
  // An open square (left side missing) and residue points along the gap at
  // 0.8 spacing on the level; a residue point of another z is never taken.
  const auto u = line({{0, 0}, {5, 0}, {10, 0}, {15, 0}, {20, 0}, {20, 5}, {20, 10}, {20, 15}, {20, 20}, {15, 20},
                       {10, 20}, {5, 20}, {0, 20}},
                      7);
  Residues r;
  for (int k = 1; k <= 24; ++k) r.add(0.0f, 0.8f * static_cast<float>(k), kZ);
  r.add(2.0f, 10.0f, kZ + 1.0f);
  write_plan(ContourFile().end().points(u).end());
  EXPECT_EQ(pass(50, 0, 0, 1, r), 1);
  EXPECT_EQ(closer_state().P, 1);
  EXPECT_EQ(closer_state().bridge_limit, 6.0f);  // T2 of pass 50
  ContourFile want;
  want.end().points(u).point(0, 20, kZ, 7);
  for (int k = 24; k >= 1; --k) want.point(0.0f, 0.8f * static_cast<float>(k), kZ, 7);
  want.point(0, 0, kZ, 7).end();
  EXPECT_EQ(plan(), want.bytes());

  // Pass 2 after the bridge (F = 1): the piece now closes on itself.
  EXPECT_EQ(pass(2, 1, 0, 1), 0);
  std::vector<ContourPoint> closed(u);
  for (int k = 24; k >= 1; --k) closed.push_back({0.0f, 0.8f * static_cast<float>(k), kZ, 7});
  closed.push_back({0, 0, kZ, 7});
  EXPECT_EQ(niv(), ContourFile().points(closed).point(0, 0, kZ, 7).end().bytes());
  EXPECT_EQ(plan(), ContourFile().bytes());
}

TEST_F(ChainingTest, FailedBridgeLeavesTheGapOpen) {
  const auto u = line({{0, 0}, {5, 0}, {10, 0}, {15, 0}, {20, 0}, {20, 5}, {20, 10}, {20, 15}, {20, 20}, {15, 20},
                       {10, 20}, {5, 20}, {0, 20}},
                      7);
  Residues r;  // on another level: not in the bridge list
  for (int k = 1; k <= 24; ++k) r.add(0.0f, 0.8f * static_cast<float>(k), kZ + 0.5f);
  write_plan(ContourFile().end().points(u).end());
  EXPECT_EQ(pass(50, 0, 0, 1, r), 0);
  EXPECT_EQ(closer_state().P, 50);
  EXPECT_EQ(plan(), ContourFile().end().points(u).end().bytes());
  EXPECT_EQ(niv(), ContourFile().bytes());
}

TEST_F(ChainingTest, BridgeToALaterPieceStartsJoinsThemNextPass) {
  // Two short pieces 3 apart, each too open to close on itself: the bridge of
  // pass 50 ends at the later piece's start, and pass 2 joins them.
  const auto a = line({{0, 0}, {4, 0}, {8, 0}, {12, 0}}, 1);
  const auto b = line({{15, 0}, {19, 0}, {23, 0}, {27, 0}}, 2);
  write_plan(ContourFile().end().points(a).end().end().points(b).end());
  EXPECT_EQ(pass(50), 1);
  EXPECT_EQ(plan(), ContourFile()
                        .end()
                        .points(a)
                        .point(12, 0, kZ, 1)
                        .point(15, 0, kZ, 2)
                        .end()
                        .points(b)
                        .end()
                        .bytes());
  EXPECT_EQ(pass(2, 1), 1);
  EXPECT_EQ(plan(), ContourFile().end().points(a).point(15, 0, kZ, 2).points(b).end().bytes());
  EXPECT_EQ(niv(), ContourFile().bytes());
}

}  // namespace
