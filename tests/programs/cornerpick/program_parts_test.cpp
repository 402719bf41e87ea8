// Parts of the corner finder's run that need no files: derived constants,
// resampling, the line writer's console sibling.
#include "programs/cornerpick/cornerpick_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "programs/cornerpick/concavity.h"
#include "services/console.h"
#include "tests/support/stdio_capture.h"
#include "tests/support/temp_dir.h"

namespace cornerpick {
namespace {

TEST(DeriveConstants, RadiusBandLiftAndStep) {
  struct Case {
    float r5, p6, h;
    float r, lift, band, step;
  } cases[] = {
      {5.0f, 0.0f, 0.0f, 5.0f, 5.0f, 10.0f, 2.0f * std::sqrt(25.0f - 4.98f * 4.98f)},
      {5.0f, 0.0f, 4.0f, 2.0f, 2.0f, 4.0f, 2.0f * std::sqrt(4.0f - 1.98f * 1.98f)},   // r below 2 becomes 2
      {5.0f, 3.0f, 4.0f, 1.0f, 1.0f, 2.0f + 6.0f - 10.0f, 1.0f},                    // P6: band and lift change
      {5000.0f, 0.0f, 0.0f, 5000.0f, 5000.0f, 10000.0f, 2.0f},                       // step at most 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r5 << " " << c.p6 << " " << c.h);
    const RunConstants k = derive_constants(c.r5, c.p6, c.h);
    EXPECT_FLOAT_EQ(k.r, c.r);
    EXPECT_FLOAT_EQ(k.lift, c.lift);
    EXPECT_FLOAT_EQ(k.band, c.band);
    EXPECT_FLOAT_EQ(k.r2, c.r * c.r);
    EXPECT_NEAR(k.step, c.step, 1e-5f);
  }
}

TEST(ResampleLine, PartsMarksAndTheTop) {
  concavity::reset_for_tests();
  // Segment 1: length 5 at step 2 -> 3 parts; segment 2 touches the top -> 1 part;
  // segment 3: length 1 -> 1 part.
  const float xs[] = {0, 0, 3, 3, 4};
  const float zs[] = {0, 0, 4, 50, 50};
  resample_line(xs, zs, 4, 2.0f, 50.0f);
  const CornerTables& t = corner_tables();
  ASSERT_EQ(t.ns, 6);
  const float want_x[] = {0, 0, 1, 2, 3, 3, 4};
  const float want_z[] = {0, 0, 4.0f / 3.0f, 8.0f / 3.0f, 4, 50, 50};
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(t.sx[i], want_x[i]);
    EXPECT_FLOAT_EQ(t.sz[i], want_z[i]);
    EXPECT_EQ(t.flag[i], 0);
    EXPECT_EQ(t.mark[i], 1);  // six samples: the first four and the last four
  }
  // A longer line: only the line's own points and the four at each end are marked.
  const float lx[] = {0, 0, 20, 40};
  const float lz[] = {0, 0, 0, 0};
  resample_line(lx, lz, 3, 2.0f, 50.0f);
  ASSERT_EQ(t.ns, 23);
  std::string marks;
  for (int i = 1; i <= t.ns; ++i) marks += t.mark[i] != 0 ? '1' : '0';
  EXPECT_EQ(marks, "11110000000100000001111");
}

TEST(Remcur, CursorUpBlanksCursorUp) {
  testsupport::TempDir dir;
  const std::string out = testsupport::capture_stdout(dir, [] { remcur(); });
  EXPECT_EQ(out, "\x1b[2A" + std::string(70, ' ') + "\n\x1b[2A");
}

}  // namespace
}  // namespace cornerpick
