// Message texts: the label table, the text cache and their capacity stops.
#include "calclib/texts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "services/channels.h"
#include "services/charfuns.h"
#include "services/streams.h"
#include "tests/support/env_fixture.h"
#include "tests/support/params_builder.h"

namespace {

using calclib::chtext;
using calclib::chtxtg;

// chload takes the name length as a signed 32-bit count, so the unsigned size is narrowed here
// once.
std::int32_t len(std::string_view s) { return static_cast<std::int32_t>(s.size()); }

// Every line gets a CR LF, the last one included, so n entries make a file of exactly n lines and
// an empty vector makes an empty file.
std::string lines_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// Fixture for the text cache and the label table. Both keep their contents between calls, so the
// state is reset before and after each test; otherwise a file name or a loaded flag from one test
// would decide the result of the next. The path list names two directories, t1 and t2, and the
// language is fr.
class TextsTest : public testsupport::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    set("TXTPATH", dir.file("t1") + ";" + dir.file("t2"));
    set("KVLLANG", "fr");
    calclib::texts::reset_for_tests();
    services::streams::reset_for_tests();
    services::channels::reset_for_tests();
    // Some tests move into the temporary directory to use short file names. The working directory
    // belongs to the whole process, so it is saved here and restored in TearDown.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
  }
  void TearDown() override {
    // Goes back before the base fixture is torn down, so that the process no longer stands in the
    // test's own directory.
    EXPECT_EQ(::chdir(cwd_.c_str()), 0);
    calclib::texts::reset_for_tests();
    services::streams::reset_for_tests();
    services::channels::reset_for_tests();
    EnvTest::TearDown();
  }

  // Line n of the named file through the cache, as an 80-character caller sees it.
  std::string lookup(const std::string& name, std::int32_t n, std::int32_t& length) {
    services::FixedText<200> field(name);
    char text[80];
    chtext(field.data(), field.size(), n, text, 80, length);
    return std::string(text, 80);
  }
  // Drops the length and the trailing blanks, so that expected texts can be written without
  // padding.
  std::string lookup(const std::string& name, std::int32_t n) {
    std::int32_t length = 0;
    return std::string(services::trimmed(lookup(name, n, length)));
  }

 private:
  std::string cwd_;
};

// ---- text cache ----

TEST_F(TextsTest, GeneralTextsComeFromThePathListWithTheLanguage) {
  // The file lies in the second directory of the list; the first holds
  // another language only.
  write("t1/textg.en", lines_of({"wrong language"}));
  write("t2/textg.fr", lines_of({"premier", "deuxieme texte", "troisieme"}));
  char text[80];
  // Starts at a value no lookup can return, so an output that is never written shows up.
  std::int32_t length = -1;
  chtxtg(2, text, 80, length);
  EXPECT_EQ(length, 14);
  EXPECT_EQ(std::string(text, 80), std::string("deuxieme texte") + std::string(66, ' '));
}

TEST_F(TextsTest, LinesOutsideTheFileGiveNoText) {
  write("a.txt", lines_of({"one", "two", "three"}));
  const std::string name = dir.file("a.txt");
  EXPECT_EQ(lookup(name, 2), "two");
  // 4 is one past the last line; 0 and -1 lie below the first, as lines count from 1.
  for (const std::int32_t n : {4, 0, -1}) {
    SCOPED_TRACE(n);
    std::int32_t length = 0;
    const std::string got = lookup(name, n, length);
    std::string want = "No text in file \"" + name + "\" at line " + services::inttotext(n);
    // The message obeys the same 70-character limit as a text line. The fixed wording takes 27
    // characters, so with a one-digit line number a path of more than 42 characters pushes the end
    // of the message off; resize cuts or pads the expected text in the same way.
    want.resize(70, ' ');
    EXPECT_EQ(got, want + std::string(10, ' '));
    EXPECT_EQ(length, static_cast<std::int32_t>(services::trimmed(want).size()));
    EXPECT_LE(length, 70);
  }
}

TEST_F(TextsTest, MissingFileIsReportedOnceThenCachedEmpty) {
  // A short name, so that the whole "No text" line fits in 70 characters.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  EXPECT_EQ(lookup("nofile", 3), "No text in file \"nofile\" at line 3         (file not found)");
  write("nofile", lines_of({"a", "b", "c"}));
  EXPECT_EQ(lookup("nofile", 3), "No text in file \"nofile\" at line 3");
}

TEST_F(TextsTest, TrailingBlanksFindTheCachedFileCaseMakesANewOne) {
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  write("msg", lines_of({"first"}));
  // Needs a file system that tells upper from lower case; elsewhere this would overwrite msg.
  write("MSG", lines_of({"other"}));
  EXPECT_EQ(lookup("msg", 1), "first");
  // Changing the file on disk tells a cached answer from a fresh read, which would give "changed".
  write("msg", lines_of({"changed"}));
  EXPECT_EQ(lookup("msg   ", 1), "first");  // cached, not read again
  EXPECT_EQ(lookup("MSG", 1), "other");
}

TEST_F(TextsTest, LongLinesAreCutTo70) {
  // 135 characters in all: the cut at 70 falls inside the x run, so neither the last five x nor
  // any y may appear.
  write("long", lines_of({std::string(75, 'x') + std::string(60, 'y')}));
  std::int32_t length = 0;
  const std::string got = lookup(dir.file("long"), 1, length);
  EXPECT_EQ(length, 70);
  EXPECT_EQ(got, std::string(70, 'x') + std::string(10, ' '));
  // A caller's field shorter than the line gets its start.
  services::FixedText<200> field(dir.file("long"));
  char small[10];
  chtext(field.data(), field.size(), 1, small, 10, length);
  EXPECT_EQ(std::string(small, 10), std::string(10, 'x'));
  // The length is that of the stored line, not of the part copied. A caller with a 10-character
  // field gets 70 here and must not use it as an index into its field.
  EXPECT_EQ(length, 70);
}

TEST_F(TextsTest, FilesShareTheLineStore) {
  write("f1", lines_of({"a1", "a2"}));
  write("f2", lines_of({"b1", "b2", "b3"}));
  EXPECT_EQ(lookup(dir.file("f1"), 2), "a2");
  EXPECT_EQ(lookup(dir.file("f2"), 1), "b1");
  EXPECT_EQ(lookup(dir.file("f2"), 3), "b3");
  EXPECT_EQ(lookup(dir.file("f1"), 1), "a1");
}

TEST_F(TextsTest, AnEleventhFileIsFatal) {
  // The death test compares only standard error, so the child first sends its standard output
  // there. The stop ends the program with code 0, so the message is what tells it from a normal
  // end.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        for (int i = 1; i <= 11; ++i) {
          // Ten different names fill the file table and the eleventh stops the run. With one line
          // per file, the 1000-line limit plays no part.
          write("f" + std::to_string(i), lines_of({"x"}));
          (void)lookup(dir.file("f" + std::to_string(i)), 1);
        }
      },
      ::testing::ExitedWithCode(0),
      ::testing::MatchesRegex("Fatal error in chtext \\(chtexg\\) : \nCannot load \".*f11\" - maximum of "
                              "10 files only\\.\nProgram terminated\\.\nStop - Program terminated\\.\n"));
}

TEST_F(TextsTest, MoreThan1000LinesIsFatal) {
  std::vector<std::string> lines(600, "line");
  write("big1", lines_of(lines));
  write("big2", lines_of(lines));
  // big1 has to be in the store before the death test: 600 + 600 lines exceed 1000, while big2
  // alone would fit.
  EXPECT_EQ(lookup(dir.file("big1"), 600), "line");
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        (void)lookup(dir.file("big2"), 1);
      },
      ::testing::ExitedWithCode(0),
      ::testing::MatchesRegex("Fatal error in chtext \\(chtexg\\) : \nInternal array \"texte\" too small "
                              "\\(1000\\) to load file \".*big2\"\\.\nProgram terminated\\.\n.*"));
}

// The limit itself is allowed: 600 + 400 = 1000 lines load, and the last line of each file can be
// read.
TEST_F(TextsTest, ExactlyFullStoreStillLoads) {
  write("big1", lines_of(std::vector<std::string>(600, "p")));
  write("big2", lines_of(std::vector<std::string>(400, "q")));
  EXPECT_EQ(lookup(dir.file("big1"), 600), "p");
  EXPECT_EQ(lookup(dir.file("big2"), 400), "q");
}

TEST_F(TextsTest, ChloadFillsTheCallersBuffer) {
  write("cfg/list", lines_of({"alpha", std::string(130, 'b')}));
  // Three rows of 8 characters; the # filling shows which rows chload has written.
  std::vector<char> buffer(3 * 8, '#');
  std::int32_t count = -1;
  std::int32_t status = -9;
  const std::string name = dir.file("cfg/list");
  calclib::chload(name.data(), len(name), buffer.data(), 8, 3, count, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(count, 2);
  // Row 1 is padded from 5 to 8 characters, row 2 is cut from 130 to 8, and row 3 stays untouched
  // because the file has only two lines.
  EXPECT_EQ(std::string(buffer.data(), 24), "alpha   bbbbbbbb########");

  // Two lines do not fit into one row: status -1, as against 1 for a missing file below.
  calclib::chload(name.data(), len(name), buffer.data(), 8, 1, count, status);
  EXPECT_EQ(status, -1);

  const std::string missing = dir.file("cfg/none");
  calclib::chload(missing.data(), len(missing), buffer.data(), 8, 3, count, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(count, 0);
}

TEST_F(TextsTest, ChcfgOfAMissingNameLoadsNothing) {
  char buffer[4] = {'#', '#', '#', '#'};
  std::int32_t count = -1;
  std::int32_t status = 0;
  // The length of 10 counts the three trailing blanks of the name. Count and status start at
  // values that would fail the checks, so both must be set even when nothing is found.
  calclib::chcfg("nothing   ", 10, buffer, 4, 2, count, status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(std::string(buffer, 4), "####");
}

// ---- label table ----

TEST_F(TextsTest, LabelTableReadsTextAndLengthColumns) {
  write("t1/texte.fr", lines_of({
                           testsupport::message_line("Depth", 12),              // 1: longer than the text
                           testsupport::message_line("Tool radius   ", 0, true),  // 2: blank column
                           testsupport::message_line("Zero", 0),                // 3: 0 = trimmed length
                           testsupport::message_line("Wide", 99),               // 4: beyond the line
                           testsupport::message_line("Negative", -5),           // 5: below 1
                           "Short line",                                        // 6: no length column
                       }));
  calclib::litexte();
  const calclib::LabelTable& t = calclib::tbtext();
  EXPECT_EQ(t.texte_loaded, 1);
  // The arrays count from 0 and texte_label from 1, so label 1 is entry 0. Its length column of 12
  // wins over the 5 characters of the text, which leaves seven blanks at the end.
  EXPECT_EQ(t.texte_len[0], 12);
  EXPECT_EQ(calclib::texte_label(1), "Depth       ");
  EXPECT_EQ(calclib::texte_label(2), "Tool radius");
  EXPECT_EQ(calclib::texte_label(3), "Zero");
  // 99 is brought down to the 70 characters of the text column. A blank, zero, negative or absent
  // length falls back to the trimmed text, as labels 2, 3, 5 and 6 show.
  EXPECT_EQ(t.texte_len[3], 70);
  EXPECT_EQ(calclib::texte_label(5), "Negative");
  EXPECT_EQ(calclib::texte_label(6), "Short line");
  EXPECT_EQ(calclib::texte_label(7), "");
  EXPECT_EQ(calclib::texte_label(0), "");
  EXPECT_EQ(calclib::texte_label(401), "");
  EXPECT_EQ(t.textg_loaded, 0);
}

TEST_F(TextsTest, LabelTableStopsAtANonNumericLengthColumn) {
  // The length column starts right after the 70 text characters, so "xy" stands where a number is
  // expected. Loading ends there without a failure: earlier labels stay, while this line and the
  // ones after it give empty labels.
  write("t1/texte.fr", lines_of({testsupport::message_line("One", 0), std::string(70, 'a') + "xy",
                                 testsupport::message_line("Three", 0)}));
  calclib::litexte();
  EXPECT_EQ(calclib::texte_label(1), "One");
  EXPECT_EQ(calclib::texte_label(2), "");
  EXPECT_EQ(calclib::texte_label(3), "");
}

TEST_F(TextsTest, LabelTableIsLoadedOnceEvenWhenMissing) {
  calclib::litexte();
  // The flag means that loading was tried, not that a file was found; it keeps the second litexte
  // from reading the file written below.
  EXPECT_EQ(calclib::tbtext().texte_loaded, 1);
  write("t1/texte.fr", lines_of({testsupport::message_line("Late", 0)}));
  calclib::litexte();
  EXPECT_EQ(calclib::texte_label(1), "");
}

TEST_F(TextsTest, GeneralHalfLoadsSeparately) {
  write("t1/textg.fr", lines_of({testsupport::message_line("General", 0)}));
  // Both files exist, so the empty texte half shows that litextg left it alone, not that there was
  // nothing to load.
  write("t1/texte.fr", lines_of({testsupport::message_line("Label", 0)}));
  calclib::litextg();
  const calclib::LabelTable& t = calclib::tbtext();
  EXPECT_EQ(t.textg_loaded, 1);
  EXPECT_EQ(t.texte_loaded, 0);
  EXPECT_EQ(t.textg_len[0], 7);
  EXPECT_EQ(std::string(t.textg[0], 7), "General");
  EXPECT_EQ(calclib::texte_label(1), "");
}

}  // namespace
