// A run whose operation parameters give a tool number that no integer holds
// (parameter 2 of 1e38, -3e9 or 2^31): the program stops with the logged
// message naming the value (status 0, erreur.tmp left), never converting it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/params_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace testsupport {

inline void expect_tool_number_refused(const std::string& program) {
  struct Case {
    const char* field;
    const char* shown;
  };
  for (const Case& c : {Case{"1.0E+38", "1e+38"}, Case{"-3.0E+09", "-3e+09"}, Case{"2147483648.", "2147483648."}}) {
    SCOPED_TRACE(c.field);
    ZoneFixture z;
    ParamsBuilder p;
    p.value(1, 1.0).value(3, 2.0).raw(2, std::string(14 - std::string(c.field).size(), ' ') + c.field + "   :   2");
    write_file(z.tmp("outil.par"), p.bytes());
    const RunResult r = z.run(program);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("tool number out of range in parameter 2: ") + c.shown +
                         "\nStop - Program terminated."),
              std::string::npos)
        << r.out << r.err;
    EXPECT_TRUE(file_exists(z.tmp("erreur.tmp")));
    EXPECT_EQ(r.err.find("floating-point"), std::string::npos) << r.err;
  }
}

}  // namespace testsupport
