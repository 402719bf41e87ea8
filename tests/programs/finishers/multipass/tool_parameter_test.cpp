// Parameter 2 names the tool: a value no integer holds stops the run.
#include <gtest/gtest.h>

#include "tests/support/tool_parameter_check.h"

#ifdef KVL_PROGRAM_MULTIPASS
TEST(MultipassToolParameter, AValueNoIntegerHoldsStopsTheRunNamingIt) {
  testsupport::expect_tool_number_refused(KVL_PROGRAM_MULTIPASS);
}
#endif
