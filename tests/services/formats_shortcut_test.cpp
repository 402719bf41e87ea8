// The shortcuts of the text formats (formats kept parsed, fixed and integer
// fields written without the general conversion, common reals read straight
// by from_chars) against the plain path, over many seeded values and lines:
// the same texts, the same statuses, the same bits in every target, and the
// targets a read leaves alone left alone.
#include "services/formats.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/plain_path.h"

namespace {

using services::In;
using services::IoStatus;
using services::Out;

// Runs `f` once on the plain path and once on the shortcuts.
using testsupport::plain_and_fast;

// ---- values -----------------------------------------------------------------

float any_float(std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  switch (kind(rng)) {
    case 0: return std::bit_cast<float>(static_cast<std::uint32_t>(rng()));   // any bits: NaN, infinities, subnormals
    case 1: {
      // Exact halves and their neighbours at 1 to 4 decimals.
      const int d = std::uniform_int_distribution<int>(0, 4)(rng);
      const float scale = std::pow(2.0f, static_cast<float>(-d - 1));
      const float h = static_cast<float>(std::uniform_int_distribution<int>(-4000, 4000)(rng)) * scale;
      const int step = std::uniform_int_distribution<int>(-1, 1)(rng);
      return step == 0 ? h : std::nextafter(h, step > 0 ? 1e30f : -1e30f);
    }
    case 2: return static_cast<float>(std::uniform_int_distribution<int>(-999999, 999999)(rng)) / 1000.0f;
    case 3: return unit(rng) * 1e-3f;
    case 4: return unit(rng) * 1e9f;
    case 5: return unit(rng) * 1e16f;   // past the shortcut's range
    case 6: return rng() % 2 ? 0.0f : -0.0f;
    case 7: return unit(rng) * 99999.0f;
    case 8: return static_cast<float>(std::uniform_int_distribution<int>(-20000, 20000)(rng)) * 0.0005f;
    default: return unit(rng) * 100.0f;
  }
}

std::int32_t any_int(std::mt19937& rng) {
  switch (rng() % 5) {
    case 0: return static_cast<std::int32_t>(rng());
    case 3: return static_cast<std::int32_t>(rng() % 241) - 120;
    case 1: return rng() % 2 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    case 2: return static_cast<std::int32_t>(rng() % 2001) - 1000;
    default: return static_cast<std::int32_t>(rng() % 200001) - 100000;
  }
}

// ---- fixed-column writing -----------------------------------------------------

TEST(FormatShortcuts, FixedColumnWritesMatchThePlainPath) {
  // Formats of reals and integers (every width and decimal count the
  // shortcuts take, and some past them), with the values by type.
  const std::vector<std::string> formats = {
      "(3F10.3,I6)", "(3F10.2,I6)", "(F10.2,2I10,I6)", "(F14.5,A,I3)", "(F5.1)",   "(F3.0)",   "(F6.3)",
      "(F4.3)",      "(F2.1)",      "(F1.0)",          "(F0.3)",       "(F9.9)",   "(F12.10)", "(F70.3)",
      "(F64.2)",     "(2F8.4)",     "(I6)",            "(I3)",         "(I5.3)",   "(I2.0)",   "(I0)",
      "(I0.2)",      "(I64)",       "(I65)",           "(I70.66)",     "(2I11)",   "(1X,F8.3,T3,I4)",
      "(F8.3,TL4,I3)", "(G12.4)",   "(E12.4)",         "(F8.3,:,I3)",  "(2(F7.2,1X),I2)"};
  std::mt19937 rng(20270102);
  for (int trial = 0; trial < 40000; ++trial) {
    const std::string& format = formats[rng() % formats.size()];
    std::vector<Out> values;
    const int count = static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) {
      switch (rng() % 5) {
        case 0: values.emplace_back(any_int(rng)); break;
        case 1: values.emplace_back(static_cast<double>(any_float(rng))); break;
        case 2: values.emplace_back("   : "); break;
        default: values.emplace_back(any_float(rng)); break;
      }
    }
    const auto [plain, fast] = plain_and_fast([&] {
      std::vector<std::string> records = {"kept"};
      const IoStatus st = services::format_records(format, values, records);
      return std::make_pair(st, records);
    });
    ASSERT_EQ(plain.first, fast.first) << format << " trial " << trial;
    ASSERT_EQ(plain.second, fast.second) << format << " trial " << trial;
  }
}

TEST(FormatShortcuts, FixedFieldsOfEveryKindOfFloatMatch) {
  // One field at a time, so that every value meets every layout.
  const char* formats[] = {"(F10.3)", "(F10.2)", "(F6.3)", "(F5.4)", "(F3.1)", "(F0.0)", "(F0.9)", "(F20.9)", "(F1.0)"};
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200000; ++trial) {
    const float v = any_float(rng);
    const char* format = formats[trial % std::size(formats)];
    const auto [plain, fast] = plain_and_fast([&] {
      std::string text;
      const IoStatus st = services::format_text(format, {v}, text);
      return std::make_pair(st, text);
    });
    ASSERT_EQ(plain, fast) << format << " of " << std::bit_cast<std::uint32_t>(v);
  }
}

TEST(FormatShortcuts, KeptFormatsStayTrueToTheirText) {
  // More formats than are kept, used in turn, with bad ones between them.
  std::mt19937 rng(11);
  std::vector<std::string> formats;
  for (int w = 1; w <= 45; ++w) formats.push_back("(F" + std::to_string(w) + "." + std::to_string(w % 5) + ",I" + std::to_string(w % 7 + 1) + ")");
  formats.push_back("(F10.3");
  formats.push_back("(Q10.3)");
  formats.push_back("");
  for (int trial = 0; trial < 20000; ++trial) {
    const std::string& format = formats[rng() % formats.size()];
    const float v = any_float(rng);
    const std::int32_t i = any_int(rng);
    const auto [plain, fast] = plain_and_fast([&] {
      std::string text = "before";
      const IoStatus st = services::format_text(format, {v, i}, text);
      return std::make_pair(st, text);
    });
    ASSERT_EQ(plain, fast) << format;
  }
}

// ---- free-format reading --------------------------------------------------------

// A token of a free-format line: numbers of every form, malformed ones,
// out-of-range ones, texts, nulls, repeats and slashes.
std::string any_token(std::mt19937& rng) {
  char buf[96];
  const float f = any_float(rng);
  switch (rng() % 24) {
    case 0: std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(f)); return buf;
    case 1: std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f)); return buf;
    case 2: std::snprintf(buf, sizeof buf, "%e", static_cast<double>(f)); return buf;
    case 3: std::snprintf(buf, sizeof buf, "%+.2f", static_cast<double>(f)); return buf;
    case 4: std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(f) * 1.1); return buf;
    case 5: std::snprintf(buf, sizeof buf, "%" PRId32, any_int(rng)); return buf;
    case 6: std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<std::int64_t>(any_int(rng)) * 3); return buf;
    case 7: {
      // Exponents: E, e, D, d, Q, a sign alone, many digits.
      const char* marks[] = {"E", "e", "D", "d", "q", "", "E+", "e-", "D-", "E00"};
      std::snprintf(buf, sizeof buf, "%.4f%s%d", static_cast<double>(f), marks[rng() % std::size(marks)],
                    static_cast<int>(rng() % 80) - 40);
      return buf;
    }
    case 8: {
      const char* over[] = {"1e39", "-1e39", "3.5e38", "3.4028235e38", "1e400", "-1e-50", "1e-46", "1.4e-45",
                            "7e-46", "1e-400", "0e999999", "1e99999999", "123456789012345678901234567890",
                            "0.000000000000000000000000000000000000000000001", "1.7976931348623157e308",
                            "2e308", "4.9e-324", "2e-324", "2147483648", "-2147483649", "-2147483648", "+0",
                            "-0", "-0.0e5"};
      return over[rng() % std::size(over)];
    }
    case 9: {
      const char* bad[] = {"1.2.3", "1e", "e5", "--1", "1e+", "abc", "1.5x", ".", "-", "+", "+-1", "1..",
                           ".e1", "1e5.5", "0x1p3", "1,5", "1_000", "inf", "-Infinity", "NaN", "nan(1)",
                           "INF", "+inf", "1d", "1.5q+2", "1+5", "1-5", "1.5-3", ".5", "5.", "-.5", "+.5e1",
                           "1E1000", "00012.5000", "1e00005"};
      return bad[rng() % std::size(bad)];
    }
    case 10: return "'a text'";
    case 11: return "\"it''s\"";
    case 12: return "'unclosed";
    case 13: return std::to_string(rng() % 4) + "*" + any_token(rng);
    case 14: return std::to_string(rng() % 3 + 1) + "*";
    case 15: return ",";
    case 16: return "/";
    case 17: return "word";
    case 18: {
      // Short digit strings with many decimals: the powers of ten past the exact ones.
      const int decimals = static_cast<int>(rng() % 25);
      std::string t = std::to_string(rng() % 100000);
      if (static_cast<int>(t.size()) <= decimals) t.insert(0, static_cast<std::size_t>(decimals) - t.size() + 1, '0');
      t.insert(t.size() - static_cast<std::size_t>(decimals), 1, '.');
      return (rng() % 2 ? "-" : "") + t;
    }
    default: {
      std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(f));
      return buf;
    }
  }
}

std::string any_separator(std::mt19937& rng) {
  const char* seps[] = {" ", "  ", "\t", ",", " , ", "\t,", ",,", "   ", " \t "};
  return seps[rng() % std::size(seps)];
}

std::string any_line(std::mt19937& rng) {
  std::string line;
  if (rng() % 3 == 0) line += any_separator(rng);
  const int n = static_cast<int>(rng() % 7);
  for (int i = 0; i < n; ++i) {
    if (i > 0) line += any_separator(rng);
    line += any_token(rng);
  }
  if (rng() % 4 == 0) line += any_separator(rng);
  if (rng() % 5 == 0) line += "\r";
  return line;
}

// The state of a read's targets, bit for bit.
struct Targets {
  std::array<float, 4> f{};
  std::array<double, 2> d{};
  std::array<std::int32_t, 3> i{};
  std::array<char, 8> field{};
  std::string text;

  explicit Targets(std::uint32_t seed) {
    for (std::size_t k = 0; k < f.size(); ++k) f[k] = static_cast<float>(seed % 97) + 0.25f * static_cast<float>(k);
    for (std::size_t k = 0; k < d.size(); ++k) d[k] = -static_cast<double>(seed % 89) - static_cast<double>(k);
    for (std::size_t k = 0; k < i.size(); ++k) i[k] = static_cast<std::int32_t>(seed % 83) + static_cast<std::int32_t>(k);
    field.fill('#');
    text = "unchanged";
  }

  // A list of targets in an order picked by `order`.
  std::vector<In> list(std::uint32_t order) {
    std::vector<In> all = {In(f[0]), In(f[1]), In(f[2]), In(i[0]), In(f[3]), In(d[0]), In(i[1]),
                           In(field.data(), 8), In(d[1]), In(text), In(i[2])};
    std::vector<In> out;
    const std::size_t n = order % (all.size() + 1);
    for (std::size_t k = 0; k < n; ++k) out.push_back(all[(order / 16 + k * (order % 5 + 1)) % all.size()]);
    return out;
  }

  std::string bits() const {
    std::string s;
    for (float v : f) s += std::to_string(std::bit_cast<std::uint32_t>(v)) + " ";
    for (double v : d) s += std::to_string(std::bit_cast<std::uint64_t>(v)) + " ";
    for (std::int32_t v : i) s += std::to_string(v) + " ";
    s += std::string(field.data(), field.size()) + "|" + text;
    return s;
  }
};

TEST(FormatShortcuts, FreeReadsMatchThePlainPath) {
  std::mt19937 rng(424242);
  std::map<IoStatus, int> seen;
  for (int trial = 0; trial < 60000; ++trial) {
    // One to three lines, read by the channel form (records one by one) or as one text.
    std::vector<std::string> lines;
    const int n = static_cast<int>(rng() % 3) + (trial % 50 == 0 ? 0 : 1);
    for (int k = 0; k < n; ++k) lines.push_back(any_line(rng));
    const std::uint32_t order = rng();
    const bool as_text = rng() % 4 == 0 && !lines.empty();
    const auto [plain, fast] = plain_and_fast([&] {
      Targets t(order);
      const std::vector<In> targets = t.list(order);
      IoStatus st;
      if (as_text) {
        st = services::read_text_free(lines[0], targets);
      } else {
        std::size_t next = 0;
        const services::RecordSource source = [&](std::string& rec) {
          if (next >= lines.size()) return IoStatus::End;
          rec = lines[next++];
          return IoStatus::Done;
        };
        st = services::read_free(targets, source);
      }
      return std::make_pair(st, t.bits());
    });
    std::string shown;
    for (const std::string& l : lines) shown += "[" + l + "]";
    ASSERT_EQ(plain.first, fast.first) << shown;
    ASSERT_EQ(plain.second, fast.second) << shown;
    ++seen[plain.first];
  }
  // Every outcome a free read can have was met.
  EXPECT_GT(seen[IoStatus::Done], 1000);
  EXPECT_GT(seen[IoStatus::End], 100);
  EXPECT_GT(seen[IoStatus::BadValue], 1000);
}

TEST(FormatShortcuts, SingleRealsOfEveryFormReadAlike) {
  // Token by token into a float and a double, so that each number form is
  // met many times (the line test mixes them with everything else).
  std::mt19937 rng(99);
  for (int trial = 0; trial < 200000; ++trial) {
    const std::string token = any_token(rng);
    const auto [plain, fast] = plain_and_fast([&] {
      float f = 1.5f;
      double d = 2.5;
      const IoStatus sf = services::read_text_free(token, {In(f)});
      const IoStatus sd = services::read_text_free(token, {In(d)});
      return std::make_tuple(sf, std::bit_cast<std::uint32_t>(f), sd, std::bit_cast<std::uint64_t>(d));
    });
    ASSERT_EQ(plain, fast) << token;
  }
}

// ---- fixed-column reading ---------------------------------------------------------

TEST(FormatShortcuts, FixedColumnReadsMatchThePlainPath) {
  // Implied decimals (no point), points as written, blanks, exponents, bad fields.
  // Each format with the targets that suit it (f float, d double, i integer,
  // t text); a read takes the first few of them, or one target more.
  const std::pair<const char*, const char*> formats[] = {
      {"(3F10.3,I6)", "fdfi"}, {"(F10.2,2I10,I6)", "fiii"}, {"(2F5.0)", "fd"}, {"(F8.3)", "f"},
      {"(F6.2,F4.1)", "df"},   {"(E12.4)", "f"},            {"(D10.2)", "d"},  {"(G10.3)", "f"},
      {"(2I5)", "ii"},         {"(F10.3,A4)", "ft"},        {"(F10.3", "f"},   {"(I5,F4.0)", "fi"}};
  std::mt19937 rng(31337);
  std::map<IoStatus, int> seen;
  for (int trial = 0; trial < 60000; ++trial) {
    std::string rec;
    const int pieces = static_cast<int>(rng() % 6);
    for (int k = 0; k < pieces; ++k) {
      std::string tok = rng() % 3 == 0 ? std::to_string(static_cast<int>(rng() % 200000) - 100000) : any_token(rng);
      const std::size_t w = rng() % 12;
      if (tok.size() < w) tok.insert(0, w - tok.size(), rng() % 5 == 0 ? '\t' : ' ');
      rec += tok;
    }
    const auto [format, kinds] = formats[rng() % std::size(formats)];
    const std::uint32_t order = rng();
    const std::size_t count = rng() % (std::strlen(kinds) + 2);
    const auto [plain, fast] = plain_and_fast([&] {
      Targets t(order);
      std::vector<In> targets;
      for (std::size_t k = 0; k < count; ++k) {
        switch (kinds[k % std::strlen(kinds)]) {
          case 'f': targets.emplace_back(t.f[k % 4]); break;
          case 'd': targets.emplace_back(t.d[k % 2]); break;
          case 'i': targets.emplace_back(t.i[k % 3]); break;
          default: targets.emplace_back(t.field.data(), 8); break;
        }
      }
      const IoStatus st = services::read_text_by_format(rec, format, targets);
      return std::make_pair(st, t.bits());
    });
    ASSERT_EQ(plain, fast) << format << " [" << rec << "]";
    ++seen[plain.first];
  }
  EXPECT_GT(seen[IoStatus::Done], 100);
  EXPECT_GT(seen[IoStatus::BadValue], 100);
  EXPECT_GT(seen[IoStatus::BadFormat], 100);
  EXPECT_GT(seen[IoStatus::End], 100);
}

}  // namespace
