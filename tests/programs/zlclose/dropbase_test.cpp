#include "programs/zlclose/dropbase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/programs/zlclose/facebase_fixture.h"
#include "services/console.h"
#include "tests/support/stdio_capture.h"

namespace zlclose::testing {
namespace {

constexpr float kTol = 0.06f;   // sampling tolerance after the open

class DropTest : public FaceBaseTest {
 protected:
  float drop(float x, float y, float d = 0.0f) {
    float z = 12345.0f;
    std::int32_t stop = 7;
    descpt(x, y, d, z, stop);
    EXPECT_EQ(stop, 0);
    return z;
  }
};

Element flat(float z, float offset = 0.0f, float half = 50.0f) {
  Element e;
  e.offset = offset;
  e.polygons = {rectangle(-half, half, -half, half, z)};
  return e;
}

// The plane z = x tan(alpha) over [-40, 40] x [-40, 40].
Element tilted(float alpha) {
  const float t = std::tan(alpha);
  Element e;
  e.polygons = {Polygon{{-std::sin(alpha), 0.0f, std::cos(alpha)},
                        {{-40, -40, -40 * t}, {40, -40, 40 * t}, {40, 40, 40 * t}, {-40, 40, -40 * t},
                         {-40, -40, -40 * t}}}};
  return e;
}

TEST_F(DropTest, BallAndTorusOnAFlatFace) {
  base({flat(5.0f, 0.5f)});
  struct Case {
    const char* name;
    float rc, a, d, x, y, want;
  };
  for (const Case& c : std::vector<Case>{{"ball", 3, 0, 0, 0, 0, 8.5f},
                                         {"ball elsewhere", 3, 0, 0, 10, -7, 8.5f},
                                         {"ball, negative offset", 3, 0, -1, 2, 3, 7.5f},
                                         {"torus", 2, 3, 0, -4, 6, 7.5f}}) {
    SCOPED_TRACE(c.name);
    initob(c.rc, c.a, 1);
    EXPECT_NEAR(drop(c.x, c.y, c.d), c.want, 1e-4f);
  }
}

TEST_F(DropTest, BallAndTorusOnATiltedFace) {
  const float alpha = 0.5235988f;   // 30 degrees
  base({tilted(alpha)});
  const float t = std::tan(alpha);
  const float c = std::cos(alpha);
  struct Case {
    const char* name;
    float rc, a, x, want;
  };
  // Ball: the centre stays rc / cos above the plane. Torus: the tube centre
  // touching uphill stands a further a tan above it.
  for (const Case& k : std::vector<Case>{{"ball", 3, 0, 0, 3 / c},
                                         {"ball uphill", 3, 0, 10, 10 * t + 3 / c},
                                         {"torus", 2, 3, 0, 2 / c + 3 * t},
                                         {"torus downhill", 2, 3, -12, -12 * t + 2 / c + 3 * t}}) {
    SCOPED_TRACE(k.name);
    initob(k.rc, k.a, 1);
    EXPECT_NEAR(drop(k.x, 0.0f), k.want, 2e-4f);
  }
}

TEST_F(DropTest, EdgeAndVertexContacts) {
  // A ball one unit outside a top edge touches the edge: 10 + sqrt(9 - 1),
  // at most the sampling tolerance higher.
  Element block;
  block.polygons = {rectangle(-20, 0, -20, 20, 10)};
  // A torus over a small face stands on its edges within its flat part.
  Element small;
  small.polygons = {rectangle(99, 100, 99, 100, 4)};
  base({block, small});
  initob(3.0f, 0.0f, 1);
  const float edge = drop(1.0f, 0.0f);
  EXPECT_GE(edge, 10.0f + std::sqrt(8.0f) - 1e-4f);
  EXPECT_LE(edge, 10.0f + std::sqrt(8.0f) + 0.1f);
  initob(2.0f, 3.0f, 1);
  EXPECT_NEAR(drop(99.5f, 99.5f), 4.0f + 2.0f + kTol, 1e-4f);
}

TEST_F(DropTest, NothingMet) {
  base({flat(5.0f, 0.0f, 10.0f)});
  initob(3.0f, 0.0f, 1);
  EXPECT_FLOAT_EQ(drop(200.0f, 0.0f), kNothing);
  std::vector<float> points;
  float zmax = 0.0f, step = 1.0f;
  zmaxseg(200.0f, 0.0f, 200.0f, 30.0f, zmax, 42.0f, 0.0f, step, points);
  EXPECT_FLOAT_EQ(zmax, 42.0f);
  ASSERT_GE(points.size(), 3u);
  EXPECT_FLOAT_EQ(points[2], 42.0f);   // heights of nothing become zdef in the list
}

TEST_F(DropTest, NoBaseFindsNothing) {
  EXPECT_EQ(open_base(), 1);
  initob(3.0f, 0.0f, 1);
  EXPECT_FLOAT_EQ(drop(0.0f, 0.0f), kNothing);
}

TEST_F(DropTest, SegmentOverAStep) {
  // Lower face z = 0 for x < 0, upper face z = 10 for x > 0.
  Element low, high;
  low.polygons = {rectangle(-50, 0, -50, 50, 0)};
  high.polygons = {rectangle(0, 50, -50, 50, 10)};
  base({low, high});
  initob(3.0f, 0.0f, 1);
  std::vector<float> points;
  float zmax = 0.0f, step = 0.5f;
  zmaxseg(-30.0f, 5.0f, 30.0f, 5.0f, zmax, -1000.0f, 0.0f, step, points);
  // Over the upper face; its edge samples, which lie on the face, may stand
  // up to the sampling tolerance higher.
  EXPECT_GE(zmax, 13.0f - 1e-3f);
  EXPECT_LE(zmax, 13.0f + kTol + 1e-3f);
  zmaxseg(-30.0f, 5.0f, -10.0f, 5.0f, zmax, -1000.0f, 0.0f, step, points);
  EXPECT_NEAR(zmax, 3.0f, 1e-3f);
  // Ending 2 short of the step: the ball touches its top edge.
  zmaxseg(-30.0f, 5.0f, -2.0f, 5.0f, zmax, -1000.0f, 0.0f, step, points);
  EXPECT_GE(zmax, 10.0f + std::sqrt(5.0f) - 1e-3f);
  EXPECT_LE(zmax, 10.0f + std::sqrt(5.0f) + 0.1f);
  // The same move along y gives the same heights (the rotation of the segment).
  zmaxseg(-2.0f, 30.0f, -2.0f, -30.0f, zmax, -1000.0f, 0.0f, step, points);
  EXPECT_GE(zmax, 10.0f + std::sqrt(5.0f) - 1e-3f);
  EXPECT_LE(zmax, 10.0f + std::sqrt(5.0f) + 0.1f);
}

TEST_F(DropTest, SegmentPointsChunksAndShortSegments) {
  base({flat(5.0f, 0.0f, 200.0f)});
  initob(3.0f, 0.0f, 1);
  std::vector<float> points;
  std::int32_t count = 0;
  float step = 1.0f;
  descseg(-125.0f, 0.0f, 125.0f, 0.0f, 0.0f, step, points, count);
  // Three chunks of 83.33: 85 points each, the joints counted once.
  EXPECT_EQ(count, 3 * 85 - 3 + 1);
  ASSERT_EQ(points.size(), 3u * static_cast<std::size_t>(count));
  EXPECT_NEAR(points[0], -125.0f, 1e-3f);
  EXPECT_NEAR(points[3 * (count - 1)], 125.0f, 1e-3f);
  for (std::int32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(points[3 * i + 1], 0.0f, 1e-3f);
    EXPECT_NEAR(points[3 * i + 2], 8.0f, 1e-4f);
    if (i > 0) {
      EXPECT_GT(points[3 * i], points[3 * (i - 1)] + 0.5f);
    }
  }
  // A step of 0 becomes 1 in the caller's variable.
  step = 0.0f;
  descseg(0.0f, 0.0f, 0.0f, 10.0f, 0.0f, step, points, count);
  EXPECT_FLOAT_EQ(step, 1.0f);
  EXPECT_EQ(count, 12);
  // Shorter than 0.01: the two ends at the first end's height.
  descseg(1.0f, 2.0f, 1.005f, 2.0f, 0.0f, step, points, count);
  ASSERT_EQ(count, 2);
  const std::vector<float> want = {1.0f, 2.0f, 8.0f, 1.005f, 2.0f, 8.0f};
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(points[static_cast<std::size_t>(k)], want[static_cast<std::size_t>(k)]);
  // A negative step still makes both ends of each chunk.
  step = -4.0f;
  descseg(0.0f, 0.0f, 10.0f, 0.0f, 0.0f, step, points, count);
  EXPECT_EQ(count, 2);
}

TEST_F(DropTest, SampleOverflowStopsTheDrop) {
  // A zigzag of 300 edges along y, sampled every ~0.003 with a tiny tolerance.
  Element z;
  Polygon p;
  for (int i = 0; i <= 300; ++i) p.vertices.push_back({0.0f, i % 2 == 0 ? -0.9f : 0.9f, 0.0f});
  z.polygons = {p};
  base({z});
  const float tiny = 1e-6f;
  fixtol(tiny);
  initob(1.0f, 0.0f, 1);
  float zz = 12345.0f;
  std::int32_t stop = 0;
  const std::string out = testsupport::capture_stdout(dir, [&] { descpt(0.0f, 0.0f, 0.0f, zz, stop); });
  EXPECT_EQ(stop, 1);
  EXPECT_FLOAT_EQ(zz, 12345.0f);
  EXPECT_NE(out.find("ncermax "), std::string::npos);
  std::vector<float> points;
  float zmax = 0.0f, step = 1.0f;
  (void)testsupport::capture_stdout(dir, [&] { zmaxseg(0.0f, -0.5f, 0.0f, 0.5f, zmax, 77.0f, 0.0f, step, points); });
  EXPECT_FLOAT_EQ(zmax, 77.0f);
}

TEST_F(DropTest, ManySectionsPauseBeforeEachFurtherPolygon) {
  // 19003 small triangles across the plane x = 0: one section segment each;
  // the 19002nd and 19003rd polygons find more than 19000 segments.
  Element e;
  for (int i = 0; i < kSegmentPause + 3; ++i) {
    e.polygons.push_back(Polygon{{0, 0, 1}, {{-0.5f, 0, 1}, {0.5f, 0, 1}, {0, 0.01f, 1}, {-0.5f, 0, 1}}});
  }
  base({e});
  initob(3.0f, 0.0f, 1);
  float z = 0.0f;
  std::int32_t stop = 7;
  std::string out;
  testsupport::with_stdin(dir, "", [&] {
    out = testsupport::capture_stdout(dir, [&] { descpt(0.0f, 0.005f, 0.0f, z, stop); });
  });
  EXPECT_EQ(stop, 0);
  std::size_t pauses = 0;
  for (std::size_t at = out.find(services::kPausePrompt); at != std::string::npos;
       at = out.find(services::kPausePrompt, at + 1)) {
    ++pauses;
  }
  EXPECT_EQ(pauses, 2u);
  EXPECT_GE(z, 4.0f - 1e-3f);
  EXPECT_LE(z, 4.0f + kTol + 1e-3f);
}

TEST_F(DropTest, RadiusBelowTheTolerableGivesNoNaN) {
  // off + Reff below -0.2 would make the sample spacing the root of a negative.
  base({flat(5.0f, 0.0f)});
  initob(1.0f, 0.0f, 1);
  const float z = drop(0.0f, 0.0f, -2.0f);
  EXPECT_FALSE(std::isnan(z));
  EXPECT_NEAR(z, 4.0f, 1e-4f);   // the offset face lies 1 below
}

TEST(DropRoutines, SampleSelectionForWindows) {
  std::vector<ContactSample> s = {{0, 0, 1, 0}, {10, 0, 1, 0}, {3, 0, 1, 0}, {-5, 0, 1, 0}, {4.5f, 0, 1, 0}};
  std::int32_t n = 5, sel = 0;
  trisect(s, n, 2.0f, 5.0f, 0.0f, sel);
  // 0 and -5 are left behind and removed; 3 and 4.5 reach [2, 5]; 10 stays.
  EXPECT_EQ(n, 3);
  ASSERT_EQ(sel, 2);
  std::vector<float> ys = {s[0].ys, s[1].ys};
  std::sort(ys.begin(), ys.end());
  EXPECT_FLOAT_EQ(ys[0], 3.0f);
  EXPECT_FLOAT_EQ(ys[1], 4.5f);
  EXPECT_FLOAT_EQ(s[2].ys, 10.0f);
  // A torus reaches a further a: the sample at 0 is selected, not removed.
  std::vector<ContactSample> t = {{10, 0, 1, 0}, {0, 0, 1, 0}};
  n = 2;
  trisect(t, n, 2.0f, 5.0f, 2.0f, sel);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(sel, 1);
  EXPECT_FLOAT_EQ(t[0].ys, 0.0f);
  trisect(t, n, 2.0f, 5.0f, 0.0f, sel);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(sel, 0);
}

TEST(DropRoutines, ContactHeights) {
  const std::vector<float> segs = {0, 1, 4, 5};
  // Ball sample of radius 2 at (1, 4); torus sample L = 1, q = 0 at (7, 2).
  const std::vector<ContactSample> ball = {{1, 4, 2, 0}};
  float z = 0.0f;
  zcontact(1.0f, 0.0f, segs, 1, ball, 1, 0.0f, 1.0f, z);
  EXPECT_NEAR(z, 4.0f + std::sqrt(4.0f + 0.000004f), 1e-5f);
  zcontact(1.0f, 0.0f, segs, 1, ball, 1, 0.0f, 3.5f, z);
  EXPECT_NEAR(z, 4.5f, 1e-5f);   // the segment is higher there
  zcontact(1.0f, 0.0f, segs, 0, ball, 1, 0.0f, 9.0f, z);
  EXPECT_FLOAT_EQ(z, kNothing);
  const std::vector<ContactSample> torus = {{7, 2, 1, 0}};
  zcontact(1.0f, 3.0f, segs, 0, torus, 1, 0.0f, 9.0f, z);
  EXPECT_FLOAT_EQ(z, 3.0f);   // hd 2 <= a: flat part, zs + L
  zcontact(1.0f, 3.0f, segs, 0, torus, 1, 0.0f, 10.5f, z);
  EXPECT_NEAR(z, 2.0f + std::sqrt(1.0f - 0.25f), 1e-5f);
}

TEST(DropRoutines, SegmentRotationRoundTrip) {
  float ux = 0, uy = 0, len = 0, view[9];
  repseg(1.0f, 1.0f, 4.0f, 5.0f, ux, uy, len, view);
  EXPECT_FLOAT_EQ(len, 5.0f);
  float X0 = 0, Ya = 0, X1 = 0, Yb = 0;
  rotpt(ux, uy, 1.0f, 1.0f, X0, Ya);
  rotpt(ux, uy, 4.0f, 5.0f, X1, Yb);
  EXPECT_NEAR(X0, X1, 1e-5f);
  EXPECT_NEAR(Yb - Ya, 5.0f, 1e-5f);
  float x = 0, y = 0;
  rotinv(ux, uy, X1, Yb, x, y);
  EXPECT_NEAR(x, 4.0f, 1e-5f);
  EXPECT_NEAR(y, 5.0f, 1e-5f);
  float p[3] = {4.0f, 5.0f, 2.0f};
  versvue(p, view);   // no frame loaded: the rotation alone
  EXPECT_NEAR(p[0], X1, 1e-5f);
  EXPECT_NEAR(p[1], Yb, 1e-5f);
  EXPECT_FLOAT_EQ(p[2], 2.0f);
}

TEST(DropRoutines, ProfileRaising) {
  std::vector<float> pts = {0, 1, -99999, 1, 2, 9, 2, 3, 9.5f};
  std::int32_t changed = 7;
  relprof(10.0f, pts.data(), 3, changed, 1);
  ASSERT_EQ(changed, 1);
  // The missing height takes zref, 9 rises to the last height 9.5; the ends
  // grow by 0.1, the inner height by 0.2, and x and y change places.
  EXPECT_FLOAT_EQ(pts[2], 10.1f);
  EXPECT_FLOAT_EQ(pts[5], 9.7f);
  EXPECT_FLOAT_EQ(pts[8], 9.6f);
  EXPECT_FLOAT_EQ(pts[0], 1.0f);
  EXPECT_FLOAT_EQ(pts[1], 0.0f);
  std::vector<float> low = {0, 0, 1, 1, 0, 9, 2, 0, 1};
  relprof(0.0f, low.data(), 3, changed, 0);
  EXPECT_EQ(changed, 0);   // zref not above the heights
  std::vector<float> p2 = {0, 0, 1, 1, 0, 0.5f, 2, 0, 2};
  relprof2(5.0f, p2.data(), 3, changed, 0);
  ASSERT_EQ(changed, 1);
  EXPECT_FLOAT_EQ(p2[5], 1.1f);
}

}  // namespace
}  // namespace zlclose::testing
