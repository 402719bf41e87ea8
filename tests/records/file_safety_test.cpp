// The zone file and the tool journals under kills, failing calls, a full disk
// and unfinished creations: a file is always the old version or the new one,
// whole, a creation never leaves a file of zero bytes, and the next run works.
#include "records/journal.h"
#include "records/zone.h"
#include "services/platform_testing.h"
#include "tests/records/keyed_fixture.h"
#include "tests/support/crash_faults.h"
#include "tests/support/crash_loop.h"
#include "tests/support/multiprocess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace crash = testsupport::crash;
using testsupport::KeyedFileImage;

constexpr std::int32_t kGapKey = 31;   // a numeric zone key holding a text
const std::string kGapText = "gap 0.25";

class FileSafety : public testsupport::KeyedTest {
 protected:
  void SetUp() override {
    KeyedTest::SetUp();
    records::locks::set_timings_for_tests(records::LockTimings{2, 50});
  }
  void clear_dir() {
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(e.path());
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Live records of the zone file with the key, read from its bytes.
  std::vector<testsupport::KeyedRecord> live(const KeyedFileImage& img, const std::string& key) const {
    std::vector<testsupport::KeyedRecord> out;
    for (const auto& r : img.records) {
      if (r.status() == ' ' && r.key() == key) out.push_back(r);
    }
    return out;
  }
  // The zone file and a tool journal: a get and a put of one key each.
  struct KeyedKind {
    const char* what;
    std::string file;
    std::function<std::int32_t()> get;   // the record number that comes back
    std::function<std::int32_t()> put;
  };
  static std::vector<KeyedKind> kinds() {
    return {
        {"zone file", "zone.inf",
         [] {
           float v = 0.0f;
           std::int32_t record = 0;
           (void)records::zone_get_ec(record, v);
           return record;
         },
         [] {
           std::int32_t record = 0;
           records::zone_put_ec(record, 4.0f);
           return record;
         }},
        {"tool journal", "outil5.inf",
         [] {
           char buf[64];
           std::int32_t record = 0;
           (void)records::journal_get(5, record, 41, buf, sizeof buf);
           return record;
         },
         [] {
           std::int32_t record = 0;
           records::journal_put_c(5, record, 41, "  3.0   outil.zma");
           return record;
         }},
    };
  }
  static void put_gap(std::int32_t& record) {
    records::zone_put(record, kGapKey, kGapText.data(), static_cast<std::int32_t>(kGapText.size()));
  }
  // The next run: finds the gap text or not, puts it (again) in its place
  // and reads it back. 0 when all went well.
  static int next_run() {
    records::zone::reset_for_tests();
    char buf[256] = {};
    std::int32_t record = 0;
    (void)records::zone_get(record, kGapKey, buf, sizeof buf);
    if (record > 0 && std::string(buf) != kGapText) return 1;
    std::int32_t put = record > 0 ? record : 0;
    put_gap(put);
    if (put <= 0) return 2;
    std::int32_t again = 0;
    (void)records::zone_get(again, kGapKey, buf, sizeof buf);
    return again == put && std::string(buf) == kGapText ? 0 : 3;
  }
};

// ---- kills and failing calls --------------------------------------------------------

TEST_F(FileSafety, AZonePutSurvivesAKillOrAFailureAtEveryCall) {
  struct Start {
    const char* what;
    bool with_file;   // a zone file with a scale factor exists
  };
  int trials = 0;
  int failures = 0;
  for (const Start start : {Start{"new zone", false}, Start{"zone file with EC", true}}) {
    for (const crash::Fault& fault : testsupport::failures_and_kills()) {
      SCOPED_TRACE(start.what);
      const crash::LoopResult r = crash::crash_loop(
          fault,
          [&] {
            clear_dir();
            reset_all();
            if (start.with_file) {
              std::int32_t record = 0;
              records::zone_put_ec(record, 2.5f);
              ASSERT_EQ(record, 1);
              reset_all();
            }
          },
          [&] {
            std::int32_t record = 0;
            put_gap(record);
            return record > 0 ? 0 : 1;
          },
          [&](int k, const crash::Trial& t) {
            crash::Fault f = fault;
            f.k = k;
            SCOPED_TRACE(crash::describe(f));
            bool bad = false;
            if (start.with_file || testsupport::file_exists(zone_path())) {
              // The old version or the new one, whole: the header and every
              // record it counts are there.
              const KeyedFileImage img = zone_image();
              EXPECT_TRUE(img.ok) << zone_bytes().size() << " bytes";
              bad |= !img.ok;
              if (start.with_file) {
                EXPECT_EQ(live(img, "EC").size(), 1u);
                bad |= live(img, "EC").size() != 1;
              }
              EXPECT_LE(live(img, "31").size(), 1u);
              bad |= live(img, "31").size() > 1;
            }
            if (t.status != crash::kAbruptExit) {
              for (const std::string& n : names()) {
                EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
                bad |= n.find(".tmp") != std::string::npos;
              }
            }
            testsupport::ChildProcess next([] { return next_run(); });
            const int s = next.wait(20000);
            EXPECT_EQ(s, 0);
            bad |= s != 0;
            const KeyedFileImage after = zone_image();
            EXPECT_EQ(live(after, "31").size(), 1u);
            bad |= live(after, "31").size() != 1;
            failures += bad ? 1 : 0;
          });
      EXPECT_GT(r.trials, 3);
      trials += r.trials;
    }
  }
  std::printf("zone-file put: %d trials, %d failed\n", trials, failures);
}

// ---- creations that never finished ----------------------------------------------------

TEST_F(FileSafety, AZeroByteFileIsMadeAnewByAPutAndReadsAsMissing) {
  for (const KeyedKind& c : kinds()) {
    SCOPED_TRACE(c.what);
    clear_dir();
    reset_all();
    testsupport::write_file(dir.file(c.file), "");
    EXPECT_EQ(c.get(), -23);   // no record, and the file is left as it is
    EXPECT_TRUE(testsupport::file_exists(dir.file(c.file)));
    EXPECT_EQ(c.put(), 1);
    const KeyedFileImage img = KeyedFileImage::of(testsupport::read_file(dir.file(c.file)));
    EXPECT_TRUE(img.ok);
    EXPECT_EQ(img.count, 1);
    EXPECT_EQ(c.get(), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{c.file}));
  }
}

TEST_F(FileSafety, ADamagedFileThatIsNotEmptyIsNeverTouched) {
  const std::string junk = "not a record file at all";
  for (const KeyedKind& c : kinds()) {
    SCOPED_TRACE(c.what);
    clear_dir();
    reset_all();
    testsupport::write_file(dir.file(c.file), junk);
    EXPECT_LT(c.put(), 0);
    EXPECT_EQ(testsupport::read_file(dir.file(c.file)), junk);
  }
}

// ---- a full disk ---------------------------------------------------------------------------

TEST_F(FileSafety, AFullDiskLeavesNoFileOfZeroBytesAndReportsTheFailure) {
  for (const KeyedKind& c : kinds()) {
    SCOPED_TRACE(c.what);
    clear_dir();
    reset_all();
    // The lock file takes its id; every later write finds the disk full.
    crash::Fault full;
    full.calls = crash::kWrites;
    full.k = 2;
    full.error = ENOSPC;
    full.sticky = true;
    const crash::Trial t = crash::run_with_fault(full, [&] { return c.put() < 0 ? 0 : 1; });
    EXPECT_TRUE(t.hit);
    EXPECT_EQ(t.status, 0);   // the put reported a negative status
    EXPECT_EQ(names(), std::vector<std::string>{});
  }
}

}  // namespace
