// Name expansion: reference forms, nesting, undefined names, sizes, separators.
#include "services/expand.h"

#include "services/environ.h"
#include "services/field.h"
#include "services/status.h"
#include "tests/support/env_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using services::Status;

class ExpandTest : public testsupport::EnvTest {
 protected:
  // Runs expchaine (or expand_normalise) on a field of n characters.
  std::pair<std::string, std::int32_t> run(const std::string& text, std::int32_t n,
                                           bool normalise = false) {
    std::string field(static_cast<std::size_t>(n), ' ');
    services::field_set(field.data(), n, text);
    // 99 is none of the statuses expected in these tests, so a call that never sets its status
    // cannot pass for a success.
    std::int32_t status = 99;
    if (normalise) {
      services::expand_normalise(field.data(), n, status);
    } else {
      services::expchaine(field.data(), n, status);
    }
    EXPECT_EQ(field.size(), static_cast<std::size_t>(n));
    return {std::string(services::trimmed(field)), status};
  }
};

struct ExpandCase {
  const char* what;
  std::vector<std::pair<const char*, const char*>> vars;   // value null: unset
  const char* text;
  std::int32_t n;
  const char* expected;
  // 0 for full success, -31 for an unclosed bracket, -32 for a result without room, -43 when a
  // name was undefined. With -31 and -32 the field stays as it was; with -43 the expanded text is
  // still delivered.
  std::int32_t status;
  bool normalise;
};

// A result may fill n - 1 characters. A dollar inside KVLNULL stands for the missing name: <$>
// turns $FOO into <FOO>, while x replaces it outright. Values are expanded again, so A = x$A would
// gain one x a round and has to end with -32. A = $B with B = $A swaps texts of equal length, yet
// must end the same way.
const ExpandCase kCases[] = {
    {"exchange directory, expanded only", {{"KVLTMPDIR", "c:\\tmp\\0000002a"}}, "$TMP/outil.par", 80,
     "c:\\tmp\\0000002a/outil.par", 0, false},
    {"exchange directory, normalised", {{"KVLTMPDIR", "c:\\tmp\\0000002a"}}, "$TMP/outil.par", 80,
     "c:\\tmp\\0000002a\\outil.par", 0, true},
    {"parenthesised name", {{"KVLZONE", "z"}}, "$(KVLZONE)x", 40, "zx", 0, false},
    {"full stop ends the name", {{"KVLZONE", "z"}}, "$KVLZONE.x", 40, "z.x", 0, false},
    {"braced name", {{"KVLZONE", "z"}}, "${KVLZONE}/a", 40, "z/a", 0, false},
    {"every plain terminator", {{"A", "1"}}, "$A/$A\\$A $A,$A;$A{$A}$A($A)$A$A", 60,
     "1/1\\1 1,1;1{1}1(1)11", 0, false},
    {"missing ) leaves the field", {{"KVLZONE", "z"}}, "$(KVLZONE/x", 40, "$(KVLZONE/x", -31, false},
    {"missing } leaves the field", {{"KVLZONE", "z"}}, "a${KVLZONE", 40, "a${KVLZONE", -31, false},
    {"doubled dollar", {}, "$$HOME", 20, "$HOME", 0, false},
    {"doubled question mark", {}, "a??b", 20, "a?b", 0, false},
    {"undefined, no KVLNULL", {}, "$FOO/x", 40, "Undefined_FOO/x", -43, false},
    {"undefined, KVLNULL a single dollar", {{"KVLNULL", "$"}}, "$FOO/x", 40, "FOO/x", -43, false},
    {"undefined, KVLNULL with a dollar inside", {{"KVLNULL", "<$>"}}, "$FOO", 40, "<FOO>", -43, false},
    {"undefined, KVLNULL without a dollar", {{"KVLNULL", "x"}}, "$FOO/y", 40, "x/y", -43, false},
    {"undefined path", {}, "?NOPE/t", 40, "Undefined_NOPE/t", -43, false},
    {"nested value", {{"A", "$B/c"}, {"B", "d"}}, "$A", 40, "d/c", 0, false},
    {"nested twice with undefined inside", {{"A", "$B/c"}, {"B", "$Q"}}, "[$(A)]", 40,
     "[Undefined_Q/c]", -43, false},
    {"path list from the process", {{"TXTPATH", "t1;t2"}}, "?TXT/texte", 40, "t1;t2/texte", 0, false},
    {"bracketed path lists", {{"TXTPATH", "t"}}, "?(TXT)x?{TXT}", 40, "txt", 0, false},
    {"exactly N - 1 characters", {{"A", "12345"}}, "$(A)6789", 10, "123456789", 0, false},
    {"one character more", {{"A", "12345"}}, "$(A)67890", 10, "$(A)67890", -32, false},
    {"a question mark does not end a $ name", {{"KVLNULL", "x"}}, "$FOO?BAR", 20, "x", -43, false},
    {"value longer than the room", {{"A", "123456789012"}}, "$A", 10, "$A", -32, false},
    {"nested value longer than the room", {{"A", "x$B"}, {"B", "123456789"}}, "$A", 10, "$A", -32,
     false},
    {"doubled dollar without room", {{"A", "123456789"}}, "$A$$", 10, "$A$$", -32, false},
    {"all blank", {}, "", 12, "", 0, false},
    {"trailing control characters cut", {}, "ab\t\r", 12, "ab", 0, false},
    {"bytes above 127 are text", {}, "a\xe9", 12, "a\xe9", 0, false},
    {"self reference ends", {{"A", "x$A"}}, "$A", 300, "$A", -32, false},
    {"mutual reference ends", {{"A", "$B"}, {"B", "$A"}}, "$A", 300, "$A", -32, false},
    {"KVLNULL that refers to itself ends", {{"KVLNULL", "$$"}}, "$FOO", 300, "$FOO", -32, false},
    {"empty name at the end", {}, "a$", 20, "aUndefined_", -43, false},
};

TEST_F(ExpandTest, ReferenceTable) {
  for (const ExpandCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // Covers every variable the rows set, plus FOO and Q, which must be undefined. A row with a
    // new variable has to add it here, or its value stays for the rows after it.
    for (const char* v : {"A", "B", "FOO", "Q", "KVLNULL", "KVLZONE", "KVLTMPDIR", "TXTPATH"}) unset(v);
    for (const auto& [name, value] : c.vars) set(name, value);
    services::env::reset_for_tests();
    const auto [text, status] = run(c.text, c.n, c.normalise);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(status, c.status);
  }
}

TEST_F(ExpandTest, ValuesComeFromTheEnvironmentFileAfterTheProcess) {
  // C has a value in both places and the process must win. A and B are set only in the file, so a
  // nested $B is looked up there too. LIB answers ?LIB under its bare name, whereas the process
  // variable for ?TXT is TXTPATH.
  write_home("A = $B/c\nB = file\nC = fromfile\n", "LIB = l1;l2\n");
  set("C", "fromprocess");
  EXPECT_EQ(run("$A $C ?LIB", 80), std::make_pair(std::string("file/c fromprocess l1;l2"), 0));
}

TEST_F(ExpandTest, UndefinedNameWarns) {
  services::printer_quiet_set(0);
  ::testing::internal::CaptureStderr();
  // The slash ends FOO, so two references fail in one call: expansion goes on past the first,
  // warns for both in text order, and a single -43 covers them.
  EXPECT_EQ(run("$FOO/?BAR", 80).second, -43);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Undefined variable : '$FOO'\nUndefined path : '?BAR'\n");
}

TEST_F(ExpandTest, DoubledSignWithoutRoomWarns) {
  services::printer_quiet_set(0);
  ::testing::internal::CaptureStderr();
  set("A", "123456789");
  EXPECT_EQ(run("$A$$", 10).second, -32);
  EXPECT_EQ(run("$(A)??", 10).second, -32);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            " expchaine($A$$...) : buffer too small !\n"
            " expchaine($(A)?\?) : buffer too small !\n");
}

TEST_F(ExpandTest, LongTextIsCutInMessages) {
  services::printer_quiet_set(0);
  set("A", std::string(100, 'a'));
  const std::string text = "$(A)" + std::string(100, 'b') + "??";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(text, 201).second, -32);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            " expchaine($(A)" + std::string(76, 'b') + "...) : buffer too small !\n");
}

struct NormCase {
  const char* in;
  const char* out;
};
// Runs of separators, and . parts between them, shrink to one backslash, even at the start of
// //srv/x. A . with a separator on one side only stays, as in ./a and a/., and .. is not resolved.
const NormCase kNormCases[] = {
    {"a/./b", "a\\b"},       {"a//b", "a\\b"},         {"a\\.\\.\\b", "a\\b"},
    {"//srv/x", "\\srv\\x"}, {"./a", ".\\a"},          {"a/../b", "a\\..\\b"},
    {"a/.", "a\\."},         {"a/", "a\\"},            {"a\\/\\b", "a\\b"},
    {"no separator", "no separator"},                  {"a/./../b", "a\\..\\b"},
};

TEST(Normalise, SeparatorTable) {
  for (const NormCase& c : kNormCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(services::normalise_separators(c.in), c.out);
  }
}

TEST_F(ExpandTest, NormaliseKeepsUndefinedStatus) {
  EXPECT_EQ(run("$FOO//x", 40, true), std::make_pair(std::string("Undefined_FOO\\x"), -43));
}

TEST_F(ExpandTest, TerminatedForms) {
  set("A", "abc");
  char buf[10] = "$A//d";
  EXPECT_EQ(services::expand_normalise_c(buf, sizeof buf), Status::Ok);
  EXPECT_STREQ(buf, "abc\\d");

  char nine[10] = "123456789";
  // Nine characters and the terminator fill the array, but the limit is size - 2, so even text
  // with nothing to expand is refused and left alone.
  EXPECT_EQ(services::expand_normalise_c(nine, sizeof nine), Status::TooLong);
  EXPECT_STREQ(nine, "123456789");

  char eight[10] = "$(A)12345";   // 8 characters fit in size - 2
  // The source itself has nine characters; it passes because the result, three for A and five
  // digits, has only 8.
  EXPECT_EQ(services::expchaine_c(eight, sizeof eight), Status::Ok);
  EXPECT_STREQ(eight, "abc12345");

  set("A", "abcd");
  char over[10] = "$(A)12345";   // 9 characters do not fit in size - 2
  EXPECT_EQ(services::expchaine_c(over, sizeof over), Status::TooSmall);
  EXPECT_STREQ(over, "$(A)12345");
}

TEST_F(ExpandTest, CopyingForms) {
  set("A", "v");
  const char src[] = "$A//b     ";
  char dst[8];
  std::int32_t status = 99;
  // The result is padded with blanks to the 8 characters of dst and has no terminator, hence the
  // strings built from pointer and length.
  services::expand_normalise_f(src, 10, dst, 8, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::string(dst, 8), "v\\b     ");
  services::expchaine_f(src, 10, dst, 8, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::string(dst, 8), "v//b    ");

  const char longer[] = "123456789";
  services::expchaine_f(longer, 9, dst, 8, status);
  EXPECT_EQ(status, -32);
}

}  // namespace
