// The corner finder run end to end as the host runs it: a parallel-line
// file in a temporary zone, the real executable, the filtered file read back
// by the framed-file description.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

#ifdef KVL_PROGRAM_CORNERPICK

namespace {

using testsupport::framed_bytes;
using testsupport::le_float;
using testsupport::le_int;

// Its meaning depends on the place: as both values of a record it ends a line, as z alone it marks
// a break between two runs, and as a line's coordinate it makes a start that opens no line.
constexpr float kEnd = 99999.0f;
// Goes into the parameters as value 2 and into the name of the input file, outil3.usi; the two
// have to agree.
constexpr std::int32_t kTool = 3;

struct UsiLine {
  float c = 0.0f;
  std::vector<std::pair<float, float>> points;
};

/// Points x = x0, x0 + dx, ... (n of them) with z = f(x).
std::vector<std::pair<float, float>> points_of(int n, float x0, float dx, const std::function<float(float)>& f) {
  std::vector<std::pair<float, float>> p;
  for (int i = 0; i < n; ++i) {
    const float x = x0 + dx * static_cast<float>(i);
    p.emplace_back(x, f(x));
  }
  return p;
}

/// One output (or input) record decoded as floats.
std::vector<float> floats_of(const std::string& record) {
  // Bytes beyond the last full group of four are dropped, so a record of odd size shows up only
  // through the count of values.
  std::vector<float> v(record.size() / 4);
  for (std::size_t i = 0; i < v.size(); ++i) std::memcpy(&v[i], record.data() + 4 * i, 4);
  return v;
}

/// A line of the output: its coordinate, the records between its start and its end.
struct OutLine {
  float c = 0.0f;
  std::vector<std::pair<float, float>> records;
  // Counts breaks alone: output() consumes the record that ends a line and doesn't store it here.
  int breaks() const {
    int n = 0;
    for (auto [x, z] : records) n += z == kEnd ? 1 : 0;
    return n;
  }
};

// Runs the real executable in a zone of its own: a test writes parameters and an input file,
// starts the program as a child process, then checks its exit status, console text, scratch files
// and filtered output. SetUp provides the text file and the default parameters, which a test may
// overwrite before its run.
class CornerpickRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(cfg());
    const auto env = fx.environment();
    std::string textg;
    // Only texts 36 and 37 are checked later, on the console and in the journal. The others are
    // fillers that bring those two to their places in the file.
    for (int i = 1; i <= 40; ++i) {
      textg += i == 36 ? "Corner search" : i == 37 ? "Corner finder journal" : "text " + std::to_string(i);
      textg += "\r\n";
    }
    testsupport::write_file(env.at("TXTPATH") + "/textg.eng", textg);
    // Value 18 is the top height; at 100 it lies far above the samples of the tests that keep
    // these defaults, so their heights go through unchanged.
    fx.write_parameters({{1, 1.0f}, {2, static_cast<float>(kTool)}, {5, 5.0f}, {7, 1.0f}, {18, 100.0f}});
  }

  std::string cfg() const { return fx.environment().at("KVLHOME") + "/cfg"; }

  void write_usi(const std::vector<UsiLine>& lines, float h = 0.0f, std::int32_t header_int = 7) {
    std::vector<std::string> recs;
    // The header is one float and one integer, and the program has to carry both unchanged into
    // its output.
    recs.push_back(le_float(h) + le_int(header_int));
    for (const UsiLine& l : lines) {
      recs.push_back(le_float(l.c));
      for (auto [x, z] : l.points) recs.push_back(le_float(x) + le_float(z));
      // A coordinate above 90000 is written as a bare start record without an end record, which
      // lets a test place a stray line start between real lines.
      if (l.c <= 90000.0f) recs.push_back(le_float(kEnd) + le_float(kEnd));
    }
    testsupport::write_file(fx.zone("outil" + std::to_string(kTool) + ".usi"), framed_bytes(recs));
  }

  testsupport::RunResult run(const std::string& input = {}) const {
    testsupport::RunOptions o;
    o.env = fx.environment();
    // Points the program at the directory in which a test can place the pardv file.
    o.env["CFGPATH"] = cfg();
    o.input = input;
    o.timeout_seconds = 60;
    return testsupport::run_program(KVL_PROGRAM_CORNERPICK, o);
  }

  /// The output's header and lines; fails the test when it does not decode.
  std::vector<OutLine> output(std::string& header) const {
    std::vector<std::string> recs;
    std::vector<OutLine> lines;
    const std::string path = fx.tmp("outil.usi");
    EXPECT_TRUE(testsupport::file_exists(path));
    // Returns no lines when there is no file, so the caller's check of the line count fails too
    // instead of reading on.
    if (!testsupport::file_exists(path)) return lines;
    EXPECT_TRUE(testsupport::framed_records(testsupport::read_file(path), recs));
    if (recs.empty()) return lines;
    header = recs[0];
    // Tells what the next record must be: while false, a line start of one float; while true, a
    // pair that is a point, a break or the end of the line.
    bool open = false;
    for (std::size_t i = 1; i < recs.size(); ++i) {
      const std::vector<float> v = floats_of(recs[i]);
      if (!open) {
        EXPECT_EQ(v.size(), 1u) << "line start record " << i;
        lines.push_back({v.empty() ? 0.0f : v[0], {}});
        open = true;
        continue;
      }
      EXPECT_EQ(v.size(), 2u) << "record " << i;
      // Leaves out a short record after reporting it, as the code below reads two values.
      if (v.size() < 2) continue;
      // Both values must match, because a break record carries 99999 only in its second value.
      if (v[0] == kEnd && v[1] == kEnd) {
        open = false;
      } else {
        lines.back().records.emplace_back(v[0], v[1]);
      }
    }
    EXPECT_FALSE(open) << "last line without its end record";
    return lines;
  }

  testsupport::ZoneFixture fx;
};

const auto kGroove = [](float x) { return std::abs(x - 50.0f); };

TEST_F(CornerpickRun, FlatLinesKeepNothingAndTheFilesStayBehind) {
  std::vector<UsiLine> lines;
  for (int i = 0; i <= 10; ++i) {
    lines.push_back({2.0f * static_cast<float>(i), points_of(101, 0.0f, 1.0f, [](float) { return 0.0f; })});
    if (i == 4) lines.push_back({kEnd, {}});  // a stray line start: no line
  }
  write_usi(lines, 0.25f, 12345);
  const testsupport::RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // With nothing kept, a line shrinks to its start record followed at once by its end record. The
  // stray start after the fifth line leaves no trace.
  std::vector<std::string> want = {le_float(0.25f) + le_int(12345)};
  for (int i = 0; i <= 10; ++i) {
    want.push_back(le_float(2.0f * static_cast<float>(i)));
    want.push_back(le_float(kEnd) + le_float(kEnd));
  }
  EXPECT_EQ(testsupport::read_file(fx.tmp("outil.usi")), framed_bytes(want));

  // Scratch files: 11 line records of 16 bytes, 11 x 101 point records of 8.
  const std::string lines_file = testsupport::read_file(fx.tmp("cornerpick1.tmp"));
  ASSERT_EQ(lines_file.size(), 11u * 16u);
  // The second record starts at byte 16. The first line has points 1 .. 101, so the second holds
  // coordinate 2 and points 102 .. 202. The last four bytes of the record are not compared.
  EXPECT_EQ(lines_file.substr(16, 12), le_float(2.0f) + le_int(102) + le_int(202));
  EXPECT_EQ(testsupport::read_file(fx.tmp("cornerpick2.tmp")).size(), 11u * 101u * 8u);
  // The overflow file exists even here, where all the lines together have only 1111 points.
  EXPECT_TRUE(testsupport::file_exists(fx.tmp("cornerpick3.tmp")));

  std::string text37 = "Corner finder journal";
  // Journal texts are padded with blanks to 70 columns.
  text37.resize(70, ' ');
  EXPECT_EQ(testsupport::read_file(fx.tmp("journal")), " \r\n" + text37 + "\r\n \r\n");
  EXPECT_NE(r.out.find("\nCorner search\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("10-20-30-40-50-60-70-80-90-100%"), std::string::npos);
  EXPECT_NE(r.out.find(std::string(70, ' ') + "\n" + std::string(50, ' ') + "\n"), std::string::npos);
  EXPECT_FALSE(testsupport::file_exists(fx.tmp("erreur.tmp")));
}

TEST_F(CornerpickRun, VGrooveLinesKeepOneRunAroundTheBottom) {
  std::vector<UsiLine> lines;
  for (int i = 0; i <= 10; ++i) lines.push_back({2.0f * static_cast<float>(i), points_of(101, 0.0f, 1.0f, kGroove)});
  write_usi(lines);
  const testsupport::RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string header;
  const std::vector<OutLine> out = output(header);
  EXPECT_EQ(header, le_float(0.0f) + le_int(7));
  ASSERT_EQ(out.size(), 11u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].c, 2.0f * static_cast<float>(i));
    EXPECT_EQ(out[i].breaks(), 0);
    ASSERT_FALSE(out[i].records.empty());
    bool bottom = false;
    float last_x = -1.0f;
    for (auto [x, z] : out[i].records) {
      // Flags reach at most 5 from the bottom, and widening adds one sample at either end.
      EXPECT_LE(std::abs(x - 50.0f), 6.0f);
      EXPECT_NEAR(z, std::abs(x - 50.0f), 1e-4f) << "a sample of the groove";
      EXPECT_GT(x, last_x);
      last_x = x;
      // Exact comparison works because the input point (50, 0) has to come through unaltered.
      bottom = bottom || (x == 50.0f && z == 0.0f);
    }
    EXPECT_TRUE(bottom);
  }
}

TEST_F(CornerpickRun, AJumpToTheTopOverNextToNoWidthStillFindsTheGroove) {
  // Each line starts with a jump past the top over 1e-40: no slope over
  // that step is ever taken (its end is at the top), so nothing overflows.
  std::vector<UsiLine> lines;
  for (int i = 0; i <= 10; ++i) {
    UsiLine l{2.0f * static_cast<float>(i), {{0.0f, 51.0f}, {1e-40f, 200.0f}}};
    for (auto p : points_of(100, 1.0f, 1.0f, kGroove)) l.points.push_back(p);
    lines.push_back(l);
  }
  write_usi(lines);
  const testsupport::RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string header;
  const std::vector<OutLine> out = output(header);
  ASSERT_EQ(out.size(), 11u);
  for (const OutLine& l : out) {
    bool bottom = false;
    for (auto [x, z] : l.records) bottom = bottom || (x == 50.0f && z == 0.0f);
    EXPECT_TRUE(bottom) << "line " << l.c;
  }
}

TEST_F(CornerpickRun, TwoGroovesWriteOneBreakRecord) {
  // Two V grooves at 25 and 75 that meet in a ridge of height 25 at x = 50; the ridge must not be
  // kept, or the two runs would not be parted.
  const auto two = [](float x) { return std::min(std::abs(x - 25.0f), std::abs(x - 75.0f)); };
  write_usi({{0.0f, points_of(101, 0.0f, 1.0f, two)},
             {2.0f, points_of(101, 0.0f, 1.0f, two)},
             {4.0f, points_of(101, 0.0f, 1.0f, two)}});
  const testsupport::RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string header;
  const std::vector<OutLine> out = output(header);
  ASSERT_EQ(out.size(), 3u);
  // 25 - 4.98 x 4.98 = 0.1996, whose root is about 0.447, so the step is about 0.894. That is less
  // than the input spacing of 1: the samples in the output lie closer together than the input
  // points.
  const float step = 2.0f * std::sqrt(25.0f - 4.98f * 4.98f);
  for (const OutLine& l : out) {
    SCOPED_TRACE(l.c);
    // Must hold before the search below, which has no bound of its own and relies on finding a
    // break.
    ASSERT_EQ(l.breaks(), 1);
    std::size_t b = 0;
    while (l.records[b].second != kEnd) ++b;
    // Together with the next check this places the break between two runs, neither first nor last
    // in the line.
    ASSERT_GT(b, 0u);
    ASSERT_LT(b + 1, l.records.size());
    for (std::size_t j = 0; j < b; ++j) EXPECT_LE(std::abs(l.records[j].first - 25.0f), 6.0f);
    for (std::size_t j = b + 1; j < l.records.size(); ++j) EXPECT_LE(std::abs(l.records[j].first - 75.0f), 6.0f);
    // The break carries the x of the sample just before the second run.
    const float gap = l.records[b + 1].first - l.records[b].first;
    EXPECT_GT(gap, 0.0f);
    EXPECT_LE(gap, step + 1e-4f);
  }
}

TEST_F(CornerpickRun, PointsNearTheTopAreNeverKept) {
  // Top height 3 in place of 100, so most of the groove's walls now lie above the limit of 2.
  fx.write_parameters({{1, 1.0f}, {2, static_cast<float>(kTool)}, {5, 5.0f}, {7, 1.0f}, {18, 3.0f}});
  std::vector<UsiLine> lines;
  for (int i = 0; i <= 4; ++i) lines.push_back({2.0f * static_cast<float>(i), points_of(101, 0.0f, 1.0f, kGroove)});
  write_usi(lines);
  const testsupport::RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Heights above top - 1 = 2 are stored as top + 1 = 4 in the point scratch file.
  const std::string points = testsupport::read_file(fx.tmp("cornerpick2.tmp"));
  ASSERT_EQ(points.size(), 5u * 101u * 8u);
  EXPECT_EQ(points.substr(0, 8), le_float(0.0f) + le_float(4.0f));
  EXPECT_EQ(points.substr(50 * 8, 8), le_float(50.0f) + le_float(0.0f));
  // The comparison is strict: height 2 at x = 52 equals the limit and is stored as it is, while
  // height 3 at x = 53 becomes 4.
  EXPECT_EQ(points.substr(52 * 8, 8), le_float(52.0f) + le_float(2.0f));
  EXPECT_EQ(points.substr(53 * 8, 8), le_float(53.0f) + le_float(4.0f));
  std::string header;
  for (const OutLine& l : output(header)) {
    for (auto [x, z] : l.records) {
      // A break has 99999 in place of a height and is left out of the comparison.
      if (z != kEnd) {
        EXPECT_LT(z, 3.0f) << "x=" << x;
      }
    }
  }
}

TEST_F(CornerpickRun, SafetyHeightReplacesTheTop) {
  // top := safety height + 2 x value 20 = 1 + 2 x 0.5 = 2 in place of 100.
  fx.write_parameters({{1, 1.0f}, {2, static_cast<float>(kTool)}, {5, 5.0f}, {7, 1.0f}, {18, 100.0f}, {20, 0.5f}});
  fx.write_safety_height(kTool, 1.0f);
  std::vector<UsiLine> lines;
  for (int i = 0; i <= 4; ++i) lines.push_back({2.0f * static_cast<float>(i), points_of(101, 0.0f, 1.0f, kGroove)});
  write_usi(lines);
  const testsupport::RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string points = testsupport::read_file(fx.tmp("cornerpick2.tmp"));
  ASSERT_EQ(points.size(), 5u * 101u * 8u);
  // With top 2 the limit is 1, so x = 52 becomes 3 and x = 51 with height 1 stays. Had the top
  // remained 100, x = 52 would still hold 2.
  EXPECT_EQ(points.substr(52 * 8, 8), le_float(52.0f) + le_float(3.0f)) << "2 > top - 1 stored as top + 1";
  EXPECT_EQ(points.substr(51 * 8, 8), le_float(51.0f) + le_float(1.0f));
}

TEST_F(CornerpickRun, ASafetyHeightThatCannotBeStoredIsARunTimeFailure) {
  // The journal's name is taken by a directory: the height of the .zma file
  // cannot go into key 41, and the run says which file it could not write.
  fx.write_safety_height(kTool, 1.0f);
  std::filesystem::create_directory(fx.zone("outil3.inf"));
  std::vector<UsiLine> lines;
  for (int i = 0; i <= 4; ++i) lines.push_back({2.0f * static_cast<float>(i), points_of(101, 0.0f, 1.0f, kGroove)});
  write_usi(lines);
  const testsupport::RunResult r = run();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("run-time error on storing the safety height: write error on file"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("outil3.inf"), std::string::npos) << r.err;
}

TEST_F(CornerpickRun, CrossProfileFlagsTheMiddleLineOnlyWithoutPardv) {
  std::vector<UsiLine> lines;
  for (int i = 0; i <= 10; ++i) {
    const float c = 2.0f * static_cast<float>(i);
    // Lines are level along x and form a V only from one line to the next, so the test along the
    // line finds nothing and what is kept must come from the cross profile.
    lines.push_back({c, points_of(101, 0.0f, 1.0f, [c](float) { return std::abs(c - 10.0f); })});
  }
  write_usi(lines);
  for (bool pardv : {false, true}) {
    SCOPED_TRACE(pardv ? "with pardv" : "without pardv");
    // An empty file will do, as its presence is what switches the test off. It stays in place once
    // written, so the run without it has to come first.
    if (pardv) testsupport::write_file(cfg() + "/pardv", "");
    const testsupport::RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string header;
    const std::vector<OutLine> out = output(header);
    ASSERT_EQ(out.size(), 11u);
    for (const OutLine& l : out) {
      SCOPED_TRACE(l.c);
      // The middle line and its two neighbours, c = 8, 10 and 12.
      const bool near_middle = std::abs(l.c - 10.0f) <= 2.0f;
      EXPECT_EQ(!l.records.empty(), !pardv && near_middle);
      for (auto [x, z] : l.records) EXPECT_FLOAT_EQ(z, std::abs(l.c - 10.0f));
    }
    EXPECT_TRUE(out[0].records.empty() && out[10].records.empty()) << "first and last line have no cross profile";
  }
}

// Runs that cannot start stop with a console line that says why (status
// 0, as the program's other stops), before any output is made: an output
// left by an earlier run goes, so that it is not taken for this run's, and
// the tool's input is never read from the output's name.
TEST_F(CornerpickRun, RunsThatCannotStartStopWithAMessage) {
  struct Case {
    const char* name;
    std::function<void(testsupport::ZoneFixture&)> prepare;
    float h;
    const char* message;
  };
  const std::map<int, float> good = {{1, 1.0f}, {2, static_cast<float>(kTool)}, {5, 5.0f}, {7, 1.0f}, {18, 100.0f}};
  auto with = [good](std::map<int, float> changes) {
    std::map<int, float> p = good;
    for (auto [i, v] : changes) p[i] = v;
    return p;
  };
  const std::vector<Case> cases = {
      {"parameter file missing", [](testsupport::ZoneFixture& z) { std::filesystem::remove(z.tmp("outil.par")); },
       0.0f, "outil.par missing or damaged"},
      {"parameter file damaged",
       [good](testsupport::ZoneFixture& z) {
         z.write_parameters(good);
         std::string text = testsupport::read_file(z.tmp("outil.par"));
         text.replace(text.find("\n") + 1, 5, "  abc");   // line 2 no longer reads
         testsupport::write_file(z.tmp("outil.par"), text);
       },
       0.0f, "outil.par missing or damaged"},
      {"band not greater than 0", [=](testsupport::ZoneFixture& z) { z.write_parameters(with({{6, -1.0f}})); }, 0.0f,
       "radius and band must be greater than 0:"},
      {"radius not greater than 0", [=](testsupport::ZoneFixture& z) { z.write_parameters(with({{6, 1.0f}})); }, 6.0f,
       "radius and band must be greater than 0:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(fx);
    write_usi({{0.0f, points_of(11, 0.0f, 1.0f, kGroove)}, {2.0f, points_of(11, 0.0f, 1.0f, kGroove)}}, c.h);
    const std::string input = testsupport::read_file(fx.zone("outil3.usi"));
    testsupport::write_file(fx.tmp("outil.usi"), "from an earlier run");
    const testsupport::RunResult r = run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Stop - Program terminated.\n"), std::string::npos) << r.out;
    EXPECT_FALSE(testsupport::file_exists(fx.tmp("outil.usi")));
    EXPECT_FALSE(testsupport::file_exists(fx.tmp("journal")));
    EXPECT_EQ(testsupport::read_file(fx.zone("outil3.usi")), input);
  }
}

// Tool 0's parallel-line file is the output's own name: the run stops and
// leaves that file as it found it.
TEST_F(CornerpickRun, ToolZeroWouldReadTheOutput) {
  fx.write_parameters({{1, 1.0f}, {2, 0.0f}, {5, 5.0f}, {7, 1.0f}, {18, 100.0f}});
  const std::string text = framed_bytes({le_float(0.0f) + le_int(7), le_float(0.0f), le_float(kEnd) + le_float(kEnd)});
  testsupport::write_file(fx.tmp("outil.usi"), text);
  const testsupport::RunResult r = run();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("the parallel-line file of tool 0 is the output"), std::string::npos) << r.out;
  EXPECT_EQ(testsupport::read_file(fx.tmp("outil.usi")), text);
}

TEST_F(CornerpickRun, MissingInputIsARunTimeFailure) {
  const testsupport::RunResult r = run();
  EXPECT_EQ(r.status, 1) << r.out;
  // rfind with start 0 looks only at the beginning, so the message must open the error output.
  EXPECT_EQ(r.err.rfind("run-time error ", 0), 0u) << r.err;
}

TEST_F(CornerpickRun, ACrossProfilePastItsTableEndsTheRunWhereItIsReached) {
  // 120 lines 0.25 apart, flat; from line 61 on every other line lies 20
  // higher, so that a profile gains 21 points per pair of such lines. The
  // first window holding enough of them passes the profile's 1000 points:
  // the lines before it are written, then the table overflow stops the run.
  std::vector<UsiLine> lines;
  for (int i = 0; i < 120; ++i) {
    const float z = i >= 60 && i % 2 == 1 ? 20.0f : 0.0f;
    lines.push_back({0.25f * static_cast<float>(i), points_of(11, 0.0f, 10.0f, [z](float) { return z; })});
  }
  write_usi(lines);
  const testsupport::RunResult r = run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Fatal error in profil : \nTable profile overflow, index=1001 > max=1000\nProgram terminated."),
            std::string::npos)
      << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
  std::string header;
  const std::vector<OutLine> out = output(header);
  ASSERT_EQ(out.size(), 67u);
  EXPECT_FLOAT_EQ(out.back().c, 16.5f);
}

TEST_F(CornerpickRun, WindowsOverFortyThousandPointsPauseWithInputAtItsEnd) {
  // 23 lines 0.5 apart of 2000 points each: every interior window (band 10)
  // holds 21 to 23 lines, 42000 points or more.
  std::vector<UsiLine> lines;
  for (int i = 0; i <= 22; ++i) {
    lines.push_back({0.5f * static_cast<float>(i), points_of(2000, 0.0f, 0.1f, [](float) { return 0.0f; })});
  }
  write_usi(lines);
  const testsupport::RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.err;
  // Free-format console line: the text, then integers in 11 columns, a
  // blank before a number that follows a number.
  char first[64];
  // The first interior line, c = 0.5, has a window up to 10.5, which is 22 lines. Their 44000
  // points make the next point number 44001, printed beside the limit of 40000.
  std::snprintf(first, sizeof first, "limite inc%11d %11d\n", 22 * 2000 + 1, 40000);
  EXPECT_NE(r.out.find(first), std::string::npos) << r.out.substr(0, 400);
  std::size_t count = 0;
  for (std::size_t at = r.out.find("limite inc"); at != std::string::npos; at = r.out.find("limite inc", at + 1)) {
    ++count;
  }
  // One message for each of the 23 lines except the first and the last, which have no window.
  EXPECT_EQ(count, 21u);
  std::size_t prompts = 0;
  for (std::size_t at = r.out.find("Pause"); at != std::string::npos; at = r.out.find("Pause", at + 1)) ++prompts;
  // The run gets no input, so each pause meets the end of input straight away and has to let the
  // program carry on.
  EXPECT_EQ(prompts, 21u);
  std::string header;
  EXPECT_EQ(output(header).size(), 23u);
  // Window points from 40000 on went to the overflow file under their numbers.
  EXPECT_GE(testsupport::read_file(fx.tmp("cornerpick3.tmp")).size(), 40000u * 8u);
}

}  // namespace

#endif
