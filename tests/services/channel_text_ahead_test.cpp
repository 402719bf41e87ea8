// Lines decided ahead of reading them: a text channel's next bytes seen
// without moving it, and the channel moved past whole lines, which must
// leave it as reading those lines does.
#include "services/channels.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using services::In;
using services::IoStatus;
using services::OpenAs;

class ChannelTextAhead : public ::testing::Test {
 protected:
  void TearDown() override { services::channels::reset_for_tests(); }
  testsupport::TempDir dir;
};

std::string code(IoStatus st) { return std::to_string(services::io_code(st)); }

// Lines of numbers and words, with LF or CR LF ends, empty lines, now and
// then a line longer than the read-ahead, and a last line with or without
// its end.
std::string seeded_text(std::mt19937& rng) {
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  std::string text;
  const int lines = pick(400);
  for (int i = 0; i < lines; ++i) {
    switch (pick(8)) {
      case 0: break;   // empty
      case 1: text += std::string(static_cast<std::size_t>(70000 + pick(1000)), 'a' + static_cast<char>(pick(26))); break;
      case 2: text += " word, 'quoted'"; break;
      default:
        for (int v = 0; v < 1 + pick(6); ++v) text += " " + std::to_string(pick(100000) - 50000) + "." + std::to_string(pick(1000));
        break;
    }
    if (i + 1 < lines || pick(2) == 0) text += pick(2) == 0 ? "\r\n" : "\n";
  }
  return text;
}

// One seeded session on a text file: lines read, free reads, back-steps,
// rewinds, and runs of lines passed over, either by reading them
// (`ahead` false) or by channel_skip_text over the bytes that
// channel_peek_text shows (`ahead` true). The log of every status and value.
std::string session(const std::string& name, std::uint32_t seed, bool ahead) {
  std::mt19937 rng(seed);
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  std::string log;
  // Every part is peeked into the one string, over what the last part left.
  std::string part;
  if (services::channel_open_text(3, name, OpenAs::Existing)) return "open failed";
  for (int op = 0; op < 80; ++op) {
    switch (pick(6)) {
      case 0: {
        std::string line;
        const IoStatus st = services::read_line(3, line);
        log += "line " + code(st) + " " + line + "\n";
        break;
      }
      case 1: {
        float a = 0.0f, b = 0.0f;
        const IoStatus st = services::read_free(3, {In(a), In(b)});
        log += "free " + code(st) + " " + std::to_string(a) + " " + std::to_string(b) + "\n";
        break;
      }
      case 2: log += "back " + code(services::channel_backspace(3)) + "\n"; break;
      case 3:
        if (pick(4) == 0) {
          log += "rewind " + code(services::channel_rewind(3)) + "\n";
          break;
        }
        [[fallthrough]];
      default: {   // pass over up to 30 lines that end with their line end
        const int lines = pick(31);
        const int after_pick = pick(1 << 20);
        const auto most = static_cast<std::size_t>(pick(100000));
        if (!ahead) {
          std::string peeked;
          EXPECT_EQ(services::channel_peek_text(3, std::string::npos, peeked), IoStatus::Done);
          int whole = 0;
          for (char ch : peeked) whole += ch == '\n' ? 1 : 0;
          std::string line;
          for (int k = 0; k < std::min(lines, whole); ++k) EXPECT_EQ(services::read_line(3, line), IoStatus::Done);
          log += "passed " + std::to_string(std::min(lines, whole)) + "\n";
          break;
        }
        std::string peeked;
        EXPECT_EQ(services::channel_peek_text(3, std::string::npos, peeked), IoStatus::Done);
        // A part further on is the same bytes.
        const std::size_t after = static_cast<std::size_t>(after_pick) % (peeked.size() + 2);
        EXPECT_EQ(services::channel_peek_text(3, most, part, after), IoStatus::Done);
        EXPECT_EQ(part, after < peeked.size() ? peeked.substr(after, most) : "");
        std::size_t bytes = 0;
        int k = 0;
        for (; k < lines; ++k) {
          const std::size_t nl = peeked.find('\n', bytes);
          if (nl == std::string::npos) break;
          bytes = nl + 1;
        }
        EXPECT_EQ(services::channel_skip_text(3, bytes), IoStatus::Done);
        log += "passed " + std::to_string(k) + "\n";
        break;
      }
    }
  }
  log += "close " + code(services::channel_close(3)) + "\n";
  return log;
}

TEST_F(ChannelTextAhead, PassingOverPeekedLinesLeavesTheChannelAsReadingThem) {
  for (std::uint32_t seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed * 7919u);
    const std::string name = dir.file("t" + std::to_string(seed) + ".txt");
    testsupport::write_file(name, seeded_text(rng));
    const std::string read = session(name, seed, false);
    services::channels::reset_for_tests();
    const std::string skipped = session(name, seed, true);
    services::channels::reset_for_tests();
    ASSERT_EQ(skipped, read);
  }
}

TEST_F(ChannelTextAhead, PeekShowsTheBytesTheReadsMeetAndMovesNothing) {
  const std::string name = dir.file("p.txt");
  testsupport::write_file(name, "one\r\ntwo\nthree");
  ASSERT_FALSE(services::channel_open_text(3, name, OpenAs::Existing));
  std::string line;
  ASSERT_EQ(services::read_line(3, line), IoStatus::Done);
  std::string bytes;
  EXPECT_EQ(services::channel_peek_text(3, std::string::npos, bytes), IoStatus::Done);
  EXPECT_EQ(bytes, "two\nthree");
  EXPECT_EQ(services::channel_peek_text(3, 5, bytes), IoStatus::Done);
  EXPECT_EQ(bytes, "two\nt");
  // The bytes after the next ones: those the reads meet after them.
  EXPECT_EQ(services::channel_peek_text(3, std::string::npos, bytes, 4), IoStatus::Done);
  EXPECT_EQ(bytes, "three");
  EXPECT_EQ(services::channel_peek_text(3, 3, bytes, 5), IoStatus::Done);
  EXPECT_EQ(bytes, "hre");
  EXPECT_EQ(services::channel_peek_text(3, std::string::npos, bytes, 9), IoStatus::Done);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(services::channel_peek_text(3, std::string::npos, bytes, 100), IoStatus::Done);
  EXPECT_EQ(bytes, "");
  ASSERT_EQ(services::read_line(3, line), IoStatus::Done);
  EXPECT_EQ(line, "two");
  ASSERT_EQ(services::read_line(3, line), IoStatus::Done);
  EXPECT_EQ(services::channel_peek_text(3, std::string::npos, bytes), IoStatus::Done);
  EXPECT_EQ(bytes, "");
}

TEST_F(ChannelTextAhead, PassingOverWhatIsNotWholeLinesMovesNothing) {
  const std::string name = dir.file("s.txt");
  testsupport::write_file(name, "ab\ncd");
  ASSERT_FALSE(services::channel_open_text(3, name, OpenAs::Existing));
  EXPECT_EQ(services::channel_skip_text(3, 2), IoStatus::BadValue);    // ends inside the first line
  EXPECT_EQ(services::channel_skip_text(3, 5), IoStatus::BadValue);    // the last line has no end
  EXPECT_EQ(services::channel_skip_text(3, 9), IoStatus::BadValue);    // past the end of the file
  std::string line;
  ASSERT_EQ(services::read_line(3, line), IoStatus::Done);
  EXPECT_EQ(line, "ab");
  EXPECT_EQ(services::channel_skip_text(3, 0), IoStatus::Done);
  EXPECT_EQ(services::channel_skip_text(4, 1), IoStatus::NotOpen);
  ASSERT_FALSE(services::channel_open_framed(5, dir.file("f.bin"), OpenAs::New));
  std::string bytes;
  EXPECT_EQ(services::channel_peek_text(5, 10, bytes), IoStatus::WrongKind);
  EXPECT_EQ(services::channel_skip_text(5, 1), IoStatus::WrongKind);
}

}  // namespace
