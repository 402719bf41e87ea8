// Segment crossings: long segments cross within the acceptance window (and
// the offset of a large rectangle keeps its four corners), while crossings of
// ordinary sizes give exactly the values they always gave.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "calclib/maths.h"
#include "calclib/offset.h"

namespace calclib {
namespace {

std::uint32_t bits_of(float f) {
  std::uint32_t u = 0;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// 3000 cases in three families: coordinates of two decimals within +-100,
// whole coordinates within +-20, and segments within +-10 around a point
// anywhere within +-2000. Drawn straight from the engine so that every
// standard library gives the same cases.
struct Case {
  float c[8];
};

std::vector<Case> seeded_cases() {
  std::mt19937 rng(20270102);
  auto pick = [&](int lo, int hi) {
    return lo + static_cast<int>(rng() % static_cast<std::uint32_t>(hi - lo + 1));
  };
  std::vector<Case> out;
  for (int i = 0; i < 3000; ++i) {
    Case k{};
    const int family = i % 3;
    const float ox = family == 2 ? static_cast<float>(pick(-2000, 2000)) : 0.0f;
    const float oy = family == 2 ? static_cast<float>(pick(-2000, 2000)) : 0.0f;
    for (int j = 0; j < 8; ++j) {
      const float o = j % 2 == 0 ? ox : oy;
      if (family == 0) {
        k.c[j] = static_cast<float>(pick(-10000, 10000)) / 100.0f;
      } else if (family == 1) {
        k.c[j] = static_cast<float>(pick(-20, 20));
      } else {
        k.c[j] = o + static_cast<float>(pick(-1000, 1000)) / 100.0f;
      }
    }
    out.push_back(k);
  }
  return out;
}

struct Crossing {
  std::int32_t found = -1;
  float x = 0.0f, y = 0.0f;
};

Crossing cross(const float* c) {
  Crossing r;
  intseg(r.found, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], r.x, r.y);
  return r;
}

TEST(MathsIntseg, OrdinaryCrossingsKeepTheirValuesBitForBit) {
  // Expected values taken from the float formula before the crossing was
  // computed in double: the found flag of every case and, where found, both
  // coordinates, folded into one FNV-1a hash; a sample of each family too.
  struct Sample {
    int index;
    std::uint32_t x, y;
  };
  const Sample samples[] = {
      {0, 0x42739fafu, 0x4200624cu},    // 60.905941 32.095993
      {104, 0x4324da53u, 0xc4370f4au},  // 164.852829 -732.238892
      {112, 0xc0193650u, 0x40c745d2u},  // -2.39393997 6.22727299
      {118, 0xc10e7064u, 0x3f063e80u},  // -8.90243912 0.524391174
      {120, 0xbfebc370u, 0xbf650600u},  // -1.84190178 -0.894622803
      {121, 0xbf400000u, 0x3fa00000u},  // -0.75 1.25
      {125, 0xc41b92c4u, 0x44035a04u},  // -622.293213 525.406494
      {137, 0x4485f552u, 0xc4b54b22u},  // 1071.66626 -1450.3479
      {150, 0xc20683f8u, 0x423c572eu},  // -33.6288757 47.0851364
      {414, 0x42765774u, 0xc228d2eeu},  // 61.5854034 -42.205986
  };
  const std::vector<Case> cases = seeded_cases();
  std::uint64_t hash = 1469598103934665603ull;
  auto mix = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) {
      hash ^= (v >> (8 * k)) & 0xffu;
      hash *= 1099511628211ull;
    }
  };
  int found = 0;
  for (const Case& k : cases) {
    const Crossing r = cross(k.c);
    mix(static_cast<std::uint32_t>(r.found));
    if (r.found == 1) {
      mix(bits_of(r.x));
      mix(bits_of(r.y));
      ++found;
    }
  }
  EXPECT_EQ(found, 691);
  EXPECT_EQ(hash, 0xa8d6b6d4406a8612ull);
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.index);
    const Crossing r = cross(cases[static_cast<std::size_t>(s.index)].c);
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(bits_of(r.x), s.x);
    EXPECT_EQ(bits_of(r.y), s.y);
  }
}

TEST(MathsIntseg, LongSegmentsCrossWithinTheWindow) {
  // Segments of 1.5e4 to 8e4 through a point chosen on both, at angles of
  // 20 to 160 degrees: found, and within about a unit in the last place of
  // the crossing. In float the products lose it by more than 0.002.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> where(-2.0e4, 6.0e4), length(1.5e4, 8.0e4),
      angle(0.0, 2.0 * M_PI), turn(20.0, 160.0), part(0.2, 0.8);
  int missed = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const double px = where(rng), py = where(rng);
    const double a = angle(rng), b = a + turn(rng) * M_PI / 180.0;
    const double la = length(rng), lb = length(rng), ta = part(rng), tb = part(rng);
    const float c[8] = {
        static_cast<float>(px - ta * la * std::cos(a)), static_cast<float>(py - ta * la * std::sin(a)),
        static_cast<float>(px + (1 - ta) * la * std::cos(a)), static_cast<float>(py + (1 - ta) * la * std::sin(a)),
        static_cast<float>(px - tb * lb * std::cos(b)), static_cast<float>(py - tb * lb * std::sin(b)),
        static_cast<float>(px + (1 - tb) * lb * std::cos(b)), static_cast<float>(py + (1 - tb) * lb * std::sin(b))};
    // The exact crossing of the float segments, in long double.
    using L = long double;
    const L d1x = L(c[2]) - c[0], d1y = L(c[3]) - c[1], d2x = L(c[6]) - c[4], d2y = L(c[7]) - c[5];
    const L den = d1x * d2y - d1y * d2x;
    const L t = ((L(c[4]) - c[0]) * d2y - (L(c[5]) - c[1]) * d2x) / den;
    const L ex = c[0] + t * d1x, ey = c[1] + t * d1y;
    const Crossing r = cross(c);
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    EXPECT_EQ(r.found, 1);
    const L slack = 1.0e-4L + 1.2e-7L * (std::fabs(ex) + std::fabs(ey));
    if (r.found != 1 || std::fabs(r.x - ex) > slack || std::fabs(r.y - ey) > slack) ++missed;
  }
  EXPECT_EQ(missed, 0);
}

TEST(MathsIntseg, CrossingOfLinesFarAwayIsRefused) {
  // Nearly parallel segments whose lines meet far beyond the float range of
  // any product: refused without an overflow (which the programs trap as a
  // run-time failure) and without rounding a crossing that no float holds.
  const float c[8] = {0.0f, 0.0f, 1.0e25f, 1.0f, 0.0f, 0.5f, 1.0e25f, 1.5000001f};
  std::feclearexcept(FE_ALL_EXCEPT);
  const Crossing r = cross(c);
  EXPECT_FALSE(std::fetestexcept(FE_OVERFLOW | FE_INVALID | FE_DIVBYZERO));
  EXPECT_EQ(r.found, 0);
}

TEST(MathsIntseg, LargeRectangleKeepsItsFourCorners) {
  // A counter-clockwise 40000 x 30000 rectangle offset by 10 and a 60000 x
  // 50000 one by 25: one rectangle loop each, with the corners moved in by
  // the offset. With the float crossing the raw offset's corners were lost
  // and the loop collapsed to one side (1 to 3 points, code 0).
  struct Rect {
    float w, h, d;
  };
  for (const Rect& q : {Rect{40000, 30000, 10}, Rect{60000, 50000, 25}, Rect{100, 100, 10}}) {
    SCOPED_TRACE(::testing::Message() << q.w << " x " << q.h << " by " << q.d);
    const std::vector<float> x{0, q.w, q.w, 0, 0, 99999}, y{0, 0, q.h, q.h, 0, 99999};
    std::vector<float> xo(offset_capacity), yo(offset_capacity);
    std::int32_t m = 0, code = -1;
    const std::int32_t n = 6;
    deccont(q.d, n, x.data(), y.data(), m, xo.data(), yo.data(), code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(m, 5);
    const float ex[] = {q.d, q.w - q.d, q.w - q.d, q.d, q.d};
    const float ey[] = {q.d, q.d, q.h - q.d, q.h - q.d, q.d};
    for (int i = 0; i < 5; ++i) {
      EXPECT_NEAR(xo[static_cast<std::size_t>(i)], ex[i], 0.005f) << i;
      EXPECT_NEAR(yo[static_cast<std::size_t>(i)], ey[i], 0.005f) << i;
    }
  }
}

}  // namespace
}  // namespace calclib
