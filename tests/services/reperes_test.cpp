// Axis systems: matrix routines, the frame table, frame files and the
// transforms to and from CALCUL.
#include "services/reperes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "services/field.h"
#include "services/file_kinds.h"
#include "services/platform.h"
#include "services/printers.h"
#include "tests/support/env_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using services::AxisSlot;

// The name services are still pass-through; tests that need $KVLZONE
// expanded wait for them.

constexpr double kPi = 3.14159265358979323846;

// A row-vector affine frame in double precision: p' = p R + t.
struct Frame {
  // m takes a point of this frame to the frame it is placed in, and inv takes it back. apply()
  // uses them to get expected values in double, apart from the float routines under test.
  double m[4][4];
  double inv[4][4];
};

// Rotation about z by `deg` degrees, uniform scale s, then translation t.
Frame make_frame(double deg, double s, double tx, double ty, double tz) {
  const double c = std::cos(deg * kPi / 180.0);
  const double n = std::sin(deg * kPi / 180.0);
  Frame f{};
  // Rows are the images of the unit vectors, row 3 the translation.
  const double r[3][3] = {{c * s, n * s, 0}, {-n * s, c * s, 0}, {0, 0, s}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) f.m[i][j] = r[i][j];
  }
  f.m[3][0] = tx;
  f.m[3][1] = ty;
  f.m[3][2] = tz;
  f.m[3][3] = 1;
  // Inverse: R^-1 = R^T / s^2, translation -t R^-1.
  for (int i = 0; i < 3; ++i) {
    // R is s times an orthonormal matrix, so R times R^T has s^2 on its diagonal, and dividing by
    // s^2 leaves 1. With s = 2 and no rotation, a diagonal 2 becomes 2 / 4 = 0.5. A scale of 0
    // must not be passed.
    for (int j = 0; j < 3; ++j) f.inv[i][j] = r[j][i] / (s * s);
  }
  for (int j = 0; j < 3; ++j) {
    // This reads the rotation part of inv, so it must come after the loop that fills it. For a
    // frame moved by z = 10 without rotation it gives z = -10.
    f.inv[3][j] = -(tx * f.inv[0][j] + ty * f.inv[1][j] + tz * f.inv[2][j]);
  }
  f.inv[3][3] = 1;
  return f;
}

// The axis-system file text: a title line, then line i + 2 holding column i
// of the matrix (elements [0][i] .. [3][i]), then the inverse likewise.
std::string frame_file_text(const Frame& f, const char* eol = "\n") {
  std::string s = std::string("frame") + eol;
  for (const auto* m : {&f.m, &f.inv}) {
    for (int col = 0; col < 4; ++col) {
      char line[200];
      // Nine significant digits are enough for a float to survive the trip through text unchanged.
      // A number takes at most 16 characters in this form, so four with their blanks stay well
      // inside the 200 of line.
      std::snprintf(line, sizeof line, "%.9g %.9g %.9g %.9g", (*m)[0][col], (*m)[1][col],
                    (*m)[2][col], (*m)[3][col]);
      s += line;
      s += eol;
    }
  }
  return s;
}

// p (x, y, z, 1) times the matrix, in double.
void apply(const double m[4][4], const double p[3], double out[3]) {
  // out must not be the same array as p: out[0] is stored before p[0] is read for the next
  // component.
  for (int j = 0; j < 3; ++j) out[j] = p[0] * m[0][j] + p[1] * m[1][j] + p[2] * m[2][j] + m[3][j];
}

void expect_point(const float* got, double x, double y, double z, double tol) {
  EXPECT_NEAR(got[0], x, tol);
  EXPECT_NEAR(got[1], y, tol);
  EXPECT_NEAR(got[2], z, tol);
}

// Frame files are found through name resolution, so every test has its own
// installation and environment.
class AxisTest : public testsupport::EnvTest {
 protected:
  // The frame table outlives a test, so it is cleared on both sides. Teardown mirrors setup: the
  // table is reset before the base fixture ends the environment.
  void SetUp() override {
    EnvTest::SetUp();
    services::reperes::reset_for_tests();
  }
  void TearDown() override {
    services::reperes::reset_for_tests();
    EnvTest::TearDown();
  }

  // Writes a frame file and returns its name in the system's form.
  std::string write_frame(const std::string& file, const std::string& text) {
    testsupport::write_file(dir_.file(file), text);
    return dir_.sys(file);
  }
  std::string write_frame(const std::string& file, const Frame& f) {
    return write_frame(file, frame_file_text(f));
  }

  testsupport::TempDir dir_;
};

// ---------------------------------------------------------------------------
// Matrix and vector routines.

TEST(Matrix4, NearlyEqualIsRelativeAboveOneMillionthAndAbsoluteBelow) {
  struct Case { double a, b; bool equal; };
  // -1000 and -1000.0009 differ by 9e-7 of their size and are equal, -1000 and -1000.002 by 2e-6
  // and are not. Near zero the plain difference decides: 1e-7 and 9e-7 are 8e-7 apart, so they are
  // equal although one is nine times the other, and 5e-7 equals -5e-7 across the sign.
  const Case cases[] = {
      {0.0, 1e-7, true},     {1.0, 1.000002, false}, {1.0, 1.0000005, true},
      {1e-7, 9e-7, true},    {0.0, 2e-6, false},     {-1000.0, -1000.0009, true},
      {-1000.0, -1000.002, false}, {5e-7, -5e-7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
    EXPECT_EQ(services::nearly_equal(c.a, c.b), c.equal);
  }
}

TEST(Matrix4, ComponentTestsUseAnAbsoluteMillionth) {
  const float a[6] = {1, 2, 3, 4, 5, 6};
  // Floats near 4 are about 4.8e-7 apart, so this literal is stored one step above 4, inside the
  // millionth. The 6.00001 set further down is about 1e-5 off and lies outside it.
  float b[6] = {1, 2, 3, 4.0000005f, 5, 6};
  EXPECT_TRUE(services::vector4_equal(a, b));
  EXPECT_TRUE(services::box_equal(a, b));
  b[5] = 6.00001f;
  EXPECT_TRUE(services::vector4_equal(a, b));  // only 4 components compared
  EXPECT_FALSE(services::box_equal(a, b));
}

TEST(Matrix4, ProductAppliesTheLeftMatrixFirstAndMayOverwriteItsOperands) {
  // A: translation (1, 0, 0); B: rotation of 90 degrees about z (x -> y).
  float a[16];
  float b[16];
  services::matrix_identity(a);
  services::matrix_identity(b);
  a[12] = 1.0f;
  // Row 0 is the image of the x axis, here (0, 1, 0), and row 1 that of the y axis, (-1, 0, 0).
  // The translation sits in elements 12 to 14.
  b[0] = 0.0f; b[1] = 1.0f; b[4] = -1.0f; b[5] = 0.0f;
  float p[16];
  services::matrix_multiply(a, b, p);
  const float origin[3] = {0, 0, 0};
  float out[3];
  services::point_transform(origin, p, out);
  expect_point(out, 0, 1, 0, 0);  // translated to (1,0,0), then rotated to (0,1,0)

  float a2[16];
  services::matrix_copy(a, a2);
  // The output overlays the left operand here and the right one below, so an element must not be
  // overwritten while the product still needs its old value.
  services::matrix_multiply(a2, b, a2);  // P is A
  EXPECT_TRUE(services::matrix_equal(a2, p));
  float b2[16];
  services::matrix_copy(b, b2);
  services::matrix_multiply(a, b2, b2);  // P is B
  EXPECT_TRUE(services::matrix_equal(b2, p));
}

TEST(Matrix4, PointsTakeTheTranslationRowAndVectorsDoNot) {
  float m[16];
  services::matrix_identity(m);
  m[2 * 4 + 0] = 2.0f;  // z contributes twice into x
  m[3 * 4 + 0] = 10.0f;
  m[3 * 4 + 2] = -5.0f;
  float p[3] = {1, 2, 3};
  services::point_transform(p, m, p);
  expect_point(p, 1 + 6 + 10, 2, 3 - 5, 0);
  float v[3] = {1, 2, 3};
  services::vector_transform(v, m, v);
  expect_point(v, 7, 2, 3, 0);

  float a[3] = {1, 2, 3};
  const float d[3] = {0.5f, -2, 4};
  services::vector_add(a, d);
  expect_point(a, 1.5, 0, 7, 0);
  services::vector_subtract(a, d);
  expect_point(a, 1, 2, 3, 0);
}

TEST(Matrix4, InverseOfAnAffineMatrixUndoesIt) {
  float m[16];
  services::matrix_identity(m);
  services::matrix_rotate_xyz(m, 0.4, -1.1, 2.3);
  // Only rows 0 to 2 are scaled. Row 3 keeps its 1 in element 15, which the affine form needs, and
  // gets its translation afterwards so that the scale does not touch it.
  for (int i = 0; i < 12; ++i) m[i] *= 1.5f;  // scale
  m[12] = 3.0f; m[13] = -7.0f; m[14] = 11.0f;
  float inv[16];
  ASSERT_EQ(services::matrix_invert(m, inv), 0);
  float prod[16];
  services::matrix_multiply(m, inv, prod);
  float id[16];
  services::matrix_identity(id);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(prod[i], id[i], 1e-5) << i;

  services::matrix_invert(m, m);  // in place
  EXPECT_TRUE(services::matrix_equal(m, inv));
}

TEST(Matrix4, SingularMatrixInvertsToTheIdentityWithMinusOne) {
  float m[16];
  services::matrix_identity(m);
  // Row 2 is now all zeros, so the determinant is 0 and no inverse exists. The output is still
  // filled, so the return value is what tells this from a real result.
  m[2 * 4 + 2] = 0.0f;  // flattens z
  float inv[16];
  EXPECT_EQ(services::matrix_invert(m, inv), -1);
  float id[16];
  services::matrix_identity(id);
  EXPECT_TRUE(services::matrix_equal(inv, id));
}

TEST(Matrix4, RotationsFollowTheirSignConventions) {
  // About z by 90 degrees: x goes to y; about x: y goes to z; about y: z goes to x.
  struct Case { double a, b, c; float in[3]; float out[3]; };
  const double q = kPi / 2;
  const Case cases[] = {
      {0, 0, q, {1, 0, 0}, {0, 1, 0}},
      {q, 0, 0, {0, 1, 0}, {0, 0, 1}},
      {0, q, 0, {0, 0, 1}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b) + " " + std::to_string(c.c));
    float m[16];
    services::matrix_identity(m);
    services::matrix_rotate_xyz(m, c.a, c.b, c.c);
    float out[3];
    services::vector_transform(c.in, m, out);
    expect_point(out, c.out[0], c.out[1], c.out[2], 1e-6);
  }
}

TEST(Matrix4, AnglesComeBackFromRotations) {
  // The second triple has |a| > pi/4, which takes the sine branch.
  const double triples[][3] = {{0.3, -0.5, 1.1}, {1.2, 0.7, -2.0}, {-2.6, 0.2, 0.4}};
  // In each triple the middle angle lies between -pi/2 and pi/2 and the outer ones between -pi and
  // pi. Within these ranges a rotation has one set of angles; outside them another set could
  // describe the same matrix and the comparison would fail.
  for (const auto& t : triples) {
    SCOPED_TRACE(std::to_string(t[0]));
    float m[16];
    services::matrix_identity(m);
    services::matrix_rotate_xyz(m, t[0], t[1], t[2]);
    double angles[3];
    services::matrix_angles(m, 1, angles);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(angles[i], t[i], 1e-5) << i;

    // Flag 0: the same angles applied z first, then y, then x.
    float r[16];
    services::matrix_identity(r);
    // Three calls build up the rotation step by step, so the order of the calls is the order of
    // the turns. The flag of matrix_angles must match the way the matrix was built: 1 for the
    // single call above, 0 for this order.
    services::matrix_rotate_xyz(r, 0, 0, t[2]);
    services::matrix_rotate_xyz(r, 0, t[1], 0);
    services::matrix_rotate_xyz(r, t[0], 0, 0);
    services::matrix_angles(r, 0, angles);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(angles[i], t[i], 1e-5) << i;
  }
}

TEST(Matrix4, BoxTransformHoldsTheRotatedBox) {
  float m[16];
  services::matrix_identity(m);
  services::matrix_rotate_xyz(m, 0, 0, kPi / 2);  // (x, y) -> (-y, x)
  m[12] = 10.0f;
  m[14] = 1.0f;
  // A box is stored as low and high per axis: x 0..2, y 0..1, z 0..3. The new x is 10 - y, so
  // 9..10, the new y is the old x, so 0..2, and z + 1 gives 1..4. The minus sign swaps the ends of
  // x, so they have to be put in order again.
  const float box[6] = {0, 2, 0, 1, 0, 3};
  float out[6];
  services::box_transform(box, m, out);
  const float want[6] = {9, 10, 0, 2, 1, 4};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], want[i], 1e-6) << i;

  // A 45-degree turn widens the box to the rotated corners' hull.
  services::matrix_identity(m);
  services::matrix_rotate_xyz(m, 0, 0, kPi / 4);
  const float square[6] = {0, 1, 0, 1, 0, 0};
  services::box_transform(square, m, out);
  // The corners (1, 0), (0, 1) and (1, 1) turn to (h, h), (-h, h) and (0, 2h), so x spans -h..h
  // and y spans 0..2h.
  const float h = std::sqrt(0.5f);
  const float want45[6] = {-h, h, 0, 2 * h, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], want45[i], 1e-6) << i;
}

// ---------------------------------------------------------------------------
// The table.

TEST_F(AxisTest, TableStartsWithCadMachineAndCalcul) {
  const char* names[3] = {"CAD", "MACHINE", "CALCUL"};
  // The flag 1 stands for defined, 2 for loaded and 4 for an identity matrix. CAD has all three
  // (7), MACHINE is defined but not yet loaded (5), CALCUL is only defined (1), and slots 4 to 8
  // are free (0).
  const std::int32_t flags[8] = {7, 5, 1, 0, 0, 0, 0, 0};
  for (std::int32_t i = 1; i <= 8; ++i) {
    SCOPED_TRACE(i);
    const AxisSlot* s = services::axis_slot(i);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags, flags[i - 1]);
    if (i <= 3) {
      EXPECT_EQ(s->name, names[i - 1]);
    }
  }
  EXPECT_EQ(services::axis_slot(0), nullptr);
  EXPECT_EQ(services::axis_slot(9), nullptr);
}

TEST_F(AxisTest, BeforeCalculIsDefinedEveryTransformFails) {
  float p[3] = {1, 2, 3};
  EXPECT_EQ(services::axis_point_to_calc(1, p), -1);
  EXPECT_EQ(services::axis_point_from_calc(1, p), -1);
  EXPECT_EQ(services::axis_vector_to_calc(1, p), -1);
  EXPECT_EQ(services::axis_points_to_calc(1, 1, p), -1);
  expect_point(p, 1, 2, 3, 0);
  // The matrix starts as zeros to show that a failed query still writes the identity, unlike the
  // point calls, which leave their argument as it was.
  float m[16] = {};
  EXPECT_EQ(services::axis_matrix_to_calc(1, m), -1);
  float id[16];
  services::matrix_identity(id);
  EXPECT_TRUE(services::matrix_equal(m, id));
}

TEST_F(AxisTest, TranslatedCalculMovesPartPointsBothWays) {
  const std::string file = write_frame("calc.ref", make_frame(0, 1, 0, 0, 10));
  ASSERT_EQ(services::axis_define(3, file), 0);
  float p[3] = {1, 2, 3};
  EXPECT_EQ(services::axis_point_to_calc(1, p), 0);
  expect_point(p, 1, 2, -7, 0);
  float q[3] = {1, 2, 3};
  EXPECT_EQ(services::axis_point_from_calc(1, q), 0);
  expect_point(q, 1, 2, 13, 0);
  float v[3] = {1, 2, 3};
  EXPECT_EQ(services::axis_vector_to_calc(1, v), 0);
  expect_point(v, 1, 2, 3, 0);  // no translation for vectors
  // Going from CALCUL to CALCUL changes nothing, so slot 3 carries the combined flag. Slot 1 is
  // the identity itself, but its way to CALCUL shifts z by -10, so it does not.
  EXPECT_EQ(services::axis_slot(3)->flags & services::kAxisCombinedIdentity,
            services::kAxisCombinedIdentity);
  EXPECT_EQ(services::axis_slot(1)->flags & services::kAxisCombinedIdentity, 0);
}

TEST_F(AxisTest, PointsRoundTripThroughCalculWithinOneHundredThousandth) {
  const Frame calc = make_frame(30, 1, 100, -50, 25);
  const Frame tool = make_frame(-75, 1, -12.5, 40, 3);
  ASSERT_EQ(services::axis_define(3, write_frame("calc.ref", calc)), 0);
  ASSERT_EQ(services::axis_define(4, write_frame("tool.ref", tool)), 0);
  const double points[][3] = {{0, 0, 0}, {1, 2, 3}, {-250.5, 130.25, -7}, {1000, -1000, 500}};
  for (const auto& pt : points) {
    SCOPED_TRACE(std::to_string(pt[0]));
    // Expected: frame 4 to the part frame, then the part frame to CALCUL.
    double part[3];
    double want[3];
    apply(tool.m, pt, part);
    apply(calc.inv, part, want);
    float p[3] = {static_cast<float>(pt[0]), static_cast<float>(pt[1]),
                  static_cast<float>(pt[2])};
    ASSERT_EQ(services::axis_point_to_calc(4, p), 0);
    expect_point(p, want[0], want[1], want[2], 1e-3);
    ASSERT_EQ(services::axis_point_from_calc(4, p), 0);
    // Float error grows with the size of the coordinates, so the limit does too: (1000, -1000,
    // 500) has a sum of 2500 and may be off by 0.025, while the origin falls back on the floor of
    // 1 and gets 1e-5.
    const double tol = 1e-5 * std::max(1.0, std::abs(pt[0]) + std::abs(pt[1]) + std::abs(pt[2]));
    expect_point(p, pt[0], pt[1], pt[2], tol);
  }
  // The two matrix queries are inverse to each other.
  float to[16];
  float from[16];
  ASSERT_EQ(services::axis_matrix_to_calc(4, to), 0);
  ASSERT_EQ(services::axis_matrix_from_calc(4, from), 0);
  float prod[16];
  services::matrix_multiply(to, from, prod);
  float id[16];
  services::matrix_identity(id);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(prod[i], id[i], 1e-5) << i;
}

TEST_F(AxisTest, RedefiningCalculRecomputesEveryLoadedFrame) {
  // Slot 4 first, CALCUL afterwards: the combined matrices follow CALCUL.
  ASSERT_EQ(services::axis_define(4, write_frame("four.ref", make_frame(0, 1, 5, 0, 0))), 0);
  ASSERT_EQ(services::axis_define(3, write_frame("c1.ref", make_frame(0, 1, 0, 0, 10))), 0);
  float p[3] = {0, 0, 0};
  ASSERT_EQ(services::axis_point_to_calc(4, p), 0);
  expect_point(p, 5, 0, -10, 1e-6);
  // The origin of slot 4 is the part point (5, 0, 0). Under the new CALCUL at y = 1 it must become
  // (5, -1, 0); a leftover -10 in z would mean that the combined matrix still belongs to the old
  // one.
  ASSERT_EQ(services::axis_define(3, write_frame("c2.ref", make_frame(0, 1, 0, 1, 0))), 0);
  float q[3] = {0, 0, 0};
  ASSERT_EQ(services::axis_point_to_calc(4, q), 0);
  expect_point(q, 5, -1, 0, 1e-6);
}

TEST_F(AxisTest, RotationOnlyFileFillsTheRestFromTheIdentity) {
  // 90 degrees about z: column 0 holds the x' coefficients (0, -1, 0).
  const std::string text = "rotation\n0 -1 0\n1 0 0\n0 0 1\n0 1 0\n-1 0 0\n0 0 1\n";
  ASSERT_EQ(services::axis_define(4, write_frame("rot.ref", text)), 0);
  ASSERT_EQ(services::axis_define(3, "CAD"), 0);
  const AxisSlot* s = services::axis_slot(4);
  EXPECT_FLOAT_EQ(s->matrix[3 * 4 + 0], 0.0f);
  EXPECT_FLOAT_EQ(s->matrix[3 * 4 + 3], 1.0f);
  EXPECT_EQ(s->flags & services::kAxisIdentity, 0);
  float p[3] = {1, 0, 0};
  ASSERT_EQ(services::axis_point_to_calc(4, p), 0);
  expect_point(p, 0, 1, 0, 1e-6);
  ASSERT_EQ(services::axis_point_from_calc(4, p), 0);
  expect_point(p, 1, 0, 0, 1e-6);
}

TEST_F(AxisTest, FrameFileWithCrLfAndExtraNumbersReadsTheFirstFour) {
  // The place for the extra number is found in two steps: the inner find stops at the end of the
  // title, + 2 steps over its CR LF, and the outer find gives the end of the first matrix line,
  // ahead of its CR.
  std::string text = frame_file_text(make_frame(0, 1, 0, 0, 10), "\r\n");
  // A fifth number on the first matrix line is passed over, as scanf would.
  text.insert(text.find("\r\n", text.find("\r\n") + 2), " 99");
  ASSERT_EQ(services::axis_define(3, write_frame("crlf.ref", text)), 0);
  float p[3] = {1, 2, 3};
  ASSERT_EQ(services::axis_point_to_calc(1, p), 0);
  expect_point(p, 1, 2, -7, 0);
}

TEST_F(AxisTest, ScaleTwoMakesFramePointTwiceTheFilePoint) {
  const std::string file = write_frame("calc.ref", make_frame(0, 1, 0, 0, 10));
  // The scale multiplies coordinates in the frame, not the frame's position in the part: (1, 2,
  // 13) is first taken to (1, 2, 3) by the file's frame and then doubled to (2, 4, 6). Going back
  // halves before it adds the 10.
  ASSERT_EQ(services::axis_define_scaled(3, 2.0f, file), 0);
  // The file frame's (1, 2, 3) is the part point (1, 2, 13).
  float p[3] = {1, 2, 13};
  ASSERT_EQ(services::axis_point_to_calc(1, p), 0);
  expect_point(p, 2, 4, 6, 1e-6);
  ASSERT_EQ(services::axis_point_from_calc(1, p), 0);
  expect_point(p, 1, 2, 13, 1e-6);
  // The scaled identity frame is no longer the identity.
  ASSERT_EQ(services::axis_define_scaled(4, 2.0f, "CAD"), 0);
  float q[3] = {2, 0, 0};
  ASSERT_EQ(services::axis_point_to_calc(4, q), 0);
  // Frame 4's (2, 0, 0) is the part point (1, 0, 0), CALCUL's (2, 0, -20).
  expect_point(q, 2, 0, -20, 1e-6);
  EXPECT_EQ(services::axis_slot(4)->flags & services::kAxisIdentity, 0);
}

TEST_F(AxisTest, ToolFrameFileLoadsAsCalculThroughTheFieldEntry) {
  // A tool frame file: nine frame lines, then the machining window in lines
  // 10 and 11, which the frame reader passes over.
  const Frame f = make_frame(90, 1, 0, 0, 50);
  const std::string name =
      write_frame("outil7.mul", frame_file_text(f, "\r\n") + "-10 110\r\n-20 220\r\n");
  services::FixedText<200> field(name);
  std::int32_t axis = 3;
  std::int32_t status = 99;
  const float scale = 10.0f;
  services::axis_define_scaled_f(axis, scale, field.data(), field.size(), status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(axis, 3);
  // Part point (0, 1, 50): in the file frame (1, 0, 0), scaled (10, 0, 0).
  const float in[3] = {0, 1, 50};
  float out[3];
  services::axis_point_to_calc_f(1, in, out, status);
  EXPECT_EQ(status, 0);
  expect_point(out, 10, 0, 0, 1e-5);
  expect_point(in, 0, 1, 50, 0);  // the input is left as it was
  // A vector has no translation: the part's y axis is the tool's x axis.
  const float up[3] = {0, 1, 0};
  services::axis_vector_to_calc_f(1, up, out, status);
  // The scale does apply to vectors: a length of 1 comes out as 10.
  expect_point(out, 10, 0, 0, 1e-5);
  float back[3];
  const float calc_point[3] = {10, 0, 0};
  services::axis_point_from_calc_f(1, calc_point, back, status);
  EXPECT_EQ(status, 0);
  expect_point(back, 0, 1, 50, 1e-5);
}

TEST_F(AxisTest, UndefinedPointsPassUnchangedWithTheFormsDifferingAt90000) {
  ASSERT_EQ(services::axis_define(3, write_frame("calc.ref", make_frame(0, 1, 0, 0, 10))), 0);
  // The x values lie on, above and just below 90000, where the marking of undefined points begins.
  // (89999, 2, 3) is an ordinary point, so its z goes to -7 while the marked rows keep theirs.
  float pts[5][3] = {{1, 2, 3}, {90000, 2, 3}, {99999, 2, 3}, {89999, 2, 3}, {99999.99f, 0, 0}};
  ASSERT_EQ(services::axis_points_to_calc(1, 5, &pts[0][0]), 0);
  expect_point(pts[0], 1, 2, -7, 0);
  expect_point(pts[1], 90000, 2, 3, 0);  // array form: x >= 90000 is a marker
  expect_point(pts[2], 99999, 2, 3, 0);
  expect_point(pts[3], 89999, 2, -7, 0);
  expect_point(pts[4], 99999.99f, 0, 0, 0);

  float single[3] = {90000, 2, 3};
  ASSERT_EQ(services::axis_point_to_calc(1, single), 0);
  expect_point(single, 90000, 2, -7, 0);  // single form: only x > 90000
  float marker[3] = {99999, 2, 3};
  ASSERT_EQ(services::axis_point_from_calc(1, marker), 0);
  expect_point(marker, 99999, 2, 3, 0);

  // The field array form copies every point, markers included.
  const float in[2][3] = {{90000, 1, 1}, {0, 0, 0}};
  // Starting from zeros shows that a marked point is copied to the output; if it were merely
  // skipped, out[0] would still be 0, 0, 0.
  float out[2][3] = {};
  std::int32_t status = 5;
  services::axis_points_from_calc_f(1, 2, &in[0][0], &out[0][0], status);
  EXPECT_EQ(status, 0);
  expect_point(out[0], 90000, 1, 1, 0);
  expect_point(out[1], 0, 0, 10, 0);
}

TEST_F(AxisTest, ArrayCountIsNeverCutTo16Bits) {
  ASSERT_EQ(services::axis_define(3, write_frame("calc.ref", make_frame(0, 1, 0, 0, 10))), 0);
  const std::int32_t n = 70000;  // 70000 mod 65536 would be 4464
  std::vector<float> pts(3 * static_cast<std::size_t>(n), 0.0f);
  ASSERT_EQ(services::axis_points_to_calc(1, n, pts.data()), 0);
  // A count cut to 16 bits would handle 4464 points and stop after index 4463. The indices take
  // both sides of that edge, then the top 16-bit value and the last point.
  for (const std::size_t i : {std::size_t{0}, std::size_t{4463}, std::size_t{4464},
                              std::size_t{65535}, std::size_t{69999}}) {
    EXPECT_FLOAT_EQ(pts[3 * i + 2], -10.0f) << i;
  }
  std::vector<float> vec(3 * static_cast<std::size_t>(n), 1.0f);
  std::vector<float> out(vec.size(), 0.0f);
  std::int32_t status = 1;
  services::axis_vectors_from_calc_f(1, n, vec.data(), out.data(), status);
  EXPECT_EQ(status, 0);
  EXPECT_FLOAT_EQ(out.back(), 1.0f);

  float p[3] = {1, 2, 3};
  EXPECT_EQ(services::axis_points_to_calc(1, -3, p), 0);  // nothing to do
  expect_point(p, 1, 2, 3, 0);
}

TEST_F(AxisTest, CombinedIdentityTransformsNothing) {
  ASSERT_EQ(services::axis_define(3, write_frame("calc.ref", make_frame(0, 1, 0, 0, 10))), 0);
  // Slot 4 differs from CALCUL by less than a millionth in its translation.
  float both[32];
  services::matrix_identity(both);
  services::matrix_identity(both + 16);
  // both holds the matrix to the part frame in its first 16 elements and the inverse in the next
  // 16. Floats near 10 are about 9.5e-7 apart, so 10.000001f is the next value above 10 and just
  // within a millionth of CALCUL's 10.
  both[14] = 10.000001f;
  both[16 + 14] = -10.000001f;
  ASSERT_EQ(services::axis_define_matrices(4, both), 0);
  EXPECT_EQ(services::axis_slot(4)->flags & services::kAxisCombinedIdentity,
            services::kAxisCombinedIdentity);
  float p[3] = {1, 2, 3};
  float m[16];
  ASSERT_EQ(services::axis_matrix_to_calc(4, m), 0);
  EXPECT_NE(m[14], 0.0f);  // a transform would move z
  // The combined matrix still holds the small shift, but with the flag set the point call skips
  // it, so p stays exact.
  ASSERT_EQ(services::axis_point_to_calc(4, p), 0);
  expect_point(p, 1, 2, 3, 0);
}

TEST_F(AxisTest, DefineMatricesSetsFlagsAndTheCombinedMatrix) {
  ASSERT_EQ(services::axis_define(3, "CAD"), 0);
  float both[32];
  services::matrix_identity(both);
  services::matrix_identity(both + 16);
  EXPECT_EQ(services::axis_define_matrices(6, both), 0);
  EXPECT_EQ(services::axis_slot(6)->flags, 1 | 2 | 4 | 8);
  both[12] = 4.0f;
  both[16 + 12] = -4.0f;
  // Defining the slot again takes away the 4 and the 8 as well: with a shift of 4, neither its own
  // matrix nor the combined one is the identity.
  EXPECT_EQ(services::axis_define_matrices(6, both), 0);
  EXPECT_EQ(services::axis_slot(6)->flags, 1 | 2);
  float m[16];
  ASSERT_EQ(services::axis_matrix_to_calc(6, m), 0);
  EXPECT_FLOAT_EQ(m[12], 4.0f);
  ASSERT_EQ(services::axis_matrix_from_calc(6, m), 0);
  EXPECT_FLOAT_EQ(m[12], -4.0f);
  EXPECT_EQ(services::axis_define_matrices(9, both), -1);
  EXPECT_EQ(services::axis_matrix_to_calc(9, m), -1);
}

TEST_F(AxisTest, SlotNumbersOutsideOneToEightFail) {
  for (const std::int32_t slot : {0, 9, -1, 100}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(services::axis_define(slot, "CAD"), -1);
    float p[3] = {1, 2, 3};
    EXPECT_EQ(services::axis_point_to_calc(slot, p), -1);
  }
}

TEST_F(AxisTest, MissingFileFailsSilentlyAndUnloadsTheSlot) {
  ASSERT_EQ(services::axis_define(3, "CAD"), 0);
  ASSERT_EQ(services::axis_define(4, write_frame("four.ref", make_frame(0, 1, 1, 1, 1))), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(services::axis_define(4, dir_.sys("missing.ref")), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The old frame at (1, 1, 1) is not kept as a fallback: the slot stays taken, but a transform
  // with it now fails.
  EXPECT_EQ(services::axis_slot(4)->flags & 3, 1);  // still defined, no longer loaded
  float p[3] = {0, 0, 0};
  EXPECT_EQ(services::axis_point_to_calc(4, p), -1);
  expect_point(p, 0, 0, 0, 0);
}

TEST_F(AxisTest, UnreadableFilesWarn) {
  services::printer_quiet_set(0);   // the fixture silences warnings; these are the subject
  struct Case { const char* what; const char* file; const char* text; const char* warning; };
  // A matrix line needs at least three numbers, so two are an error. The null text marks the
  // directory case, which fails on opening and so gets the other message.
  const Case cases[] = {
      {"two numbers on a line", "short.ref", "t\n1 0\n0 1 0\n0 0 1\n1 0 0\n0 1 0\n0 0 1\n",
       "read error "},
      {"too few lines", "few.ref", "t\n1 0 0 0\n0 1 0 0\n", "read error "},
      {"not numbers", "text.ref", "t\na b c d\ne f g h\ni j k l\nm n o p\nq\nr\ns\nt\n",
       "read error "},
      {"a directory", "adir", nullptr, "cannot open "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name;
    if (c.text != nullptr) {
      name = write_frame(c.file, c.text);
    } else {
      ASSERT_EQ(services::os::make_directory(dir_.sys(c.file)), std::error_code());
      name = dir_.sys(c.file);
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(services::axis_define(5, name), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning + name + "\n");
  }
}

TEST_F(AxisTest, FieldDefineWithAxisZeroTakesTheFreeSlots) {
  const std::string file = write_frame("f.ref", make_frame(10, 1, 0, 0, 0));
  services::FixedText<128> field(file);
  std::int32_t status = 0;
  // Slots 1 to 3 are taken from the start, so the first free one is 4. A 0 in axis asks for a free
  // slot and the call writes its number back, so axis must be 0 again for each request.
  for (std::int32_t want = 4; want <= 8; ++want) {
    std::int32_t axis = 0;
    services::axis_define_f(axis, field.data(), field.size(), status);
    EXPECT_EQ(axis, want);
    EXPECT_EQ(status, 0);
  }
  std::int32_t axis = 0;
  services::axis_define_f(axis, field.data(), field.size(), status);
  EXPECT_EQ(axis, 9);
  EXPECT_EQ(status, -1);
}

TEST_F(AxisTest, FailedDefineWithAxisZeroLeavesTheSlotFree) {
  services::FixedText<64> missing(dir_.sys("none.ref"));
  std::int32_t axis = 0;
  std::int32_t status = 0;
  services::axis_define_f(axis, missing.data(), missing.size(), status);
  // axis names the slot that was tried even though nothing was defined. The second request gets 4
  // again, so a failed definition does not use up a slot.
  EXPECT_EQ(axis, 4);
  EXPECT_EQ(status, -1);
  axis = 0;
  services::FixedText<8> cad("CAD");
  services::axis_define_f(axis, cad.data(), cad.size(), status);
  EXPECT_EQ(axis, 4);
  EXPECT_EQ(status, 0);
}

TEST_F(AxisTest, FieldDefineOfAxisOneChangesNothing) {
  const std::string file = write_frame("f.ref", make_frame(0, 1, 0, 0, 10));
  services::FixedText<128> field(file);
  std::int32_t axis = 1;
  std::int32_t status = 1234;
  const float scale = 3.0f;
  services::axis_define_f(axis, field.data(), field.size(), status);
  services::axis_define_scaled_f(axis, scale, field.data(), field.size(), status);
  services::axis_define_resolved_f(axis, field.data(), field.size(), status);
  services::axis_define_resolved_scaled_f(axis, scale, field.data(), field.size(), status);
  // The four field forms return for slot 1 without writing status, so a caller sees whatever value
  // it held before.
  EXPECT_EQ(status, 1234);
  EXPECT_EQ(axis, 1);
  EXPECT_EQ(services::axis_slot(1)->flags, 7);
  // MACHINE starts with an identity matrix too, so equality with slot 2 shows that the scale of 3
  // and the file's shift did not reach slot 1.
  EXPECT_TRUE(services::matrix_equal(services::axis_slot(1)->matrix, services::axis_slot(2)->matrix));
}

TEST_F(AxisTest, ResolvedFormsMapCaoAndReportTheResolver) {
  EXPECT_EQ(services::axis_define_resolved(5, "CAO"), 0);
  EXPECT_EQ(services::axis_slot(5)->name, "CAD");
  EXPECT_EQ(services::axis_define(6, "CAO"), 0);
  EXPECT_EQ(services::axis_slot(6)->name, "CAO");

  // The resolver's own code comes through here, where the plain form gives -1 for a missing file,
  // and the slot is left free.
  EXPECT_EQ(services::axis_define_resolved(7, dir_.sys("absent.ref")), -21);
  EXPECT_EQ(services::axis_slot(7)->flags, 0);  // nothing defined

  const std::string file = write_frame("calc.ref", make_frame(0, 1, 0, 0, 10));
  services::FixedText<100> field(file);
  std::int32_t axis = 3;
  std::int32_t status = 7;
  const float scale = 2.0f;
  services::axis_define_resolved_scaled_f(axis, scale, field.data(), field.size(), status);
  EXPECT_EQ(status, 0);
  float p[3] = {1, 2, 13};
  ASSERT_EQ(services::axis_point_to_calc(1, p), 0);
  expect_point(p, 2, 4, 6, 1e-6);
}

TEST_F(AxisTest, MachineBecomesThePartFrameWithoutAMachineFile) {
  EXPECT_EQ(services::axis_slot(2)->flags & services::kAxisLoaded, 0);
  // Defining slot 4 loads MACHINE along the way; with no machine file it gets the part frame,
  // hence the flags for defined, loaded and identity.
  ASSERT_EQ(services::axis_define(4, "CAD"), 0);
  const AxisSlot* machine = services::axis_slot(2);
  EXPECT_EQ(machine->flags & 7, 7);
  char expected[128];
  (void)services::file_kind_name(expected, services::kKindMachineFrame, "", 128);
  EXPECT_EQ(machine->name, expected);  // the machine file's name

  // Defining MACHINE by its name without a machine file gives the part frame.
  ASSERT_EQ(services::axis_define(2, "MACHINE"), 0);
  EXPECT_EQ(services::axis_slot(2)->name, "MACHINE");
  ASSERT_EQ(services::axis_define(3, "CAD"), 0);
  float p[3] = {4, 5, 6};
  ASSERT_EQ(services::axis_point_to_calc(2, p), 0);
  expect_point(p, 4, 5, 6, 0);
}

TEST_F(AxisTest, MachineReplacedByThePartFrameGetsFreshCombinedMatrices) {
  ASSERT_EQ(services::axis_define(3, write_frame("calc.ref", make_frame(0, 1, 0, 0, 10))), 0);
  float both[32];
  services::matrix_identity(both);
  services::matrix_identity(both + 16);
  both[12] = 5.0f;
  both[16 + 12] = -5.0f;
  // This shift of 5 in x is what could linger: if the old combined matrix were used, the origin
  // would come out as (5, 0, -10) instead of (0, 0, -10).
  ASSERT_EQ(services::axis_define_matrices(2, both), 0);
  ASSERT_EQ(services::axis_define(2, dir_.sys("missing.dat")), -1);  // MACHINE unloaded
  ASSERT_EQ(services::axis_define(4, "CAD"), 0);  // reloads MACHINE as the part frame
  float p[3] = {0, 0, 0};
  ASSERT_EQ(services::axis_point_to_calc(2, p), 0);
  expect_point(p, 0, 0, -10, 0);  // not the translation of the frame it replaced
}

TEST_F(AxisTest, MachineFrameIsLoadedFromTheZone) {
  // The variable has to be set and transfo.dat written before the first definition, because that
  // definition is what loads MACHINE.
  services::os::set_env("KVLZONE", dir_.sys());
  write_frame("transfo.dat", make_frame(0, 1, 0, 0, 100));
  ASSERT_EQ(services::axis_define(3, "CAD"), 0);
  EXPECT_EQ(services::axis_slot(2)->flags & 3, 3);
  float p[3] = {0, 0, 0};
  ASSERT_EQ(services::axis_point_to_calc(2, p), 0);
  expect_point(p, 0, 0, 100, 0);
  services::os::unset_env("KVLZONE");
}

}  // namespace
