// A test that runs a program's routines inside the test process against a
// temporary zone: the zone's environment is set in the process and the
// service and calculation tables it touches start afresh.
#pragma once

#include "calclib/params.h"
#include "calclib/units.h"
#include "services/channels.h"
#include "services/environ.h"
#include "services/trterror.h"
#include "tests/support/env_fixture.h"
#include "tests/support/zone_fixture.h"

#include <string>

namespace testsupport {

class ZoneEnvTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    for (const auto& [name, value] : zone_.environment()) {
      if (name != "PATH") set(name, value);
    }
    services::env::reset_for_tests();
    services::channels::reset_for_tests();
    services::trterror::reset_for_tests();
    calclib::params::reset_for_tests();
    calclib::units::reset_for_tests();
  }
  void TearDown() override {
    services::channels::reset_for_tests();
    EnvTest::TearDown();
  }
  std::string tmp(const std::string& name) const { return zone_.tmp(name); }

  ZoneFixture zone_;
};

}  // namespace testsupport
