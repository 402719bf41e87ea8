// ringpath run as the host runs it: a child process in a zone and exchange
// directory prepared with the host's files.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/finishers/ringpath/ring_files.h"
#include "tests/support/zone_fixture.h"

namespace {

using ringtest::closed;
using ringtest::curves;
using ringtest::framed;
using ringtest::kSep;
using ringtest::numbers_of;
using ringtest::Rec;
using ringtest::records_of;
using ringtest::sep;
using ringtest::square;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

constexpr const char* kStop = "Stop - Program terminated.";

// Free-format lines: each begins with a blank and holds at most 79 characters.
void expect_free_lines(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_LE(line.size(), 79u) << line;
    EXPECT_EQ(line.substr(0, 1), " ") << line;
  }
}

class RingpathProgram : public ::testing::Test {
 protected:
  void params(float s) { zone.write_parameters({{1, 1.0f}, {2, 1.0f}, {7, s}, {44, 3.0f}}); }
  void write_curves(const std::vector<Rec>& recs) { write_file(zone.tmp("courbe.bin"), framed(recs)); }
  testsupport::RunResult run() {
    auto r = zone.run(KVL_PROGRAM_RINGPATH);
    return r;
  }
  void expect_normal_end(const testsupport::RunResult& r) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find(kStop), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(zone.tmp("erreur.tmp")));
    EXPECT_FALSE(file_exists(zone.tmp("limite.tmp")));
  }
  void expect_logged_stop(const testsupport::RunResult& r, const std::string& text) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(text + "\n" + kStop), std::string::npos) << r.out;
    EXPECT_TRUE(file_exists(zone.tmp("erreur.tmp")));
    EXPECT_NE(read_file(zone.tmp("kvlerror.prg")).find(text), std::string::npos);
  }

  testsupport::ZoneFixture zone;
};

// Ring r of a square pocket: the square offset by d, from its lower-left
// corner, counter-clockwise, between separators (99999, 99999, r).
void append_ring(std::vector<Rec>& v, float r, float x0, float a) {
  v.push_back(sep(r));
  for (const Rec& p : square(x0, x0, a, true)) v.push_back(p);
  v.push_back(sep(r));
}

TEST_F(RingpathProgram, SquarePocketGivesConcentricRings) {
  params(1.5f);
  write_curves(curves({square(0, 0, 10, true)}));
  const auto r = run();
  expect_normal_end(r);

  // The square itself (z = 0), then rings at 1.5, 3 and 4.5; 6 leaves nothing.
  std::vector<Rec> expect{sep(0)};
  for (const Rec& p : square(0, 0, 10, true)) expect.push_back(p);
  expect.push_back(sep(0));
  append_ring(expect, 1, 1.5f, 7.0f);
  append_ring(expect, 2, 3.0f, 4.0f);
  append_ring(expect, 3, 4.5f, 1.0f);
  expect.push_back(sep(3));
  EXPECT_EQ(records_of(zone.tmp("pm1.1")), expect);
  EXPECT_EQ(read_file(zone.tmp("pm1.1")), framed(expect));

  const std::string index = read_file(zone.tmp("indice.dat"));
  expect_free_lines(index);
  EXPECT_EQ(numbers_of(index), (std::vector<float>{1, 4, 1, 4, 0, 10, 0, 10}));
}

TEST_F(RingpathProgram, SwitchLeavesOutTheCurvesAndStartsCloseInside) {
  params(1.5f);
  write_curves(curves({square(0, 0, 10, true)}));
  zone.touch(zone.tmp("kvl02.tmp"));
  expect_normal_end(run());
  // Offsets 0.2, 1.7, 3.2, 4.7 (6.2 leaves nothing): rings 1 to 4.
  const auto recs = records_of(zone.tmp("pm1.1"));
  ASSERT_EQ(recs.size(), 4u * 7u + 1u);
  const float d[] = {0.2f, 1.7f, 3.2f, 4.7f};
  for (int ring = 0; ring < 4; ++ring) {
    SCOPED_TRACE(ring + 1);
    const float z = static_cast<float>(ring + 1);
    EXPECT_EQ(recs[ring * 7], sep(z));
    EXPECT_EQ(recs[ring * 7 + 6], sep(z));
    EXPECT_NEAR(recs[ring * 7 + 1].x, d[ring], 1e-4);
    EXPECT_NEAR(recs[ring * 7 + 1].y, d[ring], 1e-4);
    EXPECT_NEAR(recs[ring * 7 + 3].x, 10.0f - d[ring], 1e-4);
    EXPECT_NEAR(recs[ring * 7 + 3].y, 10.0f - d[ring], 1e-4);
  }
  EXPECT_EQ(recs.back(), sep(4));
  EXPECT_EQ(numbers_of(read_file(zone.tmp("indice.dat"))), (std::vector<float>{1, 5, 1, 5, 0, 10, 0, 10}));
}

// Distance from P to the boundary of the axis-parallel square [a, b]^2.
float square_distance(float x, float y, float a, float b) {
  const float dx = std::fmax(std::fmax(a - x, x - b), 0.0f);
  const float dy = std::fmax(std::fmax(a - y, y - b), 0.0f);
  if (dx > 0 || dy > 0) return std::sqrt(dx * dx + dy * dy);
  return std::fmin(std::fmin(x - a, b - x), std::fmin(y - a, b - y));
}

TEST_F(RingpathProgram, PocketWithIslandKeepsEveryRingBetweenThem) {
  params(5.0f);
  // The island lies 20 from the left side and 60 from the right one.
  write_curves(curves({square(0, 0, 100, true), square(20, 40, 20, false)}));
  expect_normal_end(run());
  const auto recs = records_of(zone.tmp("pm1.1"));
  // The curves first: outer square, its separator, the island clockwise.
  ASSERT_GE(recs.size(), 14u);
  EXPECT_EQ(recs[0], sep(0));
  EXPECT_EQ(recs[6], sep(0));
  EXPECT_EQ(recs[7], (Rec{20, 40, 0}));
  EXPECT_EQ(recs[8], (Rec{20, 60, 0}));
  EXPECT_EQ(recs[12], sep(0));
  std::int32_t last = 0;
  std::map<std::int32_t, std::int32_t> loops;
  for (std::size_t i = 13; i < recs.size(); ++i) {
    const Rec& p = recs[i];
    if (p.x >= 99990.0f) {
      ASSERT_GE(p.z, static_cast<float>(last));
      last = static_cast<std::int32_t>(p.z);
      if (i + 1 < recs.size() && recs[i + 1].x < 99990.0f) ++loops[last];
      continue;
    }
    SCOPED_TRACE(testing::Message() << "ring " << last << " point " << p);
    const float d = 5.0f * static_cast<float>(last);
    const float to_outer = square_distance(p.x, p.y, 0, 100);
    const float dx = std::fmax(std::fmax(20.0f - p.x, p.x - 40.0f), 0.0f);
    const float dy = std::fmax(std::fmax(40.0f - p.y, p.y - 60.0f), 0.0f);
    const float to_island = std::sqrt(dx * dx + dy * dy);   // 0 inside the island
    EXPECT_GE(to_outer, d - 0.07f);
    EXPECT_GE(to_island, d - 0.07f);
    EXPECT_LE(std::fmin(to_outer, to_island), d + 1.1f);
    EXPECT_EQ(p.z, 0.0f);
  }
  // Ring 1 holds two loops (the outer one and the island's); from offset 15
  // on, the island's loop has merged into the outer one; the right part
  // vanishes past 30.
  EXPECT_EQ(loops[1], 2);
  EXPECT_EQ(loops[3], 1);
  EXPECT_EQ(loops[4], 1);
  EXPECT_EQ(loops[5], 1);
  EXPECT_GE(last, 5);
  EXPECT_LE(last, 6);
  EXPECT_EQ(recs.back(), sep(static_cast<float>(last)));
}

TEST_F(RingpathProgram, WindowModeBuildsTheCurvesAroundTheWindowAndStopsOutsideIt) {
  params(5.0f);
  zone.touch(zone.zone("outil1.cur"));
  zone.touch(zone.tmp("kvl02.tmp"));   // ignored in window mode
  std::string mul;
  for (int i = 0; i < 9; ++i) mul += " 0. 0. 0.\r\n";
  mul += " 0. 20.\r\n 0. 20.\r\n";
  write_file(zone.zone("outil1.mul"), mul);
  const std::vector<Rec> c0{{5, 5, 3}, {15, 5, 3}, {15, 15, 3}, {5, 15, 3}, {5, 5, 3}};
  write_file(zone.tmp("c0"), framed(c0));
  const auto r = run();
  expect_normal_end(r);

  // m = 2 x 20: the rectangle (-40, -40) to (60, 60), then c0 unchanged.
  std::vector<Rec> courbe{sep(kSep), {-40, -40, 0}, {60, -40, 0}, {60, 60, 0}, {-40, 60, 0}, {-40, -40, 0},
                          sep(kSep)};
  courbe.insert(courbe.end(), c0.begin(), c0.end());
  EXPECT_EQ(read_file(zone.tmp("courbe.bin")), framed(courbe));

  // The pocket's curves are written; ring 1 (offset 5) reaches into the
  // window widened by 1, ring 2 (offset 10) surrounds it: the last.
  const auto recs = records_of(zone.tmp("pm1.1"));
  ASSERT_GE(recs.size(), 13u);
  EXPECT_EQ(recs[1], (Rec{-40, -40, 0}));
  EXPECT_EQ(recs.back(), sep(2));
  EXPECT_EQ(numbers_of(read_file(zone.tmp("indice.dat"))), (std::vector<float>{1, 3, 1, 3, -40, 60, -40, 60}));
}

TEST_F(RingpathProgram, TwoPocketsIndexedInTravelOrder) {
  params(2.0f);
  // Pocket 1 lies far from the origin, pocket 2 near it.
  write_curves(curves({square(50, 50, 10, true), square(0, 0, 3, true)}));
  expect_normal_end(run());
  EXPECT_TRUE(file_exists(zone.tmp("pm1.2")));
  // Pocket 2 (offset 2 leaves nothing: ring count 1), then pocket 1 (rings
  // at 2 and 4: ring count 3).
  EXPECT_EQ(numbers_of(read_file(zone.tmp("indice.dat"))),
            (std::vector<float>{2, 4, 2, 1, 0, 3, 0, 3, 1, 3, 50, 60, 50, 60}));
}

TEST_F(RingpathProgram, LoggedStops) {
  struct Case {
    const char* name;
    bool courbe;
    std::vector<Rec> recs;
    bool window;
    const char* text;
  } cases[] = {
      {"no curves", false, {}, false, "courbe.bin -> not found"},
      {"only separators", true, {sep(kSep)}, false, "mb = 0 data base empty"},
      {"no pocket", true, curves({closed({{0, 0}, {1, 0}, {1, 1}})}), false, "Data base empty"},
      {"window without c0", false, {}, true, "c0 -> not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ZoneFixture z;
    z.write_parameters({{1, 1.0f}, {2, 1.0f}, {7, 1.0f}, {44, 3.0f}});
    if (c.courbe) write_file(z.tmp("courbe.bin"), framed(c.recs));
    if (c.window) z.touch(z.zone("outil1.cur"));
    const auto r = z.run(KVL_PROGRAM_RINGPATH);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string(c.text) + "\n" + kStop), std::string::npos) << r.out;
    EXPECT_TRUE(file_exists(z.tmp("erreur.tmp")));
    EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find(c.text), std::string::npos);
  }
}

TEST_F(RingpathProgram, RefusesToRunAfterAFailedRun) {
  params(1.0f);
  write_curves(curves({square(0, 0, 10, true)}));
  write_file(zone.tmp("erreur.tmp"), "@(#)other\r\n");
  const auto r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("A previous error has been detected"), std::string::npos) << r.out;
  EXPECT_FALSE(file_exists(zone.tmp("indice.dat")));
}

}  // namespace
