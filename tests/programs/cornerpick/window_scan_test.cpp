// The window's ends carried from line to line against the plain scan from
// line 1, on seeded tables: increasing coordinates with repeats, unsorted
// ones, values that are not numbers, infinities and negative bands.
#include "programs/cornerpick/window_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace cornerpick {
namespace {

struct Table {
  std::vector<float> c;  // c[j - 1] is line j's coordinate
  std::int64_t reads = 0;
  LineCoordinate coordinate() {
    return [this](std::int32_t j) {
      ++reads;
      return c[static_cast<std::size_t>(j - 1)];
    };
  }
};

std::vector<float> make_lines(std::mt19937& rng, int kind, std::size_t n) {
  std::uniform_real_distribution<float> step(0.0f, 2.0f);
  std::uniform_int_distribution<int> pick(0, 9);
  std::vector<float> c(n);
  float at = -50.0f;
  for (std::size_t j = 0; j < n; ++j) {
    switch (kind) {
      case 0:  // increasing, steps of 0.5 so that ends tie with bounds
        at += 0.5f * static_cast<float>(pick(rng) % 3);
        c[j] = at;
        break;
      case 1:  // increasing, random steps
        at += step(rng);
        c[j] = at;
        break;
      case 2:  // unsorted
        c[j] = std::uniform_real_distribution<float>(-20.0f, 20.0f)(rng);
        break;
      default: {  // mostly increasing, with odd values
        at += step(rng);
        const int p = pick(rng);
        c[j] = p == 0   ? std::numeric_limits<float>::quiet_NaN()
               : p == 1 ? at - 10.0f
               : p == 2 && j % 7 == 0 ? std::numeric_limits<float>::infinity()
               : p == 3 && j % 11 == 0 ? -std::numeric_limits<float>::infinity()
                                       : at;
      }
    }
  }
  return c;
}

TEST(WindowScan, GivesThePlainScansEndsOnSeededTables) {
  std::mt19937 rng(20270102);
  const float bands[] = {0.0f, 0.5f, 1.0f, 3.7f, 10.0f, -1.0f};
  for (int kind = 0; kind < 4; ++kind) {
    for (int trial = 0; trial < 40; ++trial) {
      const auto n = static_cast<std::size_t>(std::uniform_int_distribution<int>(1, 120)(rng));
      Table t{make_lines(rng, kind, n)};
      const auto nlines = static_cast<std::int32_t>(n);
      for (const float band : bands) {
        WindowScan scan;
        // The run's order (lines 2 .. n - 1), then jumps that restart.
        std::vector<std::int32_t> lines;
        for (std::int32_t l = 2; l < nlines; ++l) lines.push_back(l);
        for (int extra = 0; extra < 10; ++extra) {
          lines.push_back(std::uniform_int_distribution<std::int32_t>(1, nlines)(rng));
        }
        for (const std::int32_t line : lines) {
          const float c = t.c[static_cast<std::size_t>(line - 1)];
          const WindowEnds plain = window_ends_plain(nlines, c - band, c + band, t.coordinate());
          const WindowEnds fast = scan.next(line, nlines, c - band, c + band, t.coordinate());
          ASSERT_EQ(fast.lo, plain.lo) << "kind " << kind << " trial " << trial << " band " << band
                                       << " line " << line;
          ASSERT_EQ(fast.hi, plain.hi) << "kind " << kind << " trial " << trial << " band " << band
                                       << " line " << line;
        }
      }
    }
  }
}

TEST(WindowScan, EndsOfHandPickedWindows) {
  // Lines at 0, 1, 1, 2, 5: lo is the first line above c - band, hi the
  // line before the first above c + band.
  Table t{{0.0f, 1.0f, 1.0f, 2.0f, 5.0f}};
  struct Case {
    float low, high;
    std::int32_t lo, hi;
  } cases[] = {
      {-1.0f, 1.0f, 1, 3},  // bound equal to a coordinate: not above it
      {0.0f, 2.0f, 2, 4},
      {1.0f, 4.0f, 4, 4},
      {4.0f, 9.0f, 5, 5},
      {6.0f, 9.0f, 0, 5},   // nothing above low
      {3.0f, 1.5f, 0, 3},   // negative band: no line above low before the stop
  };
  for (const Case& c : cases) {
    WindowScan scan;
    const WindowEnds e = scan.next(2, 5, c.low, c.high, t.coordinate());
    EXPECT_EQ(e.lo, c.lo) << c.low << " " << c.high;
    EXPECT_EQ(e.hi, c.hi) << c.low << " " << c.high;
  }
}

TEST(WindowScan, ARunOverIncreasingLinesReadsEachLineAFewTimes) {
  const std::int32_t n = 30000;
  Table t;
  for (std::int32_t j = 0; j < n; ++j) t.c.push_back(0.25f * static_cast<float>(j));
  WindowScan scan;
  for (std::int32_t line = 2; line < n; ++line) {
    const float c = t.c[static_cast<std::size_t>(line - 1)];
    (void)scan.next(line, n, c - 2.0f, c + 2.0f, t.coordinate());
  }
  // Each scan passes every line once and rereads the line it stops at.
  EXPECT_LT(t.reads, 5 * static_cast<std::int64_t>(n));
}

}  // namespace
}  // namespace cornerpick
