// The two loops that every crash test runs: each write, rename or unlink
// failing (EIO) in turn, and the process ending at each call that changes the
// file system in turn.
#pragma once

#include "tests/support/crash_loop.h"

#include <vector>

namespace testsupport {

inline std::vector<crash::Fault> failures_and_kills() {
  crash::Fault failing;
  failing.calls = crash::kWrites | crash::Rename | crash::Unlink;
  failing.action = crash::Action::Fail;
  failing.error = EIO;
  crash::Fault ending;
  ending.calls = crash::kChanges;
  ending.action = crash::Action::Exit;
  return {failing, ending};
}

}  // namespace testsupport
