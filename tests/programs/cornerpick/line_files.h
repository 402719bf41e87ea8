// Parallel-line input files for the corner finder's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "programs/cornerpick/concavity.h"
#include "programs/cornerpick/cornerpick_program.h"
#include "services/channels.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace cornerpick::testlines {

/// One parallel line: its coordinate and its points.
struct Line {
  float c = 0.0f;
  std::vector<float> x;
  std::vector<float> z;
};

/// The framed records of the lines (without the header): per line its
/// start, its points and its end record.
inline std::string usi_records(const std::vector<Line>& lines) {
  using testsupport::le_float;
  std::vector<std::string> recs;
  for (const Line& l : lines) {
    recs.push_back(le_float(l.c));
    for (std::size_t k = 0; k < l.x.size(); ++k) recs.push_back(le_float(l.x[k]) + le_float(l.z[k]));
    recs.push_back(le_float(99999.0f) + le_float(99999.0f));
  }
  return testsupport::framed_bytes(recs);
}

/// The module table's constants for a run of the split and the line loop,
/// and their channels opened: the input, the scratch files `tag`1.tmp to
/// `tag`3.tmp and the output `tag`.usi in dir, whose path is returned.
inline std::string open_loop(const testsupport::TempDir& dir, const std::string& input, const RunConstants& k,
                             float top, bool pardv, const std::string& tag) {
  CornerTables& t = corner_tables();
  t.top = top;
  t.lift = k.lift;
  t.band = k.band;
  t.r2 = k.r2;
  t.p7 = 0.7f;
  t.pardv = pardv;
  EXPECT_FALSE(services::channel_open_framed(kInputChannel, input, services::OpenAs::Existing));
  EXPECT_FALSE(services::channel_open_direct(kLineChannel, dir.file(tag + "1.tmp"), 16));
  EXPECT_FALSE(services::channel_open_direct(kPointChannel, dir.file(tag + "2.tmp"), 8));
  EXPECT_FALSE(services::channel_open_direct(kOverflowChannel, dir.file(tag + "3.tmp"), 8));
  const std::string out = dir.file(tag + ".usi");
  EXPECT_FALSE(services::channel_open_framed(kOutputChannel, out, services::OpenAs::New));
  return out;
}

/// A zone for a run of the program on tool 3's lines (outil3.usi, which
/// the caller writes): texts, parameters (radius 5, value 7 at 1, value 18
/// at 100) and the options of a run in it.
inline testsupport::RunOptions program_zone(testsupport::ZoneFixture& fx) {
  const auto env = fx.environment();
  std::filesystem::create_directories(env.at("KVLHOME") + "/cfg");
  fx.write_general_texts({});
  fx.write_parameters({{1, 1.0f}, {2, 3.0f}, {5, 5.0f}, {7, 1.0f}, {18, 100.0f}});
  testsupport::RunOptions o;
  o.env = env;
  o.env["CFGPATH"] = env.at("KVLHOME") + "/cfg";
  return o;
}

}  // namespace cornerpick::testlines
