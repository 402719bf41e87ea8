// The reordering with its lines composed on worker threads against one
// thread: seeded result files of many contours (far more lines than one
// batch of the workers), the same file and console on every thread count;
// and a line that does not compose, late in the file, ends the run as it
// does on one thread, with the result file left as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "programs/finishers/multipass/multipass.h"
#include "services/channels.h"
#include "services/workers.h"
#include "tests/programs/finishers/multipass/result_lines.h"
#include "tests/support/temp_dir.h"

namespace {

using mptest::kCut;
using mptest::kEntry;
using mptest::kLink;
using mptest::Pt;
using testsupport::read_file;
using testsupport::write_file;

// Contours of one to six points, chained (ends that touch) or apart, some
// entered by an entry point, with links between them; `last_z` is the z of
// the last contour's points (far from every other).
std::vector<Pt> seeded_contours(std::uint32_t seed, int contours, float last_z) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<Pt> pts;
  float ex = 0.0f, ey = 0.0f;
  for (int c = 0; c < contours; ++c) {
    const bool last = c + 1 == contours;
    float x = last ? 5000.0f : (rng() % 3 == 0 ? ex + 0.1f * unit(rng) : 300.0f * unit(rng));
    float y = last ? 5000.0f : (rng() % 3 == 0 ? ey : 300.0f * unit(rng));
    const float z = last ? last_z : -unit(rng);
    pts.push_back({x, y, 10.0f + unit(rng), kLink});
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) {
      pts.push_back({x, y, z, k == 0 && rng() % 2 ? kEntry : kCut});
      x += 0.3f * unit(rng);
      y += 0.2f * unit(rng);
    }
    ex = pts.back().x;
    ey = pts.back().y;
    pts.push_back({ex, ey, 10.0f + unit(rng), kLink});
  }
  return pts;
}

class ReorderThreads : public ::testing::Test {
 protected:
  void TearDown() override {
    services::workers::set_threads_for_tests(0);
    services::channels::reset_for_tests();
  }

  // The reordered file and the console of ordcont_file on `text`.
  std::pair<std::string, std::string> reorder(const std::string& text, std::int32_t threads, float L) {
    services::channels::reset_for_tests();
    multipass::tables::reset_for_tests();
    services::workers::set_threads_for_tests(threads);
    const std::string name = dir_.file("outil5.res");
    write_file(name, text);
    ::testing::internal::CaptureStdout();
    multipass::ordcont_file(name, 6.0f, L);
    std::string out = ::testing::internal::GetCapturedStdout();
    services::channels::reset_for_tests();
    return {read_file(name), out};
  }

  testsupport::TempDir dir_;
};

TEST_F(ReorderThreads, EveryThreadCountWritesTheFileOfOneThread) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const int contours = seed == 1 ? 3 : 2500;   // one batch, then many
    const std::string text = mptest::result_text(6.0f, seeded_contours(seed, contours, -2.0f));
    const auto one = reorder(text, 1, 1.5f);
    ASSERT_NE(one.second.find("m,n"), std::string::npos);
    ASSERT_NE(one.first, text);
    for (const std::int32_t threads : {2, 3, 8}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      const auto many = reorder(text, threads, 1.5f);
      EXPECT_TRUE(many.first == one.first);
      EXPECT_EQ(many.second, one.second);
    }
  }
}

TEST_F(ReorderThreads, ALineThatDoesNotComposeEndsTheRunAsOnOneThread) {
  // The last contour lies at z 999999 (two decimals): its entry link, a lift
  // of 9999000 above, needs eleven columns, where every other entry link
  // takes ten. It is reached last, in the last batch.
  const std::string text = mptest::result_text(6.0f, seeded_contours(4, 2500, 999999.0f));
  for (const std::int32_t threads : {1, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    EXPECT_EXIT(reorder(text, threads, 9999000.0f), ::testing::ExitedWithCode(1),
                "run-time error on channel 8: write error on file .*outil5.res.*: a value does not fit its field");
    EXPECT_EQ(read_file(dir_.file("outil5.res")), text);   // left as it was, no scratch beside it
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++files;
    EXPECT_EQ(files, 1u);
  }
}

}  // namespace
