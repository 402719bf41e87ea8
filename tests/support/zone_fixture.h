// A temporary zone and exchange directory with the host's input files for a
// program run: environment files, operation parameters, the tool's level and
// safety-height files, and framed section files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

/// One section: its position and its points (s, z); z 99999 is a break.
struct SectionData {
  float position = 0.0f;
  std::vector<std::pair<float, float>> points;
};

class ZoneFixture {
 public:
  ZoneFixture();

  /// Native paths of the zone and exchange directories.
  std::string zone(std::string_view name = {}) const;
  std::string tmp(std::string_view name = {}) const;

  /// The child's environment (zone, exchange directory, units, installation).
  std::map<std::string, std::string> environment() const;

  /// $TMP/outil.par: 140 value lines "(F14.5)   : n", parameters not given are 0.
  void write_parameters(const std::map<int, float>& values);
  /// $KVLZONE/outil<N>.niv: one line per triplet (top, bottom, step).
  void write_level_file(std::int32_t tool, const std::vector<std::vector<float>>& triplets);
  /// $KVLZONE/outil<N>.zma: the safety height.
  void write_safety_height(std::int32_t tool, float zsafe);
  /// $TMP/usi.x (y_file false) or $TMP/usi.y: header, sections, end records.
  void write_sections(bool y_file, const std::vector<SectionData>& sections);
  /// The general message texts (textg.eng): line n holds texts[n], the other
  /// lines up to `lines` hold "text n".
  void write_general_texts(const std::map<int, std::string>& texts, int lines = 200);
  /// An empty switch file.
  void touch(const std::string& path);

  /// Runs the program with stdin at its end.
  RunResult run(const std::string& program) const;

 private:
  TempDir dir_;
};

/// Framed-file bytes of records of 4-byte values (bytes as given).
std::string framed_bytes(const std::vector<std::string>& records);
/// The 4 bytes of a float / an int, least significant first.
std::string le_float(float v);
std::string le_int(std::int32_t v);

/// Decodes a framed file into its records' bytes; false when malformed.
bool framed_records(const std::string& bytes, std::vector<std::string>& records);

}  // namespace testsupport
