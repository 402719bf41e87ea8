// pathlift's rewrite of the result file against failures of the file system
// and abrupt ends: the run is made in a forked child calling the program's
// entry, with the k-th write, rename or unlink failing (a full disk, an I/O
// error), or with the process ending at once at that call, for every k up to
// the calls of a whole run. After each trial the result file is the old path
// or the new one, whole; an old path goes with the old safety height; and the
// next run, once the host has cleared the failed run's trace, succeeds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "calclib/partbase.h"
#include "calclib/units.h"
#include "programs/finishers/pathlift/pathlift.h"
#include "programs/zlclose/dropbase.h"
#include "programs/zlclose/facebase.h"
#include "records/journal.h"
#include "records/locks.h"
#include "records/recfile.h"
#include "services/channels.h"
#include "services/environ.h"
#include "services/exits.h"
#include "services/messages.h"
#include "services/platform.h"
#include "services/reperes.h"
#include "services/trterror.h"
#include "tests/programs/finishers/pathlift/pathlift_child.h"
#include "tests/programs/finishers/pathlift/pathlift_zone.h"
#include "tests/support/crash_loop.h"
#include "tests/support/multiprocess.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace pathlift {
namespace {

namespace crash = testsupport::crash;

// The calls that a trial makes go wrong: writes, renames and unlinks.
constexpr crash::Calls kCounted = crash::kWrites | crash::Rename | crash::Unlink;

enum class Mode { Fail, End, Full };

// Fail: the k-th call fails; End: the process ends at it; Full: the disk is
// full from the k-th write on.
crash::Fault fault_of(Mode mode) {
  crash::Fault f;
  f.calls = kCounted;
  if (mode == Mode::End) f.action = crash::Action::Exit;
  if (mode == Mode::Full) {
    f.calls = crash::kWrites;
    f.error = ENOSPC;
    f.sticky = true;
  }
  return f;
}

// A run with nothing going wrong.
int clean_run(const testsupport::ZoneFixture& zf) {
  std::fflush(stdout);   // a child that exits would write the parent's buffer again
  return crash::run_with_fault(crash::Fault{}, [&] { return testing::run_in_child(zf, "/dev/null"); }, 30000).status;
}

std::string result_of(const testsupport::ZoneFixture& zf) { return testsupport::read_file(zf.zone("outil1.res")); }

// The zone before a trial: key 41 already holds the safety height 8 (a first
// run without a face base stores what the .zma file gives), the face base is
// in place and the result file holds the host's path.
void prepare(testsupport::ZoneFixture& zf) {
  testing::write_parameters(zf);
  testing::write_safety_height(zf);
  testsupport::write_file(zf.zone("outil1.res"), testing::host_path());
  const testsupport::RunResult r = zf.run(KVL_PROGRAM_PATHLIFT);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_FALSE(testing::key41_heights(zf).empty());
  testing::write_face_base(zf);
}

struct Tally {
  int failures = 0;
  int unreadable_zma = 0;
  int silent = 0;
};

// Every trial of one mode: k = 1, 2, ... up to the calls of a clean run.
void crash_loop(Mode mode) {
  // The new path, from a run with nothing going wrong.
  std::string want;
  {
    testsupport::ZoneFixture zf;
    prepare(zf);
    ASSERT_EQ(clean_run(zf), 0);
    want = result_of(zf);
    ASSERT_NE(want, testing::host_path());
  }
  std::optional<testsupport::ZoneFixture> zf;
  testsupport::TempDir out;
  const std::string console_file = out.file("console");
  Tally tally;
  const crash::Fault fault = fault_of(mode);
  const crash::LoopResult loop = crash::crash_loop(
      fault,
      [&] {
        zf.emplace();
        prepare(*zf);
        std::fflush(stdout);
      },
      [&] { return testing::run_in_child(*zf, console_file); },
      [&](int k, const crash::Trial& t) {
        crash::Fault at = fault;
        at.k = k;
        SCOPED_TRACE(crash::describe(at) + ", status " + std::to_string(t.status));
        const std::string console = testsupport::read_file(console_file);
        bool sound = t.status != testsupport::kChildTimedOut;
        EXPECT_NE(t.status, testsupport::kChildTimedOut);

        const std::string got = result_of(*zf);
        const bool old_path = got == testing::host_path();
        const bool new_path = got == want;
        EXPECT_TRUE(old_path || new_path) << got;
        sound = sound && (old_path || new_path);
        // A run that leaves the old path never ends as if it had done its work.
        if (old_path && t.status == 0) ++tally.silent;
        EXPECT_FALSE(old_path && t.status == 0) << console;
        sound = sound && !(old_path && t.status == 0);
        if (old_path) {
          // The raised height is never stored without the path it belongs to.
          // (A full disk may leave the .zma file unreadable: the safety-height
          // store itself rewrites it in place.)
          const float zma = testing::zma_height(*zf);
          const bool zma_ok = zma == 8.0f || (mode == Mode::Full && std::isnan(zma));
          EXPECT_TRUE(zma_ok) << zma;
          sound = sound && zma_ok;
          if (std::isnan(zma)) ++tally.unreadable_zma;
          for (float v : testing::key41_heights(*zf)) {
            EXPECT_FLOAT_EQ(v, 8.0f);
            sound = sound && v == 8.0f;
          }
        }

        // The host clears the trace of a failed run before it starts the next.
        std::filesystem::remove(zf->tmp("erreur.tmp"));
        const int next = clean_run(*zf);
        EXPECT_EQ(next, 0);
        EXPECT_EQ(result_of(*zf), want);
        EXPECT_FLOAT_EQ(testing::zma_height(*zf), testing::kZsafe);
        const std::vector<float> heights = testing::key41_heights(*zf);
        bool stored = !heights.empty();
        for (float v : heights) stored = stored && v == testing::kZsafe;
        EXPECT_TRUE(stored);
        sound = sound && next == 0 && result_of(*zf) == want && testing::zma_height(*zf) == testing::kZsafe && stored;
        if (!sound) ++tally.failures;
      });
  // Channel writes are buffered, so one run makes few calls: every one of them is tried.
  EXPECT_GE(loop.trials, 10);
  const char* name = mode == Mode::Fail ? "failing call" : mode == Mode::End ? "ending at call" : "disk full from write";
  std::printf("%s: %d trials, %d failures, %d unreadable .zma files, %d old paths with status 0\n", name, loop.trials,
              tally.failures, tally.unreadable_zma, tally.silent);
}

TEST(PathliftCrash, EveryFailingCallLeavesAWholePath) { crash_loop(Mode::Fail); }
TEST(PathliftCrash, EndingAtEveryCallLeavesAWholePath) { crash_loop(Mode::End); }
TEST(PathliftCrash, DiskFullFromEveryCallLeavesAWholePath) { crash_loop(Mode::Full); }

}  // namespace
}  // namespace pathlift
