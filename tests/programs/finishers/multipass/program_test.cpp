// The program as the host runs it: a zone and exchange directory, the
// operation parameters and the single pass, then the result file, the
// scratch files and the console.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/programs/finishers/multipass/result_lines.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace {

using mptest::kCut;
using mptest::kEntry;
using mptest::kLink;
using mptest::lines_of;
using mptest::marker;
using mptest::Pt;
using testsupport::read_file;
using testsupport::write_file;
using testsupport::ZoneFixture;

bool exists(const std::string& p) { return std::filesystem::exists(p); }

// A single pass: links at the approach level 10, one square contour at z 0.
const std::vector<Pt> kPass = {
    {0, 0, 10, kLink}, {0, 0, 0, kEntry}, {10, 0, 0, kCut}, {10, 10, 0, kCut}, {10, 10, 10, kLink},
};

// Gives kPass with its cut points at -d. The links stay at 10 because depth passes leave links at
// the approach level where they are, so lowered(2) has cuts at -2 and links still at 10.
std::vector<Pt> lowered(float d) {
  return {{0, 0, 10, kLink}, {0, 0, -d, kEntry}, {10, 0, -d, kCut}, {10, 10, -d, kCut}, {10, 10, 10, kLink}};
}

// Depth mode, tool 5, header value P(4) = 6, two passes at 2 and 4.
std::map<int, float> depth_params(float strategy) {
  // P(38) = -4 with step P(19) = 2 gives depths 2 and 4. The floor P(17) = -5 lies below both, so
  // no cut point is clamped. P(3) is absent, so strategies below 720 get the same depths as those
  // above. A change to any of these values shifts the expected points of the tests that use them.
  return {{1, 1}, {2, 5}, {4, 6}, {17, -5}, {19, 2}, {20, 1}, {28, strategy}, {38, -4}, {50, 4}};
}

// Writes the parameters and the pass before starting the program, so a direction file must already
// be in place when this is called. The pass carries header value 5, which differs from the 6 or 3
// the tests expect, so a header merely copied through would fail.
testsupport::RunResult run(ZoneFixture& zone, const std::map<int, float>& params, const std::vector<Pt>& pass) {
  zone.write_parameters(params);
  write_file(zone.tmp("1234.res"), mptest::result_text(5.0f, pass));
  return zone.run(KVL_PROGRAM_MULTIPASS);
}

std::vector<std::string> result(const ZoneFixture& zone) { return lines_of(read_file(zone.zone("outil5.res"))); }

// Googletest builds a new fixture object for each test, so zone_ starts fresh. Tests that loop
// over cases make their own ZoneFixture per case instead, which keeps one case's files out of the
// next.
class ProgramTest : public ::testing::Test {
 protected:
  ZoneFixture zone_;
};

TEST_F(ProgramTest, DepthPassesFramedByMarkers) {
  struct Case {
    const char* name;
    const char* direction_file;   // null: none
    int start;
  };
  // The second number in the file picks the start marker: 0 gives -1007 and 1 gives -1008. With no
  // file the result is the same as for 1.
  for (const Case& c : {Case{"no direction file", nullptr, -1008}, Case{"direction 0", " 3 0\r\n", -1007},
                        Case{"direction 1", " 3 1\r\n", -1008}}) {
    SCOPED_TRACE(c.name);
    ZoneFixture z;
    if (c.direction_file) write_file(z.tmp("outil.per"), c.direction_file);
    const auto r = run(z, depth_params(730), kPass);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const Pt S = marker(c.start), X = marker(-1006);
    std::vector<Pt> want;
    for (float d : {2.0f, 4.0f}) {
      const auto p = lowered(d);
      // The start marker follows the entry point and the end marker precedes the last cut point. A
      // contour of three points therefore has just its middle point between them.
      const std::vector<Pt> framed = {p[0], p[1], S, p[2], X, p[3], p[4]};
      want.insert(want.end(), framed.begin(), framed.end());
    }
    EXPECT_EQ(result(z), lines_of(mptest::result_text(6.0f, want)));
    // A finished run removes its input pass and its scratch files. A missing erreur.tmp is what
    // sets success apart from the stops tested below.
    EXPECT_FALSE(exists(z.tmp("1234.res")));
    EXPECT_FALSE(exists(z.tmp("outil.int")));
    EXPECT_FALSE(exists(z.tmp("erreur.tmp")));
  }
}

// Takes one strategy below 720 and one above it. Both give the two passes one after the other,
// with no marker records between the points.
TEST_F(ProgramTest, DirectStrategiesWriteNoMarkers) {
  for (float k : {712.0f, 770.0f}) {
    SCOPED_TRACE(k);
    ZoneFixture z;
    const auto r = run(z, depth_params(k), kPass);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<Pt> want = lowered(2);
    const auto second = lowered(4);
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(result(z), lines_of(mptest::result_text(6.0f, want)));
    EXPECT_FALSE(exists(z.tmp("1234.res")));
    EXPECT_FALSE(exists(z.tmp("outil.int")));
  }
}

TEST_F(ProgramTest, Strategy710ReordersThePasses) {
  const auto r = run(zone_, depth_params(710), kPass);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Two contours (one a pass), 6 points. The second pass ends where the first
  // ended, so it is run backward and joined with no links; links at the
  // clearance 10, entry lift L = 1.
  EXPECT_NE(r.out.find("m,n          2           6\n"), std::string::npos) << r.out;
  // The entry link is at -2 + 1 = -1, and the first point stands twice, as entry and as cut. The
  // join goes straight from -2 to -4 at (10, 10), then back to (0, 0).
  const std::vector<Pt> want = {
      {0, 0, 10, kLink},  {0, 0, -1, kLink},  {0, 0, -2, kEntry}, {0, 0, -2, kCut},  {10, 0, -2, kCut},
      {10, 10, -2, kCut}, {10, 10, -4, kCut}, {10, 0, -4, kCut},  {0, 0, -4, kCut},  {0, 0, 10, kLink},
  };
  EXPECT_EQ(result(zone_), lines_of(mptest::result_text(6.0f, want)));
  EXPECT_FALSE(exists(zone_.tmp("1234.res")));
}

// Cut points go to 7 whatever their own z, while both links, already at z0, stay at 10. The header
// 3 comes from P(3), as P(4) is not given.
TEST_F(ProgramTest, CopyModeFlatPlacement) {
  // P(50) = 1: z0 = P(18) + P(38) = 10; zp = P(38) + o = 7 + 0; H = 3, L = 1.
  const auto r = run(zone_, {{1, 1}, {2, 5}, {3, 3}, {10, -3}, {17, 9999}, {18, 3}, {20, 1}, {28, 730}, {38, 7}, {50, 1}},
                     kPass);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const Pt S = marker(-1008), X = marker(-1006);
  const std::vector<Pt> want = {{0, 0, 10, kLink}, {0, 0, 7, kEntry}, S, {10, 0, 7, kCut}, X,
                                {10, 10, 7, kCut}, {10, 10, 10, kLink}};
  EXPECT_EQ(result(zone_), lines_of(mptest::result_text(3.0f, want)));
}

TEST_F(ProgramTest, LoggedStops) {
  struct Case {
    const char* name;
    bool params_ok;
    const char* pass;   // null: no file
    const char* text;
  };
  const std::string header = mptest::header_line(5.0f) + "\r\n";
  // A null pass leaves the file out, while an empty string creates a file of no bytes. Both end in
  // the same text as a header with no points after it.
  for (const Case& c : {Case{"no parameters", false, nullptr, "rdata(1)=0"},
                        Case{"no single pass", true, nullptr, "data base empty"},
                        Case{"single pass without a point", true, header.c_str(), "data base empty"},
                        Case{"empty single pass", true, "", "data base empty"}}) {
    SCOPED_TRACE(c.name);
    ZoneFixture z;
    if (c.params_ok) z.write_parameters({{1, 1}, {2, 5}});
    if (c.pass) write_file(z.tmp("1234.res"), c.pass);
    const auto r = z.run(KVL_PROGRAM_MULTIPASS);
    // These stops exit with status 0, so the status alone does not show that no result was made.
    // The remaining erreur.tmp and the absent outil5.res do.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(std::string(c.text) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find(c.text), std::string::npos);
    EXPECT_TRUE(exists(z.tmp("erreur.tmp")));
    EXPECT_FALSE(exists(z.zone("outil5.res")));
  }
}

// The file holds one value where the other tests give two. Unlike the logged stops, this ends with
// status 1 and a message on the error stream.
TEST_F(ProgramTest, ShortDirectionFileIsARunTimeFailure) {
  write_file(zone_.tmp("outil.per"), " 3\r\n");
  const auto r = run(zone_, depth_params(730), kPass);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("run-time error"), std::string::npos) << r.err;
  EXPECT_TRUE(exists(zone_.tmp("erreur.tmp")));
}

TEST_F(ProgramTest, CorruptSinglePassIsNotHandedOnAsFinished) {
  std::vector<Pt> pass = kPass;
  // The bad record comes after a complete valid contour, so the failure has to be noticed even
  // though usable points precede it.
  std::string text = mptest::result_text(5.0f, pass) + "   10.000    abc     1.000 -1003\r\n";
  zone_.write_parameters(depth_params(730));
  write_file(zone_.tmp("1234.res"), text);
  // Starts the program directly, because the run helper would overwrite 1234.res with well-formed
  // text.
  const auto r = zone_.run(KVL_PROGRAM_MULTIPASS);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(exists(zone_.tmp("erreur.tmp")));
  // The input pass stays on disk after the failure, whereas a finished run deletes it.
  EXPECT_TRUE(exists(zone_.tmp("1234.res")));
}

}  // namespace
