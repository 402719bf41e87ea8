// Chaining passes in a test's own exchange directory: $TMP is its tmp/, and
// the channels and the closer's tables start anew with D = 1.
#pragma once

#include <filesystem>

#include "programs/zlclose/chaining.h"
#include "services/channels.h"
#include "services/environ.h"
#include "tests/support/env_fixture.h"

namespace closertest {

class PassTest : public testsupport::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    std::filesystem::create_directories(dir.file("tmp"));
    set("KVLTMPDIR", dir.file("tmp"));
    services::env::reset_for_tests();
    reset();
  }
  void TearDown() override {
    reset();
    EnvTest::TearDown();
  }
  static void reset() {
    services::channels::reset_for_tests();
    zlclose::chaining::reset_for_tests();
    zlclose::closer_state().D = 1.0f;
  }
};

}  // namespace closertest
