// Contour offsetting refuses a distance that gives no offset: 0, below 0 or
// not a number end with code 5, never with "nothing left" (m = 0, code 0),
// which a caller takes for a pocket that is finished.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "calclib/offset.h"

namespace calclib {
namespace {

TEST(OffsetDeccont, DistanceWithoutAnOffsetIsRefused) {
  // Counter-clockwise 100 x 100 square and a clockwise island in it.
  const std::vector<float> x{0, 100, 100, 0, 0, 99999, 40, 40, 60, 60, 40, 99999};
  const std::vector<float> y{0, 0, 100, 100, 0, 99999, 40, 60, 60, 40, 40, 99999};
  const std::int32_t n = static_cast<std::int32_t>(x.size());
  std::vector<float> xo(offset_capacity, -1.0f), yo(offset_capacity, -1.0f);
  struct Case {
    const char* what;
    float d;
    std::int32_t code;
  };
  const Case cases[] = {
      {"zero", 0.0f, 5},
      {"negative", -5.0f, 5},
      {"not a number", std::numeric_limits<float>::quiet_NaN(), 5},
      {"minus zero", -0.0f, 5},
      {"small", 0.5f, 0},
      {"ordinary", 10.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    offset::reset_for_tests();
    std::int32_t m = -1, code = -1;
    deccont(c.d, n, x.data(), y.data(), m, xo.data(), yo.data(), code);
    EXPECT_EQ(code, c.code);
    if (c.code != 0) {
      EXPECT_EQ(m, 0);
    } else {
      EXPECT_GT(m, 0);  // two loops with their markers
    }
  }
}

}  // namespace
}  // namespace calclib
