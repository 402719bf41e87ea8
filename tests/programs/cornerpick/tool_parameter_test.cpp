// The tool number of the corner finder comes from parameter 2: a value that
// no integer holds is refused before any output is made, with a message
// naming it, never converted.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

#ifdef KVL_PROGRAM_CORNERPICK

namespace {

TEST(CornerpickToolParameter, AValueNoIntegerHoldsIsRefusedWithAMessage) {
  struct Case {
    const char* field;  // parameter 2 as the file holds it
    const char* shown;
  };
  for (const Case& c : {Case{"1.0E+38", "1e+38"}, Case{"-3.0E+09", "-3e+09"}, Case{"2147483648.", "2147483648."}}) {
    SCOPED_TRACE(c.field);
    testsupport::ZoneFixture fx;
    fx.write_parameters({{1, 1.0f}, {5, 5.0f}, {18, 100.0f}});
    std::string par = testsupport::read_file(fx.tmp("outil.par"));
    const std::size_t line2 = par.find("\r\n") + 2;
    char value[16];
    std::snprintf(value, sizeof value, "%14s", c.field);
    par.replace(line2, 14, value);
    testsupport::write_file(fx.tmp("outil.par"), par);
    testsupport::write_file(fx.tmp("outil.usi"), "left by an earlier run");
    testsupport::RunOptions o;
    o.env = fx.environment();
    o.timeout_seconds = 60;
    const testsupport::RunResult r = testsupport::run_program(KVL_PROGRAM_CORNERPICK, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("cornerpick: tool number out of range in parameter 2: ") + c.shown +
                         "\nStop - Program terminated."),
              std::string::npos)
        << r.out << r.err;
    EXPECT_FALSE(testsupport::file_exists(fx.tmp("outil.usi")));
    EXPECT_EQ(r.err.find("floating-point"), std::string::npos) << r.err;
  }
}

}  // namespace

#endif
