// pathlift on a result file holding a point whose line could not be written
// back: the point is refused where it is read, with the file and its line
// named, and the old path stays as it was.
#include <gtest/gtest.h>

#include <string>

#include "tests/programs/finishers/pathlift/pathlift_zone.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace pathlift {
namespace {

TEST(PathliftBadPoint, APointBeyondTheResultLineIsRefusedWhereItIsRead) {
  struct Case {
    const char* name;
    const char* line;   // the fourth line of the file
  };
  const Case cases[] = {
      {"x of 999999999999", " 999999999999. 10. 1. -1001\r\n"},
      {"x not a number", " nan 10. 1. -1001\r\n"},
      {"y infinite", " 20. inf 1. -1001\r\n"},
      {"z below the two-decimal field", " 20. 10. -1000000. -1001\r\n"},
      {"x too wide for three decimals", " 1000000. 10. 1. -1001\r\n"},
      {"code too wide for its field", " 20. 10. 1. 1234567\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ZoneFixture zf;
    testing::write_zone(zf);
    const std::string host = testing::header_line(3.0f) + testing::point_line(0, 0, 0, -1002) +
                             testing::point_line(20, 0, 0, -1003) + c.line + testing::point_line(40, 10, 1, -1001);
    testsupport::write_file(zf.zone("outil1.res"), host);
    const testsupport::RunResult r = zf.run(KVL_PROGRAM_PATHLIFT);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("outil1.res line 4: a point ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(") beyond what a result line holds"), std::string::npos) << r.err;
    EXPECT_EQ(testsupport::read_file(zf.zone("outil1.res")), host);
    EXPECT_TRUE(testing::scratch_files(zf.zone("outil1.res")).empty());
    // The safety height goes with the old path.
    EXPECT_FLOAT_EQ(testing::zma_height(zf), 8.0f);
  }
}

TEST(PathliftBadPoint, TheWidestPointsALineHoldsAreRewritten) {
  testsupport::ZoneFixture zf;
  testing::write_zone(zf);
  const std::string points = "999999.875    12.500     0.000 -1003\r\n"
                             "9999999.00 -99999.88      0.00 -1003\r\n";
  testsupport::write_file(zf.zone("outil1.res"), testing::header_line(3.0f) + points);
  const testsupport::RunResult r = zf.run(KVL_PROGRAM_PATHLIFT);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(testsupport::read_file(zf.zone("outil1.res")), testing::header_line(5.0f) + points);
}

}  // namespace
}  // namespace pathlift
