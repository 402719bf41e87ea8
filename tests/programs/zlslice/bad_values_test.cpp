// Values no part has (NaN, infinities, coordinates far beyond any part) in
// the section files: the run stops with a logged message naming the file,
// and the neighbour marks of the cross-cut pass stay defined for any float.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "programs/zlslice/crosscut.h"
#include "tests/support/zone_fixture.h"

namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::SectionData;

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A plate with a pocket, as the cross-cut pass in radius mode sees it.
SectionData plate(float p) {
  return {p, {{-20.0f, 0.0f}, {-20.0f, 10.0f}, {-8.0f, 10.0f}, {-8.0f, 4.0f},
              {8.0f, 4.0f}, {8.0f, 10.0f}, {20.0f, 10.0f}, {20.0f, 0.0f}}};
}

TEST(SlicerBadValues, ANanOrInfiniteSectionValueStopsTheRunNamingTheFile) {
  struct Case {
    const char* name;
    bool y_file;
    SectionData bad;
  };
  const Case cases[] = {
      {"NaN position in usi.y", true, {kNan, {{-20.0f, 0.0f}, {20.0f, 0.0f}}}},
      {"NaN height in usi.y", true, {1.0f, {{-20.0f, 0.0f}, {0.0f, kNan}, {20.0f, 0.0f}}}},
      {"-inf along usi.x", false, {1.0f, {{-kInf, 0.0f}, {20.0f, 0.0f}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ZoneFixture z;
    z.write_general_texts({});
    z.write_parameters({{1, 1.0f}, {2, 1.0f}, {4, 0.4f}, {9, 0.05f}, {19, 1.0f}, {28, 204.0f}});
    z.write_safety_height(1, 50.0f);
    testsupport::write_file(z.tmp("opt01"), " 1.0 0.02 1 0\r\n");
    std::vector<SectionData> good, bad;
    for (float p : {-6.0f, -3.0f, 0.0f, 3.0f, 6.0f}) good.push_back(plate(p));
    bad = good;
    bad.insert(bad.begin() + 2, c.bad);
    z.write_sections(false, c.y_file ? good : bad);
    z.write_sections(true, c.y_file ? bad : good);
    const std::string usi = read_file(z.tmp(c.y_file ? "usi.y" : "usi.x"));
    const auto r = z.run(KVL_PROGRAM_ZLSLICE);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string file = c.y_file ? "usi.y\n" : "usi.x\n";
    EXPECT_NE(r.out.find("bad value in "), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find(file + "Stop - Program terminated."), std::string::npos) << r.out;
    EXPECT_TRUE(file_exists(z.tmp("erreur.tmp")));
    EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("bad value in "), std::string::npos);
    EXPECT_FALSE(file_exists(z.tmp("dx.x")));
    EXPECT_EQ(read_file(z.tmp(c.y_file ? "usi.y" : "usi.x")), usi);
  }
}

TEST(SlicerBadValues, NeighbourMarksHoldForAnyFloat) {
  const float big = 3.0e38f;
  const std::vector<float> x = {kNan, 0.0f, 1.5f, big, big, -big, 1e30f, 5.0f, kInf};
  const std::vector<float> y = {0.0f, kNan, 0.5f, 0.0f, 1.0f, 0.0f, 0.0f, kNan, 0.0f};
  std::vector<std::int32_t> mark(x.size(), 7);
  zlslice::marqvois(static_cast<std::int32_t>(x.size()), x.data(), y.data(), mark.data());
  // Points 3 and 4 are the same x and 1.0 apart in y; nothing else lies
  // within 2.0 of another point in both coordinates (NaN never does).
  EXPECT_EQ(mark, (std::vector<std::int32_t>{0, 0, 0, 1, 1, 0, 0, 0, 0}));
}

}  // namespace

#include "tests/support/tool_parameter_check.h"

TEST(SlicerToolParameter, AValueNoIntegerHoldsStopsTheRunNamingIt) {
  testsupport::expect_tool_number_refused(KVL_PROGRAM_ZLSLICE);
}
