// The split of the input into the scratch files when the input ends badly
// inside a line: the points read before the bad record are in the point
// file, as when every point is written once read.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/programs/cornerpick/line_files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

#ifdef KVL_PROGRAM_CORNERPICK

namespace {

using testsupport::framed_bytes;
using testsupport::le_float;
using testsupport::le_int;

TEST(CornerpickSplit, PointsReadBeforeABadRecordReachThePointFile) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    bool truncated;     // the file stops after the good points (no end byte)
    std::size_t points; // points in the point file
    const char* error;
  } cases[] = {
      {"file cut inside the second line", true, 8, "run-time error "},
      {"height that is not a number", false, 7, "run-time error floating-point exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ZoneFixture fx;
    testsupport::RunOptions o = cornerpick::testlines::program_zone(fx);
    std::vector<std::string> recs = {le_float(0.0f) + le_int(7), le_float(0.0f)};
    for (int k = 0; k < 5; ++k) recs.push_back(le_float(static_cast<float>(k)) + le_float(1.0f));
    recs.push_back(le_float(99999.0f) + le_float(99999.0f));
    recs.push_back(le_float(0.25f));
    for (int k = 0; k < 3; ++k) {
      const float z = !c.truncated && k == 2 ? nan : 2.0f;
      recs.push_back(le_float(static_cast<float>(k)) + le_float(z));
    }
    std::string bytes = framed_bytes(recs);
    if (c.truncated) {
      bytes.pop_back();   // the end byte
    } else {
      recs.push_back(le_float(99999.0f) + le_float(99999.0f));
      bytes = framed_bytes(recs);
    }
    testsupport::write_file(fx.zone("outil3.usi"), bytes);

    o.timeout_seconds = 60;
    const testsupport::RunResult r = testsupport::run_program(KVL_PROGRAM_CORNERPICK, o);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    const std::string points = testsupport::read_file(fx.tmp("cornerpick2.tmp"));
    ASSERT_EQ(points.size(), 8 * c.points);
    // The last point written is the last good one: (1, 2) or (2, 2).
    const std::size_t last = 8 * (c.points - 1);
    EXPECT_EQ(points.substr(last, 8), le_float(static_cast<float>(c.points - 6)) + le_float(2.0f));
    EXPECT_EQ(points.substr(0, 8), le_float(0.0f) + le_float(1.0f));
  }
}

}  // namespace

#endif
