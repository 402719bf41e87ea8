// Channels marked to write ahead: every run they write out is handed to the
// disk at once, range for range, and the files hold the same bytes as those
// of channels that are not marked.
#include "services/channels.h"

#include "services/platform_testing.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using services::IoStatus;
using services::OpenAs;
using services::Out;

struct Range {
  int fd;
  off_t from, to;
  bool operator==(const Range&) const = default;
};

std::vector<Range>* g_written = nullptr;
std::vector<Range>* g_handed = nullptr;

ssize_t logging_pwrite(int fd, const void* buf, size_t n, off_t off) {
  const ssize_t r = services::os::testing::default_syscalls().pwrite(fd, buf, n, off);
  if (r > 0) g_written->push_back(Range{fd, off, off + r});
  return r;
}

int logging_writeback(int fd, off_t offset, off_t n) {
  g_handed->push_back(Range{fd, offset, offset + n});
  return services::os::testing::default_syscalls().writeback(fd, offset, n);
}

class ChannelWriteAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_written = &written;
    g_handed = &handed;
    services::os::testing::syscalls().pwrite = logging_pwrite;
    services::os::testing::syscalls().writeback = logging_writeback;
  }
  void TearDown() override {
    services::os::testing::syscalls() = services::os::testing::default_syscalls();
    services::channels::reset_for_tests();
    g_written = nullptr;
    g_handed = nullptr;
  }
  // A seeded session on a text channel (3) and a framed one (4) in `where`:
  // lines and records of many sizes, with rewinds and reads between them
  // (each flushes). Gives the files' bytes.
  std::pair<std::string, std::string> session(const std::string& prefix, bool ahead, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::string text = dir.file(prefix + ".txt");
    const std::string framed = dir.file(prefix + ".bin");
    EXPECT_FALSE(services::channel_open_text(3, text, OpenAs::New));
    EXPECT_FALSE(services::channel_open_framed(4, framed, OpenAs::New));
    if (ahead) {
      EXPECT_EQ(services::channel_write_ahead(3), IoStatus::Done);
      EXPECT_EQ(services::channel_write_ahead(4), IoStatus::Done);
    }
    written.clear();   // a new framed file's first bytes go out at its open
    for (int step = 0; step < 3000; ++step) {
      const std::uint32_t what = rng() % 100;
      if (what < 60) {
        EXPECT_EQ(services::write_line(3, std::string(rng() % 700, static_cast<char>('a' + rng() % 26))),
                  IoStatus::Done);
      } else if (what < 98) {
        std::vector<Out> values;
        for (std::uint32_t k = rng() % 80; k > 0; --k) values.emplace_back(static_cast<std::int32_t>(rng()));
        EXPECT_EQ(services::write_record(4, values), IoStatus::Done);
      } else {
        // Back to the start and one line read: the text written so far goes
        // out; later lines make the file end with them.
        std::string line;
        EXPECT_EQ(services::channel_rewind(3), IoStatus::Done);
        EXPECT_EQ(services::read_line(3, line), IoStatus::Done);
      }
    }
    EXPECT_EQ(services::channel_close(3), IoStatus::Done);
    EXPECT_EQ(services::channel_close(4), IoStatus::Done);
    return {testsupport::read_file(text), testsupport::read_file(framed)};
  }
  testsupport::TempDir dir;
  std::vector<Range> written, handed;
};

TEST_F(ChannelWriteAheadTest, EveryRunWrittenIsHandedToTheDiskAndTheBytesAreThoseOfAPlainChannel) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    written.clear();
    handed.clear();
    const auto plain = session("plain" + std::to_string(seed), false, seed);
    EXPECT_TRUE(handed.empty());
    const auto ahead = session("ahead" + std::to_string(seed), true, seed);
    EXPECT_EQ(ahead, plain);
    ASSERT_GT(written.size(), 8u);   // several runs went out on each file
    // Each run is handed to the disk as it was written, and only then.
    EXPECT_EQ(handed, written);
  }
}

TEST_F(ChannelWriteAheadTest, AChannelNotOpenIsRefused) {
  EXPECT_EQ(services::channel_write_ahead(9), IoStatus::NotOpen);
}

}  // namespace
