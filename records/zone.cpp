// The zone file on the keyed-file engine: the key table, the names and the
// lock of zone.inf, the dispatch of key codes, the typed accessors and their
// per-key family, hold and the exit handler.
//
// Divisions: zone state and the engine's policy, dispatch and typed accessors,
// generic accessors, per-key family, hold and directory, internal operations.
#include "records/zone.h"

#include "records/locks.h"
#include "records/recfile.h"
#include "records/zonecache.h"
#include "services/exits.h"
#include "services/field.h"
#include "services/platform.h"

#include <cstring>

namespace records {

namespace os = services::os;
using keyfile::kIntDesc;
using keyfile::kPairDesc;
using keyfile::kRealDesc;
using keyfile::KeySlot;
using keyfile::kTextDesc;
using keyfile::Value;
using keyfile::ValueKind;
using services::code;
using services::Status;
using services::status_of;

namespace {

// Slot 0 is a placeholder whose kind is None; slots 1 to 13 are the usable ones, which is the
// range valid_slot accepts.
constexpr std::int32_t kSlots = 14;
// The last slot serves every numeric key code in turn: slot_of_code overwrites its two key
// characters, so its key is that of the numeric code resolved last.
constexpr std::int32_t kNumericSlot = 13;
// Codes 101 to 112 stand for slots 1 to 12, whose keys are fixed. Code 113 is left out because it
// means the numeric slot, whose key changes.
constexpr std::int32_t kLastNamedCode = 112;

// An entry's position is part of the interface: code minus 100 is the index, and the per-key
// routines pass these indexes as literals, such as 5 for CN and 11 for DS. Moving a row would
// therefore send those calls to another key. The array stays constant because reset_for_tests
// copies it back and kind_of_code reads it.
const KeySlot kInitialTable[kSlots] = {
    {{'?', '?'}, "", ValueKind::None, 0},         {{'P', 'J'}, kTextDesc, ValueKind::Text, 256},
    {{'P', 'G'}, kTextDesc, ValueKind::Text, 256}, {{'C', 'M'}, kTextDesc, ValueKind::Text, 256},
    {{'S', 'U'}, kTextDesc, ValueKind::Text, 256}, {{'C', 'N'}, kIntDesc, ValueKind::Int, 4},
    {{'E', 'C'}, kRealDesc, ValueKind::Real, 4},   {{'T', 'B'}, kIntDesc, ValueKind::Int, 4},
    {{'G', 'E'}, kTextDesc, ValueKind::Text, 256}, {{'C', 'B'}, kPairDesc, ValueKind::Pair, 8},
    {{'R', 'E'}, kPairDesc, ValueKind::Pair, 8},   {{'D', 'S'}, kIntDesc, ValueKind::Int, 4},
    {{'C', 'H'}, kIntDesc, ValueKind::Int, 4},     {{'0', '0'}, kTextDesc, ValueKind::Text, 256},
};

// Gives the keyed-file engine what is particular to the zone: file and lock names, the exit
// handler and a lock identified by a stamp. It owns the writable key table the engine works on.
class ZoneFile final : public keyfile::KeyedFile {
 public:
  // The base receives the table's address before that member is initialised. The copy stands in
  // the body, after member initialisation, so no default values of KeySlot can overwrite it.
  ZoneFile() : KeyedFile(table, kSlots) { std::memcpy(table, kInitialTable, sizeof table); }

  // The directory is asked for on each call, so a change by zone_dir_set takes effect the next
  // time names are made. The first failure is returned, and the lock name is not expanded once the
  // file name has failed.
  Status make_names(std::string& file, std::string& lock) override {
    const std::string dir = zone_dir();
    Status s = keyfile::expand_file_name(dir + "\\zone.inf", file);
    if (ok(s)) s = keyfile::expand_file_name(dir + "\\zone.lck", lock);
    return s;
  }
  void register_exit() override { services::exit_register(&zone_end); }
  // Reuses the present lock when lock_check confirms the stamp with 1; otherwise it acquires a new
  // one. Statuses 2 and 3, or a zero stamp, count as failure and give NotFound.
  Status take_lock() override {
    if (stamp != 0 && lock_check(lock_name(), stamp) == 1) return Status::Ok;
    std::int32_t status = 0;
    stamp = lock_acquire(lock_name(), status);
    if (status == 2 || status == 3 || stamp == 0) {
      // A failed acquire can leave a non-zero stamp together with status 2 or 3. It is cleared
      // because the other methods take any non-zero stamp as a lock that may be held.
      stamp = 0;
      return Status::NotFound;
    }
    return Status::Ok;
  }
  // Can be called repeatedly: without a stamp it does nothing. The result of the release is not
  // passed on, and the stamp is cleared either way, so the next take_lock acquires afresh.
  void drop_lock() override {
    if (stamp == 0) return;
    std::int32_t result = 0;
    lock_release(lock_name(), result);
    stamp = 0;
  }
  // A stamp alone is not enough: the lock is checked again at each call, so one that has since
  // been lost or replaced is not reported as held.
  bool lock_is_ours() override { return stamp != 0 && lock_check(lock_name(), stamp) == 1; }
  // Clears the stamp without calling lock_release, unlike drop_lock.
  void forget_lock() override { stamp = 0; }

  // Working copy of kInitialTable. Slot 13's key is rewritten while the program runs, so it must
  // not be shared with the constant table.
  KeySlot table[kSlots];
  // Value lock_acquire gave for the held lock, needed again to check it and release it; 0 means no
  // lock.
  std::int64_t stamp = 0;
};

struct ZoneState {
  ZoneFile file;
  // Chooses the source of the directory: true takes dir_text, even when that is empty; false takes
  // the environment.
  bool dir_set = false;
  std::string dir_text;
};

// Built at first use and never deleted, so the exit handler zone_end can still reach the file
// object whatever the order in which static objects are destroyed.
ZoneState& state() {
  static ZoneState* s = new ZoneState;
  return *s;
}

ZoneFile& zf() { return state().file; }

// An empty variable counts as unset. The fallback "." makes the file name ".\zone.inf" before
// expansion, which is the current directory.
std::string env_zone() {
  std::string v;
  if (os::get_env("KVLZONE", v) && !v.empty()) return v;
  return ".";
}

bool valid_slot(std::int32_t slot) { return slot >= 1 && slot <= kNumericSlot; }

}  // namespace

// ---- dispatch ----------------------------------------------------------------------

namespace zone {

keyfile::KeyedFile& file() { return zf(); }

// For a numeric code this also changes state: the code's digits become the key of slot 13, so a
// later numeric code replaces an earlier one and the access must follow before another code is
// resolved. Code 105 gives slot 5 and changes nothing; 113 gives slot 13 with the digits it
// already has. Negative codes give 0, the placeholder.
std::int32_t slot_of_code(std::int32_t key_code) {
  if (key_code >= 101 && key_code <= 113) return key_code - 100;
  if (key_code < 0) return 0;
  keyfile::numeric_digits(key_code, zf().table[kNumericSlot].key);
  return kNumericSlot;
}

// Inverse of slot_of_code. For slot 13 the answer depends on the digits set last: a key of '4','2'
// gives 4 * 10 + 2 = 42, and the initial '0','0' gives 0.
std::int32_t code_of_slot(std::int32_t slot) {
  if (slot != kNumericSlot) return slot + 100;
  const char* k = zf().table[kNumericSlot].key;
  return (k[0] - '0') * 10 + (k[1] - '0');
}

// Works from the constant table and, unlike slot_of_code, leaves the numeric key alone, so it can
// be asked between two accesses. Code 106 reads entry 6 and gives Real; codes outside 100 to 112
// give Text.
ValueKind kind_of_code(std::int32_t key_code) {
  if (key_code == 100) return ValueKind::None;
  if (key_code > 100 && key_code <= kLastNamedCode) return kInitialTable[key_code - 100].kind;
  return ValueKind::Text;
}

void reset_for_tests() {
  zf().reset();
  zf().stamp = 0;
  // Restoring the table also brings the numeric slot's key back to "00", so no digits carry over
  // from one test to the next.
  std::memcpy(zf().table, kInitialTable, sizeof zf().table);
  state().dir_set = false;
  state().dir_text.clear();
}

}  // namespace zone

namespace {

// Code of a generic call for the cache: 113 and numeric codes as the number
// of their digits.
std::int32_t cache_code(std::int32_t key_code) {
  // Other codes pass through slot 13 and back: 42 sets its digits and returns 42, and a following
  // 113 returns 42 as well. The numeric key is thus changed even when the cache answers the call.
  if (key_code >= 100 && key_code <= kLastNamedCode) return key_code;
  return zone::code_of_slot(zone::slot_of_code(key_code));
}

// The size must be at least 1, which zone_get_string checks first: for 0, size - 1 would become a
// huge unsigned number. The count returned is what fits beside the zero byte, so a text of 300
// characters in a buffer of 256 gives 255.
std::int32_t text_get(std::int32_t slot, std::int32_t& record, char* buffer, std::int32_t size) {
  Value v;
  zf().get(slot, record, v);
  // A record of 0 or less carries the failure code; the buffer then keeps the zeros that
  // zone_get_string put there.
  if (record <= 0) return 0;
  services::cstr_set(buffer, static_cast<std::size_t>(size), v.text);
  return static_cast<std::int32_t>(std::min<std::size_t>(v.text.size(), static_cast<std::size_t>(size - 1)));
}

// Typed gets of fixed-size values: the cache while it is valid, else the file.
bool cached_get(std::int32_t slot, std::int32_t& record, void* out, std::int32_t n) {
  // The result says whether the cache handled the call, not whether a value was found; the outcome
  // is in record. False sends the caller on to the file.
  if (!zonecache::valid()) return false;
  (void)zone_cache_get(record, zone::code_of_slot(slot), out, n);
  return true;
}

bool cached_put(std::int32_t slot, std::int32_t& record, const void* value, std::int32_t n) {
  // Puts are routed by mode() while gets are routed by valid(), so the two tests are not
  // interchangeable. True again means that the cache has taken the call.
  if (!zonecache::mode()) return false;
  zone_cache_put(record, zone::code_of_slot(slot), value, n);
  return true;
}

}  // namespace

// ---- typed accessors -----------------------------------------------------------------

std::int32_t zone_get_string(const std::int32_t& slot, std::int32_t& record, char* buffer, std::int32_t size) {
  // Tested before the memset, which needs a real buffer and a positive size.
  if (size < 1 || buffer == nullptr) {
    record = code(Status::TooSmall);
    return 0;
  }
  // Clearing the whole buffer first leaves an empty string after every later failure, and zeros
  // behind a short text.
  std::memset(buffer, 0, static_cast<std::size_t>(size));
  // The range test must come first, since the kind is looked up with the slot as index. The same
  // order holds in the other typed accessors.
  if (!valid_slot(slot) || zf().slot(slot).kind != ValueKind::Text) {
    record = code(Status::Mismatch);
    return 0;
  }
  if (zonecache::valid()) return zone_cache_get(record, zone::code_of_slot(slot), buffer, size);
  return text_get(slot, record, buffer, size);
}

void zone_put_string(const std::int32_t& slot, std::int32_t& record, const char* value, std::int32_t length) {
  // Runs before any check, so a put that is then rejected with Mismatch has still been marked.
  zf().mark_written();
  if (!valid_slot(slot) || zf().slot(slot).kind != ValueKind::Text) {
    record = code(Status::Mismatch);
    return;
  }
  // A negative length is taken as 0, which keeps the conversion to an unsigned size below from
  // giving a huge count.
  const std::int32_t n = length < 0 ? 0 : length;
  if (zonecache::mode()) {
    zone_cache_put(record, zone::code_of_slot(slot), value, n);
    return;
  }
  Value v;
  // A null value leaves the text empty, and that empty text is what the file is given.
  if (value != nullptr) v.text.assign(value, static_cast<std::size_t>(n));
  // The key is taken from the live table: for slot 13 it holds the digits of the numeric code
  // resolved last.
  zf().put(slot, zf().slot(slot).key, record, v);
}

// Returns the width of the value, 4, on every path, failures included. Callers must look at
// record: on a file read, value is assigned just when record is above 0 and otherwise keeps what
// it had.
std::int32_t zone_get_int(const std::int32_t& slot, std::int32_t& record, std::int32_t& value) {
  if (!valid_slot(slot) || zf().slot(slot).kind != ValueKind::Int) {
    record = code(Status::Mismatch);
    return 4;
  }
  if (cached_get(slot, record, &value, 4)) return 4;
  Value v;
  zf().get(slot, record, v);
  if (record > 0) value = v.ints[0];
  return 4;
}

void zone_put_int(const std::int32_t& slot, std::int32_t& record, const std::int32_t& value) {
  zf().mark_written();
  if (!valid_slot(slot) || zf().slot(slot).kind != ValueKind::Int) {
    record = code(Status::Mismatch);
    return;
  }
  if (cached_put(slot, record, &value, 4)) return;
  Value v;
  v.ints[0] = value;
  zf().put(slot, zf().slot(slot).key, record, v);
}

std::int32_t zone_get_real(const std::int32_t& slot, std::int32_t& record, float& value) {
  if (!valid_slot(slot) || zf().slot(slot).kind != ValueKind::Real) {
    record = code(Status::Mismatch);
    return 4;
  }
  if (cached_get(slot, record, &value, 4)) return 4;
  Value v;
  zf().get(slot, record, v);
  if (record > 0) value = v.reals[0];
  return 4;
}

void zone_put_real(const std::int32_t& slot, std::int32_t& record, const float& value) {
  zf().mark_written();
  if (!valid_slot(slot) || zf().slot(slot).kind != ValueKind::Real) {
    record = code(Status::Mismatch);
    return;
  }
  if (cached_put(slot, record, &value, 4)) return;
  Value v;
  v.reals[0] = value;
  zf().put(slot, zf().slot(slot).key, record, v);
}

// Returns 8 on every path, so success shows in record alone. Both results are assigned together or
// neither is.
std::int32_t zone_get_pair(const std::int32_t& slot, std::int32_t& record, std::int32_t& first,
                           std::int32_t& second) {
  if (!valid_slot(slot) || zf().slot(slot).kind != ValueKind::Pair) {
    record = code(Status::Mismatch);
    return 8;
  }
  // The cache fills one block of 8 bytes, while the caller's two integers need not be neighbours,
  // hence the local array. It is copied out only for a positive record.
  std::int32_t pair[2] = {first, second};
  if (cached_get(slot, record, pair, 8)) {
    if (record > 0) {
      first = pair[0];
      second = pair[1];
    }
    return 8;
  }
  Value v;
  zf().get(slot, record, v);
  if (record > 0) {
    first = v.ints[0];
    second = v.ints[1];
  }
  return 8;
}

void zone_put_pair(const std::int32_t& slot, std::int32_t& record, const std::int32_t& first,
                   const std::int32_t& second) {
  zf().mark_written();
  if (!valid_slot(slot) || zf().slot(slot).kind != ValueKind::Pair) {
    record = code(Status::Mismatch);
    return;
  }
  // The cache takes a single block of 8 bytes, so the two values are first laid side by side, in
  // the same order zone_get_pair reads them.
  const std::int32_t pair[2] = {first, second};
  if (cached_put(slot, record, pair, 8)) return;
  Value v;
  v.ints[0] = first;
  v.ints[1] = second;
  zf().put(slot, zf().slot(slot).key, record, v);
}

void zone_delete_key(std::int32_t& record, const std::int32_t& slot) {
  if (!valid_slot(slot)) {
    record = code(Status::Mismatch);
    return;
  }
  // Deletes follow mode() as the puts do, so changes of both kinds go to the same place.
  if (zonecache::mode()) {
    zone_cache_delete(record, zone::code_of_slot(slot));
    return;
  }
  zf().delete_key(slot, record);
}

// ---- generic accessors -------------------------------------------------------------------

std::int32_t zone_get(std::int32_t& record, const std::int32_t& key_code, void* buffer, std::int32_t size) {
  // Must come before the code is resolved: slot_of_code would turn a negative code into slot 0 and
  // the error would become Mismatch instead of Syntax.
  if (key_code < 0) {
    record = code(Status::Syntax);
    return 0;
  }
  if (zonecache::valid()) return zone_cache_get(record, cache_code(key_code), buffer, size);
  const std::int32_t slot = zone::slot_of_code(key_code);
  switch (zf().slot(slot).kind) {
    case ValueKind::Text:
      return zone_get_string(slot, record, static_cast<char*>(buffer), size);
    case ValueKind::Int:
    case ValueKind::Real: {
      // The return value is the room needed, not a count of bytes delivered; nothing is written to
      // the buffer. The pair branch does the same with 8.
      if (size < 4) {
        record = code(Status::TooSmall);
        return 4;
      }
      Value v;
      zf().get(slot, record, v);
      if (record > 0) {
        if (zf().slot(slot).kind == ValueKind::Int) {
          // The buffer is untyped and may not be aligned for an integer or a float, so the bytes
          // are copied instead of assigned through a cast pointer.
          std::memcpy(buffer, &v.ints[0], 4);
        } else {
          std::memcpy(buffer, &v.reals[0], 4);
        }
      }
      return 4;
    }
    case ValueKind::Pair: {
      if (size < 8) {
        record = code(Status::TooSmall);
        return 8;
      }
      Value v;
      zf().get(slot, record, v);
      if (record > 0) std::memcpy(buffer, v.ints, 8);
      return 8;
    }
    case ValueKind::EntryPoint:
    case ValueKind::None:
      break;
  }
  record = code(Status::Mismatch);
  return 0;
}

// Blanking comes after the read because it takes both outcomes of it, the record and the count.
std::int32_t zone_get_f(std::int32_t& record, const std::int32_t& key_code, char* field, std::int32_t length) {
  const std::int32_t n = zone_get(record, key_code, field, length);
  keyfile::blank_field(record, n, field, length);
  return n;
}

// For Int, Real and Pair keys the length is not consulted: field must point to at least 4, 4 or 8
// readable bytes. Only text keys use length.
void zone_put(std::int32_t& record, const std::int32_t& key_code, const void* field, std::int32_t length) {
  zf().mark_written();
  if (key_code < 0) {
    record = code(Status::Syntax);
    return;
  }
  const std::int32_t slot = zone::slot_of_code(key_code);
  switch (zf().slot(slot).kind) {
    case ValueKind::Text:
      zone_put_string(slot, record, static_cast<const char*>(field), length);
      return;
    case ValueKind::Int: {
      std::int32_t v = 0;
      // Copied into a local because field need not be aligned; the typed put then takes it by
      // reference and does the routing to cache or file.
      std::memcpy(&v, field, 4);
      zone_put_int(slot, record, v);
      return;
    }
    case ValueKind::Real: {
      float v = 0.0f;
      std::memcpy(&v, field, 4);
      zone_put_real(slot, record, v);
      return;
    }
    case ValueKind::Pair: {
      std::int32_t v[2] = {0, 0};
      std::memcpy(v, field, 8);
      zone_put_pair(slot, record, v[0], v[1]);
      return;
    }
    case ValueKind::EntryPoint:
    case ValueKind::None:
      break;
  }
  record = code(Status::Mismatch);
}

void zone_put_c(std::int32_t& record, const std::int32_t& key_code, const char* text) {
  // A null text is put with length 0, since strlen may not be given a null pointer.
  zone_put(record, key_code, text, text == nullptr ? 0 : static_cast<std::int32_t>(std::strlen(text)));
}

void zone_delete(std::int32_t& record, const std::int32_t& key_code) {
  // Code -1 means the whole file and not a key, so it has to be tested before the general refusal
  // of negative codes. With the cache in use the same -1 is handed to it; otherwise record
  // receives the status of the file's deletion.
  if (key_code == -1) {
    if (zonecache::mode()) {
      zone_cache_delete(record, key_code);
      return;
    }
    record = code(zf().delete_file());
    return;
  }
  if (key_code < 0) {
    record = code(Status::Syntax);
    return;
  }
  zone_delete_key(record, zone::slot_of_code(key_code));
}

void zone_find(std::int32_t& record, const std::int32_t& key_code) {
  if (key_code < 0) {
    record = code(Status::Syntax);
    return;
  }
  if (zonecache::valid()) {
    // The cache is addressed by code and the file by slot, hence cache_code here and slot_of_code
    // below; both set the numeric key for a numeric code.
    zonecache::find(record, cache_code(key_code));
    return;
  }
  zf().find(zone::slot_of_code(key_code), record);
}

void zone_value_size(std::int32_t& record, std::int32_t& size) {
  if (zonecache::valid()) {
    zonecache::value_size(record, size);
    return;
  }
  zf().value_size(record, size);
}

// ---- per-key family ---------------------------------------------------------------------------

namespace {
std::int32_t text_get_f(std::int32_t slot, std::int32_t& record, char* field, std::int32_t length) {
  const std::int32_t n = zone_get_string(slot, record, field, length);
  keyfile::blank_field(record, n, field, length);
  return n;
}
std::int32_t text_length(const char* text) { return text == nullptr ? 0 : static_cast<std::int32_t>(std::strlen(text)); }
}  // namespace

// The routines from here on fix the slot by its index in kInitialTable, here 1 for PJ, and leave
// all checks and the choice between cache and file to the typed accessors. Text keys use slots 1
// to 4 and 8.
std::int32_t zone_get_pj(std::int32_t& record, char* buffer, std::int32_t size) { return zone_get_string(1, record, buffer, size); }
// The _f forms run the field through blank_field after the read; the plain form leaves a text
// ended by a zero byte.
std::int32_t zone_get_pj_f(std::int32_t& record, char* field, std::int32_t length) { return text_get_f(1, record, field, length); }
// Takes exactly length characters, so the field needs no zero byte; the _c form measures its text
// up to the zero byte.
void zone_put_pj(std::int32_t& record, const char* field, std::int32_t length) { zone_put_string(1, record, field, length); }
void zone_put_pj_c(std::int32_t& record, const char* text) { zone_put_string(1, record, text, text_length(text)); }
void zone_delete_pj(std::int32_t& record) { zone_delete_key(record, 1); }

std::int32_t zone_get_pg(std::int32_t& record, char* buffer, std::int32_t size) { return zone_get_string(2, record, buffer, size); }
std::int32_t zone_get_pg_f(std::int32_t& record, char* field, std::int32_t length) { return text_get_f(2, record, field, length); }
void zone_put_pg(std::int32_t& record, const char* field, std::int32_t length) { zone_put_string(2, record, field, length); }
void zone_put_pg_c(std::int32_t& record, const char* text) { zone_put_string(2, record, text, text_length(text)); }
void zone_delete_pg(std::int32_t& record) { zone_delete_key(record, 2); }

std::int32_t zone_get_cm(std::int32_t& record, char* buffer, std::int32_t size) { return zone_get_string(3, record, buffer, size); }
std::int32_t zone_get_cm_f(std::int32_t& record, char* field, std::int32_t length) { return text_get_f(3, record, field, length); }
void zone_put_cm(std::int32_t& record, const char* field, std::int32_t length) { zone_put_string(3, record, field, length); }
void zone_put_cm_c(std::int32_t& record, const char* text) { zone_put_string(3, record, text, text_length(text)); }
void zone_delete_cm(std::int32_t& record) { zone_delete_key(record, 3); }

std::int32_t zone_get_su(std::int32_t& record, char* buffer, std::int32_t size) { return zone_get_string(4, record, buffer, size); }
std::int32_t zone_get_su_f(std::int32_t& record, char* field, std::int32_t length) { return text_get_f(4, record, field, length); }
void zone_put_su(std::int32_t& record, const char* field, std::int32_t length) { zone_put_string(4, record, field, length); }
void zone_put_su_c(std::int32_t& record, const char* text) { zone_put_string(4, record, text, text_length(text)); }
void zone_delete_su(std::int32_t& record) { zone_delete_key(record, 4); }

std::int32_t zone_get_ge(std::int32_t& record, char* buffer, std::int32_t size) { return zone_get_string(8, record, buffer, size); }
std::int32_t zone_get_ge_f(std::int32_t& record, char* field, std::int32_t length) { return text_get_f(8, record, field, length); }
void zone_put_ge(std::int32_t& record, const char* field, std::int32_t length) { zone_put_string(8, record, field, length); }
void zone_put_ge_c(std::int32_t& record, const char* text) { zone_put_string(8, record, text, text_length(text)); }
void zone_delete_ge(std::int32_t& record) { zone_delete_key(record, 8); }

// Integer keys use slots 5, 7, 11 and 12. The result is the fixed width 4, so success is read from
// record.
std::int32_t zone_get_cn(std::int32_t& record, std::int32_t& value) { return zone_get_int(5, record, value); }
void zone_put_cn(std::int32_t& record, const std::int32_t& value) { zone_put_int(5, record, value); }
void zone_delete_cn(std::int32_t& record) { zone_delete_key(record, 5); }
std::int32_t zone_get_tb(std::int32_t& record, std::int32_t& value) { return zone_get_int(7, record, value); }
void zone_put_tb(std::int32_t& record, const std::int32_t& value) { zone_put_int(7, record, value); }
void zone_delete_tb(std::int32_t& record) { zone_delete_key(record, 7); }
std::int32_t zone_get_ds(std::int32_t& record, std::int32_t& value) { return zone_get_int(11, record, value); }
void zone_put_ds(std::int32_t& record, const std::int32_t& value) { zone_put_int(11, record, value); }
void zone_delete_ds(std::int32_t& record) { zone_delete_key(record, 11); }
std::int32_t zone_get_ch(std::int32_t& record, std::int32_t& value) { return zone_get_int(12, record, value); }
void zone_put_ch(std::int32_t& record, const std::int32_t& value) { zone_put_int(12, record, value); }
void zone_delete_ch(std::int32_t& record) { zone_delete_key(record, 12); }

// EC, slot 6, is the one real key in the table.
std::int32_t zone_get_ec(std::int32_t& record, float& value) { return zone_get_real(6, record, value); }
void zone_put_ec(std::int32_t& record, const float& value) { zone_put_real(6, record, value); }
void zone_delete_ec(std::int32_t& record) { zone_delete_key(record, 6); }

// Pair keys use slots 9 and 10; the order of first and second is the stored order.
std::int32_t zone_get_cb(std::int32_t& record, std::int32_t& first, std::int32_t& second) { return zone_get_pair(9, record, first, second); }
void zone_put_cb(std::int32_t& record, const std::int32_t& first, const std::int32_t& second) { zone_put_pair(9, record, first, second); }
void zone_delete_cb(std::int32_t& record) { zone_delete_key(record, 9); }
std::int32_t zone_get_re(std::int32_t& record, std::int32_t& first, std::int32_t& second) { return zone_get_pair(10, record, first, second); }
void zone_put_re(std::int32_t& record, const std::int32_t& first, const std::int32_t& second) { zone_put_pair(10, record, first, second); }
void zone_delete_re(std::int32_t& record) { zone_delete_key(record, 10); }

// ---- hold and directory -------------------------------------------------------------------

std::int32_t zone_hold(std::int32_t& status) {
  // Two separate answers: status is the outcome of this call, while the result tells whether a
  // hold is in force afterwards.
  status = code(zf().hold());
  return zf().held() ? 1 : 0;
}

void zone_hold_f(std::int32_t& status) { (void)zone_hold(status); }

std::int32_t zone_end_hold(std::int32_t& status) {
  status = code(zf().end_hold());
  return status;
}

void zone_end_hold_f(std::int32_t& status) { (void)zone_end_hold(status); }

// Registered as the exit handler by register_exit. The hold is ended first, while the lock is
// still in place; drop_lock then does nothing if no stamp is left, so calling this more than once
// is harmless.
void zone_end() {
  if (zf().held()) (void)zf().end_hold();
  zf().drop_lock();
}

std::int32_t zone_dir_set(const char* directory) {
  // The whole text is kept: a cut directory would name another place. A
  // name that then does not fit gives -42 at the next access.
  state().dir_set = true;
  // A null directory becomes an empty text, yet dir_set is already true, so zone_dir returns the
  // empty text and not the environment's value.
  state().dir_text = directory == nullptr ? "" : directory;
  return static_cast<std::int32_t>(state().dir_text.size());
}

// Without a set directory the environment is read at each call, so a changed variable shows at the
// next one.
std::string zone_dir() {
  if (state().dir_set) return state().dir_text;
  return env_zone();
}

// Returns control to the environment. The text stored here serves for the returned length;
// zone_dir reads the variable anew while dir_set is false.
std::int32_t zone_dir_reset() {
  state().dir_set = false;
  state().dir_text = env_zone();
  return static_cast<std::int32_t>(state().dir_text.size());
}

std::int32_t zone_dir_is_set() { return state().dir_set ? 1 : 0; }

// ---- internal operations ----------------------------------------------------------------------

std::int32_t zone_open(std::int32_t& unit, std::int32_t& status) { return zf().open_unit(unit, status); }

void zone_close(std::int32_t& status) { status = code(zf().close()); }

Status zone_paths() { return zf().paths(); }

// A null key gives 0, the index of the placeholder, and is not passed to the engine.
std::int32_t zone_key_index(const char* key) { return key == nullptr ? 0 : zf().key_index(key); }

std::int32_t zone_read_key(const std::int32_t& record, const std::int32_t& slot, std::int32_t& status,
                           char& status_char) {
  (void)slot;
  return zf().key_index_at(record, status, status_char);
}

std::int32_t zone_find_next(const std::int32_t& slot, std::int32_t& record, std::int32_t& status) {
  return zf().find_next_at(slot, record, status);
}

void zone_free_slot(const std::int32_t& key, std::int32_t& room, std::int32_t& record,
                    const std::int32_t& claim) {
  if (zonecache::valid()) {
    zonecache::free_search(key, room, record);
    return;
  }
  (void)zf().free_slot(zf().slot_of_free_key(key), key == 100 || key == 0, room, record, claim != 0);
}

}  // namespace records
