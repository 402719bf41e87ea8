// Ring-file fixtures: framed files of (x, y, z) float records composed from
// the format description, and the records of a file read back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/framed_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace ringtest {

struct Rec {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  bool operator==(const Rec&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rec& r) {
  return os << "(" << r.x << ", " << r.y << ", " << r.z << ")";
}

constexpr float kSep = 99999.0f;

inline Rec sep(float z) { return {kSep, kSep, z}; }

/// The bytes of a framed file of (x, y, z) records.
inline std::string framed(const std::vector<Rec>& recs) {
  testsupport::FramedBuilder b;
  for (const Rec& r : recs) b.f32(r.x).f32(r.y).f32(r.z).end_record();
  return b.bytes();
}

/// The records of a framed file of (x, y, z) records; fails the test when the
/// file is not one.
inline std::vector<Rec> records_of(const std::string& path) {
  std::vector<std::string> raw;
  std::vector<Rec> out;
  const std::string bytes = testsupport::read_file(path);
  EXPECT_TRUE(testsupport::framed_records(bytes, raw)) << path;
  for (const std::string& r : raw) {
    EXPECT_EQ(r.size(), 12u) << path;
    if (r.size() != 12u) continue;
    Rec v;
    std::memcpy(&v.x, r.data(), 4);
    std::memcpy(&v.y, r.data() + 4, 4);
    std::memcpy(&v.z, r.data() + 8, 4);
    out.push_back(v);
  }
  return out;
}

/// A closed polygon's points (x, y, 0), its first point repeated at the end.
inline std::vector<Rec> closed(const std::vector<std::pair<float, float>>& pts) {
  std::vector<Rec> out;
  for (auto [x, y] : pts) out.push_back({x, y, 0.0f});
  out.push_back({pts.front().first, pts.front().second, 0.0f});
  return out;
}

/// Axis-parallel square from (x0, y0) with side a, counter-clockwise
/// (ccw true) or clockwise, starting at its lower-left corner.
inline std::vector<Rec> square(float x0, float y0, float a, bool ccw) {
  if (ccw) return closed({{x0, y0}, {x0 + a, y0}, {x0 + a, y0 + a}, {x0, y0 + a}});
  return closed({{x0, y0}, {x0, y0 + a}, {x0 + a, y0 + a}, {x0 + a, y0}});
}

/// Curves separated by (99999, 99999, 99999), with one before the first and
/// one after the last.
inline std::vector<Rec> curves(const std::vector<std::vector<Rec>>& list) {
  std::vector<Rec> out{sep(kSep)};
  for (const auto& c : list) {
    out.insert(out.end(), c.begin(), c.end());
    out.push_back(sep(kSep));
  }
  return out;
}

/// The numbers of a free-format text, in order.
inline std::vector<float> numbers_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<float> v;
  float f = 0.0f;
  while (in >> f) v.push_back(f);
  return v;
}

}  // namespace ringtest
