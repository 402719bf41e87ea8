// Sixteen pathlift runs started at once on one tool, as a host that runs
// several operations in one zone does (each run with an exchange directory
// of its own): the runs follow each other on the tool's lock, every one ends
// normally, and the result file is at every moment a whole path, in the end
// the path of a single run.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/programs/finishers/pathlift/pathlift_zone.h"
#include "tests/support/multiprocess.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace pathlift {
namespace {

constexpr int kRuns = 16;
constexpr int kRounds = 3;

// The host's path with a long last contour, so that the runs' rewrites
// overlap in time.
std::string long_path() {
  std::string text = testing::host_path();
  for (int i = 0; i < 20000; ++i) text += testing::point_line(90.0f + 0.001f * static_cast<float>(i), 30, 20, -1003);
  return text;
}

TEST(PathliftParallel, RunsOnOneToolEachLeaveAWholePath) {
  testsupport::ZoneFixture zf;
  testing::write_zone(zf);
  const std::string result = zf.zone("outil1.res");
  const std::string host = long_path();
  testsupport::write_file(result, host);
  // A single run gives the path that every run must leave; it also stores
  // the safety height under key 41, where the runs below read it.
  const testsupport::RunResult first = zf.run(KVL_PROGRAM_PATHLIFT);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string want = testsupport::read_file(result);
  ASSERT_NE(want, host);

  // An exchange directory for each run, with its operation parameters.
  testsupport::TempDir exchange;
  std::vector<testsupport::RunOptions> options(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    const std::string dir = exchange.file("tmp" + std::to_string(i));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(zf.tmp("outil.par"), dir + "/outil.par");
    options[static_cast<std::size_t>(i)].env = zf.environment();
    options[static_cast<std::size_t>(i)].env["KVLTMPDIR"] = dir;
  }

  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    testsupport::write_file(result, host);
    testsupport::Shared<std::atomic<int>> finished;
    testsupport::Shared<std::atomic<int>> torn;
    testsupport::Shared<std::atomic<int>> looks;
    // The last child watches the result file while the others run.
    const std::vector<int> statuses = testsupport::run_together(kRuns + 1, [&](int index) {
      if (index == kRuns) {
        while (finished->load() < kRuns) {
          const std::string now = testsupport::read_file(result);
          if (now != want && now != host) torn->fetch_add(1);
          looks->fetch_add(1);
        }
        return 0;
      }
      const testsupport::RunResult r =
          testsupport::run_program(KVL_PROGRAM_PATHLIFT, options[static_cast<std::size_t>(index)]);
      finished->fetch_add(1);
      return r.status == 0 && r.err.empty() && r.out.find("Stop") == std::string::npos ? 0 : 1;
    });
    for (int i = 0; i < kRuns; ++i) EXPECT_EQ(statuses[static_cast<std::size_t>(i)], 0) << "run " << i;
    EXPECT_EQ(torn->load(), 0) << "of " << looks->load() << " looks";
    EXPECT_GT(looks->load(), 0);
    EXPECT_EQ(testsupport::read_file(result), want);
    EXPECT_FLOAT_EQ(testing::zma_height(zf), testing::kZsafe);
    for (float v : testing::key41_heights(zf)) EXPECT_FLOAT_EQ(v, testing::kZsafe);
    for (const auto& e : std::filesystem::directory_iterator(zf.zone())) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name.rfind("outil1.res.", 0), std::string::npos) << name;
      EXPECT_EQ(name.find(".lck"), std::string::npos) << name;
    }
    for (const auto& o : options) EXPECT_FALSE(std::filesystem::exists(o.env.at("KVLTMPDIR") + "/erreur.tmp"));
  }
}

}  // namespace
}  // namespace pathlift
