// The line loop started while the split still runs, against the split
// followed by the loop on one thread, on seeded zones: output and scratch
// files equal, also when the held tables run out of room part way (the
// workers then stop and the calling thread does the rest). A run whose
// input ends badly late in a long zone stops as the split does, with the
// lines split before in the scratch files and no line in the output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "programs/cornerpick/concavity.h"
#include "programs/cornerpick/cornerpick_program.h"
#include "services/channels.h"
#include "services/workers.h"
#include "tests/programs/cornerpick/line_files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace cornerpick {
namespace {

using testlines::Line;
using testsupport::le_float;
using testsupport::le_int;

constexpr float kTop = 30.0f;

/// Hundreds or thousands of lines mostly 0.25 apart (some repeated, some
/// back) over a crease; 0 to 40 points (0 to 5 for short lines), some at
/// and above the top, a few lines outside the tame bounds.
std::vector<Line> make_zone(std::mt19937& rng, bool short_lines) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::uniform_int_distribution<int> pick(0, 49);
  const int nlines = std::uniform_int_distribution<int>(200, short_lines ? 6000 : 1500)(rng);
  const float crease = 8.0f + 20.0f * u(rng);
  const float slope = 0.3f + u(rng);
  std::vector<Line> lines(static_cast<std::size_t>(nlines));
  float c = 0.0f;
  for (Line& line : lines) {
    const int p = pick(rng);
    c += p == 0 ? 0.0f : p == 1 ? -0.5f : 0.25f;
    line.c = c;
    const int n = pick(rng) == 0 ? 0 : std::uniform_int_distribution<int>(2, short_lines ? 5 : 40)(rng);
    float x = -u(rng);
    if (pick(rng) == 0 && n > 0) {
      line.x.push_back(-1e-25f);   // a step narrower than the tame bounds
      line.z.push_back(1.0f);
      x = 0.0f;
    }
    for (int k = 0; k < n; ++k) {
      const int q = pick(rng);
      x += q == 0 ? 0.0f : q == 1 ? -0.3f : 0.5f + u(rng);
      float z = slope * std::abs(x - crease) + 0.1f * static_cast<float>(static_cast<int>(c * 4.0f) % 5);
      if (q == 3) z = kTop;
      if (q == 4) z += 3.0f * u(rng);
      line.x.push_back(x);
      line.z.push_back(z);
    }
  }
  return lines;
}

class SplitOverlap : public ::testing::Test {
 protected:
  void TearDown() override {
    services::workers::set_threads_for_tests(0);
    set_split_room_for_tests(0);
    services::channels::reset_for_tests();
    concavity::reset_for_tests();
  }

  /// The output and scratch files of the split and loop over `input`, and
  /// the count of lines the split announced.
  std::string run(const std::string& input, std::int32_t threads, std::size_t room, const RunConstants& k,
                  bool pardv, const std::string& tag, std::int32_t& announced) {
    services::channels::reset_for_tests();
    concavity::reset_for_tests();
    testlines::open_loop(dir_, input, k, kTop, pardv, tag);
    services::workers::set_threads_for_tests(threads);
    set_split_room_for_tests(room);
    announced = -1;
    split_and_filter(kTop, k.step, [&announced](std::int32_t nlines) { announced = nlines; });
    services::channel_close_all();
    std::string files;
    for (const char* part : {".usi", "1.tmp", "2.tmp", "3.tmp"}) {
      const std::string bytes = testsupport::read_file(dir_.file(tag + part));
      files += std::to_string(bytes.size()) + ":" + bytes;
    }
    return files;
  }

  testsupport::TempDir dir_;
};

TEST_F(SplitOverlap, WorkersStartedDuringTheSplitWriteWhatOneThreadWrites) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    // Zones of short lines too, which the workers compute faster than the
    // split holds them: they often wait for the lines a window needs.
    const std::vector<Line> zone = make_zone(rng, seed % 2 == 0);
    const auto lines = static_cast<std::int32_t>(zone.size());
    std::size_t points = 0;
    for (const Line& l : zone) points += l.x.size();
    const std::string input = dir_.file("in" + std::to_string(seed) + ".usi");
    testsupport::write_file(input, testlines::usi_records(zone));
    // Now and then the band of value 6, or the option that leaves out the
    // cross profile.
    const float r5 = std::uniform_real_distribution<float>(1.0f, 4.0f)(rng);
    const RunConstants k = derive_constants(r5, seed % 3 == 0 ? r5 + 1.0f : 0.0f, 0.0f);
    const bool pardv = seed % 5 == 4;
    std::int32_t n1 = 0;
    std::int32_t n4 = 0;
    std::int32_t n8 = 0;
    std::int32_t tight = 0;
    const std::string one = run(input, 1, 0, k, pardv, "one", n1);
    const std::string four = run(input, 4, 0, k, pardv, "four", n4);
    const std::string eight = run(input, 8, 0, k, pardv, "eight", n8);
    // Room for part of the points: the split passes it half way.
    const std::string closed = run(input, 4, points / 2, k, pardv, "tight", tight);
    ASSERT_GT(one.size(), 1000u);
    EXPECT_TRUE(four == one) << four.size() << " bytes against " << one.size();
    EXPECT_TRUE(eight == one) << eight.size() << " bytes against " << one.size();
    EXPECT_TRUE(closed == one) << closed.size() << " bytes against " << one.size();
    EXPECT_EQ(n1, lines);
    EXPECT_EQ(n4, lines);
    EXPECT_EQ(n8, lines);
    EXPECT_EQ(tight, lines);
  }
}

#ifdef KVL_PROGRAM_CORNERPICK

TEST(SplitOverlapRun, ABadRecordLateInALongZoneStopsTheRunAsTheSplitDoes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Short lines, which the workers compute faster than the split holds
  // them: they wait for lines when the split stops.
  constexpr int kLines = 20000;
  constexpr int kBad = 19000;   // the line holding the bad record
  constexpr int kPoints = 3;
  struct Case {
    const char* name;
    bool truncated;   // the file ends inside line kBad; otherwise a height there is not a number
    const char* error;
  } cases[] = {
      {"file cut late in the zone", true, "run-time error "},
      {"height that is not a number late in the zone", false, "run-time error floating-point exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ZoneFixture fx;
    testsupport::RunOptions o = testlines::program_zone(fx);
    std::vector<std::string> recs = {le_float(0.0f) + le_int(7)};
    for (int l = 1; l <= kLines; ++l) {
      recs.push_back(le_float(0.25f * static_cast<float>(l)));
      for (int k = 0; k < kPoints; ++k) {
        const float x = 2.0f * static_cast<float>(k);
        const bool bad = l == kBad && k == 1;
        if (bad && c.truncated) break;
        recs.push_back(le_float(x) + le_float(bad ? nan : std::abs(x - 30.0f) * 0.5f));
      }
      if (l == kBad && c.truncated) break;
      recs.push_back(le_float(99999.0f) + le_float(99999.0f));
    }
    std::string bytes = testsupport::framed_bytes(recs);
    if (c.truncated) bytes.pop_back();   // the end byte
    testsupport::write_file(fx.zone("outil3.usi"), bytes);

    o.timeout_seconds = 30;   // a worker left waiting for lines would hold the end
    const testsupport::RunResult r = testsupport::run_program(KVL_PROGRAM_CORNERPICK, o);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // Every line before the bad one, and the points before it on its line.
    const std::string lines = testsupport::read_file(fx.tmp("cornerpick1.tmp"));
    const std::string points = testsupport::read_file(fx.tmp("cornerpick2.tmp"));
    EXPECT_EQ(lines.size(), 16u * (kBad - 1));
    EXPECT_EQ(points.size(), 8u * (kPoints * (kBad - 1) + 1));
    EXPECT_EQ(points.substr(points.size() - 8), le_float(0.0f) + le_float(15.0f));
    // The output holds the header and no line.
    std::vector<std::string> out;
    ASSERT_TRUE(testsupport::framed_records(testsupport::read_file(fx.tmp("outil.usi")), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], le_float(0.0f) + le_int(7));
  }
}

#endif

}  // namespace
}  // namespace cornerpick
