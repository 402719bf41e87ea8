// Lines read ahead on the workers: the values, statuses and the channel's
// place afterwards are those of reading the lines one by one, on seeded
// files of good lines and every kind that the reading ahead leaves to the
// caller.
#include "services/lines_ahead.h"

#include "services/channels.h"
#include "services/workers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using services::In;
using services::IoStatus;
using services::OpenAs;

struct Row {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  std::int32_t code = 0;
};

bool decide(std::string_view line, Row& r) {
  const In targets[] = {In(r.x), In(r.y), In(r.z), In(r.code)};
  IoStatus st = IoStatus::Done;
  return services::formats::read_free_line(line, targets, st) && st == IoStatus::Done;
}

// Point lines, with now and then a line the shortcut does not decide or that
// fails: commas, a value continued on the next line, a real past the float
// range, an integer past its range, a word, an empty line, a line longer
// than a chunk; LF or CR LF ends, and a last line with or without its end.
std::string seeded_file(std::mt19937& rng, int odd_per_mille) {
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  std::string text;
  const int lines = 2000 + pick(60000);
  for (int i = 0; i < lines; ++i) {
    if (pick(1000) < odd_per_mille) {
      switch (pick(8)) {
        case 0: text += "1.5, 2.5, 3.5, -1003"; break;
        case 1: text += "  1.0 2.0\n 3.0 -1001"; break;
        case 2: text += " 1e39 0.0 0.0 -1003"; break;
        case 3: text += " 1.0 2.0 3.0 99999999999"; break;
        case 4: text += " 1.0 two 3.0 4"; break;
        case 5: break;
        case 6:
          if (pick(40) == 0) text += std::string(600000 + static_cast<std::size_t>(pick(1000)), ' ');
          text += " 1 2 3 4";
          break;
        default: text += " 1.0 2.0 3.0 -1003 7 8"; break;
      }
    } else {
      char line[80];
      std::snprintf(line, sizeof line, "%10.3f%10.3f%10.3f%6d", 0.001 * pick(10000000) - 5000.0,
                    0.01 * pick(1000000), -0.001 * pick(100000), -1001 - pick(3));
      text += line;
    }
    text += pick(3) == 0 ? "\n" : "\r\n";
  }
  if (pick(2) == 0) text += " 4.0 5.0 6.0 -1003";   // a last line without its end
  return text;
}

std::string log_of(IoStatus st, const Row& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d %a %a %a %d\n", services::io_code(st), static_cast<double>(r.x),
                static_cast<double>(r.y), static_cast<double>(r.z), r.code);
  return buf;
}

// Reads `lines` lines (all when negative), ahead where it can, then the rest
// of the file as lines: a log of every value and status. With `runs` (and
// every line read), the lines read ahead are taken a run at a time, and
// the runs counted there.
std::string read_lines(std::int32_t ch, services::LinesAhead<Row>* ahead, int lines, bool rewind_midway,
                       std::size_t* runs = nullptr) {
  std::string log;
  Row r;
  for (int n = 0; lines < 0 || n < lines; ++n) {
    if (rewind_midway && n == 700) {
      if (ahead != nullptr) ahead->forget(ch);
      EXPECT_EQ(services::channel_rewind(ch), IoStatus::Done);
      log += "rewind\n";
    }
    if (runs != nullptr && ahead != nullptr) {
      const std::span<const Row> run = ahead->next_run(ch);
      for (const Row& row : run) {
        r = row;
        log += log_of(IoStatus::Done, r);
      }
      if (!run.empty()) {
        ++*runs;
        continue;
      }
    } else if (const Row* a = ahead != nullptr ? ahead->next(ch) : nullptr) {
      r = *a;
      log += log_of(IoStatus::Done, r);
      continue;
    }
    const IoStatus st = services::read_free(ch, {In(r.x), In(r.y), In(r.z), In(r.code)});
    log += log_of(st, r);
    if (st == IoStatus::End) break;
  }
  if (ahead != nullptr) ahead->settle();
  std::string line;
  while (services::read_line(ch, line) == IoStatus::Done) log += "line " + line + "\n";
  return log;
}

// Point lines 0 .. count - 1 (line i has x = i + 0.5), with commas where
// caller(i): lines left to the caller.
template <class Caller>
std::string numbered_lines(int count, const Caller& caller) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += " " + std::to_string(i) + (caller(i) ? ".5, 1.0, 2.0, -1003\r\n" : ".5 1.0 2.0 -1003\r\n");
  }
  return text;
}

class LinesAheadTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { services::workers::set_threads_for_tests(8); }
  void TearDown() override {
    services::workers::set_threads_for_tests(0);
    services::channels::reset_for_tests();
  }
  testsupport::TempDir dir;
};

TEST_P(LinesAheadTest, ValuesStatusesAndTheChannelAfterwardsAreThoseOfReadingLineByLine) {
  const int odd_per_mille = GetParam();
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed * 7919u + static_cast<std::uint32_t>(odd_per_mille));
    const std::string name = dir.file("points" + std::to_string(seed));
    testsupport::write_file(name, seeded_file(rng, odd_per_mille));
    const int stop = seed % 2 == 0 ? -1 : static_cast<int>(rng() % 30000);
    const bool rewind_midway = seed % 3 == 0;
    services::LinesAhead<Row> ahead(decide);
    ASSERT_FALSE(services::channel_open_text(3, name, OpenAs::Existing));
    ASSERT_FALSE(services::channel_open_text(4, name, OpenAs::Existing));
    const std::string plain = read_lines(3, nullptr, stop, rewind_midway);
    const std::string read_ahead = read_lines(4, &ahead, stop, rewind_midway);
    ASSERT_EQ(read_ahead, plain);
    EXPECT_EQ(services::channel_close(3), IoStatus::Done);
    EXPECT_EQ(services::channel_close(4), IoStatus::Done);
  }
}

// Files of good lines only, a few odd lines, and many.
INSTANTIATE_TEST_SUITE_P(OddLines, LinesAheadTest, ::testing::Values(0, 2, 300));

TEST(LinesAhead, TwoChannelsInTurnEachGoOnWhereItsLastLineLeftIt) {
  services::workers::set_threads_for_tests(8);
  testsupport::TempDir dir;
  std::string a, b;
  for (int i = 0; i < 40000; ++i) {
    a += " " + std::to_string(i) + ".5 1.0 2.0 -1003\r\n";
    b += " -" + std::to_string(i) + ".25 3.0 4.0 -1001\n";
  }
  testsupport::write_file(dir.file("a"), a);
  testsupport::write_file(dir.file("b"), b);
  ASSERT_FALSE(services::channel_open_text(3, dir.file("a"), OpenAs::Existing));
  ASSERT_FALSE(services::channel_open_text(4, dir.file("b"), OpenAs::Existing));
  services::LinesAhead<Row> ahead(decide);
  int from_ahead = 0;
  // Runs of 500 lines of one file, then of the other.
  for (int from = 0; from < 40000; from += 500) {
    for (const std::int32_t ch : {3, 4}) for (int i = from; i < from + 500; ++i) {
      Row r;
      if (const Row* got = ahead.next(ch)) {
        r = *got;
        ++from_ahead;
      } else {
        ASSERT_EQ(services::read_free(ch, {In(r.x), In(r.y), In(r.z), In(r.code)}), IoStatus::Done);
      }
      ASSERT_EQ(r.x, ch == 3 ? static_cast<float>(i) + 0.5f : static_cast<float>(-i) - 0.25f) << i;
      ASSERT_EQ(r.code, ch == 3 ? -1003 : -1001);
    }
  }
  ahead.settle();
  Row r;
  EXPECT_EQ(services::read_free(3, {In(r.x), In(r.y), In(r.z), In(r.code)}), IoStatus::End);
  EXPECT_EQ(services::read_free(4, {In(r.x), In(r.y), In(r.z), In(r.code)}), IoStatus::End);
  EXPECT_GT(from_ahead, 70000);   // the lines are read ahead, not by the caller
  services::workers::set_threads_for_tests(0);
  services::channels::reset_for_tests();
}

TEST(LinesAhead, RunsHandOutTheLinesAsOneByOne) {
  services::workers::set_threads_for_tests(8);
  testsupport::TempDir dir;
  for (const int odd_per_mille : {0, 2}) {
    SCOPED_TRACE(odd_per_mille);
    std::mt19937 rng(4242u + static_cast<std::uint32_t>(odd_per_mille));
    const std::string name = dir.file("runs" + std::to_string(odd_per_mille));
    testsupport::write_file(name, seeded_file(rng, odd_per_mille));
    ASSERT_FALSE(services::channel_open_text(3, name, OpenAs::Existing));
    ASSERT_FALSE(services::channel_open_text(4, name, OpenAs::Existing));
    services::LinesAhead<Row> ahead(decide);
    std::size_t runs = 0;
    ASSERT_TRUE(read_lines(4, &ahead, -1, false, &runs) == read_lines(3, nullptr, -1, false));   // (a diff this long takes gtest minutes)
    EXPECT_GT(runs, 3u);
    EXPECT_EQ(services::channel_close(3), IoStatus::Done);
    EXPECT_EQ(services::channel_close(4), IoStatus::Done);
  }
  services::workers::set_threads_for_tests(0);
  services::channels::reset_for_tests();
}

TEST(LinesAhead, AChunkReadAheadAfterALineTheCallerReadsIsDropped) {
  // Long runs of good lines, so that the next chunk is started before a line
  // the caller reads comes: far into a chunk, and near the end of one.
  services::workers::set_threads_for_tests(8);
  testsupport::TempDir dir;
  const std::string text =
      numbered_lines(120000, [](int i) { return i == 30000 || i == 58000 || i == 58001 || i == 100000; });
  const std::string name = dir.file("a");
  testsupport::write_file(name, text);
  ASSERT_GT(text.size(), 2u * 1024 * 1024);
  ASSERT_FALSE(services::channel_open_text(3, name, OpenAs::Existing));
  ASSERT_FALSE(services::channel_open_text(4, name, OpenAs::Existing));
  services::LinesAhead<Row> ahead(decide);
  EXPECT_EQ(read_lines(4, &ahead, -1, false), read_lines(3, nullptr, -1, false));
  services::workers::set_threads_for_tests(0);
  services::channels::reset_for_tests();
}

TEST(LinesAhead, ReadingAheadGoesOnAfterALineTheCallerReads) {
  services::workers::set_threads_for_tests(8);
  testsupport::TempDir dir;
  const std::string text = numbered_lines(100000, [](int i) { return i % 500 == 250; });
  testsupport::write_file(dir.file("a"), text);
  ASSERT_FALSE(services::channel_open_text(3, dir.file("a"), OpenAs::Existing));
  services::LinesAhead<Row> ahead(decide);
  int from_ahead = 0;
  for (int i = 0; i < 100000; ++i) {
    Row r;
    if (const Row* got = ahead.next(3)) {
      r = *got;
      ++from_ahead;
    } else {
      ASSERT_EQ(services::read_free(3, {In(r.x), In(r.y), In(r.z), In(r.code)}), IoStatus::Done);
    }
    ASSERT_EQ(r.x, static_cast<float>(i) + 0.5f) << i;
  }
  ahead.settle();
  Row r;
  EXPECT_EQ(services::read_free(3, {In(r.x), In(r.y), In(r.z), In(r.code)}), IoStatus::End);
  EXPECT_EQ(from_ahead, 100000 - 200);   // all but the 200 comma lines
  services::workers::set_threads_for_tests(0);
  services::channels::reset_for_tests();
}

}  // namespace
