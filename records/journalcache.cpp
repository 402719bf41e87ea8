// The journal cache on the entries of the keyed-file engine: one tool at a
// time, the switch between tools, the entry-point value orders, the
// write-back through the held journal and the listing.
#include "records/journalcache.h"

#include "records/journal.h"
#include "records/keyfile.h"
#include "services/toolfile.h"

#include <optional>

namespace records {

using services::code;
using services::Status;
using services::status_of;

namespace {

// Two tools are tracked because gets are routed by cached_tool and puts and deletes by mode_tool.
// loaded_tool stays behind when the cached tool is cleared, and flush, leave and the listing fall
// back on it.
struct JournalCache {
  keyfile::CacheCore core;
  std::optional<std::int32_t> cached_tool;
  std::optional<std::int32_t> mode_tool;
  std::int32_t loaded_tool = 0;
};

JournalCache& cache() {
  // Allocated once and not deleted, so the cache still exists when exit handlers run after static
  // objects are destroyed.
  static JournalCache* c = new JournalCache;
  return *c;
}

// Codes above the journal's keys name numeric keys, as in the file.
std::int32_t cache_code(std::int32_t key_code) {
  // 106 is the last named key, so 107 becomes numeric key 7 and 242 becomes 42. Code 100 passes
  // unchanged and is refused later by CacheCore::put.
  if (key_code >= 0 && key_code <= 106) return key_code;
  if (key_code < 0) return key_code;
  return key_code % 100;
}

const keyfile::CacheForm kForm{&journal::kind_of_code, 106, false};

// Leaves mode_tool and loaded_tool alone; a caller that also ends the mode has to reset them
// itself.
void free_entries() {
  cache().core.clear();
  cache().cached_tool.reset();
}

}  // namespace

namespace journalcache {

bool cached() { return cache().cached_tool.has_value(); }
bool mode_on() { return cache().mode_tool.has_value(); }

// A change of tool goes through leave and enter while the mode is on, so changes are written and
// the hold moves along. With the mode off the old entries are simply dropped and the new tool is
// loaded without entering the mode.
Status switch_to(std::int32_t tool, bool get_only) {
  if (cache().cached_tool && *cache().cached_tool == tool) return Status::Ok;
  std::int32_t status = 0;
  const bool was_on = mode_on();
  if (was_on) {
    journal_cache_leave(status);
  } else {
    // A get keeps an existing hold, which select_tool then moves to the new tool; a put or delete
    // ends it before the load.
    if (!get_only && journal::hold_tool() >= 0) {
      std::int32_t ignored = 0;
      (void)journal_end_hold(ignored);
    }
    free_entries();
  }
  // When the write-back of the old tool failed, the new one is not loaded and the caller receives
  // that status.
  if (status != 0) {
    free_entries();
    return status_of(status);
  }
  // was_on was read before the leave, which resets mode_tool; testing mode_on() here would give
  // false every time.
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
  cache().core.free_search_key(journal::file(), key, room, record);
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
  // Reset first, so the mode counts as off when the hold or the load fails. The hold comes before
  // the load because read_file closes a file that is not held.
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
  cache().loaded_tool = tool;
  // Without a hold the journal is closed again and its lock dropped.
  const Status s = cache().core.read_file(f, kForm, journal::select_tool(tool));
  status = code(s);
  // A failed load also gives up the hold, so an unsuccessful enter leaves no journal locked.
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
  return cache().core.get(record, cache_code(key_code), kForm, buffer, size);
}

std::int32_t journal_cache_get_f(std::int32_t& record, const std::int32_t& key_code, char* field,
                                 std::int32_t length) {
  const std::int32_t n = journal_cache_get(record, key_code, field, length);
  keyfile::blank_field(record, n, field, length);
  return n;
}

void journal_cache_put(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code,
                       const void* value, std::int32_t length) {
  if (Status s = journalcache::switch_to(tool, false); !ok(s)) {
    record = code(s);
    return;
  }
  cache().core.put(record, cache_code(key_code), kForm, value, length);
}

void journal_cache_delete(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code) {
  if (Status s = journalcache::switch_to(tool, false); !ok(s)) {
    record = code(s);
    return;
  }
  // The file is not touched yet: delete_first makes the next flush rebuild it, and a leave with no
  // value left deletes it.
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
  // In the mode the hold already exists and survives the flush. Otherwise one is taken just for
  // the write-back, because a rebuild works only on a held file.
  const bool hold_here = journal::hold_tool() != tool;
  if (hold_here) {
    std::int32_t st = 0;
    (void)journal_hold(tool, st);
    s = status_of(st);
  }
  if (ok(s)) {
    s = cache().core.write_back(
        f, kForm,
        [tool](std::int32_t& record, std::int32_t c, const char* bytes, std::int32_t length) {
          journal_put(tool, record, c, bytes, length);
        },
        [tool](std::int32_t& record, std::int32_t c) { journal_delete(tool, record, c); });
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
  // Runs before the hold ends, so the file is deleted under its lock; a failed flush keeps it.
  // Deleting ends the hold itself, hence the new test of hold_tool() below.
  if (ok(s) && !cache().core.any_value() && cache().cached_tool) {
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
  return cache().core.dump(journal::file(), kForm, services::tool_file_name(cache().loaded_tool, ".inf"));
}

}  // namespace records
