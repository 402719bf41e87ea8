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
#include "tests/programs/zlclose/facebase_fixture.h"
#include "tests/support/record_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace pathlift {
namespace {

using zlclose::testing::Element;
using zlclose::testing::FaceBaseFiles;
using zlclose::testing::rectangle;

// Parameters: tool 1, radius 3 (R0 3, Rb 5, r 1), P(18) 1, link lift 2.
// Safety height 8; the part's box tops at 20, so zsafe = max(8, 20 + 5) + 2
// = 27 and zref = 28. Over the lower face (z 0) the drop lifts to
// 0 + 5 + 1 + L + R0 = 11, over the upper face (z 20) to 31.
constexpr float kZsafe = 27.0f;
constexpr float kZref = 28.0f;
constexpr float kOverUpper = 31.0f;
constexpr float kSampleTol = 0.1f;

std::string header_line(float value) {
  char b[64];
  std::snprintf(b, sizeof b, "%10.2f%10d%10d%6d\r\n", static_cast<double>(value), 0, 0, 0);
  return b;
}

std::string point_line(float x, float y, float z, int code) {
  char b[80];
  std::snprintf(b, sizeof b, x > 90000.0f ? "%10.2f%10.2f%10.2f%6d\r\n" : "%10.3f%10.3f%10.3f%6d\r\n",
                static_cast<double>(x), static_cast<double>(y), static_cast<double>(z), code);
  return b;
}

class PathliftRun : public ::testing::Test {
 protected:
  void SetUp() override {
    zf.write_parameters({{1, 1.0f}, {2, 1.0f}, {3, 3.0f}, {18, 1.0f}, {20, 2.0f}, {44, 3.0f}});
  }

  void safety_height() { zf.write_safety_height(1, 8.0f); }

  // Lower face z = 0 for x up to 50, upper face z = 20 beyond; the part
  // base's only entity (10) is active and its points span the same box.
  void face_base(float active = 1.0f) {
    Element lower, upper;
    lower.polygons = {rectangle(-100.0f, 50.0f, -50.0f, 50.0f, 0.0f)};
    upper.polygons = {rectangle(50.0f, 150.0f, -50.0f, 50.0f, 20.0f)};
    FaceBaseFiles f;
    f.elements = {lower, upper};
    f.build();
    testsupport::write_file(zf.zone("base.dim"), f.dim);
    testsupport::write_file(zf.zone("base.res"), f.res);

    constexpr float E = calclib::kSequenceEnd;
    auto part = testsupport::RecordFileBuilder::direct("012R ", 48);
    const float head[12] = {10, 1, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0};   // 10 records, base 8 of 4
    for (float v : head) part.f32(v);
    part.end_record();
    for (int i = 2; i <= 9; ++i) {
      for (int k = 0; k < 12; ++k) part.f32(0.0f);
      part.end_record();
    }
    const float entity[12] = {1, 0, active, 0, 0, 0, 0, 2, 0, 0, 0, 0};   // type 1, active (1), points from 2
    for (float v : entity) part.f32(v);
    part.end_record();
    testsupport::write_file(zf.zone("basepart.bas"), part.bytes());

    auto visu = testsupport::RecordFileBuilder::direct("003R ", 12);
    for (const auto& p : std::vector<std::vector<float>>{{E, E, E}, {-100, -50, 0}, {150, 50, 20}, {E, E, E}}) {
      for (float v : p) visu.f32(v);
      visu.end_record();
    }
    testsupport::write_file(zf.zone("basevisu.bas"), visu.bytes());
  }

  std::string result() const { return zf.zone("outil1.res"); }

  // Two contours joined by link moves; the header value 3.00 is the writer's.
  std::string path() const {
    return header_line(3.0f) + point_line(99999.99f, 99999.99f, 99999.99f, -1008) +
           point_line(0, 0, 0, -1002) + point_line(20, 0, 0, -1003) + point_line(20, 10, 0.5f, -1003) +
           point_line(99999.99f, 99999.99f, 99999.99f, -1006) +
           point_line(20, 10, 1, -1001) +    // horizontal over the lower face
           point_line(40, 10, 1, -1001) +
           point_line(40, 10, 40, -1001) +   // above zref: stays
           point_line(40, 10, 0, -1002) + point_line(40, 30, 0, -1003) +
           point_line(30, 30, 1, -1001) +    // horizontal across the step
           point_line(90, 30, 1, -1001) + point_line(90, 30, 20, -1003);
  }

  testsupport::RunResult run() const { return zf.run(KVL_PROGRAM_PATHLIFT); }

  // The safety height in the .zma file, NaN when it does not read.
  float zma_height() const {
    float v = 0.0f;
    const std::string text = std::filesystem::exists(zf.zone("outil1.zma")) ? testsupport::read_file(zf.zone("outil1.zma")) : "";
    return std::sscanf(text.c_str(), "%f", &v) == 1 ? v : std::nanf("");
  }

  // Every key-41 value held in the tool's journal (the text of each record,
  // a number before "   outil.zma").
  std::vector<float> key41_heights() const {
    std::vector<float> out;
    if (!std::filesystem::exists(zf.zone("outil1.inf"))) return out;
    const std::string bytes = testsupport::read_file(zf.zone("outil1.inf"));
    const std::string tag = "   outil.zma";
    for (std::size_t at = bytes.find(tag); at != std::string::npos; at = bytes.find(tag, at + 1)) {
      std::size_t from = at;
      while (from > 0 && std::strchr("0123456789.-+E", bytes[from - 1]) != nullptr) --from;
      out.push_back(std::stof(bytes.substr(from, at - from)));
    }
    return out;
  }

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
  EXPECT_FALSE(std::filesystem::exists(result() + ".new"));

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
  EXPECT_FALSE(std::filesystem::exists(result() + ".new"));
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
  EXPECT_FALSE(std::filesystem::exists(result() + ".new"));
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
