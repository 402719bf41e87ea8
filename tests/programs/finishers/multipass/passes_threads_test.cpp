// The whole run with the passes' lines held and written in blocks, composed
// on worker threads, against one thread: seeded single passes far longer
// than a block, in every mode (flat placement, run flattening, depth passes,
// direct or through the intermediate copy, reordered or not), give the same
// files and console on every thread count; and a run that ends in the
// middle (a point refused, a line that does not compose, both in one block;
// a line of the reordering that does not compose) ends as it does on one
// thread, with the result file left as that leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "programs/finishers/multipass/multipass.h"
#include "services/workers.h"
#include "tests/programs/finishers/multipass/result_lines.h"
#include "tests/support/zone_env_test.h"

namespace {

using mptest::kCut;
using mptest::kEntry;
using mptest::kLink;
using mptest::pass_line;
using testsupport::read_file;
using testsupport::write_file;

// A single pass of `contours` contours (at most 10000, the runs that run
// flattening holds) of one to sixteen points between links; `odd_at` > 0
// puts the line `odd` there (counting the header as 1).
std::string seeded_pass(std::uint32_t seed, int contours, int odd_at = 0, const std::string& odd = {}) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::string> lines = {pass_line(1, 0, 0, 0)};
  for (int c = 0; c < contours; ++c) {
    double x = 300.0 * unit(rng), y = 300.0 * unit(rng);
    lines.push_back(pass_line(x, y, 10.0 + unit(rng), kLink));
    const int points = 1 + static_cast<int>(rng() % 16);
    const double z = -unit(rng);
    for (int k = 0; k < points; ++k) {
      lines.push_back(pass_line(x, y, z, k == 0 && rng() % 2 ? kEntry : kCut));
      x += 0.2 * unit(rng);
      y += 0.2 * unit(rng);
    }
    lines.push_back(pass_line(x, y, 10.0 + unit(rng), kLink));
  }
  if (odd_at > 0) lines.at(static_cast<std::size_t>(odd_at - 1)) = odd;
  std::string s;
  for (const std::string& l : lines) s += l;
  return s;
}

// The pass with every `every`-th line (from the second) written in one of
// the forms that a free read takes but its one-line shortcut leaves to the
// general read: values apart by commas, a point over two lines, a tab.
std::string with_odd_forms(const std::string& pass, int every) {
  std::string out;
  std::size_t at = 0;
  for (int n = 1; at < pass.size(); ++n) {
    const std::size_t end = pass.find('\n', at) + 1;
    std::string line = pass.substr(at, end - at);
    at = end;
    if (n > 1 && n % every == 0) {
      double x = 0, y = 0, z = 0;
      int code = 0;
      if (std::sscanf(line.c_str(), "%lf %lf %lf %d", &x, &y, &z, &code) == 4) {
        char b[128];
        const char* const forms[] = {"%.5f, %.5f, %.5f, %d\r\n", " %.5f %.5f\r\n %.5f %d\r\n", "%.5f\t%.5f %.5f %d\n"};
        std::snprintf(b, sizeof b, forms[(n / every) % 3], x, y, z, code);
        line = b;
      }
    }
    out += line;
  }
  return out;
}

class PassesThreads : public testsupport::ZoneEnvTest {
 protected:
  void TearDown() override {
    services::workers::set_threads_for_tests(0);
    ZoneEnvTest::TearDown();
  }

  void prepare(const std::map<int, float>& params, const std::string& pass, std::int32_t threads) {
    for (const auto& e : std::filesystem::directory_iterator(tmp(""))) std::filesystem::remove(e.path());
    zone_.write_parameters(params);
    write_file(tmp("1234.res"), pass);
    write_file(zone_.zone("outil5.res"), previous_);
    ZoneEnvTest::SetUp();   // the tables afresh, the zone kept
    multipass::tables::reset_for_tests();
    services::workers::set_threads_for_tests(threads);
  }

  // Every file of the zone and the exchange directory, and the console.
  std::map<std::string, std::string> run(const std::map<int, float>& params, const std::string& pass,
                                         std::int32_t threads) {
    prepare(params, pass, threads);
    ::testing::internal::CaptureStdout();
    const int status = multipass::run_multipass();
    std::map<std::string, std::string> files;
    files["(console)"] = ::testing::internal::GetCapturedStdout();
    files["(status)"] = std::to_string(status);
    for (const std::string& dir : {tmp(""), zone_.zone("")}) {
      for (const auto& e : std::filesystem::directory_iterator(dir)) {
        files[e.path().filename().string()] = read_file(e.path().string());
      }
    }
    return files;
  }

  // On 1 and 8 threads: the run ends with status 1 and `message`, the
  // result file as it was, no scratch beside it.
  void expect_failed_run(const std::map<int, float>& params, const std::string& pass, const char* message) {
    for (const std::int32_t threads : {1, 8}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      prepare(params, pass, threads);
      EXPECT_EXIT(multipass::run_multipass(), ::testing::ExitedWithCode(1), message);
      EXPECT_EQ(read_file(zone_.zone("outil5.res")), previous_);
      std::size_t files = 0;
      for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(zone_.zone(""))) ++files;
      EXPECT_EQ(files, 1u);   // no scratch left beside it
    }
  }

  const std::string previous_ = mptest::result_text(4.0f, {{1, 2, 3, kLink}, {1, 2, 0, kEntry}, {4, 5, 0, kCut}});
};

// The same files and console in both runs.
void expect_same_files(const std::map<std::string, std::string>& one,
                       const std::map<std::string, std::string>& many) {
  ASSERT_EQ(many.size(), one.size());
  for (const auto& [name, bytes] : one) {
    ASSERT_EQ(many.count(name), 1u) << name;
    EXPECT_TRUE(many.at(name) == bytes) << name;
  }
}

// Tool 5, header value P(4); P(17) the floor, P(50) 2 for run flattening,
// above 2 for depth passes, P(28) the strategy.
std::map<int, float> mode(int k) {
  std::map<int, float> p = {{1, 1}, {2, 5}, {4, 6}, {17, 99999}, {18, 20}, {20, 1.5f}, {28, 710}};
  switch (k) {
    case 1: p[50] = 2; break;                                    // run flattening
    case 2: p[17] = -3; p[19] = 0.4f; p[38] = -1; p[50] = 4; break;   // depth passes, three of them
    case 3: p[28] = 711; break;                                  // direct, not reordered
    case 4: p[28] = 700; break;                                  // through the intermediate copy
    case 5: p[3] = 5; p[17] = -3; p[19] = 0.4f; p[38] = -1; p[50] = 4; break;   // depth passes that lift links by 4.6 first
    default: break;                                              // flat placement
  }
  return p;
}

TEST_F(PassesThreads, EveryThreadCountGivesTheFilesOfOneThread) {
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE("mode " + std::to_string(k));
    const std::string pass = seeded_pass(static_cast<std::uint32_t>(k + 1), 9000);   // about 95000 lines, 9000 runs
    ASSERT_GT(std::count(pass.begin(), pass.end(), '\n'), 85000);   // more than one block of held lines
    const auto one = run(mode(k), pass, 1);
    ASSERT_EQ(one.at("(status)"), "0");
    ASSERT_NE(one.at("outil5.res"), previous_);
    for (const std::int32_t threads : {2, 8}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      expect_same_files(one, run(mode(k), pass, threads));
    }
  }
}

TEST_F(PassesThreads, AReorderingLayoutHandedBackIsLaidOutAgainAsOnOneThread) {
  const std::string pass = seeded_pass(11, 9000);
  const auto one = run(mode(0), pass, 1);
  ASSERT_EQ(one.at("(status)"), "0");
  multipass::tables::hand_back_layout_for_tests(true);
  const auto many = run(mode(0), pass, 8);
  multipass::tables::hand_back_layout_for_tests(false);
  expect_same_files(one, many);
}

TEST_F(PassesThreads, LinesInFormsLeftToTheGeneralReadGiveTheFilesOfOneThread) {
  // Flat placement (whose lines the workers compose as they read them), a
  // direct pass not reordered, and the intermediate copy framed afterwards;
  // odd lines now and then, and often.
  for (const int k : {0, 3, 4}) {
    for (const int every : {997, 7}) {
      SCOPED_TRACE("mode " + std::to_string(k) + ", every " + std::to_string(every));
      const std::string pass = with_odd_forms(seeded_pass(static_cast<std::uint32_t>(k + 11), 9000), every);
      const auto one = run(mode(k), pass, 1);
      ASSERT_EQ(one.at("(status)"), "0");
      expect_same_files(one, run(mode(k), pass, 8));
    }
  }
}

TEST_F(PassesThreads, AnEndInTheMiddleOfAFlatPlacementIsTheEndOfOneThread) {
  // Line 80000: a point refused where it is read; a value past the float
  // range; and links that fit as read but not at the lift above the pass
  // level (the first link of the pass already).
  std::map<int, float> lifted = mode(0);
  lifted[20] = 1e8f;
  struct Case {
    const char* name;
    std::map<int, float> params;
    std::string pass;
    const char* message;
  };
  const Case cases[] = {
      {"refused", mode(0), seeded_pass(8, 9000, 80000, " 10. 10. 1e12 -1003\r\n"), "1234.res line 80000: a point"},
      {"past the float range", mode(0), seeded_pass(8, 9000, 80000, " 10. 1e39 0. -1003\r\n"),
       "run-time error on channel 8: bad value"},
      {"lifted too high", lifted, seeded_pass(8, 9000), "write error on file .*outil5.res.*does not fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_failed_run(c.params, c.pass, c.message);
  }
}

TEST_F(PassesThreads, AnEndInTheMiddleIsTheEndOfOneThread) {
  // Line 80000, past the first block: a point refused where it is
  // read; a link that fits as read but not once the first depth pass has
  // lifted it (the run-time failure of the result file); both, the link
  // first, the refused point 2000 lines later, in one block.
  const std::string refused = " 10. 10. 1e12 -1003\r\n";
  const std::string too_high = " 10. 10. 9999997. -1001\r\n";   // 9999997.00, then 10000001.60
  std::string both = seeded_pass(7, 9000, 80000, too_high);
  std::size_t at = 0;
  for (int l = 0; l < 82000; ++l) at = both.find('\n', at) + 1;
  both.replace(at, both.find('\n', at) + 1 - at, refused);
  struct Case {
    const char* name;
    std::string pass;
    const char* message;
  };
  const Case cases[] = {
      {"refused", seeded_pass(7, 9000, 80000, refused), "1234.res line 80000: a point"},
      {"does not compose", seeded_pass(7, 9000, 80000, too_high), "write error on file .*outil5.res.*does not fit"},
      {"both", both, "write error on file .*outil5.res.*does not fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_failed_run(mode(5), c.pass, c.message);
  }
}

TEST_F(PassesThreads, AReorderingLineThatDoesNotComposeEndsAsOnOneThread) {
  // Depth passes (three) of a pass whose last contour, far from the others,
  // lies at z 999999: its lines fit (and read back), but the reordering's
  // entry link, a lift of 9100000 above, needs eleven columns. The floor far
  // below keeps the passes' links at floor + lift, 100000. The passes are in
  // place by then; the reordering of the run ends there, as on one thread.
  std::map<int, float> params = mode(2);
  params[17] = -9000000;
  params[20] = 9100000;
  std::string pass = seeded_pass(9, 9000);
  pass += pass_line(5000, 5000, 20, kLink);
  for (int k = 0; k < 3; ++k) pass += pass_line(5000 + k, 5000, 999999, kCut);
  std::string left;
  for (const std::int32_t threads : {1, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    prepare(params, pass, threads);
    EXPECT_EXIT(multipass::run_multipass(), ::testing::ExitedWithCode(1),
                "run-time error on channel 8: write error on file .*outil5.res.*does not fit");
    const std::string result = read_file(zone_.zone("outil5.res"));
    EXPECT_NE(result.find(" 999998."), std::string::npos);   // the passes, put in place
    if (threads == 1) left = result;
    EXPECT_TRUE(result == left);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(zone_.zone(""))) ++files;
    EXPECT_EQ(files, 1u);   // no scratch left beside it
  }
}

}  // namespace
