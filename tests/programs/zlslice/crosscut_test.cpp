/*
 * Tests the pass that turns the crossings of X and Y sections into cuts, level by level, together
 * with its helpers for point search, sorting and neighbour marking. run_pass feeds two lists held
 * in memory through cross_cut_pass and collects the written records, the reason for the end and
 * the hook counts. Crossings come in pairs, code 1 opening an interval and code 2 closing it, and
 * an end record closes a level. With p4 at 0 the intervals are copied; with a radius in p4 they
 * are shortened to keep clear of the crossings.
 */
#include "programs/zlslice/crosscut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace zlslice {
namespace {

// Ends a level in the input. In the output the end record carries code 0 instead of 999, so tests
// look for 0 there.
const Crossing kEnd{99999.0f, 99999.0f, 99999.0f, 999};

struct PassRun {
  std::vector<Crossing> dzx, dzy;
  PassEnd end = PassEnd::Done;
  std::int32_t levels = 0;
  std::int32_t overflows = 0;
  float p4 = 0.0f;
};

PassRun run_pass(std::vector<Crossing> dx, std::vector<Crossing> dy, float p3 = 0.0f, float p4 = 0.0f, float m = 1.0f) {
  PassRun r;
  MemoryCrossings x(std::move(dx));
  MemoryCrossings y(std::move(dy));
  PassHooks hooks;
  hooks.level_done = [&] { ++r.levels; };
  hooks.overflow = [&](std::int32_t, float) { ++r.overflows; };
  // The pass takes p4 by reference, so it works on the copy in the result, where a test can see
  // whether it was changed.
  r.p4 = p4;
  r.end = cross_cut_pass(p3, r.p4, m, x, y, r.dzx, r.dzy, hooks);
  return r;
}

TEST(CrossCutPlain, CopiesIntervalsOfAtLeast0Point1) {
  const float z = 5.0f;
  // The interval on x = 1 is 0.05 long and is dropped, while the one on x = 2 is 0.1 long and just
  // stays. That leaves two cut records and the level end.
  const PassRun r = run_pass({{1.0f, 0.0f, z, 1}, {1.0f, 0.05f, z, 2}, {2.0f, 0.0f, z, 1}, {2.0f, 0.1f, z, 2}, kEnd}, {kEnd});
  EXPECT_EQ(r.end, PassEnd::Done);
  EXPECT_EQ(r.levels, 1);
  ASSERT_EQ(r.dzx.size(), 3u);
  EXPECT_FLOAT_EQ(r.dzx[0].x, 2.0f);
  EXPECT_NEAR(r.dzx[0].y, 0.0f, 1e-6f);
  EXPECT_NEAR(r.dzx[1].y, 0.1f, 1e-6f);
  EXPECT_EQ(r.dzx[0].code, 1);
  EXPECT_EQ(r.dzx[1].code, 2);
  EXPECT_EQ(r.dzx[2].code, 0);  // the level end carries 0
  EXPECT_FLOAT_EQ(r.dzx[2].x, 99999.0f);
  ASSERT_EQ(r.dzy.size(), 1u);
  EXPECT_EQ(r.dzy[0].code, 0);
}

TEST(CrossCutPlain, YRecordOfAnotherHeightEndsTheYReading) {
  const PassRun r = run_pass({{1.0f, 0.0f, 5.0f, 1}, {1.0f, 3.0f, 5.0f, 2}, kEnd},
                    {{0.0f, 2.0f, 5.0f, 1}, {3.0f, 2.0f, 5.0f, 2}, {0.0f, 4.0f, 4.0f, 1}, {3.0f, 4.0f, 4.0f, 2}});
  EXPECT_EQ(r.end, PassEnd::Done);
  ASSERT_EQ(r.dzy.size(), 3u);  // one cut and the end record; the pass then ends
  EXPECT_FLOAT_EQ(r.dzy[0].y, 2.0f);
}

TEST(CrossCutPlain, ALevelWithoutPairsEndsThePassWithoutItsEndRecord) {
  const float z = 5.0f;
  // The second level holds one interval of 0.005, too short to count as a pair. The pass stops
  // there and never reaches the good third level, so the three records are those of the first.
  const PassRun r = run_pass({{1.0f, 0.0f, z, 1}, {1.0f, 3.0f, z, 2}, kEnd, {1.0f, 2.0f, 4.0f, 1}, {1.0f, 2.005f, 4.0f, 2},
                     kEnd, {1.0f, 0.0f, 3.0f, 1}, {1.0f, 3.0f, 3.0f, 2}, kEnd},
                    {kEnd, kEnd, kEnd});
  EXPECT_EQ(r.levels, 1);
  EXPECT_EQ(r.dzx.size(), 3u);
}

TEST(CrossCutStops, WrongCodesAndInvertedIntervals) {
  EXPECT_EQ(run_pass({{1.0f, 0.0f, 5.0f, 2}, {1.0f, 3.0f, 5.0f, 1}, kEnd}, {kEnd}).end, PassEnd::SenseX);
  // With no X crossing, the level takes its height from the end record. The Y records need that
  // same 99999, or they would be left unread as belonging to another height.
  EXPECT_EQ(run_pass({kEnd}, {{0.0f, 2.0f, 99999.0f, 2}, {3.0f, 2.0f, 99999.0f, 1}}).end, PassEnd::SenseY);
  EXPECT_EQ(run_pass({{1.0f, 10.0f, 5.0f, 1}, {1.0f, 0.0f, 5.0f, 2}, kEnd}, {kEnd}, 0.0f, 2.0f).end,
            PassEnd::SenseInverted);
  EXPECT_STREQ(pass_stop_text(PassEnd::SenseX), "bug-zlslice sens x");
  EXPECT_STREQ(pass_stop_text(PassEnd::TooManyPoints), "n>150000");
}

TEST(CrossCutStops, MoreThan149999PointsInALevel) {
  std::vector<Crossing> dx;
  // 75001 pairs make 150002 points, just over the limit.
  for (int i = 0; i < 75001; ++i) {
    dx.push_back({static_cast<float>(i), 0.0f, 1.0f, 1});
    dx.push_back({static_cast<float>(i), 1.0f, 1.0f, 2});
  }
  dx.push_back(kEnd);
  EXPECT_EQ(run_pass(dx, {kEnd}).end, PassEnd::TooManyPoints);
}

// The crossings of a square pocket [-10, 10]^2 cut by X and Y sections at
// every integer from -9 to 9.
void pocket(std::vector<Crossing>& dx, std::vector<Crossing>& dy, float z) {
  for (int i = -9; i <= 9; ++i) {
    const auto p = static_cast<float>(i);
    dx.push_back({p, -10.0f, z, 1});
    dx.push_back({p, 10.0f, z, 2});
    dy.push_back({-10.0f, p, z, 1});
    dy.push_back({10.0f, p, z, 2});
  }
  dx.push_back(kEnd);
  dy.push_back(kEnd);
}

TEST(CrossCutRadius, PocketGivesTheInnerCuts) {
  std::vector<Crossing> dx, dy;
  pocket(dx, dy, 6.0f);
  const PassRun r = run_pass(dx, dy, 0.0f, 2.0f);
  EXPECT_EQ(r.end, PassEnd::Done);
  EXPECT_FLOAT_EQ(r.p4, 2.0f);
  std::vector<Crossing> xs(dx.begin(), dx.end() - 1), ys(dy.begin(), dy.end() - 1);
  // Each inner X line has one cut from -8 to 8; lines beyond 9 are passed over.
  for (int i = -7; i <= 7; ++i) {
    SCOPED_TRACE(i);
    int found = 0;
    for (std::size_t k = 0; k + 1 < r.dzx.size(); ++k) {
      if (r.dzx[k].code == 1 && r.dzx[k].x == static_cast<float>(i)) {
        ++found;
        // The circles of radius 2 about (i, -10) and (i, 10) cut the line back to -8 and 8. Those
        // about the side points at x = -10 and 10 end at -8 and 8, so they don't reach lines from
        // -7 to 7.
        EXPECT_NEAR(r.dzx[k].y, -8.0f, 1e-4f);
        EXPECT_NEAR(r.dzx[k + 1].y, 8.0f, 1e-4f);
      }
    }
    EXPECT_EQ(found, 1);
  }
  // No written cut ends inside a circle.
  std::vector<Crossing> all = xs;
  all.insert(all.end(), ys.begin(), ys.end());
  for (const std::vector<Crossing>* out : {&r.dzx, &r.dzy}) {
    for (const Crossing& c : *out) {
      if (c.code == 0) {
        continue;
      }
      for (const Crossing& p : all) {
        const float d = std::hypot(c.x - p.x, c.y - p.y);
        // The pass tests against a radius shrunk by 0.001, so a cut may end that much inside the
        // nominal circle; 1e-4 is left for rounding.
        EXPECT_GE(d, 2.0f - 0.001f - 1e-4f) << c.x << "," << c.y;
      }
    }
  }
}

TEST(CrossCutRadius, RadiusAboveHalfTheIntervalGivesNothing) {
  std::vector<Crossing> dx, dy;
  pocket(dx, dy, 6.0f);
  const PassRun r = run_pass(dx, dy, 0.0f, 11.0f);
  // Radius 11 about both ends covers the whole interval from -10 to 10. The level had valid pairs,
  // so its end record is still written.
  ASSERT_EQ(r.dzx.size(), 1u);
  EXPECT_EQ(r.dzx[0].code, 0);
}

TEST(Procpt, StrictlyInsideTheShrunkRadius) {
  const float xs[] = {0.0f, 10.0f};
  const float ys[] = {0.0f, 0.0f};
  std::int32_t found = -1;
  // The limit is 2 - 0.001 = 1.999: a distance of 1.998 is inside, 1.9995 is not.
  procpt(found, 1.998f, 0.0f, 2.0f, 2, xs, ys);
  EXPECT_EQ(found, 1);
  procpt(found, 1.9995f, 0.0f, 2.0f, 2, xs, ys);
  EXPECT_EQ(found, 0);
  procpt(found, 5.0f, 0.0f, 2.0f, 2, xs, ys);
  EXPECT_EQ(found, 0);
}

TEST(Trisens, BothDirections) {
  float a[] = {3.0f, -1.0f, 2.0f, 2.0f, 0.5f};
  // -1 sorts upward and 1 downward, and equal values are both kept.
  trisens(5, a, -1);
  EXPECT_EQ(std::vector<float>(a, a + 5), (std::vector<float>{-1.0f, 0.5f, 2.0f, 2.0f, 3.0f}));
  trisens(5, a, 1);
  EXPECT_EQ(std::vector<float>(a, a + 5), (std::vector<float>{3.0f, 2.0f, 2.0f, 0.5f, -1.0f}));
}

TEST(Marqvois, MatchesTheBruteForceMark) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-30.0f, 30.0f);
  std::vector<float> x(400), y(400);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = d(rng);
    y[i] = d(rng);
  }
  x[7] = 1.0f;  // a pair exactly 2.0 apart is not neighbours
  y[7] = 100.0f;
  x[8] = 3.0f;
  y[8] = 100.0f;
  std::vector<std::int32_t> mark(x.size());
  marqvois(static_cast<std::int32_t>(x.size()), x.data(), y.data(), mark.data());
  for (std::size_t i = 0; i < x.size(); ++i) {
    std::int32_t want = 0;
    for (std::size_t j = 0; j < x.size(); ++j) {
      // Neighbours are judged per axis, in a square and not a circle, and strictly. Points 7 and 8
      // lie at y = 100, away from the random ones, so nothing but their gap of exactly 2 decides
      // their marks.
      if (j != i && std::abs(x[i] - x[j]) < 2.0f && std::abs(y[i] - y[j]) < 2.0f) {
        want = 1;
      }
    }
    EXPECT_EQ(mark[i], want) << i;
  }
}

}  // namespace
}  // namespace zlslice
