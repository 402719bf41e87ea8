// The closer's levels computed on worker threads and done in turn on the
// calling thread: on seeded runs (levels that close whole, levels that
// bridge through residue points, levels left open, a level list longer than
// the piece files, a journal asked for) one thread and several leave the
// same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "programs/zlclose/closer.h"
#include "services/channels.h"
#include "services/environ.h"
#include "services/exits.h"
#include "services/platform.h"
#include "services/platform_testing.h"
#include "services/workers.h"
#include "tests/programs/zlclose/closer_fixture.h"

namespace {

using closertest::kZ;
using testsupport::ContourFile;
using testsupport::ContourPoint;

// One level: circles cut into pieces, some turned round, ends moved apart a
// little, shuffled; residue points in some gaps.
ContourFile seeded_level(std::mt19937& gen, float z, std::vector<ContourPoint>& residues) {
  auto uniform = [&gen](double a, double b) { return std::uniform_real_distribution<double>(a, b)(gen); };
  auto pick = [&gen](int a, int b) { return std::uniform_int_distribution<int>(a, b)(gen); };
  std::vector<std::vector<ContourPoint>> pieces;
  const int circles = pick(1, 8);
  for (int c = 0; c < circles; ++c) {
    const double cx = 70.0 * c + uniform(-5.0, 5.0), cy = uniform(-5.0, 5.0), r = uniform(8.0, 25.0);
    const int cuts = pick(1, 8);
    const int total = cuts * pick(4, 12);
    const bool open = pick(0, 9) == 0;  // a quarter left out: stays open
    int k = 0;
    for (int p = 0; p < cuts; ++p) {
      const int points = p == cuts - 1 ? total - k + 1 : pick(2, total / cuts + 2);
      std::vector<ContourPoint> piece;
      const double gap = pick(0, 3) == 0 ? uniform(0.0, 2.5) : uniform(0.0, 0.3);
      for (int i = 0; i < points && k + i <= (open ? 3 * total / 4 : total); ++i) {
        const double a = 2.0 * 3.14159265358979 * (k + i) / total + (i == 0 ? gap / r : 0.0);
        piece.push_back({static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a)), z,
                         pick(0, 50)});
      }
      if (pick(0, 5) == 0) {
        const double a = 2.0 * 3.14159265358979 * k / total;
        residues.push_back({static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a)), z, 0});
      }
      k += std::max(1, points - 1);
      if (pick(0, 3) == 0) std::reverse(piece.begin(), piece.end());
      if (piece.size() > 1) pieces.push_back(piece);
    }
  }
  std::shuffle(pieces.begin(), pieces.end(), gen);
  ContourFile file;
  for (const auto& piece : pieces) file.end().points(piece).end();
  return file;
}

// Writes to files fail from the n-th on (the disk is full), or only the
// n-th (room is made again at once); 0: none fails.
int g_writes_left = 0;
bool g_full_stays = true;
ssize_t full_disk_at(int fd, const void* buf, size_t n, off_t off) {
  bool fail = false;
  if (fd > 2 && g_writes_left != 0) {
    fail = g_writes_left < 0 || --g_writes_left == 0;
    if (fail) g_writes_left = g_full_stays ? -1 : 0;
  }
  if (!fail) return services::os::testing::default_syscalls().pwrite(fd, buf, n, off);
  errno = ENOSPC;
  return -1;
}

// A level whose passes close every piece but a short one far off (kept in
// the piece file with nobord): circles cut into pieces that share their
// ends, shuffled.
ContourFile closing_level(std::mt19937& gen, float z) {
  auto pick = [&gen](int a, int b) { return std::uniform_int_distribution<int>(a, b)(gen); };
  std::vector<std::vector<ContourPoint>> pieces;
  for (int c = pick(1, 12); c > 0; --c) {
    const double cx = 40.0 * c, cy = 40.0 * pick(0, 3), r = 10.0 + 0.5 * pick(0, 10);
    const int cuts = pick(2, 12), per = pick(2, 9);
    for (int p = 0; p < cuts; ++p) {
      std::vector<ContourPoint> piece;
      for (int k = 0; k <= per; ++k) {
        const double a = 2.0 * 3.14159265358979 * (p * per + k) / (cuts * per);
        piece.push_back({static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a)), z,
                         pick(0, 50)});
      }
      pieces.push_back(piece);
    }
  }
  pieces.push_back({{1000.0f, 0.0f, z, 1}, {1001.0f, 0.0f, z, 2}, {1001.0f, 2.0f, z, 3}});
  std::shuffle(pieces.begin(), pieces.end(), gen);
  ContourFile file;
  for (const auto& piece : pieces) file.end().points(piece).end();
  return file;
}

// A run's inputs of closing levels (nobord, so that the short pieces stay).
std::map<std::string, std::string> closing_inputs(unsigned seed, int levels) {
  std::mt19937 gen(seed);
  std::map<std::string, std::string> inputs;
  inputs["opt01"] = " 1.00 0.02 1 0\r\n";
  inputs["nobord.tmp"] = "";
  std::string list;
  for (int n = 1; n <= levels; ++n) {
    list += "   " + std::to_string(n) + "     " + std::to_string(n) + ".0\r\n";
    inputs["plan" + std::to_string(n) + ".tmp"] = closing_level(gen, kZ + static_cast<float>(n)).bytes();
  }
  inputs["level.tmp"] = list;
  return inputs;
}

class CloserThreads : public closertest::CloserRun {
 protected:
  // Every file of the exchange directory after a run of the closer in this
  // process with the given thread count (in a child, which ends the run).
  // full_at: the write that finds the disk full, each record written at once.
  std::map<std::string, std::string> run_with(std::int32_t threads, const std::map<std::string, std::string>& inputs,
                                              int full_at = 0, bool full_stays = true) {
    std::filesystem::remove_all(zone.tmp());
    std::filesystem::create_directories(zone.tmp());
    for (const auto& [name, bytes] : inputs) write_tmp(name, bytes);
    return run_in_place(threads, full_at, full_stays);
  }
  // The run on the exchange directory as it is.
  std::map<std::string, std::string> run_in_place(std::int32_t threads, int full_at = 0, bool full_stays = true) {
    const std::map<std::string, std::string> env = zone.environment();
    EXPECT_EXIT(
        {
          for (const auto& [name, value] : env) services::os::set_env(name, value);
          services::env::reset_for_tests();
          services::workers::set_threads_for_tests(threads);
          services::trap_floating_point_errors();
          if (full_at > 0) {
            services::channels::set_write_behind_for_tests(0);
            g_writes_left = full_at;
            g_full_stays = full_stays;
            services::os::testing::syscalls().pwrite = full_disk_at;
          }
          services::exit_process(zlclose::run_closer());
        },
        [](int) { return true; }, full_at > 0 ? "run-time error" : "");
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(zone.tmp())) {
      files[entry.path().filename().string()] = testsupport::read_file(entry.path().string());
    }
    return files;
  }
};

TEST_F(CloserThreads, SeededRunsLeaveTheFilesOfOneThread) {
  int contours = 0;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 gen(seed);
    std::map<std::string, std::string> inputs;
    inputs["opt01"] = " 1.00 0.02 1 0\r\n";
    const int levels = 40 + static_cast<int>(seed) * 7;
    // The level list names two levels more than there are piece files.
    std::string list;
    for (int n = 1; n <= levels + 2; ++n) list += "   " + std::to_string(n) + "     " + std::to_string(n) + ".0\r\n";
    inputs["level.tmp"] = list;
    std::vector<ContourPoint> residues;
    for (int n = 1; n <= levels; ++n) {
      inputs["plan" + std::to_string(n) + ".tmp"] = seeded_level(gen, kZ + static_cast<float>(n), residues).bytes();
    }
    if (seed % 2 == 0) {
      ContourFile r;
      for (const ContourPoint& p : residues) r.residue(p.x, p.y, p.z);
      inputs["residu.tmp"] = r.bytes();
    }
    if (seed % 3 == 0) inputs["nobord.tmp"] = "";
    if (seed % 2 == 1) inputs["opt02"] = " 1.0 1 1\r\n";  // a journal asked for
    const auto one = run_with(1, inputs);
    const auto several = run_with(4, inputs);
    ASSERT_EQ(one.size(), several.size());
    for (const auto& [name, bytes] : one) {
      SCOPED_TRACE(name);
      ASSERT_EQ(several.count(name), 1u);
      EXPECT_EQ(several.at(name), bytes);
      if (name.rfind("niv", 0) == 0) contours += static_cast<int>(bytes.size() / 18);
    }
    EXPECT_EQ(one.count("niv" + std::to_string(levels) + ".tmp"), 1u);
  }
  // The runs closed contours on many levels.
  EXPECT_GT(contours, 20000);
}

TEST_F(CloserThreads, APieceFileChangedAfterTheWorkersReadItIsTakenAsReadInItsTurn) {
  // Every third piece file names the one before: the level before rewrites
  // it after the workers have read it, and the level takes what its first
  // pass reads then.
  const std::map<std::string, std::string> inputs = closing_inputs(5, 24);
  auto run = [&](std::int32_t threads) {
    std::filesystem::remove_all(zone.tmp());
    std::filesystem::create_directories(zone.tmp());
    for (const auto& [name, bytes] : inputs) write_tmp(name, bytes);
    for (int n = 3; n <= 24; n += 3) {
      const std::string name = "plan" + std::to_string(n) + ".tmp";
      std::filesystem::remove(zone.tmp(name));
      std::filesystem::create_symlink("plan" + std::to_string(n - 1) + ".tmp", zone.tmp(name));
    }
    return run_in_place(threads);
  };
  const auto one = run(1);
  const auto several = run(4);
  EXPECT_EQ(several, one);
  ASSERT_EQ(one.count("niv24.tmp"), 1u);
  // A linked level finds what the level before kept, its short piece alone,
  // and writes it open: the first end record, then end, three points, end
  // (records of 16 bytes framed in 18, the start and end bytes).
  EXPECT_EQ(one.at("niv3.tmp").size(), 6u * 18u + 2u);
  EXPECT_GT(one.at("niv2.tmp").size(), 20u * 18u);
}

TEST_F(CloserThreads, AFullDiskLeavesTheFilesOfOneThread) {
  // Levels that close whole, so that the workers record them: the disk fills
  // while a level's contour records are written, while its piece file is
  // rewritten, or at the first level; the piece file that the end writes
  // is the one the passes had reached.
  std::map<std::string, std::string> inputs = closing_inputs(17, 30);
  inputs["opt02"] = " 1.0 1 1\r\n";
  for (const bool stays : {true, false}) {
    for (const int full_at : {3, 40, 333, 1200, 2500, 4000}) {
      SCOPED_TRACE(testing::Message() << "write " << full_at << (stays ? " and after" : " alone"));
      const auto one = run_with(1, inputs, full_at, stays);
      const auto several = run_with(4, inputs, full_at, stays);
      EXPECT_EQ(several, one);
    }
  }
}

}  // namespace
