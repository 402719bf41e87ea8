// A test of the routines over a tool's files: a zone directory (KVLZONE) and
// an exchange directory (KVLTMPDIR) of its own, and the channel, journal, zone
// and unit tables started afresh before and after.
#pragma once

#include "calclib/units.h"
#include "records/journal.h"
#include "records/zone.h"
#include "services/channels.h"
#include "services/environ.h"
#include "tests/support/env_fixture.h"

#include <filesystem>

namespace testsupport {

class ToolZoneTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    std::filesystem::create_directories(dir.file("zone"));
    std::filesystem::create_directories(dir.file("tmp"));
    set("KVLZONE", dir.file("zone"));
    set("KVLTMPDIR", dir.file("tmp"));
    services::env::reset_for_tests();
    reset_modules();
  }
  void TearDown() override {
    reset_modules();
    EnvTest::TearDown();
  }
  static void reset_modules() {
    services::channels::reset_for_tests();
    records::journal::reset_for_tests();
    records::zone::reset_for_tests();
    calclib::units::reset_for_tests();
  }
};

}  // namespace testsupport
