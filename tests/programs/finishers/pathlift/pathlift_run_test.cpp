// pathlift run as the host runs it: a child process in a zone prepared with
// parameters, safety height, face base, part base and the tool's result file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "programs/finishers/pathlift/pathlift.h"
#include "tests/programs/finishers/pathlift/pathlift_zone.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace pathlift {
namespace {

using testing::header_line;
using testing::kOverUpper;
using testing::kSampleTol;
using testing::kZref;
using testing::kZsafe;
using testing::point_line;

class PathliftRun : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_parameters(zf); }

  void safety_height() { testing::write_safety_height(zf); }

  void face_base(float active = 1.0f) { testing::write_face_base(zf, active); }

  std::string result() const { return zf.zone("outil1.res"); }

  std::string path() const { return testing::host_path(); }

  testsupport::RunResult run() const { return zf.run(KVL_PROGRAM_PATHLIFT); }

  float zma_height() const { return testing::zma_height(zf); }
  std::vector<float> key41_heights() const { return testing::key41_heights(zf); }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line + "\n");
    return out;
  }

  testsupport::ZoneFixture zf;
};

TEST_F(PathliftRun, RaisesTheLinksAndStoresTheSafetyHeight) {
  safety_height();
  face_base();
  testsupport::write_file(result(), path());
  const testsupport::RunResult r = run();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The only console text is the safety-height reader's note on the .zma file.
  EXPECT_NE(r.out.find("!!! attention vous utilisez outil.zma !!!"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Stop"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(zf.tmp("erreur.tmp")));
  EXPECT_TRUE(testing::scratch_files(result()).empty());

  const std::vector<std::string> got = lines(testsupport::read_file(result()));
  const std::vector<std::string> was = lines(path());
  ASSERT_EQ(got.size(), was.size());
  EXPECT_EQ(got[0], header_line(5.0f));
  // Contour points and markers unchanged, byte for byte.
  for (std::size_t i : {1u, 2u, 3u, 4u, 5u, 9u, 10u, 13u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i], was[i]);
  }
  EXPECT_EQ(got[6], point_line(20, 10, kZref, -1001));
  EXPECT_EQ(got[7], point_line(40, 10, kZref, -1001));
  EXPECT_EQ(got[8], point_line(40, 10, 40, -1001));
  for (std::size_t i : {11u, 12u}) {
    SCOPED_TRACE(i);
    float x = 0, y = 0, z = 0;
    int code = 0;
    ASSERT_EQ(std::sscanf(got[i].c_str(), "%f %f %f %d", &x, &y, &z, &code), 4);
    EXPECT_EQ(code, -1001);
    EXPECT_GE(z, kOverUpper - 1e-3f);
    EXPECT_LE(z, kOverUpper + kSampleTol);
  }

  // The raised safety height went to the .zma file (and key 41).
  float stored = 0.0f;
  EXPECT_EQ(std::sscanf(testsupport::read_file(zf.zone("outil1.zma")).c_str(), "%f", &stored), 1);
  EXPECT_FLOAT_EQ(stored, kZsafe);
  EXPECT_TRUE(std::filesystem::exists(zf.zone("outil1.inf")));
}

TEST_F(PathliftRun, NothingChangesWithoutSafetyHeight) {
  face_base();
  testsupport::write_file(result(), path());
  const testsupport::RunResult r = run();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(testsupport::read_file(result()), path());
  EXPECT_FALSE(std::filesystem::exists(zf.tmp("erreur.tmp")));
}

TEST_F(PathliftRun, NothingChangesWithoutFaceBase) {
  safety_height();
  testsupport::write_file(result(), path());
  const testsupport::RunResult r = run();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(testsupport::read_file(result()), path());
  EXPECT_FALSE(std::filesystem::exists(zf.tmp("erreur.tmp")));
  // The safety height is left as it was found.
  float stored = 0.0f;
  EXPECT_EQ(std::sscanf(testsupport::read_file(zf.zone("outil1.zma")).c_str(), "%f", &stored), 1);
  EXPECT_FLOAT_EQ(stored, 8.0f);
}

TEST_F(PathliftRun, NoResultFileEndsNormallyWithoutOne) {
  safety_height();
  face_base();
  const testsupport::RunResult r = run();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(std::filesystem::exists(result()));
  EXPECT_TRUE(testing::scratch_files(result()).empty());
  EXPECT_FALSE(std::filesystem::exists(zf.tmp("erreur.tmp")));
}

TEST_F(PathliftRun, DamagedResultFileIsKeptAndTheRunFails) {
  safety_height();
  face_base();
  const std::string damaged = path() + "  abc  1.0  2.0  -1001\r\n" + point_line(1, 1, 1, -1003);
  testsupport::write_file(result(), damaged);
  const testsupport::RunResult r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("run-time error ", 0), 0u) << r.err;
  EXPECT_EQ(testsupport::read_file(result()), damaged);
  EXPECT_TRUE(testing::scratch_files(result()).empty());
  EXPECT_TRUE(std::filesystem::exists(zf.tmp("erreur.tmp")));
}

TEST_F(PathliftRun, RefusesToStartAfterAFailedRun) {
  safety_height();
  face_base();
  testsupport::write_file(result(), path());
  testsupport::write_file(zf.tmp("erreur.tmp"), " @(#)other\r\n");
  const testsupport::RunResult r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("A previous error has been detected. Previous program was:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Stop - Program terminated."), std::string::npos) << r.out;
  EXPECT_EQ(testsupport::read_file(result()), path());
}

// A second run reads the stored height back from key 41 and keeps it: the
// part's top plus Rb + L is already in it, so the path and the height come
// out as the first run left them.
TEST_F(PathliftRun, SecondRunKeepsTheStoredHeight) {
  safety_height();
  face_base();
  testsupport::write_file(result(), path());
  ASSERT_EQ(run().status, 0);
  const std::string first = testsupport::read_file(result());
  std::filesystem::remove(zf.zone("outil1.zma"));
  for (int round = 2; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const testsupport::RunResult r = run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testsupport::read_file(result()), first);
    float stored = 0.0f;
    EXPECT_EQ(std::sscanf(testsupport::read_file(zf.zone("outil1.zma")).c_str(), "%f", &stored), 1);
    EXPECT_FLOAT_EQ(stored, kZsafe);
  }
  const std::vector<std::string> got = lines(first);
  ASSERT_EQ(got.size(), 14u);
  EXPECT_EQ(got[6], point_line(20, 10, kZref, -1001));
}

// The raised height is stored only once the new path is in place: a run
// that leaves the path as it was leaves the height as it was too.
TEST_F(PathliftRun, HeightStaysWhenThePathIsNotReplaced) {
  struct Case {
    const char* name;
    bool file;
    std::string text;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"no result file", false, "", 0},
           {"header not a number", true, "abc 0 0 0\r\n" + point_line(1, 2, 3, -1001), 1},
           {"damaged point line", true, header_line(3) + point_line(20, 10, 1, -1001) + " x y z -1001\r\n", 1},
       }) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(zf.zone("outil1.inf"));
    std::filesystem::remove(zf.tmp("erreur.tmp"));
    std::filesystem::remove(result());
    safety_height();
    face_base();
    if (c.file) testsupport::write_file(result(), c.text);
    const testsupport::RunResult r = run();
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.file) {
      EXPECT_EQ(testsupport::read_file(result()), c.text);
    }
    EXPECT_FLOAT_EQ(zma_height(), 8.0f);
    for (float v : key41_heights()) EXPECT_FLOAT_EQ(v, 8.0f);
  }
}

// A face base none of whose elements has a readable entity (the part base
// is missing) cannot clear a move: nothing is changed, as without a base.
TEST_F(PathliftRun, FaceBaseWithoutReadableEntityCountsAsNotOpen) {
  safety_height();
  face_base();
  std::filesystem::remove(zf.zone("basepart.bas"));
  testsupport::write_file(result(), path());
  const testsupport::RunResult r = run();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(testsupport::read_file(result()), path());
  EXPECT_FLOAT_EQ(zma_height(), 8.0f);
  for (float v : key41_heights()) EXPECT_FLOAT_EQ(v, 8.0f);
  EXPECT_FALSE(std::filesystem::exists(zf.tmp("erreur.tmp")));
}

// An entity that reads but is switched off is an answer of the part base:
// the base stays open, and the run goes on (its links stand on zsafe).
TEST_F(PathliftRun, InactiveReadableEntityKeepsTheBaseOpen) {
  safety_height();
  face_base(0.0f);
  testsupport::write_file(result(), path());
  const testsupport::RunResult r = run();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> got = lines(testsupport::read_file(result()));
  ASSERT_EQ(got.size(), 14u);
  EXPECT_EQ(got[0], header_line(5.0f));
}

}  // namespace
}  // namespace pathlift
