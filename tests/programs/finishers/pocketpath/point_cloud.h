// 3-D points of the analysis stage's tests: the coordinate lists that the
// point grid and the plain height search take.
#pragma once

#include <cstdint>
#include <vector>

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

}  // namespace pockettest
