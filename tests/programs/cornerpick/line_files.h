// Parallel-line input files for the corner finder's tests.
#pragma once

#include <string>
#include <vector>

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

}  // namespace cornerpick::testlines
