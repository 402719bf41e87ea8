/*
 * Checks how descending height lists and safety heights are made, first from plain values, then
 * from files on an open channel, and last through the calls that look up a tool's own files. A
 * height list is either stepped evenly from zmax towards zmin or put together from triplets of
 * top, bottom and step; calniv and calniv0 take the tool's level file when it exists and the
 * uniform list otherwise. A safety height comes from key 41 of the tool's journal or, failing
 * that, from its .zma file, whose value is then stored under key 41. Array results are checked
 * with a guard element just past the capacity.
 */
#include "calclib/levels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "services/channels.h"
#include "tests/support/stdio_capture.h"
#include "tests/support/temp_dir.h"

namespace calclib {
namespace {

// Far from every height these tests expect, so an element that still holds it was not written.
constexpr float kGuard = -12345.0f;

// Runs the uniform list into an array one larger than the capacity, so that a
// write past it shows in the guard.
std::vector<float> uniform(float zmax, float zmin, float step, UniformEnd end,
                           std::int32_t capacity = kSlicerLevels) {
  std::vector<float> buf(static_cast<std::size_t>(capacity) + 1, kGuard);
  // The span stops one element short of the buffer, so the guard lies outside what the callee is
  // told it may fill.
  const std::int32_t n =
      uniform_levels(zmax, zmin, step, std::span<float>(buf.data(), static_cast<std::size_t>(capacity)), end);
  EXPECT_EQ(buf.back(), kGuard);
  EXPECT_GE(n, 0);
  EXPECT_LE(n, capacity);
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// Same guard as for the uniform list. All triplets go in with one call here; the tests that use
// LevelFileList directly add them one at a time and can look at the state in between.
std::vector<float> from_file(float zmax, float zmin, float mingap, const std::vector<LevelTriplet>& t,
                             std::int32_t capacity = kSlicerLevels) {
  std::vector<float> buf(static_cast<std::size_t>(capacity) + 1, kGuard);
  const std::int32_t n =
      file_levels(zmax, zmin, mingap, t, std::span<float>(buf.data(), static_cast<std::size_t>(capacity)));
  EXPECT_EQ(buf.back(), kGuard);
  EXPECT_GE(n, 0);
  EXPECT_LE(n, capacity);
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// ---- Uniform list -----------------------------------------------------------

struct UniformCase {
  const char* what;
  float zmax, zmin, step;
  std::vector<float> current;  // calniv
  std::vector<float> older;    // calniv0
};

// The rows fit these rules. Steps go on to at most 0.1 below zmin: 0 is kept for zmin 0.05, but
// 8.5 is not for zmin 8.7. The current form then adds zmin if the last step is above it by more
// than the smaller of 1 and half the step: by 4, 2 is too far above 0, so 0 is added. The older
// form replaces a last level within 1 of zmin by zmin itself, so 9 becomes 8.7, and adds zmin
// otherwise.
const UniformCase kUniform[] = {
    {"10 to 0 by 1: zmin is the last step", 10, 0, 1,
     {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
    {"10 to 0.05 by 1: the last step lies below zmin", 10, 0.05f, 1,
     {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0.05f}},
    {"10 to 0.5 by 3: 1 stands in for zmin", 10, 0.5f, 3, {10, 7, 4, 1}, {10, 7, 4, 0.5f}},
    {"10 to 0 by 4: 2 lies more than 1 above zmin", 10, 0, 4, {10, 6, 2, 0}, {10, 6, 2, 0}},
    {"10 to 0 by 3: 1 is within the end margin", 10, 0, 3, {10, 7, 4, 1}, {10, 7, 4, 0}},
    {"10 to 9.5 by 0.25: margin is half the step", 10, 9.5f, 0.25f, {10, 9.75f, 9.5f}, {10, 9.75f, 9.5f}},
    {"10 to 8.7 by 0.5: last 9 is 0.3 above, margin 0.25", 10, 8.7f, 0.5f,
     {10, 9.5f, 9, 8.7f}, {10, 9.5f, 8.7f}},
    {"zero step: zmax and zmin", 10, 2, 0, {10, 2}, {10, 2}},
    {"negative step: zmax and zmin", 10, 2, -3, {10, 2}, {10, 2}},
    {"zero step, zmax = zmin: one level", 5, 5, 0, {5}, {5}},
    {"negative step, zmax = zmin: one level", 5, 5, -1, {5}, {5}},
    {"top below the bottom: no level", 0, 5, 1, {}, {}},
    {"zero step, top below the bottom", 0, 5, 0, {0}, {5}},
};

TEST(UniformLevels, EndsAsEachFormGivesIt) {
  for (const UniformCase& c : kUniform) {
    SCOPED_TRACE(c.what);
    // Exact comparison works because the steps chosen (1, 3, 0.25, 0.5) have no rounding error
    // from 10, and a zmin such as 8.7 is expected back as the very value passed in.
    EXPECT_EQ(uniform(c.zmax, c.zmin, c.step, UniformEnd::Current), c.current);
    EXPECT_EQ(uniform(c.zmax, c.zmin, c.step, UniformEnd::Older), c.older);
  }
}

TEST(UniformLevels, StepsByRepeatedSubtraction) {
  // 0.1 is not exact: each level is the one before minus 0.1 in single
  // precision, down to no more than 0.1 below zmin; the last lies within the
  // end margin (0.05) above zmin, so zmin is not added.
  const std::vector<float> got = uniform(1.0f, 0.0f, 0.1f, UniformEnd::Current);
  // Eleven levels run from 1 to about 0. A twelfth near -0.1 sits right at the lower limit, where
  // the accumulated rounding decides whether it is kept, so both counts are accepted.
  ASSERT_GE(got.size(), 11u);
  ASSERT_LE(got.size(), 12u);
  EXPECT_EQ(got[0], 1.0f);
  // Computing zmax - i * step instead would round differently and fail here.
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[i - 1] - 0.1f) << i;
  EXPECT_LE(got.back(), 0.05f);
  EXPECT_GE(got.back(), -0.1f - 1e-6f);
}

TEST(UniformLevels, NeverPassesTheCapacity) {
  struct Case { const char* what; float zmax, zmin, step; std::int32_t capacity; std::vector<float> want; };
  // In the second row 10, 6 and 2 fill the three places, so the closing 0 is left out rather than
  // written past the end; a capacity of 0 gives an empty list.
  const Case cases[] = {
      {"cut in the steps", 10, 0, 1, 4, {10, 9, 8, 7}},
      {"room for the steps but not for zmin", 10, 0, 4, 3, {10, 6, 2}},
      {"room for all", 10, 0, 4, 4, {10, 6, 2, 0}},
      {"no room", 10, 0, 1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(uniform(c.zmax, c.zmin, c.step, UniformEnd::Current, c.capacity), c.want);
  }
  // calniv0 puts zmin in place of the last level even when the array is full.
  EXPECT_EQ(uniform(10, 0, 3, UniformEnd::Older, 4), (std::vector<float>{10, 7, 4, 0}));
}

TEST(UniformLevels, TinyStepEndsAtTheCapacity) {
  const auto start = std::chrono::steady_clock::now();
  // 10 - 1e-30 is 10 again in single precision, so the height never reaches zmin and only the
  // capacity can end the stepping.
  const std::vector<float> got = uniform(10.0f, 0.0f, 1e-30f, UniformEnd::Current, 50);
  EXPECT_EQ(got.size(), 50u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// ---- Level-file triplets ----------------------------------------------------

struct FileCase {
  const char* what;
  float zmax, zmin, mingap;
  // Each triplet is top, bottom, step, in the order of the columns of a level file.
  std::vector<LevelTriplet> triplets;
  std::vector<float> want;
};

// Each triplet steps down from its own top, and a level is kept only if it is at least mingap
// below the last one kept. For {8, 4, 1} then {5, 2, 0.75} the second gives 5, 4.25, 3.5, 2.75, 2;
// the first two are dropped because the list already ends at 4, and 3.5 passes with a gap of
// exactly 0.5. The bottom obeys the same rule: after 3, 2.5 is added but 2.75 is not. A higher
// triplet that comes late therefore adds nothing.
const FileCase kFile[] = {
    {"top above zmax: zmax first, levels at or above it dropped", 10, 0, 0.5f,
     {{15, 0, 2}}, {10, 9, 7, 5, 3, 1, 0}},
    {"top equal to zmax", 10, 0, 0.5f, {{10, 6, 2}}, {10, 8, 6}},
    {"top below zmax: no zmax", 10, 0, 0.5f, {{8, 4, 2}}, {8, 6, 4}},
    {"bottom equal to top: one level", 10, 0, 0.5f, {{6, 6, 0}}, {6}},
    {"bottom equal to top below zmin: zmin", 10, 0, 0.5f, {{-3, -3, 5}}, {0}},
    {"step not positive: top and bottom", 10, 0, 0.5f, {{8, 2, 0}}, {8, 2}},
    {"bottom below zmin is clamped", 10, 1, 0.5f, {{6, -4, 2}}, {6, 4, 2, 1}},
    {"bottom off the steps is added", 10, 0, 0.5f, {{9, 2.5f, 2}}, {9, 7, 5, 3, 2.5f}},
    {"bottom too close to the last step is dropped", 10, 0, 0.5f, {{9, 2.75f, 2}}, {9, 7, 5, 3}},
    {"overlapping triplets: only levels mingap below the last", 10, 0, 0.5f,
     {{8, 4, 1}, {5, 2, 0.75f}}, {8, 7, 6, 5, 4, 3.5f, 2.75f, 2}},
    {"unordered triplets: the higher one adds nothing", 10, 0, 0.5f,
     {{3, 1, 1}, {9, 5, 2}}, {3, 2, 1}},
    {"unordered then lower again", 10, 0, 0.25f,
     {{6, 4, 1}, {9, 7, 1}, {3, 0, 1.5f}}, {6, 5, 4, 3, 1.5f, 0}},
    {"the first level needs no gap below zmax", 10, 0, 0.5f, {{9.9f, 9.9f, 0}}, {9.9f}},
    {"a step below the gap skips levels", 10, 0, 1, {{4, 0, 0.5f}}, {4, 3, 2, 1, 0}},
    {"no triplet: empty", 10, 0, 0.5f, {}, {}},
};

TEST(FileLevels, TripletsGiveADescendingList) {
  for (const FileCase& c : kFile) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(from_file(c.zmax, c.zmin, c.mingap, c.triplets), c.want);
  }
}

TEST(FileLevels, AnyTripletsGiveAStrictlyDescendingListWithinTheRange) {
  std::mt19937 rng(42);
  // Heights reach beyond both ends of the range 0 to 30, and steps may be zero or negative, so
  // clamping, inverted triplets and the top-and-bottom case all come up.
  std::uniform_real_distribution<float> height(-20.0f, 40.0f);
  std::uniform_real_distribution<float> step(-2.0f, 6.0f);
  std::uniform_real_distribution<float> gap(0.0f, 2.0f);
  for (int trial = 0; trial < 500; ++trial) {
    SCOPED_TRACE(trial);
    const float zmax = 30.0f;
    const float zmin = 0.0f;
    const float mingap = gap(rng);
    // One to six triplets, in no order.
    std::vector<LevelTriplet> t(1 + trial % 6);
    for (LevelTriplet& x : t) x = {height(rng), height(rng), step(rng)};
    const std::vector<float> got = from_file(zmax, zmin, mingap, t);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_LE(got[i], zmax);
      EXPECT_GE(got[i], zmin);
      if (i > 0) {
        // Needed beside the gap check, which for a mingap near 0 would hardly rule out equal
        // levels.
        EXPECT_LT(got[i], got[i - 1]);
        EXPECT_GE(got[i - 1] - got[i], mingap);
      }
    }
  }
}

TEST(FileLevels, NeverPassesTheCapacity) {
  // The top of 15 puts zmax first; the steps 15 to 10 add nothing more, and 9, 8 and 7 fill the
  // remaining places.
  EXPECT_EQ(from_file(10, 0, 0.5f, {{15, 0, 1}, {3, 0, 0.5f}}, 4), (std::vector<float>{10, 9, 8, 7}));
  EXPECT_EQ(from_file(10, 0, 0.5f, {{8, 0, 1}}, 0), std::vector<float>{});
  // Full after the first triplet: the second is refused.
  std::vector<float> buf(2, kGuard);
  // The list writes straight into buf, so buf must keep its size and storage while the list is in
  // use.
  LevelFileList list(10, 0, 0.5f, buf);
  // False means that the list is full now, not that a level was lost: 9 and 8 both fitted in the
  // two places.
  EXPECT_FALSE(list.add({9, 8, 1}));
  EXPECT_FALSE(list.add({7, 0, 1}));
  EXPECT_EQ(list.count(), 2);
  EXPECT_EQ(buf, (std::vector<float>{9, 8}));
}

TEST(FileLevels, StepsTooSmallToMoveEndQuickly) {
  const auto start = std::chrono::steady_clock::now();
  // Near 10 neighbouring floats are about 1e-6 apart, so subtracting 1e-7 changes nothing. Such a
  // triplet gives just its top and bottom, here 10 and 6, then 5 and the bottom of -1e30 clamped
  // to 0.
  EXPECT_EQ(from_file(10, 0, 0.5f, {{10, 6, 1e-7f}, {5, -1e30f, 1e-30f}}), (std::vector<float>{10, 6, 5, 0}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// ---- Safety-height cores ----------------------------------------------------

TEST(SafetyHeight, ToolWithoutItsVariant) {
  struct Case { std::int32_t tool, want; };
  // The variant is counted in ten thousands and the last four digits are the tool: 30012 is
  // variant 3 of tool 12, while 1000 and 1001 are tools of their own.
  const Case cases[] = {{10012, 12}, {30012, 12}, {999, 999}, {1000, 1000}, {1001, 1001},
                        {25000, 5000}, {20000, 0}, {0, 0}, {12, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(safety_tool(c.tool), c.want);
  }
}

TEST(SafetyHeight, KeyTextHoldsTheValueThenTheTag) {
  for (float v : {12.5f, -3.25f, 0.0f, 1234.5677f, 1e-3f, 98765.4f}) {
    SCOPED_TRACE(v);
    const std::string text = safety_key_text(v);
    ASSERT_EQ(text.size(), static_cast<std::size_t>(kSafetyTextLen));
    const std::size_t tag = text.find(kSafetyTag);
    // The tag carries its own leading blanks, which keep it apart from the number; that is why the
    // character just before it must not be a blank.
    ASSERT_NE(tag, std::string::npos);
    EXPECT_NE(text[tag - 1], ' ');                         // the tag follows the number at once
    EXPECT_EQ(text.find_first_not_of(' ', tag + kSafetyTag.size()), std::string::npos);
    float back = 0.0f;
    ASSERT_TRUE(read_safety_value(text, back));
    // The text must have enough digits to give back the same float, not just a close one, as for
    // 1234.5677.
    EXPECT_EQ(back, v);
  }
}

TEST(SafetyHeight, ReadsTheFirstValueOnly) {
  struct Case { const char* text; bool ok; float want; };
  const Case cases[] = {
      {"   7.25   outil.zma", true, 7.25f},
      {"50", true, 50.0f},
      {"1.5, 2.5", true, 1.5f},
      {"abc   outil.zma", false, 0.0f},
      {"", false, 0.0f},
      {"        ", false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    float v = -1.0f;
    EXPECT_EQ(read_safety_value(c.text, v), c.ok);
    // A failed read must leave the caller's value alone, so v still holds -1; the want of the
    // failing rows is not used.
    EXPECT_EQ(v, c.ok ? c.want : -1.0f);
  }
}

// ---- Reading the files on a channel ----------------------------------------

class LevelChannelTest : public ::testing::Test {
 protected:
  // Channels are shared by the whole process, so one left open by a failed test would otherwise
  // reach the next.
  void SetUp() override { services::channels::reset_for_tests(); }
  void TearDown() override { services::channels::reset_for_tests(); }
  // Writes the file and opens it for reading on channel 9.
  void open_with(const std::string& bytes) {
    testsupport::write_file(dir.file("f.txt"), bytes);
    // A false result is the success here. The assertion only leaves this helper, not the test that
    // called it.
    ASSERT_FALSE(services::channel_open_text(9, dir.sys("f.txt"), services::OpenAs::Existing));
  }
  testsupport::TempDir dir;
};

TEST_F(LevelChannelTest, TripletsAreScaledAndEndQuietly) {
  struct Case { const char* what; std::string file; float scale; std::vector<float> want; };
  // The scale applies to the step as well as to the heights: 4 2 1 at scale 2 becomes 8 4 2.
  // Reading stops for good at the first line that gives no triplet, so the valid 3 1 1 after it is
  // not used.
  const Case cases[] = {
      {"two lines", "8 4 2\r\n3, 1, 1\r\n", 1.0f, {8, 6, 4, 3, 2, 1}},
      {"scale 2", "4 2 1\r\n", 2.0f, {8, 6, 4}},
      {"unreadable line ends the list", "8 4 2\r\nx 1 1\r\n3 1 1\r\n", 1.0f, {8, 6, 4}},
      {"line feeds alone", "8 4 2\n", 1.0f, {8, 6, 4}},
      {"empty file", "", 1.0f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_with(c.file);
    std::vector<float> buf(20, kGuard);
    LevelFileList list(10, 0, 0.5f, buf);
    read_level_triplets(9, c.scale, list);
    // Cuts off the unused guard values so that the whole vector can be compared.
    buf.resize(static_cast<std::size_t>(list.count()));
    EXPECT_EQ(buf, c.want);
    // Closing is left to the caller, unlike read_zma, which closes the channel itself.
    EXPECT_TRUE(services::channel_is_open(9));
    (void)services::channel_close(9);
  }
}

TEST_F(LevelChannelTest, FullListStopsReading) {
  open_with("8 4 1\r\n3 1 1\r\n");
  std::vector<float> buf(3, kGuard);
  LevelFileList list(10, 0, 0.5f, buf);
  read_level_triplets(9, 1.0f, list);
  EXPECT_EQ(buf, (std::vector<float>{8, 7, 6}));
  std::string rest;
  // The first triplet fills the three places, so the second line must still be waiting on the
  // channel; reading ahead before checking for room would lose it.
  EXPECT_EQ(services::read_line(9, rest), services::IoStatus::Done);
  EXPECT_EQ(rest, "3 1 1");
}

TEST_F(LevelChannelTest, ZmaReadWarnsAndCloses) {
  open_with(" 55.5\r\n");
  float v = 0.0f;
  const std::string out = testsupport::capture_stdout(dir, [&] { v = read_zma(9, "Z:\\outil12.zma   "); });
  EXPECT_EQ(v, 55.5f);
  // The name is printed without the trailing blanks it was passed with.
  EXPECT_EQ(out, "    \n !!! attention vous utilisez outil.zma !!!Z:\\outil12.zma\n    \n");
  EXPECT_FALSE(services::channel_is_open(9));
}

TEST_F(LevelChannelTest, ZmaWithoutANumberIsARunTimeFailure) {
  open_with("high\r\n");
  // The failure ends the process, so the statement runs in a child process and its error output is
  // matched. In this process channel 9 is still open and is left to TearDown.
  EXPECT_EXIT((void)read_zma(9, "outil12.zma"), ::testing::ExitedWithCode(1), "run-time error ");
}

}  // namespace
}  // namespace calclib

// ---- Over the zone: level files, .zma files and tool journals ----------------
// These need the unit and journal modules.

#include <filesystem>

#include "calclib/units.h"
#include "records/journal.h"
#include "records/zone.h"
#include "services/field.h"
#include "tests/calclib/tool_zone_fixture.h"
#include "tests/support/env_fixture.h"

namespace calclib {
namespace {

// Only the channel that the calls may use for their files; that it equals the tool number 12 means
// nothing.
constexpr std::int32_t kChannel = 12;

class LevelZoneTest : public testsupport::ToolZoneTest {
 protected:
  // Sets the zone's scale factor (before the first use of the units).
  static void set_scale(float scale) {
    // Zero goes in, and a positive record number coming back shows that the factor was stored.
    std::int32_t record = 0;
    records::zone_put_ec(record, scale);
    ASSERT_GT(record, 0);
  }
  std::vector<float> levels(bool older, float zmax, float zmin, float step, std::int32_t tool, float mingap,
                            std::int32_t capacity = kSlicerLevels) {
    std::vector<float> buf(static_cast<std::size_t>(capacity) + 1, kGuard);
    // Starts negative so that a call that never sets the count fails the check below.
    std::int32_t n = -1;
    if (older) {
      calniv0(zmax, zmin, step, n, buf.data(), tool, kChannel, mingap, capacity);
    } else {
      calniv(zmax, zmin, step, n, buf.data(), tool, kChannel, mingap, capacity);
    }
    EXPECT_EQ(buf.back(), kGuard);
    // Whichever way the list was made, the channel must be free again for the caller.
    EXPECT_FALSE(services::channel_is_open(kChannel));
    EXPECT_GE(n, 0);
    EXPECT_LE(n, capacity);
    // The checks above do not stop on failure, and a negative count cast to an unsigned size would
    // ask for an enormous vector.
    buf.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
    return buf;
  }
  // Key 41 of the tool's journal: record number and text.
  static std::int32_t key41(std::int32_t tool, std::string& text) {
    services::FixedText<kSafetyTextLen> field;
    // Starting from 0 finds the first record with the key. A positive number returned means found;
    // passing that number in again searches on behind it.
    std::int32_t record = 0;
    (void)records::journal_get_f(tool, record, kSafetyKey, field.data(), field.size());
    text = std::string(field.view());
    return record;
  }
};

// ---- Level list -------------------------------------------------------------

TEST_F(LevelZoneTest, NoLevelFileGivesTheUniformList) {
  EXPECT_EQ(levels(false, 10, 0, 1, 12, 0.5f), (std::vector<float>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(levels(false, 10, 0.5f, 3, 12, 0.5f), (std::vector<float>{10, 7, 4, 1}));
  EXPECT_EQ(levels(true, 10, 0.5f, 3, 12, 0.5f), (std::vector<float>{10, 7, 4, 0.5f}));
  // Not positive with zmax = zmin: one level, no division by zero.
  EXPECT_EQ(levels(false, 5, 5, 0, 12, 0.5f), (std::vector<float>{5}));
}

TEST_F(LevelZoneTest, LevelFileWithOverlappingAndUnorderedTriplets) {
  // Inside the range the first line gives 10, 9, 7 and its bottom 6. The second adds only 5 and 4,
  // the third nothing, and the last 3.5, 2.75 and 2. The step of 1 passed to the call plays no
  // part, as the missing 8 shows.
  write("zone/outil12.niv", "15 6 2\r\n8 4 1\r\n9 5 2\r\n5 2 0.75\r\n");
  const std::vector<float> got = levels(false, 10, 0, 1, 12, 0.5f);
  EXPECT_EQ(got, (std::vector<float>{10, 9, 7, 6, 5, 4, 3.5f, 2.75f, 2}));
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i], got[i - 1]) << i;
  // The older form reads the file the same way.
  EXPECT_EQ(levels(true, 10, 0, 1, 12, 0.5f), got);
}

TEST_F(LevelZoneTest, LevelFileIsScaledAndOfTheToolsVariant) {
  set_scale(2.0f);
  write("zone/outil12.3.niv", "4 1 1\r\n");
  // Tool 30012 looks for the file of variant 3, and 4 1 1 scaled by 2 steps from 8 to 2 by 2.
  EXPECT_EQ(levels(false, 10, 0, 1, 30012, 0.5f), (std::vector<float>{8, 6, 4, 2}));
  // Tool 12 itself has no level file.
  EXPECT_EQ(levels(false, 10, 8, 1, 12, 0.5f), (std::vector<float>{10, 9, 8}));
}

TEST_F(LevelZoneTest, LevelListStopsAtTheCapacity) {
  write("zone/outil12.niv", "10 0 1\r\n");
  EXPECT_EQ(levels(false, 10, 0, 1, 12, 0.5f, 3), (std::vector<float>{10, 9, 8}));
  // Tool 99 has no level file, so this is the same limit on the uniform path.
  EXPECT_EQ(levels(false, 10, 0, 1, 99, 0.5f, 3), (std::vector<float>{10, 9, 8}));
}

// ---- Safety height ----------------------------------------------------------

TEST_F(LevelZoneTest, NeitherKey41NorZmaLeavesTheHeight) {
  // Both start values would show a change: the height must stay as it was, while the flag must be
  // set to 0.
  float zsafe = 77.0f;
  std::int32_t found = -1;
  const std::string out = testsupport::capture_stdout(dir, [&] { lizsec(kChannel, 12, zsafe, found); });
  EXPECT_EQ(found, 0);
  EXPECT_EQ(zsafe, 77.0f);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(services::channel_is_open(kChannel));
}

TEST_F(LevelZoneTest, Key41IsReadSilentlyForTheToolWithoutItsVariant) {
  std::int32_t record = 0;
  // Stored under the bare number 12; the loop then asks for it through two variants as well.
  records::journal_put_c(12, record, kSafetyKey, "  25.5   outil.zma");
  ASSERT_GT(record, 0);
  for (std::int32_t tool : {12, 10012, 30012}) {
    SCOPED_TRACE(tool);
    float zsafe = 0.0f;
    std::int32_t found = 0;
    const std::string out = testsupport::capture_stdout(dir, [&] { lizsec(kChannel, tool, zsafe, found); });
    EXPECT_EQ(found, 1);
    EXPECT_EQ(zsafe, 25.5f);
    EXPECT_EQ(out, "");
  }
  // Tool 999 is its own.
  float zsafe = 1.0f;
  std::int32_t found = 0;
  lizsec(kChannel, 999, zsafe, found);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(zsafe, 1.0f);
}

TEST_F(LevelZoneTest, ZmaIsConvertedIntoKey41Once) {
  write("zone/outil12.zma", " 33.25\r\n");
  float zsafe = 0.0f;
  std::int32_t found = 0;
  // Asked for as variant 1, yet both the file read and the journal written are those of tool 12.
  std::string out = testsupport::capture_stdout(dir, [&] { lizsec(kChannel, 10012, zsafe, found); });
  EXPECT_EQ(found, 1);
  EXPECT_EQ(zsafe, 33.25f);
  EXPECT_NE(out.find("!!! attention vous utilisez outil.zma !!!"), std::string::npos) << out;
  EXPECT_NE(out.find("outil12.zma"), std::string::npos) << out;
  EXPECT_FALSE(services::channel_is_open(kChannel));

  std::string text;
  EXPECT_GT(key41(12, text), 0);
  float back = 0.0f;
  ASSERT_TRUE(read_safety_value(text, back));
  EXPECT_EQ(back, 33.25f);
  EXPECT_NE(text.find("   outil.zma"), std::string::npos);

  // The next read takes key 41 without a word.
  zsafe = 0.0f;
  // Cleared so that the second call has to supply both results itself. Its silence shows that key
  // 41 is tried first, since taking the height from the .zma file prints the warning.
  found = 0;
  out = testsupport::capture_stdout(dir, [&] { lizsec(kChannel, 12, zsafe, found); });
  EXPECT_EQ(found, 1);
  EXPECT_EQ(zsafe, 33.25f);
  EXPECT_EQ(out, "");
}

TEST_F(LevelZoneTest, ZmaHeightIsFoundEvenWhenKey41CannotBeStored) {
  write("zone/outil12.zma", " 40\r\n");
  // A directory in place of the journal: no get and no put can succeed.
  std::filesystem::create_directories(dir.file("zone/outil12.inf"));
  float zsafe = 0.0f;
  std::int32_t found = 0;
  (void)testsupport::capture_stdout(dir, [&] { lizsec(kChannel, 12, zsafe, found); });
  // Failing to store the value must not cost the caller a height that was read correctly.
  EXPECT_EQ(found, 1);
  EXPECT_EQ(zsafe, 40.0f);
}

TEST_F(LevelZoneTest, StoringWritesTheZmaFileAndRewritesKey41) {
  std::int32_t status = -1;
  eczsec(10012, 12.5f, status);
  EXPECT_EQ(status, 1);
  // Safety heights belong to the bare tool, unlike level files, which each variant has for itself.
  EXPECT_FALSE(exists("zone/outil12.1.zma"));
  float v = 0.0f;
  ASSERT_TRUE(read_safety_value(read("zone/outil12.zma"), v));
  EXPECT_EQ(v, 12.5f);
  EXPECT_EQ(read("zone/outil12.zma").substr(0, 1), " ");
  std::string text;
  const std::int32_t first = key41(12, text);
  EXPECT_GT(first, 0);
  EXPECT_EQ(text, safety_key_text(12.5f));

  eczsec(12, -3.0f, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(key41(12, text), first);  // the same record, rewritten
  EXPECT_EQ(text, safety_key_text(-3.0f));
  services::FixedText<kSafetyTextLen> more;
  // Starts the search behind the record already found, so a hit would be a duplicate that the
  // second store had appended.
  std::int32_t after = first;
  (void)records::journal_get_f(12, after, kSafetyKey, more.data(), more.size());
  EXPECT_LT(after, 0);  // no second key-41 record
}

TEST_F(LevelZoneTest, StoringReportsAJournalFailure) {
  std::filesystem::create_directories(dir.file("zone/outil12.inf"));
  std::int32_t status = -1;
  eczsec(12, 8.0f, status);
  // The status speaks for the journal: it is 0 although the .zma file was written.
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(exists("zone/outil12.zma"));
}

}  // namespace
}  // namespace calclib

