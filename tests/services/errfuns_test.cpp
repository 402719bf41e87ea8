// The fatal report: message filling, the exact console lines and the stop.
#include "services/errfuns.h"

#include "services/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::string_view kEnd = "Program terminated.\nStop - Program terminated.\n";

// Death tests match the child's standard error stream; this sends its
// standard output there too, so the console lines can be matched.
void console_to_stderr() { ::dup2(2, 1); }

// The child's whole output must equal the text, byte for byte.
::testing::Matcher<const std::string&> exactly(std::string_view text) {
  return ::testing::Matcher<const std::string&>(std::string(text));
}

std::int32_t len(std::string_view s) { return static_cast<std::int32_t>(s.size()); }

TEST(FatalMessage, FillsEachPercentInOrder) {
  struct Case {
    const char* what; std::string message; std::vector<std::int32_t> values; std::string want;
  };
  const std::vector<Case> cases = {
      {"no percent: values unread", "Erreur de lecture", {0}, "Erreur de lecture"},
      {"one value", "mode=%", {7}, "mode=7"},
      {"negative keeps its sign, no blank", "err=% end", {-21}, "err=-21 end"},
      {"values in order", "index=% > max=%", {101, 100}, "index=101 > max=100"},
      {"parentheses of the message stay", "Not enough memory for type % (%)", {3, 4096},
       "Not enough memory for type 3 (4096)"},
      {"trailing blanks of the field stay", "n=%   ", {5}, "n=5   "},
      {"nine characters still fit", "v=%", {-99999999}, "v=-99999999"},
      {"ten characters show as asterisks", "v=% w=%", {1234567890, -123456789},
       "v=********* w=*********"},
      {"the limits", "% %", {-2147483647 - 1, 2147483647}, "********* *********"},
      {"extra values are ignored", "a=%", {1, 2, 3}, "a=1"},
      {"empty message", "", {}, ""},
      {"percent at both ends", "%x%", {1, 2}, "1x2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(services::fatal_message(c.message, c.values), c.want);
  }
}

TEST(FatalMessage, PercentWithNoValueLeftStaysAndEndsTheFill) {
  // A file name holding % takes a value of its own; the places after the
  // last value stay as they are. The values live in a heap block of exactly
  // their count, so a read past it would show under the address sanitizer.
  auto values = std::make_unique<std::int32_t[]>(2);
  values[0] = 1;
  values[1] = 3;
  EXPECT_EQ(services::fatal_message("Fichier a%b iomode= %, err= %", {values.get(), 2}),
            "Fichier a1b iomode= 3, err= %");
  EXPECT_EQ(services::fatal_message("% % %", {values.get(), 1}), "1 % %");
  EXPECT_EQ(services::fatal_message("100% sure", {}), "100% sure");
}

TEST(FatalMessage, LongMessagesAreCutTo200Characters) {
  // 198 characters fit with both parentheses.
  const std::string fits(198, 'm');
  EXPECT_EQ(services::fatal_message(fits, {}), fits);
  // Longer: the working text keeps "(" and 199 characters of the message,
  // every one of which is shown.
  const std::string longer = std::string(199, 'a') + "bcd";
  EXPECT_EQ(services::fatal_message(longer, {}), std::string(199, 'a'));
  // A fill that grows the text past 200 characters cuts its end likewise.
  const std::string grows = std::string(190, 'x') + "%" + "tail";
  const std::int32_t big[1] = {123456789};
  EXPECT_EQ(services::fatal_message(grows, big), std::string(190, 'x') + "123456789");
}

TEST(FatalReportDeathTest, PrintsTheThreeLinesAndStopsWithZero) {
  const std::string name = "opensq";
  const std::string message = "Fichier C:\\work\\a%b.txt iomode= %, err= %";
  const std::int32_t values[2] = {1, 3};
  EXPECT_EXIT(
      {
        console_to_stderr();
        services::fatalerr(name.data(), len(name), message.data(), len(message), values, 2);
      },
      ::testing::ExitedWithCode(0),
      exactly("Fatal error in opensq : \nFichier C:\\work\\a1b.txt iomode= 3, err= %\n" +
              std::string(kEnd)));
}

TEST(FatalReportDeathTest, BlankNameLeavesOutTheFirstLine) {
  const std::string name = "        ";
  const std::string message = "Invalid address: %";
  const std::int32_t values[1] = {0};
  EXPECT_EXIT(
      {
        console_to_stderr();
        services::fatalerr(name.data(), len(name), message.data(), len(message), values, 1);
      },
      ::testing::ExitedWithCode(0), exactly("Invalid address: 0\n" + std::string(kEnd)));
}

TEST(FatalReportDeathTest, NameKeepsItsWholeFieldAndItsPercent) {
  // The name is printed as it stands: its % takes no value.
  const std::string name = "opensq(a%b)  ";
  const std::string message = "mode=%";
  EXPECT_EXIT(
      {
        console_to_stderr();
        services::fatalerr1(name.data(), len(name), message.data(), len(message), 7);
      },
      ::testing::ExitedWithCode(0),
      exactly("Fatal error in opensq(a%b)   : \nmode=7\n" + std::string(kEnd)));
}

TEST(FatalReportDeathTest, WideValuesAndNoValues) {
  const std::string name = "liccmp";
  const std::string message = "Not enough memory (% needed) for % curves";
  const std::int32_t values[2] = {2000000004, 666666666};
  EXPECT_EXIT(
      {
        console_to_stderr();
        services::fatalerr(name.data(), len(name), message.data(), len(message), values, 2);
      },
      ::testing::ExitedWithCode(0),
      exactly("Fatal error in liccmp : \nNot enough memory (********* needed) for 666666666 "
              "curves\n" + std::string(kEnd)));
  EXPECT_EXIT(
      {
        console_to_stderr();
        services::fatalerr(name.data(), len(name), message.data(), len(message), nullptr, 0);
      },
      ::testing::ExitedWithCode(0),
      exactly("Fatal error in liccmp : \nNot enough memory (% needed) for % curves\n" +
              std::string(kEnd)));
}

TEST(FatalReportDeathTest, BeginsOnANewLineAfterAnUnfinishedOne) {
  EXPECT_EXIT(
      {
        console_to_stderr();
        services::console_write("progress 40%");
        services::fatal_report("evsurf", "type % unknown", std::vector<std::int32_t>{99});
      },
      ::testing::ExitedWithCode(0),
      exactly("progress 40%\nFatal error in evsurf : \ntype 99 unknown\n" + std::string(kEnd)));
}

TEST(TableCheck, IndexUpToMaxDoesNothing) {
  const std::string name = "addpnt";
  const std::string table = "points";
  services::tabcheck(name.data(), len(name), table.data(), len(table), 100, 100);
  services::tabcheck(name.data(), len(name), table.data(), len(table), 100, -5);
  SUCCEED();
}

TEST(TableCheckDeathTest, IndexPastMaxIsFatal) {
  const std::string name = "addpnt";
  const std::string table = "points";
  EXPECT_EXIT(
      {
        console_to_stderr();
        services::tabcheck(name.data(), len(name), table.data(), len(table), 100, 101);
      },
      ::testing::ExitedWithCode(0),
      exactly("Fatal error in addpnt : \nTable points overflow, index=101 > max=100\n" +
              std::string(kEnd)));
}

TEST(TableCheckDeathTest, MessageIsCutTo80Characters) {
  // "Table " + 52 characters + " overflow, index=% > max=%" is 84 long: the
  // cut leaves one place, which takes the index.
  const std::string name = "addpnt";
  const std::string table(52, 't');
  const std::string want = "Table " + table + " overflow, index=11 > m";
  EXPECT_EXIT(
      {
        console_to_stderr();
        services::tabcheck(name.data(), len(name), table.data(), len(table), 10, 11);
      },
      ::testing::ExitedWithCode(0),
      exactly("Fatal error in addpnt : \n" + want + "\n" + std::string(kEnd)));
}

}  // namespace
