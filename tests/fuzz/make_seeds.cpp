// Writes the seed corpus of every fuzz target from the fixture builders of
// the tests: fuzz_make_seeds <corpus dir> (tests/fuzz/corpus). The seeds are
// committed; run it again only when a format or a builder changes.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "services/channels.h"
#include "surface/sdtext.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/programs/zlclose/facebase_fixture.h"
#include "tests/records/keyed_fixture.h"
#include "tests/support/framed_builder.h"
#include "tests/support/params_builder.h"
#include "tests/support/record_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace {

using testsupport::ByteOrder;
using testsupport::FramedBuilder;
using testsupport::le_float;
using testsupport::le_int;
using testsupport::RecordFileBuilder;
using testsupport::SectionData;

// Builds small inputs in memory and writes each one to a file named after its seed, in a directory
// named after its target. main stores the corpus directory here first, because seed reads it on
// each call, and then runs the groups one after another. Targets that take several files get their
// parts through join, in the order in which the target lists its files. Well-formed seeds stand
// beside damaged ones, so that a fuzzer starts from both accepted and refused input.
std::string g_root;

// An existing directory is accepted by create_directories, so several seeds can share one target.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const std::filesystem::path dir = std::filesystem::path(g_root) / target;
  std::filesystem::create_directories(dir);
  testsupport::write_file((dir / name).string(), bytes);
}

// Puts the separator between parts only, so n parts give n - 1 separators. An empty last part
// still leaves its separator: join({a, ""}) is a followed by the separator, which marks the second
// file as present but empty.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += fuzz::kSeparator;
    out += parts[i];
  }
  return out;
}

// Framed section file: header (unused real, direction flag), then per
// section its position, its points (s, z) and the end record.
std::string sections(bool y_file, const std::vector<SectionData>& secs) {
  FramedBuilder b;
  // The flag is 1 for the y file and 0 for the x file; nothing else differs between the two for
  // the same sections.
  b.f32(0.0f).i32(y_file ? 1 : 0).end_record();
  for (const SectionData& s : secs) {
    b.f32(s.position).end_record();
    for (auto [p, z] : s.points) b.f32(p).f32(z).end_record();
    // Each section closes with its own end record, even one without points. A section of two
    // points therefore takes four records: position, two points, end.
    b.f32(99999.0f).f32(99999.0f).end_record();
  }
  return b.bytes();
}

// Profile of a plate 40 wide and 10 high, cut at position p, with its points in order from left to
// right. Strictly between -8 and 8 the cut crosses a pocket whose floor is at 4, so p = 0 gives
// eight points and p = 8 only the four of the outline. A vertical wall is two points with the same
// first coordinate.
SectionData plate(float p) {
  SectionData s{p, {{-20.0f, 0.0f}, {-20.0f, 10.0f}}};
  if (p > -8.0f && p < 8.0f) s.points.insert(s.points.end(), {{-8.0f, 10.0f}, {-8.0f, 4.0f}, {8.0f, 4.0f}, {8.0f, 10.0f}});
  s.points.insert(s.points.end(), {{20.0f, 10.0f}, {20.0f, 0.0f}});
  return s;
}

void channel_seeds() {
  seed("framed", "header_and_points", FramedBuilder().f32(2.0f).i32(1).end_record().f32(1.5f).f32(2.5f).f32(3.5f).i32(1)
                                          .end_record().text("outil12.res").end_record().f32(99999.0f).end_record().bytes());
  seed("framed", "long_record", FramedBuilder().fill(300, 'x').end_record().f32(1.0f).i32(7).end_record().bytes(false));
  seed("framed", "damaged_length", FramedBuilder().f32(1.0f).i32(2).end_record().raw(129).raw(4).raw(0).bytes());
  std::string direct;
  // Four values of four bytes make a record of 16 bytes, so the six records take 96 bytes. The 21
  // bytes kept for short_tail are one whole record and 5 bytes of the next.
  for (int i = 1; i <= 6; ++i) direct += le_float(static_cast<float>(i)) + le_int(i * 10) + le_int(-i) + le_float(0.5f);
  seed("direct", "records", direct);
  seed("direct", "short_tail", direct.substr(0, 21));

  testsupport::ParamsBuilder params(6);
  params.value(1, 1.5).value(2, -12.25).text(3, "abc").value(4, 99999.0);
  seed("text_fixed", "parameter_lines", params.bytes());
  // Spacing matters here. The first line fits I5,I6,I4,F8.2 as 12, 34, 5 and -89.25, and the third
  // fits I3,1X,A70 as 7 and its text.
  seed("text_fixed", "columns", "   12    34   5  -89.25 * c\r\n 0.10000000149012E+00-0.32500000000000E+08 1.0E-38\r\n"
                                "  7 a text of seventy columns\r\n-1.5D+00                  2.5E+00      1.25\r\n");
  // The first four lines follow the target's cycle of reads: three reals, then two integers with a
  // real and a double, then two texts and an integer, then one double. They also bring in commas,
  // quotes, a D exponent, a repeat count and the slash that ends a list.
  seed("text_free", "values", " 1.0 2.5 3\r\n 1, 2, 3.5, 4.5D0\r\n 'quoted text' word 5\r\n 3*1.0 /\r\n 2* ,7\r\n");
  // The second line meets the read that wants two integers and a real: its integers lie one past
  // either end of the 32-bit range, and 1e39 is above the largest float.
  seed("text_free", "bad_numbers", " 1.0.0 2e 3\r\n 2147483648 -2147483649 1e39\r\n 1.5 2 3\r\n");
}

void record_seeds() {
  using testsupport::text_value;
  // Each descriptor has to describe the bytes put before it: 001C is the leading character, 002C
  // the two-character key, and the last group the type of the value.
  seed("recfile", "typed_keys", RecordFileBuilder::sequential()
                                    .chars(" PJ").chars(text_value("project", 80)).end_record("001C 002C 001S ")
                                    .chars(" CN").i32(42).end_record("001C 002C 001I ")
                                    .chars(" EC").f32(2.5f).end_record("001C 002C 001R ")
                                    .bytes());
  seed("recfile", "big_endian", RecordFileBuilder::sequential(ByteOrder::Big)
                                    .chars(" EC").f32(2.5f).end_record("001C 002C 001R ")
                                    .i16(3).f64(1.25).counted("txt").end_record("001W 001D 001S ")
                                    .bytes());
  // The record length of 60 is 15 reals of four bytes. The values run from 0 to 44 without
  // repeats, so a value read back tells its record and its place.
  auto d = RecordFileBuilder::direct("015R ", 60);
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 15; ++k) d.f32(static_cast<float>(r * 15 + k));
    d.end_record();
  }
  seed("recfile", "direct_15R", d.bytes());
  // The count of 1000 stands after a single record, so a reader that trusts it runs past the data.
  seed("recfile", "count_past_records", RecordFileBuilder::sequential().chars(" CN").i32(1)
                                            .end_record("001C 002C 001I ").count(1000).bytes());

  // The last record starts with '*' where the others have a space, which gives the readers a
  // record with a different leading character.
  const std::string zone = RecordFileBuilder::sequential()
                               .chars(" PJ").chars(text_value("ABC", 80)).end_record("001C 002C 001S ")
                               .chars(" CN").i32(7).end_record("001C 002C 001I ")
                               .chars(" 05").chars(text_value("numeric five", 80)).end_record("001C 002C 001S ")
                               .chars("*PG").chars(text_value("deleted", 80)).end_record("001C 002C 001S ")
                               .bytes();
  const std::string journal = RecordFileBuilder::sequential()
                                  .chars(" PP").f32(1.0f).f32(2.0f).f32(3.0f).f32(4.0f).f32(5.0f)
                                  .end_record("001C 002C 005R ")
                                  .chars(" IP").chars(text_value("ip text", 80)).end_record("001C 002C 001S ")
                                  .chars(" CO").i32(1).i32(2).end_record("001C 002C 002I ")
                                  .chars(" 41").chars(text_value("25.5   outil.zma", 80)).end_record("001C 002C 001S ")
                                  .bytes();
  seed("keys", "zone_and_journal", join({zone, journal}));
  // The journal part is left empty, so this seed exercises the zone readers on big-endian data
  // alone.
  seed("keys", "big_endian_zone", join({RecordFileBuilder::sequential(ByteOrder::Big)
                                            .chars(" EC").f32(2.5f).end_record("001C 002C 001R ")
                                            .chars(" PJ").chars(text_value("big", 80)).end_record("001C 002C 001S ")
                                            .bytes(),
                                        ""}));
}

void parameter_seeds() {
  testsupport::ParamsBuilder op;
  op.value(1, 1.0).value(2, 3.0).value(5, 5.0).value(10, 2.5).value(18, 100.0).text(61, "name").label(1, "operation");
  testsupport::ParamsBuilder tool;
  tool.value(1, 2.0).value(3, 0.5).text(81, "tool text");
  seed("params", "operation_and_tool", join({op.bytes(), tool.bytes()}));
  testsupport::ParamsBuilder old(100);
  old.value(2, 1e38).raw(3, "  garbage line").lines(60);
  seed("params", "short_and_damaged", join({old.bytes(), ""}));

  seed("messages", "groups", "[var]\nA = 1\nB = +(00000000)x\n[path]\nENV = c:\\base\nPATH = +;d:\\more\n"
                             "[g]\nN = 1++2\n; comment\n[version]\nv = 2.6\n");
  // The three parts set the same key A to different values, and X1 is given its own name as its
  // value.
  seed("environ", "home_env_settings",
       join({"[var]\nA = $KVLHOME\\a\nX1 = $X1\n[path]\nENV = $KVLHOME\\..\\env\nTXT = $KVLHOME\n",
             "[var]\nA = env\nWINDOWS = 0\n[path]\nCFG = +;$KVLZONE\n", "[var]\nA = settings\n[path]\nENV = x\n"}));
  std::string textg, texte;
  // The second argument is the length of the text: "general text " has 13 characters, so one digit
  // makes 14 and two digits make 15. The error texts stop at 5 and keep a length of 12.
  for (int i = 1; i <= 40; ++i) textg += testsupport::message_line("general text " + std::to_string(i), 14 + (i > 9 ? 1 : 0)) + "\r\n";
  for (int i = 1; i <= 5; ++i) texte += testsupport::message_line("error text " + std::to_string(i), 12, i == 3) + "\r\n";
  seed("texts", "general_and_errors", join({textg, texte}));
}

void part_seeds() {
  zlclose::testing::FaceBaseFiles f;
  zlclose::testing::Element e;
  e.polygons = {zlclose::testing::rectangle(0.0f, 10.0f, 0.0f, 5.0f, 2.0f),
                zlclose::testing::rectangle(2.0f, 4.0f, 1.0f, 3.0f, 6.0f)};
  f.elements = {e};
  // The encoded element is a copy, so the plain one already in the list keeps its own settings
  // while both share the same polygons.
  zlclose::testing::Element enc = e;
  enc.encoded = true;
  enc.entity = 11;
  f.elements.push_back(enc);
  f.entity_states = {1.0f, 1.0f};
  // Building comes after the elements and states are set and before the byte strings are joined
  // below.
  f.build();
  seed("facebase", "two_elements", join({f.dim, f.res, f.part}));
  seed("partbase", "entities", join({f.part, RecordFileBuilder::direct("003R ", 12).f32(1.0f).f32(2.0f).f32(3.0f)
                                                  .end_record().f32(99999.0f).f32(0.0f).f32(0.0f).end_record().bytes()}));
  seed("levels", "triplets_and_zma", join({" 10. 2. 1.\r\n 1. 0. 0.25\r\n", " 25.5\r\n"}));
  // The first file has a word in place of a step, then a step of 1e-30 over a range of 2e38, a
  // quotient far beyond what a float can hold.
  seed("levels", "bad_lines", join({" 10. 2. x\r\n 1e38 -1e38 1e-30\r\n", "abc\r\n"}));
  seed("result", "header_and_points",
       "    2.00000     3\r\n   10.000    20.000     5.000 -1003\r\n   11.000    21.000     5.000 -1001\r\n"
       " 99999.990 99999.990 99999.990 -1006\r\n");
}

void surface_seeds() {
  seed("curves", "arc_and_line", "1 1 14 0.0\n0 1.57079633\n10\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n"
                                 "2 1 6 0.0\n0 0 0\n10 0 0\n# comment\n1 1 100 2.0\n3 1 2 0.0\n0 0\n1 1\n2 0\n");
  // The leading integers 2000000000 and -5 stand where the other seed has small positive ones.
  seed("curves", "bad_counts", "2000000000 1 6 0.0\n0 0 0\n-5 1 2 0.0\n0 0\n");

  testsupport::TempDir dir;
  const std::string file = dir.file("sd.txt");
  // A nonzero result means the channel did not open, and the function returns before writing
  // either sdtext seed.
  if (services::channel_open_text(9, file, services::OpenAs::New)) return;
  std::int32_t ok = 0;
  // The header has to agree with the values after it, since the sdtext target takes integers for
  // an odd first number and reals for an even one, with the second as their count. Here 1 and 3
  // announce the three integers, and below 2 and 2 announce the two reals.
  surface::sdwsep(9, 1, 3, 4, 2.5f, ok);
  const std::int32_t ints[3] = {1, -20, 300};
  surface::sdwni(9, ints, 3, ok);
  surface::sdwse4(9, 2, 2, 1, 10.0f, ok);
  const float reals[2] = {0.5f, -3.25e7f};
  surface::sdwnr(9, reals, 2, ok);
  (void)services::channel_close(9);
  // The file is read back only after the channel is closed, so that text still held in a buffer is
  // included.
  seed("sdtext", "written", "# comment line\n" + testsupport::read_file(file));
  seed("sdtext", "damaged", "    1    3   4    2.50 * x\n     1   abc\n");
}

void section_seeds() {
  std::vector<SectionData> secs;
  // All five positions lie inside the pocket, so each section has eight points.
  for (float p : {-6.0f, -3.0f, 0.0f, 3.0f, 6.0f}) secs.push_back(plate(p));
  seed("sections", "plates", join({sections(false, secs), sections(true, secs)}));
  // The 99999 of the end record turns up here as a height in the middle of a section and as the
  // position of a section without points, with a normal section still following.
  const std::vector<SectionData> broken = {{0.0f, {{-10.0f, 0.5f}, {-2.0f, 0.5f}, {0.0f, 99999.0f}, {2.0f, 0.5f}}},
                                           {99999.0f, {}},
                                           {1.0f, {{-10.0f, 0.0f}, {0.0f, 10.0f}, {10.0f, 0.0f}}}};
  seed("sections", "breaks_and_empty", join({sections(false, broken), sections(true, broken)}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds <corpus dir>\n");
    return 2;
  }
  // Set before the first group runs; with an empty root the seeds would land under the current
  // directory.
  g_root = argv[1];
  channel_seeds();
  record_seeds();
  parameter_seeds();
  part_seeds();
  surface_seeds();
  section_seeds();
  return 0;
}

