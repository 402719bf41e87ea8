// Keyed files: the record protocol shared by the zone file and the tool
// journals. Both are typed sequential record files whose records hold a
// status character (' ' live, 'X' deleted, 'x' claimed), a two-character key
// and one value, always behind a 15-character descriptor, so the status
// character lies 20 bytes after the record header. A key table names the
// slots; the last slot is the numeric-key slot whose two digits are
// rewritten per call.
//
// Every access opens the file, takes its lock, works and closes the file and
// releases the lock, unless the caller holds the file. The concrete file (zone
// or journal) gives the names and the lock; everything else is here.
//
// Invariants kept by this engine (tests name them):
// (1) A file that cannot be opened or read is never truncated, replaced or
//     deleted: reads report the status, updates fail with it. Only a file of
//     zero bytes (a creation that never finished) is met as missing and made
//     anew by a write.
// (6) A file is created whole (record_file_create_whole): no kill leaves one
//     shorter than its header.
// (2) Nothing is read or written without the lock; a lock is released only
//     by the process that holds it.
// (3) A hold whose lock was lost is closed without rewriting its header.
// (4) A rewrite of record n never takes a record that holds another key or
//     that another process has claimed.
// (5) A read error during a key search is reported, never taken for the end.
//
// Divisions of keyfile.cpp: values and padding, record access on the open
// unit, open and close, the accessors of the protocol, the cache core.
#pragma once

#include "services/status.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace records::keyfile {

using services::Status;

inline constexpr std::int32_t kTextSize = 256;         // value size marking a text slot
inline constexpr std::int32_t kTextStep = 80;          // texts are padded to 80-byte steps
inline constexpr std::int32_t kDescriptorLength = 15;  // every key descriptor
inline constexpr std::int32_t kStatusOffset = 20;      // record header 4 + descriptor 15 + NUL
inline constexpr std::int32_t kBodyStatus = 16;        // the status character inside the body
inline constexpr std::size_t kNameMax = 127;           // longest zone, journal or lock name
inline constexpr char kLive = ' ';
inline constexpr char kDeleted = 'X';
inline constexpr char kClaimed = 'x';
inline constexpr char kFill = '\x01';
// The descriptors of the value kinds.
inline constexpr const char* kTextDesc = "001C 002C 001S ";
inline constexpr const char* kIntDesc = "001C 002C 001I ";
inline constexpr const char* kRealDesc = "001C 002C 001R ";
inline constexpr const char* kPairDesc = "001C 002C 002I ";
inline constexpr const char* kEntryDesc = "003C 001I 004R ";

enum class ValueKind : std::uint8_t { None, Text, Int, Real, Pair, EntryPoint };

/// One slot of a key table.
struct KeySlot {
  char key[2];
  const char* descriptor;   // "001C 002C 001S " and the like; empty for "??"
  ValueKind kind;
  std::int32_t value_size;  // 256 for a text, else the value bytes
};

/// A value in record form. Text: `text` (without fill), `stored_count` the
/// length byte read. Int: ints[0]; pair: ints[0], ints[1]; real: reals[0];
/// entry point: ints[0] the type, reals[0..3] X, Y, Zmax, Zmin.
struct Value {
  std::string text;
  std::int32_t stored_count = 0;
  std::int32_t ints[2] = {0, 0};
  float reals[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

/// Stored length of a text of n characters: the next 80-byte step above n.
std::int32_t padded_length(std::int32_t n);
/// The padded text: the characters, then 0x01 up to padded_length; -42 past 256.
Status pad_text(std::string_view text, std::string& out);
/// The two digits of a numeric key code (code mod 100 div 10, code mod 10).
void numeric_digits(std::int32_t code, char out[2]);
/// The value room a put asks of the free-record search.
std::int32_t room_for(const KeySlot& slot, std::int32_t text_length);
/// Expands and normalises a file name, which must fit a record-file name
/// whole (-42 otherwise; the expansion's failures as they come).
Status expand_file_name(const std::string& raw, std::string& out);
/// Blanks a field after a get that returned n: from the value's end when
/// record is positive, else the whole field.
void blank_field(std::int32_t record, std::int32_t n, char* field, std::int32_t length);
/// Bytes of a fixed-size value of the kind; 0 for texts and none.
std::size_t fixed_size(ValueKind kind);
/// Entry point: record order (type, X, Y, Zmax, Zmin) against the generic
/// order (X, Y, Zmax, Zmin, type), 20 bytes each.
void entry_record_to_generic(const char* rec, char* gen);
void entry_generic_to_record(const char* gen, char* rec);

/// What an access does to the file, deciding how a missing or damaged file is met.
enum class Access {
  Read,    // a missing file is absent; a file that cannot be updated is read in mode 1
  Update,  // a missing file is absent; nothing is created
  Write,   // a missing file is created
};

/// One keyed file. The concrete file gives names and lock.
class KeyedFile {
 public:
  KeyedFile(KeySlot* slots, std::int32_t slot_count);
  virtual ~KeyedFile() = default;
  KeyedFile(const KeyedFile&) = delete;
  KeyedFile& operator=(const KeyedFile&) = delete;

  // ---- the concrete file ----
  /// Builds the file and lock names of the file accessed now.
  virtual Status make_names(std::string& file, std::string& lock) = 0;
  /// Registers the exit handler (once).
  virtual void register_exit() = 0;
  /// Takes the lock (waiting); a negative status when it cannot be had.
  virtual Status take_lock() = 0;
  /// Releases the lock when this process holds it; forgets it in any case.
  virtual void drop_lock() = 0;
  /// True while the recorded lock is still ours.
  virtual bool lock_is_ours() = 0;
  /// Forgets a lost lock without touching its file.
  virtual void forget_lock() = 0;

  // ---- key table ----
  KeySlot& slot(std::int32_t i) { return slots_[i]; }
  std::int32_t slot_count() const { return slot_count_; }
  std::int32_t numeric_slot() const { return slot_count_ - 1; }
  /// First slot whose key equals the two characters; 0 when none.
  std::int32_t key_index(const char key[2]) const;

  // ---- lifecycle ----
  /// Opens the file (or checks the held one). `absent`: a missing file under
  /// Read or Update; nothing is open and no lock is kept then.
  Status open(Access access, bool& absent);
  /// Closes the file and releases the lock; nothing under hold. A file that
  /// counts no record and had no put since the open is deleted.
  Status close();
  /// Opens the file and keeps it open and locked.
  Status hold();
  /// Ends the hold and closes.
  Status end_hold();
  /// Closes and deletes the file, ending a hold; a missing file is left so.
  Status delete_file();
  /// Under hold: closes, deletes and creates the file anew, keeping the lock.
  Status recreate_held();
  bool is_open() const { return unit_ != 0; }
  bool held() const { return held_; }
  void set_held(bool h) { held_ = h; }
  std::int32_t unit() const { return unit_; }
  const std::string& file_name() const { return file_name_; }
  const std::string& lock_name() const { return lock_name_; }
  void mark_written() { written_ = true; }
  bool written() const { return written_; }
  void clear_written() { written_ = false; }

  // ---- records of the open unit ----
  std::int32_t record_count();
  /// Status character and key of record n.
  Status read_key(std::int32_t n, char& status_char, char key[2]);
  /// Next live record of the slot after n; -23 past the last counted record.
  Status find_next(std::int32_t slot, std::int32_t& n);
  /// Reads record n with the slot's descriptor.
  Status read_value(std::int32_t n, std::int32_t slot, char& status_char, char key[2], Value& v);
  /// Marks record n ('X' deleted); -26 when the write fails.
  Status mark(std::int32_t n, char status_char);
  /// Byte order of the open file.
  bool swapped();

  // ---- accessors (open, work, close) ----
  /// Value of the next live record of the slot (protocol: record in/out).
  void get(std::int32_t slot, std::int32_t& record, Value& v);
  /// Next live record of the slot after record, or -23.
  void find(std::int32_t slot, std::int32_t& record);
  /// Puts a value with the slot's descriptor and the key given.
  void put(std::int32_t slot, const char key[2], std::int32_t& record, const Value& v);
  /// Deletes record n of the slot's key, or every live one (record 0).
  void delete_key(std::int32_t slot, std::int32_t& record);
  /// Value room of record n.
  void value_size(std::int32_t& record, std::int32_t& size);
  /// Free-record search: a deleted record of the slot's descriptor with room,
  /// from record + 1 on; claims it when asked. `any_text`: any 15-character
  /// descriptor qualifies.
  Status free_slot(std::int32_t slot, bool any_text, std::int32_t& room, std::int32_t& record,
                   bool claim);
  /// Marks every record after `record` deleted; record out 0 or a status.
  void mark_all_deleted(std::int32_t& record);

  // ---- internal operations of the concrete files ----
  /// Opens the file for writing; unit out, 1 when it opened.
  std::int32_t open_unit(std::int32_t& unit, std::int32_t& status);
  /// Builds the names and registers the exit handler.
  Status paths();
  /// Key index of record n of the open unit (status -12 when nothing is open).
  std::int32_t key_index_at(std::int32_t record, std::int32_t& status, char& status_char);
  /// Next live record of the slot after record on the open unit; record out
  /// and returned, 0 on failure.
  std::int32_t find_next_at(std::int32_t slot, std::int32_t& record, std::int32_t& status);
  /// Slot of a free-record search key: 101 up to the numeric code the named
  /// slots, small keys their slot, anything else the numeric slot.
  std::int32_t slot_of_free_key(std::int32_t key) const;

  /// Test only: forgets the state (the unit is abandoned, the lock is not touched).
  void reset();

 protected:
  /// Closes the unit without rewriting its header (a lost hold).
  void abandon_unit();
  Status close_unit();

 private:
  Status open_fresh(Access access, bool& absent);

  KeySlot* slots_;
  std::int32_t slot_count_;
  std::int32_t unit_ = 0;
  bool held_ = false;
  bool written_ = false;   // a put since the open (since the hold began)
  bool wrote_ = false;     // the open unit wrote something
  std::string file_name_;
  std::string lock_name_;
  // The record this process claimed and has not rewritten yet.
  std::string claimed_file_;
  std::int32_t claimed_record_ = 0;
};

// ---- cache core ------------------------------------------------------------

/// One cached record: code (-1 free), value room, state (-1 unchanged, -2
/// new, else the key code written or deleted) and the value bytes (texts
/// without a NUL; fixed-size values in the machine's order, record order).
struct CacheEntry {
  std::int32_t code = -1;
  std::int32_t size = 0;
  std::int32_t state = -1;
  bool has_value = false;
  std::string value;
};

/// What a cache knows of its file's codes.
struct CacheForm {
  ValueKind (*kind_of)(std::int32_t code);  // the kind of a code
  std::int32_t last_named;                  // the highest named code
  bool note_long_text;                      // a text too long for the buffer is noted on the console
};

/// Writes one value back (record in/out as the file's put) or deletes one key.
using CachePut = std::function<void(std::int32_t& record, std::int32_t code, const char* bytes, std::int32_t length)>;
using CacheDelete = std::function<void(std::int32_t& record, std::int32_t code)>;

/// The entries of a cached keyed file, with the operations both caches share.
struct CacheCore {
  std::vector<CacheEntry> entries;
  bool modified = false;
  bool delete_first = false;

  std::int32_t count() const { return static_cast<std::int32_t>(entries.size()); }
  void clear() {
    entries.clear();
    delete_first = false;
  }
  /// Reads every record of the open file into the entries: a stored key of
  /// named slot j gives code j + 100, any other the key read as a number;
  /// `kind_of` gives the kind of a code.
  Status load(KeyedFile& file, ValueKind (*kind_of)(std::int32_t code));
  /// First entry of the code from index record on (record out its number, or -23).
  void find(std::int32_t& record, std::int32_t code) const;
  /// Size of entry record (entry 1 for 0 or less); -25 beyond the entries.
  void value_size(std::int32_t& record, std::int32_t& size) const;
  /// A free entry of at least `room`: first fit, or the largest for room 0;
  /// `text_slot` lets any larger free entry qualify. Nothing is claimed.
  void free_search(bool text_slot, bool any, std::int32_t& room, std::int32_t& record) const;
  /// The same for a free-record search key: 101 up to the numeric code name
  /// their slot, 100 any entry, anything else the numeric slot.
  void free_search_key(KeyedFile& file, std::int32_t key, std::int32_t& room, std::int32_t& record) const;
  /// Deletes entry record (0: every entry of the code); -1 handled by the caller.
  void remove(std::int32_t& record, std::int32_t code);
  /// True while some entry holds a code.
  bool any_code() const;
  /// True while some entry holds a value.
  bool any_value() const;

  /// Opens the file for reading, loads it unless it is missing and closes it
  /// again without a hold. `before`: a failure met before the open, which
  /// is then skipped.
  Status read_file(KeyedFile& file, const CacheForm& form, Status before = Status::Ok);
  /// Value of the next entry of code c after record (entry points in the
  /// generic order); returns its length, record out its number or a status.
  std::int32_t get(std::int32_t& record, std::int32_t c, const CacheForm& form, void* buffer,
                   std::int32_t size) const;
  /// Puts a value of code c into an entry (0 append, n rewrite, -n the n-th
  /// free entry with room; entry points given in the generic order).
  void put(std::int32_t& record, std::int32_t c, const CacheForm& form, const void* value, std::int32_t length);
  /// Under hold: writes the changed entries back through `put_value` and
  /// `delete_key` (the file created anew first when the whole file was
  /// deleted) and reloads the entries so that they mirror the file.
  Status write_back(KeyedFile& file, const CacheForm& form, const CachePut& put_value,
                    const CacheDelete& delete_key);
  /// Lists the entries on the standard output under the file name; returns their count.
  std::int32_t dump(KeyedFile& file, const CacheForm& form, const std::string& name) const;
};

}  // namespace records::keyfile
