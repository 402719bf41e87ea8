// The path stage's result file outil<N>.res is replaced whole: the path is
// written under the process's scratch name and renamed into place at the
// normal end, so a stop in the middle, a failed write or a kill leaves the
// previous path byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "programs/finishers/pocketpath/pocketpath.h"
#include "records/journal.h"
#include "services/channels.h"
#include "services/exits.h"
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

// A full disk from every write of the run on (each channel write sent at
// once, so every line meets it): a run that leaves the previous path ends
// as a run-time failure whose message names a file; none ends with 0.
TEST_F(PocketResultCrash, AFullDiskIsARunTimeFailureThatNamesTheFile) {
  namespace crash = testsupport::crash;
  const std::string console_file = tmp("console.txt");
  auto prepare = [&] {
    lay_single_pass(zone_, 1);
    write_file(zone_.zone("outil1.res"), kPrevious);
    std::fflush(stdout);
  };
  auto body = [&] {
    const int console = ::open(console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(console, 1);
    ::dup2(console, 2);
    services::channels::set_write_behind_for_tests(0);
    pocketpath::tables::reset_for_tests();
    records::journal::reset_for_tests();
    pocketpath::trapoc(0);
    services::exit_run_handlers();
    return 0;
  };
  crash::Fault full;
  full.calls = crash::kWrites;
  full.error = ENOSPC;
  full.sticky = true;
  int kept = 0;
  const crash::LoopResult loop = crash::crash_loop(full, prepare, body, [&](int k, const crash::Trial& t) {
    full.k = k;
    SCOPED_TRACE(crash::describe(full) + ", status " + std::to_string(t.status));
    const std::string console = read_file(console_file);
    const std::string now = read_file(zone_.zone("outil1.res"));
    if (now != kPrevious) return;   // the new path: checked by the loops over every call
    ++kept;
    EXPECT_EQ(t.status, 1) << console;
    // "run-time error ... file NAME ...": the lost write is named by its file.
    const std::size_t at = console.find("run-time error ");
    ASSERT_NE(at, std::string::npos) << console;
    const std::string message = console.substr(at, console.find('\n', at) - at);
    EXPECT_NE(message.find(" file \\"), std::string::npos) << message;
    // Never the fatal report that names a channel number alone.
    EXPECT_EQ(console.find("Fatal error"), std::string::npos) << console;
  });
  EXPECT_GT(loop.trials, 10);
  EXPECT_GT(kept, 5);
  std::printf("disk full from write k: %d trials, %d left the previous path\n", loop.trials, kept);
}

}  // namespace
