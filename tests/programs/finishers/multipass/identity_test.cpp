// The identity line that a stopped run leaves in erreur.tmp names the
// program with the project's version and date.
#include <gtest/gtest.h>

#include <string>

#include "services/version.h"
#include "tests/support/zone_fixture.h"

namespace {

TEST(MultipassIdentity, StoppedRunLeavesTheProjectVersionInTheTrace) {
  testsupport::ZoneFixture zone;
  zone.write_parameters({{2, 5}});   // value 1 is 0: an orderly stop on error
  const testsupport::RunResult r = zone.run(KVL_PROGRAM_MULTIPASS);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string trace = testsupport::read_file(zone.tmp("erreur.tmp"));
  const std::string want = std::string("@(#)multipass\t") + services::kProjectVersion + " " +
                           services::kProjectDate + " KORVEL VERSION";
  EXPECT_NE(trace.find(want), std::string::npos) << trace;
  EXPECT_EQ(trace.find("01/01/01"), std::string::npos) << trace;
}

}  // namespace
