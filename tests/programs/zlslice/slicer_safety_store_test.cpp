// The slicer stops, naming the file, when the tool's safety height cannot be
// stored; it never goes on as if it had been.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/zone_fixture.h"

namespace {

using testsupport::file_exists;
using testsupport::read_file;

TEST(SlicerSafetyStore, AKey41ThatCannotBeStoredStopsTheRunNamingTheJournal) {
  testsupport::ZoneFixture z;
  z.write_general_texts({{68, "Scanning of the sections"}});
  z.write_parameters({{1, 1.0f}, {2, 1.0f}, {9, 0.05f}, {19, 1.0f}});
  z.write_safety_height(1, 12.0f);
  // A directory where the journal belongs: key 41 cannot be written.
  std::filesystem::create_directories(z.zone("outil1.inf"));
  std::vector<testsupport::SectionData> secs;
  for (float p : {-6.0f, -2.0f, 2.0f, 6.0f}) secs.push_back({p, {{-10.0f, 5.0f}, {0.0f, 15.0f}, {10.0f, 5.0f}}});
  z.write_sections(false, secs);
  z.write_sections(true, secs);
  const auto r = z.run(KVL_PROGRAM_ZLSLICE);
  EXPECT_EQ(r.status, 0) << r.out << r.err;   // the orderly stop on error
  EXPECT_NE(r.out.find("write error on file '"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("outil1.inf'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Stop - Program terminated."), std::string::npos) << r.out;
  EXPECT_TRUE(file_exists(z.tmp("erreur.tmp")));   // the failed run is marked
  EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("outil1.inf"), std::string::npos);
  // The .zma file is rewritten whole with the same height.
  EXPECT_EQ(std::stof(read_file(z.zone("outil1.zma"))), 12.0f);
  EXPECT_FALSE(file_exists(z.tmp("level.tmp")));   // no level list from a half-stored height
}

}  // namespace
