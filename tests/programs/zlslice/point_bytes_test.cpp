// The point store's records written from the points' own bytes are those
// the plain encoding gives (4-byte little-endian x, y, z), for seeded random
// points of every kind of float a coordinate can be.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "programs/zlslice/sections.h"
#include "programs/zlslice/slicer_files.h"

namespace zlslice {
namespace {

float random_coordinate(std::mt19937& rng) {
  switch (rng() % 6) {
    case 0: return -0.0f;
    case 1: return std::numeric_limits<float>::denorm_min() * static_cast<float>(rng() % 1000);
    case 2: return std::numeric_limits<float>::max() * (rng() % 2 == 0 ? 1.0f : -1.0f);
    case 3: return 99999.0f;
    default: return std::bit_cast<float>(static_cast<std::uint32_t>(rng()) & 0xbf7fffffu);   // finite
  }
}

TEST(PointBytes, TheStoresOwnBytesAreThePlainEncoding) {
  std::mt19937 rng(8086);
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{5000}}) {
    SCOPED_TRACE(n);
    std::vector<Point3> points(n);
    for (Point3& p : points) p = {random_coordinate(rng), random_coordinate(rng), random_coordinate(rng)};
    std::string plain;
    encode_points(points.data(), n, plain);
    ASSERT_EQ(plain.size(), n * kPointBytes);
    // The plain encoding itself: least significant byte first.
    for (std::size_t k = 0; k < n; ++k) {
      const float v[3] = {points[k].x, points[k].y, points[k].z};
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t w = std::bit_cast<std::uint32_t>(v[c]);
        for (int b = 0; b < 4; ++b) {
          ASSERT_EQ(static_cast<unsigned char>(plain[k * kPointBytes + static_cast<std::size_t>(4 * c + b)]),
                    static_cast<unsigned char>(w >> (8 * b)));
        }
      }
    }
    std::string scratch = "left over";
    const std::string_view fast = point_bytes(points.data(), n, scratch);
    EXPECT_TRUE(fast == plain);
    slicer_files::set_plain_reading_for_tests(true);
    std::string scratch2;
    const std::string_view encoded = point_bytes(points.data(), n, scratch2);
    slicer_files::set_plain_reading_for_tests(false);
    EXPECT_TRUE(encoded == plain);
    EXPECT_EQ(encoded.data(), scratch2.data());
  }
}

}  // namespace
}  // namespace zlslice
