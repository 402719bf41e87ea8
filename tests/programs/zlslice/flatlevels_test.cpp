/*
 * Tests how flat heights are found and used: merging the spots seen in X and Y sections, keeping a
 * list of flat levels, judging faces by their box and finding the top of the stock over a window.
 * The list is one shared object behind flat_list(), which ajplat and ajhplat search and
 * take_flat_face extends. Tests that touch it therefore use FlatListTest, which resets it before
 * and after each run.
 */
#include "programs/zlslice/flatlevels.h"

#include <gtest/gtest.h>

namespace zlslice {
namespace {

std::vector<float> times(float h, int n) { return std::vector<float>(static_cast<std::size_t>(n), h); }

TEST(MergeFlatSpots, Table) {
  struct Case {
    const char* name;
    std::vector<float> x, y;
    std::int32_t L;
    std::vector<float> want;
  };
  auto cat = [](std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A height must show up in both directions: 3.0 is seen nine times in X but is lost without a Y
  // partner. Close heights are joined, so 10.0 and 10.03 give their mean, 10.015.
  const std::vector<Case> cases = {
      {"five and five", times(10.0f, 5), times(10.0f, 5), 5, {10.0f}},
      {"four and five", times(10.0f, 4), times(10.0f, 5), 5, {}},
      {"L 7: one count below L gives the mean", times(10.0f, 8), times(10.03f, 3), 7, {10.015f}},
      {"an X height without a Y partner", cat(times(10.0f, 5), times(3.0f, 9)), times(10.0f, 5), 5, {10.0f}},
      {"highest first", cat(times(2.0f, 5), times(8.0f, 5)), cat(times(8.0f, 5), times(2.0f, 6)), 5,
       {8.0f, 2.0f}},
      {"no spots", {}, {}, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> got = merge_flat_spots(c.x, c.y, c.L);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], c.want[i], 1e-5f);
    }
  }
}

TEST(MergeFlatSpots, KeepsTheHighest2000) {
  std::vector<float> spots;
  for (int h = 0; h < 2100; ++h) {
    for (int k = 0; k < 5; ++k) {
      spots.push_back(static_cast<float>(h) * 0.1f);
    }
  }
  // The 2100 heights run from 0 to 209.9 in steps of 0.1. Dropping the lowest 100 leaves 10.0 as
  // the last one.
  const std::vector<float> got = merge_flat_spots(spots, spots, 5);
  ASSERT_EQ(got.size(), 2000u);
  EXPECT_NEAR(got.front(), 209.9f, 1e-3f);
  EXPECT_NEAR(got.back(), 10.0f, 1e-3f);
}

class FlatListTest : public ::testing::Test {
 protected:
  void SetUp() override { flatlevels::reset_for_tests(); }
  void TearDown() override { flatlevels::reset_for_tests(); }
  // Replaces the list's contents. There is no check against the capacity, so hs must fit.
  static void set(const std::vector<float>& hs) {
    FlatList& l = flat_list();
    l.count = 0;
    for (float h : hs) {
      l.heights[l.count++] = h;
    }
  }
};

TEST_F(FlatListTest, AjplatMovesALevelJustUnderAnEntry) {
  struct Case {
    const char* name;
    std::vector<float> list;
    float V, c;
    float want;
    std::int32_t moved;
  };
  // A moved level ends 0.1 under the entry, less the offset c: 5 - 1 - 0.1 = 3.9. In the last case
  // both entries are near, and the result 4.95 comes from 5.05.
  const std::vector<Case> cases = {
      {"0.08 below an entry", {5.0f}, 4.92f, 0.0f, 4.9f, 1},
      {"with an offset", {5.0f}, 3.92f, 1.0f, 3.9f, 1},
      {"too far", {5.0f}, 4.8f, 0.0f, 4.8f, 0},
      {"the last entry decides", {5.0f, 5.05f}, 5.0f, 0.0f, 4.95f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(c.list);
    float out = 0.0f;
    std::int32_t moved = -1;
    ajplat(0.0f, c.V, c.c, 0.2f, out, moved);
    EXPECT_NEAR(out, c.want, 1e-5f);
    EXPECT_EQ(moved, c.moved);
  }
}

TEST_F(FlatListTest, AjhplatRefreshesTheFirstNearEntry) {
  set({3.0f, 3.01f});
  std::int32_t found = 0;
  // 3.01 is the closer entry, but the search stops at the first one near enough, so 3.0 is
  // overwritten.
  ajhplat(3.015f, found);
  EXPECT_EQ(found, 1);
  EXPECT_FLOAT_EQ(flat_list().heights[0], 3.015f);
  EXPECT_FLOAT_EQ(flat_list().heights[1], 3.01f);
  ajhplat(7.0f, found);
  EXPECT_EQ(found, 0);
}

TEST_F(FlatListTest, FlatFaceAppendsUntilTheListIsFull) {
  FaceBox box;
  box.add(-5.0f, -5.0f, 3.0f);
  box.add(5.0f, 5.0f, 3.01f);
  ASSERT_TRUE(is_flat_face(box, 0.05f, 2.0f));
  float H = 1e6f;
  take_flat_face(box, 2.0f, H);
  // H takes the top of the box, while the list stores that top plus the 2.0 passed in, 5.01.
  EXPECT_FLOAT_EQ(H, 3.01f);
  ASSERT_EQ(flat_list().count, 1);
  EXPECT_FLOAT_EQ(flat_list().heights[0], 5.01f);
  flat_list().count = FlatList::kCapacity;
  FaceBox other;
  other.add(0.0f, 0.0f, 1.0f);
  other.add(9.0f, 0.0f, 1.0f);
  // A full list takes no further entry, but H must still come down to the new face.
  take_flat_face(other, 2.0f, H);
  EXPECT_EQ(flat_list().count, FlatList::kCapacity);
  EXPECT_FLOAT_EQ(H, 1.0f);
}

TEST(FlatFace, TiltedOrSmallFacesAreNotFlat) {
  FaceBox tilted;
  tilted.add(0.0f, 0.0f, 1.0f);
  // A rise of 0.1 is more than the 0.05 allowed. The small face below is level but measures 1 by
  // 1, under the size of 2.
  tilted.add(10.0f, 0.0f, 1.1f);
  EXPECT_FALSE(is_flat_face(tilted, 0.05f, 2.0f));
  FaceBox small;
  small.add(0.0f, 0.0f, 1.0f);
  small.add(1.0f, 1.0f, 1.0f);
  EXPECT_FALSE(is_flat_face(small, 0.05f, 2.0f));
  EXPECT_FALSE(is_flat_face(FaceBox{}, 0.05f, 2.0f));
}

TEST(StockTop, Table) {
  struct Case {
    const char* name;
    std::vector<Point3> pts;
    float want;
  };
  // The window reaches from -10 to 10 in x and y. An outside point doesn't count with its own
  // height; what counts is the height where the segment crosses the window's edge. In the first
  // stock case that crossing, at y = 10, lies near 5.9, so the inside point's 7 wins.
  const std::vector<Case> cases = {
      {"no stock", {}, -1e7f},
      {"a point inside", {{1.0f, 1.0f, 7.0f}, {1.0f, 50.0f, 1.0f}}, 7.0f},
      // The segment out of the window crosses x = 10 at z = 7 + 9 * 83 / 49.
      {"an outside point after an inside one", {{1.0f, 1.0f, 7.0f}, {50.0f, 1.0f, 90.0f}}, 7.0f + 9.0f * 83.0f / 49.0f},
      {"a point on the edge counts as inside", {{10.0f, 0.0f, 8.0f}}, 8.0f},
      // From (-20, 0, 0) to (20, 0, 40): crosses x = -10 at z 10 and x = 10 at z 30.
      {"passing over without a point inside", {{-20.0f, 0.0f, 0.0f}, {20.0f, 0.0f, 40.0f}}, 30.0f},
      {"crossing y edges", {{0.0f, -20.0f, 0.0f}, {0.0f, 20.0f, 40.0f}}, 30.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(stock_top(c.pts, -10.0f, 10.0f, -10.0f, 10.0f), c.want, 1e-4f);
  }
}

}  // namespace
}  // namespace zlslice
