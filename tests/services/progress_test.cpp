// Progress display, console clearing, clock and platform queries.
#include "services/progress.h"

#include "services/osfuncs.h"
#include "tests/support/stdio_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class ProgressTest : public ::testing::Test {
 protected:
  // The count of stars last drawn outlives a call, so each test clears it first.
  void SetUp() override { services::progress::reset_for_tests(); }
  std::string draw(std::int32_t total, std::int32_t current) {
    return testsupport::capture_stdout(dir, [&] { services::progress_count(total, current); });
  }
  testsupport::TempDir dir;
};

std::string stars(int n) { return "\r " + std::string(static_cast<std::size_t>(n), '*') + "\r"; }

TEST_F(ProgressTest, StarsAreDrawnOnlyWhenTheirCountGrows) {
  struct Step {
    std::int32_t current;
    std::string shown;
  };
  // The stars number current x 30 / total, cut to a whole number: 45 of 100 gives 13.5, so 13. The
  // steps share one remembered count, so their order matters.
  const std::vector<Step> steps = {
      {0, "\r 10-20-30-40-50-60-70-80-90-100%\n\n"},
      {50, stars(15)},
      {40, ""},          // 12 is not more than 15, but it is remembered
      {45, stars(13)},
      {100, stars(30) + "\n\n"},
      {100, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.current);
    EXPECT_EQ(draw(100, s.current), s.shown);
  }
}

TEST_F(ProgressTest, TotalOfZeroCountsAsOneAndLargeCountsDoNotOverflow) {
  // With the total taken as 1, 1 x 30 / 1 gives the full 30 stars, and the full row is what adds
  // the two line ends.
  EXPECT_EQ(draw(0, 1), stars(30) + "\n\n");
  services::progress::reset_for_tests();
  EXPECT_EQ(draw(100000000, 80000000), stars(24));   // current x 30 passes 2^31
  services::progress::reset_for_tests();
  EXPECT_EQ(draw(100, -50), stars(15));               // the count is taken without its sign
  services::progress::reset_for_tests();
  // The quotient is far above 30 here, so this shows that the row is held to 30 stars.
  EXPECT_EQ(draw(-5, 2000000000), stars(30) + "\n\n");
}

TEST_F(ProgressTest, ReturnAndClearOnAFile) {
  EXPECT_EQ(testsupport::capture_stdout(dir, [] { services::progress_return(); }), "\r");
  EXPECT_EQ(testsupport::capture_stdout(dir, [] { services::console_clear(); }), "");   // not a terminal
}

TEST(Clock, FieldsAreInRangeAndPlatformCodesAreFixed) {
  // -1 is out of range for each field, so one that is left unset fails the checks below.
  std::int32_t h = -1, m = -1, s = -1, d = -1, mo = -1, y = -1;
  services::local_time(h, m, s);
  services::local_date(d, mo, y);
  // The seconds go up to 60 to admit a leap second.
  EXPECT_TRUE(h >= 0 && h <= 23 && m >= 0 && m <= 59 && s >= 0 && s <= 60);
  EXPECT_TRUE(d >= 1 && d <= 31 && mo >= 1 && mo <= 12 && y >= 2000 && y <= 9999);
  std::int32_t k = 0;
  services::os_kind(k);
  EXPECT_EQ(k, 4);
  services::machine_kind(k);
  EXPECT_EQ(k, 1);
  EXPECT_GE(services::processor_count(), 1);
  EXPECT_EQ(services::processor_count(), services::processor_count());
  EXPECT_EQ(services::processor_speed(), -1);
}

}  // namespace
