// The result file is replaced only by a complete new one: a run that fails
// part way leaves the previous result file byte for byte, and a depth that
// needs more passes than the program writes ends in a logged stop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "programs/finishers/multipass/multipass.h"
#include "services/channels.h"
#include "services/platform_testing.h"
#include "tests/programs/finishers/multipass/result_lines.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace {

using mptest::kCut;
using mptest::kEntry;
using mptest::kLink;
using mptest::Pt;
using testsupport::read_file;
using testsupport::write_file;
using testsupport::ZoneFixture;

const std::vector<Pt> kPass = {
    {0, 0, 10, kLink}, {0, 0, 0, kEntry}, {10, 0, 0, kCut}, {10, 10, 0, kCut}, {10, 10, 10, kLink},
};

// The result file of an earlier operation on tool 5.
const std::string kPrevious = mptest::result_text(4.0f, {{1, 2, 3, kLink}, {1, 2, 0, kEntry}, {4, 5, 0, kCut}});

// No file of the zone directory is a scratch file left behind.
void expect_no_scratch(const ZoneFixture& z) {
  for (const auto& e : std::filesystem::directory_iterator(z.zone())) {
    EXPECT_EQ(e.path().filename().string().rfind("outil5.res.", 0), std::string::npos) << e.path();
  }
}

TEST(MultipassReplace, ReadErrorInTheSinglePassKeepsThePreviousResult) {
  struct Case {
    const char* name;
    std::map<int, float> params;
  };
  const std::map<int, float> depth = {{1, 1}, {2, 5}, {4, 6}, {17, -5}, {19, 2}, {20, 1}, {38, -4}, {50, 4}};
  std::map<int, float> framed = depth, direct = depth, reordered = depth, copy = depth;
  framed[28] = 730;
  direct[28] = 712;
  reordered[28] = 710;
  copy[28] = 730;
  copy[17] = 9999;
  copy[50] = 2;
  for (const Case& c : {Case{"depth passes, framed", framed}, Case{"depth passes, direct", direct},
                        Case{"depth passes, reordered", reordered}, Case{"copy mode", copy}}) {
    SCOPED_TRACE(c.name);
    ZoneFixture z;
    z.write_parameters(c.params);
    write_file(z.zone("outil5.res"), kPrevious);
    write_file(z.tmp("1234.res"), mptest::result_text(5.0f, kPass) + "   10.000    abc     1.000 -1003\r\n");
    const auto r = z.run(KVL_PROGRAM_MULTIPASS);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("run-time error "), std::string::npos) << r.err;
    EXPECT_EQ(read_file(z.zone("outil5.res")), kPrevious);
    expect_no_scratch(z);
  }
}

// The reordering reads the passes back and writes them again: on a full
// disk it stops with the passes still whole under their name.
ssize_t no_room(int fd, const void* buf, size_t n) {
  if (fd <= 2) return services::os::testing::default_syscalls().write(fd, buf, n);   // the console
  errno = ENOSPC;
  return -1;
}
ssize_t no_room_at(int fd, const void* buf, size_t n, off_t off) {
  if (fd <= 2) return services::os::testing::default_syscalls().pwrite(fd, buf, n, off);
  errno = ENOSPC;
  return -1;
}

TEST(MultipassReplaceDeathTest, FullDiskDuringTheReorderingKeepsThePasses) {
  services::channels::reset_for_tests();
  multipass::tables::reset_for_tests();
  testsupport::TempDir dir;
  const std::string name = dir.file("outil5.res");
  const std::string text = mptest::result_text(6.0f, kPass);
  write_file(name, text);
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        services::os::testing::syscalls().write = no_room;
        services::os::testing::syscalls().pwrite = no_room_at;
        multipass::ordcont_file(name, 6.0f, 1.0f);
      },
      // The lines are held back by the channel: the full disk is met when the
      // new version is closed, a run-time failure naming it.
      ::testing::ExitedWithCode(1), "write error on file .*outil5\\.res\\.[0-9]+\\.tmp");
  EXPECT_EQ(read_file(name), text);
  for (const auto& e : std::filesystem::directory_iterator(dir.file(""))) {
    EXPECT_EQ(e.path().filename().string().rfind("outil5.res.", 0), std::string::npos) << e.path();
  }
  services::channels::reset_for_tests();
}

// Depth passes of 0.5 down to the total depth: 1000 passes are written;
// a depth that needs one more is a logged stop, and no short path replaces
// the previous result.
TEST(MultipassReplace, DepthBeyondThePassCapIsALoggedStop) {
  struct Case {
    const char* name;
    float depth;
    bool stops;
  };
  for (const Case& c : {Case{"1000 passes", 500.0f, false}, Case{"1001 passes", 500.5f, true}}) {
    SCOPED_TRACE(c.name);
    ZoneFixture z;
    z.write_parameters({{1, 1}, {2, 5}, {4, 6}, {17, -1000}, {19, 0.5f}, {20, 1}, {28, 712}, {38, -c.depth}, {50, 4}});
    write_file(z.zone("outil5.res"), kPrevious);
    write_file(z.tmp("1234.res"), mptest::result_text(5.0f, kPass));
    const auto r = z.run(KVL_PROGRAM_MULTIPASS);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (c.stops) {
      EXPECT_NE(r.out.find("passes > 1000: depth not reached\n"), std::string::npos) << r.out;
      EXPECT_NE(read_file(z.tmp("kvlerror.prg")).find("passes > 1000: depth not reached"), std::string::npos);
      EXPECT_TRUE(std::filesystem::exists(z.tmp("erreur.tmp")));
      EXPECT_EQ(read_file(z.zone("outil5.res")), kPrevious);
    } else {
      EXPECT_EQ(r.out.find("passes > 1000"), std::string::npos) << r.out;
      EXPECT_FALSE(std::filesystem::exists(z.tmp("erreur.tmp")));
      const std::vector<std::string> got = mptest::lines_of(read_file(z.zone("outil5.res")));
      ASSERT_EQ(got.size(), 1u + 1000u * kPass.size());
      EXPECT_EQ(got.back(), mptest::point_line({10, 10, 10, kLink}));
      EXPECT_EQ(got[got.size() - 2], mptest::point_line({10, 10, -500, kCut}));
    }
    expect_no_scratch(z);
  }
}

}  // namespace
