// Text-file routines: opensq statuses and fatal texts, freeunit, fexist, openuf.
#include "services/fichfuns.h"

#include "services/channels.h"
#include "services/platform.h"
#include "services/platform_testing.h"
#include "tests/support/framed_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <functional>
#include <unistd.h>

namespace {

using services::IoStatus;

// A death-test pattern that matches the text and nothing else.
std::string exactly(std::string_view text) {
  // Death tests search for the pattern anywhere in the output, so the anchors turn it into a whole
  // match. Dots and backslashes in the expected paths would act as regex signs if they were not
  // escaped.
  std::string re = "^";
  for (char c : text) {
    if (std::strchr("\\.()[]{}*+?^$|", c) != nullptr) re += '\\';
    re += c;
  }
  return re + "$";
}

// KVLTMPDIR points $TMP at a directory of the test's own, so names go through the resolver as
// callers write them. dir is a member and outlives TearDown, so channels are reset while it still
// exists.
class FichfunsTest : public ::testing::Test {
 protected:
  void SetUp() override { services::os::set_env("KVLTMPDIR", dir.path()); }
  void TearDown() override {
    services::channels::reset_for_tests();
    // Repeats what the stubbing tests do themselves, for the case in which one leaves early and
    // would pass its stub on to the next test.
    services::os::testing::syscalls() = services::os::testing::default_syscalls();
    services::os::unset_env("KVLTMPDIR");
  }
  std::string path(std::string_view name) const { return dir.file(name); }
  testsupport::TempDir dir;
};

struct OpenCase {
  const char* what;
  std::int32_t mode;
  const char* before;   // contents before the call, null: no file
  const char* name;     // as given to opensq
  std::int32_t status;
  const char* after;    // contents after writing "new" when the open succeeded in mode 2/3, null: no file
};

TEST_F(FichfunsTest, OpenStatus) {
  // Reading gives 3 for a missing file and for a blank name; a blank name in modes 2 and 3 gives 1
  // and creates nothing. Writing starts the file over. Appending keeps the old bytes as they are,
  // even a bare \n, and the added line ends in \r\n.
  const OpenCase cases[] = {
      {"read, missing file", 1, nullptr, "$TMP/a.txt", 3, nullptr},
      {"read, blank name", 1, nullptr, "   ", 3, nullptr},
      {"read, existing file", 1, "x\r\n", "$TMP/a.txt", 0, "x\r\n"},
      {"write, missing file", 2, nullptr, "$TMP/a.txt", 0, "new\r\n"},
      {"write, existing file is replaced", 2, "old\r\nlines\r\n", "$TMP/a.txt", 0, "new\r\n"},
      {"write, blank name", 2, nullptr, "", 1, nullptr},
      {"append, missing file is created", 3, nullptr, "$TMP/a.txt", 0, "new\r\n"},
      {"append, existing file", 3, "x\ny\r\n", "$TMP/a.txt", 0, "x\ny\r\nnew\r\n"},
      {"append, blank name", 3, nullptr, " ", 1, nullptr},
      {"separators as the system writes them", 3, "x\r\n", "$TMP\\a.txt", 0, "x\r\nnew\r\n"},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(path("a.txt").c_str());
    if (c.before != nullptr) testsupport::write_file(path("a.txt"), c.before);
    std::int32_t status = -99;
    services::opensq(7, c.name, static_cast<std::int32_t>(std::strlen(c.name)), c.mode, status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(services::channel_is_open(7), c.status == 0);
    if (c.status == 0 && c.mode != 1) {
      EXPECT_EQ(services::write_line(7, "new"), IoStatus::Done);
    }
    (void)services::channel_close(7);
    if (c.after == nullptr) {
      EXPECT_FALSE(testsupport::file_exists(path("a.txt")));
    } else {
      EXPECT_EQ(testsupport::read_file(path("a.txt")), c.after);
    }
  }
}

// A searched name whose file part does not expand comes back from the
// resolver with its text as it stood: opensq neither opens nor creates it,
// here or in the current directory.
TEST_F(FichfunsTest, ANameTheResolverCannotExpandIsNeitherOpenedNorCreated) {
  // Gives ?TXT a real directory, so the failure comes from the unclosed bracket and not from an
  // undefined search path.
  services::os::set_env("TXTPATH", dir.path());
  const char* name = "?TXT/$(kvlnosuchfile";   // missing ')': syntax error
  for (std::int32_t mode : {1, 2, 3}) {
    SCOPED_TRACE(mode);
    std::int32_t status = -99;
    services::opensq(7, name, static_cast<std::int32_t>(std::strlen(name)), mode, status);
    EXPECT_EQ(status, mode == 1 ? 3 : 1);
    EXPECT_FALSE(services::channel_is_open(7));
    EXPECT_FALSE(testsupport::file_exists("$(kvlnosuchfile"));
    EXPECT_FALSE(testsupport::file_exists(path("$(kvlnosuchfile")));
    ::unlink("$(kvlnosuchfile");
  }
  services::os::unset_env("TXTPATH");
}

TEST_F(FichfunsTest, ReadModeReadsFromTheStartAndOpenfiIsTheSame) {
  testsupport::write_file(path("p.txt"), "1.5 2\n");
  std::int32_t status = -1;
  services::openfi(11, "$TMP/p.txt", 1, status);
  ASSERT_EQ(status, 0);
  float a = 0.0f;
  std::int32_t b = 0;
  ASSERT_EQ(services::read_free(11, {a, b}), IoStatus::Done);
  EXPECT_EQ(a, 1.5f);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(services::channel_name(11), dir.sys("p.txt"));   // the resolved name, in the system's form
}

TEST_F(FichfunsTest, AFailedOpenLeavesTheChannelClosed) {
  std::int32_t status = -1;
  services::opensq(7, "$TMP/first.txt", 2, status);
  ASSERT_EQ(status, 0);
  // Channel 7 is still open on first.txt here. The failing call must give up that file too, so a
  // later write cannot land in it.
  services::opensq(7, "$TMP/missing.txt", 1, status);
  EXPECT_EQ(status, 3);
  EXPECT_FALSE(services::channel_is_open(7));
}

TEST_F(FichfunsTest, AFileThatCannotBeOpenedGivesOne) {
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  // The directory exists, so mode 1 gives 1 and not the 3 of a missing file, and mode 2 gives 1
  // and not the 2 of a failed deletion.
  for (std::int32_t mode : {1, 2, 3}) {
    SCOPED_TRACE(mode);
    std::int32_t status = -1;
    services::opensq(7, "$TMP/sub", mode, status);   // a directory
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(services::channel_is_open(7));
  }
}

TEST_F(FichfunsTest, AnOldFileThatCannotBeDeletedGivesTwo) {
  testsupport::write_file(path("keep.txt"), "old\r\n");
  // Mode 2 deletes an existing file before making the new one. The stub makes that step fail
  // whatever rights the test runs with, which separates status 2 from the 1 of a failed open.
  services::os::testing::syscalls().unlink = [](const char*) {
    errno = EACCES;
    return -1;
  };
  std::int32_t status = -1;
  services::opensq(7, "$TMP/keep.txt", 2, status);
  services::os::testing::syscalls() = services::os::testing::default_syscalls();
  EXPECT_EQ(status, 2);
  EXPECT_FALSE(services::channel_is_open(7));
}

TEST_F(FichfunsTest, AReadErrorOnTheWayToTheEndGivesFourAndKeepsTheFile) {
  testsupport::write_file(path("log.txt"), "a\r\nb\r\n");
  // Append mode reads on to the end of the file before anything is written, so a failing pread
  // already shows as 4 at the open. The channel is given up and the contents must be untouched.
  services::os::testing::syscalls().pread = [](int, void*, size_t, off_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  std::int32_t status = -1;
  services::opensq(7, "$TMP/log.txt", 3, status);
  services::os::testing::syscalls() = services::os::testing::default_syscalls();
  EXPECT_EQ(status, 4);
  EXPECT_FALSE(services::channel_is_open(7));
  EXPECT_EQ(testsupport::read_file(path("log.txt")), "a\r\nb\r\n");
}

using FichfunsDeathTest = FichfunsTest;

TEST_F(FichfunsDeathTest, NegativeModeMakesAFailureFatal) {
  // The minus sign only asks for a fatal stop; the report shows the mode without it, so -1 prints
  // iomode= 1. The path appears in its resolved form, and the process still ends with status 0.
  const std::string expected = "Fatal error in opensq : \nFichier " + dir.sys("none.txt") +
                               " iomode= 1, err= 3\nProgram terminated.\nStop - Program terminated.\n";
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        std::int32_t status = 0;
        services::opensq(7, "$TMP/none.txt", -1, status);
      },
      ::testing::ExitedWithCode(0), exactly(expected));
}

TEST_F(FichfunsDeathTest, AModeOutOfRangeIsFatal) {
  // A mode outside 1 to 3 is fatal even when positive, unlike a failed open. The name line holds
  // the resolved path, matched by .* because the directory varies; -7 is reported as 7.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        std::int32_t status = 0;
        services::opensq(7, "$TMP/x.txt", 4, status);
      },
      ::testing::ExitedWithCode(0),
      "^Fatal error in opensq\\(.*x\\.txt\\) : \nmode=4\nProgram terminated\\.\nStop - Program terminated\\.\n$");
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        std::int32_t status = 0;
        services::opensq(7, "$TMP/x.txt", -7, status);
      },
      ::testing::ExitedWithCode(0), "\nmode=7\n");
}

TEST_F(FichfunsTest, FreeunitSkipsOpenChannels) {
  std::int32_t status = -1;
  services::opensq(3, "$TMP/a", 2, status);
  services::opensq(4, "$TMP/b", 2, status);
  // Asking reserves nothing: the next line gets 5 again, and only opening it there moves the
  // answer to 6.
  EXPECT_EQ(services::freeunit(), 5);
  services::opensq(services::freeunit(), "$TMP/c", 2, status);
  EXPECT_TRUE(services::channel_is_open(5));
  EXPECT_EQ(services::freeunit(), 6);
}

TEST_F(FichfunsTest, FexistFollowsTheResolver) {
  testsupport::write_file(path("there.txt"), "");
  std::int32_t flag = -1;
  services::fexist("$TMP/there.txt", flag);
  EXPECT_EQ(flag, 1);
  const char field[] = "$TMP/there.txt      ";
  services::fexist(field, static_cast<std::int32_t>(sizeof field - 1), flag);
  EXPECT_EQ(flag, 1);
  services::fexist("$TMP/not-there.txt", flag);
  EXPECT_EQ(flag, 0);
  services::fexist("", flag);
  EXPECT_EQ(flag, 0);
}

TEST_F(FichfunsTest, OpenufNewFileKeepsTheResolverStatus) {
  std::int32_t status = 99;
  services::openuf(3, "$TMP/f.bin", 2, status);
  EXPECT_EQ(status, -21);   // created, although the status is not 0
  ASSERT_EQ(services::write_record(3, {std::int32_t{1}}), IoStatus::Done);
  ASSERT_EQ(services::channel_close(3), IoStatus::Done);
  services::openuf(3, "$TMP/f.bin", 2, status);
  EXPECT_EQ(status, 0);     // it existed: deleted and made anew
  ASSERT_EQ(services::channel_close(3), IoStatus::Done);
  // Just two bytes are left after the second open and close, so the record written earlier is
  // gone.
  EXPECT_EQ(testsupport::read_file(path("f.bin")), std::string("\x4b\x82", 2));
}

TEST_F(FichfunsTest, OpenufExistingFileReadsFromItsStart) {
  testsupport::write_file(path("s.bin"), testsupport::FramedBuilder().f32(2.5f).end_record().bytes());
  std::int32_t status = 99;
  services::openuf(4, "$TMP/s.bin", 1, status);
  ASSERT_EQ(status, 0);
  float v = 0.0f;
  ASSERT_EQ(services::read_record(4, {v}), IoStatus::Done);
  EXPECT_EQ(v, 2.5f);
  services::openuf(5, "$TMP/none.bin", 1, status);
  // A new file in mode 2 gives -21 as well, so the status alone does not tell whether the channel
  // is open; here it is closed and no file is made.
  EXPECT_EQ(status, -21);
  EXPECT_FALSE(services::channel_is_open(5));
  EXPECT_FALSE(testsupport::file_exists(path("none.bin")));
}

TEST_F(FichfunsDeathTest, OpenufNewFileThatCannotBeMadeIsARunTimeFailure) {
  ASSERT_EQ(::mkdir(path("d").c_str(), 0755), 0);
  // Where opensq returns 1 for a directory, openuf ends the process, with exit status 1 and not
  // the 0 of a fatal report. The text goes straight to standard error, so no dup2 is needed.
  EXPECT_EXIT(
      {
        std::int32_t status = 0;
        services::openuf(3, "$TMP/d", 2, status);
      },
      ::testing::ExitedWithCode(1), "^run-time error opening file .*d on channel 3\n$");
}

}  // namespace
