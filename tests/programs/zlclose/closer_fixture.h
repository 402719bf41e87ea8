// The closer run as the host starts it: a zone and exchange directory with
// the message texts and opt01, the real executable, its files read back.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/contour_records.h"
#include "tests/support/zone_fixture.h"

namespace closertest {

using testsupport::ContourFile;
using testsupport::ContourPoint;
using testsupport::read_file;
using testsupport::write_file;

inline constexpr float kZ = 5.0f;
inline const std::string kTitle = "Closing of the z-level contours";

inline std::vector<ContourPoint> line(std::initializer_list<std::pair<float, float>> xy, std::int32_t v) {
  std::vector<ContourPoint> pts;
  for (auto [x, y] : xy) pts.push_back({x, y, kZ, v});
  return pts;
}

// Three quarters of the circle (cx, cy, r) in 12 intervals, counter-clockwise
// (or clockwise) from angle 0.
inline std::vector<ContourPoint> arc(float cx, float cy, float r, bool ccw, std::int32_t v) {
  std::vector<ContourPoint> pts;
  for (int i = 0; i <= 12; ++i) {
    const double a = (ccw ? 1.0 : -1.0) * 1.5 * 3.14159265358979 * i / 12.0;
    pts.push_back({static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a)), kZ, v});
  }
  return pts;
}

// The points of a run as the final closing writes them: level number as the
// fourth value.
inline std::vector<ContourPoint> as_level(std::vector<ContourPoint> pts, std::int32_t N) {
  for (ContourPoint& p : pts) p.v = N;
  return pts;
}

class CloserRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Message texts: line 41 and line 178 of the general texts.
    std::string textg;
    for (int n = 1; n <= 180; ++n) {
      textg += n == 178 ? kTitle : n == 41 ? std::string("Contour cannot be closed") : "text " + std::to_string(n);
      textg += "\r\n";
    }
    write_file(zone.environment().at("KVLHOME") + "/textg.eng", textg);
    write_tmp("opt01", " 1.00 0.02 1 0\r\n");
  }

  void write_tmp(const std::string& name, const std::string& bytes) { write_file(zone.tmp(name), bytes); }
  std::string tmp(const std::string& name) const { return read_file(zone.tmp(name)); }
  bool has(const std::string& name) const { return testsupport::file_exists(zone.tmp(name)); }
  void levels(int count, const std::string& name = "level.tmp") {
    std::string text;
    for (int n = 1; n <= count; ++n) text += "         " + std::to_string(n) + "     " + std::to_string(5 * n) + ".0\r\n";
    write_tmp(name, text);
  }
  testsupport::RunResult run() {
    testsupport::RunResult r = zone.run(KVL_PROGRAM_ZLCLOSE);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r;
  }

  testsupport::ZoneFixture zone;
};

}  // namespace closertest
