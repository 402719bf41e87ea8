// multipass on a single pass holding a point that a result line could not
// hold: the point is refused where it is read, with 1234.res and its line
// named, and the previous result file stays byte for byte.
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
using mptest::Pt;
using testsupport::read_file;
using testsupport::write_file;
using testsupport::ZoneFixture;

TEST(MultipassBadPoint, APointBeyondTheResultLineIsRefusedWhereItIsRead) {
  const std::string previous = mptest::result_text(4.0f, {{1, 2, 3, kLink}, {1, 2, 0, kEntry}, {4, 5, 0, kCut}});
  const std::vector<Pt> pass = {{0, 0, 10, kLink}, {0, 0, 0, kEntry}, {10, 0, 0, kCut}};
  std::map<int, float> depth = {{1, 1}, {2, 5}, {4, 6}, {17, -5}, {19, 2}, {20, 1}, {28, 730}, {38, -4}, {50, 4}};
  std::map<int, float> copy = depth;
  copy[17] = 9999;
  copy[50] = 2;
  struct Case {
    const char* name;
    const char* line;   // line 5 of 1234.res
  };
  const Case lines[] = {
      {"x of 999999999999", " 999999999999. 10. 0. -1003\r\n"},
      {"y not a number", " 10. nan 0. -1003\r\n"},
      {"z infinite", " 10. 10. inf -1003\r\n"},
      {"x too wide for three decimals", " 1000000. 10. 0. -1003\r\n"},
  };
  for (const auto& [mode, params] : {std::pair{"depth passes", depth}, std::pair{"copy mode", copy}}) {
    for (const Case& c : lines) {
      SCOPED_TRACE(std::string(mode) + ", " + c.name);
      ZoneFixture z;
      z.write_parameters(params);
      write_file(z.zone("outil5.res"), previous);
      write_file(z.tmp("1234.res"), mptest::result_text(5.0f, pass) + c.line);
      const auto r = z.run(KVL_PROGRAM_MULTIPASS);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.err.find("1234.res line 5: a point ("), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(") beyond what a result line holds"), std::string::npos) << r.err;
      EXPECT_EQ(read_file(z.zone("outil5.res")), previous);
      for (const auto& e : std::filesystem::directory_iterator(z.zone())) {
        EXPECT_EQ(e.path().filename().string().rfind("outil5.res.", 0), std::string::npos) << e.path();
      }
    }
  }
}

}  // namespace
