// The passes of a level take the piece file that the previous pass wrote
// from memory: on seeded levels the pass schedule gives the same piece
// file, contour file and pass outcomes as passes that read every file back.
#include "programs/zlclose/chaining.h"
#include "programs/zlclose/closer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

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

constexpr std::int32_t kNivChannel = 60;

// A seeded level: circles cut into pieces (some short, some turned round,
// ends moved apart a little), shuffled, and residue points in some gaps.
struct Level {
  ContourFile file;
  // The three lists grow together, and entry i of each makes one point. The 99999 entry in front
  // counts towards nres, so the lists passed to chaplan are never empty.
  std::vector<float> rx{99999.0f}, ry{99999.0f}, rz{99999.0f};
  std::int32_t con3d = 0, nobord = 0;
};

// Every choice draws from one generator, so adding, removing or reordering a draw changes the rest
// of the level. The standard distributions and shuffle may also give other levels with another
// standard library.
Level make_level(unsigned seed) {
  std::mt19937 gen(seed);
  auto uniform = [&gen](double a, double b) { return std::uniform_real_distribution<double>(a, b)(gen); };
  auto pick = [&gen](int a, int b) { return std::uniform_int_distribution<int>(a, b)(gen); };
  Level level;
  const float z = static_cast<float>(pick(1, 9));
  level.con3d = pick(0, 4) == 0 ? 1 : 0;
  level.nobord = pick(0, 4) == 0 ? 1 : 0;
  std::vector<std::vector<ContourPoint>> pieces;
  const int circles = pick(1, 4);
  for (int c = 0; c < circles; ++c) {
    // Centres lie at least 50 apart and radii stay within 20, so points of neighbouring circles
    // keep at least 10 between them.
    const double cx = 60.0 * c + uniform(-5.0, 5.0), cy = uniform(-5.0, 5.0), r = uniform(4.0, 20.0);
    const int cuts = pick(1, 7);
    const int per = pick(3, 12);
    const int total = cuts * per;
    int k = 0;
    for (int p = 0; p < cuts; ++p) {
      // The last piece runs on to step total, the angle where the circle began. With total = 10
      // and a first piece of 4 points (steps 0 to 3), the last takes 10 - 3 + 1 = 8 points, steps
      // 3 to 10.
      const int points = p == cuts - 1 ? total - k + 1 : pick(1, per);
      std::vector<ContourPoint> piece;
      // About a third of the gaps range up to 3, the others up to 0.3.
      const double gap = uniform(0.0, 3.0) * (pick(0, 2) == 0 ? 1.0 : 0.1);
      for (int i = 0; i < points && k + i <= total; ++i) {
        // Dividing the gap by the radius gives an angle, so the piece's first point moves that
        // distance along the arc while the others stay in place.
        const double a = 2.0 * 3.14159265358979 * (k + i) / total + (i == 0 ? gap / r : 0.0);
        piece.push_back({static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a)), z,
                         pick(0, 50)});
      }
      // The residue point sits at the unmoved cut, where the piece before normally ends. About one
      // in four lies a unit higher than the level.
      if (pick(0, 2) == 0) {
        const double a = 2.0 * 3.14159265358979 * k / total;
        level.rx.push_back(static_cast<float>(cx + r * std::cos(a)));
        level.ry.push_back(static_cast<float>(cy + r * std::sin(a)));
        level.rz.push_back(pick(0, 3) == 0 ? z + 1.0f : z);
      }
      // Advancing by one less than the points makes the next piece start at the step where this
      // one ended. A piece of one point still advances by one, or the cut would not move.
      k += std::max(1, points - 1);
      if (pick(0, 3) == 0) std::reverse(piece.begin(), piece.end());
      if (!piece.empty()) pieces.push_back(piece);
    }
  }
  std::shuffle(pieces.begin(), pieces.end(), gen);
  for (const auto& piece : pieces) level.file.end().points(piece).end();
  return level;
}

class HeldPiecesTest : public closertest::PassTest {
 protected:

  struct Outcome {
    std::string plan, niv;
    // Three values go in per pass, so readers step by 3 and the first of each group is the changed
    // flag.
    std::vector<std::int32_t> passes;   // changed, pieces and file of every pass
    std::vector<zlclose::PieceRecord> left;
    bool closing = false;
  };

  // The level's pass schedule as the closer runs it, the passes keeping the
  // piece file in memory or reading every file back.
  Outcome run(const Level& level, bool held) {
    reset();
    write("tmp/plan1.tmp", level.file.bytes());
    std::filesystem::remove(dir.file("tmp/niv1.tmp"));
    std::int32_t status = 0;
    services::openuf(kNivChannel, "$TMP/niv1.tmp", 2, status);
    char name[200];
    services::field_set(name, 200, "$TMP/plan1.tmp");
    Outcome out;
    if (held) zlclose::pass_level_start();
    out.closing = zlclose::pass_schedule([&] {
      std::int32_t changed = 0;
      const auto nres = static_cast<std::int32_t>(level.rx.size());
      zlclose::chaplan(level.con3d, changed, nres, level.rx.data(), level.ry.data(), level.rz.data(), name, 200,
                       level.nobord, kNivChannel);
      zlclose::PassOutcome o;
      // The outcome is collected straight after chaplan, since the next pass replaces what these
      // calls report.
      o.file_left = zlclose::pass_file_opened();
      o.changed = changed == 1;
      o.pieces = zlclose::pass_piece_count();
      out.passes.insert(out.passes.end(), {changed, o.pieces, o.file_left ? 1 : 0});
      return o;
    });
    // Read before the level ends, so a held run gets its records from memory and a plain run from
    // the file.
    EXPECT_TRUE(zlclose::read_piece_records("$TMP/plan1.tmp", out.left));
    if (held) zlclose::pass_level_end();
    (void)services::channel_close(kNivChannel);
    // Both files are read after the level has ended and the channel is closed, so the comparison
    // is of what stands on disk.
    out.plan = read("tmp/plan1.tmp");
    out.niv = read("tmp/niv1.tmp");
    return out;
  }
};

// Exact float comparison is intended, as both runs must agree to the value. Lists of different
// lengths are unequal.
bool same(const std::vector<zlclose::PieceRecord>& a, const std::vector<zlclose::PieceRecord>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& p, const auto& q) {
    return p.x == q.x && p.y == q.y && p.z == q.z && p.v == q.v;
  });
}

TEST_F(HeldPiecesTest, SeededLevelsGiveTheFilesOfPassesThatReadEveryFileBack) {
  int passes = 0, joined = 0;
  for (unsigned seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Level level = make_level(seed);
    const Outcome plain = run(level, false);
    const Outcome held = run(level, true);
    EXPECT_EQ(held.plan, plain.plan);
    EXPECT_EQ(held.niv, plain.niv);
    EXPECT_EQ(held.passes, plain.passes);
    EXPECT_EQ(held.closing, plain.closing);
    EXPECT_TRUE(same(held.left, plain.left));
    passes += static_cast<int>(plain.passes.size() / 3);
    // Sums the changed flags of the plain run. Without the lower bounds below, levels on which no
    // pass did anything would satisfy every comparison.
    for (std::size_t i = 0; i < plain.passes.size(); i += 3) joined += plain.passes[i];
  }
  // The levels take several passes and join pieces.
  EXPECT_GT(passes, 400);
  EXPECT_GT(joined, 100);
}

TEST_F(HeldPiecesTest, AnEndOfTheRunWithinALevelLeavesTheFileAsThePassesWroteIt) {
  const Level level = make_level(7);
  char name[200];
  services::field_set(name, 200, "$TMP/plan1.tmp");
  // Runs a fixed number of passes without the schedule, so it sets P itself. It neither ends the
  // level nor closes the channel; that is left to the caller or to the end of the process.
  auto passes = [&](int count, bool held) {
    reset();
    write("tmp/plan1.tmp", level.file.bytes());
    std::int32_t status = 0;
    services::openuf(kNivChannel, "$TMP/niv1.tmp", 2, status);
    if (held) zlclose::pass_level_start();
    for (int P = 1; P <= count; ++P) {
      closer_state().P = P;
      std::int32_t changed = 0;
      const auto nres = static_cast<std::int32_t>(level.rx.size());
      zlclose::chaplan(level.con3d, changed, nres, level.rx.data(), level.ry.data(), level.rz.data(), name, 200,
                       level.nobord, kNivChannel);
    }
  };
  for (const int count : {1, 2}) {
    SCOPED_TRACE(count);
    passes(count, false);
    (void)services::channel_close(kNivChannel);
    const std::string want = read("tmp/plan1.tmp");
    // If the passes left the file unchanged, the final comparison could succeed without any pass
    // output having reached the disk.
    ASSERT_NE(want, level.file.bytes());
    // The statement runs in a child process whose memory is lost at its exit, while its files stay
    // in the shared directory. The parent can therefore check what the exit left in plan1.tmp,
    // with pass_level_end never called.
    EXPECT_EXIT(
        {
          passes(count, true);
          services::exit_process(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read("tmp/plan1.tmp"), want);
  }
}

TEST_F(HeldPiecesTest, ANewLevelAndPassesOutsideALevelReadTheFile) {
  // Six points one unit apart on y = 0. The value v and the start x0 tell which of the two files a
  // record came from.
  const auto piece = [](float x0, std::int32_t v) {
    std::vector<ContourPoint> pts;
    for (int i = 0; i < 6; ++i) pts.push_back({x0 + static_cast<float>(i), 0.0f, 1.0f, v});
    return pts;
  };
  const ContourFile first = ContourFile().end().points(piece(0.0f, 1)).end();
  const ContourFile second = ContourFile().end().points(piece(50.0f, 2)).end();
  std::vector<zlclose::PieceRecord> records;
  char name[200];
  services::field_set(name, 200, "$TMP/plan1.tmp");
  std::int32_t status = 0;
  services::openuf(kNivChannel, "$TMP/niv1.tmp", 2, status);
  // The residue list is a single 99999 entry, passed with a count of 1.
  const float none = 99999.0f;
  auto pass = [&] {
    std::int32_t changed = 0;
    closer_state().P = 3;
    zlclose::chaplan(0, changed, 1, &none, &none, &none, name, 200, 1, kNivChannel);
  };

  // Within a level the pass's own rewrite is what the next read gives.
  write("tmp/plan1.tmp", first.bytes());
  zlclose::pass_level_start();
  pass();
  ASSERT_TRUE(zlclose::read_piece_records("$TMP/plan1.tmp", records));
  ASSERT_GT(records.size(), 1u);
  // Record 0 comes from the leading end(), so the piece's first point is record 1.
  EXPECT_EQ(records[1].v, 1);
  // What the pass wrote is taken from memory, not read back.
  write("tmp/plan1.tmp", second.bytes());
  ASSERT_TRUE(zlclose::read_piece_records("$TMP/plan1.tmp", records));
  ASSERT_GT(records.size(), 1u);
  // The disk now holds v = 2, so a 1 here can come only from memory.
  EXPECT_EQ(records[1].v, 1);
  zlclose::pass_level_end();

  // The host's file of the next level is read, not the last level's pass.
  write("tmp/plan1.tmp", second.bytes());
  zlclose::pass_level_start();
  ASSERT_TRUE(zlclose::read_piece_records("$TMP/plan1.tmp", records));
  ASSERT_GT(records.size(), 1u);
  EXPECT_EQ(records[1].v, 2);
  EXPECT_EQ(records[1].x, 50.0f);
  zlclose::pass_level_end();

  // Outside a level every read goes to the file, even after a pass.
  pass();
  write("tmp/plan1.tmp", first.bytes());
  ASSERT_TRUE(zlclose::read_piece_records("$TMP/plan1.tmp", records));
  // The pass ran on the second file, which starts at x = 50. Reading 0 shows that the newly
  // written first file was read.
  EXPECT_EQ(records[1].x, 0.0f);
  (void)services::channel_close(kNivChannel);
}

}  // namespace
