// The zone cache on the entries of the keyed-file engine: load, the gets,
// puts and deletes on the entries, the write-back through the held zone file
// and the listing.
#include "records/zonecache.h"

#include "records/keyfile.h"
#include "records/zone.h"
#include "services/console.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace records {

using keyfile::CacheEntry;
using keyfile::ValueKind;
using services::code;
using services::Status;
using services::status_of;

namespace {

struct ZoneCache {
  keyfile::CacheCore core;
  bool mode = false;
  bool valid = false;
};

ZoneCache& cache() {
  static ZoneCache* c = new ZoneCache;
  return *c;
}

// 113 and codes above the named keys name numeric keys, as in the file.
std::int32_t cache_code(std::int32_t key_code) {
  if (key_code >= 0 && key_code <= 112) return key_code;
  if (key_code < 0) return key_code;
  return zone::code_of_slot(zone::slot_of_code(key_code));
}

std::size_t fixed_size(ValueKind k) {
  switch (k) {
    case ValueKind::Int:
    case ValueKind::Real:
      return 4;
    case ValueKind::Pair:
      return 8;
    default:
      return 0;
  }
}

void free_cache() {
  cache().core.clear();
  cache().valid = false;
}

// Puts every changed entry back into the held file; with `rebuild` the file
// was created anew and every entry holding a value is appended.
Status write_entries(bool rebuild) {
  keyfile::KeyedFile& f = zone::file();
  Status first = Status::Ok;
  const auto& entries = cache().core.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CacheEntry& e = entries[i];
    if (!rebuild && e.state == -1) continue;
    std::int32_t record = rebuild || e.state == -2 ? 0 : static_cast<std::int32_t>(i + 1);
    if (e.has_value && e.code >= 0) {
      if (record > 0) {
        // An entry overwritten with another key: the file's record of the old
        // key is given up first, so that the rewrite takes it.
        char st = 0;
        char key[2];
        const std::int32_t slot = zone::slot_of_code(e.code);
        if (ok(f.read_key(record, st, key)) && st == keyfile::kLive &&
            (key[0] != f.slot(slot).key[0] || key[1] != f.slot(slot).key[1])) {
          (void)f.mark(record, keyfile::kDeleted);
        }
      }
      zone_put(record, e.code, e.value.data(), static_cast<std::int32_t>(e.value.size()));
    } else if (!rebuild && e.state >= 0) {
      zone_delete(record, e.state);
    }
    if (record < 0 && ok(first)) first = status_of(record);
  }
  return first;
}

}  // namespace

namespace zonecache {

bool valid() { return cache().valid; }
bool mode() { return cache().mode; }

void find(std::int32_t& record, std::int32_t key_code) { cache().core.find(record, cache_code(key_code)); }

void value_size(std::int32_t& record, std::int32_t& size) { cache().core.value_size(record, size); }

void free_search(std::int32_t key, std::int32_t& room, std::int32_t& record) {
  std::int32_t slot = 13;
  if (key >= 101 && key <= 113) slot = key - 100;
  const bool text_slot = zone::file().slot(slot).kind == ValueKind::Text;
  cache().core.free_search(text_slot, key == 100, room, record);
}

void reset_for_tests() {
  cache().core.clear();
  cache().core.modified = false;
  cache().mode = false;
  cache().valid = false;
}

}  // namespace zonecache

void zone_cache_enter(std::int32_t& status) {
  cache().mode = false;
  (void)zone_hold(status);
  if (status != 0) return;
  zone_cache_load(status);
  cache().core.delete_first = false;
  cache().mode = status == 0;
}

void zone_cache_load(std::int32_t& status) {
  keyfile::KeyedFile& f = zone::file();
  cache().core.modified = false;
  cache().core.clear();
  bool absent = false;
  Status s = f.open(keyfile::Access::Read, absent);
  if (ok(s) && !absent) s = cache().core.load(f, &zone::kind_of_code);
  // Without a hold the file is closed again: nothing stays open or locked.
  if (!f.held() && f.is_open()) {
    const Status c = f.close();
    if (ok(s)) s = c;
  }
  status = code(s);
  if (!ok(s)) {
    free_cache();
    std::int32_t ignored = 0;
    if (f.held()) (void)zone_end_hold(ignored);
    cache().mode = false;
    return;
  }
  cache().valid = true;
}

void zone_cache_free(std::int32_t& status) {
  if (!cache().valid && !cache().mode) {
    status = code(Status::BadMode);
    return;
  }
  status = 0;
  free_cache();
}

std::int32_t zone_cache_get(std::int32_t& record, const std::int32_t& key_code, void* buffer, std::int32_t size) {
  const std::int32_t c = cache_code(key_code);
  std::int32_t n = record < 0 ? 0 : record;
  cache().core.find(n, c);
  if (n < 0) {
    record = n;
    return 0;
  }
  const CacheEntry& e = cache().core.entries[static_cast<std::size_t>(n - 1)];
  auto* out = static_cast<char*>(buffer);
  if (c == 100) {
    if (out != nullptr && size > 0) out[0] = '\0';
    record = n;
    return 0;
  }
  const ValueKind kind = zone::kind_of_code(c);
  if (const std::size_t fixed = fixed_size(kind); fixed > 0) {
    if (size < static_cast<std::int32_t>(fixed) || out == nullptr) {
      record = code(Status::TooLong);
      return 0;
    }
    std::memcpy(out, e.value.data(), std::min(fixed, e.value.size()));
    record = n;
    return static_cast<std::int32_t>(fixed);
  }
  const auto len = static_cast<std::int32_t>(e.value.size());
  if (len > size || out == nullptr) {
    char line[96];
    std::snprintf(line, sizeof line, "(MemZone : KF_TOOLONG) nbcar = %d, chaine_len = %d\n", len, size);
    services::console_write(line);
    record = code(Status::TooLong);
    return 0;
  }
  if (len > 0) std::memcpy(out, e.value.data(), static_cast<std::size_t>(len));
  if (len < size) out[len] = '\0';
  record = n;
  return len;
}

std::int32_t zone_cache_get_f(std::int32_t& record, const std::int32_t& key_code, char* field, std::int32_t length) {
  const std::int32_t n = zone_cache_get(record, key_code, field, length);
  if (field != nullptr && length > 0) {
    const std::int32_t from = record > 0 ? std::min(std::max(n, 0), length) : 0;
    std::memset(field + from, ' ', static_cast<std::size_t>(length - from));
  }
  return n;
}

void zone_cache_put(std::int32_t& record, const std::int32_t& key_code, const void* value, std::int32_t length) {
  const std::int32_t c = cache_code(key_code);
  if (c == 100 || c < 0) {
    // Checked before anything changes: the entry keeps its value.
    record = code(Status::Mismatch);
    return;
  }
  const ValueKind kind = zone::kind_of_code(c);
  const std::size_t fixed = fixed_size(kind);
  const std::int32_t n_chars = length < 0 ? 0 : length;
  if (fixed == 0 && keyfile::padded_length(n_chars) > keyfile::kTextSize) {
    // A text the file could never take would be lost at the write-back.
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
    if (fixed > 0) {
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

void zone_cache_delete(std::int32_t& record, const std::int32_t& key_code) {
  if (key_code == -1) {
    free_cache();
    cache().valid = true;
    cache().core.modified = true;
    cache().core.delete_first = true;
    return;
  }
  cache().core.remove(record, cache_code(key_code));
}

void zone_cache_flush(std::int32_t& status) {
  keyfile::KeyedFile& f = zone::file();
  const bool saved_mode = cache().mode;
  // The writes must reach the file: routing off, the hold kept.
  cache().mode = false;
  cache().valid = false;
  Status s = Status::Ok;
  const bool hold_here = !f.held();
  if (hold_here) s = f.hold();
  if (ok(s)) {
    const bool rebuild = cache().core.delete_first;
    if (rebuild) s = f.recreate_held();
    if (ok(s)) s = write_entries(rebuild);
    cache().core.delete_first = false;
    // The entries mirror the file again, so that a second flush writes
    // nothing twice.
    bool absent = false;
    if (f.held() && ok(f.open(keyfile::Access::Read, absent))) {
      if (Status l = cache().core.load(f, &zone::kind_of_code); ok(s)) s = l;
    }
    if (hold_here) {
      const Status e = f.end_hold();
      if (ok(s)) s = e;
    }
  }
  status = code(s);
  cache().valid = true;
  cache().mode = saved_mode;
}

void zone_cache_leave(std::int32_t& status) {
  keyfile::KeyedFile& f = zone::file();
  Status s = Status::Ok;
  if (cache().core.modified) {
    std::int32_t st = 0;
    zone_cache_flush(st);
    s = status_of(st);
  }
  // A cache left with no value: zone.inf does not survive.
  bool any_value = false;
  for (const CacheEntry& e : cache().core.entries) any_value = any_value || e.has_value;
  if (ok(s) && !any_value && (cache().valid || cache().mode)) {
    f.clear_written();
    s = f.delete_file();
  }
  if (f.held()) {
    const Status e = f.end_hold();
    if (ok(s)) s = e;
  }
  free_cache();
  status = code(s);
  cache().mode = false;
  cache().core.modified = false;
  cache().core.delete_first = false;
}

std::int32_t zone_dump() {
  const auto& entries = cache().core.entries;
  char line[400];
  std::snprintf(line, sizeof line, "\nzone.inf : %d records\n\n", cache().core.count());
  services::console_write(line);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CacheEntry& e = entries[i];
    const int n = static_cast<int>(i + 1);
    const std::int32_t c = e.code;
    const std::int32_t slot = c > 100 && c <= 112 ? c - 100 : 0;
    const char key[3] = {zone::file().slot(slot).key[0], zone::file().slot(slot).key[1], '\0'};
    std::int32_t ints[2] = {0, 0};
    float real = 0.0f;
    std::memcpy(ints, e.value.data(), std::min<std::size_t>(e.value.size(), 8));
    std::memcpy(&real, e.value.data(), std::min<std::size_t>(e.value.size(), 4));
    if (c == -1) {
      if (e.size > 0) {
        std::snprintf(line, sizeof line, "[%3d]  --  : (%d bytes)\n", n, e.size);
      } else {
        std::snprintf(line, sizeof line, "[%3d]  --  : -\n", n);
      }
    } else if (c >= 0 && c < 100) {
      std::snprintf(line, sizeof line, "[%3d] '%.2d' : %s\n", n, c, e.value.c_str());
    } else if (c == 105 || c == 107 || c == 111 || c == 112) {
      std::snprintf(line, sizeof line, "[%3d] '%s' : %d\n", n, key, ints[0]);
    } else if (c == 106) {
      std::snprintf(line, sizeof line, "[%3d] '%s' : %.4f\n", n, "EC", static_cast<double>(real));
    } else if (c == 109 || c == 110) {
      std::snprintf(line, sizeof line, "[%3d] '%s' : %d %d\n", n, key, ints[0], ints[1]);
    } else if ((c >= 101 && c <= 104) || c == 108) {
      std::snprintf(line, sizeof line, "[%3d] '%s' : %s\n", n, key, e.value.c_str());
    } else {
      std::snprintf(line, sizeof line, "[%3d] '%s' (%d)\n", n, "??", c);
    }
    services::console_write(line);
  }
  return cache().core.count();
}

}  // namespace records
