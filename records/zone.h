// The zone file `zone.inf`: the settings of one work zone as keyed records
// (records/keyfile.h), shared by the programs of the zone under the lock file
// `zone.lck`. Both live in the zone directory: the override when set, else
// KVLZONE from the process environment (an empty value counts as unset),
// else ".".
//
// Keys (code): PJ PG CM SU (101..104, texts), CN (105, integer), EC (106,
// float, the scale factor), TB (107, integer), GE (108, text), CB RE (109,
// 110, integer pairs), DS CH (111, 112, integers), 113 the numeric key used
// last, any other code 0 and up the numeric key of its last two digits
// (texts), -1 the whole file (delete only). Texts are padded with 0x01 to
// 80-byte steps, at most 239 characters.
//
// Record argument (in/out, also the status): get and find start after record
// n (0: from the first) and return the record found or -23; a put appends
// (0), rewrites record n (n > 0) or reuses a deleted record with room
// searched from record -n (n < 0, appending when none); a delete takes
// record n, or every live record of the key (0). Failures come back negative.
//
// A lock that cannot be taken fails the access with -21. A zone file that
// cannot be opened is never replaced: gets report its status, puts fail with
// it. Names longer than 127 characters give -42.
//
// The accessors route to the zone cache (records/zonecache.h): gets, finds,
// value sizes and the free-record search while it is valid, puts and deletes
// while cache mode is on.
#pragma once

#include "records/keyfile.h"

#include <cstdint>
#include <string>

namespace records {

// ---- generic accessors by key code ----

/// Value of the next live record of the key into the buffer (texts terminated
/// and cut to size - 1); returns the value length (texts: the length delivered).
std::int32_t zone_get(std::int32_t& record, const std::int32_t& key_code, void* buffer, std::int32_t size);
/// Field form of `zone_get`: the rest of the field blank.
std::int32_t zone_get_f(std::int32_t& record, const std::int32_t& key_code, char* field, std::int32_t length);
/// Puts a value: texts the first `length` characters of the field; fixed-size values from the address.
void zone_put(std::int32_t& record, const std::int32_t& key_code, const void* field, std::int32_t length);
/// String form of `zone_put`.
void zone_put_c(std::int32_t& record, const std::int32_t& key_code, const char* text);
/// Deletes records of the key, or the whole file for code -1.
void zone_delete(std::int32_t& record, const std::int32_t& key_code);
/// Number of the next live record of the key after record, or -23.
void zone_find(std::int32_t& record, const std::int32_t& key_code);
/// Value room of the record (negative status into size and record).
void zone_value_size(std::int32_t& record, std::int32_t& size);

// ---- typed accessors by key slot (1..13) ----

/// Text of the slot; returns the length delivered.
std::int32_t zone_get_string(const std::int32_t& slot, std::int32_t& record, char* buffer, std::int32_t size);
/// Puts a text of `length` characters.
void zone_put_string(const std::int32_t& slot, std::int32_t& record, const char* value, std::int32_t length);
/// Integer of the slot; returns 4.
std::int32_t zone_get_int(const std::int32_t& slot, std::int32_t& record, std::int32_t& value);
void zone_put_int(const std::int32_t& slot, std::int32_t& record, const std::int32_t& value);
/// Float of the slot; returns 4.
std::int32_t zone_get_real(const std::int32_t& slot, std::int32_t& record, float& value);
void zone_put_real(const std::int32_t& slot, std::int32_t& record, const float& value);
/// Integer pair of the slot; returns 8.
std::int32_t zone_get_pair(const std::int32_t& slot, std::int32_t& record, std::int32_t& first,
                           std::int32_t& second);
void zone_put_pair(const std::int32_t& slot, std::int32_t& record, const std::int32_t& first,
                   const std::int32_t& second);
/// Deletes records of the slot's key.
void zone_delete_key(std::int32_t& record, const std::int32_t& slot);

// ---- per-key family: one-line calls of the typed accessors ----
/// Text key PJ: get (string and field form), put (field and string form), delete.
std::int32_t zone_get_pj(std::int32_t& record, char* buffer, std::int32_t size);
std::int32_t zone_get_pj_f(std::int32_t& record, char* field, std::int32_t length);
void zone_put_pj(std::int32_t& record, const char* field, std::int32_t length);
void zone_put_pj_c(std::int32_t& record, const char* text);
void zone_delete_pj(std::int32_t& record);
/// Text key PG: get (string and field form), put (field and string form), delete.
std::int32_t zone_get_pg(std::int32_t& record, char* buffer, std::int32_t size);
std::int32_t zone_get_pg_f(std::int32_t& record, char* field, std::int32_t length);
void zone_put_pg(std::int32_t& record, const char* field, std::int32_t length);
void zone_put_pg_c(std::int32_t& record, const char* text);
void zone_delete_pg(std::int32_t& record);
/// Text key CM: get (string and field form), put (field and string form), delete.
std::int32_t zone_get_cm(std::int32_t& record, char* buffer, std::int32_t size);
std::int32_t zone_get_cm_f(std::int32_t& record, char* field, std::int32_t length);
void zone_put_cm(std::int32_t& record, const char* field, std::int32_t length);
void zone_put_cm_c(std::int32_t& record, const char* text);
void zone_delete_cm(std::int32_t& record);
/// Text key SU: get (string and field form), put (field and string form), delete.
std::int32_t zone_get_su(std::int32_t& record, char* buffer, std::int32_t size);
std::int32_t zone_get_su_f(std::int32_t& record, char* field, std::int32_t length);
void zone_put_su(std::int32_t& record, const char* field, std::int32_t length);
void zone_put_su_c(std::int32_t& record, const char* text);
void zone_delete_su(std::int32_t& record);
/// Text key GE: get (string and field form), put (field and string form), delete.
std::int32_t zone_get_ge(std::int32_t& record, char* buffer, std::int32_t size);
std::int32_t zone_get_ge_f(std::int32_t& record, char* field, std::int32_t length);
void zone_put_ge(std::int32_t& record, const char* field, std::int32_t length);
void zone_put_ge_c(std::int32_t& record, const char* text);
void zone_delete_ge(std::int32_t& record);
/// Integer key CN.
std::int32_t zone_get_cn(std::int32_t& record, std::int32_t& value);
void zone_put_cn(std::int32_t& record, const std::int32_t& value);
void zone_delete_cn(std::int32_t& record);
/// Integer key TB.
std::int32_t zone_get_tb(std::int32_t& record, std::int32_t& value);
void zone_put_tb(std::int32_t& record, const std::int32_t& value);
void zone_delete_tb(std::int32_t& record);
/// Integer key DS.
std::int32_t zone_get_ds(std::int32_t& record, std::int32_t& value);
void zone_put_ds(std::int32_t& record, const std::int32_t& value);
void zone_delete_ds(std::int32_t& record);
/// Integer key CH.
std::int32_t zone_get_ch(std::int32_t& record, std::int32_t& value);
void zone_put_ch(std::int32_t& record, const std::int32_t& value);
void zone_delete_ch(std::int32_t& record);
/// Scale factor key EC.
std::int32_t zone_get_ec(std::int32_t& record, float& value);
void zone_put_ec(std::int32_t& record, const float& value);
void zone_delete_ec(std::int32_t& record);
/// Integer pair key CB.
std::int32_t zone_get_cb(std::int32_t& record, std::int32_t& first, std::int32_t& second);
void zone_put_cb(std::int32_t& record, const std::int32_t& first, const std::int32_t& second);
void zone_delete_cb(std::int32_t& record);
/// Integer pair key RE.
std::int32_t zone_get_re(std::int32_t& record, std::int32_t& first, std::int32_t& second);
void zone_put_re(std::int32_t& record, const std::int32_t& first, const std::int32_t& second);
void zone_delete_re(std::int32_t& record);

// ---- hold, close and directory ----

/// Opens the zone file and keeps it open and locked; returns the hold flag.
std::int32_t zone_hold(std::int32_t& status);
/// Field form of `zone_hold`.
void zone_hold_f(std::int32_t& status);
/// Ends the hold and closes the file; returns the status.
std::int32_t zone_end_hold(std::int32_t& status);
/// Field form of `zone_end_hold`.
void zone_end_hold_f(std::int32_t& status);
/// The exit handler: ends a hold and removes a lock still recorded (when ours).
void zone_end();
/// Sets the directory override; returns its length.
std::int32_t zone_dir_set(const char* directory);
/// The override when set, else KVLZONE, else ".".
std::string zone_dir();
/// Clears the override flag and stores KVLZONE (else ".") as its text; returns its length.
std::int32_t zone_dir_reset();
/// The override flag.
std::int32_t zone_dir_is_set();

// ---- internal operations (between zone_open and zone_close) ----

/// Opens (or under hold checks) the zone file; returns 1 on success.
std::int32_t zone_open(std::int32_t& unit, std::int32_t& status);
/// Closes the zone file and releases the lock (nothing under hold).
void zone_close(std::int32_t& status);
/// Builds the names of zone.inf and zone.lck; registers the exit handler.
services::Status zone_paths();
/// Slot of a two-character key, 0 when none.
std::int32_t zone_key_index(const char* key);
/// Reads the status character of record n of the open file; returns the slot of its key.
std::int32_t zone_read_key(const std::int32_t& record, const std::int32_t& slot, std::int32_t& status,
                           char& status_char);
/// Next live record of the slot after record in the open file; 0 and the status when none.
std::int32_t zone_find_next(const std::int32_t& slot, std::int32_t& record, std::int32_t& status);
/// Free-record search (key slot or code), claiming the record found when asked.
void zone_free_slot(const std::int32_t& key, std::int32_t& room, std::int32_t& record,
                    const std::int32_t& claim);

namespace zone {
/// The engine of the zone file (for the cache).
keyfile::KeyedFile& file();
/// Slot of a key code after the numeric digits are set (0 for -1 or invalid codes).
std::int32_t slot_of_code(std::int32_t key_code);
/// Code of a slot for the cache (slot 13: the number of its digits).
std::int32_t code_of_slot(std::int32_t slot);
/// Kind of a cache code.
keyfile::ValueKind kind_of_code(std::int32_t key_code);
/// Test only: state, directory override and key table back to their start.
void reset_for_tests();
}  // namespace zone

}  // namespace records
