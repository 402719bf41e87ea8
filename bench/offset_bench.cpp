// Times one offset of a closed contour (deccont): a rippled pocket boundary
// of n vertices moved inwards by d. Prints the vertices, the loops' points,
// the result code, the best time of the repeats and the vertices per second.
//
// usage: offset_bench [vertices] [distance] [ripples] [repeats]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "calclib/offset.h"

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 9900;
  const float d = argc > 2 ? static_cast<float>(std::atof(argv[2])) : 2.0f;
  const int ripples = argc > 3 ? std::atoi(argv[3]) : 10;
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
  if (n < 4 || repeats < 1) return 2;
  std::vector<float> x, y;
  const double pi = std::acos(-1.0);
  for (int i = 0; i < n - 1; ++i) {
    const double a = 2.0 * pi * i / (n - 1);
    const double r = 100.0 + 5.0 * std::sin(ripples * a);
    x.push_back(static_cast<float>(r * std::cos(a)));
    y.push_back(static_cast<float>(r * std::sin(a)));
  }
  x.push_back(x[0]);
  y.push_back(y[0]);
  x.push_back(99999.0f);
  y.push_back(99999.0f);
  std::vector<float> xo(calclib::offset_capacity), yo(calclib::offset_capacity);
  const auto count = static_cast<std::int32_t>(x.size());
  std::int32_t m = 0, code = 0;
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    calclib::deccont(d, count, x.data(), y.data(), m, xo.data(), yo.data(), code);
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  std::printf("offset %d vertices by %g: %d points, code %d, %.2f ms, %.0f vertices/s\n", n,
              static_cast<double>(d), m, code, best * 1000.0, n / best);
  return 0;
}
