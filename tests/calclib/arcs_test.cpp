/*
 * Exercises an arc sampler, a shortest-chain search over a point cloud, a tangent-arc builder and
 * a cursor sequence writer against results worked out from geometry. Small wrappers call the first
 * three routines and return every output in one struct. They fill most outputs beforehand with
 * values a correct result would not hold, so a test can tell "written as zero" from "left alone".
 * The tests share no data; those that look at floating-point flags clear them first, because the
 * flags persist across calls.
 */
#include "calclib/arcs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "tests/support/stdio_capture.h"
#include "tests/support/temp_dir.h"

namespace calclib {
namespace {

// Outputs of one discarc call. The coordinate arrays are allocated at full capacity because the
// number of points is known only afterwards; entries from n on keep -1. The tolerance is stored
// too, since discarc takes it by reference and may lower it.
struct Arc {
  float tol;
  std::int32_t n = -1;
  std::vector<float> x = std::vector<float>(discarc_max_points, -1.0f);
  std::vector<float> y = std::vector<float>(discarc_max_points, -1.0f);
};

Arc arc(float tol, float xc, float yc, float r, float x1, float y1, float x2, float y2) {
  Arc a;
  a.tol = tol;
  discarc(a.tol, xc, yc, r, x1, y1, x2, y2, a.n, a.x.data(), a.y.data());
  return a;
}

// Angle of output point i about the centre, as a value from about 0 up to 2 pi. Only angles below
// -1e-6 are shifted by a full turn, so a point that rounding puts just under the x axis stays near
// 0 instead of jumping to 2 pi and upsetting the order checks.
double angle_of(const Arc& a, std::int32_t i, float xc, float yc) {
  double t = std::atan2(double(a.y[i]) - yc, double(a.x[i]) - xc);
  return t < -1e-6 ? t + 2 * M_PI : t;
}

// --- discarc ------------------------------------------------------------------

TEST(ArcsDiscarc, QuarterCircleCounterClockwise) {
  // The quarter turn holds 1.5708 / 0.0894 = 17.6 steps, hence 18 samples from 0 to 17; with the
  // two exact ends that makes 20 points.
  const Arc a = arc(0.01f, 0, 0, 10, 10, 0, 0, 10);
  // Step 2 acos(0.999) = 0.0894: the samples at 0, 0.0894, ..., 17 x 0.0894.
  ASSERT_EQ(a.n, 20);
  EXPECT_EQ(a.tol, 0.01f);
  EXPECT_EQ(a.x[0], 10.0f);
  EXPECT_EQ(a.y[0], 0.0f);
  EXPECT_EQ(a.x[1], 10.0f);  // the sample at angle 0 repeats P1
  EXPECT_EQ(a.y[1], 0.0f);
  EXPECT_EQ(a.x[19], 0.0f);
  EXPECT_EQ(a.y[19], 10.0f);
  for (std::int32_t i = 1; i < a.n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(std::hypot(a.x[i], a.y[i]), 10.0, 1e-4);
    EXPECT_GE(angle_of(a, i, 0, 0), angle_of(a, i - 1, 0, 0));
    EXPECT_LE(angle_of(a, i, 0, 0), M_PI / 2 + 1e-6);
    // The gap between a chord and its arc is r - sqrt(r^2 - (chord / 2)^2). This is the quantity
    // the tolerance bounds, and the extra 1e-4 covers single-precision coordinates.
    const double chord = std::hypot(double(a.x[i]) - a.x[i - 1], double(a.y[i]) - a.y[i - 1]);
    const double sagitta = 10.0 - std::sqrt(100.0 - chord * chord / 4);
    EXPECT_LE(sagitta, 0.01 + 1e-4);
  }
  EXPECT_NEAR(angle_of(a, 18, 0, 0), 17 * 2 * std::acos(0.999), 1e-4);
}

TEST(ArcsDiscarc, QuarterCircleClockwise) {
  // The scan runs down from 6.2831855: its first sample lies on P2 and is kept
  // first; the output starts at the sample nearest P1 and wraps round to it.
  const Arc a = arc(0.01f, 0, 0, 10, 0, 10, 10, 0);
  // Going down from a full turn, steps 53 to 70 fall inside the quarter (1.5423 down to 0.0217),
  // which is 18 samples. The sample at the full turn and the two ends bring the count to 21.
  ASSERT_EQ(a.n, 21);
  EXPECT_EQ(a.x[0], 0.0f);
  EXPECT_EQ(a.y[0], 10.0f);
  EXPECT_EQ(a.x[20], 10.0f);
  EXPECT_EQ(a.y[20], 0.0f);
  EXPECT_NEAR(a.x[19], 10.0f, 1e-5);
  EXPECT_NEAR(a.y[19], 0.0f, 1e-5);
  EXPECT_NEAR(angle_of(a, 1, 0, 0), 2 * M_PI - 53 * 2 * std::acos(0.999), 1e-4);
  // The last point is left out: it and the sample before it both lie at angle 0 within rounding,
  // so a strict decrease cannot be demanded there.
  for (std::int32_t i = 2; i < a.n - 1; ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(angle_of(a, i, 0, 0), angle_of(a, i - 1, 0, 0));
    EXPECT_NEAR(std::hypot(a.x[i], a.y[i]), 10.0, 1e-4);
  }
}

TEST(ArcsDiscarc, SamplesStartWithTheOneNearestTheFirstEnd) {
  // An arc across angle 0, from -30 to +30 degrees: the scan meets the samples
  // above the x axis first, the output starts with the ones nearest P1.
  const float c = static_cast<float>(std::cos(M_PI / 6)), s = static_cast<float>(std::sin(M_PI / 6));
  const Arc a = arc(0.01f, 0, 0, 10, 10 * c, -10 * s, 10 * c, 10 * s);
  ASSERT_GT(a.n, 4);
  for (std::int32_t i = 1; i < a.n; ++i) {
    SCOPED_TRACE(i);
    // The raw atan2 value is used here rather than angle_of: it runs continuously from -30 to +30
    // degrees, while angle_of would drop from nearly 2 pi to 0 in the middle of the arc.
    double t = std::atan2(double(a.y[i]), double(a.x[i]));
    double before = std::atan2(double(a.y[i - 1]), double(a.x[i - 1]));
    EXPECT_GT(t, before);
    EXPECT_LE(std::abs(t), M_PI / 6 + 1e-5);
  }
}

TEST(ArcsDiscarc, HalfCircleGivesOnlyTheEnds) {
  // The ends are diametrically opposite, so both halves of the circle are equally long and the
  // ends alone do not single one out.
  const Arc a = arc(0.01f, 0, 0, 10, 10, 0, -10, 0);
  ASSERT_EQ(a.n, 2);
  EXPECT_EQ(a.x[0], 10.0f);
  EXPECT_EQ(a.x[1], -10.0f);
}

TEST(ArcsDiscarc, RadiusBelowTheToleranceBecomesTheTolerance) {
  // The tolerance of 0.01 exceeds the radius of 0.005 and is lowered to it. The cosine 1 - tol / r
  // is then 0, which gives a step of pi, longer than this quarter turn.
  const Arc a = arc(0.01f, 0, 0, 0.005f, 0.005f, 0, 0, 0.005f);
  EXPECT_EQ(a.tol, 0.005f);  // written back to the caller
  ASSERT_GE(a.n, 2);
  EXPECT_EQ(a.x[0], 0.005f);
  EXPECT_EQ(a.y[a.n - 1], 0.005f);
}

// One input for which no usable angular step exists. In each row tol_after is the smaller of the
// tolerance and the radius, so lowering the tolerance is expected even when the radius is zero or
// negative.
struct NoStepCase { const char* what; float tol, r, tol_after; };
// In the last row tol / r is 1e-8, too small to change 1 in single precision: the cosine stays 1
// and the step would be 0. With tolerance -1 and radius 10 the cosine would be 1.1, outside the
// domain of acos.
const NoStepCase kNoStep[] = {
    {"zero radius", 0.01f, 0.0f, 0.0f},
    {"negative radius", 0.01f, -2.0f, -2.0f},
    {"zero tolerance", 0.0f, 10.0f, 0.0f},
    {"negative tolerance", -1.0f, 10.0f, -1.0f},
    {"tolerance lost against the radius", 0.01f, 1.0e6f, 0.01f},
};

TEST(ArcsDiscarc, NoStepGivesTheEnds) {
  // Without the guard these divide 0 by 0, take acos above 1 or divide by a
  // step of 0: with the floating-point trap of the programs, a run-time failure.
  for (const NoStepCase& c : kNoStep) {
    SCOPED_TRACE(c.what);
    // Exception flags are sticky, so they are cleared for each case; otherwise one failing row
    // would make the later ones fail too.
    std::feclearexcept(FE_ALL_EXCEPT);
    // The ends lie at distance 1 from the centre, not on the circle of the given radius, so the
    // checks below also show that they are passed through unchanged.
    const Arc a = arc(c.tol, 0, 0, c.r, 1, 0, 0, 1);
    EXPECT_FALSE(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW));
    EXPECT_EQ(a.tol, c.tol_after);
    ASSERT_EQ(a.n, 2);
    EXPECT_EQ(a.x[0], 1.0f);
    EXPECT_EQ(a.y[1], 1.0f);
  }
}

TEST(ArcsDiscarc, WideArcsKeepToTheArcBetweenTheirEnds) {
  // Arcs up to nearly a half turn, both senses, around centres off the
  // origin: every output point lies on the arc between the ends, in order,
  // and every chord keeps the tolerance. Beyond about 149 degrees the distance
  // tests alone let in samples of the other arc (at 160 degrees and r = 5 a
  // chord across the circle with a sagitta of about 4.1).
  const double degrees[] = {30, 90, 120, 148, 150, 160, 170, 179};
  const float radii[] = {1, 5, 10, 50};
  const float centres[][2] = {{0, 0}, {137.5f, -42.25f}};
  for (const double deg : degrees) {
    for (const float r : radii) {
      for (const auto& c : centres) {
        for (const double sense : {1.0, -1.0}) {
          const double a0 = 0.7, sweep = sense * deg * M_PI / 180.0;
          const float x1 = static_cast<float>(c[0] + r * std::cos(a0));
          const float y1 = static_cast<float>(c[1] + r * std::sin(a0));
          const float x2 = static_cast<float>(c[0] + r * std::cos(a0 + sweep));
          const float y2 = static_cast<float>(c[1] + r * std::sin(a0 + sweep));
          SCOPED_TRACE(::testing::Message() << deg << " degrees, r " << r << ", centre " << c[0]
                                            << ", sense " << sense);
          const Arc a = arc(0.01f, c[0], c[1], r, x1, y1, x2, y2);
          ASSERT_GE(a.n, 2);
          EXPECT_EQ(a.x[0], x1);
          EXPECT_EQ(a.y[a.n - 1], y2);
          double previous = 0.0, worst = 0.0;
          for (std::int32_t i = 0; i < a.n; ++i) {
            // Angle from P1 along the arc's sense, in (-pi, pi].
            const double t = std::atan2(double(a.y[i]) - c[1], double(a.x[i]) - c[0]);
            // The remainder removes whole turns and the sense flips the sign, so progress is
            // measured from 0 at P1 up to the sweep for both directions. A sample on the other arc
            // would show up as negative or larger than the sweep.
            const double along = sense * std::remainder(t - a0, 2.0 * M_PI);
            EXPECT_GE(along, previous - 1e-4) << "point " << i;
            EXPECT_LE(along, deg * M_PI / 180.0 + 1e-4) << "point " << i;
            previous = along;
            if (i > 0) {
              const double dx = double(a.x[i]) - a.x[i - 1], dy = double(a.y[i]) - a.y[i - 1];
              const double half = std::sqrt(dx * dx + dy * dy) / 2.0;
              // The inner maximum keeps the square root's argument from going below zero when
              // rounding makes half a chord slightly longer than the radius.
              worst = std::max(worst, r - std::sqrt(std::max(0.0, double(r) * r - half * half)));
            }
          }
          EXPECT_LE(worst, 0.01 + 1e-4);
          if (deg <= 170) {
            EXPECT_GT(a.n, 2);
          }
        }
      }
    }
  }
}

TEST(ArcsDiscarc, KeepsAtMost999Samples) {
  const float c = static_cast<float>(std::cos(2.9)), s = static_cast<float>(std::sin(2.9));
  // With radius 1 and tolerance 1e-6 the step is about 0.00285, so an arc of 2.9 radians would
  // need about 1020 samples. The output must stop at the array capacity and still finish exactly
  // on the second end.
  const Arc a = arc(1.0e-6f, 0, 0, 1, 1, 0, c, s);
  EXPECT_EQ(a.n, discarc_max_points);
  EXPECT_EQ(a.x[0], 1.0f);
  EXPECT_EQ(a.x[a.n - 1], c);
}

// --- chemin -------------------------------------------------------------------

struct Cloud {
  std::vector<float> x, y, z;
  // Returns the cloud itself so that points can be added in a chain. Points are numbered from 1 in
  // the order they are added, and the search runs from the first to the last.
  Cloud& add(float px, float py, float pz = 0.0f) {
    x.push_back(px);
    y.push_back(py);
    z.push_back(pz);
    return *this;
  }
  std::int32_t n() const { return static_cast<std::int32_t>(x.size()); }
};

// Outputs of one chemin call: the point numbers of the chain and its length. The chain is
// right-aligned in the path, with zeros in front when it uses fewer points than the cloud has.
struct Chain {
  std::vector<std::int32_t> path;
  float len = -1;
};

Chain chain(const Cloud& c, float dmin, float dmax) {
  Chain r;
  // At least one entry is allocated, so the path pointer is usable even for an empty cloud. The
  // value -7 marks entries that were never written, distinct from the 0 of a cleared path.
  r.path.assign(std::max<std::size_t>(1, c.x.size()), -7);
  chemin(dmin, dmax, c.n(), c.x.data(), c.y.data(), c.z.data(), r.path.data(), r.len);
  return r;
}

Cloud line(int n) {
  Cloud c;
  for (int i = 0; i < n; ++i) c.add(static_cast<float>(i), 0);
  return c;
}

TEST(ArcsChemin, SinglePointHasNoChain) {
  const Chain r = chain(Cloud{}.add(1, 2, 3), 0.5f, 2.0f);
  EXPECT_EQ(r.len, 0.0f);
  EXPECT_EQ(r.path[0], 0);
}

TEST(ArcsChemin, NoPointLeavesThePathAlone) {
  Chain r;
  r.path.assign(1, -7);
  // The coordinate pointers are null, so this also requires that no coordinate is read when the
  // count is 0.
  chemin(0.5f, 2.0f, 0, nullptr, nullptr, nullptr, r.path.data(), r.len);
  EXPECT_EQ(r.len, 0.0f);
  EXPECT_EQ(r.path[0], -7);
}

TEST(ArcsChemin, PointsOneApartAreChainedInOrder) {
  // The increment is (2.5 - 0.5) / 4 = 0.5. At threshold 1.0 only direct neighbours are linked,
  // because points two apart are still too far, so the chain has to visit all six.
  const Chain r = chain(line(6), 0.5f, 2.5f);  // thresholds 0.5, then 1.0 links them
  EXPECT_EQ(r.len, 5.0f);
  EXPECT_EQ(r.path, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
}

TEST(ArcsChemin, EqualBoundsMakeOneAttempt) {
  // A second attempt (0.9 + 0.2) would link the points.
  const Chain none = chain(line(4), 0.9f, 0.9f);
  EXPECT_EQ(none.len, 0.0f);
  EXPECT_EQ(none.path, (std::vector<std::int32_t>{0, 0, 0, 0}));
  const Chain one = chain(line(4), 1.0f, 1.0f);
  EXPECT_EQ(one.len, 3.0f);
}

TEST(ArcsChemin, UpperBoundBelowLowerMakesNoAttempt) {
  const Chain r = chain(line(4), 3.0f, 1.0f);
  EXPECT_EQ(r.len, 0.0f);
  // The path keeps its fill value, unlike after a failed attempt, which clears it to 0: with no
  // attempt nothing is written.
  EXPECT_EQ(r.path, (std::vector<std::int32_t>(4, -7)));
}

TEST(ArcsChemin, ShortestOfTwoRoutes) {
  // 1 -> 4 directly is too long; through 3 (2.236) is shorter than through 2.
  Cloud c;
  // The route through point 2 measures 2 x 1.414 = 2.828, and the direct hop of 2 exceeds the
  // threshold of 1.5.
  c.add(0, 0).add(1, 1).add(1, -0.5f).add(2, 0);
  const Chain r = chain(c, 1.5f, 1.5f);
  EXPECT_NEAR(r.len, 2.0 * std::hypot(1.0, 0.5), 1e-5);
  EXPECT_EQ(r.path, (std::vector<std::int32_t>{0, 1, 3, 4}));
}

TEST(ArcsChemin, DistancesAreInSpace) {
  Cloud c;
  c.add(0, 0, 0).add(0, 0, 3).add(0, 0, 6);
  // The points differ only in z, so distances taken in the plane would be 0 and link them at once.
  // The second call shows that a hop exactly equal to the threshold is accepted.
  EXPECT_EQ(chain(c, 2.0f, 2.0f).len, 0.0f);
  EXPECT_EQ(chain(c, 3.0f, 3.0f).len, 6.0f);
}

TEST(ArcsChemin, DisconnectedCloudHasNoChain) {
  Cloud c;
  c.add(0, 0).add(1, 0).add(50, 0).add(51, 0);
  // The thresholds rise from 1 to 5 in steps of 1, and the gap of 49 between the two pairs stays
  // out of reach of each.
  const Chain r = chain(c, 1.0f, 5.0f);
  EXPECT_EQ(r.len, 0.0f);
  EXPECT_EQ(r.path, (std::vector<std::int32_t>{0, 0, 0, 0}));
}

// Shortest path length between the first and last point over the edges not
// longer than the threshold, by Floyd-Warshall in double; infinity when none.
double reference_length(const Cloud& c, float threshold) {
  const int n = c.n();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> d(static_cast<std::size_t>(n * n), inf);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const float e = std::sqrt((c.x[i] - c.x[j]) * (c.x[i] - c.x[j]) +
                                (c.y[i] - c.y[j]) * (c.y[i] - c.y[j]) +
                                (c.z[i] - c.z[j]) * (c.z[i] - c.z[j]));
      if (i == j) d[i * n + j] = 0;
      else if (e <= threshold) d[i * n + j] = e;
    }
  }
  // The intermediate point must be the outermost loop: after pass k, each entry is the shortest
  // path using only intermediate points 0 to k. Another nesting could miss paths with several
  // hops.
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) d[i * n + j] = std::min(d[i * n + j], d[i * n + k] + d[k * n + j]);
  return d[n - 1];
}

TEST(ArcsChemin, RandomCloudsAgreeWithAReferenceSearch) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> coord(0.0f, 10.0f);
  for (int trial = 0; trial < 40; ++trial) {
    Cloud c;
    for (int i = 0; i < 40; ++i) c.add(coord(rng), coord(rng), 0.2f * coord(rng));
    const float dmin = 0.8f, dmax = 3.0f;
    SCOPED_TRACE(trial);
    const Chain r = chain(c, dmin, dmax);
    // The first threshold of the sequence that connects the ends decides.
    const float step = std::max(std::abs(dmax - dmin) / 4.0f, 0.2f);
    // Stays 0 when none of the five thresholds connects the ends, which is also the length chemin
    // reports for no chain.
    double expected = 0;
    float threshold = dmin;
    for (int a = 0; a < 5; ++a, threshold += step) {
      const double l = reference_length(c, threshold);
      if (std::isfinite(l)) {
        expected = l;
        break;
      }
    }
    EXPECT_NEAR(r.len, expected, 1e-3);
    if (r.len == 0.0f) continue;
    // The chain: from the entry holding 1 to path(n) = n, each hop within the
    // threshold, its length the length found.
    const auto first = std::find(r.path.begin(), r.path.end(), 1);
    ASSERT_NE(first, r.path.end());
    EXPECT_TRUE(std::all_of(r.path.begin(), first, [](std::int32_t v) { return v == 0; }));
    EXPECT_EQ(r.path.back(), c.n());
    double walked = 0;
    // Adds up the hops from the coordinates, independently of the reported length. It stops one
    // entry early because each step also reads the next entry, and the path's numbers count from
    // 1.
    for (auto it = first; it + 1 != r.path.end(); ++it) {
      const int a = *it - 1, b = *(it + 1) - 1;
      walked += std::hypot(std::hypot(double(c.x[a]) - c.x[b], double(c.y[a]) - c.y[b]),
                           double(c.z[a]) - c.z[b]);
    }
    EXPECT_NEAR(walked, r.len, 1e-3);
  }
}

TEST(ArcsCheminDeathTest, MoreThan300PointsStop) {
  const Cloud c = line(301);
  // Death tests match only standard error, so the child process first redirects standard output
  // there. The expected stop is an ordinary exit with status 0 after the message, not an abort.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        chain(c, 0.5f, 2.0f);
      },
      ::testing::ExitedWithCode(0), "^ n > 300\n$");
}

TEST(ArcsChemin, ThreeHundredPointsAreTaken) {
  // The limit is inclusive: 300 points still give a full chain with 299 hops of length 1.
  const Chain r = chain(line(300), 0.5f, 2.5f);
  EXPECT_EQ(r.len, 299.0f);
  EXPECT_EQ(r.path.front(), 1);
  EXPECT_EQ(r.path.back(), 300);
}

// --- arctang ------------------------------------------------------------------

struct Tangent {
  std::int32_t k = -1, fail = -1;
  float radius = -1;
  float x[11], y[11], z[11];
};

Tangent tangent(float x1, float y1, float z1, float x2, float y2, float z2, float x3, float y3,
                float z3) {
  Tangent t;
  std::fill(std::begin(t.x), std::end(t.x), -5.0f);
  arctang(x1, y1, z1, x2, y2, z2, x3, y3, z3, t.k, t.x, t.y, t.z, t.radius, t.fail);
  return t;
}

TEST(ArcsArctang, ArcThroughTheThirdPoint) {
  // The tangent at P1 is the x axis. P3 lies a1 = 2 along it and b1 = 1 away from it, so the
  // radius is (4 + 1) / 2 = 2.5. The points run backwards from P3 to P1, in equal steps of a1 / 10
  // = 0.2 along the tangent.
  const Tangent t = tangent(0, 0, 0, 1, 0, 0, 2, 1, 0);
  ASSERT_EQ(t.fail, 0);
  ASSERT_EQ(t.k, 11);
  EXPECT_FLOAT_EQ(t.radius, 2.5f);
  EXPECT_NEAR(t.x[0], 2.0f, 1e-5);  // s = a1 = 2: the point P3 itself
  EXPECT_NEAR(t.y[0], 1.0f, 1e-5);
  EXPECT_NEAR(t.x[10], 0.0f, 1e-5);  // s = 0: P1
  EXPECT_NEAR(t.y[10], 0.0f, 1e-5);
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(std::hypot(t.x[i], t.y[i] - 2.5f), 2.5, 1e-5);  // centre (0, 2.5, 0)
    EXPECT_EQ(t.z[i], 0.0f);
    EXPECT_NEAR(t.x[i], 2.0f - 0.2f * static_cast<float>(i), 1e-5);
  }
}

TEST(ArcsArctang, RadiusRaisedToTheProjectionPlusHalf) {
  // a1 = b1 = 1: (a1^2 + b1^2) / 2 b1 = 1 < a1 + 0.5.
  const Tangent t = tangent(0, 0, 5, 0, 2, 5, 0, 1, 6);
  ASSERT_EQ(t.fail, 0);
  EXPECT_FLOAT_EQ(t.radius, 1.5f);
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.x[i], 0.0f);
    EXPECT_NEAR(std::hypot(t.y[i], t.z[i] - 6.5f), 1.5, 1e-5);  // centre (0, 0, 6.5)
  }
}

TEST(ArcsArctang, ThirdPointAbreastOfTheFirstRepeatsIt) {
  // P3 projects onto P1 itself, so a1 = 0 and each of the 11 positions along the tangent is 0. The
  // result still counts as a success, with radius 1 / 2 = 0.5.
  const Tangent t = tangent(0, 0, 0, 1, 0, 0, 0, 1, 0);
  ASSERT_EQ(t.fail, 0);
  ASSERT_EQ(t.k, 11);
  EXPECT_FLOAT_EQ(t.radius, 0.5f);
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(t.x[i], 0.0f);
    EXPECT_EQ(t.y[i], 0.0f);
  }
}

// The nine values are the coordinates of P1, P2 and P3 in turn.
struct FailCase { const char* what; float p[9]; };
// Equal first and second points give no tangent direction. In the other two rows P3 lies on the
// tangent line, so b1 = 0 and the radius formula would divide by zero.
const FailCase kFails[] = {
    {"first and second point equal", {1, 1, 1, 1, 1, 1, 2, 3, 4}},
    {"collinear", {0, 0, 0, 1, 1, 1, 3, 3, 3}},
    {"third point on the second", {0, 0, 0, 1, 0, 0, 1, 0, 0}},
};

TEST(ArcsArctang, DegenerateInputFails) {
  for (const FailCase& c : kFails) {
    SCOPED_TRACE(c.what);
    std::feclearexcept(FE_ALL_EXCEPT);
    const Tangent t = tangent(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5], c.p[6], c.p[7], c.p[8]);
    EXPECT_FALSE(std::fetestexcept(FE_INVALID | FE_DIVBYZERO));
    EXPECT_EQ(t.fail, 1);
    // Failure still reports one point, placed at the origin; the untouched second x shows that
    // nothing follows it.
    EXPECT_EQ(t.k, 1);
    EXPECT_EQ(t.x[0], 0.0f);
    EXPECT_EQ(t.y[0], 0.0f);
    EXPECT_EQ(t.z[0], 0.0f);
    EXPECT_EQ(t.x[1], -5.0f);
  }
}

// --- curhaut ------------------------------------------------------------------

TEST(ArcsCurhaut, WritesTheCursorUpSequenceAsOneLine) {
  testsupport::TempDir dir;
  const std::string out = testsupport::capture_stdout(dir, [] { curhaut(); });
  // The escape sequence moves the cursor up two lines and the newline moves it down one, so the
  // net effect on a terminal is one line up.
  EXPECT_EQ(out, std::string("\x1b[2A\n"));
}

}  // namespace
}  // namespace calclib
