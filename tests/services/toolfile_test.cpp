// Per-tool file names.
#include "services/toolfile.h"

#include "services/platform.h"
#include "services/field.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

// The two directories are members, so they exist before SetUp puts their paths into the
// environment, and they outlast TearDown, which removes the variables again.
class ToolfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services::os::set_env("KVLZONE", zone.path());
    services::os::set_env("KVLTMPDIR", tmp.path());
  }
  void TearDown() override {
    services::os::unset_env("KVLZONE");
    services::os::unset_env("KVLTMPDIR");
  }
  testsupport::TempDir zone;
  testsupport::TempDir tmp;
};

std::string toolfile_of(std::int32_t tool, std::string_view suffix) {
  services::FixedText<200> result;
  // Filled beforehand so that a call that writes nothing is noticed instead of passing as an empty
  // name.
  result.set("garbage");
  services::toolfile(tool, result.data(), result.size(), suffix.data(), static_cast<std::int32_t>(suffix.size()));
  return std::string(result.trim());
}

TEST_F(ToolfileTest, NamesFollowTheToolNumber) {
  struct Case {
    std::int32_t tool;
    const char* suffix;
    std::string expected;
  };
  // The number splits at 10,000: 30012 is 3 * 10,000 + 12 and gives "12.3", and 10000 gives "0.1".
  // Tool 0 has no digits in its name and goes to the temporary directory, not the zone.
  const Case cases[] = {
      {12, ".res", zone.sys("outil12.res")},
      {30012, ".res", zone.sys("outil12.3.res")},
      {0, ".res", tmp.sys("outil.res")},
      {7, ".niv    ", zone.sys("outil7.niv")},   // the suffix field's blanks go
      {10000, ".zma", zone.sys("outil0.1.zma")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(toolfile_of(c.tool, c.suffix), c.expected);
  }
  // An existing file resolves the same way.
  testsupport::write_file(zone.file("outil12.res"), "x");
  EXPECT_EQ(toolfile_of(12, ".res"), zone.sys("outil12.res"));
}

TEST_F(ToolfileTest, TooltextWritesTheNumberWithoutBlanks) {
  struct Case {
    std::int32_t tool;
    const char* expected;
  };
  // 30012 becomes 12, separator, 3, but 10000, whose remainder is 0, is written as a plain number.
  // In 123456 the remainder 3456 is too wide for its place and shows as stars before the 12.
  const Case cases[] = {{12, "12"}, {10000, "10000"}, {30012, "12--3"}, {10001, "1--1"}, {-5, "-5"},
                        {123456, "***--12"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    // A fixed field without a terminator, so it is read back with its length and trimmed.
    char out[12];
    services::tooltext(c.tool, "--", 2, out, 12);
    EXPECT_EQ(services::trimmed(std::string_view(out, 12)), c.expected);
  }
}

TEST_F(ToolfileTest, StringForms) {
  EXPECT_EQ(services::tool_number_text(0), "");
  EXPECT_EQ(services::tool_number_text(12), "12");
  EXPECT_EQ(services::tool_number_text(30012), "12.3");
  EXPECT_EQ(services::tool_file_name(12, ".inf"), "outil12.inf");
  EXPECT_EQ(services::tool_file_name(0, ".inf"), "outil.inf");
  // A null suffix is allowed and adds nothing.
  EXPECT_EQ(services::tool_file_name(30012, nullptr), "outil12.3");
  EXPECT_EQ(services::tool_file_path(12, ".lck"), zone.sys("outil12.lck"));
  EXPECT_EQ(services::tool_file_path(0, ".res"), tmp.sys("outil.res"));
}

TEST_F(ToolfileTest, ToolNumberReadBackFromAName) {
  struct Case {
    const char* name;
    std::int32_t tool;
  };
  // The reverse of the naming above: "outil8.2" reads as 2 * 10,000 + 8 = 20008. A name that
  // yields no usable number gives 0, the same as plain "outil".
  const Case cases[] = {
      {"c:\\zone\\outil12.3.res", 30012},
      {"outil7.niv", 7},
      {"/zone/outil12.res", 12},
      {"outil.res", 0},
      {"42abc", 42},                         // no "outil": the digits the name starts with
      {"c:\\outil5\\plan.tmp", 0},           // only the last component counts
      {"outil3.outil8.2.x", 20008},          // the last occurrence
      {"outil99999999999.res", 0},           // out of range: nothing reads
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(services::tool_number_of_name(c.name), c.tool);
  }
}

}  // namespace
