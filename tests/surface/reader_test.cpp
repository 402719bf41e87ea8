// Surface and curve reader and evaluation: surfaces of revolution and ruled
// surfaces read from text and evaluated at points computed by hand, arcs,
// segments, composites, file curves, polyline thinning, B-spline knots, the
// placement of sub-curves above their owner, and malformed texts.
#include "surface/evaluate.h"
#include "surface/heap.h"
#include "surface/reader.h"

#include "services/channels.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using services::OpenAs;

constexpr float kPi = 3.14159265f;

// EXPECT_EXIT matches only what the child process writes to stderr, while the fatal messages go to
// stdout. Pointing descriptor 1 at descriptor 2 makes them visible to the matcher. It is called
// inside the death statements, so the redirection ends with the child.
void console_to_stderr() { ::dup2(2, 1); }

::testing::Matcher<const std::string&> exactly(const std::string& text) {
  // A plain string handed to EXPECT_EXIT would be taken as a regular expression, in which the
  // brackets, dots and stars of the messages have a meaning of their own. A string matcher
  // compares the whole output literally, so extra output before or after also fails.
  return ::testing::Matcher<const std::string&>(text);
}

// Rebuilds the full console text of a fatal stop, including the closing lines, so that it can be
// compared as a whole. The routine name is part of the match: moving a check to another routine
// breaks the tests that name it.
std::string fatal_text(const std::string& routine, const std::string& message) {
  return "Fatal error in " + routine + " : \n" + message + "\nProgram terminated.\nStop - Program terminated.\n";
}

struct P3 {
  float x, y, z;
};

// The pointer must have three readable floats. The checks are non-fatal, so one failing point
// reports its wrong coordinates together; callers with several points add SCOPED_TRACE to tell
// them apart.
void expect_near(const float* p, P3 e, float tol = 1e-5f) {
  EXPECT_NEAR(p[0], e.x, tol);
  EXPECT_NEAR(p[1], e.y, tol);
  EXPECT_NEAR(p[2], e.z, tol);
}

// Bodies of curves written by hand.
std::string segment(P3 a, P3 b, float s = 0.0f, float e = 1.0f) {
  // Line order is header, parameter range, start point, end point; the type is the third header
  // field. std::to_string writes six decimals, so coordinates reach the reader rounded to about
  // 1e-6, which the tolerances of the callers have to cover.
  return "1 1 27 0.0\n" + std::to_string(s) + " " + std::to_string(e) + "\n" + std::to_string(a.x) + " " +
         std::to_string(a.y) + " " + std::to_string(a.z) + "\n" + std::to_string(b.x) + " " + std::to_string(b.y) +
         " " + std::to_string(b.z) + "\n";
}
// After range, radius and centre come the three rows of a rotation and one row of a translation.
// Here they are the identity and zero, so the arc stays in the xy plane: radius 2 about (1, 1, 0)
// starts at (3, 1, 0).
std::string arc(float s, float e, float r, P3 c) {
  return "1 1 14 0.0\n" + std::to_string(s) + " " + std::to_string(e) + "\n" + std::to_string(r) + "\n" +
         std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.z) +
         "\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n";
}

// The heap, the curve stores and the evaluation cache are shared by the whole process, so the
// fixture clears them on both sides of a test. The helpers write a text to a file, open it on a
// channel and let the reader under test consume it.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  // The channels are reset while the temporary directory still exists: the member dir is destroyed
  // only after TearDown has returned.
  void TearDown() override {
    services::channels::reset_for_tests();
    reset();
  }
  // Leaves the channels alone. A test that reads several texts in a row resets those itself and
  // keeps the heap and stores, as the B-spline tests do.
  static void reset() {
    surface::heap::reset_for_tests();
    surface::reader::reset_for_tests();
    surface::evaluate::reset_for_tests();
  }
  // The file name comes from the channel number, so a second text for the same channel overwrites
  // the first. A true result from channel_open_text means failure; the ASSERT then leaves only
  // this helper, and the calling test goes on.
  void open(const std::string& text, std::int32_t channel = surface::kCurveChannel) {
    const std::string file = dir.file("c" + std::to_string(channel) + ".txt");
    testsupport::write_file(file, text);
    ASSERT_FALSE(services::channel_open_text(channel, file, OpenAs::Existing));
  }
  // Returns the heap address of the surface. The attribute 77 is an arbitrary mark that
  // CylinderOfRevolutionFromASegment reads back.
  std::int32_t surface_of(std::int32_t type, const std::string& body) {
    open(body);
    std::int32_t h = 0;
    surface::lisrfa(surface::kCurveChannel, type, 77, h);
    return h;
  }
  // The result has two forms: a positive heap address for curves such as segments, arcs and
  // composites, or the negated type for a curve kept in a store, for example -6 or -9.
  std::int32_t curve_of(const std::string& text) {
    open(text);
    std::int32_t ref = 0;
    surface::licrba(surface::kCurveChannel, ref);
    return ref;
  }
  // The order of the lines matters: angular range, point on the axis, axis direction, reference
  // point, then the complete text of the profile curve. The reference point decides where v = 0
  // lies.
  static std::string revolution(P3 a, P3 d, P3 r, const std::string& profile) {
    auto l = [](P3 p) { return std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) + "\n"; };
    return "0 6.2831853\n" + l(a) + l(d) + l(r) + profile;
  }
  testsupport::TempDir dir;
};

// ---- surfaces ------------------------------------------------------------------

TEST_F(ReaderTest, CylinderOfRevolutionFromASegment) {
  // Axis through (2, 3, 0) along z, reference point at radius 3 along x:
  // P(u, v) = (2 + 3 cos v, 3 + 3 sin v, 5u).
  const std::int32_t h = surface_of(11, revolution({2, 3, 0}, {0, 0, 1}, {5, 3, 7}, segment({5, 3, 0}, {5, 3, 5})));
  EXPECT_EQ(surface::btbtyp(h), 11);
  EXPECT_EQ(surface::rtab(h + 40), 27.0f);
  EXPECT_GT(surface::rtab(h + 41), 0.0f) << "the profile sits above its surface";
  // The first pair is the u range, taken from the profile segment (0 to 1); the last entry is the
  // end of the angular range read from the text.
  float range[4];
  surface::rngsrf(h, range);
  EXPECT_EQ(range[0], 0.0f);
  EXPECT_EQ(range[1], 1.0f);
  EXPECT_NEAR(range[3], 6.2831853f, 1e-6f);
  std::int32_t attribute = 0;
  surface::atrsrf(h, attribute);
  EXPECT_EQ(attribute, 77);
  struct Case {
    float u, v;
    P3 e;
  };
  // For u = 0.5 and v = pi/2 the profile point (5, 3, 2.5) turns a quarter about (2, 3), giving
  // (2, 6, 2.5). The height 7 of the reference point shows up nowhere: it only sets the direction
  // of v = 0.
  const Case cases[] = {{0.0f, 0.0f, {5, 3, 0}},          {0.5f, kPi / 2, {2, 6, 2.5f}}, {1.0f, kPi, {-1, 3, 5}},
                        {0.2f, 3 * kPi / 2, {2, 0, 1.0f}}, {0.0f, kPi / 4, {2 + 3 * std::sqrt(0.5f), 3 + 3 * std::sqrt(0.5f), 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "u=" << c.u << " v=" << c.v);
    float p[3];
    surface::evsurf(h, c.u, c.v, 1, 1, p);
    expect_near(p, c.e, 2e-5f);
    // A second check that does not depend on the expected table: whatever u and v are, the
    // distance to the axis must be the radius 3. Note the argument order, direction before point.
    const float axis_point[3] = {2, 3, 0};
    const float axis[3] = {0, 0, 1};
    EXPECT_NEAR(surface::dstdrt(p, axis, axis_point), 3.0f, 1e-5f);
  }
}

TEST_F(ReaderTest, ConeOfRevolutionFromASlantedSegment) {
  // Apex at the origin, axis along y: the profile runs from the apex to
  // (2, 4, 0), so P(u, v) has radius 2u at height y = 4u.
  const std::int32_t h = surface_of(11, revolution({0, 0, 0}, {0, 1, 0}, {1, 0, 0}, segment({0, 0, 0}, {2, 4, 0})));
  // Local x is along +x, local y = D x X = (0, 1, 0) x (1, 0, 0) = (0, 0, -1).
  struct Case {
    float u, v;
    P3 e;
  };
  // With u = 0.5 the radius is 1 and the height 2; a quarter turn moves the point to z = -1, not
  // +1, which pins the sense of rotation. In the last case the radius is 0, so v = 1 must have no
  // effect.
  const Case cases[] = {{0.5f, 0.0f, {1, 2, 0}}, {0.5f, kPi / 2, {0, 2, -1}}, {1.0f, kPi, {-2, 4, 0}}, {0.0f, 1.0f, {0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "u=" << c.u << " v=" << c.v);
    float p[3];
    surface::evsurf(h, c.u, c.v, 1, 1, p);
    expect_near(p, c.e, 2e-5f);
  }
}

TEST_F(ReaderTest, RevolutionCacheFollowsTheFlagsAndTheSurface) {
  const std::int32_t h = surface_of(11, revolution({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, segment({1, 0, 0}, {1, 0, 4})));
  float p[3];
  // Both flags are set, so this call computes the profile point and the rotation that the
  // following calls reuse. Their order is part of the test.
  surface::evsrev(h, 0.5f, 0.0f, 1, 1, p);
  expect_near(p, {1, 0, 2});
  // With both flags 0 the new parameters 0.9 and 2.0 are ignored and the earlier point comes back.
  surface::evsrev(h, 0.9f, 2.0f, 0, 0, p);
  expect_near(p, {1, 0, 2});
  // Only the v flag is set: u stays at 0.5 in spite of the 0.9 passed, so the height remains 2
  // while the point turns to (0, 1).
  surface::evsrev(h, 0.9f, kPi / 2, 0, 1, p);
  expect_near(p, {0, 1, 2});
  // Only the u flag is set: the height becomes 4 * 0.25 = 1, and the quarter turn of the previous
  // call still applies although v is given as 0.
  surface::evsrev(h, 0.25f, 0.0f, 1, 0, p);
  expect_near(p, {0, 1, 1});
}

TEST_F(ReaderTest, PlaneAsARuledSurfaceOfTwoSegments) {
  // Rails (0,0,0)-(10,0,0) used over 0.2..0.8 and (0,5,0)-(10,5,0) over 0..1.
  const std::string body =
      "3\n4\n0.2 0.8\n" + segment({0, 0, 0}, {10, 0, 0}) + "0 1\n" + segment({0, 5, 0}, {10, 5, 0});
  const std::int32_t h = surface_of(13, body);
  // The two integers that open the body are stored unchanged behind the references to the rails at
  // h + 7 and h + 8.
  EXPECT_EQ(surface::rtab(h + 9), 3.0f);
  EXPECT_EQ(surface::rtab(h + 10), 4.0f);
  EXPECT_GT(surface::rtab(h + 7), 0.0f);
  EXPECT_GT(surface::rtab(h + 8), surface::rtab(h + 7));
  struct Case {
    float u, v;
    P3 e;
  };
  // u runs over 0..1 and is mapped onto the range of each rail. On rail 1 that is 0.2 + 0.6u, so u
  // = 0 gives x = 2 and u = 1 gives x = 8. v then blends the rails linearly: at (0.5, 0.5) the
  // points (5, 0, 0) and (5, 5, 0) average to (5, 2.5, 0).
  const Case cases[] = {{0, 0, {2, 0, 0}}, {1, 0, {8, 0, 0}}, {0, 1, {0, 5, 0}}, {0.5f, 0.5f, {5 * 0.5f + 2.5f, 2.5f, 0}},
                        {1, 1, {10, 5, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "u=" << c.u << " v=" << c.v);
    float p[3];
    surface::evsurf(h, c.u, c.v, 1, 1, p);
    expect_near(p, c.e);
  }
  // evsrfc receives a surface type and no address, so the current surface has to be set through
  // srfsaddr() before the call.
  surface::srfsaddr() = h;
  float p[3];
  surface::evsrfc(13, 0.5f, 0.0f, 1, 1, p);
  expect_near(p, {5, 0, 0});
  surface::libblc(h);
  std::int32_t prev = 0;
  std::int32_t next = 0;
  surface::get_link_magnitudes(1, prev, next);
  EXPECT_TRUE(surface::is_free_block(1));
  EXPECT_EQ(next, 5000) << "the surface and both rails were freed";
}

TEST_F(ReaderTest, RuledSurfaceWithAFileCurveRail) {
  // Rail 1 is a Bezier list (0,0,0) (1,2,0) (2,0,0); rail 2 a segment at z = 1.
  const std::string body = "0\n0\n0 1\n3 1 6 0.0\n0 0 0\n1 2 0\n2 0 0\n0 1\n" + segment({0, 0, 1}, {2, 0, 1});
  const std::int32_t h = surface_of(13, body);
  // A rail kept in the curve store has no heap block; its slot holds the negated type instead of a
  // positive reference.
  EXPECT_EQ(surface::rtab(h + 7), -6.0f);
  float p[3];
  // The Bezier midpoint is 0.25 (0,0,0) + 0.5 (1,2,0) + 0.25 (2,0,0) = (1, 1, 0). The segment
  // gives (1, 0, 1) there, so halfway across, at v = 0.5, the result is (1, 0.5, 0.5).
  surface::evsurf(h, 0.5f, 0.0f, 1, 1, p);
  expect_near(p, {1, 1, 0});
  surface::evsurf(h, 0.5f, 0.5f, 1, 1, p);
  expect_near(p, {1, 0.5f, 0.5f});
}

TEST_F(ReaderTest, SubCurvesAreAllocatedAboveTheirOwnerWhenAHoleLiesBelow) {
  // A free hole of 9 words at the bottom of the heap: too small for the
  // surface (10 words), just right for a segment rail.
  std::int32_t low = 0;
  std::int32_t keep = 0;
  // The second block, of 5 words, stays allocated so that freeing the first leaves an isolated
  // hole that cannot merge with the free space above.
  surface::allpil(9, low);
  surface::allpil(5, keep);
  surface::libpil(low);
  const std::string body = "0\n0\n0 1\n" + segment({0, 0, 0}, {1, 0, 0}) + "0 1\n" + segment({0, 1, 0}, {1, 1, 0});
  const std::int32_t h = surface_of(13, body);
  // The surface does not fit into 9 words and lands above keep. A rail would fit into the hole,
  // below its owner, and the positive values at h + 7 and h + 8 show that this did not happen.
  EXPECT_GT(h, keep);
  EXPECT_GT(surface::rtab(h + 7), 0.0f);
  EXPECT_GT(surface::rtab(h + 8), 0.0f);
  EXPECT_TRUE(surface::is_free_block(low)) << "the hole is given back";
  float p[3];
  surface::evsurf(h, 1.0f, 1.0f, 1, 1, p);
  expect_near(p, {1, 1, 0});
  // The next block again goes into the hole.
  std::int32_t again = 0;
  surface::allpil(9, again);
  EXPECT_EQ(again, low);
}

TEST_F(ReaderTest, UnknownSurfaceTypeIsFatal) {
  open("1 2\n");
  std::int32_t h = 0;
  // A fatal stop ends the process with status 0, so the exit code cannot tell it from success; the
  // text is what identifies it. The statement runs in a child process, and h in the test itself
  // stays 0.
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::lisrfa(surface::kCurveChannel, 12, 0, h);
      },
      ::testing::ExitedWithCode(0), exactly(fatal_text("lisrfa", "Surface type 12 unknown")));
}

TEST_F(ReaderTest, ReferencePointOnTheAxisIsFatal) {
  // (0, 0, 3) lies on the z axis through the origin. Nothing of it remains perpendicular to the
  // axis, so there is no direction for local x and no frame can be built.
  open(revolution({0, 0, 0}, {0, 0, 1}, {0, 0, 3}, segment({1, 0, 0}, {1, 0, 1})));
  std::int32_t h = 0;
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::lisrfa(surface::kCurveChannel, 11, 0, h);
      },
      ::testing::ExitedWithCode(0), exactly(fatal_text("reprev", "Reference point on the axis")));
}

// ---- curves --------------------------------------------------------------------

TEST_F(ReaderTest, ArcEvaluatesOnItsCircleThroughItsFrame) {
  const std::int32_t h = curve_of(arc(0.0f, kPi / 2, 2.0f, {1, 1, 0}));
  EXPECT_EQ(surface::btbtyp(h), 14);
  EXPECT_GT(surface::rtab(h + 8), 0.0f);
  float p[3];
  surface::evcrb(h, 0.0f, p);
  expect_near(p, {3, 1, 0});
  surface::evcrb(h, kPi / 2, p);
  expect_near(p, {1, 3, 0});
  // Rows (0 -1 0), (1 0 0), (0 0 1): a quarter turn, then moved by (0, 0, 5).
  const std::int32_t g = curve_of("1 1 14 0.0\n0 1\n1\n0 0 0\n0 -1 0\n1 0 0\n0 0 1\n0 0 5\n");
  // The rows multiply the point as a column vector: (1, 0, 0) gives (0, 1, 0) because the second
  // row picks x. Reading the matrix the other way round would give (0, -1, 0). The translation is
  // added after the rotation.
  surface::evcrb(g, 0.0f, p);
  expect_near(p, {0, 1, 5});
  float s = 0.0f;
  float e = 0.0f;
  surface::rngcrb(g, s, e);
  EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(e, 1.0f);
}

TEST_F(ReaderTest, SegmentEvaluatesLinearly) {
  const std::int32_t h = curve_of(segment({0, 0, 0}, {10, 0, 0}));
  float p[3];
  surface::evcrb(h, 0.25f, p);
  expect_near(p, {2.5f, 0, 0});
}

TEST_F(ReaderTest, CompositeKeepsRunningSumsOfItsComponents) {
  const std::int32_t h = curve_of("2 1 15 0.0\n" + segment({0, 0, 0}, {2, 0, 0}, 0, 2) + arc(0, 1.5f, 1, {0, 0, 0}));
  EXPECT_EQ(surface::btbtyp(h), 15);
  // Each component takes three words, ending with the running sum of parameter lengths: 2 at h + 7
  // for the segment, then 2 + 1.5 = 3.5 at h + 10 for the arc. The last sum is also the upper end
  // of the composite's range at h + 3.
  EXPECT_EQ(surface::rtab(h + 4), 2.0f);
  EXPECT_EQ(surface::rtab(h + 7), 2.0f);
  EXPECT_EQ(surface::rtab(h + 10), 3.5f);
  EXPECT_EQ(surface::rtab(h + 2), 0.0f);
  EXPECT_EQ(surface::rtab(h + 3), 3.5f);
  EXPECT_EQ(surface::rtab(h + 6), 27.0f);
  EXPECT_EQ(surface::rtab(h + 9), 14.0f);
}

TEST_F(ReaderTest, CompositeFindsItsComponentWithinTolerance) {
  const std::int32_t h =
      curve_of("2 1 15 0.0\n" + segment({0, 0, 0}, {2, 0, 0}, 0, 2) + segment({2, 0, 0}, {2, 3, 0}, 0, 1.5f));
  float p[3];
  // Just past the joint at 2. The tolerance is wide because 0.0001 on the second segment already
  // moves the point by 3 / 1.5 * 0.0001 = 0.0002.
  surface::evcrb(h, 2.0001f, p);
  expect_near(p, {2, 0, 0}, 1e-3f);
  // The first component uses up 2, which leaves a local parameter of 1.0 in the range 0..1.5 of
  // the second; along a length of 3 that is y = 2.
  surface::evcrb(h, 3.0f, p);
  expect_near(p, {2, 2, 0}, 1e-5f);
  surface::evcrb(h, 1.0f, p);
  expect_near(p, {1, 0, 0});
  // The sums end at 3.5, so 4.0 belongs to no component. The message carries the parameter times
  // 100, hence 400.
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::evcrb(h, 4.0f, p);
      },
      ::testing::ExitedWithCode(0), exactly(fatal_text("evccmp", "Component curve not found,u*100=400")));
}

TEST_F(ReaderTest, CompositeWithAFileCurveComponent) {
  // A power-basis component (1 + 2t, 0, 3t^2) between two segments.
  const std::int32_t h = curve_of("2 1 15 0.0\n" + segment({0, 0, 0}, {1, 0, 0}) + "3 1 4 0.0\n1 0 0\n2 0 0\n0 0 3\n");
  // The three words of the second component: negated type as the reference to the store, type, and
  // running sum 1 + 1 = 2.
  EXPECT_EQ(surface::rtab(h + 8), -4.0f);
  EXPECT_EQ(surface::rtab(h + 9), 4.0f);
  EXPECT_EQ(surface::rtab(h + 10), 2.0f);
  float p[3];
  // 1.5 less the first segment's length of 1 leaves t = 0.5, so x = 1 + 2 * 0.5 = 2 and z = 3 *
  // 0.25 = 0.75.
  surface::evcrb(h, 1.5f, p);
  expect_near(p, {2, 0, 0.75f});
  // The power-basis component owns no heap block. Its negative reference must not be followed as
  // an address when the composite and its segment are freed.
  surface::libblc(h);
  EXPECT_TRUE(surface::is_free_block(1));
}

TEST_F(ReaderTest, CompositeInsideACompositeIsRefused) {
  open("1 1 15 0.0\n1 1 15 0.0\n" + segment({0, 0, 0}, {1, 0, 0}));
  std::int32_t ref = 0;
  // Only a substring is matched, so the address of the outer composite at the end of the message
  // is left open.
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::licrba(surface::kCurveChannel, ref);
      },
      ::testing::ExitedWithCode(0), ::testing::HasSubstr("Composite curve @1 in a composite curve @"));
}

TEST_F(ReaderTest, FileCurvesEvaluateFromTheStore) {
  struct Case {
    const char* what;
    std::string text;
    std::int32_t ref;
    float u;
    P3 e;
  };
  // For type 1 at 0.25 the weights are 0.5625, 0.375 and 0.0625, giving x = 0.375 + 0.125 = 0.5
  // and y = 0.75. Type 5 uses the parameter as it stands, without normalising it to its range: at
  // 2, x = 1 + 2 * 2 = 5 and z = 3 * 4 = 12.
  const Case cases[] = {
      {"Bezier", "3 1 6 0.0\n0 0 0\n1 2 0\n2 0 0\n", -6, 0.5f, {1, 1, 0}},
      {"Bezier of type 1", "3 1 1 0.0\n0 0 0\n1 2 0\n2 0 0\n", -1, 0.25f, {0.5f, 0.75f, 0}},
      {"power basis", "3 1 4 0.0\n1 0 0\n2 0 0\n0 0 3\n", -4, 0.5f, {2, 0, 0.75f}},
      {"power basis with range", "3 1 5 0.0\n-1 2\n1 0 0\n2 0 0\n0 0 3\n", -5, 2.0f, {5, 0, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    services::channels::reset_for_tests();
    EXPECT_EQ(curve_of(c.text), c.ref);
    float p[3];
    // crbxyz takes the plain type, hence the change of sign, and evaluates whatever the store
    // holds at that moment. It must therefore run before the next curve is read.
    surface::crbxyz(-c.ref, c.u, p);
    expect_near(p, c.e);
  }
  float s = 0.0f;
  float e = 0.0f;
  // Type 5 answers with the range read from its text, while type 6 answers 0..1 even though the
  // last curve read had the range -1..2.
  surface::rngfic(5, s, e);
  EXPECT_EQ(s, -1.0f);
  EXPECT_EQ(e, 2.0f);
  surface::rngfic(6, s, e);
  EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(e, 1.0f);
}

TEST_F(ReaderTest, TwoFileCurvesOfOneKindInOneEntityAreRefused) {
  // A Bezier rail and a power-basis rail would share the coefficient list.
  open("0\n0\n0 1\n2 1 6 0.0\n0 0 0\n1 0 0\n0 1\n2 1 4 0.0\n0 1 0\n1 0 0\n");
  std::int32_t h = 0;
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::lisrfa(surface::kCurveChannel, 13, 0, h);
      },
      ::testing::ExitedWithCode(0), exactly(fatal_text("lisrfa", "Two file curves of one kind (types 6 and 4)")));
  services::channels::reset_for_tests();
  // The same rule inside a composite, here reported by liccmp. The message names the types in the
  // order of the text, first the one already stored and then the newcomer.
  open("2 1 15 0.0\n2 1 6 0.0\n0 0 0\n1 0 0\n2 1 5 0.0\n0 1\n0 1 0\n1 0 0\n");
  std::int32_t ref = 0;
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::licrba(surface::kCurveChannel, ref);
      },
      ::testing::ExitedWithCode(0), exactly(fatal_text("liccmp", "Two file curves of one kind (types 6 and 5)")));
}

TEST_F(ReaderTest, UnknownCurveTypesAreFatal) {
  open("1 1 3 0.0\n");
  std::int32_t ref = 0;
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::licrba(surface::kCurveChannel, ref);
      },
      ::testing::ExitedWithCode(0), exactly(fatal_text("licorb", "Type de courbe 3 inconnu")));
  float p[3];
  // 22 is a type the reader accepts but the evaluator does not:
  // ThreeDPolylineIsThinnedAndBecomesType1 shows it turned into type 1 while it is read.
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::crbxyz(22, 0.5f, p);
      },
      ::testing::ExitedWithCode(0), exactly(fatal_text("srfeval crbxyz", "unknown type 22")));
}

// ---- polylines -------------------------------------------------------------------

TEST_F(ReaderTest, PolylineThinning) {
  // n goes in as the number of points in the text and comes back as the number kept. Only x and y
  // are written; the z of the P3 values is ignored.
  auto read2 = [&](const std::vector<P3>& pts) {
    std::string text;
    for (const P3& p : pts) text += std::to_string(p.x) + " " + std::to_string(p.y) + "\n";
    services::channels::reset_for_tests();
    open(text);
    surface::PolylineStore& s = surface::srfcourb().polyline;
    std::int32_t n = static_cast<std::int32_t>(pts.size());
    surface::litype2(s, n);
    std::vector<std::pair<float, float>> out;
    for (std::int32_t i = 0; i < n; ++i) out.emplace_back(s.x[static_cast<std::size_t>(i)], s.y[static_cast<std::size_t>(i)]);
    return out;
  };
  using V = std::vector<std::pair<float, float>>;
  EXPECT_EQ(read2({{3, 4, 0}}), (V{{3, 4}}));
  EXPECT_EQ(read2({{3, 4, 0}, {5, 6, 0}}), (V{{3, 4}, {5, 6}}));
  // 100 collinear points with extents 10 and 20: the 20-point limit.
  std::vector<P3> line;
  for (int i = 0; i < 100; ++i) line.push_back({10.0f * static_cast<float>(i) / 99.0f, 20.0f * static_cast<float>(i) / 99.0f, 0});
  const V kept = read2(line);
  // Collinearity alone would leave just the two ends. The limit forces a point after every 20, so
  // 1, 21, 41, 61 and 81 stay, and the last point, 100, is kept as the end.
  ASSERT_EQ(kept.size(), 6u);
  // These positions count from 1, hence the subtraction when indexing line.
  const int idx[] = {1, 21, 41, 61, 81, 100};
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(kept[k].first, line[static_cast<std::size_t>(idx[k] - 1)].x) << k;
  // A point going back past the anchor has its foot outside the chord.
  EXPECT_EQ(read2({{0, 0, 0}, {2, 1, 0}, {1, 0.5f, 0}, {3, 1.5f, 0}}).size(), 4u);
  // All y equal: tolerance 0, only exactly collinear points go.
  EXPECT_EQ(read2({{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1.5f, 0}}), (V{{0, 1}, {2, 1}, {3, 1.5f}}));
}

TEST_F(ReaderTest, ThreeDPolylineIsThinnedAndBecomesType1) {
  // The second point is 0.0005 off the chord from (0, 0, 0) to (2, 0, 0) and is dropped; the
  // corner at (2, 0, 0) has to stay.
  open("4 1 22 0.0\n0 0 0\n1 0 0.0005\n2 0 0\n2 5 0\n");
  std::int32_t na = 0;
  std::int32_t nb = 0;
  std::int32_t type = 0;
  float value = 0;
  std::int32_t eof = 0;
  // The header must be consumed first, since licorb reads only the body and relies on the values
  // from it. It also changes type from 22 to 1 in place; the original type survives as -22 in
  // last_reference.
  surface::litete(surface::kCurveChannel, na, nb, type, value, eof);
  surface::licorb(surface::kCurveChannel, na, nb, type, value);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(surface::model_state().last_reference, -22);
  const surface::PolylineStore& s = surface::srfcourb().polyline;
  ASSERT_EQ(s.n, 3);
  EXPECT_EQ(s.x[1], 2.0f);
  EXPECT_EQ(s.y[2], 5.0f);
}

TEST_F(ReaderTest, PolylineOverflowStops) {
  open("");
  surface::PolylineStore& s = surface::srfcourb().polyline;
  // One more than the store takes. The text is empty, so getting this exact message also shows
  // that the count is checked before anything is read.
  std::int32_t n = 15001;
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::litype2(s, n);
      },
      ::testing::ExitedWithCode(0),
      exactly("Software error in subroutine litype2 \n      15001 : >      15000\nStop - Program terminated.\n"));
}

// ---- B-splines -------------------------------------------------------------------

std::string bspline(const std::vector<P3>& pts, const std::vector<float>& w, int degree, int rational, float u0,
                    float u1, const std::vector<float>& knots) {
  // Must follow the order the reader expects: header, points with their weight, degree, rational
  // flag, range, a line that is passed over, knot count, knots, another such line. Weights default
  // to 1 when w is empty; an empty knot list writes a count of 0.
  std::string t = std::to_string(pts.size()) + " 1 9 0.0\n";
  for (std::size_t i = 0; i < pts.size(); ++i)
    t += std::to_string(pts[i].x) + " " + std::to_string(pts[i].y) + " " + std::to_string(pts[i].z) + " " +
         std::to_string(w.empty() ? 1.0f : w[i]) + "\n";
  t += std::to_string(degree) + "\n" + std::to_string(rational) + "\n" + std::to_string(u0) + " " + std::to_string(u1) +
       "\nskipped\n" + std::to_string(knots.size()) + "\n";
  for (float k : knots) t += std::to_string(k) + "\n";
  return t + "skipped\n";
}

TEST_F(ReaderTest, BsplineUniformKnotsWhenNoneAreGiven) {
  EXPECT_EQ(curve_of(bspline({{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}, {4, 0, 0}, {5, 1, 0}}, {}, 3, 0, 0, 200, {})), -9);
  const surface::BsplineStore& b = surface::srfcourb().bspline;
  // 6 points of degree 3 need 6 + 3 + 1 = 10 knots. Four sit at each end of 0..200, and the two
  // between them split the range into thirds.
  const float e[10] = {0, 0, 0, 0, 200.0f / 3, 400.0f / 3, 200, 200, 200, 200};
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(b.knots[static_cast<std::size_t>(i)], e[i], 1e-4f) << i;
  EXPECT_EQ(b.degree, 3);
  EXPECT_EQ(b.n, 6);
  // Evaluated at its last knot it gives its end point.
  float p[3];
  // The last knot closes the range, so the evaluation must still find a span there instead of
  // running past the end.
  surface::crbxyz(9, 200.0f, p);
  expect_near(p, {5, 1, 0}, 1e-4f);
  surface::crbxyz(9, 0.0f, p);
  expect_near(p, {0, 0, 0});
}

TEST_F(ReaderTest, BsplineRangeScaleAndClamping) {
  // A range 0..1 is scaled by 100 with its knots, then clamped.
  curve_of(bspline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {}, 1, 0, 0, 1, {0, 0.2f, 0.5f, 1, 1.5f}));
  // A reference to the shared store: each curve read later in this test replaces what b shows.
  const surface::BsplineStore& b = surface::srfcourb().bspline;
  EXPECT_EQ(b.u0, 0.0f);
  EXPECT_EQ(b.u1, 100.0f);
  // Scaling gives 0, 20, 50, 100, 150. Clamping then lifts the first knot to 20 and lowers the
  // last to 100.
  const float e[5] = {20, 20, 50, 100, 100};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(b.knots[static_cast<std::size_t>(i)], e[i], 1e-4f) << i;
  // Without a surface the scale is 1; knots -3, -2, -1, 0 stay as they are.
  services::channels::reset_for_tests();
  // Stays set for the rest of the test, so the third curve is not scaled either: its knot 0.4 is
  // raised to 0.5, not to 50.
  surface::model_state().no_surface = 1;
  curve_of(bspline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {}, 1, 0, 0, 1, {-3, -2, -1, 0, 1}));
  const float f[5] = {-3, -2, -1, 0, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b.knots[static_cast<std::size_t>(i)], f[i]) << i;
  EXPECT_EQ(b.u1, 1.0f);
  // Knots below their predecessor are raised.
  services::channels::reset_for_tests();
  curve_of(bspline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {}, 1, 0, 0, 1, {0, 0, 0.5f, 0.4f, 1}));
  EXPECT_EQ(b.knots[3], 0.5f);
}

TEST_F(ReaderTest, RationalQuarterCircle) {
  // Without this the range 0..1 would be scaled by 100, and the parameters 0 to 1 used below would
  // cover only the start of the curve.
  surface::model_state().no_surface = 1;
  // The cosine of half the 90 degree arc. With this middle weight the quadratic is an exact
  // circle, so the radius has to be 1 along the whole curve, not only at its ends.
  const float w = std::sqrt(0.5f);
  curve_of(bspline({{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {1, w, 1}, 2, 1, 0, 1, {0, 0, 0, 1, 1, 1}));
  for (int i = 0; i <= 10; ++i) {
    float p[3];
    surface::crbxyz(9, static_cast<float>(i) / 10.0f, p);
    EXPECT_NEAR(std::hypot(p[0], p[1]), 1.0f, 1e-6f) << i;
  }
  // Not rational: the weights read are ignored and the midpoint is (0.75, 0.75).
  services::channels::reset_for_tests();
  // With plain weights the midpoint is 0.25 (1,0) + 0.5 (1,1) + 0.25 (0,1) = (0.75, 0.75), at
  // radius 1.06 and so off the circle.
  curve_of(bspline({{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {1, w, 1}, 2, 0, 0, 1, {0, 0, 0, 1, 1, 1}));
  float p[3];
  surface::crbxyz(9, 0.5f, p);
  expect_near(p, {0.75f, 0.75f, 0});
}

TEST_F(ReaderTest, BsplineWithTooFewPointsOrKnotsIsFatal) {
  // Degree 3 needs at least 4 control points. No knots are given, so the failure comes from the
  // point count alone.
  open(bspline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {}, 3, 0, 0, 200, {}));
  std::int32_t ref = 0;
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::licrba(surface::kCurveChannel, ref);
      },
      ::testing::ExitedWithCode(0), exactly(fatal_text("libspl", "Degree 3 invalid for 3 control points")));
  services::channels::reset_for_tests();
  // 3 points of degree 1 need 3 + 1 + 1 = 5 knots, and the text has 4.
  open(bspline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {}, 1, 0, 0, 200, {0, 0, 1, 1}));
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::licrba(surface::kCurveChannel, ref);
      },
      ::testing::ExitedWithCode(0), exactly(fatal_text("libspl", "Knot count 4 < 5")));
}

// ---- headers and malformed text --------------------------------------------------

TEST_F(ReaderTest, Li15AdjustsItsHeaders) {
  open("0 0 1 0.0\n3 2 1 0.0\n4 3 100 2.5\n");
  struct Case {
    std::int32_t na, nb, type;
  };
  // In the first header the zeros are raised to 1; in the second, type 1 becomes 2 where nb is 2;
  // the third passes unchanged.
  const Case cases[] = {{1, 1, 1}, {3, 2, 2}, {4, 3, 100}};
  for (const Case& c : cases) {
    std::int32_t na = -1;
    std::int32_t nb = -1;
    std::int32_t type = -1;
    float value = 0.0f;
    std::int32_t eof = -1;
    surface::li15(na, nb, type, value, eof);
    EXPECT_EQ(eof, 0);
    EXPECT_EQ(na, c.na);
    EXPECT_EQ(nb, c.nb);
    EXPECT_EQ(type, c.type);
  }
  std::int32_t na = 0;
  std::int32_t nb = 0;
  std::int32_t type = 0;
  float value = 0.0f;
  std::int32_t eof = 0;
  // The three headers are used up. A clean end of text is reported through eof and is not fatal,
  // which leaves the decision to the caller.
  surface::li15(na, nb, type, value, eof);
  EXPECT_EQ(eof, 1);
}

TEST_F(ReaderTest, HeaderCutShortAtTheEndIsAReadError) {
  open("1 1 27 0.0\n0 1\n0 0 0\n1 0 0\n3 1\n");
  std::int32_t ref = 0;
  // Reads the complete first curve so that the channel stands at the broken header, which is then
  // met by the call in the child.
  surface::licrba(surface::kCurveChannel, ref);
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::licrba(surface::kCurveChannel, ref);
      },
      ::testing::ExitedWithCode(0), ::testing::EndsWith(fatal_text("litete", "Erreur de lecture")));
}

TEST_F(ReaderTest, BadHeaderShowsItsLineAndStops) {
  open("1 1 27 0.0\n0 1\n0 0 0\n1 0 0\n1 x 27 0.0\n");
  std::int32_t ref = 0;
  surface::licrba(surface::kCurveChannel, ref);
  // The line that could not be read is echoed in brackets before the fatal text, with its content
  // unchanged.
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::licrba(surface::kCurveChannel, ref);
      },
      ::testing::ExitedWithCode(0), exactly("line=[1 x 27 0.0]\n" + fatal_text("litete", "Erreur de lecture")));
}

TEST_F(ReaderTest, MissingCurveAtTheEndIsFatal) {
  // A ruled surface whose second rail is missing.
  open("0\n0\n0 1\n" + segment({0, 0, 0}, {1, 0, 0}) + "0 1\n");
  std::int32_t h = 0;
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::lisrfa(surface::kCurveChannel, 13, 0, h);
      },
      ::testing::ExitedWithCode(0), ::testing::HasSubstr("Fatal error in licrba : \nUnexpected EOF unit 15\n"));
  std::int32_t ref = 0;
  // The same stop on another channel: the message must name the unit passed in, not the usual
  // curve channel.
  open("", 20);
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::licrba(20, ref);
      },
      ::testing::ExitedWithCode(0), exactly(fatal_text("licrba", "Unexpected EOF unit 20")));
}

TEST_F(ReaderTest, BadValuesOfHeapCurvesAreFatal) {
  open("1 1 27 0.0\n0 1\n0 zero 0\n");
  std::int32_t ref = 0;
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::licrba(surface::kCurveChannel, ref);
      },
      ::testing::ExitedWithCode(0), exactly("line=[0 zero 0]\n" + fatal_text("lirels", "erreur de lecture de 3 reels")));
  services::channels::reset_for_tests();
  // The leading integers of a ruled surface are read one to a line, which is why the message
  // speaks of 1 and not 2.
  open("x\n");
  std::int32_t h = 0;
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::lisrfa(surface::kCurveChannel, 13, 0, h);
      },
      ::testing::ExitedWithCode(0), exactly("line=[x]\n" + fatal_text("liints", "erreur de lecture de 1 entiers")));
}

TEST_F(ReaderTest, BadFileCurveBodyIsARunTimeFailure) {
  open("3 1 6 0.0\n0 0 0\n1 oops 0\n");
  std::int32_t ref = 0;
  // A bad number in the body of a stored curve ends differently from the fatal stops above: status
  // 1 instead of 0, and the text already goes to stderr, so no redirection is needed.
  EXPECT_EXIT(surface::licrba(surface::kCurveChannel, ref), ::testing::ExitedWithCode(1),
              ::testing::HasSubstr("run-time error"));
}

TEST_F(ReaderTest, SautcmSkipsCommentLines) {
  open("# one\n#two\n5 6\n");
  // Both comment lines are passed over, with or without a blank after the #, and the first data
  // line must remain unread for liint2.
  surface::sautcm(surface::kCurveChannel);
  std::int32_t a = 0;
  std::int32_t b = 0;
  surface::liint2(surface::kCurveChannel, a, b);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 6);
}

// ---- frames and bases ------------------------------------------------------------

TEST(FrameTest, RevolutionFramesAreInverse) {
  const float a[3] = {1, 2, 3};
  // Already of unit length, as 0.36 + 0.64 = 1.
  const float d[3] = {0, 0.6f, 0.8f};
  const float r[3] = {4, 0, 1};
  float to_local[12];
  float to_part[12];
  surface::reprev(a, d, r, to_local, to_part);
  float id[12];
  surface::prdrep(to_local, to_part, id);
  // A frame is twelve floats, nine for the rotation followed by three for the translation; this is
  // the identity.
  const float e[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(id[i], e[i], 1e-5f) << i;
  // The reference point must land on the positive local x axis. r - a = (3, -2, -2) has the
  // component -2.8 along d, so a local z of 0 means that the origin lies level with r on the axis,
  // not at a.
  float p[3] = {r[0], r[1], r[2]};
  surface::apprep(to_local, p);
  EXPECT_NEAR(p[1], 0.0f, 1e-5f);
  EXPECT_NEAR(p[2], 0.0f, 1e-5f);
  EXPECT_GT(p[0], 0.0f);
}

TEST(FrameTest, CrtmaxRotatesAboutItsAxis) {
  const float p[3] = {1, 1, 0};
  const float n[3] = {1, 0, 0};
  float f[12];
  surface::crtmax(p, n, p, kPi / 2, f);
  float q[3] = {1, 1, 1};  // (0, 0, 1) from the axis through (1, 1, 0)
  surface::apprep(f, q);
  expect_near(q, {1, 0, 0});
  // A third of a turn about the diagonal permutes the axes, x to y to z. The offset (1, 0, 0) from
  // the point (1, 1, 0) becomes (0, 1, 0), hence (1, 2, 0).
  const float tilted[3] = {0.57735027f, 0.57735027f, 0.57735027f};
  float g[12];
  surface::crtmax(p, tilted, p, 2 * kPi / 3, g);
  float x[3] = {2, 1, 0};
  surface::apprep(g, x);
  expect_near(x, {1, 2, 0});
}

TEST(FrameTest, ImprepPrintsFourColumnsOfSixDecimals) {
  const float f[12] = {1, 0, 0, 0, -1, 0, 0, 0, 1, 123.5f, -20.25f, 0.000001f};
  // imprep returns normally, so the explicit exit is needed for EXPECT_EXIT to pass; it also
  // flushes the buffered output. Columns are 10 wide with no separator, so 123.500000 and
  // -20.250000 run together. The 5 is the length of the title.
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::imprep("frame", 5, f);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      exactly("frame:\n  1.000000  0.000000  0.000000\n  0.000000 -1.000000  0.000000\n"
              "  0.000000  0.000000  1.000000\n123.500000-20.250000  0.000001\n"));
}

TEST(BasisTest, BernsteinSumsToOneAndMatchesTheBinomialForm) {
  double b[21];
  surface::bernst(0.3f, 5, b);
  // Widens the same rounded float that bernst receives. The double 0.3 differs from it by about
  // 1e-8, far more than the tolerance of 1e-12.
  const double u = static_cast<double>(0.3f);
  const double e[5] = {std::pow(1 - u, 4), 4 * u * std::pow(1 - u, 3), 6 * u * u * (1 - u) * (1 - u),
                       4 * u * u * u * (1 - u), u * u * u * u};
  double s = 0;
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(b[k], e[k], 1e-12) << k;
    s += b[k];
  }
  EXPECT_NEAR(s, 1.0, 1e-12);
}

}  // namespace
