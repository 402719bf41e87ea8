// pocketpath as the host runs it: the analysis stage over a square pocket
// with an island, the path stage over pocket files, and the error ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/framed_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace {

using testsupport::FramedBuilder;
using testsupport::read_file;
using testsupport::write_file;
using testsupport::ZoneFixture;

constexpr int kLink = -1001, kEntry = -1002, kCut = -1003;

struct Pt {
  float x, y, z;
  int code;
};

std::string point_line(const Pt& p) {
  char b[64];
  std::snprintf(b, sizeof b, "%10.3f%10.3f%10.3f%6d", static_cast<double>(p.x), static_cast<double>(p.y),
                static_cast<double>(p.z), p.code);
  return b;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t e = text.find("\r\n", at);
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(at, e - at));
    at = e + 2;
  }
  return out;
}

bool exists(const std::string& p) { return std::filesystem::exists(p); }

using XY = std::pair<float, float>;
const std::vector<XY> kOuter = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};     // counter-clockwise
const std::vector<XY> kIsland = {{40, 40}, {40, 60}, {60, 60}, {60, 40}, {40, 40}};  // clockwise

// $TMP/inter.tmp: records x, y, z, int; a separator after each contour.
std::string inter_bytes(const std::vector<std::vector<XY>>& contours) {
  FramedBuilder b;
  for (const auto& c : contours) {
    for (const auto& [x, y] : c) b.f32(x).f32(y).f32(0.0f).i32(0).end_record();
    b.f32(99999.0f).f32(0.0f).f32(0.0f).i32(0).end_record();
  }
  return b.bytes();
}

// $TMP/iso2.dat: point lines along y = 0, 10, ..., 100 at height h, breaks between.
std::string iso_text(float h) {
  std::string s;
  char b[96];
  for (int j = 0; j <= 100; j += 10) {
    for (int i = 0; i <= 100; i += 10) {
      std::snprintf(b, sizeof b, " %d. %d. %g 0\r\n", i, j, static_cast<double>(h));
      s += b;
    }
    s += " 99999. 0. 0. 0\r\n";
  }
  return s;
}

std::map<int, float> analysis_params() { return {{1, 1}, {2, 1}, {3, 2}, {38, 0}, {42, 0}, {50, 3}}; }

void prepare_analysis(ZoneFixture& z, const std::map<int, float>& params) {
  z.write_parameters(params);
  write_file(z.zone("outil1.par"), read_file(z.tmp("outil.par")));
  z.touch(z.tmp("pocket.tmp"));
  write_file(z.tmp("iso2.dat"), iso_text(5.0f));
}

float param_value(const std::string& par, int i) {
  const auto lines = lines_of(par);
  return std::stof(lines.at(static_cast<std::size_t>(i - 1)));
}

TEST(PocketAnalysis, SquarePocketWithIslandIntoPocketFiles) {
  ZoneFixture z;
  prepare_analysis(z, analysis_params());
  write_file(z.tmp("inter.tmp"), inter_bytes({kOuter, kIsland}));
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;

  FramedBuilder pocket;
  pocket.f32(99999.0f).f32(0.0f).f32(99999.0f).end_record();
  for (const auto& [x, y] : kOuter) pocket.f32(x).f32(y).f32(5.0f).end_record();
  pocket.f32(99999.0f).f32(0.0f).f32(99999.0f).end_record();
  for (const auto& [x, y] : kIsland) pocket.f32(x).f32(y).f32(5.0f).end_record();
  pocket.f32(99999.0f).f32(0.0f).f32(99999.0f).end_record();
  EXPECT_EQ(read_file(z.tmp("pm1.1")), pocket.bytes());
  EXPECT_FALSE(exists(z.tmp("pm1.2")));

  FramedBuilder order;
  order.i32(1).i32(1).f32(5.0f).end_record();
  EXPECT_EQ(read_file(z.tmp("optimiz.tmp")), order.bytes());
  EXPECT_EQ(read_file(z.tmp("level.tmp")), "   1     0.00\r\n");
  EXPECT_TRUE(exists(z.tmp("pocket.3d")));
  const std::string par = read_file(z.tmp("outil.par"));
  EXPECT_EQ(param_value(par, 27), 3.0f);
  EXPECT_EQ(param_value(par, 22), 1.0f);
  EXPECT_NE(r.out.find("  1"), std::string::npos) << r.out;
  EXPECT_FALSE(exists(z.tmp("erreur.tmp")));
}

TEST(PocketAnalysis, AcceptanceAndLevels) {
  struct Case {
    const char* name;
    std::vector<std::vector<XY>> contours;
    std::map<int, float> params;
    bool pocket;
    float level;
  };
  const std::vector<XY> four = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  const std::vector<XY> gap = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0.25f}};
  const std::vector<XY> doubled = {{0, 0}, {100, 0}, {100, 0}, {100, 100}, {0, 100}};
  auto flat = analysis_params();
  flat[50] = 1;
  flat[38] = 3;
  auto raised = analysis_params();
  raised[38] = -1;
  raised[10] = 0.5f;
  for (const Case& c : {Case{"closed by its first point", {kOuter}, analysis_params(), true, 5.0f},
                        Case{"four points", {four}, analysis_params(), false, 0.0f},
                        Case{"ends 0.25 apart", {gap}, analysis_params(), false, 0.0f},
                        Case{"a doubled record counts once", {doubled}, analysis_params(), false, 0.0f},
                        Case{"flat operation: P(3) + P(38)", {kOuter}, flat, true, 5.0f},
                        Case{"P(38) < 0 raises by P(3) + P(10)", {kOuter}, raised, true, 7.5f}}) {
    SCOPED_TRACE(c.name);
    ZoneFixture z;
    prepare_analysis(z, c.params);
    write_file(z.tmp("inter.tmp"), inter_bytes(c.contours));
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(exists(z.tmp("pm1.1")), c.pocket);
    if (c.pocket) {
      FramedBuilder order;
      order.i32(1).i32(1).f32(c.level).end_record();
      EXPECT_EQ(read_file(z.tmp("optimiz.tmp")), order.bytes());
    } else {
      EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("data base empty"), std::string::npos);
      EXPECT_TRUE(exists(z.tmp("erreur.tmp")));
    }
  }
}

TEST(PocketAnalysis, IslandOfANestedPocketStaysWithIt) {
  // outer > island A > pocket B > island C: C belongs to B, not lost.
  const std::vector<XY> a = {{10, 10}, {10, 90}, {90, 90}, {90, 10}, {10, 10}};
  const std::vector<XY> b = {{20, 20}, {80, 20}, {80, 80}, {20, 80}, {20, 20}};
  const std::vector<XY> c = {{40, 40}, {40, 60}, {60, 60}, {60, 40}, {40, 40}};
  ZoneFixture z;
  prepare_analysis(z, analysis_params());
  write_file(z.tmp("inter.tmp"), inter_bytes({kOuter, a, b, c}));
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  FramedBuilder p2;
  p2.f32(99999.0f).f32(0.0f).f32(99999.0f).end_record();
  for (const auto& [x, y] : b) p2.f32(x).f32(y).f32(5.0f).end_record();
  p2.f32(99999.0f).f32(0.0f).f32(99999.0f).end_record();
  for (const auto& [x, y] : c) p2.f32(x).f32(y).f32(5.0f).end_record();
  p2.f32(99999.0f).f32(0.0f).f32(99999.0f).end_record();
  EXPECT_EQ(read_file(z.tmp("pm1.2")), p2.bytes());
  const std::string p1 = read_file(z.tmp("pm1.1"));
  EXPECT_EQ(p1.size(), 1u + 3u * 14u + 10u * 14u + 1u);  // outer and island A only
}

TEST(PocketAnalysis, ErrorEnds) {
  {
    SCOPED_TRACE("no iso2.dat");
    ZoneFixture z;
    z.write_parameters(analysis_params());
    z.touch(z.tmp("pocket.tmp"));
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("file iso not found"), std::string::npos);
    EXPECT_TRUE(exists(z.tmp("erreur.tmp")));
  }
  {
    SCOPED_TRACE("no inter.tmp");
    ZoneFixture z;
    prepare_analysis(z, analysis_params());
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("inter.tmp not found"), std::string::npos);
  }
  {
    SCOPED_TRACE("no height from the 3-D points");
    ZoneFixture z;
    prepare_analysis(z, analysis_params());
    write_file(z.tmp("iso2.dat"), "");
    write_file(z.tmp("inter.tmp"), inter_bytes({kOuter}));
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("no 3d point near contour"), std::string::npos);
    EXPECT_FALSE(exists(z.tmp("pm1.1")));
  }
}

// ---- path stage ----

std::string pocket_bytes(const std::vector<std::vector<XY>>& rings, float z) {
  FramedBuilder b;
  for (const auto& r : rings) {
    b.f32(99999.0f).f32(0.0f).f32(99999.0f).end_record();
    for (const auto& [x, y] : r) b.f32(x).f32(y).f32(z).end_record();
  }
  b.f32(99999.0f).f32(0.0f).f32(99999.0f).end_record();
  return b.bytes();
}

std::string order_bytes(int pockets, float level) {
  FramedBuilder b;
  for (int n = 1; n <= pockets; ++n) b.i32(1).i32(n).f32(level).end_record();
  return b.bytes();
}

TEST(PocketPath, SingleRingPlungeAndSinglePass) {
  ZoneFixture z;
  // P(50) = 2: single pass; ang 0: plunge; z = L + P(38) = -1, zc = z + P(18) = 4, zp = -2.
  z.write_parameters({{1, 1}, {2, 1}, {7, 1}, {18, 5}, {20, 1}, {34, 1}, {38, -2}, {50, 2}});
  const std::vector<XY> sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  write_file(z.tmp("pm1.1"), pocket_bytes({sq}, 0.0f));
  write_file(z.tmp("optimiz.tmp"), order_bytes(1, 0.0f));
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = lines_of(read_file(z.zone("outil1.res")));
  ASSERT_GE(lines.size(), 6u) << r.out << r.err;
  EXPECT_EQ(lines[0], "      0.00         0         0     0");
  EXPECT_EQ(lines[1], point_line({0, 0, 4, kLink}));
  EXPECT_EQ(lines[2], point_line({0, 0, -1, kLink}));
  EXPECT_EQ(lines[3], point_line({0, 0, -1, kLink}));
  EXPECT_EQ(lines[4], point_line({0, 0, -2, kEntry}));
  // Every ring point is cut once at the pass level, then the retract.
  std::vector<std::string> cut(lines.begin() + 5, lines.end() - 1);
  for (const auto& [x, y] : std::vector<XY>{{10, 0}, {10, 10}, {0, 10}}) {
    EXPECT_EQ(std::count(cut.begin(), cut.end(), point_line({x, y, -2, kCut})), 1) << x << " " << y;
  }
  for (const auto& l : cut) EXPECT_EQ(l.substr(30), " -1003") << l;
  EXPECT_EQ(lines.back(), point_line({0, 0, 4, kLink}));
  EXPECT_FALSE(exists(z.tmp("pm1.1")));
  EXPECT_FALSE(exists(z.tmp("outil.tmp")));
  EXPECT_FALSE(exists(z.tmp("first.tmp")));
  const auto journal = lines_of(read_file(z.tmp("journal.tmp")));
  ASSERT_EQ(journal.size(), 5u);
  EXPECT_EQ(journal[2], "       X         Y    ");
  EXPECT_EQ(journal[4], "      0.00      0.00     -1.00");
  EXPECT_FALSE(exists(z.tmp("erreur.tmp")));
}

TEST(PocketPath, DepthPassesLowerThePath) {
  ZoneFixture z;
  // P(50) = 4: depth mode, step 1, P(38) = -2: passes at 1 and 2 below the level 0.
  z.write_parameters({{1, 1}, {2, 1}, {7, 1}, {17, -100}, {18, 5}, {19, 1}, {20, 1}, {34, 1}, {38, -2}, {50, 4}});
  const std::vector<XY> sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  write_file(z.tmp("pm1.1"), pocket_bytes({sq}, 0.0f));
  write_file(z.tmp("optimiz.tmp"), order_bytes(1, 0.0f));
  const auto r = z.run(KVL_PROGRAM_POCKETPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = lines_of(read_file(z.zone("outil1.res")));
  int entries = 0;
  std::vector<float> depths;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].substr(30) == " -1002") {
      ++entries;
      depths.push_back(std::stof(lines[i].substr(20, 10)));
    }
  }
  EXPECT_EQ(entries, 2) << r.out;
  EXPECT_EQ(depths, (std::vector<float>{-1.0f, -2.0f}));
  EXPECT_FALSE(exists(z.tmp("outil.tmp")));
}

TEST(PocketPath, ErrorEnds) {
  {
    SCOPED_TRACE("no optimizing table");
    ZoneFixture z;
    z.write_parameters({{1, 1}, {2, 1}});
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("no optimizing table"), std::string::npos);
  }
  {
    SCOPED_TRACE("P(1) = 0");
    ZoneFixture z;
    z.write_parameters({{2, 1}});
    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("rdata(1)=0 ?@#"), std::string::npos);
  }
}

}  // namespace
