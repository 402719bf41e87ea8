// pathlift's entry run in a forked child as its main runs it: the host's
// environment of the zone, the modules as at a program's start, then the run
// and its exit handlers. The console goes to a file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "calclib/partbase.h"
#include "calclib/units.h"
#include "programs/finishers/pathlift/pathlift.h"
#include "programs/zlclose/dropbase.h"
#include "programs/zlclose/facebase.h"
#include "records/journal.h"
#include "records/locks.h"
#include "records/recfile.h"
#include "services/channels.h"
#include "services/environ.h"
#include "services/exits.h"
#include "services/messages.h"
#include "services/platform.h"
#include "services/reperes.h"
#include "services/trterror.h"
#include "tests/support/zone_fixture.h"

namespace pathlift::testing {

// In a forked child: the host's environment of the zone, the modules as at
// a program's start, then the run and its exit handlers, as main ends.
inline int run_in_child(const testsupport::ZoneFixture& zf, const std::string& console_file) {
  ::clearenv();
  for (const auto& [name, value] : zf.environment()) services::os::set_env(name, value);
  const int console = ::open(console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(console, 1);
  ::dup2(console, 2);
  services::env::reset_for_tests();
  services::messages::reset_for_tests();
  services::channels::reset_for_tests();
  services::trterror::reset_for_tests();
  services::reperes::reset_for_tests();
  records::recfile::reset_for_tests();
  records::journal::reset_for_tests();
  calclib::partbase::reset_for_tests();
  calclib::units::reset_for_tests();
  zlclose::facebase::reset_for_tests();
  zlclose::dropbase::reset_for_tests();
  program::reset_for_tests();
  // A lock left by a child that ended at once is broken soon.
  records::locks::set_timings_for_tests({5, 20});
  const int status = run_pathlift();
  services::exit_run_handlers();
  return status;
}

}  // namespace pathlift::testing
