// Tests of the zone file and the tool journals: a zone directory of their own
// (KVLZONE), fresh module state, fast lock timings, and a reader of keyed
// files written from the format (never through the code under test).
#pragma once

#include "records/journal.h"
#include "records/journalcache.h"
#include "records/locks.h"
#include "records/recfile.h"
#include "records/zone.h"
#include "records/zonecache.h"
#include "services/platform.h"
#include "services/printers.h"
#include "tests/support/record_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

/// One sequential record as the file holds it.
struct KeyedRecord {
  std::int32_t offset = 0;   // of its 4-byte header
  std::int32_t body_length = 0;
  std::int32_t previous = 0;
  std::string body;          // descriptor, NUL, status, key, value

  std::string descriptor() const { return body.substr(0, body.find('\0')); }
  char status() const { return body.size() > 16 ? body[16] : '\0'; }
  std::string key() const { return body.size() > 18 ? body.substr(17, 2) : std::string(); }
  /// A text value: the counted characters.
  std::string text() const {
    if (body.size() < 20) return {};
    const auto m = static_cast<unsigned char>(body[19]);
    return body.substr(20, m);
  }
  std::int32_t length_byte() const { return body.size() > 19 ? static_cast<unsigned char>(body[19]) : -1; }
};

/// A sequential record file read from its bytes: header words and records.
struct KeyedFileImage {
  bool ok = false;
  bool big_endian = false;
  std::int32_t end_word = 0;
  std::int32_t count = 0;
  std::vector<KeyedRecord> records;

  static std::uint32_t word(const std::string& b, std::size_t at, bool big) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    return big ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
               : std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                     (std::uint32_t{p[3]} << 24);
  }
  static std::int32_t half(const std::string& b, std::size_t at, bool big) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    return static_cast<std::int16_t>(big ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8));
  }

  static KeyedFileImage of(const std::string& b) {
    KeyedFileImage img;
    if (b.size() < 160) return img;
    if (word(b, 0, false) == 0x4C56524Bu) {
      img.big_endian = false;
    } else if (word(b, 0, true) == 0x4C56524Bu) {
      img.big_endian = true;
    } else {
      return img;
    }
    img.end_word = static_cast<std::int32_t>(word(b, 8, img.big_endian));
    img.count = static_cast<std::int32_t>(word(b, 16, img.big_endian));
    std::size_t at = 160;
    for (std::int32_t i = 0; i < img.count; ++i) {
      if (at + 4 > b.size()) return img;
      KeyedRecord r;
      r.offset = static_cast<std::int32_t>(at);
      r.body_length = half(b, at, img.big_endian);
      r.previous = half(b, at + 2, img.big_endian);
      if (r.body_length <= 0 || at + 4 + static_cast<std::size_t>(r.body_length) > b.size()) return img;
      r.body = b.substr(at + 4, static_cast<std::size_t>(r.body_length));
      img.records.push_back(r);
      at += 4 + static_cast<std::size_t>(r.body_length);
    }
    img.ok = true;
    return img;
  }
};

/// A zone record body from the format: descriptor, NUL, status, key, value bytes.
inline std::string zone_body(std::string_view descriptor, char status, std::string_view key, std::string_view value) {
  std::string b(descriptor);
  b += '\0';
  b += status;
  b += key;
  b += value;
  return b;
}

/// A padded text value: length byte, the characters, 0x01 up to the 80-byte step.
inline std::string text_value(std::string_view text, std::size_t padded) {
  std::string v(1, static_cast<char>(text.empty() ? 1 : text.size()));
  v += text;
  v.resize(padded + 1, '\x01');
  return v;
}

inline std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

inline std::string le_float(float f) {
  std::uint32_t u = 0;
  std::memcpy(&u, &f, 4);
  return le32(u);
}

class KeyedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    had_zone_ = services::os::get_env("KVLZONE", saved_zone_);
    services::os::set_env("KVLZONE", dir.path());
    quiet_ = services::printer_quiet_set(1);
    reset_all();
    records::locks::set_timings_for_tests(records::LockTimings{5, 400});
  }

  void TearDown() override {
    records::zone_end();
    records::journal_end();
    reset_all();
    records::locks::reset_for_tests();
    services::printer_quiet_set(quiet_);
    if (had_zone_) {
      services::os::set_env("KVLZONE", saved_zone_);
    } else {
      services::os::unset_env("KVLZONE");
    }
  }

  static void reset_all() {
    records::zonecache::reset_for_tests();
    records::journalcache::reset_for_tests();
    records::zone::reset_for_tests();
    records::journal::reset_for_tests();
    records::recfile::reset_for_tests();
  }

  std::string zone_path() const { return dir.file("zone.inf"); }
  std::string zone_bytes() const { return read_file(zone_path()); }
  KeyedFileImage zone_image() const { return KeyedFileImage::of(zone_bytes()); }
  std::string journal_path(const std::string& name) const { return dir.file(name); }

  TempDir dir;

 private:
  bool had_zone_ = false;
  std::string saved_zone_;
  std::int32_t quiet_ = 0;
};

}  // namespace testsupport
