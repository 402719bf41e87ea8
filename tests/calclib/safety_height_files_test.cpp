// The tool's safety height on disk under kills, failing calls, parallel runs
// and a full disk: the .zma file and key 41 of the journal are always the old
// version or the new one, whole, and the next run finds one key-41 record.
#include "calclib/levels.h"

#include "records/journal.h"
#include "records/locks.h"
#include "records/zone.h"
#include "services/channels.h"
#include "services/field.h"
#include "services/platform_testing.h"
#include "services/trterror.h"
#include "tests/support/crash_loop.h"
#include "tests/calclib/tool_zone_fixture.h"
#include "tests/support/crash_faults.h"
#include "tests/support/multiprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace calclib {
namespace {

namespace crash = testsupport::crash;

constexpr std::int32_t kChannel = 12;
constexpr std::int32_t kTool = 12;

// Exit statuses of the runs in the children.
enum RunResult : int {
  kRunOk = 0,
  kNotFound = 1,
  kWrongValue = 2,
  kKey41Count = 3,
  kNotStored = 4,
};

class SafetyHeightFiles : public testsupport::ToolZoneTest {
 protected:
  std::pair<int, int> loop_over_calls(const std::function<void()>& prepare, const std::function<void()>& body,
                                      float old_height, float new_height);
  void SetUp() override {
    ToolZoneTest::SetUp();
    // Locks of killed runs go after 50 ms; polls every 2 ms.
    records::locks::set_timings_for_tests(records::LockTimings{2, 50});
  }
  void TearDown() override {
    records::locks::reset_for_tests();
    ToolZoneTest::TearDown();
  }
  // A zone holding only the .zma file of the tool (no journal, no lock, no scratch).
  void zone_with_zma(const std::string& zma) {
    for (const auto& e : std::filesystem::directory_iterator(dir.file("zone"))) {
      std::filesystem::remove_all(e.path());
    }
    write("zone/outil12.zma", zma);
  }
  std::vector<std::string> names_without_locks() const {
    std::vector<std::string> out;
    for (const std::string& n : zone_files()) {
      if (n.find(".lck") == std::string::npos) out.push_back(n);
    }
    return out;
  }
  std::vector<std::string> zone_files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("zone"))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The key-41 records of the tool's journal, counted in this process.
  static int key41_records() {
    int count = 0;
    std::int32_t record = 0;
    for (;;) {
      services::FixedText<kSafetyTextLen> field;
      (void)records::journal_get_f(kTool, record, kSafetyKey, field.data(), field.size());
      if (record <= 0) break;
      ++count;
    }
    records::journal::reset_for_tests();
    return count;
  }
  // The next run of a program: reads the height, which must be `want`, and
  // counts the key-41 records, which must be one.
  static int next_run(float one, float other) {
    float zsafe = 0.0f;
    std::int32_t found = 0;
    lizsec(kChannel, kTool, zsafe, found);
    if (found != 1) return kNotFound;
    if (zsafe != one && zsafe != other) return kWrongValue;
    return key41_records() == 1 ? kRunOk : kKey41Count;
  }
  // The console of the children stays out of the test's output.
  static void quiet_console() {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
  }
  static int run_in_child(const std::function<int()>& body) {
    testsupport::ChildProcess child([&] {
      quiet_console();
      return body();
    });
    return child.wait(20000);
  }
};

// ---- kills and failing calls ------------------------------------------------------

// Runs `body` with each write, rename or unlink failing in turn, then with
// the process ending at each call in turn. After every trial the .zma file
// and key 41 hold the old height or the new one, whole, no journal has zero
// bytes, a failing call leaves no scratch file, and the next run reads one of
// the two heights from a single key-41 record. Returns trials and failures.
std::pair<int, int> SafetyHeightFiles::loop_over_calls(const std::function<void()>& prepare,
                                                       const std::function<void()>& body, float old_height,
                                                       float new_height) {
  int trials = 0;
  int failures = 0;
  for (const crash::Fault& fault : testsupport::failures_and_kills()) {
    const crash::LoopResult r = crash::crash_loop(
        fault, prepare,
        [&] {
          quiet_console();
          body();
          return kRunOk;
        },
        [&](int k, const crash::Trial& trial) {
          crash::Fault f = fault;
          f.k = k;
          SCOPED_TRACE(crash::describe(f));
          bool bad = false;
          float v = 0.0f;
          const std::string zma = read("zone/outil12.zma");
          const bool zma_whole = read_safety_value(zma, v) && (v == old_height || v == new_height);
          EXPECT_TRUE(zma_whole) << "'" << zma << "'";
          bad |= !zma_whole;
          if (exists("zone/outil12.inf")) {
            const auto size = std::filesystem::file_size(dir.file("zone/outil12.inf"));
            EXPECT_GT(size, 0u);
            bad |= size == 0;
          }
          if (trial.status != crash::kAbruptExit) {
            for (const std::string& n : zone_files()) {
              EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
              bad |= n.find(".tmp") != std::string::npos;
            }
          }
          const int next = run_in_child([&] { return next_run(old_height, new_height); });
          EXPECT_EQ(next, kRunOk);
          bad |= next != kRunOk;
          failures += bad ? 1 : 0;
        });
    EXPECT_GT(r.trials, 5);
    trials += r.trials;
  }
  return {trials, failures};
}

// The store of key 41 from a .zma file into a new journal.
TEST_F(SafetyHeightFiles, ConvertingAZmaSurvivesAKillOrAFailureAtEveryCall) {
  const auto [trials, failures] = loop_over_calls(
      [&] { zone_with_zma(" 33.25\r\n"); },
      [] {
        float zsafe = 0.0f;
        std::int32_t found = 0;
        lizsec(kChannel, kTool, zsafe, found);
      },
      33.25f, 33.25f);
  std::printf("key-41 store from a .zma: %d trials, %d failed\n", trials, failures);
}

// A new height over the .zma file and key 41 of an existing journal.
TEST_F(SafetyHeightFiles, StoringANewHeightSurvivesAKillOrAFailureAtEveryCall) {
  const auto [trials, failures] = loop_over_calls(
      [&] {
        zone_with_zma(" 33.25\r\n");
        std::int32_t status = 0;
        eczsec(kTool, 33.25f, status);
        ASSERT_EQ(status, 1);
        reset_modules();
      },
      [] {
        std::int32_t status = 0;
        eczsec(kTool, 40.0f, status);
      },
      33.25f, 40.0f);
  std::printf("key-41 rewrite: %d trials, %d failed\n", trials, failures);
}

// ---- parallel runs ----------------------------------------------------------------

TEST_F(SafetyHeightFiles, SixteenParallelStoresIntoANewJournalLeaveOneRecord) {
  int failures = 0;
  const int rounds = 4;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    zone_with_zma(" 7.5\r\n");
    const std::vector<int> statuses = testsupport::run_together(16, [&](int i) {
      quiet_console();
      if (i % 2 == 0) {
        // As the slicer converts a .zma file ...
        float zsafe = 0.0f;
        std::int32_t found = 0;
        lizsec(kChannel, kTool, zsafe, found);
        return found == 1 ? kRunOk : kNotFound;
      }
      // ... and as it stores a new height.
      std::int32_t status = 0;
      eczsec(kTool, 7.5f, status);
      return status == 1 ? kRunOk : kNotStored;
    }, 30000);
    for (int s : statuses) EXPECT_EQ(s, kRunOk);
    const int count = key41_records();
    EXPECT_EQ(count, 1);
    failures += count == 1 ? 0 : 1;
  }
  std::printf("16 parallel key-41 stores: %d rounds, %d with more than one record\n", rounds, failures);
}

// ---- a full disk --------------------------------------------------------------------

// Every write of the run fails with ENOSPC, as the slicer meets a full zone
// directory: the run stops with a message naming the file, and no file of
// the zone changes.
TEST_F(SafetyHeightFiles, AFullDiskStopsTheRunNamingTheFileAndChangesNothing) {
  struct Case {
    const char* what;
    bool journal_first;   // a journal with key 41 exists; the run stores a new height
  };
  for (const Case c : {Case{"converting a .zma file", false}, Case{"storing a new height", true}}) {
    SCOPED_TRACE(c.what);
    zone_with_zma(" 33.25\r\n");
    if (c.journal_first) {
      std::int32_t status = 0;
      eczsec(kTool, 33.25f, status);
      ASSERT_EQ(status, 1);
      reset_modules();
    }
    const std::vector<std::string> before_names = zone_files();
    std::vector<std::string> before;
    for (const std::string& n : before_names) before.push_back(read("zone/" + n));

    const std::string console = dir.file("console.txt");
    crash::Fault full;
    full.calls = crash::kWrites;
    full.k = 1;
    full.error = ENOSPC;
    full.sticky = true;
    const crash::Trial t = crash::run_with_fault(full, [&] {
      const int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (out >= 0) ::dup2(out, 1);
      if (c.journal_first) {
        std::string failure;
        (void)store_safety_height(kTool, 40.0f, failure);
        if (!failure.empty()) services::trace_stop(failure);
      } else {
        float zsafe = 0.0f;
        std::int32_t found = 0;
        lizsec(kChannel, kTool, zsafe, found);
        if (!safety_store_failure().empty()) services::trace_stop(safety_store_failure());
      }
      return 99;   // went on as if every file had been written
    });
    EXPECT_TRUE(t.hit);
    EXPECT_NE(t.status, 99);
    const std::string said = testsupport::read_file(console);
    EXPECT_NE(said.find("write error on file '"), std::string::npos) << said;
    EXPECT_TRUE(said.find("outil12.zma'") != std::string::npos || said.find("outil12.inf'") != std::string::npos)
        << said;
    EXPECT_NE(said.find("Stop - Program terminated."), std::string::npos) << said;
    // The zone holds what it held (the locks of the run are gone again).
    EXPECT_EQ(zone_files(), before_names);
    for (std::size_t i = 0; i < before_names.size(); ++i) {
      EXPECT_EQ(read("zone/" + before_names[i]), before[i]) << before_names[i];
    }
  }
}

// ---- the store reports what it could not write ------------------------------------------

// Renames onto a .zma file fail; every other rename goes through.
int failing_rename(const char* from, const char* to) {
  const std::string target(to);
  if (target.size() > 4 && target.substr(target.size() - 4) == ".zma") {
    errno = EIO;
    return -1;
  }
  return services::os::testing::default_syscalls().rename(from, to);
}

TEST_F(SafetyHeightFiles, AZmaThatCannotBeReplacedStaysWholeAndIsNamed) {
  zone_with_zma(" 33.25\r\n");
  auto& calls = services::os::testing::syscalls();
  calls.rename = failing_rename;
  std::string failure;
  const bool stored = store_safety_height(kTool, 12.0f, failure);
  calls = services::os::testing::default_syscalls();
  EXPECT_EQ(read("zone/outil12.zma"), " 33.25\r\n");
  EXPECT_NE(failure.find("outil12.zma'"), std::string::npos) << failure;
  EXPECT_EQ(failure, safety_store_failure());
  // Key 41 was stored all the same, and nothing else was left in the zone.
  EXPECT_TRUE(stored);
  EXPECT_EQ(zone_files(), (std::vector<std::string>{"outil12.inf", "outil12.zma"}));
  reset_modules();
  EXPECT_EQ(key41_records(), 1);
}

TEST_F(SafetyHeightFiles, AStoreUnderACallersHoldUsesItOrMovesIt) {
  zone_with_zma(" 1\r\n");
  std::int32_t hs = 0;
  // A hold on the tool itself serves and stays.
  ASSERT_EQ(records::journal_hold(kTool, hs), kTool);
  std::string failure;
  EXPECT_TRUE(store_safety_height(kTool, 2.0f, failure));
  EXPECT_EQ(failure, "");
  EXPECT_EQ(records::journal::hold_tool(), kTool);
  // A hold on another tool follows the tool accessed.
  ASSERT_EQ(records::journal_hold(5, hs), 5);
  EXPECT_TRUE(store_safety_height(kTool, 3.0f, failure));
  EXPECT_EQ(records::journal::hold_tool(), kTool);
  (void)records::journal_end_hold(hs);
  EXPECT_EQ(key41_records(), 1);
  EXPECT_EQ(names_without_locks(), (std::vector<std::string>{"outil12.inf", "outil12.zma"}));
}

}  // namespace
}  // namespace calclib
