// Tool-holder profiles: the point count is checked against what the rest of
// the file can hold before any array is allocated.
#include "calclib/holder.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Records every request and refuses the large ones, so that a reader that
// asks for gigabytes shows it without getting them.
std::size_t largest_request = 0;
int requests = 0;
void* counting_allocate(std::size_t bytes) {
  ++requests;
  if (bytes > largest_request) largest_request = bytes;
  return bytes > (std::size_t{1} << 20) ? nullptr : std::malloc(bytes);
}

class HolderCount : public ::testing::Test {
 protected:
  void SetUp() override {
    largest_request = 0;
    requests = 0;
    calclib::holder::set_allocator_for_tests(counting_allocate);
  }
  void TearDown() override { calclib::holder::set_allocator_for_tests(nullptr); }
  // holder_profile_file on the text; the profile's arrays are freed.
  std::int32_t profile(const std::string& text, std::int32_t& n, float& x1, float& y1) {
    const std::string name = dir.file("h.hld");
    testsupport::write_file(name, text);
    float* xs = nullptr;
    float* ys = nullptr;
    n = -1;
    const std::int32_t r = calclib::holder_profile_file(name.c_str(), &xs, &ys, &n, 1.0f);
    if (r == 1 && n > 1) {
      x1 = xs[1];
      y1 = ys[1];
    }
    std::free(xs);
    std::free(ys);
    return r;
  }
  testsupport::TempDir dir;
};

TEST_F(HolderCount, CountBeyondTheFileFailsBeforeAllocating) {
  struct Case {
    const char* what;
    const char* text;
  };
  const Case cases[] = {
      {"2^31, saturated", "# 1 2147483648\n5 5\n15 5\n15 25\n"},
      {"2^31 - 1", "#1 2147483647\n5 5\n15 5\n15 25\n"},
      {"one more than three bytes a line allow", "#1 5\n1 2\n3 4\n"},
      {"nothing after the section", "#1 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    largest_request = 0;
    requests = 0;
    std::int32_t n = -1;
    float x = 0.0f, y = 0.0f;
    EXPECT_EQ(profile(c.text, n, x, y), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(largest_request, 0u);
  }
}

TEST_F(HolderCount, TightestFileIsStillRead) {
  // Two points of three bytes, the last without a line end: (1, -2), (3, -4)
  // moved to start at the origin.
  std::int32_t n = -1;
  float x = 0.0f, y = 0.0f;
  ASSERT_EQ(profile("#1 2\n1-2\n3-4", n, x, y), 1);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(x, 2.0f);
  EXPECT_EQ(y, -2.0f);
  EXPECT_EQ(largest_request, 2 * sizeof(float));
  // A count that the file could hold but whose lines are missing still
  // fails after the allocation, with nothing left behind.
  EXPECT_EQ(profile("#1 4\n5 5\n15 5\n15 25\n", n, x, y), 0);
  EXPECT_EQ(n, 0);
}

}  // namespace
