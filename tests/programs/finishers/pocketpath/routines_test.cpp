// The small routines of pocketpath: pocket file names and the heights.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/finishers/pocketpath/pocketpath.h"

namespace {

TEST(PocketRoutines, PocketFileNames) {
  struct Case {
    int a, b;
    const char* want;
  };
  for (const Case& c : {Case{1, 5, "pm1.5"}, Case{1, 12, "pm1.12"}, Case{100, 7, "pm100.7"}, Case{10, 0, "pm10.0"},
                        Case{999, 99, "pm999.99"}}) {
    SCOPED_TRACE(c.want);
    char name[pocketpath::kPocketNameLen];
    pocketpath::nompoc(c.a, c.b, name, pocketpath::kPocketNameLen);
    std::string want = c.want;
    want.resize(pocketpath::kPocketNameLen, ' ');
    EXPECT_EQ(std::string(name, sizeof name), want);
  }
}

TEST(PocketRoutines, SegmentInterpolation) {
  float z = 0.0f;
  pocketpath::intzseg(0, 0, 0, 10, 2, 10, 5, 1, z);  // along x
  EXPECT_FLOAT_EQ(z, 5.0f);
  pocketpath::intzseg(0, 0, 0, 2, 10, 10, 1, 2.5f, z);  // along y
  EXPECT_FLOAT_EQ(z, 2.5f);
  pocketpath::intzseg(1, 1, 7, 1, 1, 9, 3, 3, z);  // a point
  EXPECT_FLOAT_EQ(z, 7.0f);
}

TEST(PocketRoutines, SurfaceHeight) {
  // Two point lines on the plane z = 0.1 x, a break between them.
  const float x[] = {0, 10, 99999, 0, 10};
  const float y[] = {0, 0, 0, 10, 10};
  const float z[] = {0, 1, 0, 0, 1};
  float out = 0.0f;
  pocketpath::zsurf(5, x, y, z, 5, 2, out);
  EXPECT_FLOAT_EQ(out, 0.5f);
  pocketpath::zsurf(5, x, y, z, 4, 9, out);
  EXPECT_FLOAT_EQ(out, 0.4f);
  // No second point: the caller's height stays.
  out = 3.0f;
  pocketpath::zsurf(1, x, y, z, 4, 9, out);
  EXPECT_FLOAT_EQ(out, 3.0f);
}

TEST(PocketRoutines, SurfaceHeightNeverFromABreakLine) {
  // No pair of usable points: the caller's height stays, whatever the second
  // point holds.
  struct Case {
    const char* name;
    std::vector<float> x, y, z;
  };
  for (const Case& c : {Case{"a point, then a break line", {5, 99999}, {5, 99999}, {3, 99999}},
                        Case{"a point between break lines", {99999, 5, 99999}, {0, 5, 0}, {99999, 3, 99999}},
                        Case{"a pair whose end has no height", {0, 10}, {0, 0}, {0, 99999}}}) {
    SCOPED_TRACE(c.name);
    float out = 7.0f;
    pocketpath::zsurf(static_cast<std::int32_t>(c.x.size()), c.x.data(), c.y.data(), c.z.data(), 4, 1, out);
    EXPECT_FLOAT_EQ(out, 7.0f);
  }
}

TEST(PocketRoutines, SegmentHeightFromThe3dPoints) {
  const float x[] = {0, 10, 20};
  const float y[] = {5, 5, 5};
  const float z[] = {1, 2, 3};
  float out = 0.0f;
  pocketpath::zmaxct(3, x, y, z, 0, 0, 20, 0, out);  // every point 5 away: highest wins
  EXPECT_FLOAT_EQ(out, 3.0f);
  pocketpath::zmaxct(3, x, y, z, 99999, 0, 20, 0, out);
  EXPECT_FLOAT_EQ(out, -10000000.0f);
}

TEST(PocketRoutines, DistanceToPolyline) {
  const float px[] = {0, 10, 10};
  const float py[] = {0, 0, 10};
  float d = 0.0f;
  pocketpath::dispol(5, 2, 3, px, py, d);
  EXPECT_FLOAT_EQ(d, 2.0f);
  pocketpath::dispol(-5, -5, 3, px, py, d);
  EXPECT_FLOAT_EQ(d, 10000000.0f);
}

}  // namespace
