// The geometry utilities of the surface model: hand-computed values and
// degenerate input for each routine.
#include "surface/geomutil.h"

#include "tests/support/stdio_capture.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using surface::chordal_tolerance;

// Aggregate of three floats, so the case tables can write points as brace lists. The operator==
// and PrintTo defined further down let EXPECT_EQ compare whole vectors of points and print them
// readably on a mismatch.
struct P {
  float x, y, z;
};

// The routines read settings that outlive a call: chordal_tolerance(), step_count_factor() and
// offset() return references that several tests assign through. Resetting before and after each
// test keeps one test's tolerance or offset out of the next; the step counts worked out below hold
// for the reset values unless the test sets its own.
class GeomTest : public ::testing::Test {
 protected:
  void SetUp() override { surface::geomutil::reset_for_tests(); }
  void TearDown() override { surface::geomutil::reset_for_tests(); }
};

// Points P0..PN flattened as the step-count routines take them.
std::vector<float> flat(const std::vector<P>& pts) {
  std::vector<float> v;
  for (const P& p : pts) {
    v.push_back(p.x);
    v.push_back(p.y);
    v.push_back(p.z);
  }
  return v;
}

// N + 1 samples of an arc of radius r in the xy plane from angle 0 to a.
std::vector<float> arc(float r, float a, int n) {
  std::vector<P> pts;
  // n counts chords, not points, which matches the last argument of nbpcrb and nbpsrf: arc(r, a,
  // 10) yields 11 points and is passed with 10. n must be positive, since n = 0 would divide zero
  // by zero.
  for (int i = 0; i <= n; ++i) {
    const float t = a * static_cast<float>(i) / static_cast<float>(n);
    pts.push_back({r * std::cos(t), r * std::sin(t), 0.0f});
  }
  return flat(pts);
}

// Regroups three points into one array per axis, the layout rad3pt takes, and hands back the
// radius it writes through its last argument.
float rad(P a, P b, P c) {
  const float xs[3] = {a.x, b.x, c.x};
  const float ys[3] = {a.y, b.y, c.y};
  const float zs[3] = {a.z, b.z, c.z};
  float r = 0.0f;
  surface::rad3pt(xs, ys, zs, r);
  return r;
}

// Same regrouping as rad, for rayyz. The x values still matter although the radius lies in the yz
// plane, because segments that run mostly along x are turned down.
float ryz(P a, P b, P c) {
  const float xs[3] = {a.x, b.x, c.x};
  const float ys[3] = {a.y, b.y, c.y};
  const float zs[3] = {a.z, b.z, c.z};
  float r = 0.0f;
  surface::rayyz(xs, ys, zs, r);
  return r;
}

// The differences are 3, 4 and 12, so the squared distance is 9 + 16 + 144 = 169 and its root 13.
// The pointer form gets a negative coordinate as well: (-3, 0, 4) is 5 from the origin.
TEST_F(GeomTest, Distances) {
  EXPECT_FLOAT_EQ(surface::dist3(1.0f, 2.0f, 3.0f, 4.0f, 6.0f, 15.0f), 13.0f);
  EXPECT_FLOAT_EQ(surface::dis3sq(1.0f, 2.0f, 3.0f, 4.0f, 6.0f, 15.0f), 169.0f);
  const float a[3] = {0.0f, 0.0f, 0.0f};
  const float b[3] = {-3.0f, 0.0f, 4.0f};
  float d = 0.0f;
  surface::dist3p(a, b, d);
  EXPECT_FLOAT_EQ(d, 5.0f);
}

// dstseg gives the perpendicular distance while the foot of the perpendicular lies on the segment,
// ends included, and 1000 otherwise. It does not clamp to the nearer end: (3, 0, 0) is 2 away from
// B and still gives 1000. A segment under 0.01 has no usable direction, so the distance to A is
// returned, here sqrt(9 + 16) = 5.
TEST_F(GeomTest, DistanceToASegment) {
  struct Case {
    const char* what;
    P p, a, b;
    float want;
  };
  const Case cases[] = {
      {"midpoint", {0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, 0.0f},
      {"above the middle", {0, 3, 4}, {-1, 0, 0}, {1, 0, 0}, 5.0f},
      {"beyond the end", {3, 0, 0}, {-1, 0, 0}, {1, 0, 0}, 1000.0f},
      {"before the start", {-1.5f, 0.1f, 0}, {-1, 0, 0}, {1, 0, 0}, 1000.0f},
      {"at the end point", {1, 2, 0}, {-1, 0, 0}, {1, 0, 0}, 2.0f},
      {"segment shorter than 0.01: distance to A", {0, 3, 4}, {0, 0, 0}, {0.005f, 0, 0}, 5.0f},
      {"zero-length segment", {0, 3, 4}, {0, 0, 0}, {0, 0, 0}, 5.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FLOAT_EQ(surface::dstseg(c.p.x, c.p.y, c.p.z, c.a.x, c.a.y, c.a.z, c.b.x, c.b.y, c.b.z), c.want);
  }
}

// The radius follows from half the chord, h, and the sagitta, e, as (h^2 + e^2) / (2 e); with h =
// e = 1 that is 1. The value 999999 stands for "no usable circle" and is compared exactly, as it
// fits a float without rounding.
TEST_F(GeomTest, RadiusThroughThreePoints) {
  EXPECT_FLOAT_EQ(rad({0, 0, 0}, {1, 1, 0}, {2, 0, 0}), 1.0f) << "h = 1, e = 1";
  EXPECT_EQ(rad({0, 0, 0}, {1, 0, 0}, {2, 0, 0}), 999999.0f) << "collinear";
  // The chord is 0.003, so h is 0.0015. The limit applies to half the chord, not to the distance
  // between the outer points.
  EXPECT_EQ(rad({0, 0, 0}, {0.001f, 0, 0}, {0.003f, 0, 0}), 999999.0f) << "h < 0.002";
  // The formula would give about 1 / (2 * 0.00005) = 10000 here, but so flat an arc is treated as
  // straight and gets the marker value instead.
  EXPECT_EQ(rad({0, 0, 0}, {1, 0.00005f, 0}, {2, 0, 0}), 999999.0f) << "sagitta below 0.0001";
  // Three points at -0.1, 0 and 0.1 rad on a circle in the plane z = 5. Even for r = 0.5 the
  // sagitta is about 0.0025, above the 0.0001 limit, so each radius must come back, within one
  // part in a thousand.
  for (float r : {0.5f, 10.0f, 300.0f}) {
    SCOPED_TRACE(r);
    const float t = 0.1f;
    EXPECT_NEAR(rad({r * std::cos(-t), r * std::sin(-t), 5}, {r, 0, 5}, {r * std::cos(t), r * std::sin(t), 5}), r,
                r * 1e-3f);
  }
}

// Two marker values tell the failures apart: 9999900 when a pair of neighbouring points is too
// close or runs mostly along x, 9999999 when the yz coordinates give no circle the routine can
// solve for. Both are whole numbers below 2^24, so EXPECT_EQ on floats is exact.
TEST_F(GeomTest, RadiusInTheYzPlane) {
  EXPECT_NEAR(ryz({0, 5, 0}, {0, 0, 5}, {0, -5, 0}), 5.0f, 1e-5f) << "circle of radius 5 about the x axis";
  EXPECT_NEAR(ryz({7, 3, 2}, {7, 1, 4}, {7, -1, 2}), 2.0f, 1e-5f) << "centre (1, 2)";
  EXPECT_EQ(ryz({0, 0, 0}, {0, 0.01f, 0}, {0, 1, 1}), 9999900.0f) << "P1, P2 closer than 0.02";
  EXPECT_EQ(ryz({0, 0, 0}, {1, 0.1f, 0}, {2, 1, 1}), 9999900.0f) << "P1 P2 mostly along x";
  EXPECT_EQ(ryz({0, 0, 0}, {0, 1, 1}, {1, 1.1f, 1}), 9999900.0f) << "P2 P3 mostly along x";
  // These three points do lie on a circle in yz, of radius about 0.7. The marker comes from the
  // small y difference of P1 and P2 alone, so a caller cannot read it as proof of collinearity.
  EXPECT_EQ(ryz({0, 0, 0}, {0, 0.005f, 1}, {0, 1, 1}), 9999999.0f) << "|y2 - y1| < 0.01";
  EXPECT_EQ(ryz({0, 0, 0}, {0, 1, 1}, {0, 2, 2}), 9999999.0f) << "collinear: coefficient 0";
}

// cosang gives the cosine of the turn at its second point, between the edge arriving there and the
// edge leaving it: straight on is 1, a right angle 0, and going back to the first point -1.
TEST_F(GeomTest, TurnsProductsAndPlanes) {
  const float o[3] = {0, 0, 0};
  const float x1[3] = {1, 0, 0};
  const float x2[3] = {2, 0, 0};
  const float xy[3] = {1, 1, 0};
  const float near[3] = {1.005f, 0, 0};
  float c = 0.0f;
  surface::cosang(o, x1, x2, c);
  EXPECT_FLOAT_EQ(c, 1.0f);
  surface::cosang(o, x1, xy, c);
  EXPECT_NEAR(c, 0.0f, 1e-7f);
  surface::cosang(o, x1, o, c);
  EXPECT_FLOAT_EQ(c, -1.0f);
  // Clears the -1 of the call before, so the 1 expected next has to be written by this call. The
  // edge from x1 to near is only 0.005 long and counts as no turn.
  c = 0.0f;
  surface::cosang(o, x1, near, c);
  EXPECT_FLOAT_EQ(c, 1.0f) << "an edge shorter than 0.01";

  const float ey[3] = {0, 1, 0};
  float cross[3];
  surface::provct(x1, ey, cross);
  EXPECT_EQ(std::vector<float>(cross, cross + 3), (std::vector<float>{0, 0, 1}));
  surface::provct(ey, x1, cross);
  EXPECT_EQ(std::vector<float>(cross, cross + 3), (std::vector<float>{0, 0, -1}));

  const float a[3] = {1, 2, 3};
  const float b[3] = {1, 2, 5};
  // The first three words are the unit direction from A to B, the fourth makes the plane pass
  // through A: the normal is (0, 0, 1) and A has z = 3, hence -3. Starting from nines shows that
  // the zeros for A = B are really written.
  float plane[4] = {9, 9, 9, 9};
  surface::plndir(a, b, plane);
  EXPECT_EQ(std::vector<float>(plane, plane + 4), (std::vector<float>{0, 0, 1, -3}));
  surface::plndir(a, a, plane);
  EXPECT_EQ(std::vector<float>(plane, plane + 4), (std::vector<float>{0, 0, 0, 0})) << "A = B gives zeros";
  std::int32_t ok = 7;
  float kept[4] = {9, 9, 9, 9};
  // Only 0.005 from a, so dirpln refuses. Unlike plndir, which writes zeros for A = B, it leaves
  // the plane untouched and reports through ok; a caller must look at ok before using the plane.
  const float close[3] = {1, 2, 3.005f};
  surface::dirpln(a, close, kept, ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(std::vector<float>(kept, kept + 4), (std::vector<float>{9, 9, 9, 9})) << "nothing computed";
  // With the points swapped the normal points down and the plane passes through b, now the first
  // point: -z + 5 = 0 at z = 5. A plane through a would have 3 as its last word.
  surface::dirpln(b, a, kept, ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(std::vector<float>(kept, kept + 4), (std::vector<float>{0, 0, -1, 5}));
}

// Each record is nine floats, three points in a row. The orientation is 1 when the normal is kept,
// -1 when it was reversed to point upward and 0 when it is rejected. The routines differ in what
// they reject: nrm3pr and nrm3pt take an edge of 0.015 that nrmtri refuses, and nrmtrz also
// refuses a vertical triangle, whose normal has no z part.
TEST_F(GeomTest, Normals) {
  struct Case {
    const char* what;
    std::vector<float> rec;
    std::vector<float> n3pt;
    std::int32_t o3pt;
    std::vector<float> ntri;
    std::int32_t otri;
    std::int32_t otrz;
  };
  const std::vector<Case> cases = {
      {"counter-clockwise in xy", {0, 0, 0, 2, 0, 0, 0, 2, 0}, {0, 0, 1}, 1, {0, 0, 1}, 1, 1},
      {"clockwise: reversed upward", {0, 0, 0, 0, 2, 0, 2, 0, 0}, {0, 0, 1}, -1, {0, 0, 1}, -1, -1},
      {"vertical triangle: rejected by nrmtrz", {0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, -1, 0}, 1, {0, -1, 0}, 1, 0},
      {"collinear", {0, 0, 0, 1, 0, 0, 2, 0, 0}, {0, 0, 0}, 0, {0, 0, 0}, 0, 0},
      {"edge of 0.015: nrm3pt takes it, nrmtri does not",
       {0, 0, 0, 0.015f, 0, 0, 0, 0.015f, 0}, {0, 0, 1}, 1, {0, 0, 0}, 0, 0},
      {"edge of 0.005", {0, 0, 0, 0.005f, 0, 0, 0, 1, 0}, {0, 0, 0}, 0, {0, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Nines are no valid normal or orientation, so a rejected triangle has to write its zeros to
    // pass.
    float n[3] = {9, 9, 9};
    std::int32_t o = 9;
    surface::nrm3pr(c.rec.data(), n, o);
    EXPECT_EQ(o, c.o3pt);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[k], c.n3pt[static_cast<std::size_t>(k)], 1e-6f);
    float m[3] = {9, 9, 9};
    surface::nrm3pt(c.rec.data(), c.rec.data() + 3, c.rec.data() + 6, m, o);
    EXPECT_EQ(o, c.o3pt);
    surface::nrmtri(c.rec.data(), n, o);
    EXPECT_EQ(o, c.otri);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[k], c.ntri[static_cast<std::size_t>(k)], 1e-6f);
    surface::nrmtrz(c.rec.data(), n, o);
    EXPECT_EQ(o, c.otrz);
  }
}

// For x = 1 on the line from (0, 0) to (2, 4) the result is 4 * 1 / 2 = 2. The ends count as
// inside, and the interval may run either way. An interval narrower than eps is refused, and so is
// one of zero width even with eps 0, where the slope would be a division by zero.
TEST_F(GeomTest, LinearInterpolation) {
  struct Case {
    const char* what;
    float x1, y1, x2, y2, x, eps;
    std::int32_t found;
    float y;
  };
  const Case cases[] = {
      {"inside", 0, 0, 2, 4, 1, 0.001f, 1, 2},
      {"at an end", 0, 0, 2, 4, 2, 0.001f, 1, 4},
      {"reversed interval", 2, 4, 0, 0, 0.5f, 0.001f, 1, 1},
      {"outside", 0, 0, 2, 4, 2.5f, 0.001f, 0, -7},
      {"interval narrower than eps", 0, 0, 0.0005f, 4, 0.0002f, 0.001f, 0, -7},
      {"a single x with eps 0", 1, 0, 1, 4, 1, 0.0f, 0, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // y must keep this value when found comes back 0, so a caller may not rely on y without
    // testing found.
    float y = -7.0f;
    std::int32_t found = 9;
    surface::intlin(c.x1, c.y1, c.x2, c.y2, c.x, y, found, c.eps);
    EXPECT_EQ(found, c.found);
    EXPECT_FLOAT_EQ(y, c.y);
  }
}

TEST_F(GeomTest, StepCountOfAStraightLineAndAQuarterCircle) {
  std::vector<P> line;
  for (int i = 0; i <= 10; ++i) line.push_back({10.0f * static_cast<float>(i), 0, 0});
  std::int32_t count = 0;
  float length = 0.0f;
  // The vector returned by flat lives until the end of this full expression, so its data pointer
  // stays valid during the call. The last argument is the number of intervals, 10 for 11 points.
  surface::nbpcrb(flat(line).data(), count, length, 10);
  EXPECT_EQ(count, 7) << "step 20: int(100/20) + 2";
  EXPECT_FLOAT_EQ(length, 100.0f);

  // With r = 10 and a tolerance of 0.001 the step is 2 sqrt(0.001 * (20 - 0.001)) = 0.2828. The
  // ten chords add up to 15.69, and int(15.69 / 0.2828) + 2 = 55 + 2 = 57.
  chordal_tolerance() = 0.001f;
  const std::vector<float> q = arc(10.0f, std::numbers::pi_v<float> / 2.0f, 10);
  surface::nbpcrb(q.data(), count, length, 10);
  EXPECT_EQ(count, 57) << "step 0.2828 over a length of about 15.7";
  EXPECT_NEAR(length, 15.69f, 0.01f);
}

TEST_F(GeomTest, StepCountRadiusLimits) {
  // A radius of 0.1 counts as 0.3: step 2 sqrt(0.09 - 0.295^2) = 0.1091.
  const std::vector<float> small = arc(0.1f, std::numbers::pi_v<float>, 10);
  std::int32_t count = 0;
  float length = 0.0f;
  surface::nbpcrb(small.data(), count, length, 10);
  // The same formula with the radius raised to 0.3 and the reset tolerance of 0.005, which gives
  // 0.3 - 0.005 = 0.295. The length passed on is the measured one, so the raised radius affects
  // the step alone.
  const float step03 = 2.0f * std::sqrt(0.3f * 0.3f - 0.295f * 0.295f);
  EXPECT_EQ(count, static_cast<std::int32_t>(length / step03) + 2);

  // A radius of 60 divides the tolerance by 4: step 0.7746 instead of 1.549.
  const std::vector<float> big = arc(60.0f, std::numbers::pi_v<float> / 2.0f, 10);
  surface::nbpcrb(big.data(), count, length, 10);
  // The chords add up to about 94.15, and 94.15 / 0.7746 gives 121 + 2 = 123. The window leaves
  // room for rounding but still excludes the undivided tolerance, which would give about 62.
  EXPECT_GE(count, 121);
  EXPECT_LE(count, 125);
}

TEST_F(GeomTest, StepCountWithATolerancePastTheDiameterStaysFinite) {
  chordal_tolerance() = 1.0f;  // more than twice the smallest radius of 0.3
  const std::vector<float> small = arc(0.1f, std::numbers::pi_v<float>, 10);
  std::int32_t count = 0;
  float length = 0.0f;
  surface::nbpcrb(small.data(), count, length, 10);
  // Radius minus tolerance is 0.3 - 1 = -0.7, and 0.09 - 0.49 under the root would be negative.
  // Capping the step at the diameter keeps the count a finite number, here int(0.313 / 0.6) + 2 =
  // 2.
  EXPECT_EQ(count, static_cast<std::int32_t>(length / 0.6f) + 2) << "the step is the diameter 0.6";
}

TEST_F(GeomTest, StepCountOfAShortDetour) {
  // Two samples out and back: the length is twice the end-to-end distance.
  const std::vector<float> pts = flat({{0, 0, 0}, {1, 0, 0}, {0.5f, 0, 0}});
  std::int32_t count = 0;
  float length = 0.0f;
  surface::nbpcrb(pts.data(), count, length, 2);
  EXPECT_EQ(count, 2);
  EXPECT_FLOAT_EQ(length, 0.01f);
  // Zero intervals means one point. The length is then 0, yet the count stays at the 2 that nbpcrb
  // adds to the quotient.
  const std::vector<float> single = flat({{0, 0, 0}});
  surface::nbpcrb(single.data(), count, length, 0);
  EXPECT_EQ(count, 2);
  EXPECT_FLOAT_EQ(length, 0.0f);
}

TEST_F(GeomTest, StepCountInTheParameterPlane) {
  // The ten chords of this unit quarter circle add up to 1.569, so scaling to the 3-D length
  // 15.708 multiplies the points by 10.01. The array is modified by the call and cannot be used
  // again as the original curve.
  std::vector<float> q = arc(1.0f, std::numbers::pi_v<float> / 2.0f, 10);
  std::int32_t count = 0;
  surface::nbpsrf(q.data(), count, 15.708f, 10);
  // Rescaled to the 3-D length, the curve has a radius of about 10.01: step
  // 2 sqrt(0.005 (2 r - 0.005)) = 0.6327, count int(15.708 / 0.6327) + 1.
  EXPECT_EQ(count, 25);
  EXPECT_NEAR(q[3 * 10 + 1], 10.01f, 0.01f) << "points scaled in place";

  std::vector<float> line = flat({{0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}});
  surface::nbpsrf(line.data(), count, 10.0f, 2);
  EXPECT_EQ(count, 1) << "straight: step 20000";

  // The length 0.09 is under the 0.1 limit, so no steps are counted, but the second coordinate is
  // already multiplied by 3 when the routine gives up. A rescale to the 3-D length would have left
  // 0.09 in v[4].
  std::vector<float> v = flat({{0, 0, 0}, {0, 1, 0}});
  surface::step_count_factor() = 3.0f;
  surface::nbpsrf(v.data(), count, 0.09f, 1);
  EXPECT_EQ(count, 0) << "length below 0.1";
  EXPECT_FLOAT_EQ(v[4], 3.0f) << "v multiplied by the factor";
  // Both points coincide, so the length in the parameter plane is 0 and no scale to the 3-D length
  // exists.
  std::vector<float> still = flat({{1, 1, 0}, {1, 1, 0}});
  surface::nbpsrf(still.data(), count, 5.0f, 1);
  EXPECT_EQ(count, 0) << "no extent in the parameter plane";
}

// A polyline with one array per axis, the form simpl3 and chncrb edit in place. The arrays never
// shrink: the number of valid points is kept apart in n, which the routines update, and points(n)
// reads back just that many.
struct Line {
  std::vector<float> x, y, z;
  explicit Line(const std::vector<P>& pts, std::size_t capacity = 0) {
    for (const P& p : pts) {
      x.push_back(p.x);
      y.push_back(p.y);
      z.push_back(p.z);
    }
    // Pads with zeros up to the fixed size chncrb needs; the default of 0 leaves the arrays as
    // long as the input.
    if (capacity > x.size()) {
      x.resize(capacity, 0.0f);
      y.resize(capacity, 0.0f);
      z.resize(capacity, 0.0f);
    }
  }
  std::vector<P> points(std::int32_t n) const {
    std::vector<P> v;
    for (std::int32_t i = 0; i < n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      v.push_back({x[k], y[k], z[k]});
    }
    return v;
  }
};

// Exact comparison is intended: the expected points repeat the input literals, so a point that was
// recomputed instead of copied would show up.
bool operator==(const P& a, const P& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
void PrintTo(const P& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ", " << p.z << ")"; }

// A point is dropped when it lies within the tolerance of a chord between two kept points. For the
// bulge, the chord from x = 0 to 4 misses the peak by 0.04, more than 0.01, so the peak stays,
// while the points at x = 1 and 3 lie on the two chords that meet there. Thirty collinear points
// break at 20 because of the span limit alone.
TEST_F(GeomTest, Simpl3ThinsAPolyline) {
  struct Case {
    const char* what;
    std::vector<P> in;
    std::vector<P> want;
  };
  std::vector<P> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back({static_cast<float>(i), 0, 0});
  const std::vector<Case> cases = {
      {"collinear points: the ends", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
       {{0, 0, 0}, {4, 0, 0}}},
      {"a sharp corner is kept", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}},
       {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}}},
      {"a separator and its neighbours are kept",
       {{0, 0, 0}, {1, 0, 0}, {99999, 99999, 99999}, {2, 0, 0}, {3, 0, 0}},
       {{0, 0, 0}, {1, 0, 0}, {99999, 99999, 99999}, {2, 0, 0}, {3, 0, 0}}},
      {"chords span at most 20 points", thirty, {{0, 0, 0}, {20, 0, 0}, {29, 0, 0}}},
      {"a bulge beyond the tolerance",
       {{0, 0, 0}, {1, 0.02f, 0}, {2, 0.04f, 0}, {3, 0.02f, 0}, {4, 0, 0}},
       {{0, 0, 0}, {2, 0.04f, 0}, {4, 0, 0}}},
      {"two points", {{0, 0, 0}, {5, 0, 0}}, {{0, 0, 0}, {5, 0, 0}}},
      {"one point", {{1, 2, 3}}, {{1, 2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Line l(c.in);
    // Goes in as the input count and comes back as the count after thinning; entries beyond it are
    // leftovers and are not compared.
    auto n = static_cast<std::int32_t>(c.in.size());
    surface::simpl3(l.x.data(), l.y.data(), l.z.data(), n, 0.01f);
    EXPECT_EQ(l.points(n), c.want);
  }
}

// The point that marks a break between two pieces of a polyline list.
constexpr P kSep{99999, 99999, 99999};

// chncrb joins pieces whose ends meet, reversing them where needed, drops the doubled joint and
// closes each chain with a separator. The list can therefore grow by one: two separate pieces go
// in as 5 entries and come out as 6.
TEST_F(GeomTest, Chncrb) {
  struct Case {
    const char* what;
    std::vector<P> in;
    std::vector<P> want;
  };
  const std::vector<Case> cases = {
      {"second piece reversed without its matching end",
       {{0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}, kSep, {1, 1, 0}, {1, 0.5f, 0}, {1, 0, 0}},
       {{0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}, {1, 0.5f, 0}, {1, 1, 0}, kSep}},
      {"a chain that ends where it started closes exactly",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, kSep, {1, 1, 0}, {0, 1, 0}, {0.0005f, 0, 0}},
       {{0.0005f, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.0005f, 0, 0}, kSep}},
      {"pieces apart make separate chains",
       {{0, 0, 0}, {1, 0, 0}, kSep, {5, 5, 0}, {6, 5, 0}},
       {{0, 0, 0}, {1, 0, 0}, kSep, {5, 5, 0}, {6, 5, 0}, kSep}},
      {"on a tie the later piece wins",
       {{0, 0, 0}, {1, 0, 0}, kSep, {1, 0, 0}, {1, 2, 0}, kSep, {1, 0, 0}, {1, 3, 0}},
       {{0, 0, 0}, {1, 0, 0}, {1, 3, 0}, kSep, {1, 0, 0}, {1, 2, 0}, kSep}},
      {"a gap just at the tolerance does not join",
       {{0, 0, 0}, {1, 0, 0}, kSep, {1.01f, 0, 0}, {2, 0, 0}},
       {{0, 0, 0}, {1, 0, 0}, kSep, {1.01f, 0, 0}, {2, 0, 0}, kSep}},
      {"a gap inside the tolerance joins",
       {{0, 0, 0}, {1, 0, 0}, kSep, {2, 0, 0}, {1.005f, 0, 0}},
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, kSep}},
      {"leading and doubled separators vanish",
       {kSep, kSep, {0, 0, 0}, {1, 0, 0}, kSep, kSep},
       {{0, 0, 0}, {1, 0, 0}, kSep}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Full capacity is needed even for a handful of points, since the call leaves a separator in
    // slot 29999 whatever n is, as checked below.
    Line l(c.in, surface::kPolylineCapacity);
    auto n = static_cast<std::int32_t>(c.in.size());
    // Computed with the same subtraction as the gap between 1 and 1.01f, so gap and tolerance are
    // equal and the test hits the strict comparison. The literal 0.01f is slightly larger than
    // this difference and would let the pieces join.
    const float tol = std::abs(1.01f - 1.0f);
    surface::chncrb(l.x.data(), l.y.data(), l.z.data(), n, tol);
    EXPECT_EQ(l.points(n), c.want);
    EXPECT_EQ(l.x[29999], 99999.0f) << "the separator slot";
  }
}

TEST_F(GeomTest, ChncrbRefusesAListThatFillsTheSeparatorSlot) {
  Line l({}, surface::kPolylineCapacity);
  std::int32_t n = surface::kPolylineCapacity;
  // EXPECT_EXIT matches what the child process writes to stderr, so the child sends its stdout
  // there before the call. The program stops with exit code 0 even on a fatal error; only the text
  // tells it from a normal end.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        surface::chncrb(l.x.data(), l.y.data(), l.z.data(), n, 0.01f);
      },
      ::testing::ExitedWithCode(0),
      ::testing::StartsWith("Fatal error in chncrb : \nTable points overflow, index=30000 > max=29999\n"));
}

TEST_F(GeomTest, ChncrbOfAFullListOfSinglePoints) {
  // 15000 one-point pieces between separators: the output still fits.
  Line l({}, surface::kPolylineCapacity);
  // The largest count accepted: even indexes 0 to 29998 hold 15000 points, the 14999 odd ones
  // separators. Neighbouring points are 20 apart, so nothing joins, and the closing separator
  // brings the count to 30000.
  std::int32_t n = 29999;
  for (std::int32_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const bool sep = i % 2 == 1;
    l.x[k] = sep ? 99999.0f : 0.0f;
    l.y[k] = sep ? 99999.0f : static_cast<float>(i) * 10.0f;
    l.z[k] = sep ? 99999.0f : 0.0f;
  }
  surface::chncrb(l.x.data(), l.y.data(), l.z.data(), n, 0.01f);
  EXPECT_EQ(n, 30000);
  EXPECT_EQ(l.y[29998], 299980.0f) << "the last point, then its separator";
  EXPECT_EQ(l.x[29999], 99999.0f);
}

// A span includes its lower knot but not its upper one, so u = 2 belongs to 2..3. No span starts
// at the last knot, hence u itself is changed: values at or above 3 are moved just below it and
// values under the first knot are raised to it.
TEST_F(GeomTest, KnotSpan) {
  const float t[] = {0, 0, 0, 1, 2, 3, 3, 3};
  struct Case {
    const char* what;
    float u;
    float u_after, start, end;
  };
  const Case cases[] = {
      {"inside a span", 1.5f, 1.5f, 1, 2},
      {"on an inner knot", 2.0f, 2.0f, 2, 3},
      {"at the last knot: moved just below it", 3.0f, std::nextafter(3.0f, 0.0f), 2, 3},
      {"past the last knot", 7.0f, std::nextafter(3.0f, 0.0f), 2, 3},
      {"below the first knot", -1.0f, 0.0f, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float u = c.u;
    float start = -9.0f;
    float end = -9.0f;
    surface::spnknt(t, 3, 6, u, start, end);
    // Accepts the float next below 3 or the one after that, which are about 2.4e-7 apart, but
    // never 3 itself.
    EXPECT_LE(u, c.u_after);
    EXPECT_GE(u, c.u_after - 3e-7f);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
  }
}

TEST_F(GeomTest, OffsetPointWithoutAnEvaluator) {
  testsupport::TempDir dir;
  // One point goes through all three ptofs calls, so a shift made by an earlier call would also
  // fail the later checks.
  float point[3] = {1, 2, 3};
  surface::ptofs(0, 0.5f, 0.5f, point);
  EXPECT_EQ(std::vector<float>(point, point + 3), (std::vector<float>{1, 2, 3})) << "distance below 0.01";

  surface::offset().d = 2.0f;
  surface::ptofs(0, 0.5f, 0.5f, point);
  EXPECT_EQ(std::vector<float>(point, point + 3), (std::vector<float>{1, 2, 3})) << "no step counts";

  // With step counts the scratch points stay where they are (no evaluator),
  // the normal cannot be found and the search reports it; the point stays.
  surface::OffsetBlock& o = surface::offset();
  // The two pairs in the middle are the parameter ranges, 0 to 2 here and 2 to 0 further down; the
  // distance comes first and the step counts last.
  o = {2.0f, 1.0f, 1.0f, 0.0f, 2.0f, 0.0f, 2.0f, 4, 4};
  // This error does not end the program: the message goes to stdout and the call returns, so the
  // output is captured instead of run in a child process.
  const std::string out = testsupport::capture_stdout(dir, [&] { surface::ptofs(0, 0.5f, 0.5f, point); });
  EXPECT_THAT(out, ::testing::StartsWith("Software error offset surface kvlgen51\n"));
  EXPECT_EQ(std::vector<float>(point, point + 3), (std::vector<float>{1, 2, 3}));

  // A reversed range would step backward for ever; the search ends.
  o = {2.0f, 1.0f, 1.0f, 2.0f, 0.0f, 2.0f, 0.0f, 4, 4};
  // Filled with nines to show that a failed search writes a zero normal, which callers can
  // recognise.
  float normal[3] = {9, 9, 9};
  const std::string again = testsupport::capture_stdout(dir, [&] { surface::nrmofs(0, normal); });
  EXPECT_THAT(again, ::testing::HasSubstr("Software error offset surface kvlgen51"));
  EXPECT_EQ(std::vector<float>(normal, normal + 3), (std::vector<float>{0, 0, 0}));
}

}  // namespace
