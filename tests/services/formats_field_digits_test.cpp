// Fixed and integer fields at the edges of the shortcuts' digit making
// against the plain path: scaled values at the limit of the shortcut (10^15),
// from 2^23 on (where a float is an integer), subnormals and halves; widths
// around the nine and eight characters the digits are made in; integer
// fields of every width to 17 with minimum digits, around the powers of ten.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "services/formats.h"
#include "tests/support/plain_path.h"

namespace {

using services::IoStatus;
using testsupport::plain_and_fast;

// Floats near each power of ten, each power of two from 2^-20 to 2^60 and
// the limit 10^15 / 10^d, with their neighbours and both signs.
std::vector<float> edge_floats(int d) {
  std::vector<float> centres;
  for (int p = -12; p <= 18; ++p) centres.push_back(std::pow(10.0f, static_cast<float>(p)));
  for (int p = -20; p <= 60; ++p) centres.push_back(std::ldexp(1.0f, p));
  centres.push_back(static_cast<float>(1e15 / std::pow(10.0, d)));
  centres.push_back(std::numeric_limits<float>::denorm_min());
  centres.push_back(std::numeric_limits<float>::min());
  centres.push_back(std::numeric_limits<float>::max());
  centres.push_back(0.5f / std::pow(10.0f, static_cast<float>(d)));   // the half of the last decimal
  std::vector<float> out;
  for (const float c : centres) {
    float below = c, above = c;
    for (int k = 0; k < 4; ++k) {
      out.insert(out.end(), {below, above, -below, -above});
      below = std::nextafter(below, 0.0f);
      above = std::nextafter(above, std::numeric_limits<float>::infinity());
    }
  }
  return out;
}

TEST(FieldDigits, FixedFieldsAtTheEdgesMatchThePlainPath) {
  const int widths[] = {0, 1, 7, 8, 9, 10, 11, 16, 17, 18, 25, 64};
  for (int d = 0; d <= 10; ++d) {
    for (const float f : edge_floats(d)) {
      for (const int w : widths) {
        const std::string format = "(F" + std::to_string(w) + "." + std::to_string(d) + ")";
        const auto [plain, fast] = plain_and_fast([&] {
          std::string text;
          const IoStatus st = services::format_text(format, {f}, text);
          return std::make_pair(st, text);
        });
        ASSERT_EQ(plain, fast) << format << " of " << std::bit_cast<std::uint32_t>(f);
      }
    }
  }
}

TEST(FieldDigits, IntegerFieldsOfEveryWidthMatchThePlainPath) {
  std::vector<std::int32_t> values = {0, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
  for (std::int64_t p = 1; p <= 1000000000; p *= 10) {
    for (std::int64_t k = -2; k <= 2; ++k) {
      values.push_back(static_cast<std::int32_t>(p + k));
      values.push_back(static_cast<std::int32_t>(-(p + k)));
    }
  }
  for (const std::int32_t v : values) {
    for (int w = 0; w <= 17; ++w) {
      for (int m = -1; m <= 9; ++m) {
        const std::string format =
            "(I" + std::to_string(w) + (m >= 0 ? "." + std::to_string(m) : std::string()) + ",I3)";
        const auto [plain, fast] = plain_and_fast([&] {
          std::string text;
          const IoStatus st = services::format_text(format, {v, std::int32_t{-7}}, text);
          return std::make_pair(st, text);
        });
        ASSERT_EQ(plain, fast) << format << " of " << v;
      }
    }
  }
}

}  // namespace
