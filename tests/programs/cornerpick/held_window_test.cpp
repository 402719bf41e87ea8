// The lines, points and windows read from what the split holds in memory,
// and the cross profile read from arrays, against the reads through the
// scratch files and the point-by-point profile, on seeded inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "programs/cornerpick/concavity.h"
#include "programs/cornerpick/cornerpick_program.h"
#include "services/channels.h"
#include "tests/programs/cornerpick/line_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace cornerpick {
namespace {

using testsupport::le_float;

// Comparing bit patterns instead of values makes the check exact: 0.0 and -0.0 count as different,
// and a NaN matches a NaN with the same bits, which == on floats would reject.
std::uint32_t bits(float v) {
  std::uint32_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

using testlines::Line;
using testlines::usi_records;

/// Lines whose coordinates mostly increase (with repeats, some out of
/// order), points mostly increasing in x with steps of no width and heights
/// at and above the top.
std::vector<Line> make_lines(std::mt19937& rng, float top) {
  std::uniform_int_distribution<int> count(0, 40);
  std::uniform_int_distribution<int> pick(0, 19);
  std::uniform_real_distribution<float> step(0.0f, 1.0f);
  std::uniform_real_distribution<float> height(-5.0f, 5.0f);
  // Three lines at least, so that each seed has an interior line; the first and last get no
  // window.
  const int nlines = std::uniform_int_distribution<int>(3, 80)(rng);
  std::vector<Line> lines(static_cast<std::size_t>(nlines));
  float c = -10.0f;
  for (Line& l : lines) {
    const int p = pick(rng);
    // p = 0 repeats the coordinate; otherwise the step is 0.25, 0.5 or 0.75, for example p = 5
    // gives 0.25 x (1 + 2) = 0.75.
    c += p == 0 ? 0.0f : 0.25f * static_cast<float>(1 + p % 3);
    // Only this line is set back by 3: c itself is left alone, so the next line carries on from
    // the increasing sequence.
    l.c = p == 1 ? c - 3.0f : c;
    const int n = pick(rng) == 0 ? 0 : count(rng);
    float x = step(rng);
    for (int k = 0; k < n; ++k) {
      const int q = pick(rng);
      x += q == 0 ? 0.0f : q == 1 ? -0.5f : 2.0f * step(rng);
      l.x.push_back(x);
      // With top = 20, q = 2 gives 23, past the top, and q = 3 gives 19, exactly on the top - 1
      // limit. The other heights follow the line's coordinate, so neighbouring lines differ.
      l.z.push_back(q == 2 ? top + 3.0f : q == 3 ? top - 1.0f : height(rng) + 0.3f * l.c);
    }
  }
  return lines;
}

/// What a window leaves in the table.
struct WindowState {
  std::int32_t nwin = 0;
  std::vector<std::uint32_t> values;
};

// Copies the window out of the shared tables, so it has to be called before the next load
// overwrites them. Points are read through window_point, which lets one function serve held and
// stored windows alike. Tables count from 1, and a line with wlast below wfirst adds no points.
WindowState window_state() {
  const CornerTables& t = corner_tables();
  WindowState w;
  w.nwin = t.nwin;
  for (std::int32_t i = 1; i <= t.nwin; ++i) {
    w.values.push_back(bits(t.wc[i]));
    w.values.push_back(static_cast<std::uint32_t>(t.wfirst[i]));
    w.values.push_back(static_cast<std::uint32_t>(t.wlast[i]));
    w.values.push_back(static_cast<std::uint32_t>(t.wpos[i]));
    for (std::int32_t j = t.wfirst[i]; j <= t.wlast[i]; ++j) {
      float x = 0.0f;
      float z = 0.0f;
      window_point(j, x, z);
      w.values.push_back(bits(x));
      w.values.push_back(bits(z));
    }
  }
  return w;
}

class HeldWindow : public ::testing::Test {
 protected:
  void SetUp() override { concavity::reset_for_tests(); }
  void TearDown() override { services::channels::reset_for_tests(); }
  testsupport::TempDir dir_;
};

// Splits each seeded file once with decusi, then loads each line, and the window of each interior
// line, both ways and compares them bit for bit. The seed and line traces are enough to rebuild a
// failing case.
TEST_F(HeldWindow, LinesAndWindowsMatchTheScratchFilesOnSeededInputs) {
  const float top = 20.0f;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    const std::vector<Line> lines = make_lines(rng, top);
    const std::string usi = dir_.file("in" + std::to_string(seed) + ".usi");
    testsupport::write_file(usi, usi_records(lines));
    // The same channel numbers and scratch names serve all seeds, so the channels and the held
    // state of the previous seed must go before the opens below.
    services::channels::reset_for_tests();
    concavity::reset_for_tests();
    ASSERT_FALSE(services::channel_open_framed(kInputChannel, usi, services::OpenAs::Existing));
    ASSERT_FALSE(services::channel_open_direct(kLineChannel, dir_.file("cornerpick1.tmp"), 16));
    ASSERT_FALSE(services::channel_open_direct(kPointChannel, dir_.file("cornerpick2.tmp"), 8));
    ASSERT_FALSE(services::channel_open_direct(kOverflowChannel, dir_.file("cornerpick3.tmp"), 8));
    std::int32_t nlines = 0;
    decusi(nlines, top);
    ASSERT_EQ(nlines, static_cast<std::int32_t>(lines.size()));

    // The band is drawn from the generator that made the lines, so the seed fixes it too. Against
    // line steps of 0.25 to 0.75 it ranges from narrower than one step to several steps wide.
    const float band = std::uniform_real_distribution<float>(0.1f, 4.0f)(rng);
    static float xs[kLinePoints + 1];
    static float zs[kLinePoints + 1];
    static float xp[kLinePoints + 1];
    static float zp[kLinePoints + 1];
    for (std::int32_t line = 1; line <= nlines; ++line) {
      SCOPED_TRACE(testing::Message() << "line " << line);
      // The two counts start out different, so a loader that fails to set its count cannot pass
      // the comparison by chance.
      std::int32_t n = -1;
      std::int32_t np = -2;
      load_line(line, xs, zs, n);
      load_line_plain(line, xp, zp, np);
      ASSERT_EQ(n, np);
      for (std::int32_t j = 1; j <= n; ++j) {
        ASSERT_EQ(bits(xs[j]), bits(xp[j]));
        ASSERT_EQ(bits(zs[j]), bits(zp[j]));
      }
      if (line == 1 || line == nlines) continue;
      const float c = lines[static_cast<std::size_t>(line - 1)].c;
      load_window(line, c, nlines, band);
      const WindowState held = window_state();
      // Without this check a load_window that fell back to stored points would still match, and
      // the held path would go untested.
      ASSERT_NE(corner_tables().vx, nullptr) << "the window is a view of the held points";
      load_window_plain(line, c, nlines, band);
      const WindowState plain = window_state();
      ASSERT_EQ(held.nwin, plain.nwin);
      ASSERT_EQ(held.values, plain.values);
    }
  }
}

/// Everything profil leaves behind.
struct ProfileState {
  std::uint32_t opening = 0;
  std::vector<std::uint32_t> values;
};

// Takes the walk positions wpos along with the heights, slopes and profile points. The positions
// carry over from one sample to the next, so a wrong one is caught at the sample that caused it.
ProfileState profile_state(float opening) {
  const CornerTables& t = corner_tables();
  ProfileState p;
  p.opening = bits(opening);
  for (std::int32_t i = 1; i <= t.nwin; ++i) {
    p.values.push_back(static_cast<std::uint32_t>(t.wpos[i]));
    p.values.push_back(bits(t.wh[i]));
    p.values.push_back(bits(t.wslope[i]));
  }
  p.values.push_back(static_cast<std::uint32_t>(t.np));
  for (std::int32_t i = 1; i <= t.np; ++i) {
    p.values.push_back(bits(t.pc[i]));
    p.values.push_back(bits(t.ph[i]));
  }
  return p;
}

/// A window of lines across a surface with a crease, steps and walls; its
/// points stored point by point from `first` on, or (held) as arrays the
/// table views.
struct SeededWindow {
  // Slot 0 is a filler: points count from 1, and x.size() - 1 is the number of points.
  std::vector<float> x{0.0f};
  std::vector<float> z{0.0f};
  float c = 0.0f;

  // Fills the shared tables from the generator; the draws do not depend on held, so equal seeds
  // give equal windows in either storage. When held, the tables point into x and z, so this object
  // must outlive their use and its vectors must not grow afterwards.
  void build(std::mt19937& rng, std::int32_t first, bool held) {
    CornerTables& t = corner_tables();
    t.top = 30.0f;
    t.lift = std::uniform_real_distribution<float>(0.5f, 5.0f)(rng);
    t.band = std::uniform_real_distribution<float>(1.0f, 10.0f)(rng);
    t.r2 = t.band * t.band / 4.0f;
    std::uniform_int_distribution<int> pick(0, 29);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    t.nwin = std::uniform_int_distribution<int>(1, 60)(rng);
    const float crease = u(rng) * 10.0f;
    const float depth = 1.0f + 8.0f * u(rng);
    float wc = 0.0f;
    c = 0.0f;
    const std::int32_t at = std::uniform_int_distribution<int>(1, t.nwin)(rng);
    for (std::int32_t i = 1; i <= t.nwin; ++i) {
      const int p = pick(rng);
      wc += p == 0 ? 0.0f : p == 1 ? 0.0001f * u(rng) : 0.1f + 0.6f * u(rng);
      t.wc[i] = wc;
      // p = 2 puts c just beside the line instead of on it, which gives windows where no line's
      // coordinate equals c.
      if (i == at) c = p == 2 ? wc + 0.00005f : wc;
      // The next free window number: with first = 1 and five points already stored, x.size() is 6
      // and this line starts at 6.
      t.wfirst[i] = first + static_cast<std::int32_t>(x.size()) - 1;
      const int n = pick(rng) == 0 ? pick(rng) % 2 : 2 + pick(rng);
      float px = -1.0f;
      for (int k = 0; k < n; ++k) {
        const int q = pick(rng);
        px += q == 0 ? 0.0f : q == 1 ? -0.3f : 0.2f + u(rng);
        // Heights form a valley across the lines with its bottom at the crease, tilted along x; q
        // = 3 lifts a single point by 6 to make a wall.
        float pz = depth * std::abs(wc - crease) * 0.4f + 0.2f * px + (q == 3 ? 6.0f : 0.0f);
        if (q == 4) pz = t.top;
        if (q == 5) pz = -20.0f * u(rng);
        x.push_back(px);
        z.push_back(pz);
      }
      // A line without points gets wlast = wfirst - 1, an empty range.
      t.wlast[i] = t.wfirst[i] + n - 1;
      t.wpos[i] = t.wfirst[i];
    }
    if (held) {
      // Shifts the base so that window number first reads slot 1; with first = 1 the shift is 0.
      const std::ptrdiff_t shift = first - 1;
      t.vx = x.data() - shift;
      t.vz = z.data() - shift;
    } else {
      for (std::size_t p = 1; p < x.size(); ++p) {
        store_window_point(first + static_cast<std::int32_t>(p) - 1, x[p], z[p]);
      }
    }
  }
};

TEST_F(HeldWindow, CrossProfileMatchesThePointByPointProfileOnSeededWindows) {
  // Window numbers from 1, and across the overflow file's first number.
  struct Kind {
    const char* name;
    std::int32_t first;
    bool held;
    std::uint32_t seeds;
  } kinds[] = {{"stored", 1, false, 400}, {"held", 1, true, 400}, {"overflow", kWindowPoints - 300, false, 20}};
  // Starting 300 numbers short of kWindowPoints lets larger windows run from the table into the
  // overflow file, which is why this kind alone needs the channel opened.
  std::int32_t profiles = 0;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    if (kind.first >= kWindowPoints - 300) {
      ASSERT_FALSE(services::channel_open_direct(kOverflowChannel, dir_.file("cornerpick3.tmp"), 8));
    }
    for (std::uint32_t seed = 1; seed <= kind.seeds; ++seed) {
      SCOPED_TRACE(testing::Message() << "seed " << seed);
      concavity::reset_for_tests();
      std::mt19937 rng(seed * 7919u + kind.first);
      SeededWindow w;
      w.build(rng, kind.first, kind.held);
      CornerTables& t = corner_tables();
      // Profiling moves the walk positions and overwrites the profile, so the tables are saved
      // here and restored before the second pass. The copied view pointers stay good because w
      // lives until the end of the iteration.
      auto start = std::make_unique<CornerTables>(t);
      // A line's samples: increasing in x, many on the window's points, with
      // a few steps back.
      std::vector<float> xs;
      std::uniform_real_distribution<float> u(0.0f, 1.0f);
      for (int k = 0; k < 60; ++k) {
        // The index falls in 1 to size - 1, past the filler: with size 6, u = 0.9 gives 1 + 4 = 5.
        // The modulo keeps a product rounded up to 5 in range, and the size test keeps it from
        // dividing by zero.
        xs.push_back(w.x.size() > 1 && u(rng) < 0.5f ? w.x[1 + static_cast<std::size_t>(u(rng) * static_cast<float>(w.x.size() - 1)) %
                                                  (w.x.size() - 1)]
                                   : -2.0f + 12.0f * u(rng));
      }
      std::sort(xs.begin(), xs.end());
      for (int k = 0; k < 4; ++k) {
        // Swaps break the sorted order in places, so the walks must also cope with a sample that
        // lies behind the previous one.
        std::swap(xs[static_cast<std::size_t>(u(rng) * 59.0f)], xs[static_cast<std::size_t>(u(rng) * 59.0f)]);
      }
      std::vector<ProfileState> plain;
      for (float sx : xs) {
        float opening = -1.0f;
        profil_plain(sx, 0.0f, t.nwin, t.top, w.c, opening, t.r2, t.band, t.lift);
        plain.push_back(profile_state(opening));
      }
      t = *start;
      for (std::size_t k = 0; k < xs.size(); ++k) {
        float opening = -1.0f;
        profil(xs[k], 0.0f, t.nwin, t.top, w.c, opening, t.r2, t.band, t.lift);
        const ProfileState fast = profile_state(opening);
        ASSERT_EQ(fast.opening, plain[k].opening) << "sample " << k;
        ASSERT_EQ(fast.values, plain[k].values) << "sample " << k;
        // Counts samples with a nonzero opening, so the test cannot pass on windows that never
        // produce one.
        if (plain[k].opening != bits(0.0f)) ++profiles;
      }
    }
  }
  EXPECT_GT(profiles, 1000) << "the seeded windows give openings";
}

}  // namespace
}  // namespace cornerpick

namespace cornerpick {
namespace {

// Runs test_cross_profile over a whole line of samples and expects a flag exactly where
// profil_plain gives an opening above 1.3, or where one was set beforehand. Both settings of the
// vector switch go through the same seeds.
TEST_F(HeldWindow, ShortCrossProfileFlagsWhereThePointByPointProfileOpensPastTheLimit) {
  std::int32_t flagged = 0;
  std::int32_t tested = 0;
  for (bool vector : {true, false}) {
    SCOPED_TRACE(vector ? "four lines at a time" : "one line at a time");
    concavity::set_vector_profile_for_tests(vector);
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
      SCOPED_TRACE(testing::Message() << "seed " << seed);
      concavity::reset_for_tests();
      std::mt19937 rng(seed * 104729u);
      SeededWindow w;
      w.build(rng, 1, true);
      CornerTables& t = corner_tables();
      t.c = w.c;
      t.has_sides = true;
      t.pardv = false;
      t.tame = true;
      // Samples increasing in x, many on the window's points, a few steps back.
      std::uniform_real_distribution<float> u(0.0f, 1.0f);
      // The 60 drawn samples sit at 2 to 61, with zeros at 1, 62 and 63. The expected flags cover
      // 2 to ns - 3 = 60, so the ends must come through unchanged.
      t.ns = 63;
      std::vector<float> xs;
      for (int k = 0; k < 60; ++k) {
        xs.push_back(w.x.size() > 1 && u(rng) < 0.5f
                         ? w.x[1 + static_cast<std::size_t>(u(rng) * static_cast<float>(w.x.size() - 1)) %
                                       (w.x.size() - 1)]
                         : -2.0f + 12.0f * u(rng));
      }
      std::sort(xs.begin(), xs.end());
      for (int k = 0; k < 3; ++k) {
        std::swap(xs[static_cast<std::size_t>(u(rng) * 59.0f)], xs[static_cast<std::size_t>(u(rng) * 59.0f)]);
      }
      for (std::int32_t k = 1; k <= t.ns; ++k) {
        t.sx[k] = k >= 2 && k <= 61 ? xs[static_cast<std::size_t>(k - 2)] : 0.0f;
        t.sz[k] = k % 7 == 0 ? t.top : 0.0f;   // samples at the top are not tested
        // Samples 11, 22, 33, 44 and 55 start out flagged; they are skipped below and must keep
        // their flag.
        t.flag[k] = static_cast<std::int8_t>(k % 11 == 0 ? 1 : 0);
      }
      auto start = std::make_unique<CornerTables>(t);

      // The point-by-point profile of every sample the test takes.
      std::vector<std::int8_t> want(static_cast<std::size_t>(t.ns) + 1, 0);
      for (std::int32_t k = 1; k <= t.ns; ++k) want[static_cast<std::size_t>(k)] = t.flag[k];
      for (std::int32_t k = 2; k <= t.ns - 3; ++k) {
        if (t.flag[k] != 0 || !(t.sz[k] < t.top)) continue;
        float opening = -1.0f;
        profil_plain(t.sx[k], t.sz[k], t.nwin, t.top, t.c, opening, t.r2, t.band, t.lift);
        if (opening > 1.3f) want[static_cast<std::size_t>(k)] = 1;
        ++tested;
      }
      // Saved before the tables are restored, which would wipe out where the plain walks ended.
      std::vector<std::int32_t> plain_pos(t.wpos + 1, t.wpos + t.nwin + 1);
      bool has_current = false;
      for (std::int32_t i = 1; i <= t.nwin; ++i) has_current = has_current || t.wc[i] == t.c;

      t = *start;
      test_cross_profile();
      for (std::int32_t k = 1; k <= t.ns; ++k) {
        ASSERT_EQ(t.flag[k], want[static_cast<std::size_t>(k)]) << "sample " << k;
        if (k >= 2 && t.flag[k] != start->flag[k]) ++flagged;
      }
      // The walks end where the plain ones do (without a line at c the
      // profile is never built and the walks do not matter).
      if (has_current) {
        EXPECT_EQ(std::vector<std::int32_t>(t.wpos + 1, t.wpos + t.nwin + 1), plain_pos);
      }
    }
  }
  // The switch outlives this test, so the vector form is put back for those that follow.
  concavity::set_vector_profile_for_tests(true);
  EXPECT_GT(flagged, 400) << "of " << tested;
}

}  // namespace
}  // namespace cornerpick
