/*
 * Keeps keyed records in a record file guarded by a lock file, and offers the same records as an
 * in-memory table. Each KeyedFile access runs open, work and close through finish; under a hold
 * the unit and lock stay open between accesses, and open checks the lock again each time. A record
 * carries a status character and a two-character key before its value, so deleting and claiming
 * change one byte in place. CacheCore loads entry i-1 from record i, lets callers change the
 * entries, and write_back replays the changes through put and delete callbacks before loading the
 * file again.
 */
#include "records/keyfile.h"

#include "records/recfile.h"
#include "records/seqrec.h"
#include "services/console.h"
#include "services/expand.h"
#include "services/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace records::keyfile {

namespace os = services::os;
using services::code;
using services::status_of;

// ---- values and padding ----------------------------------------------------

std::int32_t padded_length(std::int32_t n) { return (n / kTextStep) * kTextStep + kTextStep; }

// Since padded_length gives a multiple of kTextStep strictly above the length, even an empty text
// gets at least one fill character. The size is capped before the cast so that a huge string
// cannot wrap to a small length. On TooLong, out keeps its old content.
Status pad_text(std::string_view text, std::string& out) {
  const std::int32_t p = padded_length(static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 1u << 20)));
  if (p > kTextSize) return Status::TooLong;
  out.assign(text);
  out.resize(static_cast<std::size_t>(p), kFill);
  return Status::Ok;
}

// Turns a numeric code into the two key characters stored in the record: 7 gives '0','7' and 123
// gives '2','3'. No terminator is written.
void numeric_digits(std::int32_t c, char out[2]) {
  // Only codes 0 and up reach here; the remainder of a negative code would
  // make no digit.
  const std::int32_t m = ((c % 100) + 100) % 100;
  out[0] = static_cast<char>('0' + m / 10);
  out[1] = static_cast<char>('0' + m % 10);
}

// Bytes a value needs in the record. A text takes its padded length plus one count byte, the byte
// CacheCore::load finds ahead of the characters; the other kinds use the size given in the slot.
std::int32_t room_for(const KeySlot& slot, std::int32_t text_length) {
  if (slot.kind == ValueKind::Text) return padded_length(text_length) + 1;
  return slot.value_size;
}

// Sets out only on success. A result too big for the expansion limit and one longer than kNameMax
// are both reported as TooLong, so callers meet one status for an overlong name.
Status expand_file_name(const std::string& raw, std::string& out) {
  std::string expanded;
  const Status s = services::expand_normalise_text(raw, 4096, expanded);
  if (s == Status::TooSmall) return Status::TooLong;
  if (!ok(s)) return s;
  if (expanded.size() > kNameMax) return Status::TooLong;
  out = expanded;
  return Status::Ok;
}

// Blanks what a get left unused: with n = 5 and length = 8, bytes 5 to 7 become spaces. A record
// of 0 or below means the get failed, so the whole field is blanked and no stale value stays
// behind.
void blank_field(std::int32_t record, std::int32_t n, char* field, std::int32_t length) {
  if (field == nullptr || length <= 0) return;
  const std::int32_t from = record > 0 ? std::min(std::max(n, 0), length) : 0;
  std::memset(field + from, ' ', static_cast<std::size_t>(length - from));
}

// A result of 0 means that the kind has no fixed size; CacheCore::get and CacheCore::put take it
// as the sign to handle the value as text.
std::size_t fixed_size(ValueKind kind) {
  switch (kind) {
    case ValueKind::Int:
    case ValueKind::Real:
      return 4;
    case ValueKind::Pair:
      return 8;
    case ValueKind::EntryPoint:
      return 20;
    case ValueKind::Text:
    case ValueKind::None:
      break;
  }
  return 0;
}

// The record stores the type first and then four reals, while callers exchange the reals first and
// the type last. Both buffers hold 20 bytes and must not overlap, as the parts are copied with
// memcpy.
void entry_record_to_generic(const char* rec, char* gen) {
  std::memcpy(gen, rec + 4, 16);
  std::memcpy(gen + 16, rec, 4);
}

// Inverse of entry_record_to_generic: the type at bytes 16 to 19 moves to the front and the reals
// shift up by 4.
void entry_generic_to_record(const char* gen, char* rec) {
  std::memcpy(rec, gen + 16, 4);
  std::memcpy(rec + 4, gen, 16);
}

// ---- record access through the typed sequential records ---------------------
// The routines of records/seqrec.h take a caller's status variable and make it
// the unit's status target; these wrappers pass a local one and detach it
// before returning, so that no target outlives its variable.

namespace {

void detach(std::int32_t unit) { record_set_current(record_unit_state(unit), nullptr); }

// Leaves the unit positioned on record n; header_offset is meaningful only after this has
// succeeded.
Status seek_record(std::int32_t unit, std::int32_t n) {
  std::int32_t status = 0;
  record_seek(unit, n, status);
  detach(unit);
  return status_of(status);
}

// Offset of record n's header after a successful seek.
std::int64_t header_offset(std::int32_t unit) { return record_unit_state(unit)->record_position; }

}  // namespace

// ---- key table and records of the open unit ----------------------------------

KeyedFile::KeyedFile(KeySlot* slots, std::int32_t slot_count) : slots_(slots), slot_count_(slot_count) {}

// Slot 0 is also the answer for a key that is not in the table, so a result of 0 does not prove a
// match. The numeric slot matches just the digits currently stored in it, hence its key must be
// set before a search for a numeric key.
std::int32_t KeyedFile::key_index(const char key[2]) const {
  for (std::int32_t i = 0; i < slot_count_; ++i) {
    if (slots_[i].key[0] == key[0] && slots_[i].key[1] == key[1]) return i;
  }
  return 0;
}

// Gives 0 for an empty file and also when no unit is open, so callers open the file before relying
// on it.
std::int32_t KeyedFile::record_count() {
  RecordUnit* u = record_unit_state(unit_);
  return u != nullptr && u->open ? u->header.count : 0;
}

bool KeyedFile::swapped() {
  RecordUnit* u = record_unit_state(unit_);
  return u != nullptr && u->swapped;
}

// Reads just the status and key bytes, without decoding the value, so it works for a record of any
// kind, live or deleted.
Status KeyedFile::read_key(std::int32_t n, char& status_char, char key[2]) {
  if (Status s = seek_record(unit_, n); !ok(s)) return s;
  RecordUnit* u = record_unit_state(unit_);
  std::int32_t body = 0;
  std::int32_t previous = 0;
  const std::int64_t at = header_offset(unit_);
  if (Status s = record_read_frame(*u, at, body, previous); !ok(s)) return s;
  // The body must reach through the status and both key characters; otherwise the three bytes read
  // below would come from beyond this record.
  if (body < kBodyStatus + 3) return Status::ReadError;
  unsigned char b[3];
  if (Status s = record_read_bytes(*u, at + kStatusOffset, b, sizeof b); !ok(s)) return s;
  status_char = static_cast<char>(b[0]);
  key[0] = static_cast<char>(b[1]);
  key[1] = static_cast<char>(b[2]);
  return Status::Ok;
}

// The search starts after n: with n = 2 the first record examined is 3, and a negative n starts at
// 1. On any failure n keeps its value. Deleted and claimed records are passed over, so a record
// reserved for a put is not seen until it is written.
Status KeyedFile::find_next(std::int32_t slot, std::int32_t& n) {
  // The search ends past the last counted record; a record that cannot be
  // read before that is an error, not the end of the key.
  const std::int32_t count = record_count();
  for (std::int32_t i = std::max(n, 0) + 1; i <= count; ++i) {
    char st = 0;
    char key[2];
    if (Status s = read_key(i, st, key); !ok(s)) return s;
    if (st == kDeleted || st == kClaimed) continue;
    if (key_index(key) == slot) {
      n = i;
      return Status::Ok;
    }
  }
  return Status::EndOfFile;
}

// The slot selects the descriptor and the kind under which the record is decoded. Status and key
// are handed back for the caller to judge, since a deleted record is read like a live one. The
// outputs status_char and key are set only when the read succeeded.
Status KeyedFile::read_value(std::int32_t n, std::int32_t slot, char& status_char, char key[2], Value& v) {
  const KeySlot& ks = slots_[slot];
  std::int32_t status = 0;
  char chars[3] = {0, 0, 0};
  char text[kTextSize + 2] = {};
  switch (ks.kind) {
    case ValueKind::Text: {
      const RecordOut values[] = {out_char(chars[0]), out_char(chars[1]), out_char(chars[2]), out_string(text, sizeof text)};
      record_read(unit_, n, ks.descriptor, status, values);
      break;
    }
    case ValueKind::Int:
    case ValueKind::Pair: {
      const RecordOut values[] = {out_char(chars[0]), out_char(chars[1]), out_char(chars[2]), out_int(v.ints[0]), out_int(v.ints[1])};
      // One list serves both kinds: an Int passes its first four items, a Pair all five, to agree
      // with the slot's descriptor.
      record_read(unit_, n, ks.descriptor, status,
                  std::span<const RecordOut>(values, ks.kind == ValueKind::Int ? 4 : 5));
      break;
    }
    case ValueKind::Real: {
      const RecordOut values[] = {out_char(chars[0]), out_char(chars[1]), out_char(chars[2]), out_real(v.reals[0])};
      record_read(unit_, n, ks.descriptor, status, values);
      break;
    }
    case ValueKind::EntryPoint: {
      const RecordOut values[] = {out_char(chars[0]), out_char(chars[1]), out_char(chars[2]), out_int(v.ints[0]), out_real(v.reals[0]), out_real(v.reals[1]),
                                    out_real(v.reals[2]), out_real(v.reals[3])};
      record_read(unit_, n, ks.descriptor, status, values);
      break;
    }
    case ValueKind::None:
      // Returning without detach is right here, because no record_read has set a status target on
      // the unit.
      return Status::Mismatch;
  }
  detach(unit_);
  if (status != 0) return status_of(status);
  status_char = chars[0];
  key[0] = chars[1];
  key[1] = chars[2];
  if (ks.kind == ValueKind::Text) {
    // stored_count is the length with padding, and text the length without it: "AB" followed by
    // six fill characters gives 8 and "AB". Fill characters at the end of the caller's own text
    // cannot be told from padding and are dropped too.
    const std::size_t m = strnlen(text, kTextSize);
    v.stored_count = static_cast<std::int32_t>(m);
    std::size_t len = m;
    while (len > 0 && text[len - 1] == kFill) --len;
    v.text.assign(text, len);
  }
  return Status::Ok;
}

// Overwrites the status byte alone; descriptor, key and value stay, which lets free_slot later
// compare the descriptor of a deleted record. The caller must have the file open.
Status KeyedFile::mark(std::int32_t n, char status_char) {
  if (Status s = seek_record(unit_, n); !ok(s)) return s;
  RecordUnit* u = record_unit_state(unit_);
  // Set before the write, so that even a failed attempt counts as a change when the unit is closed
  // or the lock turns out to be lost.
  wrote_ = true;
  if (!ok(record_write_bytes(*u, header_offset(unit_) + kStatusOffset, &status_char, 1))) {
    return Status::WriteError;
  }
  return Status::Ok;
}

// ---- open and close -----------------------------------------------------------

Status KeyedFile::open(Access access, bool& absent) {
  // absent can become true only on the path through open_fresh. Under a hold the file was opened
  // with Access::Write, which creates a missing one.
  absent = false;
  if (held_ && unit_ != 0) {
    // The usual path under a hold: the unit is already open, and checking the lock is all that an
    // access costs. The access argument plays no part here.
    if (lock_is_ours()) return Status::Ok;
    // The lock was lost: another process may have written since. The stale
    // header image must not go back over its records, and its lock file is
    // not ours to remove.
    const bool lost_changes = wrote_;
    abandon_unit();
    forget_lock();
    // Cleared before reopening, so that a failure below leaves no hold without a unit.
    held_ = false;
    bool gone = false;
    if (Status s = open_fresh(Access::Write, gone); !ok(s)) return s;
    held_ = true;
    // WriteError reports that earlier changes were dropped, yet the file is open and held again at
    // this point. The current access fails, while the next one finds a working hold.
    return lost_changes ? Status::WriteError : Status::Ok;
  }
  return open_fresh(access, absent);
}

// Opens the file under a newly taken lock. With Read or Update a missing file gives Ok and absent
// = true with neither unit nor lock left; with Write it is created. Each failure after take_lock
// drops the lock again, so a failed access blocks nobody.
Status KeyedFile::open_fresh(Access access, bool& absent) {
  absent = false;
  std::int32_t u = record_unit_free();
  if (u <= 0) return Status::NoUnit;
  if (Status s = make_names(file_name_, lock_name_); !ok(s)) return s;
  register_exit();
  // The lock comes before the look at the file: otherwise another process could create or remove
  // it between the test and the open.
  if (Status s = take_lock(); !ok(s)) return s;
  // A file of zero bytes is a creation that never finished: it holds no
  // record and is met as a missing file, made anew by a write.
  os::FileIdentity id;
  const bool found = !os::file_identity(file_name_, id);
  const bool exists = found && !(id.size == 0 && os::is_regular_file(file_name_));
  if (!exists && access != Access::Write) {
    drop_lock();
    absent = true;
    return Status::Ok;
  }
  // The file is created complete and then opened like an existing one, so one open path serves
  // both cases.
  if (!exists) {
    if (Status s = record_file_create_whole(file_name_); !ok(s)) {
      drop_lock();
      return s;
    }
  }
  const auto len = static_cast<std::int32_t>(file_name_.size());
  std::int32_t status = 0;
  const std::int32_t mode = 3;
  fbopens(u, file_name_.data(), len, mode, status);
  detach(u);
  // The fallback is limited to Read. An Update or Write access must fail here, since its later
  // marks and writes could not reach the file.
  if (status != 0 && exists && access == Access::Read) {
    // A file that cannot be updated is still read; it is never created anew.
    status = 0;
    const std::int32_t read_mode = 1;
    fbopens(u, file_name_.data(), len, read_mode, status);
    detach(u);
  }
  if (status != 0) {
    drop_lock();
    return status_of(status);
  }
  unit_ = u;
  // A new file counts as written from the start, so that close_unit lets its header go back even
  // if no record follows.
  wrote_ = !exists;
  if (exists && access != Access::Read) {
    // A file shorter than its last record (torn by a crash) is not updated:
    // an append would land beyond a hole.
    RecordUnit* st = record_unit_state(u);
    std::int64_t size = 0;
    // The size on disk is compared with the position the unit holds after the open. The unit is
    // abandoned before the lock is dropped, so that no header is rewritten into the damaged file.
    if (os::file_size(st->file, size) || size < st->record_position) {
      abandon_unit();
      drop_lock();
      return Status::ReadError;
    }
  }
  return Status::Ok;
}

// Closes the unit without letting its header image reach the file, for a lost lock or a torn file.
// Lock, hold flag and names are left to the caller, who knows whether the lock is still ours.
void KeyedFile::abandon_unit() {
  if (unit_ == 0) return;
  if (RecordUnit* u = record_unit_state(unit_); u != nullptr && u->open) {
    u->pending = false;
    u->mode = 1;   // a unit opened to read rewrites no header at its close
    (void)record_file_close(unit_);
  }
  unit_ = 0;
  wrote_ = false;
}

// Closes the unit but keeps the lock and the names, which close, delete_file and recreate_held
// still need afterwards.
Status KeyedFile::close_unit() {
  RecordUnit* u = record_unit_state(unit_);
  if (u == nullptr) return Status::NoUnit;
  Status s = Status::Ok;
  if (u->open) {
    // The header goes back only when the unit wrote: a read leaves the file
    // as it found it.
    if (!wrote_) u->mode = 1;
    s = record_file_close(unit_);
    // If the close failed and left the unit open, it is given up so that the unit number is not
    // lost; the status of the failed close is still returned.
    if (u->open) abandon_unit();
  }
  unit_ = 0;
  wrote_ = false;
  return s;
}

Status KeyedFile::close() {
  // Doing nothing under a hold is what lets each access end with finish, whether or not the file
  // is held.
  if (held_) return Status::Ok;
  if (unit_ == 0) return Status::Ok;
  // Taken before close_unit, because record_count answers 0 once no unit is open and every file
  // would then look empty.
  const bool empty = record_count() == 0;
  Status s = close_unit();
  // A file without records is removed at its close unless written_ is set, so a put that created
  // the file and then failed leaves no empty one behind. The removal needs the lock and therefore
  // comes before drop_lock.
  if (ok(s) && empty && !written_) (void)os::remove_file(file_name_);
  written_ = false;
  file_name_.clear();
  drop_lock();
  return s;
}

Status KeyedFile::hold() {
  // Cleared first so that open goes through open_fresh. That call replaces unit_ without closing
  // it, so an earlier hold must have been ended before. The flag is set again only after success,
  // so a failed hold leaves none.
  held_ = false;
  bool absent = false;
  if (Status s = open(Access::Write, absent); !ok(s)) return s;
  held_ = true;
  return Status::Ok;
}

Status KeyedFile::end_hold() {
  const bool was_held = held_;
  // close does nothing while held_ is set, so the flag has to go first.
  held_ = false;
  if (was_held && unit_ != 0 && !lock_is_ours()) {
    // The lock was lost while held: the file is another process's now.
    const bool lost_changes = wrote_;
    abandon_unit();
    forget_lock();
    written_ = false;
    file_name_.clear();
    return lost_changes ? Status::WriteError : Status::Ok;
  }
  return close();
}

// Opens with Update so that a missing file is not created just to be deleted; a missing one counts
// as success. A hold ends here, as its file no longer exists.
Status KeyedFile::delete_file() {
  bool absent = false;
  if (Status s = open(Access::Update, absent); !ok(s)) return s;
  held_ = false;
  if (absent) return Status::Ok;
  Status s = close_unit();
  const std::string name = file_name_;
  // The file is removed while the lock is still ours. A failed removal is reported only when the
  // close went well, so the first error wins.
  if (std::error_code e = os::remove_file(name); e && ok(s)) s = Status::NotFound;
  file_name_.clear();
  written_ = false;
  drop_lock();
  return s;
}

// Replaces the held file by an empty one without giving up the lock, so no other process can step
// in between. Once the old unit is closed, a failure leaves nothing to hold; each such exit
// therefore ends the hold and drops the lock.
Status KeyedFile::recreate_held() {
  if (!held_ || unit_ == 0) return Status::NotOpen;
  bool absent = false;
  if (Status s = open(Access::Write, absent); !ok(s)) return s;   // the lock is still ours
  if (Status s = close_unit(); !ok(s)) {
    held_ = false;
    drop_lock();
    return s;
  }
  std::int32_t u = record_unit_free();
  if (u <= 0) {
    held_ = false;
    drop_lock();
    return Status::NoUnit;
  }
  // The new file replaces the old one whole; the old one stays until then.
  if (Status s = record_file_create_whole(file_name_); !ok(s)) {
    held_ = false;
    drop_lock();
    return s;
  }
  std::int32_t status = 0;
  const std::int32_t mode = 3;
  fbopens(u, file_name_.data(), static_cast<std::int32_t>(file_name_.size()), mode, status);
  detach(u);
  if (status != 0) {
    held_ = false;
    drop_lock();
    return status_of(status);
  }
  unit_ = u;
  wrote_ = true;
  return Status::Ok;
}

// Forgets names, hold and claim and gives up the unit without rewriting its header. The lock is
// not released here.
void KeyedFile::reset() {
  abandon_unit();
  held_ = false;
  written_ = false;
  file_name_.clear();
  lock_name_.clear();
  claimed_file_.clear();
  claimed_record_ = 0;
}

// ---- accessors of the protocol -----------------------------------------------------

namespace {

// Status of an access and of the close after it: the close's status counts
// only when the access itself succeeded.
void finish(KeyedFile& f, std::int32_t& record, Status s) {
  if (!ok(s)) record = code(s);
  const Status c = f.close();
  if (ok(s) && !ok(c)) record = code(c);
}

}  // namespace

// On entry record is the last record seen, and on success the one found, so passing it back walks
// through the key. After a failure it holds a negative status, and a further call with it gives
// EndOfFile.
void KeyedFile::get(std::int32_t slot, std::int32_t& record, Value& v) {
  if (record < 0) {
    record = code(Status::EndOfFile);
    return;
  }
  bool absent = false;
  if (Status s = open(Access::Read, absent); !ok(s)) {
    finish(*this, record, s);
    return;
  }
  if (absent) {
    // A missing file reads as an empty one.
    record = code(record > 0 ? Status::ReadError : Status::EndOfFile);
    return;
  }
  // A get first positions on record n: past the last counted record it fails.
  Status s = Status::Ok;
  // With 3 records, record = 3 passes and the search then ends with EndOfFile, whereas record = 4
  // is a ReadError. Record 0 skips the check and starts at the first record.
  if (record > 0) s = record > record_count() ? Status::ReadError : seek_record(unit_, record);
  std::int32_t n = record;
  if (ok(s)) s = find_next(slot, n);
  if (ok(s)) {
    char st = 0;
    char key[2];
    s = read_value(n, slot, st, key, v);
    if (ok(s)) record = n;
  }
  finish(*this, record, s);
}

// Unlike get, this makes no check of the starting record: a start past the last record, or a
// missing file, is simply EndOfFile.
void KeyedFile::find(std::int32_t slot, std::int32_t& record) {
  if (record < 0) {
    record = code(Status::EndOfFile);
    return;
  }
  bool absent = false;
  Status s = open(Access::Read, absent);
  if (ok(s) && absent) {
    record = code(Status::EndOfFile);
    return;
  }
  std::int32_t n = record;
  if (ok(s)) s = find_next(slot, n);
  if (ok(s)) record = n;
  finish(*this, record, s);
}

// A positive record is rewritten, 0 appends, and a negative one asks for a deleted record to be
// reused. On success record holds the number written, on failure the status.
void KeyedFile::put(std::int32_t slot, const char key[2], std::int32_t& record, const Value& v) {
  const KeySlot& ks = slots_[slot];
  std::string padded;
  if (ks.kind == ValueKind::Text) {
    // The text is checked before anything is opened, so one that is too long neither creates the
    // file nor claims a record.
    if (Status s = pad_text(v.text, padded); !ok(s)) {
      record = code(s);
      return;
    }
  }
  if (record < 0) {
    // free_slot starts one after the record it is given, so -1 becomes 0 and searches from record
    // 1, and -4 becomes 3 and searches from record 4.
    std::int32_t from = -record - 1;
    std::int32_t room = room_for(ks, static_cast<std::int32_t>(v.text.size()));
    (void)free_slot(slot, false, room, from, true);
    // Without a hold, free_slot has closed the file and released the lock by now; the claimed
    // status byte keeps others from taking the record before the open below. If nothing fitted,
    // from is 0 and the value is appended.
    record = from;
  }
  bool absent = false;
  Status s = open(Access::Write, absent);
  if (ok(s) && record > 0) {
    // Record n is rewritten only when it still holds this key, is deleted,
    // or is the record this process claimed for the put.
    char st = 0;
    char stored[2];
    s = read_key(record, st, stored);
    if (ok(s)) {
      // The record number alone is not enough, as the same number may occur in another file; the
      // claim must also carry this file's name.
      const bool ours = st == kClaimed && record == claimed_record_ && claimed_file_ == file_name_;
      // A deleted record may be taken whatever key it held. A live one is accepted only with the
      // same key, so a put cannot overwrite the value of another key.
      if ((st == kLive && (stored[0] != key[0] || stored[1] != key[1])) || (st == kClaimed && !ours)) {
        s = Status::Mismatch;
      }
    }
  }
  if (ok(s)) {
    std::int32_t status = 0;
    char chars[3] = {kLive, key[0], key[1]};
    std::int32_t ints[2] = {v.ints[0], v.ints[1]};
    float reals[4] = {v.reals[0], v.reals[1], v.reals[2], v.reals[3]};
    std::int32_t n = record;
    wrote_ = true;
    switch (ks.kind) {
      case ValueKind::Text: {
        const RecordIn values[] = {in_char(chars[0]), in_char(chars[1]), in_char(chars[2]),
                                      in_string(padded)};
        record_write(unit_, n, ks.descriptor, status, values);
        break;
      }
      case ValueKind::Int:
      case ValueKind::Pair: {
        const RecordIn values[] = {in_char(chars[0]), in_char(chars[1]), in_char(chars[2]), in_int(ints[0]), in_int(ints[1])};
        record_write(unit_, n, ks.descriptor, status,
                     std::span<const RecordIn>(values, ks.kind == ValueKind::Int ? 4 : 5));
        break;
      }
      case ValueKind::Real: {
        const RecordIn values[] = {in_char(chars[0]), in_char(chars[1]), in_char(chars[2]), in_real(reals[0])};
        record_write(unit_, n, ks.descriptor, status, values);
        break;
      }
      case ValueKind::EntryPoint: {
        const RecordIn values[] = {in_char(chars[0]), in_char(chars[1]), in_char(chars[2]), in_int(ints[0]), in_real(reals[0]), in_real(reals[1]),
                                    in_real(reals[2]), in_real(reals[3])};
        record_write(unit_, n, ks.descriptor, status, values);
        break;
      }
      case ValueKind::None:
        status = code(Status::Mismatch);
        break;
    }
    detach(unit_);
    s = status_of(status);
    if (ok(s)) {
      // The claim ends once the record is written, as it is live now. On a failed write the claim
      // is kept, so this process may still put to that record.
      if (record > 0 && record == claimed_record_ && claimed_file_ == file_name_) claimed_record_ = 0;
      record = n;
    }
  }
  finish(*this, record, s);
}

// Record 0 deletes every live record of the slot's key, a positive one just that record, and a
// negative one is a ReadError. A missing file is a ReadError as well.
void KeyedFile::delete_key(std::int32_t slot, std::int32_t& record) {
  bool absent = false;
  Status s = open(Access::Update, absent);
  if (ok(s) && absent) {
    record = code(Status::ReadError);
    return;
  }
  const KeySlot& ks = slots_[slot];
  if (ok(s) && record != 0) {
    if (record < 0) {
      s = Status::ReadError;
    } else {
      char st = 0;
      char key[2];
      Value v;
      s = read_value(record, slot, st, key, v);
      // A record that is no longer live passes as success without a write, so deleting the same
      // record twice does no harm.
      if (ok(s) && st == kLive) {
        if (key[0] != ks.key[0] || key[1] != ks.key[1]) {
          s = Status::Mismatch;
        } else {
          s = mark(record, kDeleted);
        }
      }
    }
  } else if (ok(s)) {
    // A file without any record is an error, while a file that merely lacks the key ends as
    // success with record 0.
    if (record_count() == 0) {
      s = Status::ReadError;
    } else {
      std::int32_t n = 0;
      // find_next moves n forward past each record just marked. The loop leaves through its
      // status: EndOfFile is the normal end and is turned into Ok below, while any other error is
      // kept.
      while (ok(s)) {
        s = find_next(slot, n);
        if (ok(s)) s = mark(n, kDeleted);
      }
      if (s == Status::EndOfFile) s = Status::Ok;
      record = 0;
    }
  }
  finish(*this, record, s);
}

void KeyedFile::value_size(std::int32_t& record, std::int32_t& size) {
  bool absent = false;
  Status s = open(Access::Read, absent);
  if (ok(s) && absent) s = Status::ReadError;
  if (ok(s)) {
    std::int32_t room = 0;
    record_value_room(unit_, record, room);
    detach(unit_);
    // One variable carries both answers: a negative room is a status, and 0 or more is the size.
    if (room < 0) {
      s = status_of(room);
    } else {
      size = room;
    }
  }
  // A failed access puts its status into size here and into record through finish. A failure of
  // the close alone reaches only record.
  if (!ok(s)) size = code(s);
  finish(*this, record, s);
}

// Looks for a deleted record after the given one. On entry room is the space needed; on success it
// is the space found. With 0 needed, the scan runs to the end and reports the last match, which is
// never claimed. If nothing fits, record is 0 and room is unchanged.
Status KeyedFile::free_slot(std::int32_t slot, bool any_text, std::int32_t& room, std::int32_t& record,
                            bool claim) {
  const std::int32_t wanted = room;
  std::int32_t i = std::max(record, 0) + 1;
  record = 0;
  bool absent = false;
  Status s = open(Access::Update, absent);
  if (ok(s) && absent) return Status::Ok;
  const KeySlot& ks = slots_[slot];
  std::int64_t claim_at = -1;
  if (ok(s)) {
    RecordUnit* u = record_unit_state(unit_);
    const std::int32_t count = record_count();
    std::vector<unsigned char> body;
    for (; ok(s) && i <= count; ++i) {
      s = seek_record(unit_, i);
      if (!ok(s)) break;
      const std::int64_t at = header_offset(unit_);
      std::int32_t length = 0;
      std::int32_t previous = 0;
      s = record_read_frame(*u, at, length, previous);
      if (!ok(s)) break;
      body.assign(static_cast<std::size_t>(length), 0);
      s = record_read_bytes(*u, at + 4, body.data(), body.size());
      if (!ok(s)) break;
      // Only deleted records qualify. A claimed one is passed over, because some process has
      // reserved it. A body too short to hold status and key is skipped, not treated as an error.
      if (length < kBodyStatus + 3 || body[kBodyStatus] != static_cast<unsigned char>(kDeleted)) continue;
      const auto* desc = reinterpret_cast<const char*>(body.data());
      const std::size_t dlen = strnlen(desc, static_cast<std::size_t>(length));
      const bool same = dlen == std::strlen(ks.descriptor) && std::memcmp(desc, ks.descriptor, dlen) == 0;
      // The 4 bytes are the zero after the descriptor, the status and the two key characters. A
      // body of kDescriptorLength + 4 + 8 bytes thus has room 8: enough for a pair, too small for
      // an entry point of 20.
      const bool fits = length - kDescriptorLength - 4 >= wanted;
      // A record normally needs the slot's own descriptor, so that the rewrite finds the layout it
      // expects. With any_text, any descriptor of full length is accepted.
      if ((same || (any_text && dlen == static_cast<std::size_t>(kDescriptorLength))) && fits) {
        record = i;
        room = length - kDescriptorLength - 4;
        claim_at = at + kStatusOffset;
        if (wanted != 0) break;
      }
    }
  }
  if (ok(s) && claim && record != 0 && wanted != 0) {
    const char c = kClaimed;
    wrote_ = true;
    if (!ok(record_write_bytes(*record_unit_state(unit_), claim_at, &c, 1))) {
      s = Status::WriteError;
    } else {
      // One claim is remembered at a time, and a later one replaces it. put compares against this
      // pair to recognise its own reservation.
      claimed_file_ = file_name_;
      claimed_record_ = record;
    }
  }
  const Status c = close();
  if (ok(s)) s = c;
  // A record number is never handed out together with an error; put relies on this, since it
  // ignores the status and reads 0 as an append.
  if (!ok(s)) record = 0;
  return s;
}

void KeyedFile::mark_all_deleted(std::int32_t& record) {
  bool absent = false;
  Status s = open(Access::Update, absent);
  if (ok(s) && absent) {
    record = 0;
    return;
  }
  if (ok(s)) {
    const std::int32_t count = record_count();
    // Marks by position, whatever the key or status: record = 2 in a file of 5 marks 3, 4 and 5. A
    // negative record starts at the first one.
    for (std::int32_t n = std::max(record, 0) + 1; ok(s) && n <= count; ++n) s = mark(n, kDeleted);
    if (ok(s)) record = 0;
  }
  finish(*this, record, s);
}

// ---- internal operations of the concrete files ---------------------------------------

std::int32_t KeyedFile::open_unit(std::int32_t& unit, std::int32_t& status) {
  bool absent = false;
  // Opened with Write, so a missing file is created. After a lock lost with unsaved changes the
  // status is WriteError and the result 0, although unit names a reopened unit.
  status = code(open(Access::Write, absent));
  unit = unit_;
  return status == 0 ? 1 : 0;
}

Status KeyedFile::paths() {
  std::string file;
  std::string lock;
  // The names go into locals, so asking for them does not disturb the names of a file that is open
  // or held.
  const Status s = make_names(file, lock);
  register_exit();
  return s;
}

std::int32_t KeyedFile::key_index_at(std::int32_t record, std::int32_t& status, char& status_char) {
  if (!is_open()) {
    status = code(Status::NotOpen);
    return 0;
  }
  char key[2];
  const Status s = read_key(record, status_char, key);
  status = code(s);
  // 0 stands both for a failure and for a key missing from the table; status tells the two apart.
  return ok(s) ? key_index(key) : 0;
}

std::int32_t KeyedFile::find_next_at(std::int32_t slot, std::int32_t& record, std::int32_t& status) {
  if (!is_open()) {
    status = code(Status::NotOpen);
    return 0;
  }
  std::int32_t n = record;
  const Status s = find_next(slot, n);
  status = code(s);
  if (!ok(s)) return 0;
  record = n;
  return n;
}

std::int32_t KeyedFile::slot_of_free_key(std::int32_t key) const {
  // Codes from 101 map to slots from 1, so 103 gives slot 3. A small number below the numeric slot
  // is taken as the slot itself, and anything else falls to the numeric slot.
  if (key >= 101 && key <= 100 + numeric_slot()) return key - 100;
  if (key >= 0 && key < numeric_slot()) return key;
  return numeric_slot();
}

// ---- cache core -------------------------------------------------------------------

Status CacheCore::load(KeyedFile& file, ValueKind (*kind_of)(std::int32_t code)) {
  // Entry i-1 mirrors record i, and deleted records keep their place, because write_back derives
  // record numbers from the index. The file must be open. On an error midway the entries read so
  // far may remain.
  entries.clear();
  modified = false;
  const std::int32_t count = file.record_count();
  if (count == 0) return Status::Ok;
  RecordUnit* u = record_unit_state(file.unit());
  if (u == nullptr) return Status::NoUnit;
  const bool swapped = u->swapped;
  const std::int32_t numeric = file.numeric_slot();
  file.slot(numeric).key[0] = '0';
  file.slot(numeric).key[1] = '0';
  if (count < 0) return Status::ReadError;
  // The table grows with the records actually read: a damaged count in the
  // header fails at its first missing record instead of sizing the table.
  std::vector<unsigned char> body;
  for (std::int32_t i = 1; i <= count; ++i) {
    if (Status s = seek_record(file.unit(), i); !ok(s)) return s;
    try {
      entries.resize(static_cast<std::size_t>(i));
    } catch (const std::bad_alloc&) {
      entries.clear();
      return Status::NoMemory;
    }
    const std::int64_t at = u->record_position;
    std::int32_t length = 0;
    std::int32_t previous = 0;
    if (Status s = record_read_frame(*u, at, length, previous); !ok(s)) return s;
    // Descriptor, its zero byte, status and key at the least.
    if (length < kBodyStatus + 3) return Status::ReadError;
    body.assign(static_cast<std::size_t>(length), 0);
    if (Status s = record_read_bytes(*u, at + 4, body.data(), body.size()); !ok(s)) return s;
    CacheEntry& e = entries[static_cast<std::size_t>(i - 1)];
    const auto* desc = reinterpret_cast<const char*>(body.data());
    const std::size_t dlen = strnlen(desc, body.size());
    if (dlen + 4 > body.size()) return Status::ReadError;
    // The room behind the header bytes, kept for deleted records too, so that free_search and put
    // can judge whether a new value fits.
    e.size = length - static_cast<std::int32_t>(dlen) - 4;
    const std::size_t v0 = dlen + 4;   // first value byte
    const char st = static_cast<char>(body[dlen + 1]);
    if (st == kDeleted || st == kClaimed) continue;
    const char key[2] = {static_cast<char>(body[dlen + 2]), static_cast<char>(body[dlen + 3])};
    const std::int32_t j = file.key_index(key);
    std::int32_t c = 0;
    if (j > 0 && j < numeric) {
      c = j + 100;
    } else if (j == 0 && key[0] == '?' && key[1] == '?') {
      c = 100;
    } else {
      for (char k : key) {
        if (k < '0' || k > '9') break;
        c = c * 10 + (k - '0');
      }
    }
    e.code = c;
    // state tells write_back what to do: -1 means the entry agrees with the file, -2 that it was
    // appended in memory, and 0 or more that it was rewritten or, without a value, that the record
    // of that code is to be deleted.
    e.state = -1;
    if (c == 100) {
      e.code = -1;
      continue;
    }
    const ValueKind kind = kind_of(c);
    std::size_t n = 0;
    switch (kind) {
      case ValueKind::Int:
      case ValueKind::Real:
        n = 4;
        break;
      case ValueKind::Pair:
        n = 8;
        break;
      case ValueKind::EntryPoint:
        n = 20;
        break;
      case ValueKind::Text:
      case ValueKind::None:
        break;
    }
    if (n > 0) {
      if (v0 + n > body.size()) return Status::ReadError;
      e.value.resize(n);
      // Fixed values consist of 4-byte words, so each word is brought to the machine's byte order
      // here; the accessors can then copy the bytes directly.
      for (std::size_t k = 0; k < n; k += 4) {
        const std::uint32_t w = load_u32(body.data() + v0 + k, swapped);
        std::memcpy(e.value.data() + k, &w, 4);
      }
    } else {
      if (v0 >= body.size()) return Status::ReadError;
      // A text begins with its count byte. The count is checked against the body, so a damaged one
      // cannot lead to a read past the buffer.
      const std::size_t m = body[v0];
      if (v0 + 1 + m > body.size()) return Status::ReadError;
      e.value.assign(reinterpret_cast<const char*>(body.data()) + v0 + 1, m);
      // An empty text is stored as fill characters alone, so a leading fill means that there is no
      // text.
      if (!e.value.empty() && e.value[0] == kFill) e.value.clear();
    }
    e.has_value = true;
  }
  return Status::Ok;
}

void CacheCore::find(std::int32_t& record, std::int32_t c) const {
  // Records count from 1 and entries from 0, so starting at index record already skips the record
  // last seen: record 2 starts at entry 2, which is record 3.
  for (std::int32_t i = std::max(record, 0); i < count(); ++i) {
    if (entries[static_cast<std::size_t>(i)].code == c) {
      record = i + 1;
      return;
    }
  }
  record = code(Status::EndOfFile);
}

void CacheCore::value_size(std::int32_t& record, std::int32_t& size) const {
  // Record 0 or below is answered for the first record, but record itself is not changed.
  const std::int32_t i = record <= 0 ? 1 : record;
  if (i > count()) {
    size = code(Status::ReadError);
    record = size;
    return;
  }
  size = entries[static_cast<std::size_t>(i - 1)].size;
}

// With a wanted size the first fitting free entry is taken; with 0 the one with most room: free
// sizes 9, 33 and 17 give the second. A non-text slot needs the exact size unless any is set.
// Unlike KeyedFile::free_slot, this starts at the first entry whatever record holds, and claims
// nothing.
void CacheCore::free_search(bool text_slot, bool any, std::int32_t& room, std::int32_t& record) const {
  const std::int32_t wanted = room;
  record = 0;
  room = 0;
  for (std::int32_t i = 0; i < count(); ++i) {
    const CacheEntry& e = entries[static_cast<std::size_t>(i)];
    if (e.code != -1 || e.size < wanted) continue;
    if (!(e.size == wanted || any || text_slot)) continue;
    if (wanted > 0) {
      record = i + 1;
      room = e.size;
      return;
    }
    // The test for record 0 lets a free entry of size 0 be reported when there is nothing larger.
    if (e.size > room || record == 0) {
      record = i + 1;
      room = e.size;
    }
  }
}

void CacheCore::free_search_key(KeyedFile& file, std::int32_t key, std::int32_t& room,
                                std::int32_t& record) const {
  const std::int32_t numeric = file.numeric_slot();
  const std::int32_t slot = key >= 101 && key <= 100 + numeric ? key - 100 : numeric;
  free_search(file.slot(slot).kind == ValueKind::Text, key == 100, room, record);
}

void CacheCore::remove(std::int32_t& record, std::int32_t c) {
  if (record == 0) {
    for (CacheEntry& e : entries) {
      if (e.code == c) {
        e.has_value = false;
        e.value.clear();
        e.code = -1;
        // The old code moves into state, because code itself becomes -1; write_back needs it to
        // name the key when it deletes the record in the file.
        e.state = c;
        modified = true;
      }
    }
  } else if (record < 0 || record > count()) {
    record = code(Status::ReadError);
  } else {
    CacheEntry& e = entries[static_cast<std::size_t>(record - 1)];
    if (e.code == c) {
      if (e.has_value) {
        e.has_value = false;
        e.value.clear();
        e.code = -1;
        e.state = c;
        modified = true;
      }
    } else if (e.code == -1) {
      // Deleting an entry that is already free is no error, and record 0 tells the caller that
      // nothing was there.
      record = 0;
    } else {
      record = code(Status::Mismatch);
    }
  }
  // With no coded entry left, the next write_back starts from a new file. Entries put afterwards
  // do not clear the flag; they are then written into the rebuilt file.
  if (!any_code()) delete_first = true;
}

bool CacheCore::any_code() const {
  return std::any_of(entries.begin(), entries.end(), [](const CacheEntry& e) { return e.code != -1; });
}

bool CacheCore::any_value() const {
  return std::any_of(entries.begin(), entries.end(), [](const CacheEntry& e) { return e.has_value; });
}

// A failed earlier status in before skips open and load but still reaches the close, so the caller
// need not clean up. If the file is missing, load is not called and the entries stay as they were.
Status CacheCore::read_file(KeyedFile& file, const CacheForm& form, Status before) {
  Status s = before;
  bool absent = false;
  if (ok(s)) s = file.open(Access::Read, absent);
  if (ok(s) && !absent) s = load(file, form.kind_of);
  // Without a hold the file is closed again: nothing stays open or locked.
  if (!file.held() && file.is_open()) {
    const Status c = file.close();
    if (ok(s)) s = c;
  }
  return s;
}

std::int32_t CacheCore::get(std::int32_t& record, std::int32_t c, const CacheForm& form, void* buffer,
                            std::int32_t size) const {
  // A negative record starts from the beginning, whereas KeyedFile::get answers it with EndOfFile.
  std::int32_t n = record < 0 ? 0 : record;
  find(n, c);
  if (n < 0) {
    record = n;
    return 0;
  }
  const CacheEntry& e = entries[static_cast<std::size_t>(n - 1)];
  auto* out = static_cast<char*>(buffer);
  const ValueKind kind = form.kind_of(c);
  if (kind == ValueKind::None) {
    if (out != nullptr && size > 0) out[0] = '\0';
    record = n;
    return 0;
  }
  if (const std::size_t fixed = fixed_size(kind); fixed > 0) {
    // Checks the caller's buffer and the stored value alike, so that the copy below stays within
    // both.
    if (size < static_cast<std::int32_t>(fixed) || out == nullptr || e.value.size() < fixed) {
      record = code(Status::TooLong);
      return 0;
    }
    if (kind == ValueKind::EntryPoint) {
      entry_record_to_generic(e.value.data(), out);
    } else {
      std::memcpy(out, e.value.data(), fixed);
    }
    record = n;
    return static_cast<std::int32_t>(fixed);
  }
  const auto len = static_cast<std::int32_t>(e.value.size());
  // A text is not cut: with 5 characters, size 5 succeeds and size 4 gives TooLong. At exactly
  // size 5 no room remains for a terminator, so the caller must use the returned length.
  if (len > size || out == nullptr) {
    if (form.note_long_text) {
      char line[96];
      std::snprintf(line, sizeof line, "(MemZone : KF_TOOLONG) nbcar = %d, chaine_len = %d\n", len, size);
      services::console_write(line);
    }
    record = code(Status::TooLong);
    return 0;
  }
  if (len > 0) std::memcpy(out, e.value.data(), static_cast<std::size_t>(len));
  if (len < size) out[len] = '\0';
  record = n;
  return len;
}

// Changes the entries only; the file follows at write_back. A positive record is replaced whatever
// code it had, while 0 or a number past the end appends. For a kind of fixed size, value must
// point to that many bytes.
void CacheCore::put(std::int32_t& record, std::int32_t c, const CacheForm& form, const void* value,
                    std::int32_t length) {
  if (c == 100 || c < 0) {
    // Checked before anything changes: the entry keeps its value.
    record = code(Status::Mismatch);
    return;
  }
  const ValueKind kind = form.kind_of(c);
  const std::size_t fixed = fixed_size(kind);
  const std::int32_t n_chars = length < 0 ? 0 : length;
  if (fixed == 0 && padded_length(n_chars) > kTextSize) {
    // A text the file could never take would be lost at the write-back.
    record = code(Status::TooLong);
    return;
  }
  const std::int32_t room = fixed > 0 ? static_cast<std::int32_t>(fixed) : padded_length(n_chars) + 1;
  if (record < 0) {
    // Here -k means the k-th free entry with enough room, so -2 takes the second; the count drops
    // only for entries that fit. KeyedFile::put reads a negative record differently, as the place
    // where its search starts. If there are too few, the value is appended.
    std::int32_t wanted = -record;
    record = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].code == -1 && entries[i].size >= room && --wanted == 0) {
        record = static_cast<std::int32_t>(i + 1);
        break;
      }
    }
  }
  if (record > count()) record = 0;
  // The record in the file cannot grow, so a value larger than its room is refused and the entry
  // keeps its content.
  if (record > 0 && entries[static_cast<std::size_t>(record - 1)].size < room) {
    record = code(Status::TooSmall);
    return;
  }
  // Built apart and moved in at the end, so that running out of memory leaves the old entry as it
  // was.
  CacheEntry e;
  e.code = c;
  e.has_value = true;
  try {
    if (kind == ValueKind::EntryPoint) {
      e.value.resize(fixed);
      entry_generic_to_record(static_cast<const char*>(value), e.value.data());
      e.size = static_cast<std::int32_t>(fixed);
    } else if (fixed > 0) {
      e.value.assign(static_cast<const char*>(value), fixed);
      e.size = static_cast<std::int32_t>(fixed);
    } else {
      if (value != nullptr && n_chars > 0) e.value.assign(static_cast<const char*>(value), static_cast<std::size_t>(n_chars));
      e.size = room;
    }
    if (record == 0) {
      // -2 makes write_back append, because the file has no record for this entry yet; a state of
      // c makes it rewrite the record in place.
      e.state = -2;
      entries.push_back(std::move(e));
      record = count();
    } else {
      e.state = c;
      entries[static_cast<std::size_t>(record - 1)] = std::move(e);
    }
  } catch (const std::bad_alloc&) {
    record = code(Status::NoMemory);
    return;
  }
  modified = true;
}

Status CacheCore::write_back(KeyedFile& file, const CacheForm& form, const CachePut& put_value,
                             const CacheDelete& delete_key) {
  const bool rebuild = delete_first;
  // recreate_held works only on a held file, so a rebuild needs the hold to be on. If it fails, no
  // entry is written.
  Status s = rebuild ? file.recreate_held() : Status::Ok;
  if (ok(s)) {
    // Every changed entry goes back; after a rebuild every entry holding a
    // value is appended to the new file.
    Status first = Status::Ok;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const CacheEntry& e = entries[i];
      if (!rebuild && e.state == -1) continue;
      // A rebuild drops the gaps: if entry 1 is free and entry 2 has a value, that value becomes
      // record 1 of the new file. The load at the end brings the entries back into step with these
      // numbers.
      std::int32_t record = rebuild || e.state == -2 ? 0 : static_cast<std::int32_t>(i + 1);
      if (e.has_value && e.code >= 0) {
        if (record > 0) {
          // An entry overwritten with another key: the file's record of the
          // old key is given up first, so that the rewrite takes it.
          char st = 0;
          char key[2];
          char want[2];
          if (e.code > 100) {
            want[0] = file.slot(e.code - 100).key[0];
            want[1] = file.slot(e.code - 100).key[1];
          } else {
            numeric_digits(e.code, want);
          }
          // Needed because KeyedFile::put answers Mismatch for a live record with another key;
          // once deleted, the record may take any key.
          if (ok(file.read_key(record, st, key)) && st == kLive && (key[0] != want[0] || key[1] != want[1])) {
            (void)file.mark(record, kDeleted);
          }
        }
        // Entries hold the record order, while put_value expects the generic one, so the type is
        // moved to the end first.
        if (form.kind_of(e.code) == ValueKind::EntryPoint && e.value.size() >= 20) {
          char gen[20];
          entry_record_to_generic(e.value.data(), gen);
          put_value(record, e.code, gen, 20);
        } else {
          put_value(record, e.code, e.value.data(), static_cast<std::int32_t>(e.value.size()));
        }
      } else if (!rebuild && e.state >= 0) {
        delete_key(record, e.state);
      }
      // A failure does not stop the loop: the remaining entries are still written, and the first
      // error is the one returned.
      if (record < 0 && ok(first)) first = status_of(record);
    }
    s = first;
  }
  delete_first = false;
  // The entries mirror the file again, so that a second flush writes nothing twice.
  bool absent = false;
  if (file.held() && ok(file.open(Access::Read, absent))) {
    // Loading resets modified and every state. It runs after a failed write too, so the entries
    // then show what the file holds. Its own status counts only if the writes succeeded.
    if (Status l = load(file, form.kind_of); ok(s)) s = l;
  }
  return s;
}

std::int32_t CacheCore::dump(KeyedFile& file, const CacheForm& form, const std::string& name) const {
  const std::string head = "\n" + name + " : " + std::to_string(count()) + " records\n\n";
  services::console_write(head);
  char line[400];
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CacheEntry& e = entries[i];
    const int n = static_cast<int>(i + 1);
    const std::int32_t c = e.code;
    const bool named = c > 100 && c <= form.last_named;
    const std::int32_t slot = named ? c - 100 : 0;
    // Slot 0 serves as a stand-by for codes without a name, and the branches for those codes below
    // do not print this key.
    const char key[3] = {file.slot(slot).key[0], file.slot(slot).key[1], '\0'};
    const ValueKind kind = named ? form.kind_of(c) : ValueKind::None;
    std::int32_t ints[2] = {0, 0};
    float reals[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // An entry point is kept in record order, so the type is read from the front and the four
    // reals from byte 4.
    if (kind == ValueKind::EntryPoint && e.value.size() >= 20) {
      std::memcpy(ints, e.value.data(), 4);
      std::memcpy(reals, e.value.data() + 4, 16);
    } else {
      // The lengths are limited by the stored value, so an empty or short one leaves zeros instead
      // of reading past its end.
      std::memcpy(ints, e.value.data(), std::min<std::size_t>(e.value.size(), 8));
      std::memcpy(reals, e.value.data(), std::min<std::size_t>(e.value.size(), 4));
    }
    if (c == -1) {
      if (e.size > 0) {
        std::snprintf(line, sizeof line, "[%3d]  --  : (%d bytes)\n", n, e.size);
      } else {
        std::snprintf(line, sizeof line, "[%3d]  --  : -\n", n);
      }
    } else if (c >= 0 && c < 100) {
      // Numeric codes print with two digits, so 7 appears as '07', as in the file. A text too long
      // for the line buffer is cut by snprintf.
      std::snprintf(line, sizeof line, "[%3d] '%.2d' : %s\n", n, c, e.value.c_str());
    } else if (kind == ValueKind::Text) {
      std::snprintf(line, sizeof line, "[%3d] '%s' : %s\n", n, key, e.value.c_str());
    } else if (kind == ValueKind::Int) {
      std::snprintf(line, sizeof line, "[%3d] '%s' : %d\n", n, key, ints[0]);
    } else if (kind == ValueKind::Real) {
      std::snprintf(line, sizeof line, "[%3d] '%s' : %.4f\n", n, key, static_cast<double>(reals[0]));
    } else if (kind == ValueKind::Pair) {
      std::snprintf(line, sizeof line, "[%3d] '%s' : %d %d\n", n, key, ints[0], ints[1]);
    } else if (kind == ValueKind::EntryPoint) {
      std::snprintf(line, sizeof line, "[%3d] '%s' : type %d, X = %.4f, Y = %.4f, Zmax = %.4f, Zmin = %.4f\n", n,
                    key, ints[0], static_cast<double>(reals[0]), static_cast<double>(reals[1]),
                    static_cast<double>(reals[2]), static_cast<double>(reals[3]));
    } else {
      std::snprintf(line, sizeof line, "[%3d] '%s' (%d)\n", n, "??", c);
    }
    services::console_write(line);
  }
  return count();
}

}  // namespace records::keyfile
