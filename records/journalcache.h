// The journal cache: the records of one tool's journal in memory, served from
// there and written back on a flush, when the mode is left, or when an access
// names another tool. The journal accessors route to it (records/journal.h):
// gets, finds, value sizes and the free-record search while a tool is cached,
// puts and deletes while the mode is on. Write-backs go through the held
// journal before the hold ends; a cache whose whole journal was deleted
// rebuilds the file from its live entries under the lock.
//
// Entry codes: 101..106 the named keys, 0..99 numeric keys, -1 free. An entry
// point is held in the record's order (type, X, Y, Zmax, Zmin) and exchanged
// in the generic order (X, Y, Zmax, Zmin, type).
#pragma once

#include "services/status.h"

#include <cstdint>

namespace records {

/// Holds the tool's journal and loads it; the mode is on when the load succeeded.
void journal_cache_enter(const std::int32_t& tool, std::int32_t& status);
/// Writes the changes back and stays in the mode.
void journal_cache_flush(std::int32_t& status);
/// Writes back when modified (or deletes the journal when no entry is left),
/// ends the hold and frees the entries; the mode is off afterwards.
void journal_cache_leave(std::int32_t& status);
/// Frees the entries (-13 without a cached tool).
void journal_cache_free(std::int32_t& status);
/// Reads every record of the tool's journal into the entries.
void journal_cache_load(const std::int32_t& tool, std::int32_t& status);
/// Value of the next entry of the code after record; returns its length, 0 on failure.
std::int32_t journal_cache_get(std::int32_t& record, const std::int32_t& key_code, void* buffer, std::int32_t size);
/// Field form of `journal_cache_get`: the rest of the field blank.
std::int32_t journal_cache_get_f(std::int32_t& record, const std::int32_t& key_code, char* field,
                                 std::int32_t length);
/// Puts a value into an entry of the tool's cache (switching to the tool).
void journal_cache_put(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code,
                       const void* value, std::int32_t length);
/// Deletes entries of the code (-1: every entry, the journal to be deleted).
void journal_cache_delete(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code);
/// Lists the entries on the standard output; returns their count.
std::int32_t journal_dump();

namespace journalcache {
/// A tool is cached: gets go to the cache.
bool cached();
/// The mode is on: puts and deletes go to the cache.
bool mode_on();
/// Makes the tool the cached one: writes back (mode on) or drops (mode off)
/// the current entries and enters or loads the tool; `get_only` as journal_get.
services::Status switch_to(std::int32_t tool, bool get_only);
/// The journal accessors answered from the entries.
void find(std::int32_t& record, std::int32_t key_code);
void value_size(std::int32_t& record, std::int32_t& size);
void free_search(std::int32_t key, std::int32_t& room, std::int32_t& record);
/// Test only: drops the entries and every flag.
void reset_for_tests();
}  // namespace journalcache

}  // namespace records
