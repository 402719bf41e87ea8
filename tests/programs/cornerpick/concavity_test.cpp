// Concavity tests on hand-made lines, neighbours and windows.
#include "programs/cornerpick/concavity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "services/channels.h"
#include "tests/support/temp_dir.h"

namespace cornerpick {
namespace {

using Profile = std::function<float(float)>;

// Fills the shared corner tables by hand, so that single steps of the concavity search can be run
// without any input file. The helpers lay down samples, neighbour lines and window lines; a test
// then calls one step and reads the flags, marks and angles back from the same tables. All the
// arrays filled here count from 1. Since the tables outlive a case, tests that loop over cases
// call SetUp again or refill the samples before each one.
class ConcavityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    concavity::reset_for_tests();
    CornerTables& t = corner_tables();
    t.top = 100.0f;
    t.lift = 5.0f;
    t.band = 10.0f;
    // The square of a radius of 5, the distance within which slopes around a point count.
    t.r2 = 25.0f;
    t.p7 = 1.0f;
  }
  void TearDown() override { services::channels::reset_for_tests(); }

  /// Samples x = x0, x0 + dx, ... (n of them) with z = f(x), flags cleared.
  static void samples(std::int32_t n, float x0, float dx, const Profile& f) {
    // Sample i lies at x0 + (i - 1) dx. With x0 = 0 and dx = 1 the groove bottom at x = 50 is
    // therefore sample 51, the index the tests below check.
    CornerTables& t = corner_tables();
    t.ns = n;
    for (std::int32_t i = 1; i <= n; ++i) {
      t.sx[i] = x0 + dx * static_cast<float>(i - 1);
      t.sz[i] = f(t.sx[i]);
      t.flag[i] = 0;
      t.mark[i] = 0;
      t.angle[i] = 0.0f;
    }
  }

  static void neighbour(NeighbourLine& line, float x0, float x1, const Profile& f) {
    line.n = 0;
    // The height search only moves forward from pos, so a refilled line has to start again at its
    // first point.
    line.pos = 1;
    for (float x = x0; x <= x1; x += 1.0f) {
      ++line.n;
      line.x[line.n] = x;
      line.z[line.n] = f(x);
    }
  }

  /// Window lines at the coordinates, each a line x = 0 .. 100 (step 1) of height f(c, x).
  static void window(const std::vector<float>& coords, const std::function<float(float, float)>& f,
                     std::int32_t first_number = 1) {
    CornerTables& t = corner_tables();
    t.nwin = static_cast<std::int32_t>(coords.size());
    // Point numbers run on from one line to the next, 101 per line: starting from 1, the first
    // line holds 1 .. 101 and the second 102 .. 202.
    std::int32_t next = first_number;
    for (std::int32_t i = 1; i <= t.nwin; ++i) {
      const float c = coords[static_cast<std::size_t>(i - 1)];
      t.wc[i] = c;
      t.wfirst[i] = next;
      for (int x = 0; x <= 100; ++x) store_window_point(next++, static_cast<float>(x), f(c, static_cast<float>(x)));
      t.wlast[i] = next - 1;
      // The search position of a window line starts at that line's own first point, not at 1.
      t.wpos[i] = t.wfirst[i];
    }
  }

  // Character i - 1 of the string stands for sample i, and its length is ns, so a comparison also
  // catches a flag set at the wrong end.
  static std::string flags() {
    const CornerTables& t = corner_tables();
    std::string s;
    for (std::int32_t i = 1; i <= t.ns; ++i) s += t.flag[i] != 0 ? '1' : '0';
    return s;
  }
  static std::string marks() {
    const CornerTables& t = corner_tables();
    std::string s;
    for (std::int32_t i = 1; i <= t.ns; ++i) s += t.mark[i] != 0 ? '1' : '0';
    return s;
  }
  // Call samples() first: it sets ns and clears the flags, while this touches only as many flags
  // as the string has characters.
  static void set_flags(const std::string& s) {
    CornerTables& t = corner_tables();
    for (std::size_t i = 0; i < s.size(); ++i) t.flag[i + 1] = s[i] == '1' ? 1 : 0;
  }
};

const Profile kVGroove = [](float x) { return std::abs(x - 50.0f); };
const Profile kRidge = [](float x) { return 50.0f - std::abs(x - 50.0f); };
const Profile kFlat = [](float) { return 0.0f; };

// The height is z1 + (z2 - z1)(x - x1) / (x2 - x1): from (2, 8) to (4, 4) at x = 3 that is 8 - 4 /
// 2 = 6.
TEST(Interp, LinearAndDegenerate) {
  struct Case {
    float x1, z1, x2, z2, x, want;
  } cases[] = {
      {0.0f, 0.0f, 10.0f, 5.0f, 4.0f, 2.0f},
      {2.0f, 8.0f, 4.0f, 4.0f, 3.0f, 6.0f},
      {0.0f, 1.0f, 10.0f, 1.0f, 12.0f, 1.0f},   // beyond the segment: the line goes on
      {5.0f, 3.0f, 5.0f, 9.0f, 5.0f, 3.0f},     // no width: the first height, no division
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.z1 << " " << c.x2 << "," << c.z2 << " at " << c.x);
    float zx = -1.0f;
    interp(c.x1, c.z1, c.x2, c.z2, c.x, zx);
    EXPECT_FLOAT_EQ(zx, c.want);
  }
}

TEST_F(ConcavityTest, SlopeScansOfAVGroove) {
  samples(101, 0.0f, 1.0f, kVGroove);
  CornerTables& t = corner_tables();
  SlopeScan s;
  slope_scan(t.sx, t.sz, t.ns, 51, t.top, t.lift, t.r2, t.band, true, s);
  // Slopes are taken from the start point with the sign of the x direction, so the wall that
  // climbs towards smaller x counts as -1.
  EXPECT_FLOAT_EQ(s.minslope, -1.0f);
  EXPECT_FLOAT_EQ(s.maxslope, 1.0f);
  // The comparison is strict: x = 45 has height 5 exactly and doesn't count, x = 44 with height 6
  // does. Ahead, 56 is reached in the same way.
  EXPECT_FLOAT_EQ(s.xb, 44.0f);  // first point above 0 + 5
  EXPECT_FLOAT_EQ(s.xf, 56.0f);
}

TEST_F(ConcavityTest, SlopeScanStopsAtTheBandWithAnInterpolatedPoint) {
  // Flat at 0, then a rise at slope 2 from x = 53: the band limit 52.5 falls
  // between 52 and 53 and its interpolated point (52.5, 0) is the last one.
  samples(101, 0.0f, 1.0f, [](float x) { return x > 52.0f ? 2.0f * (x - 52.0f) : 0.0f; });
  CornerTables& t = corner_tables();
  SlopeScan s;
  slope_scan(t.sx, t.sz, t.ns, 51, t.top, 1.0f, 100.0f, 1.5f, true, s);
  EXPECT_FLOAT_EQ(s.maxslope, 0.0f);   // 52 and 52.5 only: the rise is past the band
  // 99999 is what xf holds when no point within the band rises by more than the lift.
  EXPECT_FLOAT_EQ(s.xf, 99999.0f);
  // The band now reaches 50 + 3 = 53. A scan that went on to x = 54 would find the steeper slope 4
  // / 4 = 1 there.
  slope_scan(t.sx, t.sz, t.ns, 51, t.top, 1.0f, 100.0f, 3.0f, true, s);
  EXPECT_FLOAT_EQ(s.xf, 53.0f);        // 2 > 0 + 1 at 53, within the band now
  EXPECT_FLOAT_EQ(s.maxslope, 2.0f / 3.0f);  // the point (53, 2) at the band limit
}

TEST_F(ConcavityTest, AlongLineShapes) {
  struct Case {
    const char* name;
    Profile f;
    bool bottom_flagged;
    // An upper bound, not the exact number of flagged samples.
    std::int32_t flagged_count_max;
  } cases[] = {
      {"V groove kept", kVGroove, true, 9},
      {"ridge dropped", kRidge, false, 0},
      {"flat run dropped", kFlat, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    samples(101, 0.0f, 1.0f, c.f);
    test_along_line();
    const CornerTables& t = corner_tables();
    EXPECT_EQ(t.flag[51] != 0, c.bottom_flagged);
    if (c.bottom_flagged) {
      // Slope 1 on both sides gives atan(1) + atan(1) = pi / 2.
      EXPECT_NEAR(t.angle[51], 1.5707964f, 1e-5f);
    }
    std::int32_t count = 0;
    for (std::int32_t i = 1; i <= t.ns; ++i) {
      if (t.flag[i] == 0) continue;
      ++count;
      EXPECT_LE(std::abs(t.sx[i] - 50.0f), 5.0f) << "flag far from the groove at x=" << t.sx[i];
    }
    EXPECT_LE(count, c.flagged_count_max);
    // The run rules must leave the groove's run standing, as it is long enough, and must not raise
    // a flag where the line test set none.
    apply_run_rules();
    EXPECT_EQ(corner_tables().flag[51] != 0, c.bottom_flagged) << "after the run rules";
  }
}

TEST_F(ConcavityTest, CloseRisesFlagAGentleSlotWithAngleHalf) {
  // A flat slot 12 wide between vertical walls of height 10 (> lift 5): no
  // slope within the radius exceeds the angle, but the rises lie 12 apart.
  const Profile slot = [](float x) { return (x < 44.5f || x > 55.5f) ? 10.0f : 0.0f; };
  CornerTables& t = corner_tables();
  // Samples 45 .. 55 lie on the floor and 44 and 56 are the first above the lift, hence 12 apart:
  // outside a band of 10, inside one of 15.
  for (float band : {10.0f, 15.0f}) {
    SCOPED_TRACE(band);
    t.band = band;
    samples(101, 0.0f, 1.0f, slot);
    test_along_line();
    EXPECT_EQ(t.flag[51] != 0, band > 12.0f);
    if (band > 12.0f) {
      // A point found through close rises gets the fixed angle 0.5 instead of a computed one; the
      // neighbour check below uses another limit for it.
      EXPECT_FLOAT_EQ(t.angle[51], 0.5f);
    }
  }
}

TEST_F(ConcavityTest, VerticalWallNeverDividesByZero) {
  // Two samples on one x: the wall's slope is vertical, not a division.
  CornerTables& t = corner_tables();
  t.ns = 6;
  // The entries at index 0 are fillers that keep the arrays in step with the tables, which count
  // from 1. Samples 3 and 4 share x = 50.
  const float xs[] = {0, 47, 48, 50, 50, 53, 56};
  const float zs[] = {0, 0, 0, 0, 4, 4, 4};
  for (int i = 1; i <= 6; ++i) {
    t.sx[i] = xs[i];
    t.sz[i] = zs[i];
    t.flag[i] = 0;
  }
  test_along_line();
  EXPECT_EQ(t.flag[3], 1);  // the wall's foot (50, 0): flat behind, vertical wall ahead
  // The flat side adds 0 and the vertical wall pi / 2. The wall is only 4 high, below the lift of
  // 5, so the flag has to come from the slope.
  EXPECT_NEAR(t.angle[3], 1.5707964f, 1e-5f);
}

TEST_F(ConcavityTest, NeighbourCheckClearsWhenBothNeighboursLieBeyondTheLimit) {
  // The V bottom has angle pi/2 (limit 3.0); the slot has angle 0.5 (limit 2 P7).
  const Profile slot = [](float x) { return (x < 44.5f || x > 55.5f) ? 10.0f : 0.0f; };
  struct Case {
    const char* name;
    Profile line;
    float band, p7, prev_offset, next_offset;
    bool kept;
  } cases[] = {
      {"V, both 4 above", kVGroove, 10.0f, 1.0f, 4.0f, 4.0f, false},
      {"V, both 4 below", kVGroove, 10.0f, 1.0f, -4.0f, -4.0f, false},
      {"V, one within 3", kVGroove, 10.0f, 1.0f, 4.0f, 2.5f, true},
      {"V, both within 3", kVGroove, 10.0f, 1.0f, 2.9f, -2.9f, true},
      {"slot, 3.5 > 2 P7 = 2", slot, 15.0f, 1.0f, 3.5f, 3.5f, false},
      {"slot, 3.5 < 2 P7 = 4", slot, 15.0f, 2.0f, 3.5f, 3.5f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    CornerTables& t = corner_tables();
    t.band = c.band;
    t.p7 = c.p7;
    // The neighbour check runs only with this set; without it each case would keep its flag.
    t.has_sides = true;
    samples(101, 0.0f, 1.0f, c.line);
    const float bottom = c.line(50.0f);
    // Both neighbours are level, so the offset is the height difference at the bottom whatever the
    // x. Its sign doesn't matter, and a single neighbour within the limit is enough to keep the
    // point.
    neighbour(t.prev, 0.0f, 100.0f, [&](float) { return bottom + c.prev_offset; });
    neighbour(t.next, 0.0f, 100.0f, [&](float) { return bottom + c.next_offset; });
    test_along_line();
    EXPECT_EQ(t.flag[51] != 0, c.kept);
  }
}

TEST_F(ConcavityTest, NeighbourCheckClearsOutsideTheNeighbourLine) {
  CornerTables& t = corner_tables();
  t.has_sides = true;
  samples(101, 0.0f, 1.0f, kVGroove);
  neighbour(t.prev, 0.0f, 100.0f, kVGroove);
  // At x = 50 this neighbour has no height at all. That clears the flag even though the other
  // neighbour matches the groove exactly.
  neighbour(t.next, 60.0f, 100.0f, kVGroove);  // starts after the groove
  test_along_line();
  EXPECT_EQ(t.flag[51], 0);
  // Without a line on either side there is no neighbour check.
  SetUp();
  samples(101, 0.0f, 1.0f, kVGroove);
  corner_tables().has_sides = false;
  test_along_line();
  EXPECT_EQ(corner_tables().flag[51], 1);
}

TEST_F(ConcavityTest, NeighbourHeightWalksForward) {
  NeighbourLine& n = corner_tables().prev;
  neighbour(n, 10.0f, 20.0f, [](float x) { return 2.0f * x; });
  float z = 0.0f;
  EXPECT_FALSE(neighbour_height(n, 9.5f, z));
  ASSERT_TRUE(neighbour_height(n, 12.5f, z));
  EXPECT_FLOAT_EQ(z, 25.0f);
  // 12.5 lies between points 3 (x = 12) and 4 (x = 13), and the search stays at the lower of the
  // two.
  EXPECT_EQ(n.pos, 3);
  // Heights must be asked for in order of rising x: 11 lies on the line but before point 3, so it
  // isn't found. The failed call doesn't spoil the later search for 20, the last point, which
  // still belongs to the line.
  EXPECT_FALSE(neighbour_height(n, 11.0f, z)) << "before where the last search ended";
  ASSERT_TRUE(neighbour_height(n, 20.0f, z));
  EXPECT_FLOAT_EQ(z, 40.0f);
  EXPECT_FALSE(neighbour_height(n, 20.5f, z));
}

// A run's length is the x distance from its first to its last flag, not a count of samples. Single
// gaps are closed before the length is judged: two lone flags with one gap become a run of length
// 2 and stay, while with two gaps each has length 0 and goes.
TEST_F(ConcavityTest, RunRules) {
  struct Case {
    const char* name;
    float dx;
    const char* before;
    const char* after;
  } cases[] = {
      {"single flag is a run of length 0", 1.0f, "0001000000", "0000000000"},
      {"one gap joins two flags", 1.0f, "0010100000", "0011100000"},
      {"two gaps part two single flags", 1.0f, "0010010000", "0000000000"},
      {"short run dropped", 0.04f, "0001100000", "0000000000"},
      {"run of 0.12 kept", 0.06f, "0001110000", "0001110000"},
      {"run to the last sample", 1.0f, "0000000011", "0000000011"},
      {"gap before the last sample ends the run", 1.0f, "0000001110", "0000001110"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    samples(10, 0.0f, c.dx, kFlat);
    set_flags(c.before);
    apply_run_rules();
    EXPECT_EQ(flags(), c.after);
  }
}

// A run gains one sample at either end, and both the added sample and the run's old end are
// marked: flags 5 .. 8 grow to 4 .. 9 with marks on 4, 5, 8 and 9. With 13 samples, a run that
// starts after sample 10 is left alone.
TEST_F(ConcavityTest, RunWidening) {
  struct Case {
    const char* before;
    const char* flags_after;
    const char* marks_after;
  } cases[] = {
      {"0000111100000", "0001111110000", "0001100110000"},
      {"0010000000000", "0011000000000", "0011000000000"},   // k = 4: the run ended at 3
      {"0000000000111", "0000000000111", "0000000000000"},   // starts past ns - 3
      {"0000011000110", "0000111100110", "0000111100000"},   // 11 lies past ns - 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    samples(13, 0.0f, 1.0f, kFlat);
    set_flags(c.before);
    widen_runs();
    EXPECT_EQ(flags(), c.flags_after);
    EXPECT_EQ(marks(), c.marks_after);
  }
}

TEST_F(ConcavityTest, OpeningOfCrossProfiles) {
  const std::vector<float> coords = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20};
  struct Case {
    const char* name;
    std::function<float(float, float)> f;
    float c;
    // A ridge comes out as a negative angle, -(pi / 4 + pi / 4). In the last case the heights jump
    // at c = 6 and c = 14, which are 8 apart and so within the band of 10.
    float want;
  } cases[] = {
      {"V across the lines", [](float c, float) { return std::abs(c - 10.0f); }, 10.0f, 2.0f},
      {"ridge across the lines", [](float c, float) { return 10.0f - std::abs(c - 10.0f); }, 10.0f,
       -1.5707964f},
      {"flat", [](float, float) { return 3.0f; }, 10.0f, 0.0f},
      {"steep current line", [](float c, float x) { return c == 10.0f ? 2.0f * x : std::abs(c - 10.0f); }, 10.0f,
       0.0f},
      {"no window line at c", [](float c, float) { return std::abs(c - 10.0f); }, 11.0f, 0.0f},
      {"rises closer than band", [](float c, float) { return std::abs(c - 10.0f) > 3.0f ? 20.0f : 0.0f; }, 10.0f,
       2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    window(coords, c.f);
    CornerTables& t = corner_tables();
    float opening = -1.0f;
    profil(50.0f, c.f(c.c, 50.0f), t.nwin, t.top, c.c, opening, t.r2, t.band, t.lift);
    EXPECT_NEAR(opening, c.want, 1e-5f);
  }
}

TEST_F(ConcavityTest, OpeningReadsWindowPointsFromTheOverflowFile) {
  testsupport::TempDir dir;
  // The channel must be open before window() stores its points, since those with high numbers go
  // straight to the file. A record of 8 bytes holds the x and z of one point.
  ASSERT_FALSE(services::channel_open_direct(kOverflowChannel, dir.file("cornerpick3.tmp"), 8));
  // Numbered from 39950 on: most points lie in the overflow file.
  window({0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20}, [](float c, float) { return std::abs(c - 10.0f); }, 39950);
  CornerTables& t = corner_tables();
  float opening = -1.0f;
  // Same profile and same opening as in the memory-only case, so the change of storage in the
  // middle of a window must not show.
  profil(50.0f, 0.0f, t.nwin, t.top, 10.0f, opening, t.r2, t.band, t.lift);
  EXPECT_FLOAT_EQ(opening, 2.0f);
  float x = 0.0f;
  float z = 0.0f;
  window_point(40101, x, z);  // line 2 (c = 2) holds 40051 .. 40151: x = 50
  EXPECT_FLOAT_EQ(x, 50.0f);
  EXPECT_FLOAT_EQ(z, 8.0f);
}

TEST_F(ConcavityTest, CrossProfileTestAndThePardvSwitch) {
  // The heights depend only on the line's coordinate, so each tested x along the line c = 10 sees
  // the same V.
  window({0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20}, [](float c, float) { return std::abs(c - 10.0f); });
  CornerTables& t = corner_tables();
  t.c = 10.0f;
  for (bool pardv : {false, true}) {
    for (bool sides : {true, false}) {
      SCOPED_TRACE(testing::Message() << "pardv " << pardv << " sides " << sides);
      samples(21, 40.0f, 1.0f, kFlat);
      // The previous round moved the window positions forward; without going back, the search
      // would miss the smaller x values.
      reset_positions();
      t.pardv = pardv;
      t.has_sides = sides;
      test_cross_profile();
      const bool tested = !pardv && sides;
      // Sample 1 and the last three of the 21 samples are not tested, which leaves 2 .. 18.
      EXPECT_EQ(flags(), tested ? "011111111111111111000" : "000000000000000000000");
    }
  }
}

}  // namespace
}  // namespace cornerpick
