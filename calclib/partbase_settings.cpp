// The part-base settings: four integers kept twice, as the text of zone
// numeric key 32 ("(5i10)": the settings and 100) and as record 2 of
// basepart.bas (the settings, 100, seven zeros).

#include "calclib/partbase.h"

// The zone file's accessors come with records/zone.h; until they are built
// the settings routines are left out of the library.

#include "records/zone.h"
#include "services/expand.h"
#include "services/fichfuns.h"
#include "services/formats.h"

#include <cmath>
#include <string>

namespace calclib {

namespace {

constexpr std::int32_t kSettingsKey = 32;
constexpr std::int32_t kSettingsText = 80;
constexpr std::int32_t kNameRoom = 512;

bool base_file_exists() {
  const std::string src = "$KVLZONE/basepart.bas";
  std::string dst(kNameRoom, ' ');
  std::int32_t st = 0;
  services::expand_normalise_f(src.data(), static_cast<std::int32_t>(src.size()), dst.data(), kNameRoom, st);
  if (st != 0) return false;
  std::int32_t flag = 0;
  services::fexist(services::trimmed(std::string_view(dst)), flag);
  return flag == 1;
}

std::int32_t rounded(float v) {
  if (!(std::abs(v) < 2.0e9f)) return 0;
  return static_cast<std::int32_t>(std::lround(v));
}

void defaults(std::int32_t& a, std::int32_t& b, std::int32_t& c, std::int32_t& d) {
  a = 0;
  b = 0;
  c = 200;
  d = 3000;
}

}  // namespace

void liregl(std::int32_t& a, std::int32_t& b, std::int32_t& c, std::int32_t& d) {
  std::int32_t record = 0;
  char text[kSettingsText];
  (void)records::zone_get_f(record, kSettingsKey, text, kSettingsText);
  const bool present = base_file_exists();
  float rec[kEntityWords];
  std::int32_t st = 0;
  if (record > 0) {
    const std::string_view t(text, kSettingsText);
    std::int32_t v[5] = {0, 0, 0, 0, 0};
    if (services::read_text_free(t, {v[0], v[1], v[2], v[3], v[4]}) != services::IoStatus::Done) {
      v[3] = 3000;
      if (services::read_text_free(t, {v[0], v[1], v[2]}) != services::IoStatus::Done) {
        // Not even three settings: the settings of a base without any.
        defaults(a, b, c, d);
        return;
      }
    }
    if (!present) {
      defaults(a, b, c, d);
      return;
    }
    a = v[0];
    b = v[1];
    c = v[2];
    d = v[3];
    lipart(2, rec, st);
    if (st != 0) return;
    if (a != rounded(rec[0])) a = 100000;
    if (b != rounded(rec[1])) b = 100000;
    if (c != rounded(rec[2])) c = 0;
    if (d != rounded(rec[3])) d = 0;
    return;
  }
  if (present) {
    lipart(2, rec, st);
    if (st == 0 && rec[0] != 0.0f) {
      c = 0;
      d = 0;
      return;
    }
  }
  defaults(a, b, c, d);
}

void ecregl(const std::int32_t& a, const std::int32_t& b, const std::int32_t& c, const std::int32_t& d) {
  std::int32_t found = 0;
  char old[kSettingsText];
  (void)records::zone_get_f(found, kSettingsKey, old, kSettingsText);
  std::string text;
  if (services::format_text("(5i10)", {a, b, c, d, std::int32_t{100}}, text) != services::IoStatus::Done) return;
  text.resize(kSettingsText, ' ');
  std::int32_t record = found > 0 ? found : 0;
  records::zone_put(record, kSettingsKey, text.data(), kSettingsText);
  float rec[kEntityWords] = {};
  rec[0] = static_cast<float>(a);
  rec[1] = static_cast<float>(b);
  rec[2] = static_cast<float>(c);
  rec[3] = static_cast<float>(d);
  rec[4] = 100.0f;
  std::int32_t st = 0;
  ecpart(2, rec, st);
}

}  // namespace calclib

