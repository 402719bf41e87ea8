// The shortcuts of whole lines against the plain path, on seeded lines: a
// record of data fields only composed straight ("(3F10.3,I6)"), a free read
// of blank-separated values taken from one line, and the same read made in
// place in a text channel's read cache. Same texts, statuses, target bits,
// and the same channel position afterwards.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "services/channels.h"
#include "services/formats.h"
#include "tests/support/plain_path.h"
#include "tests/support/temp_dir.h"

namespace {

using services::In;
using services::IoStatus;
using services::Out;

using testsupport::plain_and_fast;

float any_coordinate(std::mt19937& rng) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  switch (rng() % 8) {
    case 0: return std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    case 1: return unit(rng) * 1e7f;   // too wide for ten columns
    case 2: return -9999.9995f + unit(rng) * 0.001f;
    case 3: return 99999.99f;
    case 4: return static_cast<float>(static_cast<int>(rng() % 200001) - 100000) * 0.0005f;   // halves
    case 5: return rng() % 2 ? 0.0f : -0.0f;
    default: return unit(rng) * 1000.0f;
  }
}

TEST(LineShortcuts, RecordsOfDataFieldsComposeAsThePlainPath) {
  // Formats of I and F fields only, and some that are not, with value lists
  // of the right kinds, too short, too long or of another kind.
  const char* formats[] = {"(3F10.3,I6)", "(3F10.2,I6)", "(F10.2,2I10,I6)", "(2I5,F8.1)", "(I3)",
                           "(2(F6.2),I4)", "(3F10.3,1X,I6)", "(F4.1,I0,F0.2)", "(I70,F5.1)", "(3F10.3,I6"};
  std::mt19937 rng(5150);
  for (int trial = 0; trial < 100000; ++trial) {
    const char* format = formats[rng() % std::size(formats)];
    std::vector<Out> values;
    const bool point_line = rng() % 2 == 0;
    const int count = point_line ? 4 : static_cast<int>(rng() % 7);
    for (int i = 0; i < count; ++i) {
      const unsigned kind = point_line ? (i == 3 ? 0u : 1u) : static_cast<unsigned>(rng() % 4);
      switch (kind) {
        case 0: values.emplace_back(static_cast<std::int32_t>(rng() % 3000000) - 1500000); break;
        case 1: values.emplace_back(any_coordinate(rng)); break;
        case 2: values.emplace_back(static_cast<double>(any_coordinate(rng))); break;
        default: values.emplace_back("t"); break;
      }
    }
    const auto [plain, fast] = plain_and_fast([&] {
      std::string text = "before";
      const IoStatus st = services::format_text(format, values, text);
      return std::make_pair(st, text);
    });
    ASSERT_EQ(plain, fast) << format << " trial " << trial;
  }
}

// A line of values as the result files hold them, with now and then what
// takes a line off the shortcut: commas, slashes, repeats, quotes, texts,
// exponents, tabs, a carriage return, too few values.
std::string any_point_line(std::mt19937& rng) {
  char b[64];
  std::string line;
  const int values = static_cast<int>(rng() % 6);
  for (int i = 0; i < values; ++i) {
    const float v = any_coordinate(rng);
    switch (rng() % 12) {
      case 0: line += rng() % 2 ? "," : " , "; break;
      case 1: line += "/"; break;
      case 2: line += "2*"; break;
      case 3: line += "'q'"; break;
      case 4: line += "x1"; break;
      case 5: line += "\t"; break;
      case 6: std::snprintf(b, sizeof b, "%.4e", static_cast<double>(v)); line += b; break;
      case 7: std::snprintf(b, sizeof b, "%6d", static_cast<int>(rng() % 20000) - 10000); line += b; break;
      default: std::snprintf(b, sizeof b, "%10.3f", static_cast<double>(v)); line += b; break;
    }
    if (rng() % 3 == 0) line += ' ';
  }
  if (rng() % 4 == 0) line += "\r";
  return line;
}

struct Targets {
  std::array<float, 3> f{1.5f, 2.5f, 3.5f};
  std::array<double, 1> d{4.5};
  std::array<std::int32_t, 2> i{7, 8};
  std::string text = "unchanged";

  // Mostly the point targets (x, y, z, code), else a mix, with repeats of one target.
  std::vector<In> list(std::uint32_t order) {
    if (order % 3 != 0) return {In(f[0]), In(f[1]), In(f[2]), In(i[0])};
    std::vector<In> all = {In(f[0]), In(i[0]), In(f[1]), In(d[0]), In(text), In(f[0]), In(i[1]), In(f[2])};
    return std::vector<In>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>((order / 3) % (all.size() + 1)));
  }
  std::string bits() const {
    std::string s;
    for (float v : f) s += std::to_string(std::bit_cast<std::uint32_t>(v)) + " ";
    s += std::to_string(std::bit_cast<std::uint64_t>(d[0])) + " ";
    for (std::int32_t v : i) s += std::to_string(v) + " ";
    return s + text;
  }
};

TEST(LineShortcuts, FreeReadsOfOneLineMatchThePlainPath) {
  std::mt19937 rng(8086);
  int decided_fast = 0;
  for (int trial = 0; trial < 100000; ++trial) {
    const std::string first = any_point_line(rng);
    const std::string second = any_point_line(rng);
    const std::uint32_t order = rng();
    const bool as_text = rng() % 2 == 0;
    const auto [plain, fast] = plain_and_fast([&] {
      Targets t;
      const std::vector<In> targets = t.list(order);
      IoStatus st;
      if (as_text) {
        st = services::read_text_free(first, targets);
      } else {
        int next = 0;
        st = services::read_free(targets, [&](std::string& rec) {
          if (next == 2) return IoStatus::End;
          rec = next++ == 0 ? first : second;
          return IoStatus::Done;
        });
      }
      return std::make_pair(st, t.bits());
    });
    ASSERT_EQ(plain, fast) << "[" << first << "][" << second << "]";
    Targets t;
    IoStatus st;
    if (services::formats::read_free_line(first, t.list(order), st)) ++decided_fast;
  }
  // The shortcut decided a good share of the reads, and not all of them.
  EXPECT_GT(decided_fast, 20000);
  EXPECT_LT(decided_fast, 90000);
}

TEST(LineShortcuts, ChannelReadsInPlaceMatchThePlainPath) {
  // A file of some 200 KiB (lines across the read cache's ends), LF or CR LF
  // ends, a last line without its end; read by free reads mixed with line
  // reads, back-steps and a rewind.
  std::mt19937 rng(6502);
  testsupport::TempDir dir;
  const std::string name = dir.file("lines.res");
  std::string text;
  while (text.size() < 200000) {
    text += any_point_line(rng);
    text += rng() % 3 == 0 ? "\n" : "\r\n";
  }
  text += any_point_line(rng);
  testsupport::write_file(name, text);
  std::vector<std::uint32_t> steps;
  for (int k = 0; k < 12000; ++k) steps.push_back(static_cast<std::uint32_t>(rng()));
  const auto [plain, fast] = plain_and_fast([&] {
    services::channels::reset_for_tests();
    std::string log;
    EXPECT_FALSE(services::channel_open_text(7, name, services::OpenAs::Existing));
    for (const std::uint32_t step : steps) {
      IoStatus st = IoStatus::Done;
      if (step % 50 == 0) {
        st = services::channel_backspace(7);
      } else if (step % 997 == 0) {
        st = services::channel_rewind(7);
      } else if (step % 7 == 0) {
        std::string line;
        st = services::read_line(7, line);
        log += line;
      } else {
        Targets t;
        st = services::read_free(7, t.list(step));
        log += t.bits();
      }
      log += "|" + std::to_string(services::io_code(st)) + "\n";
    }
    (void)services::channel_close(7);
    return log;
  });
  services::channels::reset_for_tests();
  ASSERT_EQ(plain.size(), fast.size());
  EXPECT_TRUE(plain == fast);
}

}  // namespace
