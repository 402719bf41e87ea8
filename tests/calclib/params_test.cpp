// Parameter files: schema, line forms, reading in internal units, writing in
// file units, the older layout, and every failure path.
#include "calclib/params.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "calclib/texts.h"
#include "calclib/units.h"
#include "records/zone.h"
#include "services/channels.h"
#include "services/field.h"
#include "services/platform_testing.h"
#include "services/streams.h"
#include "tests/support/env_fixture.h"
#include "tests/support/params_builder.h"


namespace {

using calclib::kParamCount;
using calclib::ParamKind;
using calclib::ParamLayout;
using testsupport::ParamsBuilder;

constexpr std::int32_t kText = 80;

// The caller's arrays: 140 values and 140 texts of 80 characters.
struct Params {
  // Index 0 holds parameter 1. The accessors below take parameter numbers from 1 to 140 and
  // subtract one, while v and texts() go to the library as plain arrays.
  float v[kParamCount];
  char t[kParamCount][kText];
  Params() { fill(0.0f, ""); }
  void fill(float value, const std::string& text) {
    for (int i = 0; i < kParamCount; ++i) {
      v[i] = value;
      services::field_set(t[i], kText, text);
    }
  }
  float& operator()(int i) { return v[i - 1]; }
  // The fields are padded with blanks and have no terminating null, so the length comes from kText
  // and the padding is trimmed off.
  std::string text(int i) const { return std::string(services::trimmed(std::string_view(t[i - 1], kText))); }
  void set_text(int i, const std::string& s) { services::field_set(t[i - 1], kText, s); }
  char* texts() { return &t[0][0]; }
  // Compares bytes, not numbers: 0.0 and -0.0 differ here, and so does a text with other padding.
  // The tests use this to prove that a call left the arrays untouched.
  bool operator==(const Params& o) const {
    return std::memcmp(v, o.v, sizeof v) == 0 && std::memcmp(t, o.t, sizeof t) == 0;
  }
};

// Label lines of the texte fixture: "L<n>" for every line, with a few of
// another form.
std::string label_of_line(int n) {
  if (n == 70) return "Depth. . . . .";
  if (n == 84) return "Gap shifted value";
  return "L" + std::to_string(n);
}

// Builds a small installation in a temporary directory: zone files, temporary files and an English
// text file for the labels. The library reads its settings from the environment and keeps state
// between calls, so both are set up afresh for each test.
class ParamsTest : public testsupport::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    for (const char* d : {"zone", "tmp", "txt"}) std::filesystem::create_directories(dir.file(d));
    set("KVLZONE", dir.file("zone"));
    set("KVLTMPDIR", dir.file("tmp"));
    set("TXTPATH", dir.file("txt"));
    set("KVLLANG", "en");
    // The display unit must not come from the environment of whoever runs the tests. One test
    // below sets it to inch on purpose.
    unset("KVLUNITS");
    std::string texte;
    // 400 lines are enough because the highest label line in the schema cases is 383.
    for (int n = 1; n <= 400; ++n) texte += testsupport::message_line(label_of_line(n), 0) + "\r\n";
    write("txt/texte.en", texte);
    // Comes after the variables and the text file are in place, so that what the library loads
    // from now on comes from this directory.
    reset_all();
  }
  void TearDown() override {
    reset_all();
    EnvTest::TearDown();
  }
  // Also called in the middle of a test, where a new zone file or a failed write must not meet
  // state kept from the round before.
  static void reset_all() {
    calclib::units::reset_for_tests();
    calclib::texts::reset_for_tests();
    calclib::params::reset_for_tests();
    services::streams::reset_for_tests();
    services::channels::reset_for_tests();
  }

  // Writes the scale factor and the gap into the zone file. A zero writes no record, which is how
  // a test gets a zone without that setting.
  void zone(float ec, float gap) {
    std::int32_t record = 0;
    if (ec != 0.0f) {
      records::zone_put_ec(record, ec);
      ASSERT_GT(record, 0);
    }
    if (gap != 0.0f) {
      const services::FixedText<60> text(calclib::gap_text(gap));
      // Starts again from 0, so the gap does not reuse the record number that the scale factor has
      // just received.
      record = 0;
      records::zone_put(record, 31, text.text, text.size());
      ASSERT_GT(record, 0);
    }
  }

  // The label that the writer puts after a value (from the texte fixture).
  static std::string label_for(int i) {
    // The label line is -1 for a text and 0 for a value without a label. Both give an empty label
    // here.
    const std::int32_t line = calclib::param_label(i, ParamLayout::Lines140);
    if (line <= 0) return "";
    return calclib::param_label_text(label_of_line(line));
  }

  // A 140-line file with distinctive values: every parameter i holds i / 4,
  // texts hold "T<i>", value 1 holds 1.
  static ParamsBuilder sample() {
    // Quarters are exact in a float and in five decimals, so the tests can compare with == after a
    // trip through the file.
    ParamsBuilder b;
    for (int i = 1; i <= 140; ++i) {
      if (testsupport::is_text_parameter(i)) {
        b.text(i, "T" + std::to_string(i));
      } else {
        b.value(i, i / 4.0);
      }
    }
    // Value 1 tells whether the file was read: the readers set it to 0 for a missing or damaged
    // file. It would be 0.25 by the rule above, and 1 makes the two states plain.
    b.value(1, 1.0);
    return b;
  }

  void put_tmp(const std::string& bytes) { write("tmp/outil.par", bytes); }
};

// ---- schema ----

TEST(ParamSchema, KindsAndLabels) {
  // The cases pick single parameters of each kind, many of them at the edge of a group. Label -1
  // goes with texts, and 0 means a value that is written without a label.
  struct Case {
    int i;
    ParamKind kind;
    std::int32_t label;
  };
  const Case cases[] = {
      {1, ParamKind::Value, 197},   {2, ParamKind::Value, 198},   {3, ParamKind::Length, 70},
      {10, ParamKind::Length, 84},  {13, ParamKind::Length, 63},  {16, ParamKind::Length, 66},
      {29, ParamKind::Value, 202},  {33, ParamKind::Value, 207},  {38, ParamKind::Length, 231},
      {44, ParamKind::Value, 258},  {55, ParamKind::Value, 343},  {61, ParamKind::Text, -1},
      {69, ParamKind::Text, -1},    {79, ParamKind::Length, 360}, {80, ParamKind::Value, 0},
      {90, ParamKind::Text, -1},    {95, ParamKind::Length, 365}, {101, ParamKind::Value, 371},
      {105, ParamKind::Length, 375}, {111, ParamKind::Length, 381}, {113, ParamKind::Value, 383},
      {114, ParamKind::Value, 0},   {130, ParamKind::Value, 0},   {131, ParamKind::Text, -1},
      {140, ParamKind::Text, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.i);
    EXPECT_EQ(calclib::param_kind(c.i, ParamLayout::Lines140), c.kind);
    EXPECT_EQ(calclib::param_label(c.i, ParamLayout::Lines140), c.label);
  }
  int texts = 0;
  int lengths = 0;
  for (int i = 1; i <= 140; ++i) {
    texts += calclib::param_kind(i, ParamLayout::Lines140) == ParamKind::Text;
    lengths += calclib::param_kind(i, ParamLayout::Lines140) == ParamKind::Length;
    // ParamsBuilder and the tests rely on the helper's idea of which parameters are texts, so it
    // must agree with the library for the whole range.
    EXPECT_EQ(testsupport::is_text_parameter(i), calclib::param_kind(i, ParamLayout::Lines140) == ParamKind::Text)
        << i;
  }
  // 29 texts and 44 lengths leave 67 plain values. The totals catch a wrong kind at a parameter
  // that is not among the cases.
  EXPECT_EQ(texts, 29);
  EXPECT_EQ(lengths, 44);
}

TEST(ParamSchema, OldLayoutDifferences) {
  for (int i = 1; i <= 140; ++i) {
    SCOPED_TRACE(i);
    const bool unscaled = i == 79 || (i >= 91 && i <= 95);
    const bool unlabelled = i == 78 || i == 79 || (i >= 91 && i <= 100);
    const ParamKind want_kind = unscaled ? ParamKind::Value : calclib::param_kind(i, ParamLayout::Lines140);
    const std::int32_t want_label = unlabelled ? 0 : calclib::param_label(i, ParamLayout::Lines140);
    EXPECT_EQ(calclib::param_kind(i, ParamLayout::Lines100), want_kind);
    EXPECT_EQ(calclib::param_label(i, ParamLayout::Lines100), want_label);
  }
  EXPECT_EQ(calclib::param_line_count(ParamLayout::Lines100), 100);
  EXPECT_EQ(calclib::param_line_count(ParamLayout::Lines140), 140);
}

// ---- line forms ----

TEST(ParamLines, NumericAndTextLines) {
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  // The value takes 14 columns with five decimals, and the colon and number bring the line to
  // column 22. 99999992 is the largest float below 100000000 and fills the 14 columns exactly,
  // while -10000000.00000 needs 15 and becomes asterisks.
  const Case cases[] = {
      {"length with label", calclib::param_value_line(3, 2.5f, "Depth."), "       2.50000   :   3 Depth."},
      {"no label ends at column 22", calclib::param_value_line(80, 0.0f, ""), "       0.00000   :  80"},
      {"three-digit number", calclib::param_value_line(113, -12.25f, "X"), "     -12.25000   : 113 X"},
      {"widest value that fits", calclib::param_value_line(4, 99999992.0f, ""), "99999992.00000   :   4"},
      {"too wide: asterisks", calclib::param_value_line(4, 1.0e9f, ""), "**************   :   4"},
      {"too negative: asterisks", calclib::param_value_line(4, -1.0e7f, ""), "**************   :   4"},
      {"text", calclib::param_text_line(61, "ABC"), " 61 :ABC"},
      {"text keeps leading blanks", calclib::param_text_line(61, "  ABC   "), " 61 :  ABC"},
      {"blank text ends after the colon", calclib::param_text_line(61, "   "), " 61 :"},
      {"label cut after one full stop", calclib::param_label_text("Depth. . . . ."), "Depth."},
      {"label without dots", calclib::param_label_text("Tool radius"), "Tool radius"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

// The first colon separates number and text, so later colons belong to the text. A line without
// one is taken whole. Leading blanks are part of the text, and for that reason " 131" keeps its
// blank.
TEST(ParamLines, TextOfLine) {
  struct Case {
    const char* line;
    const char* text;
  };
  const Case cases[] = {
      {" 61 :ABC", "ABC"},
      {" 61 :  AB", "  AB"},
      {" 61 :", ""},
      {"       0.00000   :  61", ""},      // a numeric-looking line: the pattern
      {"       0.00000   : 131", " 131"},  // one blank after the colon: no pattern
      {"no colon here", "no colon here"},
      {" 62 :a:b", "a:b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(std::string(services::trimmed(calclib::param_text_of_line(c.line))), c.text);
  }
}

// The value is taken from columns 1 to 14 and what follows is ignored. Blanks inside them are
// skipped, so "1 2.5" reads 12.5. Other characters that do not form a number, such as a colon or
// asterisks, make the line fail.
TEST(ParamLines, ValueOfLine) {
  struct Case {
    const char* line;
    bool ok;
    float value;
  };
  const Case cases[] = {
      {"       2.50000   :   3 Depth.", true, 2.5f},
      {"      -7.00000   :   9", true, -7.0f},
      {"              ", true, 0.0f},  // blank columns read 0
      {"    1 2.5     ", true, 12.5f},  // blanks are ignored
      {"   1.5E+02    ", true, 150.0f},
      {"12.5 : 3", false, 0.0f},  // a colon inside columns 1-14
      {"**************   :   4", false, 0.0f},
      {"abc", false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A value that no line holds, so a success that stores nothing would show up.
    float v = -99.0f;
    EXPECT_EQ(calclib::param_value_of_line(c.line, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

// ---- reading ----

TEST_F(ParamsTest, ReadsEveryLineOfAZoneWithoutScale) {
  // No EC and no gap in the zone: the values stand as written.
  put_tmp(sample().bytes());
  Params p;
  calclib::liparam(p.v, p.texts(), kText);
  EXPECT_EQ(p(1), 1.0f);
  for (int i = 2; i <= 140; ++i) {
    SCOPED_TRACE(i);
    if (testsupport::is_text_parameter(i)) {
      EXPECT_EQ(p.text(i), "T" + std::to_string(i));
    } else {
      EXPECT_EQ(p(i), i / 4.0f);
    }
  }
}

// A missing file must leave the other 139 parameters as the caller had them, which lets a caller
// keep earlier values. The operation file and the tool files follow the same rule.
TEST_F(ParamsTest, MissingFileChangesOnlyValue1) {
  Params p;
  p.fill(5.0f, "keep");
  Params want = p;
  want(1) = 0.0f;
  calclib::liparam(p.v, p.texts(), kText);
  EXPECT_TRUE(p == want);
  calclib::lipar(30012, p.v, p.texts(), kText);
  EXPECT_TRUE(p == want);
}

TEST_F(ParamsTest, ToolFilesAreNamedByToolAndVariant) {
  // Parameter 2 carries a different number in each file, so the value read back tells which of the
  // two was opened.
  write("zone/outil12.par", sample().value(2, 12.0).bytes());
  write("zone/outil12.3.par", sample().value(2, 30012.0).bytes());
  Params p;
  calclib::lipar(12, p.v, p.texts(), kText);
  EXPECT_EQ(p(2), 12.0f);
  calclib::lipar(30012, p.v, p.texts(), kText);
  EXPECT_EQ(p(2), 30012.0f);

  p(2) = 7.0f;
  ASSERT_EQ(calclib::ecpar(7, p.v, p.texts(), kText), 0);
  EXPECT_TRUE(exists("zone/outil7.par"));
}

// A file that ends early at a line end is short but good, so value 1 stays 1. A line that cannot
// be read stops the reading and sets value 1 to 0, while the parameters before it keep what was
// read.
TEST_F(ParamsTest, ShortAndDamagedFiles) {
  struct Case {
    const char* what;
    std::string bytes;
    float value1;
    int last_read;  // parameters after it are 0 and blank
  };
  const std::string whole = sample().bytes();
  const std::string no_last_end = whole.substr(0, whole.size() - 2);
  const Case cases[] = {
      {"50 lines", sample().lines(50).bytes(), 1.0f, 50},
      {"empty file", "", 0.0f, 0},
      {"colon inside columns 1-14", sample().raw(5, "12.5 : 3").bytes(), 0.0f, 4},
      {"asterisks", sample().raw(20, "**************   :  20").bytes(), 0.0f, 19},
      {"last line without its line end", no_last_end, 0.0f, 139},
      {"a line feed alone ends a line", "       1.00000   :   1\n       0.50000   :   2\n", 1.0f, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_tmp(c.bytes);
    Params p;
    // Old contents in the arrays show that an opened file clears what it does not supply, unlike a
    // missing one.
    p.fill(9.0f, "old");
    calclib::liparam(p.v, p.texts(), kText);
    EXPECT_EQ(p(1), c.value1);
    for (int i = 2; i <= 140; ++i) {
      SCOPED_TRACE(i);
      if (testsupport::is_text_parameter(i)) {
        EXPECT_EQ(p.text(i), i <= c.last_read ? "T" + std::to_string(i) : "");
      } else {
        EXPECT_EQ(p(i), i <= c.last_read ? i / 4.0f : 0.0f);
      }
    }
  }
}

TEST_F(ParamsTest, TruncatedFilesGiveWholeLinesOnly) {
  // Cut a good file at every length of its first and last lines and around
  // every line end: whatever is stored came from a whole line; a cut inside
  // a line marks the file damaged.
  const std::string whole = sample().bytes();
  std::vector<std::size_t> cuts;
  const std::size_t head = whole.find("\n", whole.find("\n", whole.find("\n") + 1) + 1);
  const std::size_t tail = whole.rfind("\n", whole.rfind("\n", whole.size() - 2) - 1);
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    // Picks three cuts at a line end: before the CR, between CR and LF, and just after the LF.
    const bool near_end = cut < whole.size() && (whole[cut] == '\n' || whole[cut] == '\r' ||
                                                 (cut > 0 && whole[cut - 1] == '\n'));
    if (cut <= head || cut >= tail || near_end) cuts.push_back(cut);
  }
  // Three cuts for each of 140 lines already come to about 420. The check guards against a search
  // above that silently selects too few.
  ASSERT_GT(cuts.size(), 400u);
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    put_tmp(whole.substr(0, cut));
    // The reader alone, on an open stream: no zone access for each cut.
    const std::string name = dir.file("tmp/outil.par");
    std::int32_t slot = -1;
    std::int32_t status = 0;
    services::stream_open_c(slot, name.c_str(), 1, status);
    ASSERT_EQ(status, 0);
    Params p;
    calclib::liparli(slot, p.v, p.texts(), kText);
    services::stream_close(slot, status);
    // A cut between CR and LF still lies inside the line, so it counts as damage. With a cut at 0
    // there is no first line, and value 1 is 0 for that reason.
    const bool at_line_end = cut == 0 || whole[cut - 1] == '\n';
    ASSERT_EQ(p(1), at_line_end && cut > 0 ? 1.0f : 0.0f);
    for (int i = 2; i <= 140; ++i) {
      if (testsupport::is_text_parameter(i)) {
        const std::string t = p.text(i);
        ASSERT_TRUE(t.empty() || t == "T" + std::to_string(i)) << i;
      } else {
        // Guards against half numbers: parameter 10 is 2.5 in the file, and a cut after "2." must
        // give 0 and not 2.
        ASSERT_TRUE(p(i) == 0.0f || p(i) == i / 4.0f) << i;
      }
    }
  }
}

// Unusual text lines are accepted as they are and do not mark the file as damaged, so value 1 is
// still 1 at the end.
TEST_F(ParamsTest, TextLinesOfEveryForm) {
  put_tmp(sample()
              .raw(61, "       0.00000   :  61")
              .raw(62, " 62 :" + std::string(95, 'x'))
              .raw(63, "plain text without colon")
              .raw(131, "       0.00000   : 131")
              .bytes());
  Params p;
  calclib::liparam(p.v, p.texts(), kText);
  EXPECT_EQ(p.text(61), "");
  EXPECT_EQ(p.text(62), std::string(80, 'x'));  // 95 after the colon, cut to the field
  EXPECT_EQ(p.text(63), "plain text without colon");
  EXPECT_EQ(p.text(131), " 131");
  EXPECT_EQ(p(1), 1.0f);
}

// The last argument is both the width of a field and the step from one text to the next. "T131"
// fills its four characters with no room for a terminator, so the strings are built with an
// explicit length.
TEST_F(ParamsTest, ShorterTextFieldsTakeTheStart) {
  put_tmp(sample().text(61, "ABCDEFGHIJ").bytes());
  float v[kParamCount];
  char t[kParamCount][4];
  calclib::liparam(v, &t[0][0], 4);
  EXPECT_EQ(std::string(t[60], 4), "ABCD");
  EXPECT_EQ(std::string(t[130], 4), "T131");
}

// ---- writing ----

TEST_F(ParamsTest, FailedOpenForWritingIsReported) {
  // A directory cannot be opened as a file for writing, whatever rights the test runs with.
  std::filesystem::create_directories(dir.file("tmp/outil.par"));  // a directory in the way
  Params p;
  p.fill(2.0f, "x");
  const Params before = p;
  EXPECT_EQ(calclib::ecparam(p.v, p.texts(), kText), 1);
  EXPECT_TRUE(p == before);
  // The routine that writes the arrays as given marks them unread.
  EXPECT_EQ(calclib::ecparbr(0, p.v, p.texts(), kText), 1);
  // Unlike ecparam, ecparbr works on the caller's own array, so a failure shows in value 1 as well
  // as in the result.
  EXPECT_EQ(p(1), 0.0f);
  EXPECT_EQ(p(2), 2.0f);
}

namespace fault {
// The replacement is a plain function pointer and cannot carry state, so the number of writes
// still allowed is kept here.
int writes_left = 0;
ssize_t failing_write(int fd, const void* buf, size_t n) {
  // Counts down before the test: with a budget of 0 the first write already fails, and after the
  // first refusal the later ones fail too. A count of 0 or more afterwards means that no write was
  // refused.
  if (--writes_left < 0) {
    errno = ENOSPC;
    return -1;
  }
  // Goes through the default table. The active table holds this very function and would call it
  // again without end.
  return services::os::testing::default_syscalls().write(fd, buf, n);
}
}  // namespace fault

TEST_F(ParamsTest, EveryFailedWriteIsReported) {
  Params p;
  p(1) = 1.0f;
  // Tries budgets of 0, 17, 34 and so on, moving the failure through the file, and stops at the
  // first budget that covers the whole of it.
  for (int allowed = 0;; allowed += 17) {
    SCOPED_TRACE(allowed);
    reset_all();
    fault::writes_left = allowed;
    services::os::testing::syscalls().write = fault::failing_write;
    const std::int32_t result = calclib::ecparam(p.v, p.texts(), kText);
    // Put back before the checks, so writes made outside ecparam do not use up the budget or fail.
    services::os::testing::syscalls().write = services::os::testing::default_syscalls().write;
    if (fault::writes_left >= 0) {
      EXPECT_EQ(result, 0);  // enough writes for the whole file
      break;
    }
    EXPECT_EQ(result, 1);
  }
}

TEST_F(ParamsTest, ParrazClearsBothArrays) {
  Params p;
  p.fill(3.0f, "abc");
  calclib::parraz(p.v, p.texts(), kText);
  EXPECT_TRUE(p == Params());
}

// ---- with a scale factor and a gap from the zone file ----

TEST_F(ParamsTest, ReadsA140LineFileInInternalUnits) {
  // With scale 2 and gap 0.5 the order of the two steps shows: (3 + 0.5) * 2 = 7, while scaling
  // first would give 6.5.
  zone(2.0f, 0.5f);
  put_tmp(sample().value(10, 3.0).bytes());
  Params p;
  calclib::liparam(p.v, p.texts(), kText);
  EXPECT_EQ(p(1), 1.0f);
  EXPECT_EQ(p(2), 0.5f);             // plain value: never scaled
  EXPECT_EQ(p(3), 0.75f * 2.0f);     // length
  EXPECT_EQ(p(10), (3.0f + 0.5f) * 2.0f);  // 7.0: gap first, then the scale
  EXPECT_EQ(p(79), 79 / 4.0f * 2.0f);
  EXPECT_EQ(p(91), 91 / 4.0f * 2.0f);
  EXPECT_EQ(p(111), 111 / 4.0f * 2.0f);
  EXPECT_EQ(p(130), 130 / 4.0f);
  EXPECT_EQ(p.text(61), "T61");
  EXPECT_EQ(p.text(90), "T90");
  EXPECT_EQ(p.text(140), "T140");
  for (int i = 1; i <= 140; ++i) {
    // Parameter 1 is the read marker and 10 also gets the gap, so neither follows the general
    // rule. Both are checked above.
    if (testsupport::is_text_parameter(i) || i == 1 || i == 10) continue;
    SCOPED_TRACE(i);
    const float file = i / 4.0f;
    EXPECT_EQ(p(i), calclib::param_kind(i, ParamLayout::Lines140) == ParamKind::Length ? file * 2.0f : file);
  }
}

TEST_F(ParamsTest, ScaleOneMovesOnlyParameter10) {
  // The zero leaves the zone without a scale record, and the reader then works with a factor of 1:
  // 3 + 0.5 = 3.5.
  zone(0.0f, 0.5f);
  put_tmp(sample().value(10, 3.0).bytes());
  Params p;
  calclib::liparam(p.v, p.texts(), kText);
  for (int i = 2; i <= 140; ++i) {
    if (testsupport::is_text_parameter(i)) continue;
    SCOPED_TRACE(i);
    EXPECT_EQ(p(i), i == 10 ? 3.5f : i / 4.0f);
  }
}

// Parameter 3 is still 0.75 * 2 = 1.5 in inch mode. The unit enters through the display factor, 1
// / (25.4 * 2) = 0.019685.
TEST_F(ParamsTest, InchModeChangesOnlyTheDisplay) {
  set("KVLUNITS", "inch");
  zone(2.0f, 0.0f);
  put_tmp(sample().bytes());
  Params p;
  calclib::liparam(p.v, p.texts(), kText);
  EXPECT_EQ(p(3), 1.5f);
  EXPECT_EQ(p(2), 0.5f);
  float factor = 0.0f;
  calclib::unitaff(factor);
  EXPECT_FLOAT_EQ(factor, 0.01968504f);
}

// With scale 2 a conversion would turn the lengths from 5 into 10, so this shows that conversion
// depends on a file having been read.
TEST_F(ParamsTest, MissingFileKeepsTheCallersArraysUnconverted) {
  zone(2.0f, 0.5f);
  Params p;
  p.fill(5.0f, "keep");
  Params want = p;
  want(1) = 0.0f;
  calclib::liparam(p.v, p.texts(), kText);
  EXPECT_TRUE(p == want);
}

TEST_F(ParamsTest, MissingToolFileAfterTheOperationFileConvertsNothingTwice) {
  // The pocket analysis reads the operation file, then the tool's own file
  // into the same arrays; without a tool file the values must stay as read.
  zone(2.0f, 0.5f);
  put_tmp(sample().value(10, 3.0).bytes());
  Params p;
  calclib::liparam(p.v, p.texts(), kText);
  Params want = p;
  want(1) = 0.0f;
  calclib::lipar(12, p.v, p.texts(), kText);
  EXPECT_TRUE(p == want);
  // A second conversion would have made this (7 + 0.5) * 2 = 15.
  EXPECT_EQ(p(10), 7.0f);
}

TEST_F(ParamsTest, OldLayoutReadsTheFirst100Lines) {
  zone(2.0f, 0.0f);
  put_tmp(sample().bytes());
  // The layout is a setting of the library and holds for later calls. The file still has 140
  // lines, and stopping after 100 of them is not damage, so value 1 stays 1.
  calclib::set_param_layout(ParamLayout::Lines100);
  Params p;
  calclib::liparam(p.v, p.texts(), kText);
  EXPECT_EQ(p(1), 1.0f);
  EXPECT_EQ(p(3), 1.5f);
  EXPECT_EQ(p(79), 79 / 4.0f);  // plain values in this layout
  for (int i = 91; i <= 95; ++i) EXPECT_EQ(p(i), i / 4.0f) << i;
  EXPECT_EQ(p(96), 24.0f);
  EXPECT_EQ(p(100), 25.0f);
  EXPECT_EQ(p(102), 0.0f);  // beyond the layout: not read
  EXPECT_EQ(p.text(131), "");
}

// Writing undoes the reading in reverse order: lengths are divided by the scale, and the gap is
// then taken off parameter 10, so 7 / 2 - 0.5 = 3. One text is blank to cover the line that ends
// after its colon.
TEST_F(ParamsTest, WritesEveryLineInFileUnits) {
  zone(2.0f, 0.5f);
  Params p;
  for (int i = 1; i <= 140; ++i) {
    if (testsupport::is_text_parameter(i)) {
      p.set_text(i, i == 62 ? "" : "T" + std::to_string(i));
    } else {
      p(i) = i / 4.0f;
    }
  }
  p(10) = 7.0f;
  const Params before = p;
  ASSERT_EQ(calclib::ecparam(p.v, p.texts(), kText), 0);
  // The conversion to file units must happen on a copy, because the caller goes on using the
  // internal values.
  EXPECT_TRUE(p == before);  // the caller's arrays are untouched

  ParamsBuilder want;
  for (int i = 1; i <= 140; ++i) {
    if (testsupport::is_text_parameter(i)) {
      want.text(i, i == 62 ? "" : "T" + std::to_string(i));
      continue;
    }
    const bool length = calclib::param_kind(i, ParamLayout::Lines140) == ParamKind::Length;
    want.value(i, length ? i / 8.0 : i / 4.0).label(i, label_for(i));
  }
  // Parameter 44 is 11 in the array, yet the file gets 3: the writer puts its own value there
  // whatever the caller holds.
  want.value(10, 3.0).value(44, 3.0);
  EXPECT_EQ(read("tmp/outil.par"), want.bytes());
  EXPECT_EQ(want.line(3), "       0.37500   :   3 Depth.");
  EXPECT_EQ(want.line(80), "      20.00000   :  80");
}

TEST_F(ParamsTest, WriteThenReadReturnsTheValues) {
  // Random values and texts, for several scale factors and gaps.
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> value(-5000.0f, 5000.0f);
  std::uniform_int_distribution<int> letter(0, 36);
  const float scales[] = {1.0f, 2.0f, 0.1f, 25.4f};
  const float gaps[] = {0.0f, 0.5f, -1.25f, 3.0f};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    reset_all();
    // Records of the previous round would otherwise remain, and a gap or scale of that round could
    // be read again.
    std::filesystem::remove_all(dir.file("zone"));
    std::filesystem::create_directories(dir.file("zone"));
    zone(scales[round], gaps[round]);
    Params p;
    for (int i = 1; i <= 140; ++i) {
      if (testsupport::is_text_parameter(i)) {
        std::string s;
        // Gives 0 to 72 characters, which fits the 80-character field. In the loop below, 0 to 25
        // become letters, 26 to 35 digits and 36 a blank.
        const int n = letter(rng) * 2;
        for (int k = 0; k < n; ++k) {
          const int c = letter(rng);
          s += c < 26 ? static_cast<char>('A' + c) : (c == 36 ? ' ' : static_cast<char>('0' + c - 26));
        }
        p.set_text(i, s);
      } else {
        p(i) = value(rng);
      }
    }
    // These two are not free: value 1 marks a good read, and the writer stores 3 for parameter 44,
    // so a random number there would not come back.
    p(1) = 1.0f;
    p(44) = 3.0f;
    ASSERT_EQ(calclib::ecparam(p.v, p.texts(), kText), 0);
    Params back;
    calclib::liparam(back.v, back.texts(), kText);
    for (int i = 1; i <= 140; ++i) {
      SCOPED_TRACE(i);
      if (testsupport::is_text_parameter(i)) {
        EXPECT_EQ(back.text(i), p.text(i));
      } else {
        // The file keeps five decimals in file units, and reading multiplies that rounding error
        // by the scale. The second term allows for float precision on large values, about 0.002 at
        // 5000, and the last one keeps the limit above zero for small ones.
        const float tol = 1.0e-5f * scales[round] + 4.0e-7f * std::abs(p(i)) + 1.0e-6f;
        EXPECT_NEAR(back(i), p(i), tol);
      }
    }
  }
}

TEST_F(ParamsTest, ScaleTwoGapHalfWritesSevenAsThree) {
  zone(2.0f, 0.5f);
  Params p;
  p(1) = 1.0f;
  p(2) = 3.0f;
  p(10) = 7.0f;
  ASSERT_EQ(calclib::ecparam(p.v, p.texts(), kText), 0);
  const std::string file = read("tmp/outil.par");
  // The leading CR LF ties the match to the start of a line. Both lines show 3.00000, but
  // parameter 2 was 3 in memory and is not converted, while parameter 10 was 7.
  EXPECT_NE(file.find("\r\n       3.00000   :   2 L198\r\n"), std::string::npos);
  EXPECT_NE(file.find("\r\n       3.00000   :  10 Gap shifted value\r\n"), std::string::npos);
}

// Here the conversion happens in the caller's arrays, in contrast to ecparam. Afterwards they hold
// file units, 4 / 2 = 2 for the length, and parameter 44 has become 3.
TEST_F(ParamsTest, EcparConvertsTheGivenArrays) {
  zone(2.0f, 0.5f);
  Params p;
  p(10) = 7.0f;
  p(3) = 4.0f;
  ASSERT_EQ(calclib::ecpar(0, p.v, p.texts(), kText), 0);
  EXPECT_EQ(p(10), 3.0f);
  EXPECT_EQ(p(3), 2.0f);
  EXPECT_EQ(p(44), 3.0f);
}

// Scale 2 and gap 0.5 are set so that a conversion would show, and 2.5 and 3 must come back
// unchanged. Parameter 44 is set to 3 on this path too.
TEST_F(ParamsTest, NamedFilesAreReadAndWrittenWithoutConversion) {
  zone(2.0f, 0.5f);
  Params p;
  p(1) = 1.0f;
  p(3) = 2.5f;
  p(10) = 3.0f;
  p.set_text(61, "ABC");
  const std::string name = dir.file("named.par");
  ASSERT_EQ(calclib::ecparnom(name.data(), static_cast<std::int32_t>(name.size()), p.v, p.texts(), kText), 0);
  Params back;
  calclib::liparnom(name.data(), static_cast<std::int32_t>(name.size()), back.v, back.texts(), kText);
  EXPECT_EQ(back(3), 2.5f);
  EXPECT_EQ(back(10), 3.0f);
  EXPECT_EQ(back(44), 3.0f);
  EXPECT_EQ(back.text(61), "ABC");
  // 22 columns of value and number, a blank and the first letter of the label make 24 characters,
  // so named files carry labels as well.
  EXPECT_EQ(read("named.par").substr(0, 24), "       1.00000   :   1 L");
}

}  // namespace
