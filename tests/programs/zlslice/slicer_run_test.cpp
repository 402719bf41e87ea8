// The slicer run as the host starts it: sections of known shapes in a
// temporary zone and exchange directory, the real executable, the files it
// leaves and its console checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/record_builder.h"
#include "tests/support/zone_fixture.h"

namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::SectionData;
using testsupport::write_file;

const std::string kScanTitle = "Scanning of the sections";
const std::string kCutTitle = "Cross cuts of the levels";

struct Rec {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  std::int32_t code = 0;
};

float f32(const std::string& r, std::size_t at) {
  float v = 0.0f;
  std::memcpy(&v, r.data() + at, 4);
  return v;
}
std::int32_t i32(const std::string& r, std::size_t at) {
  std::int32_t v = 0;
  std::memcpy(&v, r.data() + at, 4);
  return v;
}

// A crossing file: its header (real, integer) and its records, split into
// levels at the end records (code `end`).
struct CrossingFile {
  float head_real = 0.0f;
  std::int32_t head_dir = -1;
  std::vector<std::vector<Rec>> levels;
  std::vector<Rec> tail;  // records after the last end record
};

CrossingFile read_crossings(const std::string& path, std::int32_t end) {
  std::vector<std::string> recs;
  EXPECT_TRUE(testsupport::framed_records(read_file(path), recs)) << path;
  CrossingFile f;
  if (recs.empty()) return f;
  EXPECT_EQ(recs[0].size(), 8u);
  f.head_real = f32(recs[0], 0);
  f.head_dir = i32(recs[0], 4);
  std::vector<Rec> level;
  for (std::size_t i = 1; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i].size(), 16u);
    const Rec r{f32(recs[i], 0), f32(recs[i], 4), f32(recs[i], 8), i32(recs[i], 12)};
    if (r.x == 99999.0f) {
      EXPECT_EQ(r.y, 99999.0f);
      EXPECT_EQ(r.z, 99999.0f);
      EXPECT_EQ(r.code, end);
      f.levels.push_back(level);
      level.clear();
    } else {
      level.push_back(r);
    }
  }
  f.tail = level;
  return f;
}

// Lines of a free-format text file, split into whitespace-separated words.
std::vector<std::vector<std::string>> words(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::vector<std::string> w;
    std::string t;
    while (l >> t) w.push_back(t);
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

// The cut heights listed in level.tmp, in order.
std::vector<float> listed_levels(const std::string& text) {
  std::vector<float> z;
  int n = 0;
  for (const auto& w : words(text)) {
    EXPECT_EQ(w.size(), 2u);
    EXPECT_EQ(std::stoi(w[0]), ++n);
    z.push_back(std::stof(w[1]));
  }
  return z;
}

void expect_rec(const Rec& got, float x, float y, float z, std::int32_t code, float tol = 1e-4f) {
  EXPECT_NEAR(got.x, x, tol);
  EXPECT_NEAR(got.y, y, tol);
  EXPECT_NEAR(got.z, z, tol);
  EXPECT_EQ(got.code, code);
}

class SlicerRun : public ::testing::Test {
 protected:
  void SetUp() override { zone.write_general_texts({{68, kScanTitle}, {28, kCutTitle}}); }

  testsupport::RunResult run() {
    testsupport::RunResult r = zone.run(KVL_PROGRAM_ZLSLICE);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r;
  }
  std::string tmp(const std::string& name) const { return read_file(zone.tmp(name)); }
  bool has(const std::string& name) const { return file_exists(zone.tmp(name)); }

  testsupport::ZoneFixture zone;
};

// The square pyramid z = 10 - max(|x|, |y|) on a plate z = 0 over
// [-20, 20]^2, one section sampled at its kinks.
SectionData pyramid_section(float p) {
  SectionData s{p, {}};
  const float a = std::abs(p);
  if (a < 10.0f) {
    s.points = {{-20.0f, 0.0f}, {-10.0f, 0.0f}, {-a, 10.0f - a}, {a, 10.0f - a}, {10.0f, 0.0f}, {20.0f, 0.0f}};
  } else {
    s.points = {{-20.0f, 0.0f}, {20.0f, 0.0f}};
  }
  return s;
}

const std::vector<float> kPyramidAt = {-15.0f, -6.2f, -2.7f, 0.4f, 3.3f, 7.1f};

TEST_F(SlicerRun, PyramidCrossingsLieAtTheSlopes) {
  zone.write_parameters({{1, 1.0f}, {2, 1.0f}, {9, 0.05f}, {19, 1.0f}});
  zone.write_safety_height(1, 50.0f);
  std::vector<SectionData> secs;
  for (float p : kPyramidAt) secs.push_back(pyramid_section(p));
  zone.write_sections(false, secs);
  zone.write_sections(true, secs);
  const auto r = run();
  EXPECT_NE(r.out.find(kScanTitle), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("section  nb :     6     9.60     0.00"), std::string::npos) << r.out;
  EXPECT_FALSE(has("erreur.tmp"));
  EXPECT_FALSE(has("dz.x"));  // no cross cuts for another operation

  // Uniform levels from the apex sampled (9.6) down to the plate, the first
  // and the last lifted by 0.2.
  const std::vector<float> Z = listed_levels(tmp("level.tmp"));
  ASSERT_GE(Z.size(), 3u);
  EXPECT_NEAR(Z.front(), 9.8f, 1e-4f);
  EXPECT_NEAR(Z[1], 8.6f, 1e-4f);
  EXPECT_NEAR(Z.back(), 0.2f, 1e-4f);

  for (bool y : {false, true}) {
    SCOPED_TRACE(y ? "dy.y" : "dx.x");
    const CrossingFile f = read_crossings(zone.tmp(y ? "dy.y" : "dx.x"), 999);
    EXPECT_EQ(f.head_real, 2.0f);
    EXPECT_EQ(f.head_dir, y ? 1 : 0);
    EXPECT_TRUE(f.tail.empty());
    ASSERT_EQ(f.levels.size(), Z.size());
    for (std::size_t L = 0; L < Z.size(); ++L) {
      const float z = Z[L];
      SCOPED_TRACE("level " + std::to_string(L + 1));
      std::vector<std::vector<float>> want;  // (position along, code) per record
      for (float p : kPyramidAt) {
        const float a = std::abs(p);
        if (a < 10.0f - z) {
          want.push_back({p, -20.02f, 1});
          want.push_back({p, -(10.0f - z), 2});
          want.push_back({p, 10.0f - z, 1});
          want.push_back({p, 20.02f, 2});
        } else {
          want.push_back({p, -20.02f, 1});
          want.push_back({p, 20.02f, 2});
        }
      }
      const auto& got = f.levels[L];
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        const float pos = want[i][0], s = want[i][1];
        const auto code = static_cast<std::int32_t>(want[i][2]);
        if (y) {
          expect_rec(got[i], s, pos, z, code);
        } else {
          expect_rec(got[i], pos, s, z, code);
        }
      }
    }
  }

  // Section ends: one run per section, X sections first.
  std::vector<std::string> ends;
  ASSERT_TRUE(testsupport::framed_records(tmp("usict.tmp"), ends));
  ASSERT_EQ(ends.size(), 4 * kPyramidAt.size());
  for (std::size_t i = 0; i < ends.size(); ++i) {
    ASSERT_EQ(ends[i].size(), 12u);
    const float p = kPyramidAt[(i / 2) % kPyramidAt.size()];
    const float s = i % 2 == 0 ? -20.0f : 20.0f;
    const bool y = i >= 2 * kPyramidAt.size();
    EXPECT_EQ(f32(ends[i], 0), y ? s : p);
    EXPECT_EQ(f32(ends[i], 4), y ? p : s);
    EXPECT_EQ(f32(ends[i], 8), 0.0f);
  }
  // The plate is the only flat height found in both directions.
  std::vector<std::string> flats;
  ASSERT_TRUE(testsupport::framed_records(tmp("zrep.tmp"), flats));
  ASSERT_EQ(flats.size(), 1u);
  EXPECT_EQ(i32(flats[0], 0), 1);
  EXPECT_EQ(f32(flats[0], 4), 0.0f);
  EXPECT_FALSE(has("zplat.x"));
  EXPECT_FALSE(has("zplat.y"));
}

// A plate of height 10 on [-20, 20]^2 standing on z = 0, with a pocket of
// floor 4 and vertical walls over |x|, |y| < 8.
SectionData plate_section(float p) {
  SectionData s{p, {{-20.0f, 0.0f}, {-20.0f, 10.0f}}};
  if (std::abs(p) < 8.0f) {
    s.points.insert(s.points.end(), {{-8.0f, 10.0f}, {-8.0f, 4.0f}, {8.0f, 4.0f}, {8.0f, 10.0f}});
  }
  s.points.insert(s.points.end(), {{20.0f, 10.0f}, {20.0f, 0.0f}});
  return s;
}

std::vector<float> plate_positions() {
  std::vector<float> at;
  for (int k = 0; k <= 24; ++k) at.push_back(-18.0f + 1.5f * static_cast<float>(k));
  return at;
}

TEST_F(SlicerRun, PlateWithAPocketGivesFlatLevelsAndCrossCuts) {
  struct Mode {
    const char* name;
    float p4;  // 0: plain copies; else radius r = p4 - p3
  };
  for (const Mode mode : {Mode{"plain", 0.0f}, Mode{"radius", 0.4f}}) {
    SCOPED_TRACE(mode.name);
    testsupport::ZoneFixture z;
    z.write_general_texts({{68, kScanTitle}, {28, kCutTitle}});
    z.write_parameters({{1, 1.0f}, {2, 1.0f}, {4, mode.p4}, {9, 0.05f}, {19, 1.0f}, {28, 204.0f}});
    z.write_safety_height(1, 50.0f);
    write_file(z.tmp("opt01"), " 1.0 0.02 1 0\r\n");
    std::vector<SectionData> secs;
    const std::vector<float> at = plate_positions();
    for (float p : at) secs.push_back(plate_section(p));
    z.write_sections(false, secs);
    z.write_sections(true, secs);
    const auto r = z.run(KVL_PROGRAM_ZLSLICE);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(kCutTitle), std::string::npos) << r.out;

    // Flat levels: the plate top and the pocket floor, highest first.
    std::vector<std::string> flats;
    ASSERT_TRUE(testsupport::framed_records(read_file(z.tmp("zrep.tmp")), flats));
    ASSERT_EQ(flats.size(), 2u);
    EXPECT_EQ(i32(flats[0], 0), 1);
    EXPECT_EQ(f32(flats[0], 4), 10.0f);
    EXPECT_EQ(i32(flats[1], 0), 2);
    EXPECT_EQ(f32(flats[1], 4), 4.0f);

    // level.tmp lists the heights before the move; the level at the floor
    // is cut 0.1 below it.
    const std::vector<float> listed = listed_levels(read_file(z.tmp("level.tmp")));
    ASSERT_EQ(listed.size(), 11u);
    EXPECT_NEAR(listed[0], 10.2f, 1e-4f);
    EXPECT_NEAR(listed[6], 4.0f, 1e-4f);
    EXPECT_NEAR(listed[10], 0.2f, 1e-4f);
    std::vector<float> Z = listed;
    Z[6] = 3.9f;

    EXPECT_FALSE(file_exists(z.tmp("dx.x")));
    EXPECT_FALSE(file_exists(z.tmp("dy.y")));
    const float rr = mode.p4 > 0.0f ? mode.p4 : 0.0f;
    for (bool y : {false, true}) {
      SCOPED_TRACE(y ? "dz.y" : "dz.x");
      const CrossingFile f = read_crossings(z.tmp(y ? "dz.y" : "dz.x"), 0);
      EXPECT_EQ(f.head_real, 2.0f);
      EXPECT_EQ(f.head_dir, y ? 1 : 0);
      EXPECT_TRUE(f.tail.empty());
      ASSERT_EQ(f.levels.size(), Z.size());
      for (std::size_t L = 0; L < Z.size(); ++L) {
        SCOPED_TRACE("level " + std::to_string(L + 1));
        const float zl = Z[L];
        // Material intervals along each section: the whole section above
        // the plate, the pocket between plate and floor, only the slivers
        // at the section ends below the floor (too short to cut).
        std::vector<std::vector<float>> want;  // position, lo, hi
        for (float p : at) {
          if (zl > 10.0f) {
            want.push_back({p, -20.02f + rr, 20.02f - rr});
          } else if (zl > 4.0f && std::abs(p) < 8.0f) {
            want.push_back({p, -8.0f + rr, 8.0f - rr});
          }
        }
        const auto& got = f.levels[L];
        ASSERT_EQ(got.size(), 2 * want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
          const float p = want[i][0];
          for (int e = 0; e < 2; ++e) {
            const float s = want[i][1 + static_cast<std::size_t>(e)];
            if (y) {
              expect_rec(got[2 * i + static_cast<std::size_t>(e)], s, p, Z[L], 1 + e, 2e-4f);
            } else {
              expect_rec(got[2 * i + static_cast<std::size_t>(e)], p, s, Z[L], 1 + e, 2e-4f);
            }
          }
        }
      }
    }
  }
}

SectionData tent_section(float p) { return {p, {{-10.0f, 0.0f}, {0.0f, 10.0f}, {10.0f, 0.0f}}}; }

TEST_F(SlicerRun, BreakUnderTheLevelGivesAnExitBeforeAndAnEntryAfterIt) {
  zone.write_parameters({{1, 1.0f}, {2, 1.0f}, {9, 0.05f}, {19, 1.0f}});
  zone.write_safety_height(1, 50.0f);
  // The break's neighbours lie 2 away along the section: the spike looks
  // straight to the angle test, and the break must still be kept.
  const SectionData broken{0.0f, {{-10.0f, 0.5f}, {-2.0f, 0.5f}, {0.0f, 99999.0f}, {2.0f, 0.5f}, {10.0f, 0.5f}}};
  zone.write_sections(false, {broken, tent_section(15.0f)});
  zone.write_sections(true, {tent_section(20.0f)});
  run();
  const std::vector<float> Z = listed_levels(tmp("level.tmp"));
  ASSERT_EQ(Z.size(), 11u);
  const CrossingFile f = read_crossings(zone.tmp("dx.x"), 999);
  ASSERT_EQ(f.levels.size(), Z.size());
  for (std::size_t L = 0; L < Z.size(); ++L) {
    SCOPED_TRACE("level " + std::to_string(L + 1));
    const float z = Z[L];
    const auto& got = f.levels[L];
    std::size_t i = 0;
    if (z > 0.5f) {
      ASSERT_GE(got.size(), 4u);
      const double up = -2.0 + 2.0 * (z - 0.5) / 99998.5;        // on the way up to the break
      const double down = 2.0 * (z - 99999.0) / (0.5 - 99999.0);  // on the way down from it
      expect_rec(got[0], 0.0f, -10.02f, z, 1);
      expect_rec(got[1], 0.0f, static_cast<float>(up + 0.02), z, 2);
      expect_rec(got[2], 0.0f, static_cast<float>(down - 0.02), z, 1);
      expect_rec(got[3], 0.0f, 10.02f, z, 2);
      i = 4;
    }
    // The tent: wholly under the top level, crossed on both slopes below.
    ASSERT_EQ(got.size(), i + (z > 10.0f ? 2 : 4));
    expect_rec(got[i], 15.0f, -10.02f, z, 1);
    if (z > 10.0f) {
      expect_rec(got[i + 1], 15.0f, 10.02f, z, 2);
    } else {
      expect_rec(got[i + 1], 15.0f, -(10.0f - z), z, 2);
      expect_rec(got[i + 2], 15.0f, 10.0f - z, z, 1);
      expect_rec(got[i + 3], 15.0f, 10.02f, z, 2);
    }
  }
  // Section ends: the broken section in two runs.
  std::vector<std::string> ends;
  ASSERT_TRUE(testsupport::framed_records(tmp("usict.tmp"), ends));
  ASSERT_EQ(ends.size(), 8u);
  const float want[4][2] = {{-10.0f, 0.5f}, {-2.0f, 0.5f}, {2.0f, 0.5f}, {10.0f, 0.5f}};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(f32(ends[k], 0), 0.0f);
    EXPECT_EQ(f32(ends[k], 4), want[k][0]);
    EXPECT_EQ(f32(ends[k], 8), want[k][1]);
  }
}

TEST_F(SlicerRun, LevelFileOf1500LevelsCutsTheFirst999AndRaisesTheSafetyHeight) {
  // A variant of tool 12: its level file is its own, its safety height that
  // of tool 12.
  constexpr std::int32_t kTool = 30012;
  zone.write_parameters({{1, 1.0f}, {2, static_cast<float>(kTool)}, {9, 0.001f}, {19, 1.0f}, {22, 1.0f}});
  write_file(zone.zone("outil12.3.niv"), " 9.0 0.0 0.006\r\n");
  zone.write_safety_height(12, 5.0f);
  std::vector<SectionData> secs;
  for (float p : kPyramidAt) secs.push_back(pyramid_section(p));
  zone.write_sections(false, secs);
  zone.write_sections(true, secs);
  const auto r = run();
  EXPECT_NE(r.out.find(" Some z-levels have been changed !!"), std::string::npos) << r.out;
  // The top: the safety height, then 100 above it with the level file.
  EXPECT_NE(r.out.find("section  nb :     6   105.00     0.00  999"), std::string::npos) << r.out;

  const std::vector<float> Z = listed_levels(tmp("level.tmp"));
  ASSERT_EQ(Z.size(), 999u);
  EXPECT_NEAR(Z[0], 9.0f, 1e-4f);
  EXPECT_NEAR(Z[998], 9.0f - 998 * 0.006f, 2e-3f);
  char high[32], low[32];
  std::snprintf(high, sizeof high, "  High Z =%10.2f", static_cast<double>(Z[0]));
  std::snprintf(low, sizeof low, "  Low  Z =%10.2f", static_cast<double>(Z[998]));
  const std::string journal = tmp("journal.tmp");
  EXPECT_EQ(journal, std::string(" Total number of z-level is limited at 999 !\r\n") + high + "\r\n" + low + "\r\n")
      << journal;
  for (const char* name : {"dx.x", "dy.y"}) {
    const CrossingFile f = read_crossings(zone.tmp(name), 999);
    EXPECT_EQ(f.levels.size(), 999u) << name;
  }
  // The first cut height lies above the old safety height: it is stored for
  // tool 12, where the next run reads it back.
  const auto safety = words(read_file(zone.zone("outil12.zma")));
  ASSERT_FALSE(safety.empty());
  EXPECT_NEAR(std::stof(safety[0][0]), Z[0], 1e-4f);
  EXPECT_FALSE(file_exists(zone.zone("outil12.3.zma")));
}

TEST_F(SlicerRun, OrderlyStopsEndWithStatus0AndLeaveTheTrace) {
  struct Case {
    const char* name;
    const char* text;
    bool parameters;  // an outil.par to read
    float top;        // the tent's height
  };
  // Without a level file, 0.1 steps over a height of 200 make more than 998
  // levels; without a parameter file the flat-face search stops the run.
  for (const Case& c : {Case{"too many levels", "Zmax or Zmin ?@#!", true, 200.0f},
                        Case{"no parameters", "rdata(1)=0 !", false, 10.0f}}) {
    SCOPED_TRACE(c.name);
    testsupport::ZoneFixture z;
    z.write_general_texts({{68, kScanTitle}});
    if (c.parameters) z.write_parameters({{1, 1.0f}, {2, 1.0f}, {9, 0.05f}, {19, 0.1f}});
    z.write_safety_height(1, 500.0f);
    z.write_safety_height(0, 500.0f);
    const SectionData tent{0.0f, {{-10.0f, 0.0f}, {0.0f, c.top}, {10.0f, 0.0f}}};
    z.write_sections(false, {tent});
    z.write_sections(true, {tent});
    auto r = z.run(KVL_PROGRAM_ZLSLICE);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\n" + std::string(c.text) + "\nStop - Program terminated."), std::string::npos) << r.out;
    EXPECT_TRUE(file_exists(z.tmp("erreur.tmp")));
    EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find(c.text), std::string::npos);
    EXPECT_FALSE(file_exists(z.tmp("level.tmp")));
    EXPECT_FALSE(file_exists(z.tmp("dx.x")));
  }
}

// A direct part-base file of reals written byte by byte: records of `words` floats.
std::string direct_reals(std::int32_t words, const std::vector<std::vector<float>>& records) {
  const std::string descriptor = (words < 10 ? "00" : "0") + std::to_string(words) + "R ";
  auto b = testsupport::RecordFileBuilder::direct(descriptor, 4 * words);
  for (const auto& r : records) {
    for (std::int32_t k = 0; k < words; ++k) b.f32(k < static_cast<std::int32_t>(r.size()) ? r[static_cast<std::size_t>(k)] : 0.0f);
    b.end_record();
  }
  return b.bytes();
}

TEST_F(SlicerRun, FlatFacesOfThePartBaseMoveTheLevelsNearThem) {
  zone.write_parameters({{1, 1.0f}, {2, 1.0f}, {9, 0.05f}, {19, 1.0f}});
  zone.write_safety_height(1, 50.0f);
  std::vector<SectionData> secs;
  for (float p : {-6.0f, -2.0f, 2.0f, 6.0f}) secs.push_back(tent_section(p));
  zone.write_sections(false, secs);
  zone.write_sections(true, secs);
  // Visualisation points: a square at `z` (its last corner at z + tilt), each
  // sequence after an end record; an entity (type, state, first point).
  std::vector<std::vector<float>> points{{99998.0f, 99998.0f, 99998.0f}};
  std::vector<std::vector<float>> entities;
  auto face = [&](float type, float state, float z, float tilt) {
    const auto first = static_cast<float>(points.size() + 1);
    points.push_back({-8.0f, -8.0f, z});
    points.push_back({99999.0f, 0.0f, 0.0f});  // a pen-up separator is passed over
    points.push_back({8.0f, -8.0f, z});
    points.push_back({8.0f, 8.0f, z});
    points.push_back({-8.0f, 8.0f, z + tilt});
    points.push_back({99998.0f, 99998.0f, 99998.0f});
    entities.push_back({type, 0, state, 0, 0, 0, 0, first, 0, 0, 0, 0});
  };
  face(1, 1, 5.05f, 0.0f);  // flat: the level at 5 moves to 4.95
  face(1, 1, 6.95f, 0.1f);  // tilted (its top at 7.05): not flat
  face(2, 1, 3.05f, 0.0f);  // another type
  face(1, 0, 2.05f, 0.0f);  // not in use
  std::vector<std::vector<float>> base(9, std::vector<float>(12, 0.0f));
  base[0][0] = static_cast<float>(9 + entities.size());
  base[0][7] = static_cast<float>(points.size());
  base.insert(base.end(), entities.begin(), entities.end());
  write_file(zone.zone("basepart.bas"), direct_reals(12, base));
  write_file(zone.zone("basevisu.bas"), direct_reals(3, points));
  run();
  const std::vector<float> listed = listed_levels(tmp("level.tmp"));
  ASSERT_EQ(listed.size(), 11u);
  const CrossingFile f = read_crossings(zone.tmp("dx.x"), 999);
  ASSERT_EQ(f.levels.size(), listed.size());
  for (std::size_t L = 0; L < listed.size(); ++L) {
    SCOPED_TRACE("level " + std::to_string(L + 1));
    ASSERT_FALSE(f.levels[L].empty());
    const float want = std::abs(listed[L] - 5.0f) < 1e-4f ? 4.95f : listed[L];
    EXPECT_NEAR(f.levels[L][0].z, want, 1e-4f);
  }
}

TEST_F(SlicerRun, NoBorderSwitchWritesTheCrossingsAsFound) {
  zone.write_parameters({{1, 1.0f}, {2, 1.0f}, {9, 0.05f}, {19, 1.0f}});
  zone.write_safety_height(1, 50.0f);
  zone.touch(zone.tmp("nobord.tmp"));
  std::vector<SectionData> secs;
  for (float p : kPyramidAt) secs.push_back(pyramid_section(p));
  zone.write_sections(false, secs);
  zone.write_sections(true, secs);
  run();
  EXPECT_EQ(tmp("level.tmp"), "");
  EXPECT_FALSE(has("zrep.tmp"));
  const CrossingFile f = read_crossings(zone.tmp("dx.x"), 999);
  ASSERT_GE(f.levels.size(), 9u);
  std::size_t crossed = 0;
  for (const auto& level : f.levels) {
    if (level.empty()) continue;
    const float z = level[0].z;
    SCOPED_TRACE("level at " + std::to_string(z));
    std::vector<float> up;
    for (float p : kPyramidAt) {
      if (std::abs(p) < 10.0f - z) up.push_back(p);
    }
    // Up the near slope (code 2), down the far one (code 1); no section ends.
    ASSERT_EQ(level.size(), 2 * up.size());
    for (std::size_t i = 0; i < up.size(); ++i) {
      expect_rec(level[2 * i], up[i], -(10.0f - z), z, 2);
      expect_rec(level[2 * i + 1], up[i], 10.0f - z, z, 1);
    }
    ++crossed;
  }
  EXPECT_GE(crossed, 9u);
}


// The console line of the cutting loop for `n` sections between top and bottom.
std::string sections_line(int n, float top, float bottom) {
  char line[64];
  std::snprintf(line, sizeof line, "section  nb : %5d%9.2f%9.2f", n, static_cast<double>(top),
                static_cast<double>(bottom));
  return line;
}

// Four tents of height 10 on z = 0, in both directions: the machining area
// is [-6, 6]^2.
void write_tents(testsupport::ZoneFixture& z) {
  std::vector<SectionData> secs;
  for (float p : {-6.0f, -2.0f, 2.0f, 6.0f}) secs.push_back(tent_section(p));
  z.write_sections(false, secs);
  z.write_sections(true, secs);
}

TEST(SlicerStock, TheStockTopRaisesTheTopLevelAndTheMarkerIsWritten) {
  // The stock: a polyline over the window whose edge crossings lie at 12,
  // then, after a separator, a point inside at 13.5. The first point lies
  // far outside and its segment meets no edge.
  const std::string stock =
      " 0.0 0 0 0\r\n"
      " 50.0 50.0 80.0 1\r\n"
      " -20.0 0.0 12.0 1\r\n"
      " 20.0 0.0 12.0 1\r\n"
      " 99999.0 99999.0 99999.0 0\r\n"
      " 1.0 1.0 13.5 1\r\n";
  // The marker: one free-format real 1.0, a blank and 15 columns.
  const std::string marker = " " + std::string(13, ' ') + "1.\r\n";
  struct Case {
    const char* name;
    float p55;          // stock mode
    float code;         // operation code
    bool brutx;         // the zone's stock switch
    bool stock_file;    // $KVLZONE/stock.res
    float top;          // the top level expected
    bool rpe;           // the marker expected
  };
  for (const Case& c : {Case{"stock top", 1.0f, 204.0f, true, true, 13.5f, true},
                        Case{"no stock file", 1.0f, 204.0f, true, false, 10.0f, true},
                        Case{"no stock switch", 1.0f, 204.0f, false, true, 10.0f, false},
                        Case{"stock mode off", 0.0f, 204.0f, true, true, 10.0f, false},
                        Case{"another operation", 1.0f, 204.0005f, true, true, 10.0f, false}}) {
    SCOPED_TRACE(c.name);
    testsupport::ZoneFixture z;
    z.write_general_texts({{68, kScanTitle}, {28, kCutTitle}});
    z.write_parameters({{1, 1.0f}, {2, 1.0f}, {9, 0.05f}, {19, 1.0f}, {28, c.code}, {55, c.p55}});
    z.write_safety_height(1, 50.0f);
    write_file(z.tmp("opt01"), " 1.0 0.02 1 0\r\n");
    if (c.brutx) z.touch(z.zone("brutx.bin"));
    if (c.stock_file) write_file(z.zone("stock.res"), stock);
    write_tents(z);
    const auto r = z.run(KVL_PROGRAM_ZLSLICE);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(file_exists(z.tmp("erreur.tmp")));
    EXPECT_NE(r.out.find(sections_line(4, c.top, 0.0f)), std::string::npos) << r.out;
    const std::vector<float> Z = listed_levels(read_file(z.tmp("level.tmp")));
    ASSERT_FALSE(Z.empty());
    EXPECT_NEAR(Z.front(), c.top + 0.2f, 1e-4f);
    if (Z.size() > 1) {
      EXPECT_NEAR(Z[1], c.top - 1.0f, 1e-4f);
    }
    if (c.rpe) {
      EXPECT_EQ(read_file(z.tmp("rpe.tmp")), marker);
    } else {
      EXPECT_FALSE(file_exists(z.tmp("rpe.tmp")));
    }
  }
}

TEST(SlicerSafetyHeight, CapsTheTopOnlyWhenTheToolHasOne) {
  // Tents of height 10 standing on a plate at z = 5: the part lies wholly
  // above z = 0.
  struct Case {
    const char* name;
    bool zma;
    float zsafe;
    float top;
  };
  for (const Case& c : {Case{"no safety height", false, 0.0f, 15.0f}, Case{"safety height 12", true, 12.0f, 12.0f}}) {
    SCOPED_TRACE(c.name);
    testsupport::ZoneFixture z;
    z.write_general_texts({{68, kScanTitle}});
    z.write_parameters({{1, 1.0f}, {2, 1.0f}, {9, 0.05f}, {19, 1.0f}});
    if (c.zma) z.write_safety_height(1, c.zsafe);
    std::vector<SectionData> secs;
    for (float p : {-6.0f, -2.0f, 2.0f, 6.0f}) secs.push_back({p, {{-10.0f, 5.0f}, {0.0f, 15.0f}, {10.0f, 5.0f}}});
    z.write_sections(false, secs);
    z.write_sections(true, secs);
    const auto r = z.run(KVL_PROGRAM_ZLSLICE);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(file_exists(z.tmp("erreur.tmp"))) << r.out;
    EXPECT_NE(r.out.find(sections_line(4, c.top, 5.0f)), std::string::npos) << r.out;
    const std::vector<float> Z = listed_levels(read_file(z.tmp("level.tmp")));
    ASSERT_EQ(Z.size(), static_cast<std::size_t>(c.top - 5.0f) + 1);
    EXPECT_NEAR(Z.front(), c.top + 0.2f, 1e-4f);
    EXPECT_NEAR(Z.back(), 5.2f, 1e-4f);
    const CrossingFile f = read_crossings(z.tmp("dx.x"), 999);
    EXPECT_EQ(f.levels.size(), Z.size());
    // Reading a safety height stores none.
    EXPECT_EQ(file_exists(z.zone("outil1.zma")), c.zma);
  }
}

TEST(SlicerContour3d, RewritesTheOptionsAndStepsByP7) {
  testsupport::ZoneFixture z;
  z.write_general_texts({{68, kScanTitle}});
  z.write_parameters({{1, 1.0f}, {2, 1.0f}, {7, 2.5f}, {9, 0.05f}, {19, 1.0f}});
  z.write_safety_height(1, 50.0f);
  write_file(z.tmp("opt01"), " 7.0 0.5 3 3\r\n");
  z.touch(z.tmp("con3d.tmp"));
  write_tents(z);
  const auto r = z.run(KVL_PROGRAM_ZLSLICE);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // "(2f10.2,2i4)": P(7) and 0.02, then 1 and 0.
  EXPECT_EQ(read_file(z.tmp("opt01")), "      2.50      0.02   1   0\r\n");
  EXPECT_TRUE(file_exists(z.tmp("con3d.tmp")));
  // The step is P(7), not P(19).
  const std::vector<float> Z = listed_levels(read_file(z.tmp("level.tmp")));
  const std::vector<float> want = {10.2f, 7.5f, 5.0f, 2.5f, 0.2f};
  ASSERT_EQ(Z.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(Z[i], want[i], 1e-4f) << i;
  EXPECT_EQ(read_crossings(z.tmp("dx.x"), 999).levels.size(), want.size());
}

TEST(SlicerContour3d, TheLevelListComesFromTheExchangeDirectorysLevelFile) {
  testsupport::ZoneFixture z;
  z.write_general_texts({{68, kScanTitle}});
  z.write_parameters({{1, 1.0f}, {2, 1.0f}, {7, 2.5f}, {9, 0.05f}, {19, 1.0f}});
  z.write_safety_height(1, 50.0f);
  z.touch(z.tmp("con3d.tmp"));
  write_file(z.tmp("outil.niv"), " 8.0 2.0 3.0\r\n");
  write_tents(z);
  const auto r = z.run(KVL_PROGRAM_ZLSLICE);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // 8, 5, 2 from the file; tool 1 has no level file, so the first and the
  // last are lifted by 0.2.
  const std::vector<float> Z = listed_levels(read_file(z.tmp("level.tmp")));
  const std::vector<float> want = {8.2f, 5.0f, 2.2f};
  ASSERT_EQ(Z.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(Z[i], want[i], 1e-4f) << i;
}

TEST(SlicerContour3d, ADirectionWithoutPointsDeletesTheSwitchAndEnds) {
  for (bool y_empty : {false, true}) {
    SCOPED_TRACE(y_empty ? "no Y point" : "no X point");
    testsupport::ZoneFixture z;
    z.write_general_texts({{68, kScanTitle}});
    z.write_parameters({{1, 1.0f}, {2, 1.0f}, {7, 2.5f}, {9, 0.05f}, {19, 1.0f}});
    z.write_safety_height(1, 50.0f);
    z.touch(z.tmp("con3d.tmp"));
    std::vector<SectionData> secs;
    for (float p : {-6.0f, -2.0f, 2.0f, 6.0f}) secs.push_back(tent_section(p));
    // A direction of sections holding only a break has no point.
    const std::vector<SectionData> none = {{0.0f, {{0.0f, 99999.0f}}}};
    z.write_sections(false, y_empty ? secs : none);
    z.write_sections(true, y_empty ? none : secs);
    const auto r = z.run(KVL_PROGRAM_ZLSLICE);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(kScanTitle), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("section  nb"), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(z.tmp("con3d.tmp")));
    EXPECT_EQ(read_file(z.tmp("opt01")), "      2.50      0.02   1   0\r\n");
    EXPECT_FALSE(file_exists(z.tmp("erreur.tmp")));
    for (const char* name : {"level.tmp", "dx.x", "dy.y", "zrep.tmp"}) {
      EXPECT_FALSE(file_exists(z.tmp(name))) << name;
    }
  }
}

// A sawtooth section: 2k + 1 points one apart, at 10 at the ends and every
// other point, at 0 between; each of its k valleys is crossed by every level
// strictly between 0 and 10.
SectionData sawtooth_section(float p, int k) {
  SectionData s{p, {}};
  s.points.reserve(static_cast<std::size_t>(2 * k + 1));
  for (int i = 0; i <= 2 * k; ++i) s.points.push_back({static_cast<float>(i - k), i % 2 == 0 ? 10.0f : 0.0f});
  return s;
}

std::string crossing_bytes(float x, float y, float z, std::int32_t code) {
  return testsupport::le_float(x) + testsupport::le_float(y) + testsupport::le_float(z) + testsupport::le_int(code);
}

TEST(SlicerCrossCuts, MoreThan149999CrossingsInOneLevelStopThePass) {
  struct Case {
    const char* name;
    int kx, ky;   // valleys of the X and of the Y section
    bool stop;
  };
  // 150000 points in the list when the next record is read stop the pass;
  // 149998 do not.
  for (const Case& c : {Case{"150000 points", 37500, 37500, true}, Case{"149998 points", 37499, 37500, false}}) {
    SCOPED_TRACE(c.name);
    testsupport::ZoneFixture z;
    z.write_general_texts({{68, kScanTitle}, {28, kCutTitle}});
    z.write_parameters({{1, 1.0f}, {2, 1.0f}, {9, 0.05f}, {19, 4.0f}, {28, 204.0f}});
    z.write_safety_height(1, 50.0f);
    write_file(z.tmp("opt01"), " 1.0 0.02 1 0\r\n");
    z.write_sections(false, {sawtooth_section(3.0f, c.kx)});
    z.write_sections(true, {sawtooth_section(-4.0f, c.ky)});
    auto r = z.run(KVL_PROGRAM_ZLSLICE);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<float> Z = listed_levels(read_file(z.tmp("level.tmp")));
    ASSERT_GE(Z.size(), 3u);
    ASSERT_GT(Z[0], 10.0f);  // the first level lies above the sawtooth
    // Level 1: each section wholly under it, one interval each, copied with
    // the ends the cutting loop moved 0.02 outwards.
    auto cut = [&](bool y, float pos, float kk) {
      const float lo = (-kk - 0.02f) - 0.01f;
      const float hi = (kk + 0.02f) + 0.01f;
      return y ? std::vector<std::string>{crossing_bytes(lo + 0.01f, pos, Z[0], 1),
                                          crossing_bytes(hi - 0.01f, pos, Z[0], 2)}
               : std::vector<std::string>{crossing_bytes(pos, lo + 0.01f, Z[0], 1),
                                          crossing_bytes(pos, hi - 0.01f, Z[0], 2)};
    };
    std::vector<std::string> got;
    if (c.stop) {
      EXPECT_NE(r.out.find("\nn>150000\nStop - Program terminated."), std::string::npos) << r.out;
      EXPECT_TRUE(file_exists(z.tmp("erreur.tmp")));
      EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("n>150000"), std::string::npos);
      // The stopped level has no end record; the crossing files stay.
      for (bool y : {false, true}) {
        SCOPED_TRACE(y ? "dz.y" : "dz.x");
        const std::vector<std::string> pair = cut(y, y ? -4.0f : 3.0f, static_cast<float>(y ? c.ky : c.kx));
        const std::string want = testsupport::framed_bytes({testsupport::le_float(2.0f) + testsupport::le_int(y ? 1 : 0),
                                                            pair[0], pair[1],
                                                            crossing_bytes(99999.0f, 99999.0f, 99999.0f, 0)});
        const std::string have = read_file(z.tmp(y ? "dz.y" : "dz.x"));
        EXPECT_TRUE(have == want) << testing::PrintToString(have);
      }
      EXPECT_TRUE(file_exists(z.tmp("dx.x")));
      EXPECT_TRUE(file_exists(z.tmp("dy.y")));
    } else {
      EXPECT_EQ(r.out.find("n>150000"), std::string::npos) << r.out.substr(0, 2000);
      EXPECT_FALSE(file_exists(z.tmp("erreur.tmp")));
      EXPECT_FALSE(file_exists(z.tmp("dx.x")));
      for (bool y : {false, true}) {
        SCOPED_TRACE(y ? "dz.y" : "dz.x");
        const CrossingFile f = read_crossings(z.tmp(y ? "dz.y" : "dz.x"), 0);
        ASSERT_EQ(f.levels.size(), Z.size());
        EXPECT_TRUE(f.tail.empty());
        ASSERT_EQ(f.levels[0].size(), 2u);
        // Below the first level: one cut per valley, at the slopes.
        const int k = y ? c.ky : c.kx;
        for (std::size_t L = 1; L < Z.size(); ++L) {
          SCOPED_TRACE("level " + std::to_string(L + 1));
          const auto& lv = f.levels[L];
          const float half = Z[L] / 10.0f;  // half width of a valley at the level
          // An interval shorter than 0.1 is dropped.
          if (2.0f * half + 0.02f < 0.1f) {
            EXPECT_TRUE(lv.empty());
            continue;
          }
          ASSERT_EQ(lv.size(), static_cast<std::size_t>(2 * k));
          for (std::size_t v : {std::size_t{0}, static_cast<std::size_t>(k - 1)}) {
            const float centre = static_cast<float>(2 * static_cast<int>(v) + 1 - k);
            const float pos = y ? -4.0f : 3.0f;
            expect_rec(lv[2 * v], y ? centre - half : pos, y ? pos : centre - half, Z[L], 1, 1e-2f);
            expect_rec(lv[2 * v + 1], y ? centre + half : pos, y ? pos : centre + half, Z[L], 2, 1e-2f);
          }
        }
      }
    }
  }
}

}  // namespace
