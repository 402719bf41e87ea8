// Channels marked to write ahead: what they write out is handed to the disk
// a MiB or more at a time once it is written, all of it but the last MiB or
// so (which the sync at the end takes), and the files hold the same bytes as
// those of channels that are not marked.
#include "services/channels.h"

#include "services/platform_testing.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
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
std::vector<bool>* g_order = nullptr;   // per call: true for a hand-over

ssize_t logging_pwrite(int fd, const void* buf, size_t n, off_t off) {
  const ssize_t r = services::os::testing::default_syscalls().pwrite(fd, buf, n, off);
  if (r > 0) {
    g_written->push_back(Range{fd, off, off + r});
    g_order->push_back(false);
  }
  return r;
}

int logging_writeback(int fd, off_t offset, off_t n) {
  g_handed->push_back(Range{fd, offset, offset + n});
  g_order->push_back(true);
  return services::os::testing::default_syscalls().writeback(fd, offset, n);
}

class ChannelWriteAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_written = &written;
    g_handed = &handed;
    g_order = &order;
    services::os::testing::syscalls().pwrite = logging_pwrite;
    services::os::testing::syscalls().writeback = logging_writeback;
  }
  void TearDown() override {
    services::os::testing::syscalls() = services::os::testing::default_syscalls();
    services::channels::reset_for_tests();
    g_written = nullptr;
    g_handed = nullptr;
  }
  // A seeded session on a text channel (3) and a framed one (4): lines and
  // records of many sizes, and flushes between them. Gives the files' bytes.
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
    order.clear();
    for (int step = 0; step < 20000; ++step) {
      const std::uint32_t what = rng() % 100;
      if (what < 60) {
        EXPECT_EQ(services::write_line(3, std::string(rng() % 700, static_cast<char>('a' + rng() % 26))),
                  IoStatus::Done);
      } else if (what < 98) {
        std::vector<Out> values;
        for (std::uint32_t k = rng() % 80; k > 0; --k) values.emplace_back(static_cast<std::int32_t>(rng()));
        EXPECT_EQ(services::write_record(4, values), IoStatus::Done);
      } else {
        // A flush of its own: runs of any length go out.
        EXPECT_EQ(services::channel_flush(3 + static_cast<std::int32_t>(rng() % 2)), IoStatus::Done);
      }
    }
    EXPECT_EQ(services::channel_close(3), IoStatus::Done);
    EXPECT_EQ(services::channel_close(4), IoStatus::Done);
    return {testsupport::read_file(text), testsupport::read_file(framed)};
  }
  testsupport::TempDir dir;
  std::vector<Range> written, handed;
  std::vector<bool> order;
};

TEST_F(ChannelWriteAheadTest, WhatIsWrittenIsHandedToTheDiskAMiBAtATimeAndTheBytesAreThoseOfAPlainChannel) {
  constexpr off_t kMiB = 1024 * 1024;
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    written.clear();
    handed.clear();
    const auto plain = session("plain" + std::to_string(seed), false, seed);
    EXPECT_TRUE(handed.empty());
    written.clear();
    const auto ahead = session("ahead" + std::to_string(seed), true, seed);
    EXPECT_EQ(ahead, plain);
    ASSERT_GT(ahead.first.size(), 3u * kMiB);   // several MiB on the text file
    // Replayed in the order of the calls: a range is handed only once all
    // of it is written, and a MiB or more at a time.
    std::map<int, std::vector<bool>> is_written, is_handed;
    ASSERT_EQ(order.size(), written.size() + handed.size());
    std::size_t w = 0, h = 0;
    for (const bool is_hand : order) {
      const Range r = is_hand ? handed[h++] : written[w++];
      std::vector<bool>& bytes = is_hand ? is_handed[r.fd] : is_written[r.fd];
      if (bytes.size() < static_cast<std::size_t>(r.to)) bytes.resize(static_cast<std::size_t>(r.to), false);
      if (is_hand) {
        EXPECT_GE(r.to - r.from, kMiB);
        const std::vector<bool>& done = is_written[r.fd];
        for (off_t b = r.from; b < r.to; ++b) {
          ASSERT_TRUE(static_cast<std::size_t>(b) < done.size() && done[static_cast<std::size_t>(b)]) << b;
        }
      }
      for (off_t b = r.from; b < r.to; ++b) bytes[static_cast<std::size_t>(b)] = true;
    }
    // Everything written below the end of the last range handed on was
    // handed on, and that end is within a MiB or so of the file's end.
    for (const auto& [fd, bytes] : is_written) {
      std::vector<bool>& on = is_handed[fd];
      on.resize(bytes.size(), false);
      std::size_t top = 0;
      for (std::size_t b = 0; b < on.size(); ++b) top = on[b] ? b + 1 : top;
      for (std::size_t b = 0; b < top; ++b) ASSERT_TRUE(!bytes[b] || on[b]) << fd << " " << b;
      EXPECT_LE(bytes.size() - top, static_cast<std::size_t>(kMiB) + 128 * 1024) << fd;
    }
    EXPECT_FALSE(handed.empty());
  }
}

TEST_F(ChannelWriteAheadTest, AChannelNotOpenIsRefused) {
  EXPECT_EQ(services::channel_write_ahead(9), IoStatus::NotOpen);
}

}  // namespace
