// The checked float-to-integer conversion of file values: every value a
// 4-byte integer holds converts toward zero, everything else is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "calclib/maths.h"

TEST(MathsIntegers, CheckedIntRefusesNanInfinitiesAndValuesOutOfRange) {
  struct Case {
    float v;
    bool ok;
    std::int32_t want;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {12.9f, true, 12},
      {-12.9f, true, -12},
      {-2147483648.0f, true, -2147483647 - 1},
      {2147483520.0f, true, 2147483520},  // the largest float below 2^31
      {2147483648.0f, false, 7},
      {-2147483904.0f, false, 7},
      {1e38f, false, 7},
      {-1e38f, false, 7},
      {inf, false, 7},
      {-inf, false, 7},
      {std::numeric_limits<float>::quiet_NaN(), false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    std::int32_t out = 7;
    EXPECT_EQ(calclib::checked_int(c.v, out), c.ok);
    EXPECT_EQ(out, c.want);
  }
}
