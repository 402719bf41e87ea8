// Decisions the corner finder takes by a shorter route: the angle test by
// bounds before the atans, the tame-line test four points at a time. Each
// against its plain form, on hand-picked and seeded values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "programs/cornerpick/concavity.h"

namespace cornerpick {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

bool plain_gap_above(float a, float b, float limit) { return std::atan(a) - std::atan(b) > limit; }

TEST(AngleBound, HandPickedSlopes) {
  struct Case {
    float a;
    float b;
  };
  const std::vector<Case> cases = {
      {1.6f, -1.6f},      {-1.6f, 1.6f},      {0.5f, 0.5f},        {0.5f, 0.4999f},   {0.0f, -0.0f},
      {-0.0f, 0.0f},      {kInf, -kInf},      {kInf, kInf},        {-kInf, -kInf},    {kInf, 0.0f},
      {0.0f, -kInf},      {-99999.0f, 99999.0f}, {99999.0f, -99999.0f}, {1e30f, -1e30f}, {1e30f, 1e29f},
      {0.3f, 0.0f},       {0.31f, 0.0f},      {0.3093362f, 0.0f},  {0.30933625f, 0.0f}, {0.0f, -0.3093362f},
      {2.0f, -0.5f},      {1.0f, -1.0f},      {1.0f, -1.0000001f}, {0.1f, -0.1f},     {0.16f, -0.16f},
      {std::nanf(""), 0.0f}, {0.0f, std::nanf("")}, {3.0f, 1.0f},  {100.0f, 3.0f},    {1e-30f, -1e-30f},
  };
  for (float limit : {0.3f, 0.2f, 0.5f}) {
    for (const Case& c : cases) {
      EXPECT_EQ(atan_gap_above(c.a, c.b, limit), plain_gap_above(c.a, c.b, limit))
          << "a " << c.a << " b " << c.b << " limit " << limit;
    }
  }
}

TEST(AngleBound, SeededSlopesNearAndFarFromTheLimit) {
  std::mt19937 rng(20270102u);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::uniform_int_distribution<int> kind(0, 5);
  std::int32_t above = 0;
  std::int32_t below = 0;
  for (float limit : {0.3f, 0.2f}) {
    for (int n = 0; n < 400000; ++n) {
      const double b = std::tan((u(rng) - 0.5) * 3.14);
      float a = 0.0f;
      float fb = static_cast<float>(b);
      switch (kind(rng)) {
        case 0:   // anywhere
          a = static_cast<float>(std::tan((u(rng) - 0.5) * 3.14));
          break;
        case 1:   // within 1e-3 of the limit
          a = static_cast<float>(std::tan(std::atan(b) + limit + (u(rng) - 0.5) * 2e-3));
          break;
        case 2:   // within a few units in the last place of it
          a = static_cast<float>(std::tan(std::atan(b) + limit + (u(rng) - 0.5) * 2e-6));
          break;
        case 3:   // slopes of either sign with a large product
          a = static_cast<float>(std::ldexp(u(rng), static_cast<int>(u(rng) * 40.0)));
          fb = -static_cast<float>(std::ldexp(u(rng), static_cast<int>(u(rng) * 40.0)));
          break;
        case 4:   // close slopes
          a = fb + static_cast<float>((u(rng) - 0.3) * 1e-3);
          break;
        default:  // small and large magnitudes
          a = static_cast<float>(std::ldexp(u(rng) - 0.2, static_cast<int>(u(rng) * 60.0) - 30));
          fb = static_cast<float>(std::ldexp(u(rng) - 0.8, static_cast<int>(u(rng) * 60.0) - 30));
          break;
      }
      const bool want = plain_gap_above(a, fb, limit);
      ASSERT_EQ(atan_gap_above(a, fb, limit), want) << "a " << a << " b " << fb << " limit " << limit;
      (want ? above : below) += 1;
    }
  }
  EXPECT_GT(above, 100000);
  EXPECT_GT(below, 100000);
}

/// The along-line test's flags and angles on a line of samples over creases
/// of every sharpness, with neighbour lines offset by about the limits.
struct AlongResult {
  std::vector<std::int8_t> flag;
  std::vector<float> angle;
};

AlongResult along_line(const CornerTables& start, bool bound) {
  concavity::set_angle_bound_for_tests(bound);
  CornerTables& t = corner_tables();
  t = start;
  test_along_line();
  concavity::set_angle_bound_for_tests(true);
  return {std::vector<std::int8_t>(t.flag + 1, t.flag + t.ns + 1), std::vector<float>(t.angle + 1, t.angle + t.ns + 1)};
}

TEST(AngleBound, AlongLineFlagsAsWithEveryAngleTaken) {
  std::int32_t flagged = 0;
  std::int32_t skipped = 0;
  for (std::uint32_t seed = 1; seed <= 1000; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    concavity::reset_for_tests();
    std::mt19937 rng(seed * 31u);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    CornerTables& t = corner_tables();
    t.top = 30.0f;
    t.band = 0.2f + 3.0f * u(rng);
    t.lift = u(rng) < 0.5f ? 1.0f : t.band / 2.0f;
    t.r2 = t.band * t.band * (0.25f + 1.75f * u(rng));   // points at the band count when above 1
    t.p7 = 0.2f + u(rng);
    t.has_sides = true;
    // Angles across the crease from nothing to a right angle.
    const float crease = 5.0f + 10.0f * u(rng);
    const float left = (u(rng) - 0.5f) * 0.8f;
    const float right = left + 0.8f * u(rng) * u(rng);
    t.ns = 200;
    // Half the lines bend all along (slopes wandering, now and then a kink
    // or a spike past the lift), with uneven steps.
    // A quarter of the lines are gentle V hollows under a wide band, whose
    // rises on either side lie closer than the band with an angle below 0.2.
    const bool bumpy = seed % 4 < 2;
    const bool hollow = seed % 4 == 2;
    float curve = 0.0f;
    if (hollow) {
      t.band = 30.0f + 10.0f * u(rng);
      t.lift = 1.0f;
      t.r2 = t.band * t.band / 4.0f;
      curve = (2.2f + 0.8f * u(rng)) / t.band;
    }
    float slope = (u(rng) - 0.5f) * 2.0f;
    float x = 0.0f;
    float z = 0.0f;
    for (std::int32_t k = 1; k <= t.ns; ++k) {
      if (bumpy) {
        const float step = 0.02f + 0.2f * u(rng);
        x += step;
        slope += (u(rng) - 0.5f) * 0.1f + (u(rng) < 0.03f ? (u(rng) - 0.5f) * 1.5f : 0.0f);
        z += slope * step;
        t.sx[k] = x;
        t.sz[k] = z + (u(rng) < 0.01f ? 3.0f * u(rng) : 0.0f);
      } else if (hollow) {
        x = 0.5f * static_cast<float>(k);
        t.sx[k] = x;
        t.sz[k] = curve * std::abs(x - 50.0f);
      } else {
        x = 0.1f * static_cast<float>(k);
        t.sx[k] = x;
        t.sz[k] = (x < crease ? left : right) * (x - crease) + 0.01f * std::sin(7.0f * x);
      }
      t.flag[k] = 0;
      t.angle[k] = 0.0f;
    }
    const float offset = 2.0f * t.p7 * u(rng);
    for (NeighbourLine* n : {&t.prev, &t.next}) {
      n->n = 3;
      n->pos = 1;
      const float xs[] = {0.0f, crease, 30.0f};
      for (int j = 0; j < 3; ++j) {
        n->x[j + 1] = xs[j];
        n->z[j + 1] = (xs[j] < crease ? left : right) * (xs[j] - crease) + offset;
      }
    }
    auto start = std::make_unique<CornerTables>(t);
    const AlongResult every = along_line(*start, false);
    const AlongResult bounded = along_line(*start, true);
    for (std::size_t k = 0; k < every.flag.size(); ++k) {
      ASSERT_EQ(bounded.flag[k], every.flag[k]) << "sample " << k + 1;
      if (bounded.angle[k] != every.angle[k]) {
        // Only an angle that cannot pass 0.2 is left out.
        ASSERT_EQ(bounded.angle[k], 0.0f) << "sample " << k + 1;
        ASSERT_LE(every.angle[k], 0.2f) << "sample " << k + 1;
        ++skipped;
      }
      flagged += every.flag[k];
    }
  }
  EXPECT_GT(flagged, 300);
  EXPECT_GT(skipped, 5000);
}

/// A line of n points with values of every size, at and past the tame
/// bounds now and then, steps of no width and steps just under and over the
/// narrowest.
void seeded_line(std::mt19937& rng, std::vector<float>& x, std::vector<float>& z, float& c) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::uniform_int_distribution<int> pick(0, 199);
  const int n = std::uniform_int_distribution<int>(0, 41)(rng);
  x.assign(static_cast<std::size_t>(n), 0.0f);
  z.assign(static_cast<std::size_t>(n), 0.0f);
  c = pick(rng) == 0 ? 1.5e9f : 100.0f * u(rng);
  // Lines near 0 with steps of the narrowest's size, and wider ones.
  const bool fine = pick(rng) < 60;
  float at = fine ? 0.0f : 1000.0f * (u(rng) - 0.5f);
  const float scale = fine ? 1e-19f : 1.0f;
  for (int k = 0; k < n; ++k) {
    const int p = pick(rng);
    at += p < 10 ? 0.0f : p < 12 ? 5e-21f : p < 14 ? 2e-20f : scale * u(rng);
    float zk = 50.0f * u(rng);
    if (p == 14) zk = 1e9f;
    if (p == 15) zk = -1.0000001e9f;
    if (p == 16) zk = kInf;
    if (p == 17) zk = std::nanf("");
    x[static_cast<std::size_t>(k)] = p == 18 ? 2e9f : p == 19 ? -kInf : at;
    z[static_cast<std::size_t>(k)] = zk;
  }
}

TEST(TameLines, FourPointsAtATimeDecideAsPointByPoint) {
  std::int32_t tame = 0;
  std::int32_t untame = 0;
  std::int32_t narrow = 0;
  std::mt19937 rng(7u);
  std::vector<float> x;
  std::vector<float> z;
  for (int n = 0; n < 40000; ++n) {
    float c = 0.0f;
    seeded_line(rng, x, z, c);
    const bool want = held_line_tame_plain(c, x.data(), z.data(), static_cast<std::int32_t>(x.size()));
    ASSERT_EQ(held_line_tame(c, x.data(), z.data(), static_cast<std::int32_t>(x.size())), want)
        << "line " << n << " of " << x.size() << " points";
    (want ? tame : untame) += 1;
    // Untame by a narrow step alone.
    if (!want) {
      bool bounded = std::abs(c) <= 1e9f;
      for (std::size_t k = 0; k < x.size(); ++k) bounded = bounded && std::abs(x[k]) <= 1e9f && std::abs(z[k]) <= 1e9f;
      narrow += bounded ? 1 : 0;
    }
  }
  EXPECT_GT(tame, 5000);
  EXPECT_GT(untame, 5000);
  EXPECT_GT(narrow, 1000);
}

/// A tame held window of many close lines (every pair of lines one part of
/// the profile, most of them), whose cross profiles bend up or down with
/// bumps, a few lines rising past the lift or reaching the top, and
/// samples along the lines.
struct CloseWindow {
  std::vector<float> x{0.0f};
  std::vector<float> z{0.0f};

  /// The x of a line's points from about -1 to 21, some repeated.
  static std::vector<float> line_nodes(std::mt19937& rng) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 99);
    const int n = 4 + pick(rng) % 20;
    const float step = 22.0f / static_cast<float>(n);
    std::vector<float> xs;
    float px = -1.0f - 0.3f * u(rng);
    for (int k = 0; k < n; ++k) {
      px += k > 0 && pick(rng) == 0 ? 0.0f : step * (0.5f + u(rng));
      xs.push_back(px);
    }
    return xs;
  }

  void build(std::mt19937& rng) {
    CornerTables& t = corner_tables();
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 99);
    t.top = 40.0f;
    const float r = 0.5f + 4.0f * u(rng);
    t.r2 = r * r;
    t.band = 2.0f * r;
    t.lift = pick(rng) < 50 ? 1.0f : r;
    t.pardv = false;
    t.has_sides = true;
    t.tame = true;
    t.nwin = std::uniform_int_distribution<int>(1, 140)(rng);
    const float gap = 0.05f + 0.3f * u(rng);
    const std::int32_t at = std::uniform_int_distribution<int>(1, t.nwin)(rng);
    // A third of the windows are flat near c between two walls that climb
    // half a unit a line from somewhere near the radius, with bands up to
    // three times the radius: their rises decide the flags.
    const bool walls = pick(rng) < 33;
    if (walls) t.band *= 1.0f + 2.0f * u(rng);
    const float wall_back = (0.5f + 1.5f * u(rng)) * r;
    const float wall_ahead = (0.5f + 1.5f * u(rng)) * r;
    const float bend = walls ? 0.0f : (u(rng) - 0.3f) * 0.3f;
    float tilt = walls ? 0.0f : (u(rng) - 0.5f) * 0.6f;
    const float bumps = walls ? 0.0f : 0.2f * u(rng);
    // Half the windows' lines share their nodes; half the windows have no
    // line out of the common (lifted, at the top, a node moved); some are
    // steep across the lines or along them (pairs of lines of one and two
    // parts); walls stop rising a little below or above the lift.
    const bool shared = pick(rng) < 50;
    const bool clean = pick(rng) < 50;
    if (clean && pick(rng) < 30) tilt = (u(rng) - 0.5f) * 2.0f / gap;
    const float along = pick(rng) < 30 ? 0.9f : 0.1f;
    const float wall_top = (0.8f + 0.4f * u(rng)) * t.lift;
    const std::vector<float> nodes = line_nodes(rng);
    for (std::int32_t i = 1; i <= t.nwin; ++i) {
      t.wc[i] = gap * static_cast<float>(i);
      const float d = t.wc[i] - gap * static_cast<float>(at);
      t.wfirst[i] = static_cast<std::int32_t>(x.size());
      std::vector<float> own = line_nodes(rng);
      const std::vector<float>& xs = shared ? nodes : own;
      const int p = clean ? 99 : pick(rng);
      const float lift = !walls && p < 10 ? (1.05f + u(rng)) * std::max(t.lift, r) : 0.0f;
      for (std::size_t k = 0; k < xs.size(); ++k) {
        // Now and then a line whose nodes are not quite the others'.
        const float px = xs[k] + (p == 4 && k == 2 ? 0.01f : 0.0f);
        float pz = 10.0f + bend * d * d + tilt * d + bumps * u(rng) + along * px + lift;
        if (walls) {
          const float into = d < 0.0f ? -d - wall_back : d - wall_ahead;
          pz = 10.0f + along * px + (into > 0.0f ? std::min(0.5f * into / gap, wall_top) : 0.0f);
        }
        if (p == 3 && !walls) pz = t.top;
        x.push_back(px);
        z.push_back(pz);
      }
      t.wlast[i] = static_cast<std::int32_t>(x.size()) - 1;
      t.wpos[i] = t.wfirst[i];
    }
    t.c = t.wc[at];
    t.vx = x.data();
    t.vz = z.data();
    t.ns = 60;
    std::vector<float> xs;
    for (int k = 0; k < t.ns; ++k) xs.push_back(-1.0f + 20.0f * u(rng));
    std::sort(xs.begin(), xs.end());
    for (std::int32_t k = 1; k <= t.ns; ++k) {
      t.sx[k] = xs[static_cast<std::size_t>(k - 1)];
      t.sz[k] = 0.0f;
      t.flag[k] = 0;
    }
  }
};

TEST(CloseLines, FourLinesAtATimeFlagAsTheOneLineProfile) {
  std::int32_t flagged = 0;
  std::int32_t tested = 0;
  // The samples taken on settled segments are checked against every height.
  concavity::set_settled_check_for_tests(true);
  for (std::uint32_t seed = 1; seed <= 1500; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    concavity::reset_for_tests();
    std::mt19937 rng(seed * 7919u);
    CloseWindow w;
    w.build(rng);
    CornerTables& t = corner_tables();
    auto start = std::make_unique<CornerTables>(t);
    concavity::set_vector_profile_for_tests(false);
    test_cross_profile();
    std::vector<std::int8_t> want(t.flag + 1, t.flag + t.ns + 1);
    std::vector<std::int32_t> pos(t.wpos + 1, t.wpos + t.nwin + 1);
    t = *start;
    concavity::set_vector_profile_for_tests(true);
    test_cross_profile();
    for (std::int32_t k = 1; k <= t.ns; ++k) {
      ASSERT_EQ(t.flag[k], want[static_cast<std::size_t>(k - 1)]) << "sample " << k;
      flagged += t.flag[k];
    }
    tested += t.ns;
    for (std::int32_t i = 1; i <= t.nwin; ++i) ASSERT_EQ(t.wpos[i], pos[static_cast<std::size_t>(i - 1)]) << "line " << i;
  }
  concavity::set_vector_profile_for_tests(true);
  const std::int64_t settled = concavity::settled_samples_for_tests();
  const std::int64_t failed = concavity::settled_failures_for_tests();
  concavity::set_settled_check_for_tests(false);
  EXPECT_EQ(failed, 0);
  EXPECT_GT(settled, tested / 5);
  EXPECT_GT(flagged, tested / 10);
  EXPECT_LT(flagged, tested * 9 / 10);
}

}  // namespace
}  // namespace cornerpick
