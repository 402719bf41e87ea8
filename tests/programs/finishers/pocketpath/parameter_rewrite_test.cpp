// The analysis stage rewrites $TMP/outil.par for the path stage: whichever
// write, rename or unlink of the run fails or ends it, the file is the host's
// or the rewritten one, whole.
#include <gtest/gtest.h>

#include <string>

#include "programs/finishers/pocketpath/pocketpath.h"
#include "tests/support/crash_faults.h"
#include "tests/programs/finishers/pocketpath/pocket_files.h"
#include "tests/support/zone_env_test.h"
#include "tests/support/zone_fixture.h"

namespace {

using testsupport::read_file;
using testsupport::write_file;

class ParameterRewrite : public testsupport::ZoneEnvTest {};

TEST_F(ParameterRewrite, TheParameterFileIsTheOldOrTheNewWhicheverCallFails) {
  zone_.write_parameters({{1, 1}, {2, 1}, {3, 2}, {38, 0}, {42, 0}, {50, 3}});
  const std::string host = read_file(tmp("outil.par"));
  write_file(zone_.zone("outil1.par"), host);
  zone_.touch(tmp("pocket.tmp"));
  auto prepare = [&] {
    write_file(tmp("outil.par"), host);
    write_file(tmp("iso2.dat"), pockettest::iso_text(5.0f));
    write_file(tmp("inter.tmp"), pockettest::inter_bytes({pockettest::small_square(0, 0, 100)}));
  };
  auto body = [] {
    pocketpath::tables::reset_for_tests();
    std::int32_t count = 0;
    pocketpath::anapoc(count);
  };
  std::string rewritten;
  (void)testsupport::file_stays_whole(tmp("outil.par"), host, prepare, body, rewritten);
}

}  // namespace
