// 3-D points of the analysis stage's tests: the coordinate lists that the
// point grid and the plain height search take.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "programs/finishers/pocketpath/point_index.h"
#include "programs/finishers/pocketpath/pocketpath.h"

namespace pockettest {

struct Cloud {
  std::vector<float> x, y, z;
  void add(float px, float py, float pz) {
    x.push_back(px);
    y.push_back(py);
    z.push_back(pz);
  }
  std::int32_t n() const { return static_cast<std::int32_t>(x.size()); }
};

using Segment = std::array<float, 4>;   // x1, y1, x2, y2

/// `count` segments starting in [-from, from]^2, each end within `span`
/// of the start along x and y.
inline std::vector<Segment> random_segments(std::mt19937& rng, int count, float from, float span) {
  std::uniform_real_distribution<float> u(-from, from), d(-span, span);
  std::vector<Segment> segments;
  for (int k = 0; k < count; ++k) {
    const float x1 = u(rng), y1 = u(rng);
    segments.push_back({x1, y1, x1 + d(rng), y1 + d(rng)});
  }
  return segments;
}

/// How many segments take from the grid of the cloud, built in parts by
/// `build`, a height other than the plain search's, bit for bit.
inline int heights_differing(const Cloud& c, const std::vector<Segment>& segments,
                             const std::function<void(pocketpath::PointIndex&)>& build) {
  pocketpath::PointIndex grid(c.n(), c.x.data(), c.y.data(), c.z.data(), pocketpath::PointIndex::Deferred::kYes);
  build(grid);
  int differ = 0;
  for (const Segment& s : segments) {
    float plain = 0.0f, h = 0.0f;
    pocketpath::zmaxct(c.n(), c.x.data(), c.y.data(), c.z.data(), s[0], s[1], s[2], s[3], plain);
    grid.zmax(s[0], s[1], s[2], s[3], h);
    if (std::memcmp(&plain, &h, sizeof h) != 0) ++differ;
  }
  return differ;
}

}  // namespace pockettest
