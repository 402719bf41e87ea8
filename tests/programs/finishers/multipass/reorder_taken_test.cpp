// Strategy 710 reorders the points its passes write as they are written,
// without reading the result file back: on seeded single passes the program
// gives what the reordering of the written file (the same passes by
// strategy 711, then ordcont_file) gives, console included, and a table
// that fills leaves the passes as the result file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "programs/finishers/multipass/multipass.h"
#include "services/channels.h"
#include "tests/programs/finishers/multipass/result_lines.h"
#include "tests/support/zone_fixture.h"

namespace {

using mptest::kCut;
using mptest::kEntry;
using mptest::kLink;
using mptest::pass_line;
using testsupport::read_file;
using testsupport::write_file;
using testsupport::ZoneFixture;

// Contours of a few points each, their ends often within a hair of the touch
// distance of an earlier contour's end, some near the coordinate where the
// result line drops to two decimals; links between them. With
// `joined_fields`, one contour late in the pass has a y that fills its ten
// columns right after x.
std::string seeded_pass(std::uint32_t seed, int contours, bool joined_fields) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double near_touch[] = {0.19996, 0.20004, 0.19949, 0.2, 0.1, 0.0, 0.20051, 0.19999};
  std::string s = pass_line(1, 0, 0, 0);
  std::vector<std::pair<double, double>> ends;
  for (int c = 0; c < contours; ++c) {
    double x = 0, y = 0;
    if (joined_fields && c == contours - 5) {
      // Ten columns of y right after x: the line no longer reads back as
      // four values, and the reordering takes nothing from there on.
      x = 1000.0 + 100.0 * unit(rng);
      y = 123456.5;
    } else if (!ends.empty() && rng() % 3 != 0) {
      const auto [ex, ey] = ends[rng() % ends.size()];
      const double d = near_touch[rng() % std::size(near_touch)];
      x = ex + d;
      y = ey;
    } else if (rng() % 6 == 0) {
      // The last float above -10000 (three decimals) or -10000 itself (two).
      x = -9999.99949 - 0.00002 * static_cast<double>(rng() % 4);
      y = 50.0 * unit(rng);
    } else {
      x = 200.0 * unit(rng);
      y = 200.0 * unit(rng);
    }
    s += pass_line(x, y, 10.0 + unit(rng), kLink);
    const int points = 1 + static_cast<int>(rng() % 5);
    double z = -unit(rng);
    for (int k = 0; k < points; ++k) {
      s += pass_line(x, y, z, k == 0 && rng() % 2 ? kEntry : kCut);
      if (k + 1 < points) {
        x += 0.3 * unit(rng);
        y += (rng() % 2 ? 0.3 : 0.0) * unit(rng);
        z -= 0.01 * unit(rng);
      }
    }
    ends.emplace_back(x, y);
    s += pass_line(x, y, 10.0 + unit(rng), kLink);
  }
  return s;
}

struct Outcome {
  int status;
  std::string out;
  std::string result;
};

Outcome run_strategy(const std::map<int, float>& params, float strategy, const std::string& pass) {
  ZoneFixture zone;
  std::map<int, float> p = params;
  p[28] = strategy;
  zone.write_parameters(p);
  write_file(zone.tmp("1234.res"), pass);
  const testsupport::RunResult r = zone.run(KVL_PROGRAM_MULTIPASS);
  return Outcome{r.status, r.out, read_file(zone.zone("outil5.res"))};
}

// The reordering of a result file's text by ordcont_file: the file and the console.
std::pair<std::string, std::string> reorder_file(const std::string& text, float v, float L) {
  services::channels::reset_for_tests();
  multipass::tables::reset_for_tests();
  testsupport::TempDir dir;
  const std::string name = dir.file("outil5.res");
  write_file(name, text);
  ::testing::internal::CaptureStdout();
  multipass::ordcont_file(name, v, L);
  std::string out = ::testing::internal::GetCapturedStdout();
  services::channels::reset_for_tests();
  return {read_file(name), out};
}

TEST(MultipassReorderTaken, GivesTheReorderingOfTheWrittenFile) {
  // Copy mode (flat placement and run flattening) and depth mode, tool 5,
  // header value P(4), link lift P(20).
  const std::map<int, float> modes[] = {
      {{1, 1}, {2, 5}, {4, 6}, {17, 99999}, {18, 20}, {20, 1.5f}},
      {{1, 1}, {2, 5}, {4, 6}, {17, 99999}, {18, 20}, {20, 1}, {38, 99999}},
      {{1, 1}, {2, 5}, {4, 7}, {17, -3}, {19, 1}, {20, 0.5f}, {38, -2}, {50, 4}},
  };
  int trial = 0;
  for (const auto& params : modes) {
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
      SCOPED_TRACE("mode " + std::to_string(trial / 4) + " seed " + std::to_string(seed));
      ++trial;
      const std::string pass = seeded_pass(seed, 60, seed == 4);
      const Outcome passes = run_strategy(params, 711, pass);
      const Outcome reordered = run_strategy(params, 710, pass);
      ASSERT_EQ(passes.status, 0) << passes.out;
      ASSERT_EQ(reordered.status, 0) << reordered.out;
      if (seed == 4) {
        // The joined line is there, right after a digit of x.
        const std::size_t at = passes.result.find("123456.500");
        ASSERT_NE(at, std::string::npos);
        EXPECT_TRUE(at > 0 && std::isdigit(static_cast<unsigned char>(passes.result[at - 1])));
      }
      const auto [want, console] = reorder_file(passes.result, params.at(4), params.at(20));
      EXPECT_EQ(reordered.result, want);
      EXPECT_NE(reordered.out.find(console), std::string::npos) << reordered.out << " / " << console;
    }
  }
}

TEST(MultipassReorderTaken, AFullContourTableLeavesThePasses) {
  // One-point contours between links: the link after the 49999th stops the
  // reordering; the passes stay the result file.
  const std::map<int, float> params = {{1, 1}, {2, 5}, {4, 6}, {17, 99999}, {18, 20}, {20, 1}};
  for (const int contours : {49998, 49999}) {
    SCOPED_TRACE(contours);
    std::string pass = pass_line(1, 0, 0, 0);
    pass.reserve(static_cast<std::size_t>(contours) * 130);
    for (int c = 0; c < contours; ++c) {
      pass += pass_line(c % 1000, c / 1000, 10, kLink);
      pass += pass_line(c % 1000, c / 1000, 0, kCut);
    }
    pass += pass_line(0, 0, 10, kLink);
    const Outcome passes = run_strategy(params, 711, pass);
    const Outcome reordered = run_strategy(params, 710, pass);
    EXPECT_EQ(reordered.status, 0) << reordered.out;
    if (contours == 49999) {
      EXPECT_NE(reordered.out.find("m > 50000"), std::string::npos) << reordered.out;
      EXPECT_EQ(reordered.out.find("m,n"), std::string::npos) << reordered.out;
      EXPECT_EQ(reordered.result, passes.result);
    } else {
      EXPECT_NE(reordered.out.find("m,n      49998       49998"), std::string::npos) << reordered.out;
      EXPECT_NE(reordered.result, passes.result);
    }
  }
}

}  // namespace
