// Tool journals `outil<N>[.<V>].inf` (outil.inf for tool 0) in the zone
// directory of records/zone.h: keyed records like those of the zone file
// (records/keyfile.h), one journal per tool n = N + 10000 V, each guarded by
// its lock file `outil<n>.lck` (the whole tool number).
//
// Keys (code): PP (101, entry point: type, X, Y, Zmax, Zmin in the record;
// X, Y, Zmax, Zmin, type in the generic interface, 20 bytes), IP ER (102,
// 103, texts), CO CS CR (104..106, integer pairs), 107 refused (-31), any
// other code 0 and up the numeric key of its last two digits (texts), -1 the
// whole journal (delete only). Record argument and status codes as for the
// zone file; a lock that cannot be taken fails the access with -21, a full
// lock table with -11.
//
// At most one journal is open. Under hold the journal of the hold tool stays
// open and locked; an access to another tool moves the hold to it.
#pragma once

#include "records/keyfile.h"

#include <cstdint>
#include <string>

namespace records {

// ---- generic accessors by key code ----

/// Value of the next live record of the key (PP: 20 bytes, size >= 21; pairs
/// 8 bytes, size >= 9; texts terminated, cut to size - 1). Returns 20, 8, the
/// delivered length of IP and ER, or for numeric keys the smaller of size and
/// the stored count (0 when nothing was found).
std::int32_t journal_get(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code,
                         void* buffer, std::int32_t size);
/// Field form of `journal_get`: the field never keeps a NUL; blanks follow the value.
std::int32_t journal_get_f(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code,
                           char* field, std::int32_t length);
/// Puts a value: PP 20 bytes, pairs 8 bytes at the address; texts the first `length` characters.
void journal_put(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code,
                 const void* field, std::int32_t length);
/// String form of `journal_put`.
void journal_put_c(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code,
                   const char* text);
/// Deletes records of the key, or the journal for code -1 (record unchanged).
void journal_delete(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code);
/// Next live record of the key after record, or -23.
void journal_find(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code);
/// Value room of the record (a negative status into size and record).
void journal_value_size(const std::int32_t& tool, std::int32_t& record, std::int32_t& size);
/// Marks every record after `record` deleted, whatever its key; record out 0 or a status.
void journal_mark_deleted(const std::int32_t& tool, std::int32_t& record);

// ---- per-key family ----

/// Entry point PP.
std::int32_t journal_get_pp(const std::int32_t& tool, std::int32_t& record, float& x, float& y, float& zmax,
                            float& zmin, std::int32_t& type);
void journal_put_pp(const std::int32_t& tool, std::int32_t& record, const float& x, const float& y,
                    const float& zmax, const float& zmin, const std::int32_t& type);
void journal_delete_pp(const std::int32_t& tool, std::int32_t& record);
/// Text IP.
std::int32_t journal_get_ip(const std::int32_t& tool, std::int32_t& record, char* buffer, std::int32_t size);
std::int32_t journal_get_ip_f(const std::int32_t& tool, std::int32_t& record, char* field, std::int32_t length);
void journal_put_ip(const std::int32_t& tool, std::int32_t& record, const char* field, std::int32_t length);
void journal_put_ip_c(const std::int32_t& tool, std::int32_t& record, const char* text);
void journal_delete_ip(const std::int32_t& tool, std::int32_t& record);
/// Text ER.
std::int32_t journal_get_er(const std::int32_t& tool, std::int32_t& record, char* buffer, std::int32_t size);
std::int32_t journal_get_er_f(const std::int32_t& tool, std::int32_t& record, char* field, std::int32_t length);
void journal_put_er(const std::int32_t& tool, std::int32_t& record, const char* field, std::int32_t length);
void journal_put_er_c(const std::int32_t& tool, std::int32_t& record, const char* text);
void journal_delete_er(const std::int32_t& tool, std::int32_t& record);
/// Integer pair CO.
std::int32_t journal_get_co(const std::int32_t& tool, std::int32_t& record, std::int32_t& first, std::int32_t& second);
void journal_put_co(const std::int32_t& tool, std::int32_t& record, const std::int32_t& first,
                    const std::int32_t& second);
void journal_delete_co(const std::int32_t& tool, std::int32_t& record);
/// Integer pair CS.
std::int32_t journal_get_cs(const std::int32_t& tool, std::int32_t& record, std::int32_t& first, std::int32_t& second);
void journal_put_cs(const std::int32_t& tool, std::int32_t& record, const std::int32_t& first,
                    const std::int32_t& second);
void journal_delete_cs(const std::int32_t& tool, std::int32_t& record);
/// Integer pair CR.
std::int32_t journal_get_cr(const std::int32_t& tool, std::int32_t& record, std::int32_t& first, std::int32_t& second);
void journal_put_cr(const std::int32_t& tool, std::int32_t& record, const std::int32_t& first,
                    const std::int32_t& second);
void journal_delete_cr(const std::int32_t& tool, std::int32_t& record);

// ---- hold, close, locks ----

/// Opens the tool's journal and keeps it open and locked; returns the hold tool.
std::int32_t journal_hold(const std::int32_t& tool, std::int32_t& status);
/// Field form of `journal_hold`.
void journal_hold_f(const std::int32_t& tool, std::int32_t& status);
/// Ends the hold and closes the journal; returns the status.
std::int32_t journal_end_hold(std::int32_t& status);
/// Field form of `journal_end_hold`.
void journal_end_hold_f(std::int32_t& status);
/// The exit handler: closes a journal still open, ending a hold.
void journal_end();
/// Takes the tool's lock into the lock table (-11 when the table is full, -21 when not taken).
services::Status journal_lock_take(const std::int32_t& tool);
/// Releases the tool's lock (when ours) and frees its slot.
void journal_lock_drop(const std::int32_t& tool);
/// Slot of the tool's lock, counted from 1; 0 when it holds none.
std::int32_t journal_lock_slot(const std::int32_t& tool);

// ---- internal operations ----

/// Opens (or under hold checks, or moves the hold to) the tool's journal; returns 1 on success.
std::int32_t journal_open(std::int32_t& unit, const std::int32_t& tool, std::int32_t& status);
/// Closes the journal and drops its lock (nothing under hold; -12 when none is open).
void journal_close(std::int32_t& status);
/// Builds the names of the tool's journal and lock; registers the exit handler.
services::Status journal_paths(const std::int32_t& tool);
/// Slot of a two-character key, 0 when none.
std::int32_t journal_key_index(const char* key);
/// Reads the status character of record n of the open journal; returns the slot of its key.
std::int32_t journal_read_key(const std::int32_t& record, const std::int32_t& slot, std::int32_t& status,
                              char& status_char);
/// Next live record of the slot after record in the open journal; 0 and the status when none.
std::int32_t journal_find_next(const std::int32_t& slot, std::int32_t& record, std::int32_t& status);
/// Deletes records of the slot's key in the tool's journal.
void journal_delete_key(const std::int32_t& tool, std::int32_t& record, const std::int32_t& slot);
/// Deletes the tool's journal (ending a hold).
void journal_delete_file(const std::int32_t& tool);
/// Free-record search in the tool's journal (key code 101..107, or other keys).
void journal_free_slot(const std::int32_t& tool, const std::int32_t& key, std::int32_t& room,
                       std::int32_t& record, const std::int32_t& claim);

namespace journal {
/// The engine of the journals (for the cache); names the tool accessed.
keyfile::KeyedFile& file();
/// Makes the tool the one the engine names (moving a hold to it).
services::Status select_tool(std::int32_t tool);
/// The name of the tool's journal, as its accesses make it (for messages).
std::string file_name_of(std::int32_t tool);
/// The hold tool, or -1 when nothing is held.
std::int32_t hold_tool();
/// Kind of a cache code.
keyfile::ValueKind kind_of_code(std::int32_t key_code);
/// Test only: closes nothing, forgets the state, the lock table and the key table.
void reset_for_tests();
}  // namespace journal

}  // namespace records
