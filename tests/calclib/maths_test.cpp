/*
 * Tests geometric helpers, array sorts and float-to-integer conversions, in two complementary
 * ways. Tables of named cases pin exact results and the behaviour at limits, where a missing
 * result is expected as kNo or a zero flag. Seeded random tests check properties instead,
 * comparing with exact integer or double arithmetic or with the standard library's sorts. The
 * distance and orientation helpers also serve as measuring tools for the projection, offset and
 * circle tests, so a change in dist3d, distptd or orient can make those fail too. Each test builds
 * its own data and generator; the floating-point exception flags are the one piece of outside
 * state, and the degenerate-input test clears them first.
 */
#include "calclib/maths.h"

#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace calclib {
namespace {

// Expected in the outputs of a calculation that has no result. 99999 is below 2^24, so a float
// holds it exactly and comparing with == is reliable.
constexpr float kNo = 99999.0f;
constexpr float kPi2 = 1.5707964f;
constexpr float kSqrt3 = 1.7320508f;

// --- Distances and signs -------------------------------------------------------

struct Dist3dCase { const char* what; float x1, y1, z1, x2, y2, z2, d; };
// The squared differences add up to perfect squares, for example 2, 3 and 6 give 4 + 9 + 36 = 49
// and a root of 7, so the test can demand exact equality.
const Dist3dCase kDist3d[] = {
    {"plane 3-4-5", 0, 0, 0, 3, 4, 0, 5},
    {"same point", 1, 2, 3, 1, 2, 3, 0},
    {"space 2-3-6", 1, 1, 1, 3, 4, 7, 7},
    {"negative start", -1, 0, 0, 2, 0, 4, 5},
};

TEST(MathsDistance, Dist3dTable) {
  for (const Dist3dCase& c : kDist3d) {
    // Adds the row's name to a failure message, which would otherwise show only the numbers.
    SCOPED_TRACE(c.what);
    // No distance is negative, so an output that is never written fails the comparison.
    float d = -1.0f;
    dist3d(c.x1, c.y1, c.z1, c.x2, c.y2, c.z2, d);
    EXPECT_EQ(d, c.d);
    // Swapping the points flips the sign of each difference, which squaring removes, so the result
    // must be the same to the last bit.
    dist3d(c.x2, c.y2, c.z2, c.x1, c.y1, c.z1, d);
    EXPECT_EQ(d, c.d);
  }
}

TEST(MathsDistance, Dist3dIsSymmetricOnRandomPoints) {
  // The fixed seed makes the engine's sequence repeatable. The standard leaves the distribution's
  // algorithm to the library, so the points themselves can differ between toolchains.
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  for (int i = 0; i < 1000; ++i) {
    // Elements of a braced list are evaluated left to right, so the order in which the coordinates
    // draw from rng is fixed.
    const float a[3] = {u(rng), u(rng), u(rng)}, b[3] = {u(rng), u(rng), u(rng)};
    float d1, d2;
    dist3d(a[0], a[1], a[2], b[0], b[1], b[2], d1);
    dist3d(b[0], b[1], b[2], a[0], a[1], a[2], d2);
    EXPECT_EQ(d1, d2);
    // The differences are still taken in float and only the products, sum and root in double. The
    // reference therefore shares the rounding of the subtraction and judges just the steps after
    // it.
    const double ref = std::sqrt(double(a[0] - b[0]) * (a[0] - b[0]) +
                                 double(a[1] - b[1]) * (a[1] - b[1]) +
                                 double(a[2] - b[2]) * (a[2] - b[2]));
    // The relative part allows for float rounding at large distances, and the constant part keeps
    // the limit above zero for points that nearly coincide.
    EXPECT_NEAR(d1, ref, 1e-6 * ref + 1e-6);
  }
}

struct DistptdCase { const char* what; float p[3], a[3], b[3]; float d; };
// The distance is to the infinite line through A and B, hence 0 for a point beyond B. In the
// diagonal row the cross product of (2,2) and (0,2) is 4, and 4 / sqrt(8) = 1.4142. With B at
// 1e-30 the squared length, 1e-60, underflows to 0 in float, so the points count as coincident.
const DistptdCase kDistptd[] = {
    {"above the x axis", {0, 5, 0}, {0, 0, 0}, {10, 0, 0}, 5},
    {"around the z axis", {3, 4, 0}, {0, 0, 0}, {0, 0, 7}, 5},
    {"on the line beyond B", {20, 0, 0}, {0, 0, 0}, {10, 0, 0}, 0},
    {"diagonal", {0, 2, 0}, {0, 0, 0}, {2, 2, 0}, 1.4142135f},
    {"A and B coincide", {1, 1, 1}, {2, 3, 4}, {2, 3, 4}, kNo},
    {"A and B too close to square", {1, 1, 0}, {0, 0, 0}, {1e-30f, 0, 0}, kNo},
};

TEST(MathsDistance, DistptdTable) {
  for (const DistptdCase& c : kDistptd) {
    SCOPED_TRACE(c.what);
    float d = -1.0f;
    distptd(c.p[0], c.p[1], c.p[2], c.a[0], c.a[1], c.a[2], c.b[0], c.b[1], c.b[2], d);
    EXPECT_FLOAT_EQ(d, c.d);
  }
}

struct DistddCase { const char* what; float a1[3], a2[3], b1[3], b2[3]; float d; };
// Lines are measured, not the segments between the given points: in the shifted row the nearest
// points lie outside both segments, yet the lines y = z = 0 and x = z = -2 are 2 apart. Parallel
// lines expect kNo even though they have a distance, because their cross product is zero and gives
// no common normal.
const DistddCase kDistdd[] = {
    {"skew, 3 apart", {0, 0, 0}, {1, 0, 0}, {0, 0, 3}, {0, 1, 3}, 3},
    {"skew, shifted ends", {5, 0, 0}, {7, 0, 0}, {-2, 4, -2}, {-2, 9, -2}, 2},
    {"crossing", {0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, 0},
    {"parallel", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 1, 0}, kNo},
    {"antiparallel", {0, 0, 0}, {1, 1, 1}, {0, 1, 0}, {-2, -1, -2}, kNo},
};

TEST(MathsDistance, DistddTable) {
  for (const DistddCase& c : kDistdd) {
    SCOPED_TRACE(c.what);
    float d = -1.0f;
    distdd(c.a1[0], c.a1[1], c.a1[2], c.a2[0], c.a2[1], c.a2[2], c.b1[0], c.b1[1],
           c.b1[2], c.b2[0], c.b2[1], c.b2[2], d);
    EXPECT_FLOAT_EQ(d, c.d);
  }
}

struct OrientCase { const char* what; float x1, y1, x2, y2, x3, y3; std::int32_t s; };
const OrientCase kOrient[] = {
    {"counter-clockwise", 0, 0, 1, 0, 0, 1, 1},
    {"clockwise", 0, 0, 0, 1, 1, 0, -1},
    {"collinear", 0, 0, 1, 1, 2, 2, 0},
    {"collinear, third between", 0, 0, 4, 2, 2, 1, 0},
    {"coincident", 3, 3, 3, 3, 3, 3, 0},
    // a = -2^-22, not zero: collinearity is exact only
    {"one ulp above the line", 0, 0, 1, 1, 2, 2.0000002f, 1},
};

TEST(MathsSign, OrientTable) {
  for (const OrientCase& c : kOrient) {
    SCOPED_TRACE(c.what);
    // 7 is outside the possible results -1, 0 and 1, so a sign that is never stored is noticed.
    std::int32_t s = 7;
    orient(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, s);
    EXPECT_EQ(s, c.s);
  }
}

struct OrientvCase { const char* what; float x1, y1, x2, y2, x3, y3, x4, y4; std::int32_t s; };
// Compares the directions P1 to P2 and P3 to P4, so where the segments lie does not matter. With
// the first direction (1,0) the cross product equals the second one's y: 0.00005 counts as
// parallel and gives 0, while 0.0001 already gives a sign. The limit itself belongs to the turning
// side.
const OrientvCase kOrientv[] = {
    {"turn left", 0, 0, 1, 0, 0, 0, 0, 1, 1},
    {"turn right", 0, 0, 1, 0, 5, 5, 5, 4, -1},
    {"same direction", 0, 0, 1, 0, 3, 3, 7, 3, 0},
    {"opposite direction", 0, 0, 1, 0, 0, 0, -1, 0, 0},
    {"nearly parallel, |b| below 0.0001", 0, 0, 1, 0, 0, 0, 1, 0.00005f, 0},
    {"|b| exactly 0.0001, left", 0, 0, 1, 0, 0, 0, 1, 0.0001f, 1},
    {"|b| exactly 0.0001, right", 0, 0, 1, 0, 0, 0, 1, -0.0001f, -1},
};

TEST(MathsSign, OrientvTable) {
  for (const OrientvCase& c : kOrientv) {
    SCOPED_TRACE(c.what);
    std::int32_t s = 7;
    orientv(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, c.x4, c.y4, s);
    EXPECT_EQ(s, c.s);
  }
}

struct AirtriCase { const char* what; float x1, y1, x2, y2, x3, y3, a; };
// The area carries the sign of the turn, positive for counter-clockwise. From (1,1) the last row
// has legs 3 and 4, so 3 * 4 / 2 = 6.
const AirtriCase kAirtri[] = {
    {"unit, counter-clockwise", 0, 0, 1, 0, 0, 1, 0.5f},
    {"unit, clockwise", 0, 0, 0, 1, 1, 0, -0.5f},
    {"collinear", 0, 0, 1, 1, 3, 3, 0},
    {"3-4 right triangle", 1, 1, 4, 1, 1, 5, 6},
};

TEST(MathsSign, AirtriTable) {
  for (const AirtriCase& c : kAirtri) {
    SCOPED_TRACE(c.what);
    float a = -1.0f;
    airtri(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, a);
    EXPECT_EQ(a, c.a);
  }
}

TEST(MathsSign, AirtriAndOrientAgreeOnRandomTriangles) {
  std::mt19937 rng(7);
  // Whole coordinates up to 50 in size give differences up to 100 and products up to 10000. Floats
  // hold these and their halves exactly, which is why the test can require equality and even an
  // exact zero for collinear points.
  std::uniform_int_distribution<int> u(-50, 50);
  for (int i = 0; i < 2000; ++i) {
    const float x1 = float(u(rng)), y1 = float(u(rng)), x2 = float(u(rng)),
                y2 = float(u(rng)), x3 = float(u(rng)), y3 = float(u(rng));
    float a;
    std::int32_t s;
    airtri(x1, y1, x2, y2, x3, y3, a);
    orient(x1, y1, x2, y2, x3, y3, s);
    const long long exact = (long long)(y3 - y1) * (long long)(x2 - x1) -
                            (long long)(y2 - y1) * (long long)(x3 - x1);
    EXPECT_EQ(a, float(exact) / 2.0f);
    EXPECT_EQ(s, exact > 0 ? 1 : (exact < 0 ? -1 : 0));
  }
}

struct AngsegCase { const char* what; float s1[6], s2[6]; float angle; };
// The angle is between undirected lines and so lies between 0 and pi/2: opposite directions give
// 0, and 135 degrees becomes 180 - 135 = 45. Position is irrelevant, as the perpendicular pair in
// space shows. A segment of zero length has no direction and expects kNo.
const AngsegCase kAngseg[] = {
    {"perpendicular", {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 0}, kPi2},
    {"perpendicular in space", {0, 0, 0, 1, 0, 0}, {4, 4, 4, 4, 4, 9}, kPi2},
    {"opposite", {0, 0, 0, 1, 0, 0}, {0, 0, 0, -3, 0, 0}, 0},
    {"same", {1, 1, 1, 2, 2, 2}, {5, 5, 5, 9, 9, 9}, 0},
    {"45 degrees", {0, 0, 0, 1, 0, 0}, {0, 0, 0, 1, 1, 0}, 0.7853982f},
    {"135 degrees folds to 45", {0, 0, 0, 1, 0, 0}, {0, 0, 0, -1, 1, 0}, 0.7853982f},
    {"first has zero length", {2, 2, 2, 2, 2, 2}, {0, 0, 0, 1, 0, 0}, kNo},
    {"second has zero length", {0, 0, 0, 1, 0, 0}, {3, 0, 0, 3, 0, 0}, kNo},
};

TEST(MathsAngle, AngsegTable) {
  for (const AngsegCase& c : kAngseg) {
    SCOPED_TRACE(c.what);
    float a = -1.0f;
    angseg(c.s1[0], c.s1[1], c.s1[2], c.s1[3], c.s1[4], c.s1[5], c.s2[0], c.s2[1],
           c.s2[2], c.s2[3], c.s2[4], c.s2[5], a);
    EXPECT_NEAR(a, c.angle, 1e-6f);
  }
}

TEST(MathsAngle, AngsegOfParallelDirectionsIsNeverNaN) {
  // The rounded cosine of parallel directions can exceed 1; it is capped.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  for (int i = 0; i < 1000; ++i) {
    const float dx = u(rng), dy = u(rng), dz = u(rng);
    // The size of k runs from 0.5 to 10.5, so the second segment never shrinks to a point through
    // k. Odd i keeps the direction and even i reverses it; both must give an angle near 0.
    const float k = (0.5f + std::abs(u(rng))) * ((i % 2) ? 1.0f : -1.0f);
    float a;
    angseg(0, 0, 0, dx, dy, dz, 1, 2, 3, 1 + k * dx, 2 + k * dy, 3 + k * dz, a);
    ASSERT_FALSE(std::isnan(a));
    EXPECT_GE(a, 0.0f);
    // Near a cosine of 1 the angle grows as the square root of the error: a cosine short by 1e-6
    // already gives sqrt(2e-6), about 0.0014. The limit must therefore be much wider than float
    // rounding itself.
    EXPECT_LT(a, 2e-3f);
  }
}

TEST(MathsProducts, Detabs) {
  const float id1[3] = {1, 0, 0}, id2[3] = {0, 1, 0}, id3[3] = {0, 0, 1};
  const float a1[3] = {1, 2, 3}, a2[3] = {4, 5, 6}, a3[3] = {7, 8, 10};  // det -3
  // s2 is twice a1, so a determinant with both rows is 0 whatever the third row holds.
  const float s3[3] = {0, 1, 1}, s2[3] = {2, 4, 6};                       // singular
  const std::int32_t n = 3;
  float d = -1.0f;
  detabs(n, id1, id2, id3, d);
  EXPECT_EQ(d, 1.0f);
  // 1 * (50 - 48) - 2 * (40 - 42) + 3 * (32 - 35) = -3, and the sign is dropped.
  detabs(n, a1, a2, a3, d);
  EXPECT_EQ(d, 3.0f);
  detabs(n, a2, a1, a3, d);  // rows exchanged: same volume
  EXPECT_EQ(d, 3.0f);
  detabs(n, a1, s2, s3, d);
  EXPECT_EQ(d, 0.0f);
}

TEST(MathsProducts, Prodvec) {
  float vx, vy, vz;
  // The arguments are four points, and the result is the cross product of P1 to P2 with P3 to P4.
  // Here x cross y gives z.
  prodvec(0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, vx, vy, vz);
  EXPECT_EQ(vx, 0.0f); EXPECT_EQ(vy, 0.0f); EXPECT_EQ(vz, 1.0f);
  prodvec(1, 1, 1, 2, 1, 1, 5, 5, 5, 5, 6, 5, vx, vy, vz);  // same directions elsewhere
  EXPECT_EQ(vx, 0.0f); EXPECT_EQ(vy, 0.0f); EXPECT_EQ(vz, 1.0f);
  prodvec(0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, vx, vy, vz);  // reversed order
  EXPECT_EQ(vz, -1.0f);
  // (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3). Small whole numbers keep this and the two dot
  // products below exact.
  prodvec(0, 0, 0, 1, 2, 3, 0, 0, 0, 4, 5, 6, vx, vy, vz);
  EXPECT_EQ(vx, -3.0f); EXPECT_EQ(vy, 6.0f); EXPECT_EQ(vz, -3.0f);
  // Orthogonal to both factors.
  EXPECT_EQ(vx * 1 + vy * 2 + vz * 3, 0.0f);
  EXPECT_EQ(vx * 4 + vy * 5 + vz * 6, 0.0f);
}

TEST(MathsProducts, ProdmvAlsoWhenTheResultReplacesTheInput) {
  // The matrix is not symmetric, so the test tells rows from columns: row by row (1,2,3) becomes
  // (-2,1,6), whereas taking r1 to r3 as columns would give (2,-1,6).
  const float r1[3] = {0, -1, 0}, r2[3] = {1, 0, 0}, r3[3] = {0, 0, 2};
  const std::int32_t n = 3;
  float xo, yo, zo;
  prodmv(1, 2, 3, xo, yo, zo, n, r1, r2, r3);
  EXPECT_EQ(xo, -2.0f); EXPECT_EQ(yo, 1.0f); EXPECT_EQ(zo, 6.0f);
  float x = 1, y = 2, z = 3;
  // The outputs are the input variables themselves. If x were overwritten before y is computed
  // from it, y would become -2 instead of 1, so the inputs have to be read before the first store.
  prodmv(x, y, z, x, y, z, n, r1, r2, r3);
  EXPECT_EQ(x, -2.0f); EXPECT_EQ(y, 1.0f); EXPECT_EQ(z, 6.0f);
}

struct CordeCase { const char* what; float r, h, c; };
// The chord is 2 * sqrt(h * (2r - h)); for r 2 and h 0.5 that is 2 * sqrt(0.5 * 3.5) = 2.6458. A
// radius of zero or less gives 0 and takes precedence over the range of h: r 0 with h 1 is beyond
// 2r, yet expects 0 and not kNo.
const CordeCase kCorde[] = {
    {"diameter", 1, 1, 2},
    {"zero sagitta", 3, 0, 0},
    {"full sagitta", 3, 6, 0},
    {"r 2, h 0.5", 2, 0.5f, 2.6457512f},
    {"zero radius", 0, 1, 0},
    {"negative radius", -1, 1, 0},
    {"negative sagitta", 1, -0.5f, kNo},
    {"sagitta beyond 2r", 1, 2.5f, kNo},
};

TEST(MathsProducts, CordeTable) {
  for (const CordeCase& c : kCorde) {
    SCOPED_TRACE(c.what);
    float out = -1.0f;
    corde(c.r, c.h, out);
    EXPECT_FLOAT_EQ(out, c.c);
  }
}

// --- Points, projections and segments -----------------------------------------

struct ProjCase {
  const char* what;
  float p[3], a[3], b[3];
  std::int32_t found;
  float q[3];
};
// Without a foot on the segment the expected point is B, even when P lies before A; the
// zero-length row expects zeros instead. Both ends count as inside. The last two rows bracket the
// smallest usable squared length: 0.0003 squared is 9e-8 and is refused although the foot is a
// third of the way along, while 0.00032 squared, 1.024e-7, is accepted.
const ProjCase kProj[] = {
    {"inside", {3, 4, 0}, {0, 0, 0}, {10, 0, 0}, 1, {3, 0, 0}},
    {"before A", {-1, 1, 0}, {0, 0, 0}, {10, 0, 0}, 0, {10, 0, 0}},
    {"beyond B", {11, 0, 0}, {0, 0, 0}, {10, 0, 0}, 0, {10, 0, 0}},
    {"foot on B", {10, 5, 0}, {0, 0, 0}, {10, 0, 0}, 1, {10, 0, 0}},
    {"foot on A", {0, 5, 0}, {0, 0, 0}, {10, 0, 0}, 1, {0, 0, 0}},
    {"in space", {3, 2, 4}, {1, 2, 3}, {3, 4, 5}, 1, {2, 3, 4}},
    {"zero length", {0, 0, 0}, {5, 5, 5}, {5, 5, 5}, 0, {0, 0, 0}},
    {"squared length 9e-8", {0.0001f, 1, 0}, {0, 0, 0}, {0.0003f, 0, 0}, 0,
     {0.0003f, 0, 0}},
    {"squared length 1.024e-7", {0.0001f, 1, 0}, {0, 0, 0}, {0.00032f, 0, 0}, 1,
     {0.0001f, 0, 0}},
};

TEST(MathsSegment, ProjsegTable) {
  for (const ProjCase& c : kProj) {
    SCOPED_TRACE(c.what);
    std::int32_t found = 7;
    float q[3] = {-1, -1, -1};
    projseg(found, c.p[0], c.p[1], c.p[2], c.a[0], c.a[1], c.a[2], c.b[0], c.b[1], c.b[2],
            q[0], q[1], q[2]);
    EXPECT_EQ(found, c.found);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(q[i], c.q[i]);
  }
}

TEST(MathsSegment, ProjectionLiesOnTheSegmentAndIsNearest) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-100.0f, 100.0f);
  int hits = 0;
  for (int i = 0; i < 2000; ++i) {
    const float p[3] = {u(rng), u(rng), u(rng)}, a[3] = {u(rng), u(rng), u(rng)},
                b[3] = {u(rng), u(rng), u(rng)};
    std::int32_t found;
    float q[3];
    projseg(found, p[0], p[1], p[2], a[0], a[1], a[2], b[0], b[1], b[2], q[0], q[1], q[2]);
    float dl;
    distptd(q[0], q[1], q[2], a[0], a[1], a[2], b[0], b[1], b[2], dl);
    double t = 0, l2 = 0;
    for (int k = 0; k < 3; ++k) {
      t += double(p[k] - a[k]) * (b[k] - a[k]);
      l2 += double(b[k] - a[k]) * (b[k] - a[k]);
    }
    // t is now the position of the foot along the line, 0 at A and 1 at B, computed in double
    // independently of projseg.
    t /= l2;
    // Within 1e-4 of either end, float rounding may put the foot on either side, so neither answer
    // is demanded there.
    if (t < -1e-4 || t > 1 + 1e-4) {
      EXPECT_EQ(found, 0);
    }
    if (t > 1e-4 && t < 1 - 1e-4) {
      EXPECT_EQ(found, 1);
    }
    // Without a hit q is not a foot of the perpendicular, so the distance checks below would be
    // meaningless.
    if (found != 1) continue;
    ++hits;
    EXPECT_LT(dl, 1e-3f);  // on the line
    float dq, da, db;
    dist3d(p[0], p[1], p[2], q[0], q[1], q[2], dq);
    dist3d(p[0], p[1], p[2], a[0], a[1], a[2], da);
    dist3d(p[0], p[1], p[2], b[0], b[1], b[2], db);
    // The foot can be no farther from P than either end is. The slack covers rounding when the
    // foot nearly coincides with that end.
    EXPECT_LE(dq, da + 1e-3f);
    EXPECT_LE(dq, db + 1e-3f);
  }
  // Keeps the test from passing emptily if projseg stopped reporting any hit.
  EXPECT_GT(hits, 200);
}

struct PtdivCase { const char* what; float x1, y1, x2, y2, k, x, y; };
// The point is (P1 + k * P2) / (1 + k). For k 3 that is 30 / 4 = 7.5 and 60 / 4 = 15; for k -2 it
// is -20 / -1 = 20, outside the segment. Around k = -1 the divisor vanishes, and -1.000005 is
// close enough to be refused as well.
const PtdivCase kPtdiv[] = {
    {"midpoint", 0, 0, 10, 20, 1, 5, 10},
    {"midpoint off origin", 2, 4, 6, 8, 1, 4, 6},
    {"k 0 gives P1", 3, 4, 10, 20, 0, 3, 4},
    {"k 3", 0, 0, 10, 20, 3, 7.5f, 15},
    {"k -2, external", 0, 0, 10, 20, -2, 20, 40},
    {"k -1", 0, 0, 10, 20, -1, kNo, kNo},
    {"k within 0.00001 of -1", 0, 0, 10, 20, -1.000005f, kNo, kNo},
};

TEST(MathsSegment, PtdivTable) {
  for (const PtdivCase& c : kPtdiv) {
    SCOPED_TRACE(c.what);
    float x = -1, y = -1;
    ptdiv(c.x1, c.y1, c.x2, c.y2, c.k, x, y);
    EXPECT_FLOAT_EQ(x, c.x);
    EXPECT_FLOAT_EQ(y, c.y);
  }
}

struct ProlsegCase {
  const char* what;
  float x1, y1, x2, y2, d;
  std::int32_t mode;
  float x, y;
};
// Mode 1 extends past P1, and the other modes past P2. The direction (3,4) / 5 times 5 is (3,4),
// giving (-3,-4) or (6,8). A negative d acts as 0. The length test comes first: a segment that is
// too short yields kNo even for d 0, where the end itself would be an answer.
const ProlsegCase kProlseg[] = {
    {"beyond P1", 0, 0, 3, 4, 5, 1, -3, -4},
    {"beyond P2", 0, 0, 3, 4, 5, 2, 6, 8},
    {"any other mode beyond P2", 1, 1, 1, 3, 2, 0, 1, 5},
    {"d 0 gives P1", 0, 0, 3, 4, 0, 1, 0, 0},
    {"d 0 gives P2", 0, 0, 3, 4, 0, 2, 3, 4},
    {"negative d gives the end", 0, 0, 3, 4, -1, 1, 0, 0},
    {"short segment", 1, 1, 1, 1.000001f, 2, 1, kNo, kNo},
    {"short segment, d 0", 1, 1, 1, 1, 0, 2, kNo, kNo},
};

TEST(MathsSegment, ProlsegTable) {
  for (const ProlsegCase& c : kProlseg) {
    SCOPED_TRACE(c.what);
    float x = -1, y = -1;
    prolseg(c.x1, c.y1, c.x2, c.y2, c.d, c.mode, x, y);
    EXPECT_FLOAT_EQ(x, c.x);
    EXPECT_FLOAT_EQ(y, c.y);
  }
}

struct DecsegCase {
  const char* what;
  std::int32_t side;
  float x1, y1, x2, y2, d;
  float xa, ya, xb, yb;
};
// A nonzero side alone chooses left or right, and the sign of d then has no effect. With side 0
// the sign of d decides, negative meaning left. The left normal of (3,4) is (-4,3) / 5, so a
// distance of 5 moves the ends to (-4,3) and (-1,7).
const DecsegCase kDecseg[] = {
    {"side +1, d 1: left", 1, 0, 0, 1, 0, 1, 0, 1, 1, 1},
    {"side -1, d 1: right", -1, 0, 0, 1, 0, 1, 0, -1, 1, -1},
    {"side +1, d -1: left", 1, 0, 0, 1, 0, -1, 0, 1, 1, 1},
    {"side -1, d -1: right", -1, 0, 0, 1, 0, -1, 0, -1, 1, -1},
    {"side 0, d 1: right", 0, 0, 0, 1, 0, 1, 0, -1, 1, -1},
    {"side 0, d -1: left", 0, 0, 0, 1, 0, -1, 0, 1, 1, 1},
    {"side 5 acts as +1", 5, 0, 0, 1, 0, 1, 0, 1, 1, 1},
    {"d 0: the segment", 1, 0, 0, 1, 0, 0, 0, 0, 1, 0},
    {"upward, left is -x", 1, 0, 0, 0, 2, 0.5f, -0.5f, 0, -0.5f, 2},
    {"3-4-5, left by 5", 1, 0, 0, 3, 4, 5, -4, 3, -1, 7},
    {"3-4-5, right by 5", -1, 0, 0, 3, 4, 5, 4, -3, 7, 1},
    {"zero length", 1, 2, 2, 2, 2, 1, kNo, kNo, kNo, kNo},
    {"shorter than 0.00001", 1, 0, 0, 0.000005f, 0, 1, kNo, kNo, kNo, kNo},
};

TEST(MathsSegment, DecsegTable) {
  for (const DecsegCase& c : kDecseg) {
    SCOPED_TRACE(c.what);
    float xa = -1, ya = -1, xb = -1, yb = -1;
    decseg(c.side, c.x1, c.y1, c.x2, c.y2, c.d, xa, ya, xb, yb);
    EXPECT_FLOAT_EQ(xa, c.xa);
    EXPECT_FLOAT_EQ(ya, c.ya);
    EXPECT_FLOAT_EQ(xb, c.xb);
    EXPECT_FLOAT_EQ(yb, c.yb);
    // The result may replace the segment itself.
    float x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2;
    // Exact comparison with the first call is intended: sharing variables between input and output
    // must not change a single bit, which requires the coordinates to be read before any of them
    // is replaced.
    decseg(c.side, x1, y1, x2, y2, c.d, x1, y1, x2, y2);
    EXPECT_EQ(x1, xa);
    EXPECT_EQ(y1, ya);
    EXPECT_EQ(x2, xb);
    EXPECT_EQ(y2, yb);
  }
}

TEST(MathsSegment, DecsegMovesParallelByDToTheAskedSide) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-100.0f, 100.0f);
  std::uniform_real_distribution<float> ud(0.01f, 10.0f);
  for (int i = 0; i < 1000; ++i) {
    const float x1 = u(rng), y1 = u(rng), x2 = u(rng), y2 = u(rng), d = ud(rng);
    const std::int32_t side = (i % 2) ? 1 : -1;
    float xa, ya, xb, yb;
    // Every third call passes a negative distance while side alternates with i, so all four sign
    // combinations occur. The result must follow side in each of them.
    decseg(side, x1, y1, x2, y2, (i % 3) ? d : -d, xa, ya, xb, yb);
    float da, db;
    // Since the shift is perpendicular, the distance of each new end from the original line equals
    // d.
    distptd(xa, ya, 0, x1, y1, 0, x2, y2, 0, da);
    distptd(xb, yb, 0, x1, y1, 0, x2, y2, 0, db);
    EXPECT_NEAR(da, d, 1e-3f);
    EXPECT_NEAR(db, d, 1e-3f);
    float len0, len1;
    dist3d(x1, y1, 0, x2, y2, 0, len0);
    dist3d(xa, ya, 0, xb, yb, 0, len1);
    EXPECT_NEAR(len0, len1, 1e-3f);
    std::int32_t s;
    orient(x1, y1, x2, y2, xa, ya, s);
    EXPECT_EQ(s, side);
  }
}

// tol < 0: the crossing carries no meaning and is not compared.
struct IntsegCase {
  const char* what;
  float x1, y1, x2, y2, x3, y3, x4, y4;
  std::int32_t found;
  // A tol of 0 demands the exact coordinates.
  float xi, yi, tol;
};
// Overlapping collinear segments report no crossing unless they share an end, which is accepted
// even for two zero-length segments. Refused rows that still compare coordinates expect 0,0. In
// the rows about an overrun the lines meet at (1,1): a segment stopping at x 1.001 is accepted and
// one stopping at 1.003 is not, so the tolerance lies between them.
const IntsegCase kIntseg[] = {
    {"X shape", 0, 0, 2, 2, 0, 2, 2, 0, 1, 1, 1, 0},
    {"X shape, both reversed", 2, 2, 0, 0, 2, 0, 0, 2, 1, 1, 1, 0},
    {"plus shape", 1, -1, 1, 1, 0, 0, 2, 0, 1, 1, 0, 0},
    {"boxes apart", 0, 0, 1, 0, 2, -1, 2, 1, 0, 0, 0, 0},
    {"shared end", 0, 0, 1, 1, 1, 1, 2, 0, 1, 1, 1, 0},
    {"shared first ends", 0, 0, 1, 1, 0, 0, 1, -1, 1, 0, 0, 0},
    // the ends differ by 5e-8: the end is taken from the segment starting further left
    {"near-shared end, R first", -1, -1, 0, 0, 5e-8f, 0, 1, -1, 1, 0, 0, 0},
    {"near-shared end, R second", 5e-8f, 0, 1, -1, -1, -1, 0, 0, 1, 0, 0, 0},
    {"T junction", 0, 0, 2, 0, 1, 0, 1, 1, 1, 1, 0, 0},
    {"collinear overlap without shared end", 0, 0, 2, 0, 1, 0, 3, 0, 0, 0, 0, 0},
    {"parallel", 0, 0, 2, 2, 0, 1, 2, 3, 0, 0, 0, 0},
    {"zero-length segments at one point", 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
    {"zero-length segment off the other", 0, 0, 2, 2, 1, 0, 1, 0, 0, 0, 0, -1},
    {"lines meet outside, boxes overlap", 0, 0, 2, 2, 2, 0, 1.5f, 0.5f, 0, 0, 0, -1},
    {"crossing 0.001 beyond an end is accepted", 0, 0, 2, 2, 3, -1, 1.001f, 0.999f, 1, 1,
     1, 1e-5f},
    {"crossing 0.003 beyond an end is refused", 0, 0, 2, 2, 3, -1, 1.003f, 0.997f, 0, 0, 0,
     -1},
    // far from the origin: the shifted frame keeps the products exact
    {"X shape far away", 123456, 654321, 123458, 654323, 123456, 654323, 123458, 654321, 1,
     123457, 654322, 0},
};

TEST(MathsSegment, IntsegTable) {
  for (const IntsegCase& c : kIntseg) {
    SCOPED_TRACE(c.what);
    std::int32_t found = 7;
    float xi = -1, yi = -1;
    intseg(found, c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, c.x4, c.y4, xi, yi);
    EXPECT_EQ(found, c.found);
    if (c.tol < 0) continue;
    EXPECT_NEAR(xi, c.xi, c.tol);
    EXPECT_NEAR(yi, c.yi, c.tol);
  }
}

// Integer-grid segments against the exact crossing, away from the tolerance
// bands; each pair is also tried with the segments in the other order.
TEST(MathsSegment, IntsegMatchesExactCrossingsOnRandomSegments) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> u(-20, 20);
  int crossings = 0, misses = 0;
  for (int i = 0; i < 5000; ++i) {
    const long long px = u(rng), py = u(rng), qx = u(rng), qy = u(rng);
    const long long sx = u(rng), sy = u(rng), tx = u(rng), ty = u(rng);
    const long long rx = qx - px, ry = qy - py, wx = tx - sx, wy = ty - sy;
    // Integer arithmetic makes this test for parallel or zero-length segments exact. Such pairs
    // have no single crossing parameter and are skipped.
    const long long den = rx * wy - ry * wx;
    if (den == 0) continue;
    // t and v are the positions of the crossing along the first and second segment, each from 0 to
    // 1 when it lies within that segment.
    const double t = double((sx - px) * wy - (sy - py) * wx) / double(den);
    const double v = double((sx - px) * ry - (sy - py) * rx) / double(den);
    const bool inside = t > 0.01 && t < 0.99 && v > 0.01 && v < 0.99;
    // intseg accepts crossings slightly past an end, so pairs near the limits are left out. On the
    // shortest grid segment, of length 1, a t of -0.05 is still 0.05 past the end, far more than
    // the 0.003 refused in the table.
    const bool outside = t < -0.05 || t > 1.05 || v < -0.05 || v > 1.05;
    if (!inside && !outside) continue;
    for (int order = 0; order < 2; ++order) {
      SCOPED_TRACE(::testing::Message() << "case " << i << " order " << order);
      std::int32_t found;
      float xi, yi;
      if (order == 0) {
        intseg(found, float(px), float(py), float(qx), float(qy), float(sx), float(sy),
               float(tx), float(ty), xi, yi);
      } else {
        intseg(found, float(sx), float(sy), float(tx), float(ty), float(px), float(py),
               float(qx), float(qy), xi, yi);
      }
      if (inside) {
        ASSERT_EQ(found, 1);
        EXPECT_NEAR(xi, double(px) + t * double(rx), 1e-4);
        EXPECT_NEAR(yi, double(py) + t * double(ry), 1e-4);
      } else {
        EXPECT_EQ(found, 0);
      }
    }
    // Counts each pair once, after both orders have been tried.
    inside ? ++crossings : ++misses;
  }
  EXPECT_GT(crossings, 200);
  EXPECT_GT(misses, 200);
}

struct DivsegCase { const char* what; float p1[3], p2[3], step; std::int32_t k; };
// A count of k points means k - 1 equal parts, at most 1000. Length 10 with step 3.3 gives 3 parts
// and 4 points, but step 4 leaves just the two ends, as do steps that are too small or negative
// and segments that are too short. The short segment would otherwise yield 5e-5 / 1e-6 = 50 parts.
const DivsegCase kDivseg[] = {
    {"length 10, step 1", {0, 0, 0}, {10, 0, 0}, 1, 11},
    {"length 10, step 4: e = 2", {0, 0, 0}, {10, 0, 0}, 4, 2},
    {"length 10, step 3.3: e = 3", {0, 0, 0}, {10, 0, 0}, 3.3f, 4},
    {"length 10, step 0.001: capped", {0, 0, 0}, {10, 0, 0}, 0.001f, 1001},
    {"length 10, step 0.01: exactly 1000", {0, 0, 0}, {0, 10, 0}, 0.01f, 1001},
    {"in space, length 7, step 1", {1, 1, 1}, {3, 4, 7}, 1, 8},
    {"step below 1e-6", {0, 0, 0}, {10, 0, 0}, 5e-7f, 2},
    {"negative step", {0, 0, 0}, {10, 0, 0}, -1, 2},
    {"segment shorter than 1e-4", {0, 0, 0}, {5e-5f, 0, 0}, 1e-6f, 2},
    {"zero length", {4, 4, 4}, {4, 4, 4}, 1, 2},
    // 1e5 / 1e-6 = 1e11 parts would overflow a 32-bit count
    {"long segment, tiny step", {0, 0, 0}, {100000, 0, 0}, 1e-6f, 1001},
};

TEST(MathsSegment, DivsegTable) {
  for (const DivsegCase& c : kDivseg) {
    SCOPED_TRACE(c.what);
    // No row has a negative coordinate, so a remaining -1 marks an element that was not written.
    std::vector<float> xs(divseg_max_points, -1), ys(divseg_max_points, -1),
        zs(divseg_max_points, -1);
    std::int32_t k = -1;
    divseg(c.p1[0], c.p1[1], c.p1[2], c.p2[0], c.p2[1], c.p2[2], c.step, k, xs.data(),
           ys.data(), zs.data());
    // Must stop the test on a mismatch, because k is used as an index below.
    ASSERT_EQ(k, c.k);
    EXPECT_EQ(xs[0], c.p1[0]);
    EXPECT_EQ(ys[0], c.p1[1]);
    EXPECT_EQ(zs[0], c.p1[2]);
    // The last point has to equal P2 exactly, not merely come close after repeated steps.
    EXPECT_EQ(xs[k - 1], c.p2[0]);
    EXPECT_EQ(ys[k - 1], c.p2[1]);
    EXPECT_EQ(zs[k - 1], c.p2[2]);
    // Equal parts: point i is P1 + (i - 1) / (k - 1) (P2 - P1).
    float len;
    dist3d(c.p1[0], c.p1[1], c.p1[2], c.p2[0], c.p2[1], c.p2[2], len);
    const double tol = 1e-6 * (1.0 + len);  // a few ulps of the coordinates
    for (std::int32_t i = 1; i < k; ++i) {
      const double t = double(i - 1) / double(k - 1);
      EXPECT_NEAR(xs[i - 1], c.p1[0] + t * (c.p2[0] - c.p1[0]), tol);
      EXPECT_NEAR(ys[i - 1], c.p1[1] + t * (c.p2[1] - c.p1[1]), tol);
      EXPECT_NEAR(zs[i - 1], c.p1[2] + t * (c.p2[2] - c.p1[2]), tol);
    }
    // With a full buffer xs[k] would lie past the end of the vector.
    if (k < divseg_max_points) {
      EXPECT_EQ(xs[k], -1.0f);  // nothing written past the count
    }
  }
}

TEST(MathsSegment, DivsegStepOneGivesUnitSpacing) {
  float xs[divseg_max_points], ys[divseg_max_points], zs[divseg_max_points];
  std::int32_t k;
  divseg(0, 0, 0, 10, 0, 0, 1, k, xs, ys, zs);
  ASSERT_EQ(k, 11);
  for (int i = 0; i < k; ++i) EXPECT_EQ(xs[i], float(i));
}

// --- Circles --------------------------------------------------------------------

struct CerligCase { const char* what; std::int32_t mode; float r, xc, yc, c, o1, o2; };
// Mode 1 cuts the circle with x = c and returns two y values; other modes use y = c and return two
// x values, the larger first. For centre (1,10), r 5 and x = -2 the offset is -3, the half chord
// sqrt(25 - 9) = 4, and the results are 14 and 6.
const CerligCase kCerlig[] = {
    {"x = 3", 1, 5, 0, 0, 3, 4, -4},
    {"x = -2 off centre", 1, 5, 1, 10, -2, 14, 6},
    {"y = -2", 2, 5, 1, 2, -2, 4, -2},
    {"any other mode: y = c", 7, 5, 1, 2, -2, 4, -2},
    {"tangent", 1, 2, 0, 1, 2, 1, 1},
    {"through the centre", 2, 3, 4, 5, 5, 7, 1},
    {"line misses", 1, 1, 0, 0, 2, kNo, kNo},
    {"line misses, other mode", 0, 1, 0, 0, -1.5f, kNo, kNo},
};

TEST(MathsCircle, CerligTable) {
  for (const CerligCase& c : kCerlig) {
    SCOPED_TRACE(c.what);
    float o1 = -1, o2 = -1;
    cerlig(c.mode, c.r, c.xc, c.yc, c.c, o1, o2);
    EXPECT_FLOAT_EQ(o1, c.o1);
    EXPECT_FLOAT_EQ(o2, c.o2);
  }
}

struct CentcerCase { const char* what; float x1, y1, x2, y2, r, xc, yc; };
// A positive r puts the centre left of P1 to P2, a negative one right. For points 2 apart and r 2
// it is sqrt(4 - 1) = 1.732 from the midpoint. A radius below half the chord falls back to the
// midpoint instead of kNo; only coincident points have no answer.
const CentcerCase kCentcer[] = {
    {"r 2: left", 0, 0, 2, 0, 2, 1, kSqrt3},
    {"r -2: right", 0, 0, 2, 0, -2, 1, -kSqrt3},
    {"diameter", 0, 0, 2, 0, 1, 1, 0},
    {"r 0: midpoint", 0, 0, 2, 0, 0, 1, 0},
    {"points farther than the diameter", 0, 0, 2, 0, 0.5f, 1, 0},
    {"upward, r 2: left is -x", 0, 0, 0, 2, 2, -kSqrt3, 1},
    {"coincident points", 3, 3, 3, 3, 1, kNo, kNo},
};

TEST(MathsCircle, CentcerTable) {
  for (const CentcerCase& c : kCentcer) {
    SCOPED_TRACE(c.what);
    float xc = -1, yc = -1;
    centcer(c.x1, c.y1, c.x2, c.y2, c.r, xc, yc);
    EXPECT_NEAR(xc, c.xc, 1e-6f);
    EXPECT_NEAR(yc, c.yc, 1e-6f);
  }
}

TEST(MathsCircle, CentcerCentreIsRFromBothPoints) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-50.0f, 50.0f);
  std::uniform_real_distribution<float> ur(1.0f, 100.0f);
  for (int i = 0; i < 1000; ++i) {
    const float x1 = u(rng), y1 = u(rng), x2 = u(rng), y2 = u(rng);
    float chord;
    dist3d(x1, y1, 0, x2, y2, 0, chord);
    // The radius exceeds half the chord by at least 1, so the circle exists. The centre is then at
    // least sqrt(chord + 1), hence 1 or more, off the line, and orient below cannot return 0
    // through rounding.
    const float r = (chord / 2 + ur(rng)) * ((i % 2) ? 1.0f : -1.0f);
    float xc, yc, d1, d2;
    centcer(x1, y1, x2, y2, r, xc, yc);
    dist3d(xc, yc, 0, x1, y1, 0, d1);
    dist3d(xc, yc, 0, x2, y2, 0, d2);
    EXPECT_NEAR(d1, std::abs(r), 1e-3f * std::abs(r));
    EXPECT_NEAR(d2, std::abs(r), 1e-3f * std::abs(r));
    std::int32_t s;
    orient(x1, y1, x2, y2, xc, yc, s);
    EXPECT_EQ(s, r > 0 ? 1 : -1);
  }
}

struct IntcerCase { const char* what; float x1, y1, r1, x2, y2, r2, xa, ya, xb, yb; };
// Right and left are seen from the first centre towards the second. Two radii of 2 with centres 2
// apart meet at x 1, y plus or minus sqrt(4 - 1). A negative r1 swaps the two crossings, while the
// sign of r2 is ignored. Circles with a common centre expect kNo even when they are identical.
const IntcerCase kIntcer[] = {
    {"r1 > 0: first on the right", 0, 0, 2, 2, 0, 2, 1, -kSqrt3, 1, kSqrt3},
    {"r1 < 0: swapped", 0, 0, -2, 2, 0, 2, 1, kSqrt3, 1, -kSqrt3},
    {"negative r2 counts by its size", 0, 0, 2, 2, 0, -2, 1, -kSqrt3, 1, kSqrt3},
    {"touching outside", 0, 0, 1, 2, 0, 1, 1, 0, 1, 0},
    {"touching inside", 0, 0, 2, 1, 0, 1, 2, 0, 2, 0},
    {"apart", 0, 0, 0.9f, 2, 0, 0.9f, kNo, kNo, kNo, kNo},
    {"one inside the other", 0, 0, 2, 0.5f, 0, 0.5f, kNo, kNo, kNo, kNo},
    {"same centre, same radius", 1, 1, 2, 1, 1, 2, kNo, kNo, kNo, kNo},
    {"same centre, radius 0", 1, 1, 0, 1, 1, 0, kNo, kNo, kNo, kNo},
    {"point circle on the other circle", 0, 0, 0, 3, 0, 3, 0, 0, 0, 0},
};

TEST(MathsCircle, IntcerTable) {
  for (const IntcerCase& c : kIntcer) {
    SCOPED_TRACE(c.what);
    float xa = -1, ya = -1, xb = -1, yb = -1;
    intcer(c.x1, c.y1, c.r1, c.x2, c.y2, c.r2, xa, ya, xb, yb);
    EXPECT_NEAR(xa, c.xa, 1e-6f);
    EXPECT_NEAR(ya, c.ya, 1e-6f);
    EXPECT_NEAR(xb, c.xb, 1e-6f);
    EXPECT_NEAR(yb, c.yb, 1e-6f);
  }
}

TEST(MathsCircle, IntcerCrossingsLieOnBothCircles) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> u(-50.0f, 50.0f);
  std::uniform_real_distribution<float> ur(1.0f, 60.0f);
  int met = 0;
  for (int i = 0; i < 2000; ++i) {
    const float x1 = u(rng), y1 = u(rng), r1 = ur(rng), x2 = u(rng), y2 = u(rng),
                r2 = ur(rng);
    float xa, ya, xb, yb;
    intcer(x1, y1, r1, x2, y2, r2, xa, ya, xb, yb);
    // Centres lie within 50 and radii within 60, so a real crossing stays within about 110 and
    // cannot be mistaken for kNo.
    if (xa == kNo) continue;
    ++met;
    float d;
    dist3d(xa, ya, 0, x1, y1, 0, d);
    EXPECT_NEAR(d, r1, 2e-3f * r1);
    dist3d(xa, ya, 0, x2, y2, 0, d);
    EXPECT_NEAR(d, r2, 2e-3f * r2);
    dist3d(xb, yb, 0, x1, y1, 0, d);
    EXPECT_NEAR(d, r1, 2e-3f * r1);
    dist3d(xb, yb, 0, x2, y2, 0, d);
    EXPECT_NEAR(d, r2, 2e-3f * r2);
    std::int32_t s;
    orient(x1, y1, x2, y2, xa, ya, s);
    EXPECT_NE(s, 1);  // first crossing on the right (or on the line when touching)
  }
  EXPECT_GT(met, 300);
}

// --- No floating-point exception on degenerate input ------------------------

TEST(MathsDegenerate, RaisesNoDivisionByZeroInvalidOrOverflow) {
  // The flags are sticky and stay set until cleared, so anything raised earlier in this thread
  // would be counted here.
  std::feclearexcept(FE_ALL_EXCEPT);
  float a, b, c, d;
  std::int32_t f;
  distptd(1, 1, 1, 2, 2, 2, 2, 2, 2, a);
  distptd(1, 1, 0, 0, 0, 0, 1e-30f, 0, 0, a);
  distdd(0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 1, 0, a);
  angseg(1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, a);
  corde(1, 3, a);
  corde(0, 1, a);
  projseg(f, 0, 0, 0, 1, 1, 1, 1, 1, 1, a, b, c);
  ptdiv(0, 0, 1, 1, -1, a, b);
  prolseg(1, 1, 1, 1, 2, 1, a, b);
  decseg(1, 2, 2, 2, 2, 1, a, b, c, d);
  intseg(f, 0, 0, 2, 0, 1, 0, 3, 0, a, b);
  intseg(f, 0, 0, 0, 0, 0, 0, 0, 0, a, b);
  float xs[divseg_max_points], ys[divseg_max_points], zs[divseg_max_points];
  divseg(0, 0, 0, 0, 0, 0, 0, f, xs, ys, zs);
  // 1e5 / 1e-6 is 1e11; converting that to a 32-bit integer before capping it would raise
  // FE_INVALID.
  divseg(0, 0, 0, 1e5f, 0, 0, 1e-6f, f, xs, ys, zs);
  // The line misses the circle, and a square root of 1 - 25 = -24 would raise FE_INVALID, so the
  // sign has to be tested before the root.
  cerlig(1, 1, 0, 0, 5, a, b);
  centcer(3, 3, 3, 3, 1, a, b);
  intcer(1, 1, 2, 1, 1, 2, a, b, c, d);
  intcer(0, 0, 0, 3, 0, 3, a, b, c, d);
  intcer(0, 0, 0, 0, 0, 0, a, b, c, d);
  // Inexact and underflow are left out on purpose: ordinary rounding raises the first, and
  // squaring 1e-30 can raise the second.
  EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW), 0);
}

// --- Sorts ------------------------------------------------------------------------

std::vector<float> random_values(std::mt19937& rng, int n, int distinct) {
  std::uniform_int_distribution<int> u(0, distinct - 1);
  std::vector<float> x(static_cast<std::size_t>(n));
  // Multiples of 0.5 in this range are exact in float, so different integers stay different
  // values. distinct is an upper bound on the number of values and must be at least 1.
  for (float& v : x) v = float(u(rng)) * 0.5f - 100.0f;
  return x;
}

// Counts around the powers of two, where the pass count of the Shell sort
// once gave a last pass with a gap of 0 (32767 among them). The Shell sort
// exchanges equal values too, which makes it quadratic on few distinct
// values: the large counts get distinct values.
std::vector<int> sort_counts(int largest = 65536) {
  std::vector<int> n;
  // Covers the powers up to 128 together with their neighbours, which is why the loop below can
  // start at 256.
  for (int i = 1; i <= 130; ++i) n.push_back(i);
  for (int p = 256; p <= largest; p *= 2) {
    n.push_back(p - 1);
    n.push_back(p);
    n.push_back(p + 1);
  }
  if (largest >= 65536) n.push_back(100000);
  return n;
}

TEST(MathsSort, ShellSortsMatchStdSortForEveryCount) {
  std::mt19937 rng(42);
  for (int n : sort_counts()) {
    SCOPED_TRACE(n);
    for (int distinct : {3, 1000000}) {
      // Keeps the run time bounded: with three values, counts above 5000 would hit the quadratic
      // case.
      if (distinct < 100 && n > 5000) continue;
      std::vector<float> x = random_values(rng, n, distinct);
      std::vector<float> want = x;
      std::sort(want.begin(), want.end());
      const std::int32_t count = n;
      trishl(count, x.data());
      ASSERT_EQ(x, want);
    }
  }
}

TEST(MathsSort, TrishlxMovesTheIntegersWithTheirValues) {
  std::mt19937 rng(43);
  for (int n : sort_counts()) {
    SCOPED_TRACE(n);
    std::vector<float> x = random_values(rng, n, n > 5000 ? 1000000 : 5);
    std::vector<std::int32_t> v(x.size());
    // Numbering the entries makes each pair unique, so a lost, doubled or wrongly moved integer
    // shows up even among equal values.
    std::iota(v.begin(), v.end(), 1);
    std::vector<std::pair<float, std::int32_t>> before;
    for (std::size_t i = 0; i < x.size(); ++i) before.emplace_back(x[i], v[i]);
    const std::int32_t count = n;
    trishlx(count, x.data(), v.data());
    ASSERT_TRUE(std::is_sorted(x.begin(), x.end()));
    std::vector<std::pair<float, std::int32_t>> after;
    for (std::size_t i = 0; i < x.size(); ++i) after.emplace_back(x[i], v[i]);
    // The Shell sort need not keep the order of equal values, so both sides are brought into one
    // order and compared as sets of pairs.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    ASSERT_EQ(after, before);
  }
}

TEST(MathsSort, InsertionSortsMatchStableSort) {
  std::mt19937 rng(44);
  for (int n : {1, 2, 3, 7, 50, 257, 2000}) {
    SCOPED_TRACE(n);
    for (int distinct : {2, 1000000}) {
      std::vector<float> x = random_values(rng, n, distinct);
      std::vector<float> plain = x;
      std::vector<std::int32_t> v(x.size());
      std::iota(v.begin(), v.end(), 1);
      std::vector<std::pair<float, std::int32_t>> want;
      for (std::size_t i = 0; i < x.size(); ++i) want.emplace_back(x[i], v[i]);
      // Compares the values alone, which leaves ties in their original order; comparing whole
      // pairs would hide that stability is what is being tested.
      std::stable_sort(want.begin(), want.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      const std::int32_t count = n;
      triinsx(count, x.data(), v.data());
      triins(count, plain.data());
      for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(x[i], want[i].first);
        ASSERT_EQ(v[i], want[i].second);  // equal values keep their order
        ASSERT_EQ(plain[i], want[i].first);
      }
    }
  }
}

TEST(MathsSort, OnlyTheFirstNElementsAreSorted) {
  // The values after the fifth are smaller than the first five, so a sort reading past n would
  // pull them to the front.
  const std::vector<float> start = {5, 3, 9, 1, 7, 0, -1, -2, -3, -4};
  for (int which = 0; which < 4; ++which) {
    SCOPED_TRACE(which);
    std::vector<float> x = start;
    std::vector<std::int32_t> v = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::int32_t n = 5;
    if (which == 0) triins(n, x.data());
    if (which == 1) triinsx(n, x.data(), v.data());
    if (which == 2) trishl(n, x.data());
    if (which == 3) trishlx(n, x.data(), v.data());
    EXPECT_EQ(x, (std::vector<float>{1, 3, 5, 7, 9, 0, -1, -2, -3, -4}));
    if (which == 1 || which == 3) {
      // The sorted values 1, 3, 5, 7, 9 came from places 4, 2, 1, 5 and 3; the remaining integers
      // stay put.
      EXPECT_EQ(v, (std::vector<std::int32_t>{4, 2, 1, 5, 3, 6, 7, 8, 9, 10}));
    }
  }
}

TEST(MathsSort, ZeroOrNegativeCountChangesNothing) {
  // Descending order, so even a single exchange would be visible.
  const std::vector<float> start = {3, 2, 1};
  for (std::int32_t n : {0, -1, -100}) {
    SCOPED_TRACE(n);
    std::vector<float> x = start;
    std::vector<std::int32_t> v = {1, 2, 3};
    triins(n, x.data());
    triinsx(n, x.data(), v.data());
    trishl(n, x.data());
    trishlx(n, x.data(), v.data());
    EXPECT_EQ(x, start);
    EXPECT_EQ(v, (std::vector<std::int32_t>{1, 2, 3}));
  }
}

}  // namespace
}  // namespace calclib

// Float-to-integer conversions of words read from files: saturated, NaN 0.
TEST(MathsIntegers, TruncAndRoundSaturateAndTakeNanAsZero) {
  struct Case { float v; std::int32_t trunc, round; };
  // Halves round away from zero, 2.5 to 3 and -2.5 to -3. Values outside the 32-bit range must be
  // limited before the cast, since C++ leaves such a conversion undefined, as it does for NaN. The
  // minimum is written as -2147483647 - 1 because 2147483648 does not fit in an int.
  const Case cases[] = {
      {2.5f, 2, 3},         {-2.5f, -2, -3},       {2.49f, 2, 2},
      {-0.4f, 0, 0},        {1e10f, 2147483647, 2147483647},
      {-1e10f, -2147483647 - 1, -2147483647 - 1},
      {std::numeric_limits<float>::quiet_NaN(), 0, 0},
      {std::numeric_limits<float>::infinity(), 2147483647, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(calclib::trunc_int(c.v), c.trunc);
    EXPECT_EQ(calclib::round_int(c.v), c.round);
  }
}
