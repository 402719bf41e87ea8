// Tool-holder file: sections, dimensions, profiles and their failures.
#include "calclib/holder.h"

#include "services/platform.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Profile = std::vector<std::pair<float, float>>;

// Both directories reach the code under test only through KVLZONE and KVLTMPDIR. The tests that
// pass a tool number instead of a file name depend on these two variables.
class HolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services::os::set_env("KVLZONE", zone.path());
    services::os::set_env("KVLTMPDIR", tmp.path());
  }
  void TearDown() override {
    services::os::unset_env("KVLZONE");
    services::os::unset_env("KVLTMPDIR");
  }
  // Writes the holder file and returns its name.
  std::string holder(std::string_view contents) {
    // One fixed name serves every call, so in the table tests each case replaces the file of the
    // case before.
    const std::string name = zone.file("h.hld");
    testsupport::write_file(name, contents);
    return name;
  }
  testsupport::TempDir zone;
  testsupport::TempDir tmp;
};

// Runs holder_profile_file and holder_points_file on the file; both must
// agree. Returns the result, the profile in `out`; the arrays are freed.
std::int32_t read_profile(const std::string& name, float scale, Profile& out) {
  out.clear();
  // The outputs start as a non-null junk address and a negative count, so a failing call that
  // leaves them alone is told apart from one that sets them to null and 0.
  float* xs = reinterpret_cast<float*>(1);
  float* ys = reinterpret_cast<float*>(1);
  std::int32_t n = -7;
  const std::int32_t r = calclib::holder_profile_file(name.c_str(), &xs, &ys, &n, scale);
  if (r == 1) {
    for (std::int32_t i = 0; i < n; ++i) out.emplace_back(xs[i], ys[i]);
  } else {
    EXPECT_EQ(xs, nullptr);
    EXPECT_EQ(ys, nullptr);
    EXPECT_EQ(n, 0);
  }
  // The caller owns both arrays. After a failure they are null, which free accepts, so one path
  // serves both results.
  std::free(xs);
  std::free(ys);

  calclib::HolderPoint* pts = reinterpret_cast<calclib::HolderPoint*>(1);
  std::int32_t m = -7;
  EXPECT_EQ(calclib::holder_points_file(name.c_str(), &pts, &m, scale), r);
  if (r == 1) {
    EXPECT_EQ(m, n);
    // Bounded by both counts, because out holds n points and pts holds m; a difference is then
    // reported without reading past either.
    for (std::int32_t i = 0; i < m && i < n; ++i) {
      EXPECT_EQ(pts[i].x, out[static_cast<std::size_t>(i)].first);
      EXPECT_EQ(pts[i].y, out[static_cast<std::size_t>(i)].second);
    }
  } else {
    EXPECT_EQ(pts, nullptr);
    EXPECT_EQ(m, 0);
  }
  std::free(pts);
  return r;
}

// holder_section moves on to the next line with a '#', returns the number after it and stores the
// rest without surrounding blanks. A '#' with no number gives 0, the end of the stream -1. The
// size counts the closing null: size 5 cuts "123456789" to "1234", and size 4 cuts "12 456789" to
// "12 ", which then loses its blank.
TEST(HolderSection, FindsSectionLinesAndTheirValueText) {
  struct Case {
    const char* what;
    const char* text;
    std::int32_t size;
    std::int32_t code;
    const char* value;
  };
  const Case cases[] = {
      {"code and value", "#2 10 20\n", 64, 2, "10 20"},
      {"a blank before the code", "# 1 4\r\n", 64, 1, "4"},
      {"lines without '#' passed over", "holder\n\n12 13\n#1 3\n", 64, 1, "3"},
      {"text before the '#'", "profile #1\t 5 \t\r\n", 64, 1, "5"},
      {"no code", "#abc\n", 64, 0, "abc"},
      {"no code, digits skipped only after blanks", "# x 5\n", 64, 0, "x 5"},
      {"trailing control characters go", "#2 1 2 \t\x01\r\n", 64, 2, "1 2"},
      {"cut to the size minus one", "#2 123456789\n", 5, 2, "1234"},
      {"cut, then trailing blanks go", "#2 12 456789\n", 4, 2, "12"},
      {"last line without its end", "#3 last", 64, 3, "last"},
      {"end of the stream", "no section\nhere\n", 64, -1, ""},
      {"empty stream", "", 64, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.text);
    char value[64] = "stale";
    EXPECT_EQ(calclib::holder_section(&in, value, c.size), c.code);
    EXPECT_STREQ(value, c.value);
  }
}

TEST(HolderSection, NoStreamAndNoBuffer) {
  char value[16] = "stale";
  EXPECT_EQ(calclib::holder_section(nullptr, value, 16), -2);
  EXPECT_STREQ(value, "");
  std::istringstream in("#5 a\n#7 b\n");
  // With no buffer the codes still come back one by one, so sections can be stepped through
  // without their text.
  EXPECT_EQ(calclib::holder_section(&in, nullptr, 0), 5);
  EXPECT_EQ(calclib::holder_section(&in, nullptr, 0), 7);
  EXPECT_EQ(calclib::holder_section(&in, nullptr, 0), -1);
}

// The hundred x fill the first piece, so the next one starts at "#4 tail". The hundred y hold no
// '#' and are passed over on the way to section 6.
TEST(HolderSection, LongLinesAreReadInPiecesOf100) {
  // The '#' of the second piece makes a section line of its own.
  std::istringstream in(std::string(100, 'x') + "#4 tail\n" + std::string(100, 'y') + "\n#6\n");
  char value[64];
  EXPECT_EQ(calclib::holder_section(&in, value, 64), 4);
  EXPECT_STREQ(value, "tail");
  EXPECT_EQ(calclib::holder_section(&in, value, 64), 6);
}

// A number that is not given counts as -99999 and is scaled like any other, so with scale 2 it
// comes out as -199998. A code 0 stops this search, whereas the searches for a profile and for the
// kind go on past it.
TEST_F(HolderTest, Dimensions) {
  struct Case {
    const char* what;
    const char* contents;
    float scale;
    std::int32_t result;
    float d1, d2;
  };
  const Case cases[] = {
      {"only section 2", "#2 10 20\n", 2.0f, 1, 20.0f, 40.0f},
      {"after a profile", "#1 2\n0 0\n1 1\n#2 3.5 -1.25\r\n", 1.0f, 1, 3.5f, -1.25f},
      {"higher codes passed over", "#5 9 9\n#2 1 2\n", 1.0f, 1, 1.0f, 2.0f},
      {"a missing number keeps -99999", "#2 10\n", 2.0f, 1, 20.0f, -199998.0f},
      {"no number at all", "#2\n", 1.0f, 1, -99999.0f, -99999.0f},
      {"code 0 ends the search", "#0 1 2\n#2 1 2\n", 1.0f, 0, -99999.0f, -99999.0f},
      {"no section 2", "#1 1\n0 0\n", 1.0f, 0, -99999.0f, -99999.0f},
      {"no section at all", "10 20\n", 1.0f, 0, -99999.0f, -99999.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = holder(c.contents);
    float d1 = 0.0f;
    float d2 = 0.0f;
    EXPECT_EQ(calclib::holder_dims_file(name.c_str(), &d1, &d2, c.scale), c.result);
    EXPECT_EQ(d1, c.d1);
    EXPECT_EQ(d2, c.d2);
  }
}

// A profile is scaled, then shifted so that its first point is 0 0: with scale 2, 5 becomes 10 and
// 15 becomes 30, which leaves 20 after the shift. A first point within 0.001 of the origin is set
// to 0 0 and the others stay put, so 1 1 remains 1 1; at 0.002 the shift applies and gives 0.998.
TEST_F(HolderTest, Profiles) {
  struct Case {
    const char* what;
    std::string contents;
    float scale;
    Profile profile;   // empty: result 0
  };
  // A line that just fills one piece of 100 still counts as one point line. The line of 150
  // characters does not: its second piece is all blanks, is taken for the next point line and
  // makes the profile fail.
  const std::string padded = "1 2" + std::string(97, ' ');   // exactly 100 characters
  const Case cases[] = {
      {"moved to the origin", "#1 3\n5 5\n15 5\n15 25\n", 1.0f, {{0, 0}, {10, 0}, {10, 20}}},
      {"scaled, then moved", "#1 3\r\n5 5\r\n15 5\r\n15 25\r\n", 2.0f, {{0, 0}, {20, 0}, {20, 40}}},
      {"a first point within 0.001 of the origin", "#1 3\n0.0005 0\n1 1\n2 3\n", 1.0f,
       {{0, 0}, {1, 1}, {2, 3}}},
      {"a first point 0.002 away", "#1 2\n0 0.002\n1 1\n", 1.0f, {{0, 0}, {1, 0.998f}}},
      {"a blank between '#' and the code", "# 1 4\n0 0\n1 0\n1 1\n0 1\n", 1.0f,
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"other sections passed over", "#2 5 6\n#0\n#7 9\n#1 2\n1 1\n2 2\n", 1.0f, {{0, 0}, {1, 1}}},
      {"one point", "#1 1\n3 4\n", 1.0f, {{0, 0}}},
      {"a line of exactly 100 characters", "#1 2\n" + padded + "\n3 4\n", 1.0f, {{0, 0}, {2, 2}}},
      {"extra numbers on a point line", "#1 2\n0 0 9\n1 2 # x\n", 1.0f, {{0, 0}, {1, 2}}},
      {"fewer point lines than the count", "#1 4\n5 5\n15 5\n15 25\n", 1.0f, {}},
      {"a point line with one number", "#1 2\n0 0\n1\n", 1.0f, {}},
      {"a point line with a word", "#1 2\n0 0\n1 abc\n", 1.0f, {}},
      {"a longer line counts as two", "#1 2\n1 2" + std::string(147, ' ') + "\n3 4\n", 1.0f, {}},
      {"no count", "#1\n0 0\n", 1.0f, {}},
      {"a count that is not a number", "#1 abc\n0 0\n", 1.0f, {}},
      {"a count of 0", "#1 0\n", 1.0f, {}},
      {"a negative count", "#1 -2\n0 0\n1 1\n", 1.0f, {}},
      {"no section 1", "#2 10 20\n", 1.0f, {}},
      {"empty file", "", 1.0f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Profile got;
    const std::int32_t r = read_profile(holder(c.contents), c.scale, got);
    EXPECT_EQ(r, c.profile.empty() ? 0 : 1);
    ASSERT_EQ(got.size(), c.profile.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_FLOAT_EQ(got[i].first, c.profile[i].first) << i;
      EXPECT_FLOAT_EQ(got[i].second, c.profile[i].second) << i;
    }
  }
}

// The first code that is 1 or 2 is the answer; others, 0 included, are passed over. Without one
// the result is 0 and the code is set to -1.
TEST_F(HolderTest, Kind) {
  struct Case {
    const char* what;
    const char* contents;
    std::int32_t result;
    std::int32_t code;
  };
  const Case cases[] = {
      {"section 5, then 2", "#5\n#2 1 2\n", 1, 2},
      {"section 0, then 1", "#0\n#1 3\n", 1, 1},
      {"no section 1 or 2", "#0\n#3\n", 0, -1},
      {"no section", "just text\n", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = holder(c.contents);
    std::int32_t code = 99;
    EXPECT_EQ(calclib::holder_kind_file(name.c_str(), &code), c.result);
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(HolderTest, AFileThatCannotBeReadGivesZero) {
  const std::string missing = zone.file("missing.hld");
  const std::string directory = zone.path();
  // The cast gives the list one element type; a bare nullptr has a type of its own and the list
  // would not compile.
  for (const char* name : {missing.c_str(), "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name == nullptr ? "null" : name);
    std::int32_t code = 99;
    EXPECT_EQ(calclib::holder_kind_file(name, &code), 0);
    EXPECT_EQ(code, -1);
    float d1 = 0.0f;
    float d2 = 0.0f;
    EXPECT_EQ(calclib::holder_dims_file(name, &d1, &d2, 1.0f), 0);
    EXPECT_EQ(d1, -99999.0f);
    EXPECT_EQ(d2, -99999.0f);
    // read_profile takes a std::string, which must not be built from a null pointer.
    if (name != nullptr) {
      Profile got;
      EXPECT_EQ(read_profile(name, 1.0f, got), 0);
    }
  }
  // A directory opens but gives nothing to read.
  Profile got;
  EXPECT_EQ(read_profile(directory, 1.0f, got), 0);
}

// Tool 30012 is tool 12 with variant 3 and reads outil12.3.hld; tool 0 is read from the temporary
// directory. The first dimensions 1, 3 and 5 differ, so d1 tells which file was opened.
TEST_F(HolderTest, ToolNumbersNameTheFile) {
  testsupport::write_file(zone.file("outil12.hld"), "#2 1 2\n#1 2\n0 0\n1 1\n");
  testsupport::write_file(zone.file("outil12.3.hld"), "#2 3 4\n");
  testsupport::write_file(tmp.file("outil.hld"), "#2 5 6\n");
  struct Case {
    std::int32_t tool;
    float d1;
  };
  for (const Case c : {Case{12, 1.0f}, Case{30012, 3.0f}, Case{0, 5.0f}}) {
    SCOPED_TRACE(c.tool);
    float d1 = 0.0f;
    float d2 = 0.0f;
    EXPECT_EQ(calclib::holder_dims(c.tool, &d1, &d2, 1.0f), 1);
    EXPECT_EQ(d1, c.d1);
    std::int32_t code = 0;
    EXPECT_EQ(calclib::holder_kind(c.tool, &code), 1);
    // For tool 12 this is 2 although the file has a profile too, because its section 2 comes
    // first.
    EXPECT_EQ(code, 2);
  }
  float* xs = nullptr;
  float* ys = nullptr;
  std::int32_t n = 0;
  ASSERT_EQ(calclib::holder_profile(12, &xs, &ys, &n, 1.0f), 1);
  EXPECT_EQ(n, 2);
  std::free(xs);
  std::free(ys);
  calclib::HolderPoint* pts = nullptr;
  ASSERT_EQ(calclib::holder_points(12, &pts, &n, 3.0f), 1);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(pts[1].x, 3.0f);
  EXPECT_EQ(pts[1].y, 3.0f);
  std::free(pts);
  // The file of tool 30012 has only section 2, so there are no points. pts still has the freed
  // address, and the call must replace it with null.
  EXPECT_EQ(calclib::holder_points(30012, &pts, &n, 1.0f), 0);
  EXPECT_EQ(pts, nullptr);
  EXPECT_EQ(calclib::holder_kind(44, &n), 0);
}

TEST_F(HolderTest, PathIsTheZoneNameExpanded) {
  EXPECT_EQ(std::string(calclib::holder_path(12, ".hld")), zone.sys("outil12.hld"));
  EXPECT_EQ(std::string(calclib::holder_path(30012, ".hld")), zone.sys("outil12.3.hld"));
  // Tool 0 too lies in the zone directory.
  EXPECT_EQ(std::string(calclib::holder_path(0, ".hld")), zone.sys("outil.hld"));
  EXPECT_EQ(std::string(calclib::holder_path(7, nullptr)), zone.sys("outil7"));
}

}  // namespace
