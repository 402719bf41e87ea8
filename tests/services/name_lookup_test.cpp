// The existence test behind every name resolution: the exact name asked of
// the file system, the case-insensitive listing only as the fallback, once
// per directory, and the same answers as a fresh listing every time.
#include "services/dirfuns.h"

#include "services/expand.h"
#include "services/platform.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

std::string sys(const std::string& native) { return services::normalise_separators(native); }

class NameLookup : public ::testing::Test {
 protected:
  void SetUp() override { services::dirfuns::reset_for_tests(); }
  void TearDown() override { services::dirfuns::reset_for_tests(); }
  std::string s(const std::string& rel) const { return sys(dir.file(rel)); }
  void make(const std::string& rel) {
    services::os::File f;
    ASSERT_FALSE(services::os::open_file(s(rel), services::os::OpenMode::Create, f));
  }
  testsupport::TempDir dir;
};

TEST_F(NameLookup, AnExactNameThatExistsListsNothing) {
  for (int i = 0; i < 300; ++i) make("f" + std::to_string(i) + ".dat");
  for (int i = 0; i < 300; ++i) EXPECT_TRUE(services::file_exists(s("f" + std::to_string(i) + ".dat")));
  EXPECT_TRUE(services::file_exists(sys(dir.path())));   // the directory, as an entry of its parent
  EXPECT_EQ(services::dirfuns::listings_for_tests(), 0);
}

TEST_F(NameLookup, MissingNamesListTheirDirectoryOnce) {
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0777), 0);
  make("Level.DAT");
  make("sub/Other.DAT");
  for (int i = 0; i < 200; ++i) {
    EXPECT_FALSE(services::file_exists(s("new" + std::to_string(i) + ".dat")));
    EXPECT_TRUE(services::file_exists(s("level.dat")));
    EXPECT_TRUE(services::file_exists(s("sub/OTHER.dat")));
    // Another spelling of the same directory shares its listing.
    EXPECT_TRUE(services::file_exists(s("sub/../LEVEL.dat")));
  }
  EXPECT_EQ(services::dirfuns::listings_for_tests(), 2);
}

TEST_F(NameLookup, TheListingFollowsWhatThisProcessMakesAndRemoves) {
  EXPECT_FALSE(services::file_exists(s("out.res")));   // lists the directory
  make("OUT.RES");
  EXPECT_TRUE(services::file_exists(s("out.res")));
  ASSERT_FALSE(services::os::rename_file(s("OUT.RES"), s("Moved.Res")));
  EXPECT_FALSE(services::file_exists(s("out.res")));
  EXPECT_TRUE(services::file_exists(s("MOVED.res")));
  ASSERT_FALSE(services::os::make_directory(s("Piece")));
  EXPECT_TRUE(services::file_exists(s("PIECE")));
  ASSERT_FALSE(services::os::remove_directory(s("Piece")));
  EXPECT_FALSE(services::file_exists(s("piece")));
  // What another process removes is seen too.
  std::filesystem::remove(dir.file("Moved.Res"));
  EXPECT_FALSE(services::file_exists(s("moved.res")));
  EXPECT_EQ(services::dirfuns::listings_for_tests(), 1);
}

// A seeded walk of creations, renames and removals (by this process and by
// another) with look-ups of exact names, other cases, wildcards, "." and
// "..", trailing separators, leading blanks and missing directories: every
// answer is the one of a fresh listing.
TEST_F(NameLookup, AnswersAreThoseOfAFreshListing) {
  const char alphabet[] = {'a', 'A', 'b', 'B', '.', 'x'};
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    services::dirfuns::reset_for_tests();
    testsupport::TempDir root;
    ASSERT_EQ(::mkdir((root.path() + "/d").c_str(), 0777), 0);
    ASSERT_EQ(::symlink((root.path() + "/nowhere").c_str(), (root.path() + "/d/Link").c_str()), 0);
    std::mt19937 rng(seed);
    const auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const auto random_name = [&] {
      std::string n;
      const std::size_t len = 1 + pick(3);
      for (std::size_t k = 0; k < len; ++k) n += alphabet[pick(sizeof alphabet)];
      return n;
    };
    const std::string dirs[] = {sys(root.path()), sys(root.path() + "/d"), sys(root.path() + "/d/") + "..",
                                sys(root.path() + "/none")};
    int answers = 0;
    for (int step = 0; step < 1500; ++step) {
      const std::string where = dirs[pick(3)];
      const std::string name = where + "\\" + random_name();
      switch (pick(6)) {
        case 0: {
          services::os::File f;
          (void)services::os::open_file(name, services::os::OpenMode::Keep, f);
          break;
        }
        case 1: (void)services::os::remove_file(name); break;
        case 2: (void)services::os::rename_file(name, where + "\\" + random_name()); break;
        case 3: {   // another process removes an entry
          std::error_code ec;
          std::filesystem::remove(services::os::native_name(name), ec);
          break;
        }
        default: {
          std::string query = dirs[pick(4)] + "\\" + random_name();
          switch (pick(8)) {
            case 0: query = dirs[pick(4)] + "\\" + random_name() + "*"; break;
            case 1: query = dirs[pick(4)] + "\\?" + random_name(); break;
            case 2: query = dirs[pick(2)] + (pick(2) ? "\\." : "\\.."); break;
            case 3: query = dirs[pick(2)] + "\\"; break;
            case 4: query = "  " + query; break;
            case 5: query = dirs[1] + "\\link"; break;
            default: break;
          }
          ++answers;
          EXPECT_EQ(services::file_exists(query), services::file_exists_by_listing(query)) << query;
        }
      }
    }
    EXPECT_GT(answers, 300);
  }
}

}  // namespace
