// The entry of a ring: which point the ring is cut from when the nearest
// point is a foot at either end of a segment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "programs/finishers/pocketpath/pocketpath.h"
#include "tests/support/framed_builder.h"
#include "tests/support/zone_env_test.h"
#include "tests/support/zone_fixture.h"

namespace {

using XY = std::pair<float, float>;

class EntryIndexTest : public testsupport::ZoneEnvTest {
 protected:
  void SetUp() override {
    ZoneEnvTest::SetUp();
    pocketpath::tables::reset_for_tests();
  }
  // The records (x, y) of $TMP/first.tmp.
  std::vector<XY> entry_file() {
    std::vector<std::string> raw;
    std::vector<XY> out;
    EXPECT_TRUE(testsupport::framed_records(testsupport::read_file(tmp("first.tmp")), raw));
    for (const std::string& r : raw) {
      XY p{};
      if (r.size() != 8u) continue;
      std::memcpy(&p.first, r.data(), 4);
      std::memcpy(&p.second, r.data() + 4, 4);
      out.push_back(p);
    }
    return out;
  }
};

// The square 0..10 counter-clockwise, entered from outside (cutting sense
// -1): a foot at the start of a segment (t = 0) enters at the next index,
// as a foot at its end (t = 1) does; on a tie the later segment wins.
TEST_F(EntryIndexTest, AFootAtEitherEndEntersAtTheNextIndex) {
  const std::vector<float> x = {0, 10, 10, 0, 0}, y = {0, 0, 10, 10, 0};
  const std::vector<std::int32_t> ends = {0, 5};
  struct Case {
    const char* name;
    XY from;
    std::vector<XY> want;  // departure, entry point, ring in cutting order, entry point
  };
  for (const Case& c : {
           Case{"foot at t = 0 of segment 1: index 2",
                {0, -1},
                {{0, -1}, {0, 0}, {0, 0}, {0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}},
           Case{"feet at t = 1 of segment 3 and t = 0 of segment 4: the later, index 5",
                {-1, 10},
                {{-1, 10}, {0, 10}, {0, 10}, {10, 10}, {10, 0}, {0, 0}, {0, 0}, {0, 10}}},
           Case{"foot at t = 1 of segment 4 after a first point: index 5",
                {-1, 0},
                {{-1, 0}, {0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}, {0, 0}, {0, 0}}},
           Case{"foot inside segment 2: index 3",
                {11, 5},
                {{11, 5}, {10, 5}, {10, 0}, {0, 0}, {0, 0}, {0, 10}, {10, 10}, {10, 5}}},
       }) {
    SCOPED_TRACE(c.name);
    float d = 0.0f;
    pocketpath::entann(1, 1, 5, x.data(), y.data(), 1, ends.data(), 1, c.from.first, c.from.second, d);
    EXPECT_FLOAT_EQ(d, 1.0f);
    EXPECT_EQ(entry_file(), c.want);
  }
}

}  // namespace
