// The grid of piece ends that the chaining passes search: every point within
// reach is among a search's candidates, what it cannot place it refuses, and
// on seeded levels full of ties and exact threshold distances the passes
// leave the files and outcomes of the plain search over every piece, traps
// included.
#include "programs/zlclose/reach_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "calclib/maths.h"
#include "programs/zlclose/chaining.h"
#include "programs/zlclose/closer.h"
#include "services/channels.h"
#include "services/exits.h"
#include "services/field.h"
#include "services/fichfuns.h"
#include "tests/support/contour_records.h"
#include "tests/programs/zlclose/pass_fixture.h"
#include "tests/support/env_fixture.h"

namespace {

using testsupport::ContourFile;
using testsupport::ContourPoint;
using zlclose::closer_state;
using zlclose::ReachGrid;

float dist(float ax, float ay, float bx, float by) {
  float d = 0.0f;
  calclib::dist3d(ax, ay, 0.0f, bx, by, 0.0f, d);
  return d;
}

TEST(ReachGrid, EveryPointWithinReachIsACandidate) {
  // Points on a lattice of the reach and near the cell edges (multiples of
  // twice the reach, a hair either side), and scattered ones.
  for (const float reach : {1.0e-15f, 0.015f, 1.5f, 4.0f, 3.0e5f}) {
    SCOPED_TRACE(reach);
    std::mt19937 gen(static_cast<unsigned>(reach * 1000.0f) + 11u);
    std::uniform_int_distribution<int> cell(-6, 6);
    std::uniform_real_distribution<float> off(-3.0f, 3.0f);
    std::vector<std::pair<float, float>> pts;
    const float width = 2.0f * reach * (1.0f + 1.0f / 1024.0f);
    for (int i = 0; i < 400; ++i) {
      const float base = 12.0f * reach;  // away from the origin, both signs
      switch (i % 4) {
        case 0: pts.emplace_back(base + reach * static_cast<float>(cell(gen)), -base + 0.5f * reach * static_cast<float>(cell(gen))); break;
        case 1: pts.emplace_back(width * static_cast<float>(cell(gen)), std::nextafter(width * static_cast<float>(cell(gen)), 0.0f)); break;
        case 2: pts.emplace_back(std::nextafter(width * static_cast<float>(cell(gen)) + 0.5f * width, 1e30f), -width * static_cast<float>(cell(gen))); break;
        default: pts.emplace_back(reach * off(gen), reach * off(gen)); break;
      }
    }
    ReachGrid grid;
    ASSERT_TRUE(grid.reset(reach, 10));  // grows past the room it was given
    for (std::size_t i = 0; i < pts.size(); ++i) ASSERT_TRUE(grid.add(pts[i].first, pts[i].second, static_cast<std::int32_t>(i)));
    int within = 0;
    std::size_t looked = 0;
    for (const auto& [qx, qy] : pts) {
      std::vector<std::int32_t> near;
      ASSERT_TRUE(grid.near(qx, qy, near));
      looked += near.size();
      for (std::size_t i = 0; i < pts.size(); ++i) {
        if (dist(qx, qy, pts[i].first, pts[i].second) > reach) continue;
        ++within;
        EXPECT_NE(std::find(near.begin(), near.end(), static_cast<std::int32_t>(i)), near.end())
            << "(" << pts[i].first << ", " << pts[i].second << ") from (" << qx << ", " << qy << ")";
      }
    }
    // Many pairs lie within reach, and a search looks at far fewer points
    // than there are.
    EXPECT_GT(within, 2 * static_cast<int>(pts.size()));
    EXPECT_LT(looked, pts.size() * pts.size() / 4);
  }
}

TEST(ReachGrid, RefusesReachesAndPointsItCannotPlace) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  ReachGrid grid;
  for (const float reach : {nan, inf, -inf, -1.0f, 0.0f, 1.0e-16f}) {
    SCOPED_TRACE(reach);
    EXPECT_FALSE(grid.reset(reach, 4));
    EXPECT_FALSE(grid.placeable(0.0f, 0.0f));
  }
  // Reach 1e-3: cells of about 2e-3, numbered within 2^30, so placed up to
  // about 2.15e6; reach 1e12: placed up to 1e18 only.
  struct Case {
    float reach, x, y;
    bool placed;
  };
  const Case cases[] = {{1.0e-3f, 2.0e6f, -2.0e6f, true},   {1.0e-3f, 2.3e6f, 0.0f, false},
                        {1.0e-3f, 0.0f, -2.3e6f, false},  {1.0e12f, 9.0e17f, -9.0e17f, true},
                        {1.0e12f, 1.1e18f, 0.0f, false},  {1.0f, nan, 0.0f, false},
                        {1.0f, 0.0f, inf, false},         {1.0f, -inf, 0.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reach << " (" << c.x << ", " << c.y << ")");
    ASSERT_TRUE(grid.reset(c.reach, 4));
    EXPECT_EQ(grid.placeable(c.x, c.y), c.placed);
    EXPECT_EQ(grid.add(c.x, c.y, 1), c.placed);
    std::vector<std::int32_t> near;
    EXPECT_EQ(grid.near(c.x, c.y, near), c.placed);
    EXPECT_EQ(near.size(), c.placed ? 1u : 0u);
  }
}

// A seeded level of pieces on a lattice of half units: ends shared by
// several pieces, ends exactly 1.5, 2, 3 or 4 apart (the join and closing
// distances with D = 1), short pieces, pieces turned round, closed loops and
// loops that close within a threshold.
struct Level {
  ContourFile file;
  std::int32_t con3d = 0, nobord = 0;
};

Level lattice_level(unsigned seed) {
  std::mt19937 gen(seed);
  auto pick = [&gen](int a, int b) { return std::uniform_int_distribution<int>(a, b)(gen); };
  Level level;
  level.con3d = pick(0, 5) == 0 ? 1 : 0;
  level.nobord = pick(0, 4) == 0 ? 1 : 0;
  const float z = 0.5f * static_cast<float>(pick(0, 8));
  const float span = static_cast<float>(pick(4, 40));
  const int count = pick(1, 70);
  std::vector<std::vector<ContourPoint>> pieces;
  float ex = 0.0f, ey = 0.0f;
  const std::pair<float, float> gaps[] = {{0.0f, 0.0f}, {1.5f, 0.0f}, {0.0f, -2.0f}, {3.0f, 0.0f},
                                          {0.0f, 4.0f}, {0.5f, 0.5f}, {-1.5f, 0.0f}};
  for (int p = 0; p < count; ++p) {
    std::vector<ContourPoint> piece;
    float x = 0.5f * static_cast<float>(pick(0, static_cast<int>(2.0f * span)));
    float y = 0.5f * static_cast<float>(pick(0, static_cast<int>(2.0f * span)));
    if (p > 0 && pick(0, 2) != 0) {
      const auto& g = gaps[pick(0, 6)];
      x = ex + g.first;
      y = ey + g.second;
    }
    const int shape = pick(0, 4);
    const int points = pick(1, 14);
    for (int i = 0; i < points; ++i) {
      piece.push_back({x, y, z, pick(0, 30)});
      x += 0.5f * static_cast<float>(pick(-3, 3));
      y += 0.5f * static_cast<float>(pick(-3, 3));
      if (pick(0, 9) == 0) piece.push_back(piece.back());  // a repeated point
    }
    if (shape == 0 && piece.size() > 3) piece.push_back(piece.front());       // closed
    if (shape == 1 && piece.size() > 3) piece.push_back({piece.front().x + 1.5f, piece.front().y, z, 3});
    if (pick(0, 3) == 0) std::reverse(piece.begin(), piece.end());
    ex = piece.back().x;
    ey = piece.back().y;
    pieces.push_back(piece);
  }
  // Some pieces twice, so that ends coincide exactly.
  for (int d = pick(0, 3); d > 0; --d) pieces.push_back(pieces[static_cast<std::size_t>(pick(0, count - 1))]);
  std::shuffle(pieces.begin(), pieces.end(), gen);
  for (const auto& piece : pieces) level.file.end().points(piece).end();
  return level;
}

constexpr std::int32_t kNivChannel = 61;

class ChainingGridTest : public closertest::PassTest {
 protected:
  void TearDown() override {
    zlclose::chaining::set_plain_search_for_tests(false);
    PassTest::TearDown();
  }
  static void reset(bool plain) {
    PassTest::reset();
    zlclose::chaining::set_plain_search_for_tests(plain);
  }

  struct Outcome {
    std::string plan, niv;
    std::vector<std::int32_t> passes;  // changed and pieces of every pass
    bool closing = false;
  };

  // The pass schedule of one level over plan1.tmp, the piece file kept in
  // memory as the closer keeps it.
  Outcome level_passes(const ContourFile& file, std::int32_t con3d, std::int32_t nobord, bool plain) {
    reset(plain);
    write("tmp/plan1.tmp", file.bytes());
    std::filesystem::remove(dir.file("tmp/niv1.tmp"));
    Outcome out;
    out.closing = run_level(con3d, nobord, &out.passes);
    out.plan = read("tmp/plan1.tmp");
    out.niv = read("tmp/niv1.tmp");
    return out;
  }

  static bool run_level(std::int32_t con3d, std::int32_t nobord, std::vector<std::int32_t>* passes) {
    std::int32_t status = 0;
    services::openuf(kNivChannel, "$TMP/niv1.tmp", 2, status);
    char name[200];
    services::field_set(name, 200, "$TMP/plan1.tmp");
    const float none = 99999.0f;
    zlclose::pass_level_start();
    const bool closing = zlclose::pass_schedule([&] {
      std::int32_t changed = 0;
      zlclose::chaplan(con3d, changed, 1, &none, &none, &none, name, 200, nobord, kNivChannel);
      zlclose::PassOutcome o;
      o.file_left = zlclose::pass_file_opened();
      o.changed = changed == 1;
      o.pieces = zlclose::pass_piece_count();
      if (passes != nullptr) passes->insert(passes->end(), {changed, o.pieces});
      return o;
    });
    zlclose::pass_level_end();
    (void)services::channel_close(kNivChannel);
    return closing;
  }
};

TEST_F(ChainingGridTest, SeededLevelsGiveTheFilesOfThePlainSearch) {
  int joined = 0, closed = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Level level = lattice_level(seed);
    const Outcome plain = level_passes(level.file, level.con3d, level.nobord, true);
    const Outcome grid = level_passes(level.file, level.con3d, level.nobord, false);
    ASSERT_EQ(grid.plan, plain.plan);
    ASSERT_EQ(grid.niv, plain.niv);
    ASSERT_EQ(grid.passes, plain.passes);
    ASSERT_EQ(grid.closing, plain.closing);
    for (std::size_t i = 0; i < plain.passes.size(); i += 2) joined += plain.passes[i];
    closed += plain.niv.size() > ContourFile().end().bytes().size() ? 1 : 0;
  }
  // The levels join pieces over many passes and close contours.
  EXPECT_GT(joined, 300);
  EXPECT_GT(closed, 150);
}

TEST_F(ChainingGridTest, AClosedPieceIsSearchedAtItsMovedEnds) {
  // Piece A's first and last segments cross at (50, 0.5), 50 from its ends:
  // closed in pass 3, its ends move there. Piece B's ends then lie within
  // 3 of A's, so B waits for a later pass.
  ContourFile file;
  file.end().points({{0, 0, 1, 1}, {100, 1, 1, 1}, {110, 10, 1, 1}, {100, 0, 1, 1}, {0, 1, 1, 1}}).end();
  file.end().points({{52, 0.5f, 1, 2}, {60, 0.5f, 1, 2}, {60, 8, 1, 2}, {52, 8, 1, 2}, {52, 1, 1, 2}}).end();
  const Outcome plain = level_passes(file, 0, 0, true);
  const Outcome grid = level_passes(file, 0, 0, false);
  EXPECT_EQ(grid.passes, plain.passes);
  EXPECT_EQ(grid.plan, plain.plan);
  EXPECT_EQ(grid.niv, plain.niv);
  // Pass 3 closes A only; B is left for pass 50.
  ASSERT_GE(plain.passes.size(), 8u);
  EXPECT_EQ(plain.passes[7], 1);
}

TEST_F(ChainingGridTest, FarEndsAndTrapsAreThoseOfThePlainSearch) {
  // Ends the grid cannot place are searched plainly: two ends so far apart
  // that their distance overflows stop the run with the floating-point trap
  // at the same point, leaving the same files; ends as far out as the grid
  // places never overflow. A distance unit of 1e12 gives cells so wide that
  // the farthest placed coordinate is the bound.
  struct Case {
    const char* what;
    float far;
    int status;
  };
  const Case cases[] = {{"placed", 9.0e17f, 0}, {"beyond the cells", 2.0e19f, 1}, {"infinite", 3.0e38f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContourFile file;
    for (int p = 0; p < 6; ++p) {
      const float x0 = 3.0e12f * static_cast<float>(p) - 9.0e13f;
      file.end().point(x0, 0.0f, 1.0f, p).point(x0 + 1.0e12f, 0.0f, 1.0f, p).point(x0 + 2.0e12f, 5.0e11f, 1.0f, p).end();
    }
    // (x stays below the break value.)
    file.end().point(-c.far, c.far, 1.0f, 7).point(-c.far, 0.5f * c.far, 1.0f, 7).end();
    file.end().point(-c.far, -c.far, 1.0f, 8).point(-0.5f * c.far, -c.far, 1.0f, 8).end();
    std::string left[2];
    for (const bool plain : {true, false}) {
      reset(plain);
      closer_state().D = 1.0e12f;
      write("tmp/plan1.tmp", file.bytes());
      std::filesystem::remove(dir.file("tmp/niv1.tmp"));
      EXPECT_EXIT(
          {
            services::trap_floating_point_errors();
            (void)run_level(0, 1, nullptr);
            services::exit_process(0);
          },
          ::testing::ExitedWithCode(c.status), c.status == 0 ? "" : "floating-point");
      left[plain ? 0 : 1] = read("tmp/plan1.tmp") + "|" + read("tmp/niv1.tmp");
    }
    EXPECT_EQ(left[1], left[0]);
  }
}

}  // namespace
