// Runs of framed records read through a step that sees each one first:
// the records it reads and the channel it leaves must be those of as many
// read_record calls, wherever the read cache ends and whatever the records
// are (of one block or several, empty, the end of the file).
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
using services::Out;
using services::RunStep;

class ChannelRecordRun : public ::testing::Test {
 protected:
  void TearDown() override {
    services::channels::set_direct_records_for_tests(true);
    services::channels::reset_for_tests();
  }
  testsupport::TempDir dir;
};

// A framed file of records of 0 to 40 integers (those past 32 take more
// than one block), about 120 KiB in all so that reads cross the read cache.
void write_seeded_file(const std::string& name, std::mt19937& rng) {
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  ASSERT_FALSE(services::channel_open_framed(3, name, OpenAs::New));
  for (int r = 0; r < 6000; ++r) {
    const int count = pick(12) == 0 ? pick(41) : pick(9);
    std::vector<Out> values;
    for (int k = 0; k < count; ++k) values.emplace_back(static_cast<std::int32_t>(rng()));
    ASSERT_EQ(services::write_record(3, values), IoStatus::Done);
  }
  ASSERT_EQ(services::channel_close(3), IoStatus::Done);
}

// The record's integers read by read_record (as many as `bytes` holds).
std::string plain_record(std::int32_t channel, std::size_t bytes, IoStatus& st) {
  std::vector<std::int32_t> v(bytes / 4);
  std::vector<In> in;
  for (std::int32_t& x : v) in.emplace_back(x);
  st = services::read_record(channel, in);
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

TEST_F(ChannelRecordRun, ReadsAndLeavesTheChannelAsReadRecordDoes) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
    const std::string name = dir.file("r" + std::to_string(seed) + ".bin");
    write_seeded_file(name, rng);
    // The same file on a channel read in runs and on one read record by record.
    ASSERT_FALSE(services::channel_open_framed(3, name, OpenAs::Existing));
    ASSERT_FALSE(services::channel_open_framed(4, name, OpenAs::Existing));
    std::size_t runs_taken = 0;
    for (int op = 0; op < 400; ++op) {
      switch (pick(10)) {
        case 0: {   // one record the plain way on both
          std::int32_t a = -1, b = -1;
          EXPECT_EQ(services::read_record(3, {In(a)}), services::read_record(4, {In(b)}));
          EXPECT_EQ(a, b);
          break;
        }
        case 1:
          EXPECT_EQ(services::channel_rewind(3), services::channel_rewind(4));
          break;
        case 2:
          EXPECT_EQ(services::channel_backspace(3), services::channel_backspace(4));
          break;
        default: {   // a run whose step takes, ends or leaves as the seed says
          std::vector<std::string> seen;
          std::vector<RunStep> said;
          const std::size_t taken = services::read_record_run(3, [&](std::string_view rec) {
            const RunStep s = pick(40) == 0 ? RunStep::Leave : pick(30) == 0 ? RunStep::TakeLast : RunStep::Take;
            seen.emplace_back(rec);
            said.push_back(s);
            return s;
          });
          runs_taken += taken;
          // Every record seen but the last was taken, and the last as it said.
          ASSERT_FALSE(seen.size() < taken);
          for (std::size_t k = 0; k < taken; ++k) {
            IoStatus st = IoStatus::Done;
            ASSERT_EQ(plain_record(4, seen[k].size(), st), seen[k].substr(0, seen[k].size() / 4 * 4)) << k;
            ASSERT_EQ(st, IoStatus::Done);
          }
          if (seen.size() > taken) {
            EXPECT_EQ(seen.size(), taken + 1);
            EXPECT_EQ(said.back(), RunStep::Leave);
          }
          break;
        }
      }
    }
    // What is left reads alike.
    for (;;) {
      std::int32_t a = -1, b = -1;
      const IoStatus sa = services::read_record(3, {In(a)});
      ASSERT_EQ(sa, services::read_record(4, {In(b)}));
      ASSERT_EQ(a, b);
      if (sa != IoStatus::Done && sa != IoStatus::ShortRecord) break;
    }
    EXPECT_GT(runs_taken, 0u);
    services::channels::reset_for_tests();
  }
}

TEST_F(ChannelRecordRun, TakesNothingWhereReadRecordWouldNotReadStraight) {
  const std::string name = dir.file("n.bin");
  ASSERT_FALSE(services::channel_open_framed(3, name, OpenAs::New));
  for (std::int32_t r = 1; r <= 3; ++r) ASSERT_EQ(services::write_record(3, {r, 2 * r}), IoStatus::Done);
  ASSERT_EQ(services::channel_rewind(3), IoStatus::Done);
  auto all = [](std::string_view) { return RunStep::Take; };
  EXPECT_EQ(services::read_record_run(3, all), 0u);   // nothing read yet: the cache is empty
  std::int32_t v = 0;
  ASSERT_EQ(services::read_record(3, {In(v)}), IoStatus::Done);
  EXPECT_EQ(v, 1);
  // The general path alone: no run.
  services::channels::set_direct_records_for_tests(false);
  EXPECT_EQ(services::read_record_run(3, all), 0u);
  services::channels::set_direct_records_for_tests(true);
  EXPECT_EQ(services::read_record_run(3, all), 2u);
  EXPECT_EQ(services::read_record_run(3, all), 0u);   // at the end byte
  EXPECT_EQ(services::read_record(3, {In(v)}), IoStatus::End);
  EXPECT_EQ(services::read_record_run(4, all), 0u);    // not open
  ASSERT_FALSE(services::channel_open_text(5, dir.file("t.txt"), OpenAs::New));
  EXPECT_EQ(services::read_record_run(5, all), 0u);    // not framed
}

TEST_F(ChannelRecordRun, StopsBeforeABlockWhoseMarksDisagree) {
  // Start byte, a good record, a record whose closing mark is not its
  // length, another good record, end byte.
  const std::string bytes("K\x04" "abcd" "\x04" "\x04" "efgh" "\x05" "\x04" "ijkl" "\x04" "\x82", 20);
  const std::string name = dir.file("c.bin");
  testsupport::write_file(name, bytes);
  std::vector<std::string> seen;
  for (std::int32_t ch : {3, 4}) ASSERT_FALSE(services::channel_open_framed(ch, name, OpenAs::Existing));
  std::int32_t a = 0, b = 0;
  ASSERT_EQ(services::read_record(3, {In(a)}), services::read_record(4, {In(b)}));
  EXPECT_EQ(services::read_record_run(3, [&](std::string_view rec) {
              seen.emplace_back(rec);
              return RunStep::Take;
            }),
            0u);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(services::read_record(3, {In(a)}), services::read_record(4, {In(b)}));
  EXPECT_EQ(a, b);
}

}  // namespace
