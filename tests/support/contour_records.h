// Contour records of the closer's exchange files, composed from their format:
// framed sequential records of x, y, z (4-byte reals) and a 4-byte fourth
// value; the end record is (99999, 99999, 99999, integer 999).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/zone_fixture.h"

namespace testsupport {

struct ContourPoint {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  std::int32_t v = 0;
};

/// The 16 bytes of one contour record.
inline std::string contour_record(float x, float y, float z, std::int32_t v) {
  return le_float(x) + le_float(y) + le_float(z) + le_int(v);
}
inline std::string contour_record(const ContourPoint& p) { return contour_record(p.x, p.y, p.z, p.v); }
inline std::string contour_end() { return contour_record(99999.0f, 99999.0f, 99999.0f, 999); }

/// Builds the records of a contour file piece by piece.
class ContourFile {
 public:
  ContourFile& end() {
    records_.push_back(contour_end());
    return *this;
  }
  ContourFile& point(float x, float y, float z, std::int32_t v) {
    records_.push_back(contour_record(x, y, z, v));
    return *this;
  }
  ContourFile& points(const std::vector<ContourPoint>& pts) {
    for (const ContourPoint& p : pts) records_.push_back(contour_record(p));
    return *this;
  }
  /// A residue record: x, y, z only.
  ContourFile& residue(float x, float y, float z) {
    records_.push_back(le_float(x) + le_float(y) + le_float(z));
    return *this;
  }
  const std::vector<std::string>& records() const { return records_; }
  std::string bytes() const { return framed_bytes(records_); }

 private:
  std::vector<std::string> records_;
};

}  // namespace testsupport
