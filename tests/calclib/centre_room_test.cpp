// ptcentr_in, the interior point in the caller's working room with the
// scan's angles taken once, against ptcentr in the module's with the angles
// taken ring by ring: seeded contours of every size the thinning meets (a few
// points to the 5000 of the capacity, several contours between markers,
// small loops, lines), one by one and from several threads at once.
#include "calclib/polygons.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace calclib {
namespace {

constexpr float kMarker = 99999.0f;

struct Poly {
  std::vector<float> x, y;
  void add(float px, float py) {
    x.push_back(px);
    y.push_back(py);
  }
  std::int32_t n() const { return static_cast<std::int32_t>(x.size()); }
};

struct Centre {
  float x = -1.0f, y = -1.0f, d = -1.0f;
};

bool same(const Centre& a, const Centre& b) {
  return std::memcmp(&a.x, &b.x, sizeof a.x) == 0 && std::memcmp(&a.y, &b.y, sizeof a.y) == 0 &&
         std::memcmp(&a.d, &b.d, sizeof a.d) == 0;
}

// A rippled closed contour of n points around (cx, cy).
void rippled(std::mt19937& rng, Poly& p, float cx, float cy, float r, int n) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const float amp = 0.3f * u(rng), freq = std::floor(1.0f + 12.0f * u(rng));
  const int first = p.n();
  for (int i = 0; i < n; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
    const float rr = r * (1.0f + amp * std::sin(freq * a));
    p.add(cx + rr * std::cos(a), cy + rr * std::sin(a));
  }
  if (u(rng) < 0.7f) p.add(p.x[static_cast<std::size_t>(first)], p.y[static_cast<std::size_t>(first)]);
}

Poly make(std::mt19937& rng, int kind) {
  std::uniform_int_distribution<int> count(3, 400);
  Poly p;
  switch (kind) {
    case 0:  // one contour
      rippled(rng, p, 5.0f, -3.0f, 20.0f, count(rng));
      break;
    case 1:  // long enough for the tolerance steps of the thinning
      rippled(rng, p, 0.0f, 0.0f, 50.0f, std::uniform_int_distribution<int>(1000, 4999)(rng));
      break;
    case 2:  // an outer contour and islands between markers
      rippled(rng, p, 0.0f, 0.0f, 40.0f, count(rng));
      for (int k = 0; k < 3; ++k) {
        p.add(kMarker, kMarker);
        rippled(rng, p, -20.0f + 20.0f * static_cast<float>(k), 0.0f, 5.0f, count(rng) / 4 + 3);
      }
      break;
    case 3:  // many small loops
      for (int k = 0; k < 200; ++k) {
        rippled(rng, p, static_cast<float>(k % 20) * 3.0f, static_cast<float>(k / 20) * 3.0f, 1.0f, 6);
        p.add(kMarker, kMarker);
      }
      break;
    default:  // points on one line, or too few
      for (int i = 0; i < std::uniform_int_distribution<int>(1, 30)(rng); ++i) p.add(static_cast<float>(i), 2.0f);
  }
  return p;
}

TEST(PolygonsCentreRoom, GivesPtcentrsPointOnSeededContours) {
  std::mt19937 rng(5150);
  auto room = std::make_unique<CentreRoom>();
  for (int kind = 0; kind < 5; ++kind) {
    for (int trial = 0; trial < (kind == 1 ? 6 : 30); ++trial) {
      const Poly p = make(rng, kind);
      ASSERT_LE(p.n(), 5000);
      Centre plain, own;
      ptcentr(p.n(), p.x.data(), p.y.data(), plain.x, plain.y, plain.d);
      ASSERT_TRUE(ptcentr_in(*room, p.n(), p.x.data(), p.y.data(), own.x, own.y, own.d));
      ASSERT_TRUE(same(own, plain)) << "kind " << kind << " trial " << trial << ": (" << own.x << ", " << own.y
                                    << ", " << own.d << ") against (" << plain.x << ", " << plain.y << ", "
                                    << plain.d << ")";
    }
  }
}

TEST(PolygonsCentreRoom, RaisesThePlainScansFloatingPointExceptions) {
  // Callers on threads hand a contour back when the fast scan raises an
  // exception, for the plain one to meet it: both must raise the same.
  struct Case {
    const char* name;
    float x, y;  // replaces the third point of a square
    float mx;    // a point after a marker, 0 for none
  } cases[] = {
      {"a point not a number", std::numeric_limits<float>::quiet_NaN(), 3.0f, 0.0f},
      {"an infinite point", std::numeric_limits<float>::infinity(), 3.0f, 0.0f},
      {"squares beyond the range", 3.0e20f, 3.0e20f, 0.0f},
      {"a huge point after a marker", 10.0f, 10.0f, 1.0e30f},
      {"an ordinary square", 10.0f, 10.0f, 0.0f},
  };
  auto room = std::make_unique<CentreRoom>();
  constexpr int kTrapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Poly p;
    p.add(0.0f, 0.0f);
    p.add(10.0f, 0.0f);
    p.add(k.x, k.y);
    p.add(0.0f, 10.0f);
    p.add(0.0f, 0.0f);
    if (k.mx != 0.0f) {
      p.add(kMarker, kMarker);
      p.add(k.mx, 1.0f);
      p.add(k.mx, 2.0f);
    }
    Centre plain, own;
    std::feclearexcept(FE_ALL_EXCEPT);
    ptcentr(p.n(), p.x.data(), p.y.data(), plain.x, plain.y, plain.d);
    const int plain_flags = std::fetestexcept(kTrapped);
    std::feclearexcept(FE_ALL_EXCEPT);
    ASSERT_TRUE(ptcentr_in(*room, p.n(), p.x.data(), p.y.data(), own.x, own.y, own.d));
    const int own_flags = std::fetestexcept(kTrapped);
    std::feclearexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(own_flags, plain_flags);
    EXPECT_TRUE(same(own, plain)) << own.x << " " << own.y << " " << own.d << " against " << plain.x << " "
                                  << plain.y << " " << plain.d;
  }
}

TEST(PolygonsCentreRoom, MoreThanTheCapacityIsRefusedWithoutAStop) {
  std::mt19937 rng(77);
  Poly p;
  rippled(rng, p, 0.0f, 0.0f, 10.0f, 5001);
  auto room = std::make_unique<CentreRoom>();
  Centre c;
  EXPECT_FALSE(ptcentr_in(*room, p.n(), p.x.data(), p.y.data(), c.x, c.y, c.d));
  p.x.resize(5000);
  p.y.resize(5000);
  EXPECT_TRUE(ptcentr_in(*room, p.n(), p.x.data(), p.y.data(), c.x, c.y, c.d));
}

TEST(PolygonsCentreRoom, RoomsOnSeveralThreadsAtOnceGiveThePlainPoints) {
  std::mt19937 rng(9001);
  std::vector<Poly> polys;
  std::vector<Centre> plain;
  for (int k = 0; k < 60; ++k) {
    polys.push_back(make(rng, k % 5 == 1 ? 0 : k % 5));
    Centre c;
    ptcentr(polys.back().n(), polys.back().x.data(), polys.back().y.data(), c.x, c.y, c.d);
    plain.push_back(c);
  }
  constexpr int kThreads = 4;
  std::vector<std::vector<Centre>> got(kThreads, std::vector<Centre>(polys.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto room = std::make_unique<CentreRoom>();
      for (std::size_t k = 0; k < polys.size(); ++k) {
        const std::size_t i = (k + static_cast<std::size_t>(t) * 15) % polys.size();
        Centre& c = got[static_cast<std::size_t>(t)][i];
        (void)ptcentr_in(*room, polys[i].n(), polys[i].x.data(), polys[i].y.data(), c.x, c.y, c.d);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < polys.size(); ++i) {
      ASSERT_TRUE(same(got[static_cast<std::size_t>(t)][i], plain[i])) << "thread " << t << " contour " << i;
    }
  }
}

}  // namespace
}  // namespace calclib
