// The face base and the drop on extreme numbers: counts that would overflow
// 32 bits, edges and segments far longer than any table, ends that are not
// finite. Run under UBSan they show the overflows of a 32-bit count.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "programs/zlclose/dropbase.h"
#include "programs/zlclose/facebase.h"
#include "tests/programs/zlclose/facebase_fixture.h"
#include "tests/support/stdio_capture.h"

namespace zlclose::testing {
namespace {

// Puts a real into word w (1-based) of the last record of a "15R" file.
void set_last_record_word(std::string& dim, int w, float v) {
  std::memcpy(dim.data() + dim.size() - 60 + 4 * (w - 1), &v, 4);
}

TEST_F(FaceBaseTest, WordCountDecodedNearIntMinLeavesNoWords) {
  // Element 3 is the last record: its word 2 (with word 13) also holds the
  // word count of base.res plus 1, here a damaged pair that decodes to
  // INT_MIN. Element 2 is intact.
  FaceBaseFiles f;
  f.elements = {Element{10, 0.0f, {rectangle(0, 1, 0, 1, 0)}}, Element{10, 0.0f, {rectangle(0, 1, 0, 1, 1)}}};
  write(f);
  std::string dim = f.dim;
  set_last_record_word(dim, 2, -0.5f);
  set_last_record_word(dim, 13, -3.0e9f);
  testsupport::write_file(zone("base.dim"), dim);
  ASSERT_EQ(open_base(), 0);
  EXPECT_EQ(face_element_count(), 3);
  // No word is taken from base.res: the count below 0 leaves none.
  float w = -1.0f;
  limot(w, 1);
  EXPECT_FLOAT_EQ(w, 0.0f);
  std::vector<float> points;
  std::int32_t n = 7, pos = 1;
  float normal[3];
  lipoly(points, n, pos, normal);
  EXPECT_EQ(n, 0);
}

using ExtremeDropTest = FaceBaseTest;

TEST_F(ExtremeDropTest, EdgeOfHugeLengthIsSampledWhereItCrossesTheBand) {
  // One face edge from y = -1e12 to 1e12 along x = 0, z = 0 (an x that
  // large would be a break): its samples cannot be numbered in 32 bits, yet
  // the few inside the drop's band give the ball its contact at about the
  // ball radius (plus the tolerance).
  Element e;
  e.polygons = {Polygon{{0, 0, 1}, {{0, -1e12f, 0}, {0, 1e12f, 0}}}};
  base({e});
  initob(3.0f, 0.0f, 1);
  float z = 12345.0f;
  std::int32_t stop = 7;
  const auto start = std::chrono::steady_clock::now();
  descpt(0.0f, 0.0f, 0.0f, z, stop);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(stop, 0);
  EXPECT_GE(z, 3.0f);
  EXPECT_LE(z, 3.0f + 0.06f + 1e-3f);
}

TEST_F(FaceBaseTest, NumbersTheDropCannotUseRefuseTheBaseAtOpen) {
  // A vertex word of base.res, or a word index, box or offset word of
  // base.dim, that is not finite or beyond 1e15: the base is not used
  // (status 1), with a console line naming the word; 1e12 is still a number
  // the drop computes with.
  struct Case {
    const char* name;
    int dim_word;   // 0: word 9 of base.res, else this word of element 2
    float value;
    const char* line;   // nullptr: the base opens
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"vertex not a number", 0, std::nanf(""), " Face base not used: base.res word 9 is out of range"},
      {"vertex infinite", 0, -inf, " Face base not used: base.res word 9 is out of range"},
      {"vertex 1e16", 0, 1e16f, " Face base not used: base.res word 9 is out of range"},
      {"vertex 1e12", 0, 1e12f, nullptr},
      {"box not a number", 4, std::nanf(""), " Face base not used: base.dim record 2 is out of range"},
      {"word index not a number", 1, std::nanf(""), " Face base not used: base.dim record 2 is out of range"},
      {"offset 1e20", 9, 1e20f, " Face base not used: base.dim record 2 is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    FaceBaseFiles f;
    f.elements = {Element{10, 0.0f, {rectangle(0, 1, 0, 1, 0)}}};
    write(f);
    if (c.dim_word != 0) {
      std::string dim = f.dim;
      set_last_record_word(dim, c.dim_word, c.value);
      testsupport::write_file(zone("base.dim"), dim);
    } else {
      // Word 9: the second vertex's y (count, normal, first vertex before it).
      std::string res = f.res;
      std::memcpy(res.data() + res.size() - 4 * 19 + 4 * 8, &c.value, 4);
      testsupport::write_file(zone("base.res"), res);
    }
    std::int32_t st = -7;
    const std::string out = testsupport::capture_stdout(dir, [&] { st = open_base(); });
    if (c.line != nullptr) {
      EXPECT_EQ(st, 1);
      EXPECT_EQ(out, std::string(c.line) + "\n");
      EXPECT_EQ(face_element_count(), 0);
    } else {
      EXPECT_EQ(st, 0);
      EXPECT_EQ(out, "");
    }
  }
}

TEST(EdgeSampling, EdgeThatIsNotFiniteStopsTheDrop) {
  // An edge whose far end is not finite (as a frame far too large can make
  // of a face point) has no sample count: the drop stops as on a full table.
  const float inf = std::numeric_limits<float>::infinity();
  const float pts[] = {-1.0f, 0.0f, 0.0f, 1.0f, 0.0f, inf};
  std::vector<ContactSample> samples;
  std::int32_t nsamp = 0, met = 0, stop = 0;
  testsupport::TempDir dir;
  const std::string out = testsupport::capture_stdout(dir, [&] {
    echarete(pts, 2, -5.0f, 5.0f, -5.0f, 5.0f, 0.0f, 3.0f, 0.0f, 0.0f, samples, nsamp, met, stop);
  });
  EXPECT_EQ(stop, 1);
  EXPECT_EQ(nsamp, 0);
  EXPECT_NE(out.find("ncermax "), std::string::npos);
}

TEST_F(ExtremeDropTest, SegmentsBeyondThePointListGiveNoPointAndTheDefaultHeight) {
  Element flat;
  flat.polygons = {rectangle(-50, 50, -50, 50, 5)};
  base({flat});
  initob(3.0f, 0.0f, 1);
  struct Case {
    const char* name;
    float x1, y1, x2, y2, step;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"ends 2e12 apart", -999999999999.0f, 0.0f, 999999999999.0f, 0.0f, 1.0f},
      {"steps beyond 32 bits", -25.0f, 0.0f, 25.0f, 0.0f, 1e-12f},
      {"an end not finite", 0.0f, 0.0f, inf, 0.0f, 1.0f},
      {"an end not a number", 0.0f, std::nanf(""), 10.0f, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> points;
    std::int32_t count = 7;
    float step = c.step;
    const auto start = std::chrono::steady_clock::now();
    descseg(c.x1, c.y1, c.x2, c.y2, 0.0f, step, points, count);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(count, 0);
    float zmax = 0.0f;
    step = c.step;
    zmaxseg(c.x1, c.y1, c.x2, c.y2, zmax, 77.0f, 0.0f, step, points);
    EXPECT_FLOAT_EQ(zmax, 77.0f);
  }
  // The same face under an ordinary segment.
  std::vector<float> points;
  float zmax = 0.0f, step = 1.0f;
  zmaxseg(-25.0f, 0.0f, 25.0f, 0.0f, zmax, 77.0f, 0.0f, step, points);
  EXPECT_NEAR(zmax, 8.0f, 1e-4f);
}

// The plain walk of the edge sampling: every k = 0..m computed and tested
// against the band, as the sampling is defined.
std::vector<ContactSample> plain_samples(const std::vector<float>& pts, float xlo, float xhi, float ylo, float yhi,
                                         float off, float Reff, float a, float x0, float tol) {
  std::vector<ContactSample> out;
  const float R = off + Reff;
  float L = tol + off + Reff;
  if (L < 0.2f) L = 0.2f;
  const float s = 2.0f * std::sqrt(std::max(L * L - R * R, 0.0f));
  for (std::size_t i = 0; i + 5 < pts.size(); i += 3) {
    const float* p = pts.data() + i;
    const float* q = p + 3;
    if (!(p[0] >= xlo || q[0] >= xlo) || (p[0] > xhi && q[0] > xhi)) continue;
    const float dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
    const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    const std::int64_t m = s > 0.0f ? static_cast<std::int64_t>(len / s) + 1 : 1;
    const float fm = static_cast<float>(m);
    for (std::int64_t k = 0; k <= m; ++k) {
      const float t = static_cast<float>(k) / fm;
      const float x = p[0] + t * dx, y = p[1] + t * dy, z = p[2] + t * dz;
      if (x < xlo || x > xhi || y < ylo || y > yhi) continue;
      const float e = x - x0;
      ContactSample c;
      c.ys = y;
      c.zs = z;
      if (a != 0.0f) {
        c.r = L;
        c.q = e * e;
      } else {
        c.r = std::sqrt(std::max(L * L - e * e, 0.0f));
      }
      out.push_back(c);
    }
  }
  return out;
}

TEST(EdgeSampling, BandRunGivesTheSamplesOfThePlainWalk) {
  // Random polylines of short to very long edges (y and z only beyond the
  // break coordinate), bands centred near one of their points.
  std::mt19937 rng(20270102);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::size_t total = 0, trials_with_samples = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    SCOPED_TRACE(trial);
    const float scales[] = {5.0f, 200.0f, 20000.0f};
    const float scale = scales[trial % 3];
    const float xscale = std::min(scale, 80000.0f);
    auto coord = [&](float sc) { return (unit(rng) * 2.0f - 1.0f) * sc; };
    const int n = 2 + static_cast<int>(unit(rng) * 5.0f);
    std::vector<float> pts;
    for (int i = 0; i < n; ++i) {
      // Some edges along an axis, so that x or y stays fixed.
      const bool straight = unit(rng) < 0.2f && i > 0;
      pts.push_back(straight && unit(rng) < 0.5f ? pts[pts.size() - 3] : coord(xscale));
      pts.push_back(straight ? pts[pts.size() - 3] : coord(scale));
      pts.push_back(coord(scale) / 10.0f);
    }
    const int edge = static_cast<int>(unit(rng) * static_cast<float>(n - 1));
    const float t = unit(rng);
    const float* p = pts.data() + 3 * edge;
    const float x0 = p[0] + t * (p[3] - p[0]) + coord(2.0f);
    const float y0 = p[1] + t * (p[4] - p[1]) + coord(2.0f);
    const float Reff = unit(rng) * 8.0f - 1.0f;
    const float off = unit(rng) < 0.5f ? 0.0f : unit(rng) * 2.0f;
    const float a = unit(rng) < 0.5f ? 0.0f : unit(rng) * 4.0f;
    const float tol = unit(rng) < 0.3f ? 0.02f : 0.06f;
    const float w = unit(rng) * 30.0f;
    const float xlo = x0 - Reff - a - off, xhi = x0 + Reff + a + off;
    const float ylo = y0 - w, yhi = y0 + w;
    fixtol(tol);
    std::vector<ContactSample> got;
    std::int32_t nsamp = 0, met = 0, stop = 0;
    echarete(pts.data(), n, xlo, xhi, ylo, yhi, off, Reff, a, x0, got, nsamp, met, stop);
    ASSERT_EQ(stop, 0);
    const auto want = plain_samples(pts, xlo, xhi, ylo, yhi, off, Reff, a, x0, tol);
    ASSERT_EQ(nsamp, static_cast<std::int32_t>(want.size()));
    total += want.size();
    trials_with_samples += want.empty() ? 0 : 1;
    for (std::size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(std::memcmp(&got[k], &want[k], sizeof(ContactSample)), 0) << k;
    }
  }
  // Most bands hold samples.
  EXPECT_GT(trials_with_samples, 2000u);
  EXPECT_GT(total, 20000u);
  facebase::reset_for_tests();
}

}  // namespace
}  // namespace zlclose::testing
