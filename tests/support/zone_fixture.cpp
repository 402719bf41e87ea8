/*
 * Lays out a temporary installation and writes the input files a program run reads from it. The
 * constructor makes the directories first, because the writers only create files inside them.
 * environment() points the child at those same directories, and run() passes it on. Binary section
 * files go through framed_bytes, and framed_records is its inverse.
 */
#include "tests/support/zone_fixture.h"

#include <bit>
#include <cstdio>
#include <filesystem>

namespace testsupport {

// Goes through the bit pattern, not a numeric conversion: 1.0f is 0x3F800000 and gives 00 00 80
// 3F.
std::string le_float(float v) { return le_int(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(v))); }

std::string le_int(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((u >> (8 * i)) & 0xffu);
  return s;
}

std::string framed_bytes(const std::vector<std::string>& records) {
  std::string out(1, static_cast<char>(75));
  for (const std::string& r : records) {
    std::string_view data = r;
    // An empty record still needs a frame, two zero length bytes, or it would vanish when decoded.
    if (data.empty()) out.append(2, '\0');
    while (!data.empty()) {
      const std::size_t n = data.size() < 128 ? data.size() : 128;
      // 129 marks a full 128-byte chunk with more to follow, while a length up to 128 closes the
      // record. 300 bytes become chunks marked 129, 129 and 44; exactly 128 bytes make one chunk
      // marked 128.
      const char len = static_cast<char>(data.size() > 128 ? 129 : n);
      out.push_back(len);
      out.append(data.substr(0, n));
      out.push_back(len);
      data.remove_prefix(n);
    }
  }
  out.push_back(static_cast<char>(130));
  return out;
}

bool framed_records(const std::string& bytes, std::vector<std::string>& records) {
  records.clear();
  if (bytes.empty() || static_cast<unsigned char>(bytes[0]) != 75) return false;
  std::size_t at = 1;
  std::string rec;
  while (at < bytes.size()) {
    const auto len = static_cast<unsigned char>(bytes[at]);
    // The end mark counts only between records and must be the last byte. After a 129 chunk rec is
    // not empty, so 130 falls through to the check below and is rejected.
    if (len == 130 && rec.empty()) return at + 1 == bytes.size();
    const std::size_t n = len == 129 ? 128 : len;
    // The size test comes before the trailing length byte is read, which keeps that index in
    // range. On failure, records keeps what was decoded so far.
    if (len > 129 || at + n + 2 > bytes.size() || static_cast<unsigned char>(bytes[at + n + 1]) != len) return false;
    rec.append(bytes, at + 1, n);
    at += n + 2;
    if (len != 129) {
      records.push_back(rec);
      rec.clear();
    }
  }
  // The bytes ran out before an end mark, so the file counts as malformed.
  return false;
}

ZoneFixture::ZoneFixture() {
  std::filesystem::create_directories(dir_.file("zone"));
  std::filesystem::create_directories(dir_.file("tmp"));
  std::filesystem::create_directories(dir_.file("home/config"));
  std::filesystem::create_directories(dir_.file("env"));
  write_file(dir_.file("home/config/environ.cfg"), "[path]\r\nENV = " + dir_.file("env") + "\r\n");
  write_file(dir_.file("env/environ.cfg"), "");
}

std::string ZoneFixture::zone(std::string_view name) const {
  return dir_.file("zone") + (name.empty() ? "" : "/" + std::string(name));
}

std::string ZoneFixture::tmp(std::string_view name) const {
  return dir_.file("tmp") + (name.empty() ? "" : "/" + std::string(name));
}

std::map<std::string, std::string> ZoneFixture::environment() const {
  return {{"KVLHOME", dir_.file("home")}, {"KVLZONE", zone()},   {"KVLTMPDIR", tmp()},
          {"KVLUNITS", "mm"},             {"KVLLANG", "eng"},    {"TXTPATH", dir_.file("home")},
          {"PATH", "/usr/bin:/bin"}};
}

void ZoneFixture::write_parameters(const std::map<int, float>& values) {
  std::string text;
  for (int i = 1; i <= 140; ++i) {
    // Looking up 1 to 140 means that other keys in the map are ignored. A value of 3.5 for
    // parameter 2 is right-aligned in 14 columns as 3.50000, followed by the number in 3 columns.
    auto it = values.find(i);
    char line[64];
    std::snprintf(line, sizeof line, "%14.5f   : %3d\r\n", static_cast<double>(it == values.end() ? 0.0f : it->second),
                  i);
    text += line;
  }
  write_file(tmp("outil.par"), text);
}

void ZoneFixture::write_level_file(std::int32_t tool, const std::vector<std::vector<float>>& triplets) {
  std::string text;
  for (const auto& t : triplets) {
    char line[96];
    // at() throws when a triplet has fewer than three values, and this happens before the file is
    // written.
    std::snprintf(line, sizeof line, " %g %g %g\r\n", static_cast<double>(t.at(0)), static_cast<double>(t.at(1)),
                  static_cast<double>(t.at(2)));
    text += line;
  }
  write_file(zone("outil" + std::to_string(tool) + ".niv"), text);
}

void ZoneFixture::write_safety_height(std::int32_t tool, float zsafe) {
  char line[64];
  std::snprintf(line, sizeof line, " %g\r\n", static_cast<double>(zsafe));
  write_file(zone("outil" + std::to_string(tool) + ".zma"), line);
}

void ZoneFixture::write_sections(bool y_file, const std::vector<SectionData>& sections) {
  std::vector<std::string> recs;
  recs.push_back(le_float(0.0f) + le_int(y_file ? 1 : 0));
  for (const SectionData& s : sections) {
    recs.push_back(le_float(s.position));
    for (auto [p, z] : s.points) recs.push_back(le_float(p) + le_float(z));
    // This pair closes each section, even one without points. A section with two points gives four
    // records: the position, two pairs and this one.
    recs.push_back(le_float(99999.0f) + le_float(99999.0f));
  }
  write_file(tmp(y_file ? "usi.y" : "usi.x"), framed_bytes(recs));
}

void ZoneFixture::write_general_texts(const std::map<int, std::string>& texts, int lines) {
  std::string text;
  for (int n = 1; n <= lines; ++n) {
    // Keys outside 1 to lines never reach the file.
    auto it = texts.find(n);
    text += (it == texts.end() ? "text " + std::to_string(n) : it->second) + "\r\n";
  }
  write_file(dir_.file("home/textg.eng"), text);
}

void ZoneFixture::touch(const std::string& path) { write_file(path, ""); }

RunResult ZoneFixture::run(const std::string& program) const {
  RunOptions o;
  // The child gets only these variables. Its input is empty, and the default timeout applies.
  o.env = environment();
  return run_program(program, o);
}

}  // namespace testsupport
