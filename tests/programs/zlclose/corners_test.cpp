// The corner phase: chamfer corners rebuilt and confirmed by a tool dropped
// on a face base, vertex corners, start vertices, and the phase over the
// level files with $TMP/corner.res read back from its bytes.
#include "programs/zlclose/corners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "calclib/texts.h"
#include "programs/zlclose/chaining.h"
#include "services/channels.h"
#include "services/fichfuns.h"
#include "services/progress.h"
#include "tests/programs/zlclose/facebase_fixture.h"
#include "tests/support/contour_records.h"
#include "tests/support/stdio_capture.h"

namespace zlclose::testing {
namespace {

using testsupport::ContourFile;
using testsupport::ContourPoint;

constexpr float kZ = 5.0f;
// Leg of a 45-degree chamfer of length 0.5.
const float kC = 0.5f / std::sqrt(2.0f);

struct Corner {
  float x, y, z;
};

// A counter-clockwise 40 x 40 square centred at 0 whose corners are cut by
// 45-degree chamfers of length 0.5; `mid` adds the middle of every side.
// Starts at the end of the chamfer of corner (-20, -20) and closes.
std::vector<ContourPoint> chamfered_square(bool mid) {
  const float c = kC;
  std::vector<std::pair<float, float>> xy = {{-20 + c, -20}, {20 - c, -20}, {20, -20 + c}, {20, 20 - c},
                                             {20 - c, 20},   {-20 + c, 20}, {-20, 20 - c}, {-20, -20 + c}};
  std::vector<ContourPoint> pts;
  for (std::size_t k = 0; k < xy.size(); ++k) {
    pts.push_back({xy[k].first, xy[k].second, kZ, 3});
    if (mid && k % 2 == 0) {
      const auto& n = xy[k + 1];
      pts.push_back({(xy[k].first + n.first) / 2, (xy[k].second + n.second) / 2, kZ, 3});
    }
  }
  pts.push_back(pts.front());
  return pts;
}

class CornerTest : public FaceBaseTest {
 protected:
  using FaceBaseTest::write;
  using testsupport::EnvTest::write;
  void SetUp() override {
    FaceBaseTest::SetUp();
    std::filesystem::create_directories(dir.file("tmp"));
    set("KVLTMPDIR", dir.file("tmp"));
    set("KVLLANG", "eng");
    set("TXTPATH", dir.file("home"));
    services::env::reset_for_tests();
    services::channels::reset_for_tests();
    calclib::texts::reset_for_tests();
    std::string textg;
    for (int n = 1; n <= 150; ++n) textg += (n == 144 ? std::string("Corner search") : "text " + std::to_string(n)) + "\r\n";
    write("home/textg.eng", textg);
    // Tool 1, a ball of radius 2.
    parameters({{2, 1.0f}, {3, 2.0f}, {4, 2.0f}});
  }
  void TearDown() override {
    services::channels::reset_for_tests();
    calclib::texts::reset_for_tests();
    FaceBaseTest::TearDown();
  }

  void parameters(const std::vector<std::pair<int, float>>& values) {
    std::string text;
    for (int i = 1; i <= 140; ++i) {
      float v = 0.0f;
      for (auto [k, x] : values) {
        if (k == i) v = x;
      }
      char line[64];
      std::snprintf(line, sizeof line, "%14.5f   : %3d\r\n", static_cast<double>(v), i);
      text += line;
    }
    write("tmp/outil.par", text);
  }

  // A flat face at height z under the contours.
  void face_at(float z) {
    FaceBaseFiles f;
    Element e;
    e.polygons = {rectangle(-50, 50, -50, 50, z)};
    f.elements = {e};
    write(f);
  }

  void level(int N, const ContourFile& f) { write("tmp/niv" + std::to_string(N) + ".tmp", f.bytes()); }

  std::string run_phase(std::int32_t nlev) {
    const float D = 1.0f;
    return testsupport::capture_stdout(dir, [&] { coinniv(D, nlev); });
  }

  std::vector<Corner> corners() const {
    std::vector<std::string> recs;
    EXPECT_TRUE(testsupport::framed_records(read("tmp/corner.res"), recs));
    std::vector<Corner> out;
    for (const std::string& r : recs) {
      EXPECT_EQ(r.size(), 12u);
      Corner c{};
      std::memcpy(&c.x, r.data(), 4);
      std::memcpy(&c.y, r.data() + 4, 4);
      std::memcpy(&c.z, r.data() + 8, 4);
      out.push_back(c);
    }
    return out;
  }
};

void expect_corners(const std::vector<Corner>& got, const std::vector<Corner>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(got[k].x, want[k].x, 1e-4f);
    EXPECT_NEAR(got[k].y, want[k].y, 1e-4f);
    EXPECT_EQ(got[k].z, want[k].z);
  }
}

// ---- coinseg ----------------------------------------------------------------

TEST(CornerRules, ChamferCornerRebuilt) {
  const float c = kC;
  struct Case {
    const char* name;
    float pp[2], a[2], b[2], pn[2];
    bool found;
    float qx, qy, dist;
  };
  const std::vector<Case> cases = {
      {"left turn: the square's corner", {0, -20}, {20 - c, -20}, {20, -20 + c}, {20, 0}, true, 20, -20, 0.25f},
      {"right turn", {20, 0}, {20, -20 + c}, {20 - c, -20}, {0, -20}, false, 0, 0, 0},
      {"turns too small together", {0, 0}, {10, 0}, {10.5f, 0.1f}, {20, 2}, false, 0, 0, 0},
      {"parallel neighbours (a U-turn)", {0, 0}, {1, 0}, {1, 0.5f}, {0, 0.5f}, false, 0, 0, 0},
      {"lines meet before A", {0, 0}, {10, 0}, {10, 1}, {5, -5}, false, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    float Q[2] = {0, 0};
    float dist = -1.0f;
    const float thr = 0.017f;
    coinseg(thr, k.pp, k.a, k.b, k.pn, Q, dist);
    if (!k.found) {
      EXPECT_EQ(Q[0], 99999.0f);
      continue;
    }
    EXPECT_NEAR(Q[0], k.qx, 1e-4f);
    EXPECT_NEAR(Q[1], k.qy, 1e-4f);
    EXPECT_NEAR(dist, k.dist, 1e-4f);
  }
}

// ---- coinsom ----------------------------------------------------------------

TEST(CornerRules, VertexCorner) {
  struct Case {
    const char* name;
    float ppp[2], pp[2], a[2], b[2], pnn[2];
    std::int32_t reject;
  };
  const float t = std::tan(0.3f);
  const std::vector<Case> cases = {
      {"90 degrees between long sides", {-20, 0}, {-10, 0}, {0, 0}, {0, 10}, {0, 20}, 0},
      {"0.3 rad", {-20, 0}, {-10, 0}, {0, 0}, {10, 10 * t}, {20, 20 * t}, 1},
      {"short sides, straight neighbours", {-1.5f, 0}, {-1, 0}, {0, 0}, {0, 1}, {0, 1.5f}, 0},
      {"short sides, a neighbour turns", {-1, 1}, {-1, 0}, {0, 0}, {0, 1}, {0, 1.5f}, 1},
      {"short side after, turning, long side before", {-20, 0}, {-10, 0}, {0, 0}, {0, 1}, {1, 1.5f}, 1},
      {"short side after, long one beyond", {-20, 0}, {-10, 0}, {0, 0}, {0, 1}, {5, 5}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::int32_t reject = -1;
    const float D = 1.0f;
    coinsom(D, k.ppp, k.pp, k.a, k.b, k.pnn, reject);
    EXPECT_EQ(reject, k.reject);
  }
}

// ---- depcont ----------------------------------------------------------------

TEST(CornerRules, StartVertexHasLongNeighbours) {
  struct Case {
    const char* name;
    std::vector<float> x, y;
    std::int32_t s, e, want;
  };
  const std::vector<Case> cases = {
      {"first point", {0, 10, 10, 0, 0}, {0, 0, 10, 10, 0}, 1, 5, 1},
      {"start next to a short side", {0, 1, 10, 10, 0, 0}, {0, 0, 0, 10, 10, 0}, 1, 6, 3},
      {"only short sides", {0, 1, 1, 0, 0}, {0, 0, 1, 1, 0}, 1, 5, 1},
      {"second contour of the table", {5, 5, 0, 1, 10, 10, 0, 0}, {5, 5, 0, 0, 0, 10, 10, 0}, 3, 8, 5},
      {"a lone point", {3}, {4}, 1, 1, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::int32_t start = -1;
    const float D = 1.0f;
    depcont(k.x.data(), k.y.data(), k.s, k.e, D, start);
    EXPECT_EQ(start, k.want);
  }
}

// ---- the phase ----------------------------------------------------------------

TEST_F(CornerTest, ChamferedSquareOverAFlatFaceGivesItsFourCorners) {
  face_at(0.0f);
  level(1, ContourFile().end().points(chamfered_square(true)).end());
  const std::string out = run_phase(0);
  // The copy starts at the middle of the bottom side.
  expect_corners(corners(), {{20, -20, kZ}, {20, 20, kZ}, {-20, 20, kZ}, {-20, -20, kZ}});
  EXPECT_NE(out.find("Corner search # 999\n"), std::string::npos) << out;
}

TEST_F(CornerTest, FaceTooHighForTheToolRejectsTheChamferCorners) {
  // The ball stands at 4 + 2 - 0.05 above the corner, higher than the contour.
  face_at(4.0f);
  level(1, ContourFile().end().points(chamfered_square(true)).end());
  run_phase(0);
  EXPECT_TRUE(corners().empty());
}

TEST_F(CornerTest, WithoutAFaceBaseChamferCornersAreKept) {
  level(1, ContourFile().end().points(chamfered_square(true)).end());
  run_phase(0);
  EXPECT_EQ(corners().size(), 4u);
}

TEST_F(CornerTest, SquareWithOneRoundedCornerGivesTheOtherThree) {
  face_at(0.0f);
  // Counter-clockwise from the middle of the bottom side; the corner (20, 20)
  // is a quarter circle of radius 5 in 10 segments.
  std::vector<ContourPoint> pts = {{0, -20, kZ, 1}, {20, -20, kZ, 1}, {20, 15, kZ, 1}};
  for (int k = 1; k <= 10; ++k) {
    const double a = 3.14159265358979 / 20.0 * k;
    pts.push_back({static_cast<float>(15 + 5 * std::cos(a)), static_cast<float>(15 + 5 * std::sin(a)), kZ, 1});
  }
  pts.push_back({-20, 20, kZ, 1});
  pts.push_back({-20, -20, kZ, 1});
  pts.push_back(pts.front());
  level(1, ContourFile().end().points(pts).end());
  run_phase(0);
  expect_corners(corners(), {{20, -20, kZ}, {-20, 20, kZ}, {-20, -20, kZ}});
}

TEST_F(CornerTest, EveryLevelUpToTheFirstMissingFileIsSearched) {
  face_at(0.0f);
  std::vector<ContourPoint> low = chamfered_square(true), high = chamfered_square(true);
  for (ContourPoint& p : high) p.z = 9.0f;
  // Level 1 holds the square twice: duplicates of a point are left out.
  std::vector<ContourPoint> doubled;
  for (const ContourPoint& p : low) {
    doubled.push_back(p);
    doubled.push_back(p);
  }
  level(1, ContourFile().end().points(doubled).end().end());
  level(2, ContourFile().end().points(high).end());
  level(4, ContourFile().end().points(low).end());
  run_phase(5);
  const auto got = corners();
  ASSERT_EQ(got.size(), 8u);
  for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(got[k].z, k < 4 ? kZ : 9.0f);
}

TEST_F(CornerTest, OpenContourHasNoCornerOnItsEndSegments) {
  // Open: a right angle at (10, 0) on the first segment's end would be a
  // vertex corner, the one at (10, 10) is a real one.
  level(1, ContourFile().end().points({{0, 0, kZ, 1}, {10, 0, kZ, 1}, {10, 10, kZ, 1}, {0, 10, kZ, 1},
                                       {0, 20, kZ, 1}}).end());
  run_phase(0);
  expect_corners(corners(), {{10, 10, kZ}});
}

TEST_F(CornerTest, FarRebuiltCornerIsRejectedAndTheNextSegmentPassedOver) {
  // A tip of 0.6 rad at (20, 0) cut 2 before it: the rebuilt tip lies 2 from
  // the chamfer. The vertex after the chamfer, at B, would be a corner if its
  // segment were not passed over.
  face_at(0.0f);
  const float h = 20.0f * std::tan(0.3f);
  const float w = 2.0f * std::tan(0.3f);
  const std::vector<ContourPoint> pts = {{0, -h, kZ, 1}, {18, -w, kZ, 1}, {18, w, kZ, 1}, {0, h, kZ, 1}, {0, -h, kZ, 1}};
  float Q[2], dist = 0.0f;
  const float Pp[2] = {0, -h}, A[2] = {18, -w}, B[2] = {18, w}, Pn[2] = {0, h};
  const float thr = 0.017f;
  coinseg(thr, Pp, A, B, Pn, Q, dist);
  EXPECT_NEAR(Q[0], 20.0f, 1e-3f);
  EXPECT_NEAR(dist, 2.0f, 1e-3f);
  level(1, ContourFile().end().points(pts).end());
  run_phase(0);
  expect_corners(corners(), {{0, -h, kZ}, {0, h, kZ}});
}

TEST_F(CornerTest, LongContourIsSearchedInItsStoredOrder) {
  face_at(0.0f);
  // The chamfered square with bottom, right and left sides cut into n equal
  // segments; only the top middle has long neighbours. Its rotated copy starts
  // there, unless it would reach 9999 points.
  auto square = [](int n) {
    const float c = kC;
    std::vector<ContourPoint> pts;
    auto side = [&](float x0, float y0, float x1, float y1) {
      for (int k = 0; k < n; ++k) {
        const float t = static_cast<float>(k) / static_cast<float>(n);
        pts.push_back({x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, kZ, 1});
      }
    };
    side(-20 + c, -20, 20 - c, -20);
    side(20, -20 + c, 20, 20 - c);
    pts.push_back({20 - c, 20, kZ, 1});
    pts.push_back({0, 20, kZ, 1});
    pts.push_back({-20 + c, 20, kZ, 1});
    side(-20, 20 - c, -20, -20 + c);
    pts.push_back(pts.front());
    return pts;
  };
  struct Case {
    int n;
    std::vector<Corner> want;
  };
  const std::vector<Case> cases = {
      {3000, {{-20, 20, kZ}, {-20, -20, kZ}, {20, -20, kZ}, {20, 20, kZ}}},
      {3400, {{20, -20, kZ}, {20, 20, kZ}, {-20, 20, kZ}, {-20, -20, kZ}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.n);
    level(1, ContourFile().end().points(square(k.n)).end());
    run_phase(0);
    expect_corners(corners(), k.want);
  }
}

}  // namespace
}  // namespace zlclose::testing
