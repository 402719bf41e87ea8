// The zone cache: every record of the held zone file in memory. The zone
// accessors route to it (records/zone.h): gets, finds, value sizes and the
// free-record search while it is valid, puts and deletes while cache mode is
// on. Changes are written back on a flush or when the mode is left, through
// the held file and before the hold ends; a cache whose whole file was deleted
// rebuilds the file from its live entries under the lock.
//
// Entry codes: 101..112 the named keys, 0..99 numeric keys, -1 free. Texts
// come back with a NUL only when shorter than the caller's size.
#pragma once

#include <cstdint>

namespace records {

/// Holds the zone file and loads it; cache mode on when the load succeeded.
void zone_cache_enter(std::int32_t& status);
/// Writes the changes back and stays in the mode.
void zone_cache_flush(std::int32_t& status);
/// Writes back when modified (or deletes zone.inf when no entry is left),
/// ends the hold and frees the entries; the mode is off afterwards.
void zone_cache_leave(std::int32_t& status);
/// Frees the entries (-13 when the cache is neither valid nor on).
void zone_cache_free(std::int32_t& status);
/// Reads every record of the zone file into the entries.
void zone_cache_load(std::int32_t& status);
/// Value of the next entry of the code after record; returns its length.
std::int32_t zone_cache_get(std::int32_t& record, const std::int32_t& key_code, void* buffer, std::int32_t size);
/// Field form of `zone_cache_get`: the rest of the field blank.
std::int32_t zone_cache_get_f(std::int32_t& record, const std::int32_t& key_code, char* field,
                              std::int32_t length);
/// Puts a value into an entry (0 append, n rewrite, -n the n-th free entry with room).
void zone_cache_put(std::int32_t& record, const std::int32_t& key_code, const void* value, std::int32_t length);
/// Deletes entries of the code (-1: every entry, the file to be deleted).
void zone_cache_delete(std::int32_t& record, const std::int32_t& key_code);
/// Lists the entries on the standard output; returns their count.
std::int32_t zone_dump();

namespace zonecache {
/// The entries mirror the file: gets go to the cache.
bool valid();
/// Cache mode: puts and deletes go to the cache.
bool mode();
/// The zone accessors answered from the entries.
void find(std::int32_t& record, std::int32_t key_code);
void value_size(std::int32_t& record, std::int32_t& size);
void free_search(std::int32_t key, std::int32_t& room, std::int32_t& record);
/// Test only: drops the entries and every flag.
void reset_for_tests();
}  // namespace zonecache

}  // namespace records
