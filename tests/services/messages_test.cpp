// Message tables: dynamic storage, the file syntax, '+' chains, changes,
// origins and storing to a file.
#include "services/messages.h"

#include "services/expand.h"
#include "services/platform_testing.h"
#include "tests/support/env_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

namespace {

using services::MessageTable;

// ---- dynamic storage ----------------------------------------------------------

TEST(DynamicStorage, ReservationsAreRoundedAndSurviveGrowth) {
  // Reservations are rounded up to 4 bytes, so the offsets here can be worked out by hand: 1 byte
  // takes 0 to 3, 5 bytes take 4 to 11, and the string starts at 12.
  services::DynBlock* b = services::dyn_create(16);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(services::dyn_reserve(b, 1), 0);
  EXPECT_EQ(services::dyn_reserve(b, 5), 4);
  const std::int32_t s = services::dyn_add_string(b, "a text longer than the step");
  EXPECT_EQ(s, 12);
  // The text has 27 characters and its end byte makes 28, already a multiple of 4. The capacity
  // grows in steps of 16, so 40 used bytes need at least 48.
  EXPECT_EQ(b->used, 12 + 28);
  EXPECT_EQ(b->capacity % 16, 0);
  EXPECT_GE(b->capacity, b->used);
  // Offsets, not addresses, stay valid across growth.
  for (int i = 0; i < 100; ++i) ASSERT_GE(services::dyn_add_string(b, "filler"), 0);
  EXPECT_STREQ(static_cast<char*>(services::dyn_address(b, s)), "a text longer than the step");
  // Trimming gives up the rounding to the step. The 100 fillers took 8 bytes each, so 840 bytes
  // are used, which is no multiple of 16, and the capacity must still equal it.
  services::dyn_trim(b);
  EXPECT_EQ(b->capacity, b->used);
  EXPECT_STREQ(static_cast<char*>(services::dyn_address(b, s)), "a text longer than the step");
  services::dyn_free(b);
}

TEST(DynamicStorage, AddressOutsideTheReservedBytes) {
  services::DynBlock* b = services::dyn_create(32);
  ASSERT_EQ(services::dyn_reserve(b, 8), 0);
  ::testing::internal::CaptureStderr();
  // Offsets are checked against the bytes reserved, not the size given at creation: of 32 bytes, 8
  // are reserved, so 7 is the last good offset and 8 is refused.
  EXPECT_NE(services::dyn_address(b, 7), nullptr);
  EXPECT_EQ(services::dyn_address(b, -1), nullptr);
  EXPECT_EQ(services::dyn_address(b, 8), nullptr);
  // The comparison is exact: the two refused calls together leave this one message.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Dynamic storage: trying to access unallocated memory\n\n");
  services::dyn_free(b);
}

// ---- loading --------------------------------------------------------------------

class Messages : public testsupport::EnvTest {
 protected:
  // Writes the file, then loads it into a new table, or into `into` when one is given, which is
  // how the tests lay a later file over an earlier one.
  MessageTable* load(const std::string& rel, const std::string& text, MessageTable* into = nullptr) {
    write(rel, text);
    return services::load_messages(into, file(rel).c_str());
  }
  std::string file(const std::string& rel) const { return dir.file(rel); }
  static std::string text(MessageTable* t, const char* group, std::int32_t i) {
    const char* s = services::message_text(t, services::message_group_find(t, group), i);
    // A missing message shows as "<null>", which keeps it apart from a hidden one, whose text is
    // empty.
    return s != nullptr ? s : "<null>";
  }
  static std::string value(MessageTable* t, const char* group, const char* key) {
    const char* s = services::message_value(t, services::message_group_find(t, group), key);
    return s != nullptr ? s : "<null>";
  }
  void TearDown() override {
    // The tables are test-owned raw pointers and are freed before the base class takes the
    // environment down.
    for (MessageTable* t : tables_) services::message_table_free(t);
    EnvTest::TearDown();
  }
  // Hands a table over to TearDown. Keep a new table once only: the result of loading into a kept
  // table is the same table, and a second entry would free it twice.
  MessageTable* keep(MessageTable* t) {
    tables_.push_back(t);
    return t;
  }

 private:
  std::vector<MessageTable*> tables_;
};

TEST_F(Messages, CommentsGroupsAndStoredTexts) {
  MessageTable* t = keep(load("m.cfg",
                              "before = the first group\n"
                              "[g]\n"
                              "A = 1 # note\r\n"
                              "B = x##y\n"
                              "  positional text   \n"
                              "\t\n"
                              "# only a comment\n"
                              "//not a directive\n"
                              "[second group name longer than 31 characters]\n"
                              "C=3\n"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(services::message_group_find(t, "g"), 0);
  // Group names are cut to 31 characters, which here ends in the middle of the number "31".
  EXPECT_STREQ(services::message_group_name(t, 1), "second group name longer than 3");
  EXPECT_EQ(services::message_group_name(t, 2), nullptr);
  // Four messages remain: the line before the first group, the blank line and the comment line
  // store nothing. A doubled '#' stands for one '#', trailing blanks go and leading ones stay.
  EXPECT_EQ(services::message_count(t, 0), 4);
  EXPECT_EQ(text(t, "g", 0), "A = 1");
  EXPECT_EQ(text(t, "g", 1), "B = x#y");
  EXPECT_EQ(text(t, "g", 2), "  positional text");
  EXPECT_EQ(text(t, "g", 3), "//not a directive");
  EXPECT_EQ(text(t, "g", 4), "<null>");
  EXPECT_EQ(value(t, "g", "A"), "1");
  EXPECT_EQ(value(t, "g", "B"), "x#y");
  // A line without '=' has no key, so it can be reached by its index but not by name.
  EXPECT_EQ(value(t, "g", "positional text"), "<null>");
  EXPECT_EQ(services::message_value(t, 1, "C"), std::string("3"));
}

TEST_F(Messages, RepeatedGroupInANewTableIsUnreachable) {
  // Within one new table the second [var] becomes a group of its own at index 1. A search by name
  // stops at index 0, so B can't be found although it is stored.
  MessageTable* t = keep(load("m.cfg", "[var]\nA = 1\n[var]\nB = 2\n"));
  EXPECT_EQ(value(t, "var", "B"), "<null>");
  EXPECT_STREQ(services::message_group_name(t, 1), "var");
  // Loading into the table reuses the first group of a name.
  load("n.cfg", "[var]\nC = 3\n[new]\nD = 4\n", t);
  EXPECT_EQ(value(t, "var", "C"), "3");
  EXPECT_EQ(value(t, "new", "D"), "4");
}

TEST_F(Messages, LongLinesAreReadInPiecesOf254) {
  // 4 + 296 = 300 characters, which are stored as two messages of 254 and 46.
  const std::string long_line = "K = " + std::string(296, 'v');
  MessageTable* t = keep(load("m.cfg", "[g]\n" + long_line + "\nL = after\n"));
  EXPECT_EQ(services::message_count(t, 0), 3);
  EXPECT_EQ(text(t, "g", 0), long_line.substr(0, 254));
  EXPECT_EQ(text(t, "g", 1), long_line.substr(254));
  char origin[256];
  services::message_origin(origin, sizeof origin, t, services::message_text(t, 0, 2));
  EXPECT_EQ(std::string(origin), "from '" + file("m.cfg") + "' line 4");
}

TEST_F(Messages, PlusChainsAcrossFiles) {
  MessageTable* t = keep(load("1.cfg", "[path]\nPATH = c:\\base\nN = 1++2\n"));
  load("2.cfg", "[path]\nPATH = +;c:\\extra\n", t);
  EXPECT_EQ(value(t, "path", "PATH"), "c:\\base;c:\\extra");
  // On loading, a leading '+' is stored with a reference to the older version, 8 hex digits in
  // brackets. The value is put together only when asked for, so the stored text and the value
  // differ.
  EXPECT_TRUE(std::regex_match(text(t, "path", 0), std::regex(R"(PATH = \+\([0-9A-F]{8}\);c:\\extra)")));
  load("3.cfg", "[path]\nPATH = +;d:\\more\n", t);
  EXPECT_EQ(value(t, "path", "PATH"), "c:\\base;c:\\extra;d:\\more");
  EXPECT_EQ(text(t, "path", 1), "N = 1++2");
  // A doubled '+' inside a value stands for a plain one and starts no chain. The stored text keeps
  // both.
  EXPECT_EQ(value(t, "path", "N"), "1+2");
}

TEST_F(Messages, ForgedReferencesReadNoStrayBytes) {
  // Offset 0 is the file name, not a version: the reference stands for $(KVLNULL).
  MessageTable* t = keep(load("f.cfg", "[g]\nA = +(00000000)x\nB = +(7FFFFFF0)\n"));
  EXPECT_EQ(value(t, "g", "A"), "$(KVLNULL)x");
  EXPECT_EQ(value(t, "g", "B"), "$(KVLNULL)");
  // A version that names itself ends, within the buffer.
  const std::string name = file("s.cfg");
  // Works out where the first text will lie: the file name with its end byte, rounded up to 4,
  // then 12 bytes more. A name of 21 characters gives 24 + 12 = 36, written 00000024. If that
  // layout changes, this sum must follow, or the message no longer refers to itself.
  const std::int32_t first_text = static_cast<std::int32_t>(((name.size() + 1 + 3) / 4) * 4 + 12);
  char ref[16];
  std::snprintf(ref, sizeof ref, "%08X", static_cast<unsigned>(first_text));
  MessageTable* s = keep(load("s.cfg", std::string("[g]\nA = +(") + ref + ")+(" + ref + ")\n"));
  const std::string v = value(s, "g", "A");
  EXPECT_LE(v.size(), 255u);
}

TEST_F(Messages, ExpandedValueStopsAt255Characters) {
  MessageTable* t = keep(load("1.cfg", "[g]\nP = " + std::string(200, 'a') + "\n"));
  load("2.cfg", "[g]\nP = +;" + std::string(100, 'b') + "\n", t);
  const std::string v = value(t, "g", "P");
  // 200 + 1 + 54 = 255, so the last 46 of the 100 b's are cut off. Both lines are shorter than 254
  // characters, so the limit met here is that of the value, not of the line.
  EXPECT_EQ(v, std::string(200, 'a') + ";" + std::string(54, 'b'));
}

TEST_F(Messages, PositionalLineInALaterFileIsRefused) {
  MessageTable* t = keep(load("1.cfg", "[g]\nA = 1\n"));
  services::printer_quiet_set(0);
  ::testing::internal::CaptureStderr();
  // A line without '=' is welcome in the file that starts a table, but a later file may only
  // change or add parameters. The line is reported and skipped, and loading goes on with B.
  load("2.cfg", "[g]\njust text\nB = 2\n", t);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "load_messages: file '" + file("2.cfg") +
                "', trying to modify a non-parameter message: [g] just text\n\n");
  EXPECT_EQ(value(t, "g", "B"), "2");
  EXPECT_EQ(services::message_count(t, 0), 2);
}

TEST_F(Messages, MissingFile) {
  EXPECT_EQ(services::load_messages(nullptr, file("none.cfg").c_str()), nullptr);
  MessageTable* t = keep(load("1.cfg", "[g]\nA = 1\n"));
  // A missing file is no error when there is already a table: the caller gets the same table back
  // and can go on with it.
  EXPECT_EQ(services::load_messages(t, file("none.cfg").c_str()), t);
}

// ---- conditions -------------------------------------------------------------------

struct ConditionCase {
  // Label for the failure trace.
  const char* what;
  const char* lines;     // inside [g]
  const char* expected;  // value of K
};
// K shows which branch was taken. The cases need LANGX to be "fr" and NOSUCH to be undefined. In
// the skipped nested case the inner /else and /endif must pair with the inner /if; otherwise
// "outer" would come through. Seven levels are the most allowed; the eighth is among the fatal
// cases below.
const ConditionCase kConditions[] = {
    {"defined", "/if LANGX\nK = yes\n/else\nK = no\n/endif\n", "yes"},
    {"undefined", "/if NOSUCH\nK = yes\n/else\nK = no\n/endif\n", "no"},
    {"equal", "/if LANGX == fr\nK = yes\n/endif\n", "yes"},
    {"not equal", "/if LANGX != fr\nK = yes\n/else\nK = no\n/endif\n", "no"},
    {"brackets", "/if (LANGX == fr)\nK = yes\n/endif\n", "yes"},
    {"braces", "/if {LANGX}\nK = yes\n/endif\n", "yes"},
    {"undefined with comparison", "/if NOSUCH == fr\nK = yes\n/else\nK = no\n/endif\n", "no"},
    {"nested in a skipped section",
     "/if NOSUCH\n/if LANGX\nK = inner\n/else\nK = innerelse\n/endif\nK = outer\n/else\nK = else\n/endif\n",
     "else"},
    {"nested active", "/if LANGX\n/if NOSUCH\nK = a\n/else\nK = b\n/endif\n/endif\n", "b"},
    {"directive with comment", "/if LANGX # comment\nK = yes\n/endif\n", "yes"},
    {"seven deep",
     "/if LANGX\n/if LANGX\n/if LANGX\n/if LANGX\n/if LANGX\n/if LANGX\n/if LANGX\nK = deep\n"
     "/endif\n/endif\n/endif\n/endif\n/endif\n/endif\n/endif\n",
     "deep"},
};

TEST_F(Messages, Conditions) {
  set("LANGX", "fr");
  for (const ConditionCase& c : kConditions) {
    SCOPED_TRACE(c.what);
    // Each case writes c.cfg anew and loads it into a fresh table, so no K is left over from the
    // case before.
    MessageTable* t = keep(load("c.cfg", std::string("[g]\n") + c.lines));
    EXPECT_EQ(value(t, "g", "K"), c.expected);
  }
}

TEST_F(Messages, UnknownVariableInAComparisonWarns) {
  services::printer_quiet_set(0);
  ::testing::internal::CaptureStderr();
  keep(load("c.cfg", "[g]\n/if NOSUCH\n/endif\n/if NOSUCH == fr\nK = 1\n/endif\n"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "load_messages: file '" + file("c.cfg") + "' line 4, unknown variable : /if NOSUCH == fr\n\n");
}

struct FatalCase {
  const char* what;
  const char* text;
  const char* message;   // after "load_messages: file '<f>', line "
};
// An open condition ends in two ways: while skipping, the error names the last line read, 3; while
// active, it is found after the end and reported as line -1. The cases with PATH therefore need
// that variable to be defined.
const FatalCase kFatal[] = {
    {"unknown keyword", "[g]\n/include x\n", "2 : Unknown keyword : '/include x'"},
    {"else without if", "[g]\n/else\n", "2 : '/else' without '/if'"},
    {"endif without if", "[g]\n/endif\n", "2 : '/endif' without '/if'"},
    {"end of file while skipping", "[g]\n/if NOSUCH\nA = 1\n", "3 : '/if' without '/endif'"},
    {"open condition at the end", "[g]\n/if PATH\nA = 1\n", "-1 : '/if' without '/endif' at end of file."},
    {"invalid operator", "[g]\n/if PATH <> x\n/endif\n", "2 : invalid condition: /if PATH <> x"},
    {"eighth condition",
     "/if PATH\n/if PATH\n/if PATH\n/if PATH\n/if PATH\n/if PATH\n/if PATH\n/if PATH\n",
     "8 : too many nested conditions: /if PATH"},
};

using MessagesDeathTest = Messages;

// A regular expression that matches the text as it stands.
std::string literal(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // File paths and conditions contain characters such as '.' and '(' that a pattern would
    // interpret: "bad.cfg" becomes "bad\.cfg".
    if (std::strchr("\\.()[]{}*+?|^$", c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

TEST_F(MessagesDeathTest, SyntaxErrorsAreFatal) {
  for (const FatalCase& c : kFatal) {
    SCOPED_TRACE(c.what);
    write("bad.cfg", c.text);
    const std::string expected =
        "^" + literal("load_messages: file '" + file("bad.cfg") + "', line " + c.message + "\n") + "$";
    // The load runs in a child process, which exits with 255, so the loop can go on to the next
    // case. The anchors require that the message is all the child prints.
    EXPECT_EXIT((void)services::load_messages(nullptr, file("bad.cfg").c_str()),
                ::testing::ExitedWithCode(255), expected);
  }
}

TEST_F(MessagesDeathTest, UnreadableFileIsFatal) {
  // A directory exists but can't be read as a file. Unlike a missing file, which gives null, this
  // ends the program; the line is 0 because nothing was read.
  std::filesystem::create_directories(dir.file("adir"));
  EXPECT_EXIT((void)services::load_messages(nullptr, file("adir").c_str()),
              ::testing::ExitedWithCode(255), "line 0 : Error opening file - currently used\\?");
}

// ---- changes ------------------------------------------------------------------------

TEST_F(Messages, SetParameterAddsAndReplaces) {
  MessageTable* t = keep(services::message_table_create());
  const std::int32_t g = services::message_group_add(t, "g");
  ASSERT_EQ(g, 0);
  EXPECT_EQ(services::set_parameter(t, g, "  K = one"), 0);
  EXPECT_EQ(value(t, "g", "K"), "one");
  // A replacement by the program chains like one from a later file: '+' takes in "one", and the
  // message keeps its place, so the count stays 1.
  EXPECT_EQ(services::set_parameter(t, g, "K = +,two"), 0);
  EXPECT_EQ(services::message_count(t, g), 1);
  EXPECT_EQ(value(t, "g", "K"), "one,two");
  char origin[64];
  EXPECT_EQ(services::message_origin(origin, sizeof origin, t, services::message_text(t, g, 0)), 0);
  EXPECT_STREQ(origin, "set by program");

  services::printer_quiet_set(0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(services::set_parameter(t, g, "no equals sign"), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "set_parameter : The program is trying to modify a non-parameter message: [g] no equals sign\n\n");
  EXPECT_EQ(services::set_parameter(t, 5, "A = 1"), -1);
}

TEST_F(Messages, SetAtAppendsReplacesAndFills) {
  MessageTable* t = keep(services::message_table_create());
  const std::int32_t g = services::message_group_add(t, "g");
  EXPECT_EQ(services::message_set_at(t, g, 0, "zero"), 0);
  EXPECT_EQ(services::message_set_at(t, g, 3, "three"), 0);
  EXPECT_EQ(services::message_set_at(t, g, 0, "new zero"), 0);
  EXPECT_EQ(services::message_count(t, g), 4);
  EXPECT_EQ(text(t, "g", 0), "new zero");
  EXPECT_EQ(text(t, "g", 1), "undefined message");
  EXPECT_EQ(text(t, "g", 2), "undefined message");
  EXPECT_EQ(text(t, "g", 3), "three");
  EXPECT_EQ(services::message_set_at(t, g, -1, "x"), -1);
  EXPECT_EQ(services::message_set_at(t, 9, 0, "x"), -1);
}

TEST_F(Messages, HideTakesOlderVersionsAlong) {
  MessageTable* t = keep(load("1.cfg", "[g]\nK = old\nP = positional\nplain text  \n"));
  load("2.cfg", "[g]\nK = +new\n", t);
  const std::int32_t g = services::message_group_find(t, "g");
  EXPECT_EQ(services::message_hide(t, g, "K"), 0);
  // Hiding empties the text but keeps the slot, so the indices of the messages after it don't
  // move. The value is gone altogether and does not fall back to "old".
  EXPECT_EQ(text(t, "g", 0), "");
  EXPECT_EQ(value(t, "g", "K"), "<null>");
  // A message without '=' is hidden by its whole text; the blanks at the end of its line were
  // dropped on loading.
  EXPECT_EQ(services::message_hide(t, g, "plain text"), 0);
  EXPECT_EQ(text(t, "g", 2), "");
  EXPECT_EQ(services::message_hide(t, g, "nothing"), -2);
  EXPECT_EQ(services::message_hide(t, 7, "K"), -1);
  // The hidden key still counts for a replacement.
  EXPECT_EQ(services::set_parameter(t, g, "K = again"), 0);
  EXPECT_EQ(services::message_count(t, g), 3);
}

TEST_F(Messages, ParameterFlagReturnsThePreviousValue) {
  EXPECT_EQ(services::message_parameter_flag_set(0), 1);
  // Any value but 0 is kept as 1, as the next call shows, which also puts back the setting other
  // tests start from.
  EXPECT_EQ(services::message_parameter_flag_set(5), 0);
  EXPECT_EQ(services::message_parameter_flag_set(1), 1);
}

TEST_F(Messages, OriginOnlyForMessageTexts) {
  MessageTable* t = keep(load("o.cfg", "[g]\n\nA = 1\n"));
  const char* a = services::message_text(t, 0, 0);
  char origin[256];
  EXPECT_EQ(services::message_origin(origin, sizeof origin, t, a + 3), 0);
  EXPECT_EQ(std::string(origin), "from '" + file("o.cfg") + "' line 3");
  const char outside[] = "not in the table";
  EXPECT_EQ(services::message_origin(origin, sizeof origin, t, outside), -1);
  EXPECT_STREQ(origin, "");
  // The pool starts with the file name, which is no message text.
  EXPECT_EQ(services::message_origin(origin, sizeof origin, t, a - 12 - 4), -1);
}

TEST_F(Messages, Unescape) {
  // Only backslash and n together are replaced, and a backslash does not protect the next one: of
  // two backslashes and an n, the first stays and the rest becomes a line end. A lone backslash at
  // the end stays. The text is changed in place, from 9 characters to 7.
  char s[] = "a\\nb\\\\nc\\";
  services::message_unescape(s);
  EXPECT_STREQ(s, "a\nb\\\nc\\");
  MessageTable* t = keep(load("u.cfg", "[g]\nA = x\\ny\n"));
  services::message_table_unescape(t);
  EXPECT_EQ(value(t, "g", "A"), "x\ny");
}

// ---- storing --------------------------------------------------------------------------

TEST_F(Messages, StoreFileKeepsItsOwnMessagesAndReloads) {
  MessageTable* t = keep(load("s.cfg", "# header comment\n[g]\nA = 1\nB = x\n"));
  load("other.cfg", "[g]\nB = +y\nC = from other\n", t);
  const std::int32_t g = 0;
  EXPECT_EQ(services::set_parameter(t, g, "D = +set"), 0);    // a parameter message
  // The flag is taken over by each message as it is set and is shared by the whole program, so it
  // goes back to 1 right after E.
  services::message_parameter_flag_set(0);
  EXPECT_EQ(services::set_parameter(t, g, "E = fixed"), 0);   // not a parameter message
  services::message_parameter_flag_set(1);

  EXPECT_EQ(services::messages_store_file(t, file("s.cfg").c_str()), 0);
  // Only what belongs to s.cfg is written: its own A and B, with B as that file had it and not the
  // later "+y", then D, set by the program as a parameter. C and E stay out, the comment line is
  // lost and the lines end in CR LF.
  EXPECT_EQ(read("s.cfg"), "[g]\r\nA = 1\r\nB = x\r\nD = +set\r\n");
  EXPECT_FALSE(exists("messages.tmp"));
  char origin[256];
  services::message_origin(origin, sizeof origin, t, services::message_text(t, g, 3));
  EXPECT_EQ(std::string(origin), "from '" + file("s.cfg") + "' line 4");

  MessageTable* again = keep(services::load_messages(nullptr, file("s.cfg").c_str()));
  EXPECT_EQ(value(again, "g", "A"), "1");
  EXPECT_EQ(value(again, "g", "B"), "x");
  EXPECT_EQ(value(again, "g", "C"), "<null>");
}

TEST_F(Messages, StoreWritesTheWholeTable) {
  MessageTable* t = keep(load("1.cfg", "[g]\nA = 1\npositional\n[empty]\n[h]\nH = h\n"));
  load("2.cfg", "[g]\nA = +2\n", t);
  EXPECT_EQ(services::messages_store(t, file("all.cfg").c_str()), 0);
  // The newest text of each message is written as it stands, with '+' not expanded, so the older
  // "1" is not in the file. Empty groups are kept.
  EXPECT_EQ(read("all.cfg"), "[g]\r\nA = +2\r\npositional\r\n[empty]\r\n[h]\r\nH = h\r\n");
  char origin[256];
  services::message_origin(origin, sizeof origin, t, services::message_text(t, 0, 1));
  // Storing the whole table leaves the origins alone; the message still points to 1.cfg and not to
  // all.cfg.
  EXPECT_EQ(std::string(origin), "from '" + file("1.cfg") + "' line 3");
  EXPECT_EQ(services::messages_store(nullptr, file("all.cfg").c_str()), -1);
}

int failing_rename(const char*, const char*) {
  errno = EIO;
  return -1;
}

TEST_F(Messages, FailedRenameLeavesTheOldFileWhole) {
  MessageTable* t = keep(load("s.cfg", "[g]\nA = 1\n"));
  EXPECT_EQ(services::set_parameter(t, 0, "A = 2"), 0);
  auto& calls = services::os::testing::syscalls();
  calls.rename = failing_rename;
  const std::int32_t r = services::messages_store_file(t, file("s.cfg").c_str());
  // The call table is shared by all tests and this fixture's TearDown does not reset it, so the
  // real rename is put back before anything is checked.
  calls.rename = services::os::testing::default_syscalls().rename;
  EXPECT_EQ(r, -1);
  // The bare LF ends show that this is the old file itself, as a store would have written CR LF.
  EXPECT_EQ(read("s.cfg"), "[g]\nA = 1\n");
  EXPECT_FALSE(exists("messages.tmp"));
}

TEST_F(MessagesDeathTest, StoreIntoAMissingDirectoryIsFatal) {
  MessageTable* t = keep(load("s.cfg", "[g]\nA = 1\n"));
  // The digits are the process id in the scratch file's name. The store runs in a child process
  // with an id of its own, so the pattern accepts any number.
  EXPECT_EXIT((void)services::messages_store_file(t, (file("none") + "\\x.cfg").c_str()),
              ::testing::ExitedWithCode(255), "Store messages : error opening file '.*x.cfg.[0-9]+.tmp'");
}

}  // namespace
