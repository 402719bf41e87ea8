// The zone cache on the entries of the keyed-file engine: load, the gets,
// puts and deletes on the entries, the write-back through the held zone file
// and the listing.
#include "records/zonecache.h"

#include "records/keyfile.h"
#include "records/zone.h"


namespace records {

using services::code;
using services::Status;
using services::status_of;

namespace {

// Keeps the zone file's records in one process-wide cache core and serves gets, puts and deletes
// from it. Two flags steer the callers: valid says that the entries can be read, mode that changes
// stay in memory. Entering takes the hold, loads the entries and only then sets mode. A flush
// clears both flags while it replays the changes through zone_put and zone_delete; leaving flushes
// if needed, ends the hold and drops the entries.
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
  // slot_of_code sets the digits that code_of_slot then reads, so the inner call has to come
  // first: 207 becomes slot 13 and comes back as 7.
  return zone::code_of_slot(zone::slot_of_code(key_code));
}

// Load, get, put, write-back and listing share this one form, so they agree on the kind of each
// code.
const keyfile::CacheForm kForm{&zone::kind_of_code, 112, true};

void free_cache() {
  cache().core.clear();
  cache().valid = false;
}

}  // namespace

namespace zonecache {

bool valid() { return cache().valid; }
bool mode() { return cache().mode; }

void find(std::int32_t& record, std::int32_t key_code) { cache().core.find(record, cache_code(key_code)); }

void value_size(std::int32_t& record, std::int32_t& size) { cache().core.value_size(record, size); }

void free_search(std::int32_t key, std::int32_t& room, std::int32_t& record) {
  cache().core.free_search_key(zone::file(), key, room, record);
}

void reset_for_tests() {
  cache().core.clear();
  cache().core.modified = false;
  cache().mode = false;
  cache().valid = false;
}

}  // namespace zonecache

void zone_cache_enter(std::int32_t& status) {
  // Mode is off during the hold and the load, so the early return after a failed hold leaves it
  // off too.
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
  const Status s = cache().core.read_file(f, kForm);
  // The status is set before the clean-up, so the caller sees why the load failed and not how the
  // hold ended.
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
  return cache().core.get(record, cache_code(key_code), kForm, buffer, size);
}

std::int32_t zone_cache_get_f(std::int32_t& record, const std::int32_t& key_code, char* field, std::int32_t length) {
  const std::int32_t n = zone_cache_get(record, key_code, field, length);
  keyfile::blank_field(record, n, field, length);
  return n;
}

void zone_cache_put(std::int32_t& record, const std::int32_t& key_code, const void* value, std::int32_t length) {
  cache().core.put(record, cache_code(key_code), kForm, value, length);
}

void zone_cache_delete(std::int32_t& record, const std::int32_t& key_code) {
  if (key_code == -1) {
    // free_cache clears valid, so the flag is set again after it: an empty but valid cache stands
    // for a file without records. The file itself stays until the write-back.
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
  // In cache mode the hold already exists and outlives the flush; only a hold taken here is ended
  // here.
  const bool hold_here = !f.held();
  if (hold_here) s = f.hold();
  if (ok(s)) {
    s = cache().core.write_back(
        f, kForm,
        [](std::int32_t& record, std::int32_t c, const char* bytes, std::int32_t length) {
          zone_put(record, c, bytes, length);
        },
        [](std::int32_t& record, std::int32_t c) { zone_delete(record, c); });
    if (hold_here) {
      const Status e = f.end_hold();
      // The first failure is the one reported.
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
  if (ok(s) && !cache().core.any_value() && (cache().valid || cache().mode)) {
    // Without the test of valid and mode, leaving a cache that was never loaded would find no
    // values and delete the zone file.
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

std::int32_t zone_dump() { return cache().core.dump(zone::file(), kForm, "zone.inf"); }

}  // namespace records
