// Directory services: wildcards, existence, file lists, directory creation.
#include "services/dirfuns.h"

#include "services/expand.h"
#include "services/platform.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

namespace {

// Turns a native path into the backslash form that the services take and return, so that expected
// and actual names compare equal.
std::string sys(const std::string& native) { return services::normalise_separators(native); }

struct WildCase {
  const char* pattern;
  const char* name;
  bool case_sensitive;
  bool match;
};
// '*' also matches an empty run, while '?' needs exactly one character. Pattern and name must both
// be used up, so "ab" does not match "abc", and "*.*" needs a real point in the name.
const WildCase kWild[] = {
    {"OUTIL*.RES", "outil12.res", false, true},
    {"OUTIL*.RES", "outil12.res", true, false},
    {"outil*.res", "outil12.res", true, true},
    {"*", "", false, true},
    {"*", "anything", true, true},
    {"?", "", false, false},
    {"a?c", "abc", true, true},
    {"a?c", "ac", true, false},
    {"*.*", "noext", false, false},
    {"*.*", "a.b", false, true},
    {"a*b*c", "aXbYbZc", true, true},
    {"a*b*c", "aXbYbZ", true, false},
    {"*a", "bbba", true, true},
    {"ab", "abc", true, false},
    {"abc", "ab", true, false},
    {"**x", "yx", true, true},
};

TEST(Wildcard, Table) {
  for (const WildCase& c : kWild) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(services::wildcard_match(c.pattern, c.name, c.case_sensitive), c.match);
  }
  EXPECT_TRUE(services::wildcard_match(nullptr, "x", true));
  EXPECT_TRUE(services::wildcard_match("x", nullptr, true));
}

TEST(Wildcard, ManyStarsStayFast) {
  // No 'b' occurs in the name, so the match must fail. A matcher that tried the run lengths of all
  // 30 stars against each other would practically never finish.
  const std::string pattern = std::string(30, '*') + "b";
  const std::string name(5000, 'a');
  EXPECT_FALSE(services::wildcard_match(pattern.c_str(), name.c_str(), true));
}

class Dirs : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  // Gives service names; dir.file() gives the native ones that std::filesystem needs. Without an
  // argument it names the temporary directory itself.
  std::string s(const std::string& rel = "") { return sys(rel.empty() ? dir.path() : dir.file(rel)); }
};

TEST_F(Dirs, FileExistsByPatternAndIgnoringCase) {
  testsupport::write_file(dir.file("p.res"), "");
  EXPECT_TRUE(services::file_exists(s("*.res")));
  EXPECT_TRUE(services::file_exists(s("P.RES")));
  EXPECT_FALSE(services::file_exists(s("*.txt")));
  EXPECT_TRUE(services::file_exists(s()));           // a directory exists like a file
  EXPECT_TRUE(services::file_exists("\\tmp"));        // an entry of the root directory
  EXPECT_FALSE(services::file_exists(s("nodir/p.res")));
  EXPECT_FALSE(services::file_exists(""));
}

TEST_F(Dirs, FileListGrowsAndPrefixesTheDirectory) {
  for (int i = 0; i < 120; ++i) testsupport::write_file(dir.file("f" + std::to_string(i) + ".dat"), "");
  testsupport::write_file(dir.file("other.txt"), "");
  // The leading blanks must be dropped and the upper-case pattern must find the lower-case files.
  services::FileList* list = services::file_list_create(("  " + s("F*.DAT")).c_str());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(services::file_list_count(list), 120);
  // An empty list has capacity 50, so 120 names fit steps of 50 (50, 100, 150); doubling would
  // have given 200.
  EXPECT_EQ(list->capacity, 150);
  std::set<std::string> names;
  while (const char* n = services::file_list_next(list)) names.insert(n);
  // The set drops duplicates, so 120 entries prove that no name came twice.
  EXPECT_EQ(names.size(), 120u);
  EXPECT_EQ(names.count(s("f7.dat")), 1u);
  EXPECT_EQ(services::file_list_next(list), nullptr);
  EXPECT_EQ(services::file_list_close(list), 0);
  EXPECT_EQ(services::file_list_close(nullptr), -1);
  EXPECT_EQ(services::file_list_count(nullptr), -1);
}

TEST_F(Dirs, FileListOfUnreadableDirectoryIsEmpty) {
  // A missing directory gives an empty list, not a null pointer, and that list still has to be
  // closed.
  services::FileList* list = services::file_list_create(s("none/*").c_str());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(services::file_list_count(list), 0);
  EXPECT_EQ(list->capacity, 50);
  services::file_list_close(list);
  services::FileList* empty = services::file_list_create("   ");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(services::file_list_count(empty), 0);
  services::file_list_close(empty);
}

TEST_F(Dirs, MakeDirectoriesCreatesEveryMissingLevel) {
  const std::string p = s("a/b//c");
  EXPECT_EQ(services::make_directories(p), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b/c")));
  EXPECT_EQ(services::make_directories(p), 0);   // again: nothing to do
  EXPECT_TRUE(services::is_directory(p));
  EXPECT_FALSE(services::is_directory(s("a/b/none")));
}

TEST_F(Dirs, MakeDirectoryOfAnExistingDirectoryFails) {
  EXPECT_EQ(services::make_directory(s("one")), 0);
  // Unlike make_directories, this call treats an existing directory as an error, and it does not
  // create missing parents.
  EXPECT_EQ(services::make_directory(s("one")), -1);
  EXPECT_EQ(services::make_directory(s("none/two")), -1);
}

TEST_F(Dirs, MakeDirectoriesCreatesARelativeFirstDirectory) {
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  const std::int32_t r = services::make_directories("rel\\sub");
  const bool made = std::filesystem::is_directory(dir.file("rel/sub"));
  // The working directory belongs to the whole process, so it is restored before the results are
  // checked; a failed check must not leave later tests elsewhere.
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(made);
}

TEST_F(Dirs, MakeDirectoriesUnderAFileFails) {
  testsupport::write_file(dir.file("file"), "");
  EXPECT_EQ(services::make_directories(s("file/sub")), -1);
}

TEST_F(Dirs, LongPathsAreNeverCut) {
  // The first 127 characters name an existing directory; the whole path does not.
  const std::string base = s();
  // The separator and the run of d bring the name to 127 characters: base + 1 + (126 - base). The
  // base must not exceed 126 characters, or the unsigned subtraction wraps.
  const std::string head = base + "\\" + std::string(126 - base.size(), 'd');
  ASSERT_EQ(head.size(), 127u);
  std::filesystem::create_directories(services::os::native_name(head));
  EXPECT_TRUE(services::is_directory(head));
  // Cut at 127 characters, this name would be the existing head and pass as a directory.
  const std::string longer = head + "dddd";
  EXPECT_FALSE(services::is_directory(longer));
  EXPECT_EQ(services::make_directories(longer + "\\x"), -1);
  // The failed call must not leave its first missing level behind.
  EXPECT_FALSE(std::filesystem::exists(services::os::native_name(longer)));
}

TEST_F(Dirs, CurrentDirectoryName) {
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // Holds 127 characters and the terminator. The call fills it with the full path and returns just
  // the last component.
  char buf[128];
  const std::string last = services::current_directory_name(buf);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  EXPECT_EQ(std::string(buf), s());
  EXPECT_EQ(last, std::filesystem::path(dir.path()).filename().string());
}

}  // namespace
