// Offsets of point lists compared bit for bit: the loops of deccont with
// the crossing search and the kept segment lists of the contour tests
// switched on or off.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calclib/offset.h"

namespace calclib::offset_compare {

inline constexpr float kMark = 99999.0f;

struct PointList {
  std::vector<float> x, y;
  void point(double px, double py) {
    x.push_back(static_cast<float>(px));
    y.push_back(static_cast<float>(py));
  }
  void mark() {
    x.push_back(kMark);
    y.push_back(kMark);
  }
};

// A star of `spikes` spikes of radius 50 and inner corners at random radii,
// `per` points along each edge (collinear runs), closed and marked.
inline PointList star(std::mt19937& rng, int spikes, int per) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  PointList p;
  std::vector<double> cx, cy;
  for (int i = 0; i < 2 * spikes; ++i) {
    const double t = M_PI * i / spikes;
    const double rr = i % 2 == 0 ? 50.0 : 50.0 * (0.3 + 0.6 * u(rng));
    cx.push_back(rr * std::cos(t));
    cy.push_back(rr * std::sin(t));
  }
  for (std::size_t i = 0; i < cx.size(); ++i) {
    const std::size_t j = (i + 1) % cx.size();
    for (int k = 0; k < per; ++k) p.point(cx[i] + (cx[j] - cx[i]) * k / per, cy[i] + (cy[j] - cy[i]) * k / per);
  }
  p.point(cx[0], cy[0]);
  p.mark();
  return p;
}

// A staircase on a unit lattice up from (0, 0) to the right, steps of unit
// width and random rises of 1 to max_rise, back along a flat top `top`
// above the last step; closed and marked.
inline PointList staircase(std::mt19937& rng, int steps, int max_rise, int top) {
  std::uniform_int_distribution<int> rise(1, max_rise);
  PointList p;
  int x = 0, y = 0;
  p.point(0, 0);
  for (int i = 0; i < steps; ++i) {
    x += 1;
    p.point(x, y);
    y += rise(rng);
    p.point(x, y);
  }
  p.point(x, y + top);
  p.point(0, y + top);
  p.point(0, 0);
  p.mark();
  return p;
}

struct Result {
  std::int32_t m = 0, code = 0;
  std::vector<float> x, y;
};

// deccont over p by d: through the pair search (plain) or the grids, with
// the contour tests' lists kept or gathered anew (reuse); both switches
// back to their defaults afterwards.
inline Result offset_of(const PointList& p, float d, bool plain, bool reuse = true) {
  offset::use_plain_crossing_search(plain);
  offset::reuse_near_lists(reuse);
  Result r;
  r.x.assign(offset_capacity, 0.0f);
  r.y.assign(offset_capacity, 0.0f);
  const auto n = static_cast<std::int32_t>(p.x.size());
  deccont(d, n, p.x.data(), p.y.data(), r.m, r.x.data(), r.y.data(), r.code);
  offset::use_plain_crossing_search(false);
  offset::reuse_near_lists(true);
  r.x.resize(static_cast<std::size_t>(std::max(r.m, 0)));
  r.y.resize(static_cast<std::size_t>(std::max(r.m, 0)));
  return r;
}

inline void expect_same(const Result& a, const Result& b, const std::string& what) {
  ASSERT_EQ(a.code, b.code) << what;
  ASSERT_EQ(a.m, b.m) << what;
  ASSERT_EQ(0, std::memcmp(a.x.data(), b.x.data(), a.x.size() * sizeof(float))) << what;
  ASSERT_EQ(0, std::memcmp(a.y.data(), b.y.data(), a.y.size() * sizeof(float))) << what;
}

}  // namespace calclib::offset_compare
