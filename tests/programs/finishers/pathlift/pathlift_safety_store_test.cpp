// pathlift with a safety height that cannot be stored: the run ends as a
// run-time failure naming the file that was not written, never as normal.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/programs/finishers/pathlift/pathlift_child.h"
#include "tests/programs/finishers/pathlift/pathlift_zone.h"
#include "tests/support/crash_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace pathlift {
namespace {

namespace crash = testsupport::crash;

TEST(PathliftSafetyStore, AZmaThatCannotGoIntoTheJournalStopsBeforeThePath) {
  // The journal's name is taken by a directory: the .zma height read at the
  // start cannot be stored into key 41.
  testsupport::ZoneFixture zf;
  testing::write_zone(zf);
  std::filesystem::create_directory(zf.zone("outil1.inf"));
  const testsupport::RunResult r = zf.run(KVL_PROGRAM_PATHLIFT);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("run-time error on storing the safety height: write error on file"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("outil1.inf"), std::string::npos) << r.err;
  EXPECT_EQ(testsupport::read_file(zf.zone("outil1.res")), testing::host_path());
  EXPECT_TRUE(testing::scratch_files(zf.zone("outil1.res")).empty());
}

TEST(PathliftSafetyStore, ARaisedHeightThatCannotBeWrittenIsARunTimeFailure) {
  // Key 41 holds 8 already (a first run without a face base stored it); the
  // run then puts the new path in place and cannot replace the .zma file:
  // every rename after the result file's fails.
  testsupport::ZoneFixture zf;
  testing::write_parameters(zf);
  testing::write_safety_height(zf);
  testsupport::write_file(zf.zone("outil1.res"), testing::host_path());
  ASSERT_EQ(zf.run(KVL_PROGRAM_PATHLIFT).status, 0);
  testing::write_face_base(zf);

  testsupport::TempDir out;
  const std::string console_file = out.file("console");
  crash::Fault fault;
  fault.calls = crash::Rename;
  fault.k = 2;
  fault.sticky = true;
  fault.error = ENOSPC;
  std::fflush(stdout);
  const crash::Trial t = crash::run_with_fault(fault, [&] { return testing::run_in_child(zf, console_file); });
  const std::string console = testsupport::read_file(console_file);
  EXPECT_TRUE(t.hit);
  EXPECT_EQ(t.status, 1) << console;
  EXPECT_NE(console.find("run-time error on storing the safety height: write error on file"), std::string::npos)
      << console;
  EXPECT_NE(console.find("outil1.zma"), std::string::npos) << console;
  // The new path is in place, whole; the .zma file keeps the old height.
  EXPECT_NE(testsupport::read_file(zf.zone("outil1.res")), testing::host_path());
  EXPECT_FLOAT_EQ(testing::zma_height(zf), 8.0f);
  EXPECT_TRUE(testing::scratch_files(zf.zone("outil1.zma")).empty());
}

}  // namespace
}  // namespace pathlift
