// The journal cache on the entries of the keyed-file engine: one tool at a
// time, the switch between tools, the entry-point value orders, the
// write-back through the held journal and the listing.
#include "records/journalcache.h"

#include "records/journal.h"
#include "records/keyfile.h"
#include "services/console.h"
#include "services/toolfile.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

namespace records {

using keyfile::CacheEntry;
using keyfile::ValueKind;
using services::code;
using services::Status;
using services::status_of;

namespace {

struct JournalCache {
  keyfile::CacheCore core;
  std::optional<std::int32_t> cached_tool;
  std::optional<std::int32_t> mode_tool;
  std::int32_t loaded_tool = 0;
};

JournalCache& cache() {
  static JournalCache* c = new JournalCache;
  return *c;
}

// Codes above the journal's keys name numeric keys, as in the file.
std::int32_t cache_code(std::int32_t key_code) {
  if (key_code >= 0 && key_code <= 106) return key_code;
  if (key_code < 0) return key_code;
  return key_code % 100;
}

std::size_t fixed_size(ValueKind k) {
  switch (k) {
    case ValueKind::EntryPoint:
      return 20;
    case ValueKind::Pair:
      return 8;
    default:
      return 0;
  }
}

// Entry point: record order (type, X, Y, Zmax, Zmin) against the generic
// order (X, Y, Zmax, Zmin, type).
void record_to_generic(const char* rec, char* gen) {
  std::memcpy(gen, rec + 4, 16);
  std::memcpy(gen + 16, rec, 4);
}

void generic_to_record(const char* gen, char* rec) {
  std::memcpy(rec, gen + 16, 4);
  std::memcpy(rec + 4, gen, 16);
}

void free_entries() {
  cache().core.clear();
  cache().cached_tool.reset();
}

Status write_entries(std::int32_t tool, bool rebuild) {
  keyfile::KeyedFile& f = journal::file();
  Status first = Status::Ok;
  const auto& entries = cache().core.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CacheEntry& e = entries[i];
    if (!rebuild && e.state == -1) continue;
    std::int32_t record = rebuild || e.state == -2 ? 0 : static_cast<std::int32_t>(i + 1);
    if (e.has_value && e.code >= 0) {
      if (record > 0) {
        // An entry overwritten with another key gives up the old record first.
        char st = 0;
        char key[2];
        char want[2];
        if (e.code > 100) {
          want[0] = f.slot(e.code - 100).key[0];
          want[1] = f.slot(e.code - 100).key[1];
        } else {
          keyfile::numeric_digits(e.code, want);
        }
        if (ok(f.read_key(record, st, key)) && st == keyfile::kLive && (key[0] != want[0] || key[1] != want[1])) {
          (void)f.mark(record, keyfile::kDeleted);
        }
      }
      if (e.code == 101) {
        char gen[20];
        record_to_generic(e.value.data(), gen);
        journal_put(tool, record, e.code, gen, 20);
      } else {
        journal_put(tool, record, e.code, e.value.data(), static_cast<std::int32_t>(e.value.size()));
      }
    } else if (!rebuild && e.state >= 0) {
      journal_delete(tool, record, e.state);
    }
    if (record < 0 && ok(first)) first = status_of(record);
  }
  return first;
}

}  // namespace

namespace journalcache {

bool cached() { return cache().cached_tool.has_value(); }
bool mode_on() { return cache().mode_tool.has_value(); }

Status switch_to(std::int32_t tool, bool get_only) {
  if (cache().cached_tool && *cache().cached_tool == tool) return Status::Ok;
  std::int32_t status = 0;
  const bool was_on = mode_on();
  if (was_on) {
    journal_cache_leave(status);
  } else {
    if (!get_only && journal::hold_tool() >= 0) {
      std::int32_t ignored = 0;
      (void)journal_end_hold(ignored);
    }
    free_entries();
  }
  if (status != 0) {
    free_entries();
    return status_of(status);
  }
  if (was_on) {
    journal_cache_enter(tool, status);
  } else {
    journal_cache_load(tool, status);
  }
  if (status != 0) free_entries();
  return status_of(status);
}

void find(std::int32_t& record, std::int32_t key_code) { cache().core.find(record, cache_code(key_code)); }

void value_size(std::int32_t& record, std::int32_t& size) { cache().core.value_size(record, size); }

void free_search(std::int32_t key, std::int32_t& room, std::int32_t& record) {
  std::int32_t slot = 7;
  if (key >= 101 && key <= 107) slot = key - 100;
  const bool text_slot = journal::file().slot(slot).kind == ValueKind::Text;
  cache().core.free_search(text_slot, key == 100, room, record);
}

void reset_for_tests() {
  cache().core.clear();
  cache().core.modified = false;
  cache().cached_tool.reset();
  cache().mode_tool.reset();
  cache().loaded_tool = 0;
}

}  // namespace journalcache

void journal_cache_enter(const std::int32_t& tool, std::int32_t& status) {
  cache().mode_tool.reset();
  (void)journal_hold(tool, status);
  if (status != 0) return;
  journal_cache_load(tool, status);
  cache().core.delete_first = false;
  if (status == 0) cache().mode_tool = tool;
}

void journal_cache_load(const std::int32_t& tool, std::int32_t& status) {
  keyfile::KeyedFile& f = journal::file();
  cache().core.modified = false;
  cache().core.clear();
  Status s = journal::select_tool(tool);
  bool absent = false;
  if (ok(s)) s = f.open(keyfile::Access::Read, absent);
  cache().loaded_tool = tool;
  if (ok(s) && !absent) s = cache().core.load(f, &journal::kind_of_code);
  // Without a hold the journal is closed again and its lock dropped.
  if (!f.held() && f.is_open()) {
    const Status c = f.close();
    if (ok(s)) s = c;
  }
  status = code(s);
  if (!ok(s)) {
    free_entries();
    std::int32_t ignored = 0;
    if (f.held()) (void)journal_end_hold(ignored);
    cache().mode_tool.reset();
    return;
  }
  cache().cached_tool = tool;
}

void journal_cache_free(std::int32_t& status) {
  if (!cache().cached_tool) {
    status = code(Status::BadMode);
    return;
  }
  status = 0;
  free_entries();
}

std::int32_t journal_cache_get(std::int32_t& record, const std::int32_t& key_code, void* buffer, std::int32_t size) {
  const std::int32_t c = cache_code(key_code);
  std::int32_t n = record < 0 ? 0 : record;
  cache().core.find(n, c);
  if (n < 0) {
    record = n;
    return 0;
  }
  const CacheEntry& e = cache().core.entries[static_cast<std::size_t>(n - 1)];
  auto* out = static_cast<char*>(buffer);
  const ValueKind kind = journal::kind_of_code(c);
  if (kind == ValueKind::None) {
    if (out != nullptr && size > 0) out[0] = '\0';
    record = n;
    return 0;
  }
  if (const std::size_t fixed = fixed_size(kind); fixed > 0) {
    if (size < static_cast<std::int32_t>(fixed) || out == nullptr || e.value.size() < fixed) {
      record = code(Status::TooLong);
      return 0;
    }
    if (kind == ValueKind::EntryPoint) {
      record_to_generic(e.value.data(), out);
    } else {
      std::memcpy(out, e.value.data(), fixed);
    }
    record = n;
    return static_cast<std::int32_t>(fixed);
  }
  const auto len = static_cast<std::int32_t>(e.value.size());
  if (len > size || out == nullptr) {
    record = code(Status::TooLong);
    return 0;
  }
  if (len > 0) std::memcpy(out, e.value.data(), static_cast<std::size_t>(len));
  if (len < size) out[len] = '\0';
  record = n;
  return len;
}

std::int32_t journal_cache_get_f(std::int32_t& record, const std::int32_t& key_code, char* field,
                                 std::int32_t length) {
  const std::int32_t n = journal_cache_get(record, key_code, field, length);
  if (field != nullptr && length > 0) {
    const std::int32_t from = record > 0 ? std::min(std::max(n, 0), length) : 0;
    std::memset(field + from, ' ', static_cast<std::size_t>(length - from));
  }
  return n;
}

void journal_cache_put(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code,
                       const void* value, std::int32_t length) {
  if (Status s = journalcache::switch_to(tool, false); !ok(s)) {
    record = code(s);
    return;
  }
  const std::int32_t c = cache_code(key_code);
  if (c == 100 || c < 0) {
    record = code(Status::Mismatch);
    return;
  }
  const ValueKind kind = journal::kind_of_code(c);
  const std::size_t fixed = fixed_size(kind);
  const std::int32_t n_chars = length < 0 ? 0 : length;
  if (fixed == 0 && keyfile::padded_length(n_chars) > keyfile::kTextSize) {
    record = code(Status::TooLong);
    return;
  }
  const std::int32_t room = fixed > 0 ? static_cast<std::int32_t>(fixed) : keyfile::padded_length(n_chars) + 1;
  auto& entries = cache().core.entries;
  if (record < 0) {
    std::int32_t wanted = -record;
    record = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].code == -1 && entries[i].size >= room && --wanted == 0) {
        record = static_cast<std::int32_t>(i + 1);
        break;
      }
    }
  }
  if (record > cache().core.count()) record = 0;
  if (record > 0 && entries[static_cast<std::size_t>(record - 1)].size < room) {
    record = code(Status::TooSmall);
    return;
  }
  CacheEntry e;
  e.code = c;
  e.has_value = true;
  try {
    if (kind == ValueKind::EntryPoint) {
      e.value.resize(20);
      generic_to_record(static_cast<const char*>(value), e.value.data());
      e.size = 20;
    } else if (fixed > 0) {
      e.value.assign(static_cast<const char*>(value), fixed);
      e.size = static_cast<std::int32_t>(fixed);
    } else {
      if (value != nullptr && n_chars > 0) e.value.assign(static_cast<const char*>(value), static_cast<std::size_t>(n_chars));
      e.size = room;
    }
    if (record == 0) {
      e.state = -2;
      entries.push_back(std::move(e));
      record = cache().core.count();
    } else {
      e.state = c;
      entries[static_cast<std::size_t>(record - 1)] = std::move(e);
    }
  } catch (const std::bad_alloc&) {
    record = code(Status::NoMemory);
    return;
  }
  cache().core.modified = true;
}

void journal_cache_delete(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code) {
  if (Status s = journalcache::switch_to(tool, false); !ok(s)) {
    record = code(s);
    return;
  }
  if (key_code == -1) {
    cache().core.clear();
    cache().cached_tool = tool;
    cache().loaded_tool = tool;
    cache().core.modified = true;
    cache().core.delete_first = true;
    return;
  }
  cache().core.remove(record, cache_code(key_code));
}

void journal_cache_flush(std::int32_t& status) {
  keyfile::KeyedFile& f = journal::file();
  const auto saved_cached = cache().cached_tool;
  const auto saved_mode = cache().mode_tool;
  const std::int32_t tool = saved_cached ? *saved_cached : cache().loaded_tool;
  // The writes must reach the file: routing off, the hold kept.
  cache().cached_tool.reset();
  cache().mode_tool.reset();
  Status s = Status::Ok;
  const bool hold_here = journal::hold_tool() != tool;
  if (hold_here) {
    std::int32_t st = 0;
    (void)journal_hold(tool, st);
    s = status_of(st);
  }
  if (ok(s)) {
    const bool rebuild = cache().core.delete_first;
    if (rebuild) s = f.recreate_held();
    if (ok(s)) s = write_entries(tool, rebuild);
    cache().core.delete_first = false;
    bool absent = false;
    if (f.held() && ok(f.open(keyfile::Access::Read, absent))) {
      if (Status l = cache().core.load(f, &journal::kind_of_code); ok(s)) s = l;
    }
    if (hold_here) {
      std::int32_t st = 0;
      (void)journal_end_hold(st);
      if (ok(s)) s = status_of(st);
    }
  }
  status = code(s);
  cache().cached_tool = saved_cached;
  cache().mode_tool = saved_mode;
}

void journal_cache_leave(std::int32_t& status) {
  keyfile::KeyedFile& f = journal::file();
  Status s = Status::Ok;
  const std::int32_t tool = cache().cached_tool ? *cache().cached_tool : cache().loaded_tool;
  if (cache().core.modified) {
    std::int32_t st = 0;
    journal_cache_flush(st);
    s = status_of(st);
  }
  bool any_value = false;
  for (const CacheEntry& e : cache().core.entries) any_value = any_value || e.has_value;
  if (ok(s) && !any_value && cache().cached_tool) {
    f.clear_written();
    journal_delete_file(tool);
  }
  if (journal::hold_tool() >= 0) {
    std::int32_t st = 0;
    (void)journal_end_hold(st);
    if (ok(s)) s = status_of(st);
  }
  free_entries();
  status = code(s);
  cache().mode_tool.reset();
  cache().core.modified = false;
  cache().core.delete_first = false;
  cache().loaded_tool = 0;
}

std::int32_t journal_dump() {
  const auto& entries = cache().core.entries;
  std::string head = "\n" + services::tool_file_name(cache().loaded_tool, ".inf") + " : " +
                     std::to_string(cache().core.count()) + " records\n\n";
  services::console_write(head);
  char line[400];
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CacheEntry& e = entries[i];
    const int n = static_cast<int>(i + 1);
    const std::int32_t c = e.code;
    const std::int32_t slot = c > 100 && c <= 106 ? c - 100 : 0;
    const char key[3] = {journal::file().slot(slot).key[0], journal::file().slot(slot).key[1], '\0'};
    std::int32_t ints[2] = {0, 0};
    float reals[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (c == 101 && e.value.size() >= 20) {
      std::memcpy(ints, e.value.data(), 4);
      std::memcpy(reals, e.value.data() + 4, 16);
    } else {
      std::memcpy(ints, e.value.data(), std::min<std::size_t>(e.value.size(), 8));
    }
    if (c == -1) {
      if (e.size > 0) {
        std::snprintf(line, sizeof line, "[%3d]  --  : (%d bytes)\n", n, e.size);
      } else {
        std::snprintf(line, sizeof line, "[%3d]  --  : -\n", n);
      }
    } else if (c >= 0 && c < 100) {
      std::snprintf(line, sizeof line, "[%3d] '%.2d' : %s\n", n, c, e.value.c_str());
    } else if (c == 101) {
      std::snprintf(line, sizeof line, "[%3d] '%s' : type %d, X = %.4f, Y = %.4f, Zmax = %.4f, Zmin = %.4f\n", n,
                    "PP", ints[0], static_cast<double>(reals[0]), static_cast<double>(reals[1]),
                    static_cast<double>(reals[2]), static_cast<double>(reals[3]));
    } else if (c == 102 || c == 103) {
      std::snprintf(line, sizeof line, "[%3d] '%s' : %s\n", n, key, e.value.c_str());
    } else if (c >= 104 && c <= 106) {
      std::snprintf(line, sizeof line, "[%3d] '%s' : %d %d\n", n, key, ints[0], ints[1]);
    } else {
      std::snprintf(line, sizeof line, "[%3d] '%s' (%d)\n", n, "??", c);
    }
    services::console_write(line);
  }
  return cache().core.count();
}

}  // namespace records
