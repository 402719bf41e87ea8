// Error trace end to end in a temporary exchange directory: start, normal end,
// refusal after a failed run, reports, and the exit statuses.
#include "services/trterror.h"

#include "services/channels.h"
#include "services/platform.h"
#include "services/platform_testing.h"
#include "tests/support/stdio_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The tab and the closing quote are part of the text: they must come out of identity_text and
// reach the trace file unchanged.
const char kIdentity[] = "@(#)zlclose\t1.35 02/09/00 KORVEL VERSION \"";

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override { services::os::set_env("KVLTMPDIR", tmp.path()); }
  void TearDown() override {
    // The trace start and the channels are process-wide state. Without these resets a trace
    // started by one test would count as already started in the next one run by the same process.
    services::trterror::reset_for_tests();
    services::channels::reset_for_tests();
    services::os::unset_env("KVLTMPDIR");
  }
  std::string file(std::string_view name) const { return tmp.file(name); }
  std::string contents(std::string_view name) const { return testsupport::read_file(tmp.file(name)); }
  testsupport::TempDir tmp;
};

using TraceDeathTest = TraceTest;

// What the work of a traced run saw; written by the plain function given to traced_main.
std::string g_seen_trace;
// Starts as true so that the later EXPECT_FALSE can pass only if traced_work really ran and found
// no journal.
bool g_saw_journal = true;
// Runs inside traced_main, between the start of the trace and its removal, which is the one moment
// when a normal run's trace file can be read.
void traced_work() {
  g_seen_trace = testsupport::read_file(std::string(std::getenv("KVLTMPDIR")) + "/erreur.tmp");
  g_saw_journal = testsupport::file_exists(std::string(std::getenv("KVLTMPDIR")) + "/journal");
}

TEST(TraceIdentity, VersionLine) {
  EXPECT_EQ(services::identity_text("zlclose", "1.35", "02/09/00"), kIdentity);
}

TEST_F(TraceTest, NormalEndRemovesTheTraceAndTheJournal) {
  testsupport::write_file(file("journal"), "old journal");
  EXPECT_EQ(services::traced_main(kIdentity, traced_work), 0);
  EXPECT_EQ(g_seen_trace, std::string(" ") + kIdentity + "\r\n");   // one free-format line
  EXPECT_FALSE(g_saw_journal);
  EXPECT_FALSE(testsupport::file_exists(file("erreur.tmp")));
  EXPECT_FALSE(testsupport::file_exists(file("journal")));
}

TEST_F(TraceTest, TheTraceStartsOncePerRun) {
  services::identity_block().set("@(#)first");
  services::trtini(0);
  ASSERT_EQ(contents("erreur.tmp"), " @(#)first\r\n");
  // The file now exists and the flag is 0, the same situation that stops a program after a failed
  // run. The call must return because this run has already started its trace.
  services::trtini(0);   // its own file is no previous error
  EXPECT_EQ(contents("erreur.tmp"), " @(#)first\r\n");
}

TEST_F(TraceDeathTest, AFailedPreviousRunStopsTheNextOne) {
  struct Case {
    const char* what;
    const char* file;
    const char* shown;
  };
  // The shown texts are pieces of a regular expression, hence the escapes. The refusal prints "- "
  // and then the stored line with its own leading blank, so " @(#)prev" appears with two blanks
  // after the dash. An empty line and an empty file both give <unknown>.
  const Case cases[] = {
      {"identity of the previous program", " @(#)prev\r\n", "-  @\\(#\\)prev\n"},
      {"empty line", "\r\n", "- <unknown>\n"},
      {"empty file", "", "- <unknown>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::write_file(file("erreur.tmp"), c.file);
    const std::string dir = tmp.path();
    // The statement runs in a child process, and death tests match only standard error, so
    // descriptor 1 is first pointed at descriptor 2. Status 3 is reached only if trtini returns,
    // and then fails the expected 0.
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          ::setenv("KVLTMPDIR", dir.c_str(), 1);
          services::identity_block().set("@(#)next");
          services::trtini(0);
          std::exit(3);
        },
        ::testing::ExitedWithCode(0),
        std::string("^A previous error has been detected\\. Previous program was:\n") + c.shown +
            "Stop - Program terminated\\.\n$");
    // The child worked in the same directory on disk, so the parent can check here what it left.
    EXPECT_EQ(contents("erreur.tmp"), c.file);   // left in place
  }
}

TEST_F(TraceTest, FlagOneSkipsThePreviousErrorTest) {
  testsupport::write_file(file("erreur.tmp"), " @(#)prev\r\n");
  services::identity_block().set("@(#)mine");
  // With flag 1 the old trace is replaced, not appended to: only the new identity remains.
  services::trtini(1);
  EXPECT_EQ(contents("erreur.tmp"), " @(#)mine\r\n");
}

TEST_F(TraceDeathTest, NoTraceFileMeansExitStatusOne) {
  const std::string missing = tmp.file("no/such/dir");
  // Unlike a refusal, which ends with 0, a trace that cannot be created ends with 1, and the
  // program's own identity is printed before the reason.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        ::setenv("KVLTMPDIR", missing.c_str(), 1);
        services::identity_block().set("@(#)prog");
        services::trtini(0);
        std::exit(3);
      },
      ::testing::ExitedWithCode(1), "^@\\(#\\)prog\nCannot open erreur\\.tmp\nStop - Program terminated\\.\n$");
}

// Another traced program creates erreur.tmp between the existence test and
// the creation: the exclusive creation sees it.
int racing_open(const char* path, int flags, mode_t mode) {
  // Only the exclusive creation triggers the race. The rival file is written first, so the real
  // open below then fails because the path exists; opens without O_EXCL pass straight through.
  if ((flags & O_EXCL) != 0) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The array includes a terminating zero, which the write leaves out by using sizeof text - 1.
    const char text[] = " @(#)first\r\n";
    (void)!::write(fd, text, sizeof text - 1);
    ::close(fd);
  }
  return ::open(path, flags, mode);
}

TEST_F(TraceDeathTest, SecondTracedProgramFindsTheFirst) {
  const std::string dir = tmp.path();
  // The replacement of open is made in the child only, so the parent's system call table needs no
  // restoring.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        ::setenv("KVLTMPDIR", dir.c_str(), 1);
        services::os::testing::syscalls().open = racing_open;
        services::identity_block().set("@(#)second");
        services::trtini(0);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0),
      "^A previous error has been detected\\. Previous program was:\n-  @\\(#\\)first\nStop - Program terminated\\.\n$");
  // The loser of the race must not have truncated or rewritten the winner's trace.
  EXPECT_EQ(contents("erreur.tmp"), " @(#)first\r\n");
}

TEST_F(TraceTest, MessagesAreShownAndAppendedAndTheProgramGoesOn) {
  testsupport::write_file(file("kvlerror.prg"), " older report\r\n");
  const std::string out = testsupport::capture_stdout(tmp, [] {
    services::trtmsg("opt01 not exist.    ");
    // The field has 12 characters, two of them trailing blanks, and is passed with its length.
    // Both forms of trtmsg must drop the blanks.
    const char field[] = "second one  ";
    services::trtmsg(field, static_cast<std::int32_t>(sizeof field - 1));
  });
  EXPECT_EQ(out, "opt01 not exist.\nsecond one\n");
  // In the report each message gets a leading blank and CR LF, while the console shows it without
  // the blank. The older line must stay first.
  EXPECT_EQ(contents("kvlerror.prg"), " older report\r\n opt01 not exist.\r\n second one\r\n");
  EXPECT_FALSE(services::channel_is_open(3));
}

TEST_F(TraceTest, AReportFileThatCannotBeOpenedIsSaidOnTheConsole) {
  // A directory in place of the report cannot be opened for writing, whatever rights the user
  // running the tests has.
  ASSERT_EQ(::mkdir(file("kvlerror.prg").c_str(), 0755), 0);
  const std::string out = testsupport::capture_stdout(tmp, [] { services::trtmsg("lost"); });
  EXPECT_EQ(out, "lost\nError opening kvlerror.prg.           1           3\n");
}

TEST_F(TraceDeathTest, NumberedReportStopsAndIsAppended) {
  const std::string dir = tmp.path();
  // No trtini is called here: trtfat has to start the trace itself. It must not return either,
  // since a statement that runs to its end fails the death test.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        ::setenv("KVLTMPDIR", dir.c_str(), 1);
        services::identity_block().set("@(#)surf");
        services::trtfat(12, "bad data   ");
      },
      ::testing::ExitedWithCode(0),
      "^\\*\\*\\* The following error\\(s\\) occurred \\*\\*\\*\n"
      "[ 1-3][0-9]/[ 1][0-9]/[0-9]{4} - [ 12][0-9]:[ 1-5][0-9]:[ 1-6][0-9]\n"
      "Error number   12 : bad data\n"
      "in program : @\\(#\\)surf\n"
      "Stop - Program terminated\\.\n$");
  const std::string report = contents("kvlerror.prg");
  // The whole file has to match, so the banner with the asterisks belongs to the console alone.
  // Date and time fields are padded with blanks, a 5th day being " 5", and the date line gets no
  // extra blank in front, unlike the two lines after it.
  EXPECT_TRUE(std::regex_match(report, std::regex("[ 1-3][0-9]/[ 1][0-9]/[0-9]{4} - [ 12][0-9]:[ 1-5][0-9]:[ 1-6][0-9]\r\n"
                                                  " Error number   12 : bad data\r\n"
                                                  " in program : @\\(#\\)surf\r\n")))
      << report;
  EXPECT_EQ(contents("erreur.tmp"), " @(#)surf\r\n");   // the trace started and stays
}

TEST_F(TraceTest, TrtsetReplacesTheIdentityAndStarts) {
  // With 90 characters the text is longer than the 80 the identity keeps. The trace line then has
  // 83 bytes: a blank, 80 characters and CR LF.
  const std::string text = std::string(90, 'i');
  services::trtset(text.data(), static_cast<std::int32_t>(text.size()));
  EXPECT_EQ(services::identity_block().view(), std::string(80, 'i'));
  EXPECT_EQ(contents("erreur.tmp"), " " + std::string(80, 'i') + "\r\n");   // a text is never cut
}

TEST_F(TraceDeathTest, TraceStopLeavesTheTrace) {
  const std::string dir = tmp.path();
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        ::setenv("KVLTMPDIR", dir.c_str(), 1);
        services::identity_block().set("@(#)p");
        services::trtini(0);
        services::trace_stop("mb=0 data base empty");
      },
      ::testing::ExitedWithCode(0), "^mb=0 data base empty\nStop - Program terminated\\.\n$");
  EXPECT_EQ(contents("erreur.tmp"), " @(#)p\r\n");
  // The stop message goes to the report as well as to the console, and the trace above stays for
  // the next run to find.
  EXPECT_EQ(contents("kvlerror.prg"), " mb=0 data base empty\r\n");
}

}  // namespace
