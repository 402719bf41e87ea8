// Binary records taken straight between the values, the write-behind run and
// the read cache give the files, values and statuses of the general path
// (encode, frame, byte-wise cache reads), and a run of records written from
// encoded bytes gives what one write per record gives, on seeded sequences
// that mix small and long records with reads, back-steps, rewinds, reopens
// and a second reader of the same file.
#include "services/channels.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using services::In;
using services::IoStatus;
using services::OpenAs;
using services::Out;

class ChannelDirectRecordsTest : public ::testing::Test {
 protected:
  void TearDown() override { services::channels::reset_for_tests(); }
};

std::string bits(float v) {
  std::uint32_t u = 0;
  std::memcpy(&u, &v, 4);
  return std::to_string(u);
}

// One seeded sequence over a framed and a direct file in `where`: a log of
// every status and value read, then the bytes of both files.
std::string run_records(const testsupport::TempDir& where, std::uint32_t seed, bool singles) {
  std::mt19937 rng(seed);
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  const std::string framed = where.file("r.bin");
  const std::string direct = where.file("p.bin");
  std::string log;
  const auto note = [&log](const std::string& what, IoStatus st) {
    log += what + ' ' + std::to_string(services::io_code(st)) + '\n';
  };
  EXPECT_FALSE(services::channel_open_framed(3, framed, OpenAs::New));
  EXPECT_FALSE(services::channel_open_direct(5, direct, 12, OpenAs::New));
  std::int32_t next_direct = 1;
  for (int step = 0; step < 3000; ++step) {
    switch (pick(21)) {
      case 0: case 1: case 2: case 3: case 4: case 5: {   // a crossing record, or a short one
        const float x = static_cast<float>(pick(100000)) * 0.01f;
        if (pick(3) == 0) {
          note("w1", services::write_record(3, {x}));
        } else {
          note("w4", services::write_record(3, {x, x + 1.0f, -x, static_cast<std::int32_t>(pick(1000))}));
        }
        break;
      }
      case 6: {   // up to 300 bytes of mixed values: one block, at the edge, or several
        std::vector<Out> values;
        std::vector<std::string> texts;
        texts.reserve(8);
        const int n = pick(40);
        for (int k = 0; k < n; ++k) {
          switch (pick(4)) {
            case 0: values.emplace_back(static_cast<std::int32_t>(rng())); break;
            case 1: values.emplace_back(static_cast<float>(pick(1000)) * 0.5f); break;
            case 2: values.emplace_back(static_cast<double>(rng()) * 1e-3); break;
            default:
              if (texts.size() < texts.capacity()) {
                texts.emplace_back(static_cast<std::size_t>(pick(20)), static_cast<char>('a' + pick(26)));
                values.emplace_back(texts.back());
              }
              break;
          }
        }
        note("wm", services::write_record(3, values));
        break;
      }
      case 7: case 8: case 9: {
        float a = 0, b = 0, c = 0;
        std::int32_t code = 0;
        const IoStatus st = services::read_record(3, {a, b, c, code});
        note("r4 " + bits(a) + " " + bits(b) + " " + bits(c) + " " + std::to_string(code), st);
        break;
      }
      case 10: {
        float a = 0;
        const IoStatus st = services::read_record(3, {a});
        note("r1 " + bits(a), st);
        break;
      }
      case 11:
        if (pick(2) == 0) {
          note("bs", services::channel_backspace(3));
          break;
        }
        [[fallthrough]];
      case 19: {   // a run of equal records from encoded bytes, or one record at a time
        // Half of the runs are of the sizes the framing copies by a fixed-size move.
        const auto size = static_cast<std::size_t>(pick(2) == 0 ? 4 * (1 + pick(4)) : 1 + pick(140));
        std::string bytes(size * static_cast<std::size_t>(1 + pick(pick(8) == 0 ? 2000 : 40)), '\0');
        for (char& b : bytes) b = static_cast<char>(rng());
        IoStatus st = IoStatus::Done;
        if (singles) {
          for (std::size_t at = 0; at < bytes.size() && st == IoStatus::Done; at += size) {
            st = services::write_record(3, {std::string_view(bytes).substr(at, size)});
          }
        } else {
          st = services::write_records(3, bytes, size);
        }
        note("wn", st);
        break;
      }
      case 12: note("rw", services::channel_rewind(3)); break;
      case 13: {   // the framed file read through a second channel while it is open
        EXPECT_FALSE(services::channel_open_framed(6, framed, OpenAs::Existing));
        float a = 0;
        IoStatus st = IoStatus::Done;
        std::string seen;
        while ((st = services::read_record(6, {a})) == IoStatus::Done || st == IoStatus::ShortRecord) seen += bits(a);
        note("second " + std::to_string(std::hash<std::string>{}(seen)), st);
        (void)services::channel_close(6);
        break;
      }
      case 14: {
        note("close3", services::channel_close(3));
        EXPECT_FALSE(services::channel_open_framed(3, framed, OpenAs::Keep));
        break;
      }
      case 15: case 16: {   // direct records one after the other, now and then elsewhere
        const std::int32_t rec = pick(5) == 0 ? 1 + pick(next_direct + 3) : next_direct++;
        const float x = static_cast<float>(pick(1000));
        if (pick(6) == 0) {   // too long for the record
          note("wdl", services::write_direct(5, rec, {x, x, x, x}));
        } else {
          note("wd", services::write_direct(5, rec, {x, -x, static_cast<std::int32_t>(rec)}));
        }
        break;
      }
      case 17: case 18: {
        float a = 0, b = 0;
        std::int32_t r = 0;
        const std::int32_t rec = 1 + pick(next_direct + 2);
        const IoStatus st = services::read_direct(5, rec, {a, b, r});
        note("rd " + bits(a) + " " + bits(b) + " " + std::to_string(r), st);
        break;
      }
      case 20: {
        note("close5", services::channel_close(5));
        EXPECT_FALSE(services::channel_open_direct(5, direct, 12, OpenAs::Keep));
        break;
      }
    }
  }
  note("end3", services::channel_close(3));
  note("end5", services::channel_close(5));
  return log + testsupport::read_file(framed) + "|" + testsupport::read_file(direct);
}

TEST_F(ChannelDirectRecordsTest, GiveTheFilesAndReadsOfTheGeneralPath) {
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    for (const std::size_t behind : {std::size_t{0}, std::size_t{200}, std::size_t{128 * 1024}}) {
      SCOPED_TRACE(std::to_string(seed) + " / " + std::to_string(behind));
      testsupport::TempDir plain_dir, fast_dir;
      services::channels::set_write_behind_for_tests(behind);
      services::channels::set_direct_records_for_tests(false);
      const std::string plain = run_records(plain_dir, seed, true);
      services::channels::set_direct_records_for_tests(true);
      const std::string fast = run_records(fast_dir, seed, false);
      ASSERT_EQ(fast, plain);
    }
  }
}

TEST_F(ChannelDirectRecordsTest, ARunOfRecordsThatIsNotWholeWritesNothing) {
  testsupport::TempDir dir;
  const std::string name = dir.file("r.bin");
  ASSERT_FALSE(services::channel_open_framed(3, name, OpenAs::New));
  EXPECT_EQ(services::write_records(3, "abcdefg", 0), IoStatus::BadValue);
  EXPECT_EQ(services::write_records(3, "abcdefg", 2), IoStatus::BadValue);
  EXPECT_EQ(services::write_records(3, "abcdef", 3), IoStatus::Done);
  EXPECT_EQ(services::write_records(4, "abc", 3), IoStatus::NotOpen);
  EXPECT_EQ(services::channel_close(3), IoStatus::Done);
  EXPECT_EQ(testsupport::read_file(name), std::string("K\x03" "abc\x03\x03" "def\x03\x82", 12));
}

}  // namespace
