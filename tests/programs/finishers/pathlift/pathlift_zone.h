// The zone of the pathlift run tests: parameters, safety height, a face
// base of two faces (z 0 and z 20) with its part base, and the host's path.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/programs/zlclose/facebase_fixture.h"
#include "tests/support/record_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace pathlift::testing {

// Parameters: tool 1, radius 3 (R0 3, Rb 5, r 1), P(18) 1, link lift 2.
// Safety height 8; the part's box tops at 20, so zsafe = max(8, 20 + 5 + 2)
// = 27 and zref = 28. Over the lower face (z 0) the drop lifts to
// 0 + 5 + 1 + L + R0 = 11, over the upper face (z 20) to 31.
inline constexpr float kZsafe = 27.0f;
inline constexpr float kZref = 28.0f;
inline constexpr float kOverUpper = 31.0f;
inline constexpr float kSampleTol = 0.1f;

inline std::string header_line(float value) {
  char b[64];
  std::snprintf(b, sizeof b, "%10.2f%10d%10d%6d\r\n", static_cast<double>(value), 0, 0, 0);
  return b;
}

inline std::string point_line(float x, float y, float z, int code) {
  char b[80];
  std::snprintf(b, sizeof b, x > 90000.0f ? "%10.2f%10.2f%10.2f%6d\r\n" : "%10.3f%10.3f%10.3f%6d\r\n",
                static_cast<double>(x), static_cast<double>(y), static_cast<double>(z), code);
  return b;
}

inline void write_parameters(testsupport::ZoneFixture& zf) {
  zf.write_parameters({{1, 1.0f}, {2, 1.0f}, {3, 3.0f}, {18, 1.0f}, {20, 2.0f}, {44, 3.0f}});
}

inline void write_safety_height(testsupport::ZoneFixture& zf) { zf.write_safety_height(1, 8.0f); }

// Lower face z = 0 for x up to 50, upper face z = 20 beyond; the part
// base's only entity (10) is active and its points span the same box.
inline void write_face_base(const testsupport::ZoneFixture& zf, float active = 1.0f) {
  zlclose::testing::Element lower, upper;
  lower.polygons = {zlclose::testing::rectangle(-100.0f, 50.0f, -50.0f, 50.0f, 0.0f)};
  upper.polygons = {zlclose::testing::rectangle(50.0f, 150.0f, -50.0f, 50.0f, 20.0f)};
  zlclose::testing::FaceBaseFiles f;
  f.elements = {lower, upper};
  f.build();
  testsupport::write_file(zf.zone("base.dim"), f.dim);
  testsupport::write_file(zf.zone("base.res"), f.res);

  constexpr float E = calclib::kSequenceEnd;
  auto part = testsupport::RecordFileBuilder::direct("012R ", 48);
  const float head[12] = {10, 1, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0};   // 10 records, base 8 of 4
  for (float v : head) part.f32(v);
  part.end_record();
  for (int i = 2; i <= 9; ++i) {
    for (int k = 0; k < 12; ++k) part.f32(0.0f);
    part.end_record();
  }
  const float entity[12] = {1, 0, active, 0, 0, 0, 0, 2, 0, 0, 0, 0};   // type 1, active (1), points from 2
  for (float v : entity) part.f32(v);
  part.end_record();
  testsupport::write_file(zf.zone("basepart.bas"), part.bytes());

  auto visu = testsupport::RecordFileBuilder::direct("003R ", 12);
  for (const auto& p : std::vector<std::vector<float>>{{E, E, E}, {-100, -50, 0}, {150, 50, 20}, {E, E, E}}) {
    for (float v : p) visu.f32(v);
    visu.end_record();
  }
  testsupport::write_file(zf.zone("basevisu.bas"), visu.bytes());
}

// Two contours joined by link moves; the header value 3.00 is the writer's.
inline std::string host_path() {
  return header_line(3.0f) + point_line(99999.99f, 99999.99f, 99999.99f, -1008) +
         point_line(0, 0, 0, -1002) + point_line(20, 0, 0, -1003) + point_line(20, 10, 0.5f, -1003) +
         point_line(99999.99f, 99999.99f, 99999.99f, -1006) +
         point_line(20, 10, 1, -1001) +    // horizontal over the lower face
         point_line(40, 10, 1, -1001) +
         point_line(40, 10, 40, -1001) +   // above zref: stays
         point_line(40, 10, 0, -1002) + point_line(40, 30, 0, -1003) +
         point_line(30, 30, 1, -1001) +    // horizontal across the step
         point_line(90, 30, 1, -1001) + point_line(90, 30, 20, -1003);
}

// The safety height in the .zma file, NaN when it does not read.
inline float zma_height(const testsupport::ZoneFixture& zf) {
  float v = 0.0f;
  const std::string name = zf.zone("outil1.zma");
  const std::string text = std::filesystem::exists(name) ? testsupport::read_file(name) : "";
  return std::sscanf(text.c_str(), "%f", &v) == 1 ? v : std::nanf("");
}

// Every key-41 value held in the tool's journal (the text of each record,
// a number before "   outil.zma").
inline std::vector<float> key41_heights(const testsupport::ZoneFixture& zf) {
  std::vector<float> out;
  if (!std::filesystem::exists(zf.zone("outil1.inf"))) return out;
  const std::string bytes = testsupport::read_file(zf.zone("outil1.inf"));
  const std::string tag = "   outil.zma";
  for (std::size_t at = bytes.find(tag); at != std::string::npos; at = bytes.find(tag, at + 1)) {
    std::size_t from = at;
    while (from > 0 && std::strchr("0123456789.-+E", bytes[from - 1]) != nullptr) --from;
    out.push_back(std::stof(bytes.substr(from, at - from)));
  }
  return out;
}

/// Files of the directory named after `file` and a further dot (scratch
/// files of a new version of it, "<file>.<pid>.tmp").
inline std::vector<std::string> scratch_files(const std::string& file) {
  std::vector<std::string> out;
  const std::filesystem::path p(file);
  const std::string prefix = p.filename().string() + ".";
  for (const auto& e : std::filesystem::directory_iterator(p.parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  return out;
}

/// The whole zone of a run: parameters, safety height, face base, path.
inline void write_zone(testsupport::ZoneFixture& zf) {
  write_parameters(zf);
  write_safety_height(zf);
  write_face_base(zf);
  testsupport::write_file(zf.zone("outil1.res"), host_path());
}

}  // namespace pathlift::testing
