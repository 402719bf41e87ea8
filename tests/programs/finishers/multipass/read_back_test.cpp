// The points that strategy 710 takes for its reordering as its passes write
// them, made from the values (read_back_point) against the plain path, which
// reads each composed result line: the same points, bit for bit, over seeded
// points of every kind (two or three decimals, fields that run into each
// other, digits past what a float holds exactly, halves, zeros of either
// sign).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>

#include "calclib/outilres.h"
#include "programs/finishers/multipass/multipass.h"
#include "tests/support/plain_path.h"

namespace {

float any_coordinate(std::mt19937& rng) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  switch (rng() % 10) {
    case 0: return unit(rng) * 99999.0f;                  // wide: fields that touch
    case 1: return -9999.9995f + unit(rng) * 0.002f;      // about where the line drops to two decimals
    case 2: return 99999.99f;                             // marker coordinate
    case 3: return static_cast<float>(static_cast<int>(rng() % 400001) - 200000) * 0.0005f;   // halves
    case 4: return rng() % 2 ? 0.0f : -0.0f;
    case 5: return unit(rng) * 0.0006f;                   // rounds to zero
    case 6: return std::nextafter(16777.216f, rng() % 2 ? 1e9f : 0.0f) * (rng() % 2 ? 1.0f : -1.0f);
    case 7: return unit(rng) * 160000.0f;                 // past 2^24 digits at two decimals
    default: return unit(rng) * 500.0f;
  }
}

std::int32_t any_code(std::mt19937& rng) {
  const std::int32_t codes[] = {-1003, -1002, -1001, -1006, -99999, 999999, 0, 12345, -5};
  return codes[rng() % std::size(codes)];
}

TEST(ReadBackPoint, GivesThePointThatTheLineReadsAs) {
  std::mt19937 rng(710710);
  int composed = 0;
  for (int trial = 0; trial < 200000; ++trial) {
    const float x = any_coordinate(rng), y = any_coordinate(rng), z = any_coordinate(rng);
    const std::int32_t code = any_code(rng);
    std::string line;
    if (!calclib::compose_point_line(x, y, z, code, line)) continue;
    ++composed;
    const auto [plain, fast] = testsupport::plain_and_fast([&] {
      multipass::LinePoint p{1.5f, 2.5f, 3.5f, 77};
      const bool read = multipass::read_back_point(line, x, y, z, code, p);
      return std::make_tuple(read, std::bit_cast<std::uint32_t>(p.x), std::bit_cast<std::uint32_t>(p.y),
                             std::bit_cast<std::uint32_t>(p.z), p.code);
    });
    ASSERT_EQ(plain, fast) << "[" << line << "]";
  }
  EXPECT_GT(composed, 100000);
}

TEST(ReadBackPoint, FieldsThatRunTogetherReadAsTheLineDoes) {
  // A wide z against a six-digit code: the line's last two values read as one.
  const struct {
    float x, y, z;
    std::int32_t code;
  } cases[] = {{1.0f, 2.0f, -12345.678f, -99999}, {-99999.99f, 1.0f, 2.0f, -1003}, {1.0f, 123456.78f, 3.0f, 999999}};
  for (const auto& c : cases) {
    std::string line;
    ASSERT_TRUE(calclib::compose_point_line(c.x, c.y, c.z, c.code, line));
    const auto [plain, fast] = testsupport::plain_and_fast([&] {
      multipass::LinePoint p;
      const bool read = multipass::read_back_point(line, c.x, c.y, c.z, c.code, p);
      return std::make_tuple(read, std::bit_cast<std::uint32_t>(p.x), std::bit_cast<std::uint32_t>(p.y),
                             std::bit_cast<std::uint32_t>(p.z), p.code);
    });
    EXPECT_EQ(plain, fast) << "[" << line << "]";
  }
}

}  // namespace
