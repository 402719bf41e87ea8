// Message texts: the label table of whole files and the text cache.
//
// Divisions: the label table and its load; the text cache (file table, line
// store, lookup); the file load over a channel; the fixed routines.
//
// (1) Each half of the label table is loaded at most once per run, even when
//     its file is missing or its load stopped early.
// (2) A cached file is never loaded again: a missing file stays cached as a
//     file of 0 lines.
// (3) A label length lies in 0..70 whatever the file's length column says.
#include "calclib/texts.h"

#include <cstring>
#include <string>

#include "services/channels.h"
#include "services/charfuns.h"
#include "services/errfuns.h"
#include "services/fichfuns.h"
#include "services/field.h"
#include "services/forfile.h"
#include "services/formats.h"
#include "services/streams.h"

namespace calclib {

namespace {

constexpr char kTextgName[] = "?TXT/textg.$KVLLANG";
constexpr char kTexteName[] = "?TXT/texte.$KVLLANG";
constexpr std::int32_t kResolvedMarker = 12345;
constexpr std::int32_t kLabelFieldLen = 200;
constexpr std::int32_t kLoadFieldLen = 128;
constexpr std::int32_t kNoTextFieldLen = 30;
constexpr char kCacheRoutine[] = "chtext (chtexg)";

LabelTable& labels() {
  static LabelTable* t = [] {
    auto* p = new LabelTable;
    std::memset(p, 0, sizeof *p);
    return p;
  }();
  return *t;
}

struct TextCache {
  std::int32_t count = 0;
  // Slots 1 to 11 (0 unused): 10 files and the working slot.
  services::FixedText<kTextNameLen> names[kCacheFiles + 2];
  std::int32_t lines[kCacheFiles + 2] = {};
  std::int32_t first[kCacheFiles + 2] = {};
  // Lines 1 to 1000 of the cached files, and line 0, the "No text" line.
  char store[kCacheLines + 1][kTextWidth];
  TextCache() { std::memset(store, ' ', sizeof store); }
  std::int32_t load_status = 0;
  std::int32_t textg_marker = 0;
  std::int32_t texte_marker = 0;
  services::FixedText<kTextNameLen> textg_name;
  services::FixedText<kTextNameLen> texte_name;
};

TextCache& cache() {
  static TextCache* c = new TextCache;
  return *c;
}

std::int32_t trimmed_len(std::string_view s) { return static_cast<std::int32_t>(services::trimmed(s).size()); }

// Loads one half of the label table from the named message file.
void load_labels(const char* file, std::int32_t* lengths, char (*lines)[kTextWidth], std::int32_t& loaded) {
  if (loaded != 0) return;
  services::FixedText<kTextNameLen> resolved;
  std::int32_t status = 0;
  services::resolve_file_name_f(file, static_cast<std::int32_t>(std::strlen(file)), resolved.data(),
                                resolved.size(), status);
  // Neither status is looked at: a failed open makes the first read fail.
  std::int32_t slot = -1;
  const std::int32_t mode = 1;
  services::stream_open(slot, resolved.data(), resolved.size(), mode, status);
  for (std::int32_t k = 0; k < kLabelLines; ++k) {
    services::FixedText<kLabelFieldLen> field;
    services::stream_read_line(slot, field.data(), field.size(), status);
    if (status != 0) break;
    services::FixedText<kTextWidth> text;
    std::int32_t length = 0;
    const services::In targets[] = {services::In(text.data(), text.size()), services::In(length)};
    if (services::read_text_by_format(field.view(), "(A70,I2)", targets) != services::IoStatus::Done) break;
    std::memcpy(lines[k], text.data(), kTextWidth);
    // A length column of 0 (or blank) stands for the trimmed length; one out
    // of 1..70 would reach outside the line, so it counts as 0 or 70.
    if (length <= 0) length = trimmed_len(text.view());
    if (length > kTextWidth) length = kTextWidth;
    lengths[k] = length;
  }
  loaded = 1;
  if (slot >= 0) services::stream_close(slot, status);
}

void resolve_once(const char* file, std::int32_t& marker, services::FixedText<kTextNameLen>& name) {
  if (marker == kResolvedMarker) return;
  std::int32_t status = 0;
  services::resolve_file_name_f(file, static_cast<std::int32_t>(std::strlen(file)), name.data(), name.size(),
                                status);
  marker = kResolvedMarker;
}

[[noreturn]] void cache_fatal(const std::string& message, std::int32_t value) {
  services::fatalerr1(kCacheRoutine, static_cast<std::int32_t>(sizeof kCacheRoutine - 1), message.data(),
                      static_cast<std::int32_t>(message.size()), value);
}

}  // namespace

const LabelTable& tbtext() { return labels(); }

std::string_view texte_label(std::int32_t n) {
  if (n < 1 || n > kLabelLines) return {};
  const LabelTable& t = labels();
  const auto k = static_cast<std::size_t>(n - 1);
  const std::int32_t len = t.texte_len[k];
  if (len <= 0) return {};
  return {t.texte[k], static_cast<std::size_t>(len > kTextWidth ? kTextWidth : len)};
}

void litexte() {
  LabelTable& t = labels();
  load_labels(kTexteName, t.texte_len, t.texte, t.texte_loaded);
}

void litextg() {
  LabelTable& t = labels();
  load_labels(kTextgName, t.textg_len, t.textg, t.textg_loaded);
}

void chtxtg(const std::int32_t& n, char* text, std::int32_t text_len, std::int32_t& length) {
  TextCache& c = cache();
  resolve_once(kTextgName, c.textg_marker, c.textg_name);
  chtext(c.textg_name.data(), c.textg_name.size(), n, text, text_len, length);
}

void chtxte(const std::int32_t& n, char* text, std::int32_t text_len, std::int32_t& length) {
  TextCache& c = cache();
  resolve_once(kTexteName, c.texte_marker, c.texte_name);
  chtext(c.texte_name.data(), c.texte_name.size(), n, text, text_len, length);
}

void chtext(const char* name, std::int32_t name_len, const std::int32_t& n, char* text,
            std::int32_t text_len, std::int32_t& length) {
  TextCache& c = cache();
  c.load_status = 0;
  const std::string_view full = services::trimmed(services::field_view(name, name_len));
  // The cache keeps names of 200 characters; a longer one is known by those.
  const std::string_view key = services::trimmed(full.substr(0, static_cast<std::size_t>(kTextNameLen)));

  // The working slot after the last file always matches, so the search ends.
  const std::int32_t work = c.count + 1;
  c.names[work].set(key);
  std::int32_t slot = 1;
  while (c.names[slot].trim() != key) ++slot;

  if (slot == kCacheFiles + 1) {
    cache_fatal("Cannot load \"" + std::string(full) + "\" - maximum of % files only.", kCacheFiles);
  }
  if (slot == work) {
    c.count = work;
    const std::int32_t index = c.first[slot];
    const std::int32_t room = kCacheLines - index;
    const std::int32_t width = kTextWidth;
    chload(key.data(), static_cast<std::int32_t>(key.size()), &c.store[0][0] + (index + 1) * kTextWidth, width,
           room, c.lines[slot], c.load_status);
    if (c.load_status < 0) {
      cache_fatal("Internal array \"texte\" too small (%) to load file \"" + std::string(full) + "\".",
                  kCacheLines);
    }
    c.first[slot + 1] = index + c.lines[slot];
  }

  const char* line = nullptr;
  if (n > c.lines[slot] || n <= 0) {
    services::FixedText<kNoTextFieldLen> where;
    std::string w = services::inttotext(n).substr(0, 10);
    w.resize(10, ' ');
    if (c.load_status != 0) w += "(file not found)";
    where.set(w);
    // The line keeps the first 70 characters of the message.
    services::field_set(c.store[0], kTextWidth,
                        "No text in file \"" + std::string(full) + "\" at line " + std::string(where.view()));
    line = c.store[0];
  } else {
    line = c.store[c.first[slot] + n];
  }
  const std::string_view used(line, kTextWidth);
  length = trimmed_len(used);
  services::field_set(text, text_len, used);
}

void chload(const char* name, std::int32_t name_len, char* buffer, const std::int32_t& width,
            const std::int32_t& max, std::int32_t& count, std::int32_t& status) {
  count = 0;
  status = 1;
  services::FixedText<kTextNameLen> resolved;
  std::int32_t rstatus = 0;
  services::resolve_file_name_f(name, name_len, resolved.data(), resolved.size(), rstatus);
  if (rstatus == -21) return;
  std::int32_t channel = services::freeunit();
  if (channel <= 0) return;  // 0: none free; -1: the inquiry failed
  const std::int32_t mode = 1;
  services::opensq(channel, resolved.data(), resolved.size(), mode, status);
  if (status != 0) return;
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  for (;;) {
    services::FixedText<kLoadFieldLen> field;
    const services::In targets[] = {services::In(field)};
    // End of file and read errors both end the load.
    if (services::read_formatted(channel, "(a)", targets) != services::IoStatus::Done) break;
    ++count;
    if (count > max) {
      status = -1;
      break;
    }
    services::field_set(buffer + static_cast<std::size_t>(count - 1) * w, width, field.view());
  }
  (void)services::channel_close(channel);
  if (status != -1) status = 0;
}

void chcfg(const char* name, std::int32_t name_len, char* buffer, const std::int32_t& width,
           const std::int32_t& max, std::int32_t& count, std::int32_t& status) {
  const std::string full = "CFG?" + std::string(services::trimmed(services::field_view(name, name_len)));
  chload(full.data(), static_cast<std::int32_t>(full.size()), buffer, width, max, count, status);
}

namespace texts {
void reset_for_tests() {
  std::memset(&labels(), 0, sizeof(LabelTable));
  cache() = TextCache{};
}
}  // namespace texts

}  // namespace calclib
