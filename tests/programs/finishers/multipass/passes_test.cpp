// The passes, the marker framing and the contour reordering on files of a
// temporary directory, opened on the program's fixed channels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "programs/finishers/multipass/multipass.h"
#include "services/channels.h"
#include "tests/programs/finishers/multipass/result_lines.h"
#include "tests/support/temp_dir.h"

namespace {

using mptest::kCut;
using mptest::kEntry;
using mptest::kLink;
using mptest::lines_of;
using mptest::marker;
using mptest::point_text;
using mptest::Pt;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

constexpr int kStartPlus = -1008;
constexpr int kStartMinus = -1007;
constexpr int kEnd = -1006;

// Parameters: P[i] = value i, 0 when not given.
struct Params {
  float P[141] = {};
  explicit Params(const std::map<int, float>& v) {
    for (auto [i, x] : v) P[i] = x;
  }
};

class PassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services::channels::reset_for_tests();
    multipass::tables::reset_for_tests();
  }
  void TearDown() override { services::channels::reset_for_tests(); }

  // Runs `f` over a single pass (header line + points) on channel 8, writing
  // to channel 19; gives the lines written.
  template <class F>
  std::vector<std::string> over_single_pass(const std::vector<Pt>& pass, F f) {
    write_file(dir_.file("1234.res"), mptest::result_text(5.0f, pass));
    EXPECT_FALSE(services::channel_open_text(8, dir_.file("1234.res"), services::OpenAs::Existing));
    EXPECT_FALSE(services::channel_open_text(19, dir_.file("out.res"), services::OpenAs::New));
    f();
    (void)services::channel_close(8);
    (void)services::channel_close(19);
    return lines_of(read_file(dir_.file("out.res")));
  }

  std::vector<std::string> framed(const std::vector<Pt>& copy, std::int32_t direction) {
    write_file(dir_.file("outil.int"), point_text(copy));
    EXPECT_FALSE(services::channel_open_text(9, dir_.file("outil.int"), services::OpenAs::Existing));
    EXPECT_FALSE(services::channel_open_text(19, dir_.file("out.res"), services::OpenAs::New));
    multipass::frame_markers(9, 19, direction);
    (void)services::channel_close(9);
    (void)services::channel_close(19);
    return lines_of(read_file(dir_.file("out.res")));
  }

  TempDir dir_;
};

std::vector<std::string> expect_lines(const std::vector<Pt>& pts) { return lines_of(point_text(pts)); }

// Two contours: the first with a repeated point, a link below the approach
// level between them.
const std::vector<Pt> kTwoContours = {
    {0, 0, 10, kLink},  {0, 0, 0, kEntry},  {10, 0, 0, kCut},   {10, 10, 0, kCut}, {10, 10, 0, kCut},
    {0, 0, 0, kCut},    {0, 0, 10, kLink},  {20, 0, 8, kLink},  {20, 0, -1, kEntry}, {30, 0, -1, kCut},
    {30, 0, 10, kLink},
};

// One depth pass of kTwoContours at depth d, links lowered by `link_d` (when
// not at the approach level 10), cut points floored at F, links at F + L.
std::vector<Pt> depth_pass(float d, float link_d, float F, float L) {
  auto cut = [&](float z) { return z - d > F ? z - d : F; };
  auto link = [&](float z) { return std::max(z == 10.0f ? z : z - link_d, F + L); };
  return {{0, 0, link(10), kLink},    {0, 0, cut(0), kEntry},    {10, 0, cut(0), kCut},
          {10, 10, cut(0), kCut},     {0, 0, cut(0), kCut},      {0, 0, link(10), kLink},
          {20, 0, link(8), kLink},    {20, 0, cut(-1), kEntry},  {30, 0, cut(-1), kCut},
          {30, 0, link(10), kLink}};
}

TEST_F(PassesTest, DepthPassesOfTwoContoursLineByLine) {
  struct Case {
    const char* name;
    std::map<int, float> params;
    std::vector<std::vector<float>> passes;   // {d, link lowering}
  };
  const float F = -5.0f, L = 1.0f;
  const std::vector<Case> cases = {
      // k >= 720: T = 6, s = 2: depths 2, 4, 6; links of the first pass stay.
      {"three passes", {{17, F}, {19, 2}, {20, L}, {28, 730}, {38, -6}, {50, 4}}, {{2, 0}, {4, 4}, {6, 6}}},
      // k < 720: every depth less the tool offset o = 1, links lowered from the first pass.
      {"offset below 720", {{3, 1}, {17, F}, {19, 2}, {20, L}, {28, 700}, {38, -6}, {50, 4}},
       {{1, 1}, {3, 3}, {5, 5}}},
      // P(19) = P(38): the unlowered pass first.
      {"first pass unlowered", {{17, F}, {19, 2}, {20, L}, {28, 730}, {38, 2}, {50, 4}}, {{0, 0}, {2, 2}}},
      {"first pass at -o", {{3, 1}, {17, F}, {19, 2}, {20, L}, {28, 700}, {38, 2}, {50, 4}}, {{-1, -1}, {1, 1}}},
      // s = 0: one pass at depth 0.
      {"zero step", {{17, F}, {19, 0}, {20, L}, {28, 730}, {38, -6}, {50, 4}}, {{0, 0}}},
      // A negative step gives the one pass of a zero step, not passes climbing upward.
      {"negative step", {{17, F}, {19, -2}, {20, L}, {28, 730}, {38, -6}, {50, 4}}, {{0, 0}}},
      // Floor -3: the second pass puts every cut point on the floor and is the last.
      {"floor reached", {{17, -3}, {19, 2}, {20, L}, {28, 730}, {38, -6}, {50, 4}}, {{2, 0}, {4, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Params p(c.params);
    multipass::Settings s = multipass::derive_settings(p.P, false);
    s.z0 = multipass::approach_level(s, 10.0f);
    ASSERT_TRUE(multipass::depth_mode(s));
    const auto got = over_single_pass(kTwoContours, [&] { multipass::depth_passes(s, 8, 19); });
    std::vector<Pt> want;
    const float floor = c.params.at(17);
    for (const auto& pass : c.passes) {
      const auto one = depth_pass(pass[0], pass[1], floor, L);
      want.insert(want.end(), one.begin(), one.end());
    }
    EXPECT_EQ(got, expect_lines(want));
  }
}

TEST_F(PassesTest, DerivedQuantities) {
  struct Case {
    const char* name;
    std::map<int, float> params;
    bool approach_switch;
    float total, step, header;
  };
  const std::vector<Case> cases = {
      {"step defaults to the depth", {{3, 4}, {19, 0}, {38, 6}}, false, 6, 6, 4},
      {"switch keeps the step", {{3, 4}, {19, 0}, {38, 6}}, true, 6, 0, 4},
      {"operation 4 keeps the step", {{5, 4}, {19, -1}, {38, 6}}, false, 6, -1, 0},
      {"P(50) = 3 zeroes the depth", {{4, 2}, {19, 2}, {38, -6}, {50, 3}}, false, 0, 2, 2},
      {"depth beyond 9990 under a floor", {{17, 0}, {19, 2}, {38, 9999}}, false, 0, 2, 0},
      {"no floor keeps a deep total", {{17, 9999}, {19, 2}, {38, 9999}}, false, 9999, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params p(c.params);
    const multipass::Settings s = multipass::derive_settings(p.P, c.approach_switch);
    EXPECT_EQ(s.total, c.total);
    EXPECT_EQ(s.step, c.step);
    EXPECT_EQ(s.header, c.header);
  }
  Params p({{18, 3}, {20, 1}, {38, 7}, {50, 1}});
  const multipass::Settings s = multipass::derive_settings(p.P, false);
  EXPECT_EQ(s.clear_lift, 3.0f);
  EXPECT_EQ(multipass::approach_level(s, 55.0f), 10.0f);   // P(50) < 2: P(18) + P(38)
}

TEST_F(PassesTest, FlatPlacement) {
  struct Case {
    const char* name;
    float p18, p38;
    std::vector<Pt> want;
  };
  // z0 = P(18) + P(38) = 10; L = 1, H = max(P(18), 2).
  const std::vector<Pt> pass = {{0, 0, 10, kLink}, {0, 0, 0, kEntry}, {10, 0, 3, kCut}, {20, 0, 8, kLink}};
  const std::vector<Case> cases = {
      {"approach link above the level keeps z", 5, 5,
       {{0, 0, 10, kLink}, {0, 0, 5, kEntry}, {10, 0, 5, kCut}, {20, 0, 6, kLink}}},
      {"approach link below the level at zp + H", -2, 12,
       {{0, 0, 14, kLink}, {0, 0, 12, kEntry}, {10, 0, 12, kCut}, {20, 0, 13, kLink}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Params p({{18, c.p18}, {20, 1}, {38, c.p38}, {50, 1}, {17, 9999}});
    multipass::Settings s = multipass::derive_settings(p.P, false);
    s.z0 = multipass::approach_level(s, 0.0f);
    ASSERT_FALSE(multipass::depth_mode(s));
    const auto got = over_single_pass(pass, [&] { multipass::copy_pass(s, 8, 19); });
    EXPECT_EQ(got, expect_lines(c.want));
  }
}

TEST_F(PassesTest, RunFlatteningLiftsEachRunToItsTop) {
  const std::vector<Pt> pass = {
      {0, 0, 0, kLink},   {0, 0, 0, kEntry},  {10, 0, 1, kCut},   {10, 10, 3, kCut}, {0, 10, 2, kCut},
      {0, 10, 2, kLink},  {20, 0, 1, kLink},  {20, 0, -1, kEntry}, {30, 0, 4, kCut},  {30, 0, 0, kLink},
      {40, 0, 9, kLink},
  };
  // Runs: 3 and 4. Links before run 1 and the first after it with run 1; then run 2; then none.
  const std::vector<Pt> want = {
      {0, 0, 4, kLink},   {0, 0, 3, kEntry},  {10, 0, 3, kCut},   {10, 10, 3, kCut}, {0, 10, 3, kCut},
      {0, 10, 4, kLink},  {20, 0, 5, kLink},  {20, 0, 4, kEntry}, {30, 0, 4, kCut},  {30, 0, 5, kLink},
      {40, 0, 9, kLink},
  };
  struct Case {
    const char* name;
    float p38, p50;
  };
  for (const Case& c : {Case{"P(50) = 2", 0, 2}, Case{"pass level 9999", 9999, 1}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    Params p({{20, 1}, {38, c.p38}, {50, c.p50}, {17, 9999}});
    multipass::Settings s = multipass::derive_settings(p.P, false);
    s.z0 = multipass::approach_level(s, 0.0f);
    const auto got = over_single_pass(pass, [&] { multipass::copy_pass(s, 8, 19); });
    EXPECT_EQ(got, expect_lines(want));
  }
}

TEST_F(PassesTest, MarkerFraming) {
  const Pt L1{0, 0, 10, kLink}, L2{5, 5, 10, kLink};
  const Pt A{0, 0, 0, kEntry}, A2{0, 0, 0, kCut}, B{10, 0, 0, kCut}, C{10, 10, 0, kCut}, D{0, 10, 0, kCut},
      E{0, 5, 0, kCut};
  const Pt S = marker(kStartPlus), M = marker(kStartMinus), X = marker(kEnd);
  struct Case {
    const char* name;
    std::vector<Pt> in;
    std::int32_t direction;
    std::vector<Pt> want;
  };
  const std::vector<Case> cases = {
      {"two points", {L1, A, B, L2}, 1, {L1, A, S, B, X, L2}},
      {"records at the first point dropped", {L1, A, A2, A2, B, L2}, 1, {L1, A, S, B, X, L2}},
      {"direction -1", {L1, A, B, L2}, -1, {L1, A, M, B, X, L2}},
      {"other direction: no start marker", {L1, A, B, L2}, 2, {L1, A, B, X, L2}},
      {"end seen at a link", {L1, A, B, C, D, L1, L2}, 1, {L1, A, S, B, C, X, D, L1, L2}},
      {"end seen ahead", {L1, A, B, C, D, E, L1}, 1, {L1, A, S, B, C, D, X, E, L1}},
      {"two contours", {L1, A, B, C, L1, L2, A, B, C, L2}, 1, {L1, A, S, B, X, C, L1, L2, A, S, B, X, C, L2}},
      // One link between two contours: the second is framed too.
      {"single link between contours", {L1, A, B, C, L1, D, E, B, L2}, 1,
       {L1, A, S, B, X, C, L1, D, S, E, X, B, L2}},
      // The input ending inside a contour still closes it.
      {"input ends after a held point", {L1, A, B, C, D}, 1, {L1, A, S, B, C, X, D}},
      {"input ends on the last point", {L1, A, B, C}, 1, {L1, A, S, B, X, C}},
      {"input ends after the first point", {L1, A, A2}, 1, {L1, A, S, X}},
      {"no links: no markers", {A, B, C}, 1, {A, B, C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(framed(c.in, c.direction), expect_lines(c.want));
  }
}

TEST_F(PassesTest, ReorderingJoinsTouchingContours) {
  // A; B whose end touches A's end (run backward, no links); C far away;
  // D at equal distances from both of its ends (run backward).
  const std::vector<Pt> file = {
      {0, 0, 50, kLink},    {0, 0, 0, kEntry},     {10, 0, 0, kCut},     {10, 10, 0, kCut},
      {10, 10, 50, kLink},  {0, 20, 50, kLink},    {0, 20, 0, kEntry},   {10, 10.1f, 0, kCut},
      {10, 10, 40, kLink},  {100, 100, 5, kEntry}, {110, 100, 5, kCut},  {110, 100, 95000, kLink},
      {110, 90, 5, kEntry}, {110, 110, 6, kCut},   {110, 110, 30, kLink},
  };
  const std::string name = dir_.file("outil5.res");
  write_file(name, mptest::result_text(3.0f, file));
  multipass::ordcont_file(name, 7.5f, 2.0f);
  const float c = 50.0f;   // highest z below 90000
  const std::vector<Pt> want = {
      {0, 0, c, kLink},       {0, 0, 2, kLink},       {0, 0, 0, kEntry},      {0, 0, 0, kCut},
      {10, 0, 0, kCut},       {10, 10, 0, kCut},      {10, 10.1f, 0, kCut},   {0, 20, 0, kCut},
      {0, 20, c, kLink},      {100, 100, c, kLink},   {100, 100, 7, kLink},   {100, 100, 5, kEntry},
      {100, 100, 5, kCut},    {110, 100, 5, kCut},    {110, 100, c, kLink},   {110, 110, c, kLink},
      {110, 110, 8, kLink},   {110, 110, 6, kEntry},  {110, 110, 6, kCut},    {110, 90, 5, kCut},
      {110, 90, c, kLink},
  };
  EXPECT_EQ(lines_of(read_file(name)), lines_of(mptest::result_text(7.5f, want)));
}

TEST_F(PassesTest, ReorderingOfAFileWithoutContours) {
  const std::string name = dir_.file("outil5.res");
  write_file(name, mptest::result_text(3.0f, {{0, 0, 10, kLink}, {5, 0, 10, kLink}}));
  multipass::ordcont_file(name, 3.0f, 2.0f);
  // The header alone: no contour, so no position to leave from.
  EXPECT_EQ(lines_of(read_file(name)), lines_of(mptest::result_text(3.0f, {})));
}

// Contours of one point each at the same place, every one closed by a link.
std::string one_point_contours(int count) {
  std::string s = mptest::header_line(1.0f) + "\r\n";
  for (int i = 0; i < count; ++i) {
    s += mptest::point_line({1, 2, 0, kCut}) + "\r\n";
    s += mptest::point_line({0, 0, 10, kLink}) + "\r\n";
  }
  return s;
}

using PassesDeathTest = PassesTest;

TEST_F(PassesDeathTest, ReorderingContourCapacity) {
  const std::string name = dir_.file("outil5.res");
  // 49998 closed contours fit.
  write_file(name, one_point_contours(49998));
  ::testing::internal::CaptureStdout();
  multipass::ordcont_file(name, 1.0f, 1.0f);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "m,n      49998       49998\n");
  // The link closing the 49999th stops the program with the capacity text.
  write_file(name, one_point_contours(49999));
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        multipass::ordcont_file(name, 1.0f, 1.0f);
      },
      ::testing::ExitedWithCode(0), "^m > 50000\n$");
}

TEST_F(PassesDeathTest, ReorderingPointCapacity) {
  const std::string name = dir_.file("outil5.res");
  std::string s = mptest::header_line(1.0f) + "\r\n";
  s.reserve(500001 * 38);
  for (int i = 0; i < 500000; ++i) {
    s += mptest::point_line({static_cast<float>(i % 1000), static_cast<float>(i / 1000), 0, kCut}) + "\r\n";
  }
  write_file(name, s);
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        multipass::ordcont_file(name, 1.0f, 1.0f);
      },
      ::testing::ExitedWithCode(0), "^n > 500000\n$");
}

TEST_F(PassesDeathTest, RunTableCapacity) {
  // 10001 contour runs of run flattening overflow the table of 10000 runs.
  std::vector<Pt> pass;
  for (int i = 0; i < 10001; ++i) {
    pass.push_back({static_cast<float>(i % 1000), static_cast<float>(i / 1000), 0, kCut});
    pass.push_back({0, 0, 10, kLink});
  }
  Params p({{20, 1}, {50, 2}, {17, 9999}});
  multipass::Settings s = multipass::derive_settings(p.P, false);
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        over_single_pass(pass, [&] { multipass::copy_pass(s, 8, 19); });
      },
      ::testing::ExitedWithCode(0), "Table runs overflow, index=10001 > max=10000");
  pass.resize(20000);
  SetUp();
  const auto got = over_single_pass(pass, [&] { multipass::copy_pass(s, 8, 19); });
  EXPECT_EQ(got.size(), 20000u);
}

}  // namespace
