// Pocketpath test fixtures: the host's exchange files composed from their
// layouts (contours, 3-D points, pocket files, the pocket order table) and
// the point lines of a tool-path result file read back.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/framed_builder.h"

namespace pockettest {

inline constexpr int kLink = -1001, kEntry = -1002, kCut = -1003;

using XY = std::pair<float, float>;

/// A point line of the result file, "(3f10.3,i6)".
struct Pt {
  float x, y, z;
  int code;
};

inline std::string point_line(const Pt& p) {
  char b[64];
  std::snprintf(b, sizeof b, "%10.3f%10.3f%10.3f%6d", static_cast<double>(p.x), static_cast<double>(p.y),
                static_cast<double>(p.z), p.code);
  return b;
}

/// The lines of a text whose lines end with CR LF.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t e = text.find("\r\n", at);
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(at, e - at));
    at = e + 2;
  }
  return out;
}

/// The point lines of a tool-path result file (the header line skipped).
inline std::vector<Pt> points_of(const std::string& text) {
  std::vector<Pt> out;
  const auto lines = lines_of(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.size() < 36) continue;
    out.push_back({std::stof(l.substr(0, 10)), std::stof(l.substr(10, 10)), std::stof(l.substr(20, 10)),
                   std::stoi(l.substr(30, 6))});
  }
  return out;
}

inline int count_code(const std::vector<Pt>& pts, int code) {
  return static_cast<int>(std::count_if(pts.begin(), pts.end(), [&](const Pt& p) { return p.code == code; }));
}

/// Axis-parallel square from (x0, y0) with side a, counter-clockwise, closed.
inline std::vector<XY> small_square(float x0, float y0, float a) {
  return {{x0, y0}, {x0 + a, y0}, {x0 + a, y0 + a}, {x0, y0 + a}, {x0, y0}};
}

/// $TMP/inter.tmp: records x, y, z, int; a separator after each contour.
inline std::string inter_bytes(const std::vector<std::vector<XY>>& contours) {
  testsupport::FramedBuilder b;
  for (const auto& c : contours) {
    for (const auto& [x, y] : c) b.f32(x).f32(y).f32(0.0f).i32(0).end_record();
    b.f32(99999.0f).f32(0.0f).f32(0.0f).i32(0).end_record();
  }
  return b.bytes();
}

/// $TMP/iso2.dat: point lines along y = 0, 10, ..., 100 at height h, breaks between.
inline std::string iso_text(float h) {
  std::string s;
  char b[96];
  for (int j = 0; j <= 100; j += 10) {
    for (int i = 0; i <= 100; i += 10) {
      std::snprintf(b, sizeof b, " %d. %d. %g 0\r\n", i, j, static_cast<double>(h));
      s += b;
    }
    s += " 99999. 0. 0. 0\r\n";
  }
  return s;
}

/// A pocket file in the first layout: each ring opened by (99999, 0, 99999),
/// one more at the end.
inline std::string pocket_bytes(const std::vector<std::vector<XY>>& rings, float z) {
  testsupport::FramedBuilder b;
  for (const auto& r : rings) {
    b.f32(99999.0f).f32(0.0f).f32(99999.0f).end_record();
    for (const auto& [x, y] : r) b.f32(x).f32(y).f32(z).end_record();
  }
  b.f32(99999.0f).f32(0.0f).f32(99999.0f).end_record();
  return b.bytes();
}

/// The pocket order table: (1, n, level) for pockets 1..pockets.
inline std::string order_bytes(int pockets, float level) {
  testsupport::FramedBuilder b;
  for (int n = 1; n <= pockets; ++n) b.i32(1).i32(n).f32(level).end_record();
  return b.bytes();
}

}  // namespace pockettest
