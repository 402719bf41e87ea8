// The line loop on worker threads against the same loop on one thread, with
// the short cross profile one line at a time, and against the plain loop
// (window and lines read from the scratch files, every profile built point
// by point), on seeded zones: output bytes equal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "programs/cornerpick/concavity.h"
#include "programs/cornerpick/cornerpick_program.h"
#include "services/channels.h"
#include "tests/programs/cornerpick/line_files.h"
#include "services/workers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace cornerpick {
namespace {

using testsupport::le_float;

constexpr float kTop = 20.0f;

using testlines::Line;
using testlines::usi_records;

/// Lines across a surface with creases along and across them: coordinates
/// mostly 0.25 apart with ties and a few steps back, lines of 0 to 70
/// points (x mostly increasing, steps of no width and back), points at and
/// above the top, and now and then a line outside the tame bounds.
std::vector<Line> make_zone(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::uniform_int_distribution<int> pick(0, 39);
  const int nlines = std::uniform_int_distribution<int>(30, 260)(rng);
  const float crease_x = 10.0f + 30.0f * u(rng);
  const float crease_c = 0.25f * static_cast<float>(nlines) * u(rng);
  const float slope_x = 0.2f + 1.5f * u(rng);
  const float slope_c = 2.0f * u(rng);
  std::vector<Line> lines(static_cast<std::size_t>(nlines));
  float c = 0.0f;
  int l = 0;
  for (Line& line : lines) {
    const int p = pick(rng);
    c += p == 0 ? 0.0f : p == 1 ? -0.3f : 0.25f;
    line.c = c;
    const int n = pick(rng) == 0 ? pick(rng) % 2 : std::uniform_int_distribution<int>(2, 70)(rng);
    const bool wild = pick(rng) == 0;
    float x = -2.0f * u(rng);
    if (wild && n > 0) {
      // A step narrower than the tame bounds allow, near x = 0.
      x = -1e-25f;
      line.x.push_back(x);
      line.z.push_back(slope_x * crease_x);
      x = 0.0f;
    }
    for (int k = 0; k < n; ++k) {
      const int q = pick(rng);
      x += q == 0 ? 0.0f : q == 1 ? -0.4f : 0.5f + 1.5f * u(rng);
      float z = slope_x * std::abs(x - crease_x) + slope_c * std::abs(c - crease_c) +
                0.1f * static_cast<float>((l * 7) % 5);
      if (q == 2) z = kTop;
      if (q == 3) z = kTop - 1.5f;
      if (q == 4) z += 4.0f * u(rng);
      line.x.push_back(x);
      line.z.push_back(z);
    }
    ++l;
  }
  return lines;
}

/// The loop with every read from the scratch files, the point-by-point
/// profile and (with the four-at-a-time forms off) the one-point slope scans.
void plain_loop(std::int32_t nlines, float step) {
  CornerTables& t = corner_tables();
  static float xs[kLinePoints + 1];
  static float zs[kLinePoints + 1];
  for (std::int32_t line = 1; line <= nlines; ++line) {
    std::int32_t n = 0;
    t.has_sides = line > 1 && line < nlines;
    t.nwin = 0;
    load_line_plain(line, xs, zs, n);
    float c = 0.0f;
    std::int32_t first = 0;
    std::int32_t last = 0;
    services::io_must(services::read_direct(kLineChannel, line, {c, first, last}), kLineChannel);
    t.c = c;
    if (t.has_sides) {
      load_line_plain(line - 1, t.prev.x, t.prev.z, t.prev.n);
      load_line_plain(line + 1, t.next.x, t.next.z, t.next.n);
      load_window_plain(line, c, nlines, t.band);
    }
    if (n == 0) continue;
    resample_line(xs, zs, n, step, t.top);
    reset_positions();
    test_along_line();
    if (!t.pardv && t.has_sides) {
      for (std::int32_t k = 2; k <= t.ns - 3; ++k) {
        if (t.flag[k] != 0 || !(t.sz[k] < t.top)) continue;
        float opening = 0.0f;
        profil_plain(t.sx[k], t.sz[k], t.nwin, t.top, t.c, opening, t.r2, t.band, t.lift);
        if (opening > 1.3f) t.flag[k] = 1;
      }
    }
    apply_run_rules();
    widen_runs();
    write_line(c, t.top);
  }
}

enum class Loop { Plain, OneThread, Threads, OneLineProfiles };

class ParallelLines : public ::testing::Test {
 protected:
  void TearDown() override {
    concavity::set_vector_profile_for_tests(true);
    services::workers::set_threads_for_tests(0);
    services::channels::reset_for_tests();
    concavity::reset_for_tests();
  }

  /// The output bytes of one loop over the zone in `input`.
  std::string run(const std::string& input, Loop loop, const RunConstants& k, bool pardv, const std::string& tag) {
    services::channels::reset_for_tests();
    concavity::reset_for_tests();
    const std::string out = testlines::open_loop(dir_, input, k, kTop, pardv, tag);
    std::int32_t nlines = 0;
    decusi(nlines, kTop);
    services::workers::set_threads_for_tests(loop == Loop::OneThread ? 1 : 4);
    concavity::set_vector_profile_for_tests(loop == Loop::OneThread || loop == Loop::Threads);
    if (loop == Loop::Plain) {
      plain_loop(nlines, k.step);
    } else {
      filter_lines(nlines, k.step);
    }
    services::channel_close_all();
    return testsupport::read_file(out);
  }

  testsupport::TempDir dir_;
};

TEST_F(ParallelLines, WorkersWriteWhatOneThreadAndThePlainLoopWrite) {
  std::size_t kept = 0;
  std::size_t lines = 0;
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::vector<Line> zone = make_zone(rng);
    if (seed % 4 == 1) {
      // The first two lines far below the others, the second so far that
      // its window's bounds are not taken before its turn.
      zone[0].c = -1e30f;
      zone[1].c = -2e38f;
    }
    const std::string input = dir_.file("in" + std::to_string(seed) + ".usi");
    testsupport::write_file(input, usi_records(zone));
    const float r5 = std::uniform_real_distribution<float>(2.0f, 6.0f)(rng);
    const float p6 = seed % 3 == 0 ? r5 + 1.0f : 0.0f;
    const RunConstants k = derive_constants(r5, p6, 0.0f);
    const bool pardv = seed % 8 == 5;
    const std::string plain = run(input, Loop::Plain, k, pardv, "plain");
    const std::string one = run(input, Loop::OneThread, k, pardv, "one");
    const std::string many = run(input, Loop::Threads, k, pardv, "many");
    const std::string scalar = run(input, Loop::OneLineProfiles, k, pardv, "scalar");
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(one == plain) << "one thread: " << one.size() << " bytes, plain " << plain.size();
    EXPECT_TRUE(many == plain) << "four threads: " << many.size() << " bytes, plain " << plain.size();
    EXPECT_TRUE(scalar == plain) << "one line at a time: " << scalar.size() << " bytes, plain " << plain.size();
    std::vector<std::string> recs;
    ASSERT_TRUE(testsupport::framed_records(plain, recs));
    for (const std::string& r : recs) {
      if (r.size() == 4) ++lines;
      if (r.size() == 8 && r != le_float(99999.0f) + le_float(99999.0f)) ++kept;
    }
  }
  // The zones keep samples on many lines: the comparison is not of empty lines.
  EXPECT_GT(lines, 1000u);
  EXPECT_GT(kept, 5000u);
}

}  // namespace
}  // namespace cornerpick
