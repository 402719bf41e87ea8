// pocketpath's analysis stage over every pairing of its two inputs, the 3-D
// points ($TMP/iso2.dat: missing, a directory, empty, points) and the
// contours ($TMP/inter.tmp: missing, one pocket): the first input that fails
// decides the end, the 3-D points before the contours, and a run that ends
// leaves the operation parameters as they were and writes no pocket file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/programs/finishers/pocketpath/pocket_files.h"
#include "tests/support/zone_fixture.h"

namespace {

using pockettest::XY;
using testsupport::read_file;
using testsupport::write_file;
using testsupport::ZoneFixture;

enum class Points { Missing, Directory, Empty, Present };

TEST(PocketAnalysisInputs, TheFirstFailingInputDecidesTheEnd) {
  const std::vector<XY> outer = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
  struct Case {
    const char* name;
    Points points;
    bool contours;
    const char* end;   // the logged stop; nullptr: the pocket is written
  };
  const Case cases[] = {
      {"no points, no contours", Points::Missing, false, "file iso not found"},
      {"no points", Points::Missing, true, "file iso not found"},
      {"points unreadable, no contours", Points::Directory, false, "file iso not found"},
      {"points unreadable", Points::Directory, true, "file iso not found"},
      {"no point, no contours", Points::Empty, false, "inter.tmp not found"},
      {"no point", Points::Empty, true, "no 3d point near contour"},
      {"no contours", Points::Present, false, "inter.tmp not found"},
      {"both", Points::Present, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoneFixture z;
    z.write_parameters({{1, 1}, {2, 1}, {3, 2}, {38, 0}, {42, 0}, {50, 3}});
    write_file(z.zone("outil1.par"), read_file(z.tmp("outil.par")));
    const std::string parameters = read_file(z.tmp("outil.par"));
    z.touch(z.tmp("pocket.tmp"));
    if (c.points == Points::Directory) std::filesystem::create_directory(z.tmp("iso2.dat"));
    if (c.points == Points::Empty) write_file(z.tmp("iso2.dat"), "");
    if (c.points == Points::Present) write_file(z.tmp("iso2.dat"), pockettest::iso_text(5.0f));
    if (c.contours) write_file(z.tmp("inter.tmp"), pockettest::inter_bytes({outer}));

    const auto r = z.run(KVL_PROGRAM_POCKETPATH);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (c.end == nullptr) {
      EXPECT_EQ(read_file(z.tmp("pm1.1")).size(), 1u + 7u * 14u + 1u);
      EXPECT_NE(read_file(z.tmp("outil.par")), parameters);
      EXPECT_FALSE(std::filesystem::exists(z.tmp("erreur.tmp")));
      continue;
    }
    const std::string log = read_file(z.tmp("kvlerror.prg"));
    EXPECT_NE(log.find(c.end), std::string::npos) << log;
    for (const char* other : {"file iso not found", "inter.tmp not found", "no 3d point near contour"}) {
      if (std::string(other) != c.end) {
        EXPECT_EQ(log.find(other), std::string::npos) << log;
      }
    }
    EXPECT_FALSE(std::filesystem::exists(z.tmp("pm1.1")));
    EXPECT_FALSE(std::filesystem::exists(z.tmp("optimiz.tmp")));
    EXPECT_EQ(read_file(z.tmp("outil.par")), parameters);
  }
}

}  // namespace
