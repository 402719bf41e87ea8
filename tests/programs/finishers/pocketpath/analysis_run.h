// The analysis stage run in the test's process on inputs written into a zone
// fixture, and what it leaves: the files of the exchange directory by name,
// the pocket count and the contour table bit for bit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "calclib/params.h"
#include "calclib/polygons.h"
#include "programs/finishers/pocketpath/pocketpath.h"
#include "services/channels.h"
#include "services/dirfuns.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace pockettest {

/// Empties the exchange directory, writes the operation's parameters (its
/// zone copy too), the stage's switch, the contour records `inter` and the
/// 3-D point lines `iso`, clears the tables, calls `before` and runs the
/// stage; the pocket count.
inline std::int32_t run_analysis(testsupport::ZoneFixture& zone, const std::string& inter, const std::string& iso,
                                 const std::function<void()>& before = {}) {
  for (const auto& e : std::filesystem::directory_iterator(zone.tmp(""))) std::filesystem::remove(e.path());
  zone.write_parameters({{1, 1}, {2, 1}, {3, 2}, {38, 0}, {42, 0}, {50, 3}});
  testsupport::write_file(zone.zone("outil1.par"), testsupport::read_file(zone.tmp("outil.par")));
  zone.touch(zone.tmp("pocket.tmp"));
  testsupport::write_file(zone.tmp("iso2.dat"), iso);
  testsupport::write_file(zone.tmp("inter.tmp"), inter);
  services::channels::reset_for_tests();
  services::dirfuns::reset_for_tests();
  calclib::params::reset_for_tests();
  calclib::polygons::reset_for_tests();
  pocketpath::tables::reset_for_tests();
  if (before) before();
  std::int32_t count = 0;
  pocketpath::anapoc(count);
  return count;
}

/// Every file of the exchange directory by name, with "(count)" the pocket
/// count and "(contours)" the contour table bit for bit (centres and senses
/// that no file shows).
inline std::map<std::string, std::string> analysis_files(const testsupport::ZoneFixture& zone, std::int32_t count) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(zone.tmp(""))) {
    files[e.path().filename().string()] = testsupport::read_file(e.path().string());
  }
  files["(count)"] = std::to_string(count);
  std::string table;
  for (const auto& f : pocketpath::analysis::contours_for_tests()) {
    table.append(reinterpret_cast<const char*>(&f.first), 2 * sizeof(std::int32_t));
    table.append(reinterpret_cast<const char*>(&f.level), 8 * sizeof(float));
    table.append(reinterpret_cast<const char*>(&f.orient), sizeof f.orient);
    table.push_back(f.accepted ? 'a' : 'r');
  }
  files["(contours)"] = table;
  return files;
}

}  // namespace pockettest
