// File resolution: plain and searched names, both calling forms, limits.
#include "services/forfile.h"

#include "services/expand.h"
#include "services/field.h"
#include "tests/support/env_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using services::Status;

// A name such as "?ENV/file" is looked up in the directories listed in the variable ENVPATH, the
// part after the question mark with PATH added. The second directory is given with a trailing
// backslash, so joining it to a file name must not leave a doubled separator.
class Resolve : public testsupport::EnvTest {
 protected:
  void SetUp() override {
    // The base set-up goes first, so that the list is defined in the environment it prepares.
    EnvTest::SetUp();
    set("ENVPATH", dir.file("a") + ";" + dir.file("b") + "\\");
  }
  // Field form into a result field of n characters.
  std::pair<std::string, std::int32_t> field(const std::string& name, std::int32_t n = 200) {
    // Fields are padded with blanks and have no terminator. The result starts as '#' and the
    // status as 99, so an output that the call leaves alone shows up in the comparison.
    std::string in(400, ' ');
    services::field_set(in.data(), 400, name);
    std::string out(static_cast<std::size_t>(n), '#');
    std::int32_t status = 99;
    services::resolve_file_name_f(in.data(), 400, out.data(), n, status);
    return {std::string(services::trimmed(out)), status};
  }
  std::pair<std::string, Status> terminated(const std::string& name) {
    char buf[400];
    services::cstr_set(buf, sizeof buf, name);
    // One buffer serves as input and output: the resolved name replaces the one passed in.
    const Status st = services::resolve_file_name(buf, sizeof buf);
    return {buf, st};
  }
  std::string sys(const std::string& rel) { return services::normalise_separators(dir.file(rel)); }
};

TEST_F(Resolve, SearchedNameFindsTheFirstExistingCandidate) {
  write("b/environ.cfg", "x");
  EXPECT_EQ(field("?ENV/environ.cfg"), std::make_pair(sys("b/environ.cfg"), 0));
  EXPECT_EQ(terminated("?ENV/environ.cfg"), std::make_pair(sys("b/environ.cfg"), Status::Ok));
  // The file in b still exists, so this shows that the order of the list decides and not which
  // file was made first.
  write("a/environ.cfg", "x");
  EXPECT_EQ(field("?ENV/environ.cfg"), std::make_pair(sys("a/environ.cfg"), 0));
}

TEST_F(Resolve, SearchedNameWithoutCandidateGivesTheFirstDirectorys) {
  // A failed search still delivers a usable name, built with the first directory of the list, next
  // to the status -21.
  EXPECT_EQ(field("?ENV/environ.cfg"), std::make_pair(sys("a/environ.cfg"), -21));
  EXPECT_EQ(terminated("?ENV\\sub//f.txt"), std::make_pair(sys("a/sub/f.txt"), Status::NotFound));
}

TEST_F(Resolve, SearchedNameWithReferencesInTheFilePart) {
  set("KVLLANG", "fr");
  write("b/texte.fr", "x");
  // References in the file part are expanded too, so the search is for texte.fr.
  EXPECT_EQ(field("?ENV/texte.$KVLLANG"), std::make_pair(sys("b/texte.fr"), 0));
}

TEST_F(Resolve, UndefinedListGivesMinus43) {
  EXPECT_EQ(field("?NOLIST/f").second, -43);
}

TEST_F(Resolve, PlainName) {
  set("KVLTMPDIR", dir.file("x"));
  write("x/outil.par", "1");
  // The variable set is KVLTMPDIR while the name says $TMP: the expansion leads from the short
  // name to that variable.
  EXPECT_EQ(field("$TMP/outil.par"), std::make_pair(sys("x/outil.par"), 0));
  EXPECT_EQ(terminated("$TMP//outil.par"), std::make_pair(sys("x/outil.par"), Status::Ok));
  // For a missing file the expanded name is still returned, so a caller can go on to create it.
  EXPECT_EQ(field("$TMP/missing.par"), std::make_pair(sys("x/missing.par"), -21));
  EXPECT_EQ(terminated("$TMP/missing.par"), std::make_pair(sys("x/missing.par"), Status::NotFound));
}

TEST_F(Resolve, UndefinedNameInAPlainName) {
  // Field form: -21 whatever the expansion gave; terminated form: the expansion's status.
  EXPECT_EQ(field("$NOVAR/f").second, -21);
  EXPECT_EQ(terminated("$NOVAR/f").second, Status::Undefined);
}

TEST_F(Resolve, PathListWithoutFilePart) {
  // Without a separator there is no file to search for. The terminated form refuses the question
  // mark here, and also inside a plain name.
  EXPECT_EQ(terminated("?ENV").second, Status::MisplacedQuery);
  EXPECT_EQ(terminated("$TMP/a?b").second, Status::MisplacedQuery);
  EXPECT_EQ(field("?ENV").second, -21);   // expanded as a plain name
}

TEST_F(Resolve, NameLimits) {
  write("b/f", "x");
  // The full text has 384 characters. The field form refuses that and takes 383; the terminated
  // form refuses 382 and takes 381, although its buffer holds 400. A status of -21 or NotFound
  // therefore means that the length was accepted and only the file is missing.
  const std::string long_name = "x/" + std::string(382, 'n');
  EXPECT_EQ(field(long_name).second, -42);
  EXPECT_EQ(field(long_name.substr(0, 383)).second, -21);
  EXPECT_EQ(terminated(long_name.substr(0, 382)).second, Status::TooLong);
  EXPECT_EQ(terminated(long_name.substr(0, 381)).second, Status::NotFound);
}

TEST_F(Resolve, FilePartLongerThanTheResult) {
  // The file part alone has 10 characters and the result only 8. In the next check "abc" would fit
  // into 10, but not with a directory in front of it.
  EXPECT_EQ(field("?ENV/abcdefghij", 8).second, -32);
  // A candidate longer than the field stops the search.
  EXPECT_EQ(field("?ENV/abc", 10).second, -32);
}

TEST_F(Resolve, FileSearchWithEmptyList) {
  set("EMPTYPATH", "");
  char f[20];
  services::field_set(f, 20, "a//b");
  std::int32_t status = 0;
  // The field is input and output at once. With no directory to try, the name comes back with its
  // separators cleaned, "a//b" becoming "a\b", and blanks fill the other 17 characters.
  services::file_search("?EMPTY", 6, f, 20, status);
  EXPECT_EQ(status, -21);
  EXPECT_EQ(std::string(f, 20), "a\\b" + std::string(17, ' '));
}

TEST_F(Resolve, FileExistsFieldForm) {
  write("e/here.txt", "x");
  set("E", dir.file("e"));
  std::int32_t status = 99;
  // The file was written in lower case, so upper case in the request must not matter.
  const std::string yes = "$E/HERE.TXT";
  services::file_exists_f(yes.data(), static_cast<std::int32_t>(yes.size()), status);
  EXPECT_EQ(status, 0);
  const std::string no = "$E/none.txt";
  services::file_exists_f(no.data(), static_cast<std::int32_t>(no.size()), status);
  EXPECT_EQ(status, -21);
  const std::string undefined = "$NOVAR/x";
  services::file_exists_f(undefined.data(), static_cast<std::int32_t>(undefined.size()), status);
  // An undefined name keeps its own status here, whereas resolve_file_name_f turns it into -21.
  EXPECT_EQ(status, -43);
  const std::string too_long(128, 'x');
  services::file_exists_f(too_long.data(), 128, status);
  EXPECT_EQ(status, -32);
}

TEST_F(Resolve, FileListFieldForms) {
  write("l/one.res", "");
  write("l/two.res", "");
  write("l/other.txt", "");
  set("L", dir.file("l"));
  const std::string pattern = "$L/*.RES";
  services::FileList* h = nullptr;
  std::int32_t status = 99;
  services::file_list_open_f(h, pattern.data(), static_cast<std::int32_t>(pattern.size()), status);
  ASSERT_EQ(status, 0);
  std::int32_t count = 0;
  services::file_list_count_f(h, count, status);
  EXPECT_EQ(count, 2);
  std::vector<std::string> names;
  char name[200];
  // The list closes itself at its end: that call gives -12, blanks the name and sets the handle to
  // null, so no close may be expected to succeed afterwards.
  for (;;) {
    services::file_list_next_f(h, name, 200, status);
    if (status != 0) break;
    names.emplace_back(services::trimmed(std::string_view(name, 200)));
  }
  EXPECT_EQ(status, -12);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(std::string(name, 200), std::string(200, ' '));
  // Sorting keeps the test independent of the order in which the files are listed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{sys("l/one.res"), sys("l/two.res")}));

  // A null handle is a valid argument for count and close, and both answer it with -12.
  services::file_list_count_f(h, count, status);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(status, -12);
  services::file_list_close_f(h, status);
  EXPECT_EQ(status, -12);

  services::file_list_open_f(h, pattern.data(), static_cast<std::int32_t>(pattern.size()), status);
  char small[4];
  services::file_list_next_f(h, small, 4, status);
  // A name that does not fit blanks the field but leaves the list open, so it still has to be
  // closed, and this close succeeds with 0.
  EXPECT_EQ(status, -32);
  EXPECT_EQ(std::string(small, 4), "    ");
  services::file_list_close_f(h, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(h, nullptr);
}

}  // namespace
