/*
 * Feeds small section lists held in memory to the scanning, thinning, loading and cutting steps
 * and checks the numbers that come out. The first half uses sections written by hand, whose
 * results can be worked out on paper. The second half builds seeded random sections, loads them
 * into a store with its index, and compares two ways of getting the same crossings: section by
 * section against the cutter, levels one at a time against levels in groups, and thinned points
 * against raw ones. A section travels as records into the scan or the loader, and as a run of
 * points into the cut.
 */
#include "programs/zlslice/sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace zlslice {
namespace {

using Records = std::vector<std::vector<float>>;

// Section record P followed by its points and the end record.
void add_section(Records& r, float P, const std::vector<std::pair<float, float>>& pts) {
  // A record of one value opens a section, and records of two values are its points. A point with
  // only its height at 99999 is a break inside the section; both values at 99999 close it.
  r.push_back({P});
  for (auto [s, z] : pts) {
    r.push_back({s, z});
  }
  r.push_back({99999.0f, 99999.0f});
}

TEST(ScanSections, RangesAndRunEndsWithABreak) {
  Records r;
  add_section(r, 3.0f, {{0.0f, 1.0f}, {1.0f, 4.0f}, {2.0f, 99999.0f}, {3.0f, 2.0f}, {4.0f, -1.0f}});
  // This position of 99999 must stay out of the position range: pmax below is still 3.
  r.push_back({99999.0f});  // a section without points
  add_section(r, -2.0f, {{0.0f, 0.5f}, {1.0f, 0.5f}});
  MemoryRecords in(r);
  const ScanResult s = scan_sections(in, false);
  EXPECT_FLOAT_EQ(s.zmin, -1.0f);
  // The break's 99999 is not a height, so the maximum stays at 4.
  EXPECT_FLOAT_EQ(s.zmax, 4.0f);
  EXPECT_FLOAT_EQ(s.pmin, -2.0f);
  EXPECT_FLOAT_EQ(s.pmax, 3.0f);
  // Each run gives two entries, its first and its last point. The break splits the first section
  // into two runs and the last section adds one, so 3 x 2 = 6, with run k at entries 2k and 2k +
  // 1, counting from 0.
  ASSERT_EQ(s.run_ends.size(), 6u);
  // Run 1: (3,0,1) .. (3,1,4); run 2: (3,3,2) .. (3,4,-1); run 3 of the second section.
  EXPECT_FLOAT_EQ(s.run_ends[1].y, 1.0f);
  EXPECT_FLOAT_EQ(s.run_ends[1].z, 4.0f);
  EXPECT_FLOAT_EQ(s.run_ends[2].y, 3.0f);
  EXPECT_FLOAT_EQ(s.run_ends[3].z, -1.0f);
  EXPECT_FLOAT_EQ(s.run_ends[4].x, -2.0f);
}

// In a Y file the section position becomes y and the running coordinate x: the point (1, 2) of
// section 7 comes out as (1, 7, 2).
TEST(ScanSections, YFileSwapsPositionAndRunningCoordinate) {
  Records r;
  add_section(r, 7.0f, {{1.0f, 2.0f}, {5.0f, 3.0f}});
  MemoryRecords in(r);
  const ScanResult s = scan_sections(in, true);
  ASSERT_EQ(s.run_ends.size(), 2u);
  EXPECT_FLOAT_EQ(s.run_ends[0].x, 1.0f);
  EXPECT_FLOAT_EQ(s.run_ends[0].y, 7.0f);
  EXPECT_FLOAT_EQ(s.run_ends[1].x, 5.0f);
}

TEST(ScanSections, EndOfFileInsideASectionDropsTheOpenRun) {
  Records r;
  add_section(r, 0.0f, {{0.0f, 1.0f}, {1.0f, 2.0f}});
  // This section has no end record. Its point still counts in the height range, hence zmax 5, but
  // its run is never closed, so only the two ends of the first section are listed.
  r.push_back({1.0f});
  r.push_back({0.0f, 5.0f});
  MemoryRecords in(r);
  const ScanResult s = scan_sections(in, false);
  EXPECT_EQ(s.run_ends.size(), 2u);
  EXPECT_FLOAT_EQ(s.zmax, 5.0f);
}

// In the third case the point at 6 gives the new spot 10. The one at 12 is within 0.01 of it and
// is written as the section's one repeat, 10.005; the one at 18 is near again and is left out.
TEST(ScanSections, FlatSpots) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> pts;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {"six long rising 0.01 is flat", {{0.0f, 10.0f}, {6.0f, 10.01f}}, {10.01f}},
      {"four long is not", {{0.0f, 10.0f}, {4.0f, 10.0f}}, {}},
      {"repeat written once per section", {{0.0f, 10.0f}, {6.0f, 10.0f}, {12.0f, 10.005f}, {18.0f, 10.004f}},
       {10.0f, 10.005f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Records r;
    add_section(r, 1.0f, c.pts);
    MemoryRecords in(r);
    const ScanResult s = scan_sections(in, false);
    ASSERT_EQ(s.flat_spots.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_FLOAT_EQ(s.flat_spots[i], c.expected[i]);
    }
  }
}

TEST(ScanSections, RepeatedHeightWrittenAgainInTheNextSection) {
  Records r;
  add_section(r, 1.0f, {{0.0f, 10.0f}, {6.0f, 10.0f}});
  // The last flat height carries over from section to section, while the allowance of one repeat
  // starts afresh. Were the height forgotten, this section would write 10 as new and then as a
  // repeat, making three spots in all.
  add_section(r, 2.0f, {{0.0f, 10.0f}, {6.0f, 10.0f}, {12.0f, 10.0f}});
  MemoryRecords in(r);
  const ScanResult s = scan_sections(in, false);
  EXPECT_EQ(s.flat_spots.size(), 2u);  // once new, once as the second section's repeat
}

std::vector<Point3> raw_points(const std::vector<std::pair<float, float>>& pts, float P = 0.0f) {
  std::vector<Point3> v;
  for (auto [s, z] : pts) {
    v.push_back({P, s, z});
  }
  return v;
}

// Both levels cross this slope between its ends, yet no point is kept for them: on a straight line
// the crossing can be interpolated from the two ends.
TEST(ThinSection, SlopedSegmentKeepsOnlyItsEnds) {
  std::vector<std::pair<float, float>> pts;
  for (int i = 0; i <= 10; ++i) {
    pts.push_back({static_cast<float>(i) * 0.2f, static_cast<float>(i) * 0.2f});
  }
  const std::vector<float> levels = {0.5f, 1.0f};
  const std::vector<Point3> kept = thin_section(raw_points(pts), levels);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_FLOAT_EQ(kept[0].z, 0.0f);
  EXPECT_FLOAT_EQ(kept[1].z, 2.0f);
}

TEST(ThinSection, HorizontalStretchLosesInteriorPointsNoLevelNears) {
  std::vector<std::pair<float, float>> pts;
  for (int i = 0; i < 8; ++i) {
    pts.push_back({static_cast<float>(i), 5.0f + 0.01f * static_cast<float>(i % 2)});
  }
  // The heights alternate between 5.00 and 5.01. With the only level far off at 1, half of the
  // eight points go; with a level at 5, all stay.
  EXPECT_EQ(thin_section(raw_points(pts), {1.0f}).size(), 4u);
  EXPECT_EQ(thin_section(raw_points(pts), {5.0f}).size(), 8u);
}

TEST(ThinSection, FivePointsOrFewerAreAllKept) {
  const auto pts = raw_points({{0.0f, 5.0f}, {1.0f, 5.0f}, {2.0f, 5.0f}, {3.0f, 5.0f}, {4.0f, 5.0f}});
  EXPECT_EQ(thin_section(pts, {}).size(), 5u);
}

TEST(ThinSection, BreakSpikeIsNeverDropped) {
  // The break's neighbours lie close to it: the two nearly vertical segments
  // look straight to the angle test.
  const auto pts = raw_points({{0.0f, 1.0f}, {1.0f, 2.0f}, {1.5f, 99999.0f}, {2.0f, 2.0f}, {3.0f, 1.0f}});
  const std::vector<Point3> kept = thin_section(pts, {1.5f});
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_FLOAT_EQ(kept[2].z, 99999.0f);
}

TEST(PointStore, IndicesAbove800000Spill) {
  PointStore store;
  std::vector<std::int32_t> spilled;
  // The spill is set before the first put and receives just the points past 800000, in index
  // order.
  store.set_spill([&](std::int32_t i, const Point3&) { spilled.push_back(i); });
  for (std::int32_t i = 1; i <= 800002; ++i) {
    store.put(i, {static_cast<float>(i), 0.0f, 0.0f});
  }
  EXPECT_EQ(spilled, (std::vector<std::int32_t>{800001, 800002}));
  // A spilled point can still be read back from the store. The index converts to float without
  // rounding, being below 2^24.
  EXPECT_FLOAT_EQ(store.get(800001).x, 800001.0f);
  EXPECT_EQ(store.size(), 800002);
}

TEST(LoadSections, IndexAndYMapping) {
  Records r;
  add_section(r, 4.0f, {{0.0f, 1.0f}, {2.0f, 3.0f}});
  r.push_back({99999.0f});
  add_section(r, 5.0f, {{1.0f, 2.0f}});
  MemoryRecords in(r);
  PointStore store;
  SectionIndex index;
  load_sections(in, true, {}, store, index);
  ASSERT_EQ(index.count(), 3);
  // Indices count from 1 and both ends are inclusive. The section without points gets start 3 and
  // end 2, so that end - start + 1 gives 0 points, and the next section starts at 3 as well.
  EXPECT_EQ(index.start, (std::vector<std::int32_t>{1, 3, 3}));
  EXPECT_EQ(index.end, (std::vector<std::int32_t>{2, 2, 3}));
  EXPECT_FLOAT_EQ(store.get(2).x, 2.0f);
  EXPECT_FLOAT_EQ(store.get(2).y, 4.0f);
  EXPECT_FLOAT_EQ(store.get(3).y, 5.0f);
}

std::vector<Crossing> cut(const std::vector<std::pair<float, float>>& pts, float Z, bool nobord = false,
                          float P = 0.0f) {
  const std::vector<Point3> p = raw_points(pts, P);
  std::vector<Crossing> out;
  cut_section(p.data(), static_cast<std::int32_t>(p.size()), Z, nobord, false, out);
  return out;
}

void expect_records(const std::vector<Crossing>& got, const std::vector<Crossing>& want) {
  // A failed ASSERT leaves only this helper, not the test that called it; here it keeps the loop
  // from reading past the shorter list.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    // For the break case, the rise from 1 to 99999 over one unit meets level 4 at 1 + 3/99998,
    // about 1.00003. Moved by 0.02 that is 1.02003, where the table says 1.02.
    EXPECT_NEAR(got[i].x, want[i].x, 1e-4f);  // a break crossing lies 3e-5 off its point
    EXPECT_NEAR(got[i].y, want[i].y, 1e-4f);
    EXPECT_FLOAT_EQ(got[i].z, want[i].z);
    EXPECT_EQ(got[i].code, want[i].code);
  }
}

// An X section of the pyramid z = 10 - max(|x|, |y|) over a base z = 0 on
// [-20, 20], sampled at its kinks.
std::vector<std::pair<float, float>> pyramid_section(float x0) {
  const float a = std::abs(x0);
  std::vector<std::pair<float, float>> v = {{-20.0f, 0.0f}, {-10.0f, 0.0f}};
  // Within the pyramid the section has a flat top from -a to a at height 10 - a: for x0 = 2,
  // height 8 from -2 to 2. Further out only the base is left, and points at -a and a would fall
  // out of order along the section.
  if (a < 10.0f) {
    v.push_back({-a, 10.0f - a});
    v.push_back({a, 10.0f - a});
  }
  v.push_back({10.0f, 0.0f});
  v.push_back({20.0f, 0.0f});
  return v;
}

TEST(CutSection, PyramidCrossingsAtTenMinusZ) {
  const float Z = 4.0f;
  // Code 1 begins a stretch under the level and code 2 ends it. The slopes meet level 4 at 10 - 4
  // = 6 on either side. The section ends lie under the level, so they are recorded too, moved 0.02
  // outwards from 20. At x = 7 the top is only 3, which leaves one stretch from end to end.
  expect_records(cut(pyramid_section(2.0f), Z, false, 2.0f),
                 {{2.0f, -20.02f, Z, 1}, {2.0f, -6.0f, Z, 2}, {2.0f, 6.0f, Z, 1}, {2.0f, 20.02f, Z, 2}});
  // A section that the pyramid does not reach at this level.
  expect_records(cut(pyramid_section(7.0f), Z, false, 7.0f), {{7.0f, -20.02f, Z, 1}, {7.0f, 20.02f, Z, 2}});
}

// Without borders only true crossings remain: the rise from 1 to 5 meets level 3 at (3 - 1) / (5 -
// 1) = 0.5, and the fall at 1.5.
TEST(CutSection, Cases) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> pts;
    float Z;
    bool nobord;
    std::vector<Crossing> want;
  };
  const std::vector<Case> cases = {
      {"wholly above", {{0.0f, 5.0f}, {1.0f, 6.0f}}, 4.0f, false, {}},
      {"wholly under", {{0.0f, 1.0f}, {1.0f, 2.0f}}, 4.0f, false, {{0.0f, -0.02f, 4.0f, 1}, {0.0f, 1.02f, 4.0f, 2}}},
      {"touching at Z - 0.0005 counts as above",
       {{0.0f, 5.0f}, {1.0f, 3.9995f}, {2.0f, 5.0f}},
       4.0f,
       false,
       {}},
      {"a break under the level",
       {{0.0f, 1.0f}, {1.0f, 1.0f}, {2.0f, 99999.0f}, {3.0f, 1.0f}, {4.0f, 1.0f}},
       4.0f,
       false,
       {{0.0f, -0.02f, 4.0f, 1}, {0.0f, 1.02f, 4.0f, 2}, {0.0f, 2.98f, 4.0f, 1}, {0.0f, 4.02f, 4.0f, 2}}},
      {"no border: crossings only",
       {{0.0f, 1.0f}, {1.0f, 5.0f}, {2.0f, 1.0f}},
       3.0f,
       true,
       {{0.0f, 0.5f, 3.0f, 2}, {0.0f, 1.5f, 3.0f, 1}}},
      {"no border: nothing at a break",
       {{0.0f, 1.0f}, {1.0f, 99999.0f}, {2.0f, 1.0f}},
       3.0f,
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_records(cut(c.pts, c.Z, c.nobord), c.want);
  }
}

// The section runs along x here, so the 0.02 at its ends is applied to x while y stays at 3.
TEST(CutSection, YSectionShiftsAlongX) {
  const std::vector<Point3> p = {{0.0f, 3.0f, 1.0f}, {1.0f, 3.0f, 1.0f}};
  std::vector<Crossing> out;
  cut_section(p.data(), 2, 2.0f, false, true, out);
  expect_records(out, {{-0.02f, 3.0f, 2.0f, 1}, {1.02f, 3.0f, 2.0f, 2}});
}

// Random sections with breaks, flats and points near the levels.
struct RandomDirection {
  PointStore store;
  SectionIndex index;
  // The points before thinning, one entry per section, so that raw[s] and entry s of the index
  // describe the same section.
  std::vector<std::vector<Point3>> raw;
};

void make_random(RandomDirection& d, std::mt19937& rng, const std::vector<float>& sorted_levels, int sections) {
  std::uniform_real_distribution<float> zd(-1.0f, 11.0f);
  std::uniform_int_distribution<int> kind(0, 19);
  Records r;
  for (int s = 0; s < sections; ++s) {
    const float P = static_cast<float>(s);
    r.push_back({P});
    std::vector<Point3> raw;
    const int n = std::uniform_int_distribution<int>(0, 40)(rng);
    float z = zd(rng);
    // Of the 20 equally likely kinds, one makes a break, one a height at a level, four keep the
    // height and the rest draw a new one. Since z outlives the step, keeping it makes a flat
    // stretch.
    for (int i = 0; i < n; ++i) {
      const int k = kind(rng);
      if (k == 0) {
        z = 99999.0f;
      } else if (k == 1 && !sorted_levels.empty()) {
        // This is the offset at which a touching point still counts as above the level, so the
        // random sections also reach that limit.
        z = sorted_levels[static_cast<std::size_t>(i) % sorted_levels.size()] - 0.0005f;
      } else if (k < 6) {
        z = z > 90000.0f ? 3.0f : z;  // a flat stretch
      } else {
        z = zd(rng);
      }
      raw.push_back({P, static_cast<float>(i) * 0.5f, z});
      r.push_back({static_cast<float>(i) * 0.5f, z});
    }
    r.push_back({99999.0f, 99999.0f});
    // Added even when the section has no points, or the later entries would no longer line up with
    // the index.
    d.raw.push_back(raw);
  }
  MemoryRecords in(r);
  load_sections(in, false, sorted_levels, d.store, d.index);
}

// Levels from 10.2 down by `step`, two of them swapped and one repeated: the
// cutter takes levels in any order, and repeats.
std::vector<float> shuffled_levels(float step, std::size_t a, std::size_t b, std::size_t repeat) {
  std::vector<float> levels;
  // Step 0.7 gives 16 heights, from 10.2 to about -0.3, and the repeat makes 17. The step must be
  // positive for the loop to end, and a, b and repeat must be below the number of heights made
  // here.
  for (float z = 10.2f; z > -0.5f; z -= step) {
    levels.push_back(z);
  }
  std::swap(levels[a], levels[b]);
  levels.push_back(levels[repeat]);
  return levels;
}

// The copy is sorted, so the caller keeps its shuffled order for the cutter while the loader gets
// ascending levels.
std::vector<float> sorted_copy(std::vector<float> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(DirectionCutter, GivesExactlyWhatTheLiteralLoopGives) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::vector<float> levels = shuffled_levels(0.7f, 2, 3, 4);
    RandomDirection d;
    make_random(d, rng, sorted_copy(levels), 30);
    const bool nobord = round % 3 == 0;
    const DirectionCutter cutter(d.store, d.index, levels, nobord, round % 2 == 1);
    // The cutter numbers levels from 1, the vector from 0, hence L - 1 in the plain call.
    for (std::size_t L = 1; L <= levels.size(); ++L) {
      std::vector<Crossing> want, got;
      for (std::int32_t s = 0; s < d.index.count(); ++s) {
        const std::int32_t st = d.index.start[static_cast<std::size_t>(s)];
        // The store's data is addressed by the index itself, so point st lies at offset st. An
        // empty section passes a count of 0.
        cut_section(d.store.data() + st, d.index.end[static_cast<std::size_t>(s)] - st + 1, levels[L - 1],
                    nobord, round % 2 == 1, want);
      }
      cutter.cut_level(static_cast<std::int32_t>(L), got);
      ASSERT_EQ(got.size(), want.size()) << "level " << L;
      for (std::size_t i = 0; i < got.size(); ++i) {
        // The comparison is exact, with no tolerance: a cutter that computed a crossing by a
        // differently rounded formula would fail here.
        EXPECT_EQ(got[i].x, want[i].x);
        EXPECT_EQ(got[i].y, want[i].y);
        EXPECT_EQ(got[i].code, want[i].code);
      }
    }
  }
}

TEST(DirectionCutter, LevelsCutTogetherGiveWhatEachLevelAloneGives) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const std::vector<float> levels = shuffled_levels(0.3f + 0.4f * static_cast<float>(round % 3), 1, 5, 2);
    RandomDirection d;
    make_random(d, rng, sorted_copy(levels), 40);
    const bool nobord = round % 4 == 1;
    const DirectionCutter cutter(d.store, d.index, levels, nobord, round % 2 == 0);
    const auto total = static_cast<std::int32_t>(levels.size());
    for (const std::int32_t at_once : {1, 3, 16, total}) {
      for (std::int32_t first = 1; first <= total; first += at_once) {
        // The last group may be short: 17 levels taken 3 at a time end with a group that starts at
        // 16 and holds 2. Each group has one output list per level, list k belonging to level
        // first + k.
        const std::int32_t count = std::min(at_once, total - first + 1);
        std::vector<std::vector<Crossing>> got(static_cast<std::size_t>(count));
        cutter.cut_levels(first, count, got.data());
        for (std::int32_t k = 0; k < count; ++k) {
          std::vector<Crossing> want;
          cutter.cut_level(first + k, want);
          const std::vector<Crossing>& g = got[static_cast<std::size_t>(k)];
          ASSERT_EQ(g.size(), want.size()) << "level " << first + k << " of " << at_once;
          for (std::size_t i = 0; i < g.size(); ++i) {
            EXPECT_EQ(g[i].x, want[i].x);
            EXPECT_EQ(g[i].y, want[i].y);
            EXPECT_EQ(g[i].z, want[i].z);
            EXPECT_EQ(g[i].code, want[i].code);
          }
        }
      }
    }
  }
}

TEST(ThinSection, ThinnedCrossingsMatchTheRawOnes) {
  std::mt19937 rng(777);
  std::vector<float> levels;
  for (float z = 10.0f; z > 0.0f; z -= 1.3f) {
    levels.push_back(z);
  }
  std::vector<float> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  RandomDirection d;
  // The loader thins for these same levels. Cutting at a height it was not told of could need a
  // point it has dropped.
  make_random(d, rng, sorted, 200);
  for (std::int32_t s = 0; s < d.index.count(); ++s) {
    const std::int32_t st = d.index.start[static_cast<std::size_t>(s)];
    const std::int32_t n = d.index.end[static_cast<std::size_t>(s)] - st + 1;
    for (float Z : levels) {
      std::vector<Crossing> thinned, raw;
      cut_section(d.store.data() + st, n, Z, false, false, thinned);
      const std::vector<Point3>& rp = d.raw[static_cast<std::size_t>(s)];
      cut_section(rp.data(), static_cast<std::int32_t>(rp.size()), Z, false, false, raw);
      ASSERT_EQ(thinned.size(), raw.size()) << "section " << s << " level " << Z;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        // Thinning may drop points that are only nearly in line, so a crossing may shift slightly
        // along the section. The number of crossings and their codes must not change.
        EXPECT_NEAR(thinned[i].y, raw[i].y, 1e-3f);
        EXPECT_EQ(thinned[i].code, raw[i].code);
      }
    }
  }
}

TEST(Interz, LinearInXAndY) {
  float x = 0.0f, y = 0.0f;
  // Height 2 is a quarter of the way from 0 to 8, so x is a quarter of 2 and y a quarter of 4.
  interz(0.0f, 0.0f, 0.0f, 2.0f, 4.0f, 8.0f, x, y, 2.0f);
  EXPECT_FLOAT_EQ(x, 0.5f);
  EXPECT_FLOAT_EQ(y, 1.0f);
}

}  // namespace
}  // namespace zlslice
