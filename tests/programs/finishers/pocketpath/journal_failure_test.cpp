// The entry points that the path stage puts into the tool journal are part of
// what the run delivers: a journal that refuses them ends the run, naming the
// journal, and the previous result file stays as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/programs/finishers/pocketpath/pocket_files.h"
#include "tests/support/zone_fixture.h"

namespace {

using namespace pockettest;
using testsupport::read_file;
using testsupport::write_file;
using testsupport::ZoneFixture;

TEST(PocketJournal, AJournalThatRefusesTheEntryPointsFailsTheRunAndKeepsTheResult) {
  ZoneFixture z;
  z.write_parameters({{1, 1}, {2, 1}, {7, 1}, {18, 5}, {20, 1}, {34, 1}, {38, -2}, {50, 2}});
  const std::vector<XY> sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  write_file(z.tmp("pm1.1"), pocket_bytes({sq}, 0.0f));
  write_file(z.tmp("optimiz.tmp"), order_bytes(1, 0.0f));
  // A damaged journal (not a record file) is never touched: every put fails.
  const std::string damaged(300, 'x');
  write_file(z.zone("outil1.inf"), damaged);
  const std::string previous = "      2.00         0         0     0\r\n     1.000     2.000     3.000 -1001\r\n";
  write_file(z.zone("outil1.res"), previous);

  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("run-time error on writing the tool journal: write error on file "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("outil1.inf (status -27)"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(z.zone("outil1.res")), previous);
  EXPECT_EQ(read_file(z.zone("outil1.inf")), damaged);
  EXPECT_TRUE(testsupport::file_exists(z.tmp("erreur.tmp")));
}

}  // namespace
