// The numeric fit check of a result-file point against composing its line:
// both must decide alike for every coordinate and code, on seeded random
// points and on every float a few steps either side of each place where a
// field fills up or the line changes to two decimals, and on the special
// values. On the same points the line composed field by field (into a
// string or a buffer) is the one the format's general conversion makes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "calclib/outilres.h"
#include "services/formats.h"

namespace calclib {
namespace {

// Each float within `steps` ulps of v (v included).
std::vector<float> around(float v, int steps) {
  std::vector<float> out{v};
  float up = v;
  float down = v;
  for (int i = 0; i < steps; ++i) {
    up = std::nextafter(up, std::numeric_limits<float>::infinity());
    down = std::nextafter(down, -std::numeric_limits<float>::infinity());
    out.push_back(up);
    out.push_back(down);
  }
  return out;
}

std::vector<float> edge_values() {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> v{0.0f,
                       -0.0f,
                       std::numeric_limits<float>::quiet_NaN(),
                       -std::numeric_limits<float>::quiet_NaN(),
                       kInf,
                       -kInf,
                       std::numeric_limits<float>::max(),
                       std::numeric_limits<float>::lowest(),
                       std::numeric_limits<float>::denorm_min(),
                       -std::numeric_limits<float>::denorm_min(),
                       std::numeric_limits<float>::min(),
                       -std::numeric_limits<float>::min(),
                       kMarkerCoordinate};
  // Widest values of three decimals (with and without the sign), of two
  // decimals, the change to two decimals, and the rounding to zero or to the
  // first digit.
  for (const float b : {999999.9995f, 99999.9995f, 9999999.995f, 999999.995f, 90000.0f, 10000.0f, 0.0005f, 0.005f,
                        0.0015f, 1e9f, 1e8f, 1e7f, 1e6f, 1e5f, 99999.99f}) {
    for (const float s : {b, -b}) {
      for (const float f : around(s, 6)) v.push_back(f);
    }
  }
  return v;
}

std::vector<std::int32_t> edge_codes() {
  return {0,       -1,      kCodeLink, kCodeEntry, kCodeContour, kCodeContourEnd, kCodeStartMinus, kCodeStartPlus,
          -99999,  -100000, -99998,    999999,     1000000,      999998,          1,               -9999,
          std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
}

void expect_same(float x, float y, float z, std::int32_t code) {
  const bool fast = point_line_fits(x, y, z, code);
  const bool plain = point_line_fits_by_composing(x, y, z, code);
  if (fast != plain) {
    ADD_FAILURE() << "point (" << x << ", " << y << ", " << z << ", " << code << "): numeric check " << fast
                  << ", composed line " << plain;
  }
  std::string general;
  services::formats::set_plain_path_for_tests(true);
  const bool composes = compose_point_line(x, y, z, code, general);
  services::formats::set_plain_path_for_tests(false);
  std::string line;
  const bool composed = compose_point_line(x, y, z, code, line);
  char room[kPointLineRoom];
  const int n = point_line_into(x, y, z, code, room);
  const std::string into = n >= 0 ? std::string(room, static_cast<std::size_t>(n)) : "(none)";
  if (composed != composes || (composes && (line != general || into != general)) || (!composes && n != -1)) {
    ADD_FAILURE() << "point (" << x << ", " << y << ", " << z << ", " << code << "): general \"" << general
                  << "\" (" << composes << "), by fields \"" << line << "\" (" << composed << "), into \"" << into
                  << "\"";
  }
}

// Every edge value in each of the three places, with the others taken from
// values that keep three decimals, force two (z of 90000, a coordinate of
// -10000) or sit at an edge themselves, and every edge code.
TEST(PointFitCheck, AgreesAtEveryEdge) {
  const std::vector<float> edges = edge_values();
  const std::vector<std::int32_t> codes = edge_codes();
  const std::vector<float> others{0.0f, 1.25f, -3.5f, 90000.0f, -10000.0f, 999999.9f, -99999.99f};
  for (const float e : edges) {
    for (const float o : others) {
      for (const float z : others) {
        expect_same(e, o, z, kCodeContour);
        expect_same(o, e, z, kCodeLink);
        expect_same(o, z, e, kCodeEntry);
      }
    }
    for (const std::int32_t c : codes) {
      expect_same(e, 0.0f, 0.0f, c);
      expect_same(0.0f, 0.0f, e, c);
    }
  }
  for (const std::int32_t c : codes) {
    for (const float z : others) expect_same(1.0f, -2.0f, z, c);
  }
}

// Seeded random points: any bit pattern, magnitudes spread over the decades
// around the field limits, and values on the field's grid and its halves.
TEST(PointFitCheck, AgreesOnRandomPoints) {
  std::mt19937 rng(20270102u);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::uniform_real_distribution<double> decade(-4.0, 8.0);
  std::uniform_int_distribution<std::int64_t> grid(-2000000000LL, 2000000000LL);
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<std::int32_t> code(-200000, 2000000);
  const auto coordinate = [&]() -> float {
    switch (kind(rng)) {
      case 0: {
        const std::uint32_t b = bits(rng);
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
      }
      case 1: {
        const double m = std::pow(10.0, decade(rng));
        return static_cast<float>(bits(rng) % 2 ? m : -m);
      }
      case 2:
        return static_cast<float>(static_cast<double>(grid(rng)) / 1000.0 + 0.0005);
      default:
        return static_cast<float>(static_cast<double>(grid(rng)) / 200.0);
    }
  };
  for (int i = 0; i < 300000; ++i) {
    const float x = coordinate();
    const float y = coordinate();
    const float z = coordinate();
    expect_same(x, y, z, i % 3 == 0 ? code(rng) : kCodeContour);
  }
}

}  // namespace
}  // namespace calclib
