// ringpath on small zones whose right answer is known: the travel order of
// pockets on an exact tie far from the start, a curve switch without a
// machining window, and the ring files replaced whole whatever call fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calclib/offset.h"
#include "programs/finishers/ringpath/ringpath.h"
#include "tests/support/crash_faults.h"
#include "tests/programs/finishers/ringpath/ring_files.h"
#include "tests/support/zone_env_test.h"
#include "tests/support/zone_fixture.h"

namespace {

using ringtest::curves;
using ringtest::framed;
using ringtest::numbers_of;
using ringtest::square;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

TEST(RingpathIndex, AnExactTieFarFromTheStartGoesToTheLaterPocket) {
  // The corners (0, 20) and (20, 0) lie at one distance, about 1.4e5, from
  // the start (-100000, -100000), where 0.001 is below the float spacing.
  testsupport::ZoneFixture z;
  z.write_parameters({{1, 1.0f}, {2, 1.0f}, {7, 2.0f}, {44, 3.0f}});
  write_file(z.tmp("courbe.bin"), framed(curves({square(0, 20, 10, true), square(20, 0, 10, true)})));
  const auto r = z.run(KVL_PROGRAM_RINGPATH);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(numbers_of(read_file(z.tmp("indice.dat"))),
            (std::vector<float>{2, 6, 2, 3, 20, 30, 0, 10, 1, 3, 0, 10, 20, 30}));
}

TEST(RingpathWindow, ACurveSwitchWithoutAWindowIsALoggedStop) {
  struct Case {
    const char* name;
    bool frame;   // a frame file without the window lines
  };
  for (const Case& c : {Case{"no frame file", false}, Case{"no window lines", true}}) {
    SCOPED_TRACE(c.name);
    testsupport::ZoneFixture z;
    z.write_parameters({{1, 1.0f}, {2, 1.0f}, {7, 5.0f}, {44, 3.0f}});
    z.touch(z.zone("outil1.cur"));
    if (c.frame) {
      std::string mul;
      for (int i = 0; i < 9; ++i) mul += " 0. 0. 0.\r\n";
      write_file(z.zone("outil1.mul"), mul);
    }
    write_file(z.tmp("c0"), framed(square(5, 5, 10, true)));
    const auto r = z.run(KVL_PROGRAM_RINGPATH);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("outil1.mul -> no machining window\nStop - Program terminated."), std::string::npos)
        << r.out;
    EXPECT_TRUE(file_exists(z.tmp("erreur.tmp")));
    EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("outil1.mul -> no machining window"), std::string::npos);
    EXPECT_FALSE(file_exists(z.tmp("pm1.1")));
    EXPECT_FALSE(file_exists(z.tmp("indice.dat")));
  }
}

class RingFileCrash : public testsupport::ZoneEnvTest {};

TEST_F(RingFileCrash, ThePocketFileIsTheCurvesOrTheRingsWhicheverCallFails) {
  zone_.write_parameters({{1, 1.0f}, {2, 1.0f}, {7, 1.5f}, {44, 3.0f}});
  const std::string curves_bytes = framed(curves({square(0, 0, 10, true)}));
  testsupport::FramedBuilder lim;
  lim.i32(1).f32(0).f32(10).f32(0).f32(10).end_record();
  auto prepare = [&] {
    write_file(tmp("pm1.1"), curves_bytes);
    write_file(tmp("limite.tmp"), lim.bytes());
  };
  auto body = [] {
    calclib::offset::reset_for_tests();
    ringpath::tables::reset_for_tests();
    ringpath::anneaux(0, 1);
  };
  std::string rings_bytes;
  (void)testsupport::file_stays_whole(tmp("pm1.1"), curves_bytes, prepare, body, rings_bytes);
}

}  // namespace
