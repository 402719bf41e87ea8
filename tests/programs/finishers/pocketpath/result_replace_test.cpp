// The path stage's result file outil<N>.res is replaced whole: the path is
// written under the process's scratch name and renamed into place at the
// normal end, so a stop in the middle, a failed write or a kill leaves the
// previous path byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "programs/finishers/pocketpath/pocketpath.h"
#include "records/journal.h"
#include "tests/programs/finishers/pocketpath/pocket_files.h"
#include "tests/support/crash_faults.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_env_test.h"
#include "tests/support/zone_fixture.h"

namespace {

using namespace pockettest;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;
using testsupport::ZoneFixture;

const std::string kPrevious = "      2.00         0         0     0\r\n     1.000     2.000     3.000 -1001\r\n";

// Files of the zone's directory whose name begins with the result file's.
std::vector<std::string> scratches_of(const ZoneFixture& z) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(z.zone())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("outil1.res.", 0) == 0) out.push_back(name);
  }
  return out;
}

void lay_single_pass(ZoneFixture& z, int pockets) {
  z.write_parameters({{1, 1}, {2, 1}, {7, 1}, {18, 5}, {20, 2}, {34, 1}, {38, -1}, {50, 2}});
  write_file(z.tmp("pm1.1"), pocket_bytes({small_square(0, 0, 2.5f)}, 0.0f));
  write_file(z.tmp("optimiz.tmp"), order_bytes(pockets, 0.0f));
}

TEST(PocketResultFile, ANormalRunReplacesThePreviousPath) {
  ZoneFixture z;
  lay_single_pass(z, 1);
  write_file(z.zone("outil1.res"), kPrevious);
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string now = read_file(z.zone("outil1.res"));
  EXPECT_NE(now, kPrevious);
  EXPECT_FALSE(points_of(now).empty());
  EXPECT_TRUE(scratches_of(z).empty());
}

TEST(PocketResultFile, AStopInTheMiddleLeavesThePreviousPath) {
  // The order table names a second pocket whose file is missing: the first
  // pocket's path is already written when the run stops.
  ZoneFixture z;
  lay_single_pass(z, 2);
  write_file(z.zone("outil1.res"), kPrevious);
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("pm1.2 not found"), std::string::npos) << r.out;
  EXPECT_TRUE(file_exists(z.tmp("erreur.tmp")));
  EXPECT_EQ(read_file(z.zone("outil1.res")), kPrevious);
  EXPECT_TRUE(scratches_of(z).empty());
}

class PocketResultCrash : public testsupport::ZoneEnvTest {};

TEST_F(PocketResultCrash, TheResultFileIsTheOldPathOrTheNewWhicheverCallFails) {
  auto prepare = [&] {
    lay_single_pass(zone_, 1);
    write_file(zone_.zone("outil1.res"), kPrevious);
  };
  auto body = [] {
    pocketpath::tables::reset_for_tests();
    records::journal::reset_for_tests();
    pocketpath::trapoc(0);
  };
  std::string path;
  (void)testsupport::file_stays_whole(zone_.zone("outil1.res"), kPrevious, prepare, body, path);
  EXPECT_FALSE(points_of(path).empty());
}

}  // namespace
