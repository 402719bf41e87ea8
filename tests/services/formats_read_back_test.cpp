// The value of a fixed field made from the value itself (fixed_read_back)
// against the plain path: the field's text as the general conversion writes
// it, read back by the general free read and fixed-column read, bit for bit,
// over seeded values of every kind at every decimal count it takes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "services/formats.h"

namespace {

using services::In;
using services::IoStatus;

float any_value(std::mt19937& rng, int d) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const float ten = std::pow(10.0f, static_cast<float>(d));
  switch (rng() % 9) {
    case 0: return std::bit_cast<float>(static_cast<std::uint32_t>(rng()));   // NaN, infinities, subnormals
    case 1: {
      // Exact halves of the last decimal and their neighbours.
      const float h = (static_cast<float>(static_cast<int>(rng() % 2000001) - 1000000) + 0.5f) / ten;
      const int step = static_cast<int>(rng() % 3) - 1;
      return step == 0 ? h : std::nextafter(h, step > 0 ? 1e30f : -1e30f);
    }
    case 2: {
      // Around the largest digits a float holds exactly (2^24).
      const float edge = 16777216.0f / ten;
      return std::nextafter(edge, rng() % 2 ? 1e30f : 0.0f) * (rng() % 2 ? 1.0f : -1.0f) +
             static_cast<float>(static_cast<int>(rng() % 5) - 2) / ten;
    }
    case 3: return unit(rng) * 0.6f / ten;   // rounds to zero, either sign
    case 4: return rng() % 2 ? 0.0f : -0.0f;
    case 5: return unit(rng) * 1e15f / ten;  // past the shortcut
    case 6: return 99999.99f;
    default: return unit(rng) * 20000.0f;
  }
}

TEST(FixedReadBack, GivesWhatTheFieldsTextReadsAs) {
  std::mt19937 rng(20270103);
  int made = 0;
  for (int trial = 0; trial < 200000; ++trial) {
    const int d = static_cast<int>(rng() % 11);   // 10 is past what it takes
    const float f = any_value(rng, d);
    float back = 0.0f;
    const bool fast = services::formats::fixed_read_back(f, d, back);
    if (!fast) continue;
    ++made;
    ASSERT_LE(d, 9);
    ASSERT_TRUE(std::isfinite(f));
    services::formats::set_plain_path_for_tests(true);
    std::string text;
    const std::string format = "(F40." + std::to_string(d) + ")";
    ASSERT_EQ(services::format_text(format, {f}, text), IoStatus::Done);
    float free_read = 1.5f;
    float fixed_read = 2.5f;
    const IoStatus free_status = services::read_text_free(text, {In(free_read)});
    const IoStatus fixed_status = services::read_text_by_format(text, format, {In(fixed_read)});
    float plain_back = 3.5f;
    const bool plain_made = services::formats::fixed_read_back(f, d, plain_back);
    services::formats::set_plain_path_for_tests(false);
    ASSERT_FALSE(plain_made);   // the plain path always reads the text
    ASSERT_EQ(free_status, IoStatus::Done) << text;
    ASSERT_EQ(fixed_status, IoStatus::Done) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(free_read))
        << "[" << text << "] of " << std::bit_cast<std::uint32_t>(f);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(fixed_read)) << "[" << text << "]";
  }
  // Most values are made from themselves; those past it are refused above.
  EXPECT_GT(made, 100000);
}

TEST(FixedReadBack, RefusesWhatItCannotMakeExactly) {
  // d outside 0..9, values that are not finite, digits past 2^24.
  const struct {
    float f;
    int d;
  } refused[] = {{1.0f, -1},
                 {1.0f, 10},
                 {std::nanf(""), 3},
                 {INFINITY, 2},
                 {-INFINITY, 0},
                 {16777.216f, 3},
                 {-16777.22f, 3},
                 {167772.17f, 2},
                 {1e9f, 0},
                 {2e7f, 0}};
  for (const auto& r : refused) {
    float back = 7.0f;
    EXPECT_FALSE(services::formats::fixed_read_back(r.f, r.d, back)) << r.f << " d " << r.d;
  }
  // At the edge: 2^24 digits are made, one float further is not.
  float back = 0.0f;
  ASSERT_TRUE(services::formats::fixed_read_back(16777216.0f, 0, back));
  EXPECT_EQ(back, 16777216.0f);
  EXPECT_FALSE(services::formats::fixed_read_back(16777218.0f, 0, back));
  ASSERT_TRUE(services::formats::fixed_read_back(-1677.7216f, 4, back));
  EXPECT_EQ(back, -1677.7216f);
  ASSERT_TRUE(services::formats::fixed_read_back(-0.0004f, 3, back));
  EXPECT_FALSE(std::signbit(back));   // "0.000" reads as +0
}

}  // namespace
