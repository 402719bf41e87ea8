// Lines of the tool-path result file composed from its layout, for the
// multipass tests: header "(F10.2,2I10,I6)", point "(3F10.3,I6)" (2 decimals
// when z >= 90000 or a coordinate <= -10000), markers at 99999.99.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mptest {

inline constexpr int kLink = -1001;
inline constexpr int kEntry = -1002;
inline constexpr int kCut = -1003;

struct Pt {
  float x, y, z;
  int code;
};

inline std::string header_line(float v) {
  char b[64];
  std::snprintf(b, sizeof b, "%10.2f%10d%10d%6d", static_cast<double>(v), 0, 0, 0);
  return b;
}

inline std::string point_line(const Pt& p) {
  const bool two = p.z >= 90000.0f || p.x <= -10000.0f || p.y <= -10000.0f || p.z <= -10000.0f;
  char b[64];
  std::snprintf(b, sizeof b, two ? "%10.2f%10.2f%10.2f%6d" : "%10.3f%10.3f%10.3f%6d", static_cast<double>(p.x),
                static_cast<double>(p.y), static_cast<double>(p.z), p.code);
  return b;
}

inline Pt marker(int code) { return Pt{99999.99f, 99999.99f, 99999.99f, code}; }

/// A line of a single pass with five decimals (CR LF ended), so that the
/// result file's rounding decides where ends touch and how lines are laid out.
inline std::string pass_line(double x, double y, double z, int code) {
  char b[96];
  std::snprintf(b, sizeof b, "%14.5f %14.5f %14.5f %6d\r\n", x, y, z, code);
  return b;
}

/// Point lines only, each ended by CR LF.
inline std::string point_text(const std::vector<Pt>& pts) {
  std::string s;
  for (const Pt& p : pts) s += point_line(p) + "\r\n";
  return s;
}

/// A whole result file: header, then the points.
inline std::string result_text(float v, const std::vector<Pt>& pts) {
  return header_line(v) + "\r\n" + point_text(pts);
}

/// The lines of a text (CR LF or LF ends), for line-by-line comparison.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace mptest
