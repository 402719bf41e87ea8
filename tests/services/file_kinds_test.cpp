// File kinds, their file names, and the view and axis-system text files.
#include "services/file_kinds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/platform.h"
#include "services/reperes.h"
#include "tests/support/env_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using services::Status;

// The name services are still pass-through; tests that need $KVLZONE
// expanded wait for them.

// Kind names expand $KVLZONE and $KVLDATA, so every test has its own environment.
class FileKindsTest : public testsupport::EnvTest {};

TEST_F(FileKindsTest, EveryKindHasItsNameAndDefaultPattern) {
  // The kind is held in 32 bits, so 66558 and -1 reach the services as they stand and the cut to
  // 16 bits happens at the call or behind it, not in the table.
  struct Case { std::int32_t kind; const char* name; const char* pattern; const char* ext; };
  const Case cases[] = {
      {101, "VIEW", "$KVLZONE/$KVLDATA/*.trn", "trn"},
      {102, "POINTS", "$KVLZONE/$KVLDATA/*.pnt", "pnt"},
      {103, "CURVES", "$KVLZONE/$KVLDATA/*.crv", "crv"},
      {104, "LIMITS", "$KVLZONE/$KVLDATA/*.ccv", "ccv"},
      {105, "AXIS_SYSTEM", "$KVLDATA/*.ref", "ref"},
      {106, "LEVELS", "$KVLZONE/$KVLDATA/*.lev", "lev"},
      {1010, "TOOLPATH", "$KVLZONE/*.res", "res"},
      {1011, "EDITED_TOOLPATH", "$KVLZONE/*.edt", "edt"},
      {1012, "TOOL_PARAMETERS", "$KVLZONE/*.par", "par"},
      {1013, "TOOL_LIMITS_NAME", "$KVLZONE/*.nom", "nom"},
      {1014, "TOOL_Z_MAX", "$KVLZONE/*.zma", "zma"},
      {1015, "TOOL_LIMITS", "$KVLZONE/*.lim", "lim"},
      {1016, "TOOL_VIEW", "$KVLZONE/*.mul", "mul"},
      {1017, "TOOL_DRILL_POINTS", "$KVLZONE/*.per", "per"},
      {1018, "TOOL_LEVELS", "$KVLZONE/*.niv", "niv"},
      {1019, "TOOL_MACHINED_CURVE", "$KVLZONE/*.cur", "cur"},
      {1020, "PART", "$KVLZONE/basepart.bas", "bas"},
      {1021, "SURFACES", "$KVLZONE/baseface.bas", "bas"},
      {1022, "KORVEL_AXIS_SYSTEM", "$KVLZONE/transfo.dat", "dat"},
      {1023, "RESTMAT_CONTOUR", "$KVLZONE/restlim.res", "res"},
      {1024, "RESTMAT_GRID", "$KVLZONE/restmat.res", "res"},
      {1025, "STOCK", "$KVLZONE/stock.res", "res"},
      {1026, "HOLDER", "$KVLZONE/*.hld", "hld"},
      // The kind is a 16-bit number: 66558 is 1022 again.
      {66558, "KORVEL_AXIS_SYSTEM", "$KVLZONE/transfo.dat", "dat"},
      {0, "", "*", "*"},
      {100, "", "*", "*"},
      {107, "", "*", "*"},
      {1027, "", "*", "*"},
      {-1, "", "*", "*"},
  };
  // A kind without a name of its own gives an empty label and "*" for both pattern and extension.
  // The rows 100, 107 and 1027 sit just outside the two runs 101 to 106 and 1010 to 1026, so they
  // catch a range test that is off by one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // These compare by content because the services return a string class. With a plain const
    // char* result EXPECT_EQ would compare addresses.
    EXPECT_EQ(services::file_kind_label(c.kind), c.name);
    EXPECT_EQ(services::file_kind_pattern(c.kind), c.pattern);
    // An extension does not identify a kind: "res" belongs to 1010, 1023, 1024 and 1025, and "bas"
    // to both 1020 and 1021.
    EXPECT_EQ(services::file_kind_extension(c.kind), c.ext);
  }
}

TEST_F(FileKindsTest, UnknownKindGivesTheObjectNameItself) {
  char buf[64];
  // The pattern of 4242 is "*", and the object name takes the place of the star, so the result is
  // the bare name.
  EXPECT_EQ(services::file_kind_name(buf, 4242, "part12.xyz", sizeof buf), Status::Ok);
  EXPECT_STREQ(buf, "part12.xyz");
  // An empty object name replaces nothing, so the star stays in the result.
  EXPECT_EQ(services::file_kind_name(buf, 4242, "", sizeof buf), Status::Ok);
  EXPECT_STREQ(buf, "*");
}

TEST_F(FileKindsTest, PatternWithoutStarIgnoresTheObjectName) {
  char with[128];
  char without[128];
  // A null object name is accepted here like an absent one. The two calls are compared with each
  // other, so the test does not fix which status or directory they give.
  EXPECT_EQ(services::file_kind_name(with, 1022, "outil12", sizeof with),
            services::file_kind_name(without, 1022, nullptr, sizeof without));
  EXPECT_STREQ(with, without);
  // The pattern "$KVLZONE/transfo.dat" has no star to put the name in, so no trace of it may show
  // up in the result.
  EXPECT_EQ(std::string(with).find("outil12"), std::string::npos);
}

TEST_F(FileKindsTest, NamesThatDoNotFitGiveTooLongWithoutOverrun) {
  struct Case {
    const char* what;
    std::int32_t kind;
    const char* object;
    std::int32_t size;
    Status status;
    // TooLong comes in two forms. If the pattern itself does not fit, nothing is written; if the
    // expanded name does not fit, the buffer holds its first size - 1 characters and a terminator,
    // as "a-name-" does in 8 bytes.
    const char* result;  // null: the buffer is untouched
  };
  const Case cases[] = {
      // "$KVLZONE/*.mul" has 14 characters: it needs 15 bytes.
      {"pattern fills the buffer", 1016, "", 14, Status::TooLong, nullptr},
      {"pattern one short", 1016, "x", 10, Status::TooLong, nullptr},
      {"no buffer at all", 4242, "", 0, Status::TooLong, nullptr},
      // "*" with a 10-character name: the expansion leaves room for a blank
      // and the terminator, so 12 bytes are enough; 10 are not.
      {"name and pattern just fit", 4242, "abcdefghij", 12, Status::Ok, "abcdefghij"},
      {"name and pattern one over", 4242, "abcdefghij", 10, Status::TooLong, "abcdefghi"},
      {"name far longer than the buffer", 4242,
       "a-name-that-is-much-longer-than-the-small-buffer-it-goes-into", 8, Status::TooLong,
       "a-name-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char buf[80];
    // The real array is 80 bytes, well above the largest size in the table (14), so a write past
    // the declared size lands on a '#' that can be checked. No expected result contains that
    // character.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(services::file_kind_name(buf, c.kind, c.object, c.size), c.status);
    if (c.result == nullptr) {
      EXPECT_EQ(buf[0], '#');
    } else {
      EXPECT_STREQ(buf, c.result);
    }
    // Nothing is written past the buffer's end.
    EXPECT_EQ(buf[c.size], '#');
  }
}

TEST_F(FileKindsTest, ToolFrameFileIsInTheZoneDirectory) {
  testsupport::TempDir zone;
  // The value ends in a slash and the pattern brings its own, so the plain expansion has two in a
  // row. The result must still equal the path that zone.sys gives for the file.
  services::os::set_env("KVLZONE", zone.path() + "/");
  char buf[128];
  EXPECT_EQ(services::file_kind_name(buf, 1016, "outil12", sizeof buf), Status::Ok);
  EXPECT_EQ(std::string(buf), zone.sys("outil12.mul"));
  // The checks above are EXPECTs, so a mismatch does not stop the test before the variable is
  // removed.
  services::os::unset_env("KVLZONE");
}

// ---------------------------------------------------------------------------
// View and axis-system files.

class ViewFileTest : public testsupport::EnvTest {
 protected:
  // Writes through the path form of the test helpers and returns the other form of the same file,
  // which is the one the tests hand to the services.
  std::string put(const std::string& file, const std::string& text) {
    testsupport::write_file(dir_.file(file), text);
    return dir_.sys(file);
  }
  // The test framework builds a new fixture object for each test, so file names may be reused
  // between tests without meeting leftovers.
  testsupport::TempDir dir_;
};

services::ViewRecord identity_view() {
  // The braces value-initialise the record, so the pairs are defined even where a test sets none
  // of them.
  services::ViewRecord v{};
  services::matrix_identity(v.matrix);
  services::matrix_identity(v.inverse);
  return v;
}

// Each number is two blanks and eight characters, so a line has 40 characters before its line end.
// BadFilesGiveTheirStatuses counts on that 40 when it replaces a line.
constexpr const char* kIdentityLines =
    "  1.000000  0.000000  0.000000  0.000000\r\n"
    "  0.000000  1.000000  0.000000  0.000000\r\n"
    "  0.000000  0.000000  1.000000  0.000000\r\n"
    "  0.000000  0.000000  0.000000  1.000000\r\n";

TEST_F(ViewFileTest, IdentityViewIsWrittenWithFlagZero) {
  services::ViewRecord v = identity_view();
  const float pairs[6] = {0.5f, -1.25f, 100, 200, -3, 0};
  std::memcpy(v.pairs, pairs, sizeof pairs);
  ASSERT_EQ(services::view_file_write(dir_.sys("id.trn"), v), Status::Ok);
  // The order in the file is the flag, four lines for the matrix, four for its inverse, then the
  // six pair values two to a line. With both matrices identity the flag is 0, yet the matrix lines
  // are still written out.
  const std::string want = std::string("  0\r\n") + kIdentityLines + kIdentityLines +
                           "  0.500000  -1.250000\r\n"
                           "  100.000000  200.000000\r\n"
                           "  -3.000000  0.000000\r\n";
  EXPECT_EQ(testsupport::read_file(dir_.file("id.trn")), want);
}

TEST_F(ViewFileTest, MatrixLinesHoldColumnsWithTheTranslationLast) {
  float mi[32];
  services::matrix_identity(mi);
  services::matrix_identity(mi + 16);
  mi[1] = 0.25f;                          // [0][1]: x into y
  mi[12] = 5; mi[13] = 6; mi[14] = 7.5f;  // translation row
  // The second matrix begins at element 16, so this is its x translation, element 28 of the array.
  // It is not the true inverse of the first matrix, which shows that the writer stores what it is
  // given and does not compute an inverse.
  mi[16 + 12] = -5;
  ASSERT_EQ(services::axis_file_write(dir_.sys("a.ref"), mi), Status::Ok);
  // Line r of a matrix holds elements r, 4 + r, 8 + r and 12 + r. So mi[1] = 0.25 opens the second
  // line, and mi[12] = 5 closes the first. The flag is 1 for these matrices, which are not
  // identities.
  const std::string want =
      "  1\r\n"
      "  1.000000  0.000000  0.000000  5.000000\r\n"
      "  0.250000  1.000000  0.000000  6.000000\r\n"
      "  0.000000  0.000000  1.000000  7.500000\r\n"
      "  0.000000  0.000000  0.000000  1.000000\r\n"
      "  1.000000  0.000000  0.000000  -5.000000\r\n"
      "  0.000000  1.000000  0.000000  0.000000\r\n"
      "  0.000000  0.000000  1.000000  0.000000\r\n"
      "  0.000000  0.000000  0.000000  1.000000\r\n";
  EXPECT_EQ(testsupport::read_file(dir_.file("a.ref")), want);
}

TEST_F(ViewFileTest, WrittenFilesReadBack) {
  services::ViewRecord v{};
  services::matrix_identity(v.matrix);
  services::matrix_rotate_xyz(v.matrix, 0.3, 0.2, -1.0);
  // The translation goes straight into elements 12 to 14 after the rotation, so these exact values
  // are the ones written.
  v.matrix[12] = 12.5f; v.matrix[13] = -3.25f; v.matrix[14] = 0.125f;
  // The source comes first and the result second, and 0 means success. A failed inversion ends the
  // test here because the later comparisons would have no meaning.
  ASSERT_EQ(services::matrix_invert(v.matrix, v.inverse), 0);
  const float pairs[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(v.pairs, pairs, sizeof pairs);
  ASSERT_EQ(services::view_file_write(dir_.sys("v.trn"), v), Status::Ok);
  services::ViewRecord r{};
  ASSERT_EQ(services::view_file_read(dir_.sys("v.trn"), r), Status::Ok);
  for (int i = 0; i < 16; ++i) {
    // Six decimals can be off by half of the last digit, 5e-7, and the float itself is rounded
    // again on reading, so the matrices are compared within 1e-6. The pairs are small whole
    // numbers and lose nothing.
    EXPECT_NEAR(r.matrix[i], v.matrix[i], 1e-6) << i;
    EXPECT_NEAR(r.inverse[i], v.inverse[i], 1e-6) << i;
  }
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(r.pairs[i], pairs[i]);

  float mi[32];
  services::matrix_copy(v.matrix, mi);
  // The axis-system calls take one array of 32 floats: the matrix in elements 0 to 15 and its
  // inverse in 16 to 31.
  services::matrix_copy(v.inverse, mi + 16);
  ASSERT_EQ(services::axis_file_write(dir_.sys("v.ref"), mi), Status::Ok);
  float back[32];
  ASSERT_EQ(services::axis_file_read(dir_.sys("v.ref"), back), Status::Ok);
  for (int i = 0; i < 32; ++i) EXPECT_NEAR(back[i], mi[i], 1e-6) << i;
}

TEST_F(ViewFileTest, ReaderTakesLineFeedsAndFreeFormatNumbers) {
  // Line feeds alone, tabs, signs, exponents and no decimals.
  const std::string text =
      "1\n"
      "1 0 0 +1e1\n0\t1 0 -2.5\n0 0 1 .5\n0 0 0 1\n"
      "1 0 0 -10\n0 1 0 2.5E0\n0 0 1 -0.5\n0 0 0 1\n"
      "1 2\n3 4\n5 6";
  services::ViewRecord r{};
  ASSERT_EQ(services::view_file_read(put("lf.trn", text), r), Status::Ok);
  // The fourth number of the first matrix line, "+1e1", lands in element 12: the reader turns
  // lines back into columns just as the writer does.
  EXPECT_FLOAT_EQ(r.matrix[12], 10.0f);
  EXPECT_FLOAT_EQ(r.matrix[13], -2.5f);
  EXPECT_FLOAT_EQ(r.matrix[14], 0.5f);
  EXPECT_FLOAT_EQ(r.inverse[13], 2.5f);
  EXPECT_FLOAT_EQ(r.pairs[5], 6.0f);
}

TEST_F(ViewFileTest, BadFilesGiveTheirStatuses) {
  // The flag is 1 although both matrices are identities, and this file must read as Ok.
  const std::string good = std::string("  1\r\n") + kIdentityLines + kIdentityLines +
                           "  1.0  2.0\r\n  3.0  4.0\r\n  5.0  6.0\r\n";
  std::string two_numbers = good;
  // The search stops at the first match, so the second line of the first matrix is cut to two
  // numbers and its line end stays. The reader must refuse the short line and not fill it up from
  // the next one.
  two_numbers.replace(two_numbers.find("  0.000000  1.000000  0.000000  0.000000"), 40,
                      "  0.000000  1.000000");
  std::string one_pair_short = good;
  // The replaced text "  5.0  6.0" is 10 characters long, which leaves a single number on the last
  // pair line.
  one_pair_short.replace(one_pair_short.find("  5.0  6.0"), 10, "  5.0");
  struct Case { const char* what; const char* file; std::string text; Status status; };
  const Case cases[] = {
      {"good", "good.trn", good, Status::Ok},
      {"two numbers on a matrix line", "two.trn", two_numbers, Status::ReadError},
      {"one number on a pair line", "pair.trn", one_pair_short, Status::ReadError},
      {"pair lines missing", "cut.trn", good.substr(0, good.find("  1.0  2.0")), Status::ReadError},
      {"empty", "empty.trn", "", Status::ReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    services::ViewRecord r{};
    EXPECT_EQ(services::view_file_read(put(c.file, c.text), r), c.status);
  }
  services::ViewRecord r{};
  // A path that does not exist gives NotFound. The directory below does exist but cannot be read
  // as a view, so it gives ReadError.
  EXPECT_EQ(services::view_file_read(dir_.sys("missing.trn"), r), Status::NotFound);
  // make_directory gives a result that tests false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(services::os::make_directory(dir_.sys("adir")));
  EXPECT_EQ(services::view_file_read(dir_.sys("adir"), r), Status::ReadError);

  // The axis-system file needs only the flag and matrix lines.
  float mi[32];
  // The cut falls before the first pair line: "  1.0  2.0" cannot match earlier, because the
  // matrix lines go on with "  1.000000". The same text is a ReadError for a view in the table
  // above.
  EXPECT_EQ(services::axis_file_read(put("ok.ref", good.substr(0, good.find("  1.0  2.0"))), mi),
            Status::Ok);
  EXPECT_EQ(services::axis_file_read(put("two.ref", two_numbers), mi), Status::ReadError);
  EXPECT_EQ(services::axis_file_read(dir_.sys("missing.ref"), mi), Status::NotFound);
}

TEST_F(ViewFileTest, FailedReadLeavesTheRecordAsItWas) {
  services::ViewRecord r = identity_view();
  r.pairs[0] = 42.0f;
  // Four lines of nines make a complete first matrix, and the fifth line is short. A reader that
  // filled the record while parsing would have left 9 in matrix[0] by then, so results may reach
  // the record only once the whole file has been accepted.
  const std::string text = std::string("1\n") + "9 9 9 9\n9 9 9 9\n9 9 9 9\n9 9 9 9\n" + "9 9\n";
  EXPECT_EQ(services::view_file_read(put("part.trn", text), r), Status::ReadError);
  EXPECT_FLOAT_EQ(r.matrix[0], 1.0f);
  EXPECT_FLOAT_EQ(r.pairs[0], 42.0f);
}

TEST_F(ViewFileTest, WriteIntoAMissingDirectoryFails) {
  const services::ViewRecord v = identity_view();
  // The writer does not create directories on the way to the file.
  EXPECT_EQ(services::view_file_write(dir_.sys("no/such/dir/v.trn"), v), Status::WriteError);
  float mi[32] = {};
  EXPECT_EQ(services::axis_file_write(dir_.sys("no/such/dir/a.ref"), mi), Status::WriteError);
}

TEST_F(ViewFileTest, ObjectFormsUseTheKindPatterns) {
  // A view's pattern puts $KVLDATA under $KVLZONE, so with "data" here the object "top" becomes
  // data/top.trn below the test directory.
  services::os::set_env("KVLZONE", dir_.sys());
  services::os::set_env("KVLDATA", "data");
  ASSERT_FALSE(services::os::make_directory(dir_.sys("data")));
  const services::ViewRecord v = identity_view();
  ASSERT_EQ(services::view_write("top", v), Status::Ok);
  EXPECT_TRUE(testsupport::file_exists(dir_.file("data/top.trn")));
  services::ViewRecord r{};
  EXPECT_EQ(services::view_read("top", r), Status::Ok);
  EXPECT_EQ(services::view_read("absent", r), Status::NotFound);
  // The axis-system pattern starts at $KVLDATA without the zone, so the variable has to hold the
  // full path before the axis calls. With the bare "data" they would look below the current
  // directory.
  services::os::set_env("KVLDATA", dir_.sys("data"));
  float mi[32];
  services::matrix_identity(mi);
  services::matrix_identity(mi + 16);
  ASSERT_EQ(services::axis_write("frame", mi), Status::Ok);
  EXPECT_TRUE(testsupport::file_exists(dir_.file("data/frame.ref")));
  EXPECT_EQ(services::axis_read("frame", mi), Status::Ok);
  services::os::unset_env("KVLZONE");
  services::os::unset_env("KVLDATA");
}

// ---------------------------------------------------------------------------
// Text helpers.

TEST(FrameText, LinesLoseTheirEndsAndAreCutAt127) {
  const std::string long_line(130, 'x');
  // The input mixes both kinds of line end. The lone "\r\n" must give an empty line and not
  // vanish, and the last line needs no end at all.
  const auto lines = services::frame_text_lines("a\r\nb\n\r\n" + long_line + "\nlast");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "b");
  EXPECT_EQ(lines[2], "");
  // The three characters beyond 127 are dropped and do not become a line of their own, otherwise
  // the count would be six.
  EXPECT_EQ(lines[3], std::string(127, 'x'));
  EXPECT_EQ(lines[4], "last");
}

TEST(FrameText, FloatsAreScannedAsScanfWould) {
  struct Case { const char* line; int count; float first; };
  // Scanning stops at the first thing that is not a number, and the count tells how many came
  // before it. A comma does not separate, so "1,2,3,4" gives 1, while "1-2 3 4" gives four because
  // the sign starts a new number. "nan" and a value too large for a float such as 1e50 also stop
  // the scan.
  const Case cases[] = {
      {"1 2 3 4", 4, 1},       {"  -1.5e2\t2 3 4 5", 4, -150}, {"+.5 1 2", 3, 0.5f},
      {"1,2,3,4", 1, 1},       {"", 0, 0},                     {"abc 1", 0, 0},
      {"1 nan 2 3", 1, 1},     {"1e50 1 1 1", 0, 0},           {"5. 6", 2, 5},
      {"1-2 3 4", 4, 1},       {"--1", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    float v[4] = {};
    // The last argument limits the values stored: the row with five numbers still counts 4, which
    // is all the array can hold.
    EXPECT_EQ(services::scan_floats(c.line, v, 4), c.count);
    if (c.count > 0) {
      EXPECT_FLOAT_EQ(v[0], c.first);
    }
  }
}

}  // namespace
