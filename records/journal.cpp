// Tool journals on the keyed-file engine: the key table, the names and the
// lock table of the journals, the dispatch of key codes with the entry-point
// value orders, the per-key family, hold that follows the tool accessed, and
// the exit handler.
//
// Divisions: journal state and the engine's policy, lock table, dispatch,
// generic accessors, per-key family, hold, internal operations.
#include "records/journal.h"

#include "records/journalcache.h"
#include "records/locks.h"
#include "records/recfile.h"
#include "records/zone.h"
#include "services/exits.h"
#include "services/field.h"
#include "services/toolfile.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace records {

using keyfile::kEntryDesc;
using keyfile::kPairDesc;
using keyfile::KeySlot;
using keyfile::kTextDesc;
using keyfile::Value;
using keyfile::ValueKind;
using services::code;
using services::Status;
using services::status_of;

namespace {

constexpr std::int32_t kSlots = 8;
// Slot 7 serves all numeric keys: the two digits of the key wanted are written into it before a
// search.
constexpr std::int32_t kNumericSlot = 7;
// Codes 101 to 106 stand for slots 1 to 6. By the same rule 107 would name the numeric slot
// without giving any digits, and it is refused.
constexpr std::int32_t kRefusedCode = 107;
constexpr std::size_t kLockSlots = 999;

// The position in the table is the key code less 100, so 101 is PP and 106 is CR; reordering the
// rows changes the meaning of the codes. This copy stays constant, while the journal's own copy
// has the key of its slot 7 overwritten.
const KeySlot kInitialTable[kSlots] = {
    {{'?', '?'}, "", ValueKind::None, 0},          {{'P', 'P'}, kEntryDesc, ValueKind::EntryPoint, 20},
    {{'I', 'P'}, kTextDesc, ValueKind::Text, 256}, {{'E', 'R'}, kTextDesc, ValueKind::Text, 256},
    {{'C', 'O'}, kPairDesc, ValueKind::Pair, 8},   {{'C', 'S'}, kPairDesc, ValueKind::Pair, 8},
    {{'C', 'R'}, kPairDesc, ValueKind::Pair, 8},   {{'0', '0'}, kTextDesc, ValueKind::Text, 256},
};

// A slot with tool -1 is free, and a stamp of 0 means that no lock is held. Assigning a default
// LockSlot therefore both forgets the lock and frees the slot.
struct LockSlot {
  std::int32_t tool = -1;
  std::int64_t stamp = 0;
  std::int32_t status = 0;
  std::optional<std::string> name;
};

std::string lock_name_of(std::int32_t tool, Status& s) {
  std::string name;
  s = keyfile::expand_file_name(zone_dir() + "\\outil" + std::to_string(tool) + ".lck", name);
  return name;
}

Status journal_name_of(std::int32_t tool, std::string& name) {
  return keyfile::expand_file_name(zone_dir() + "\\" + services::tool_file_name(tool, ".inf"), name);
}

// Supplies what the keyed-file engine leaves open: the file and lock names, the taking and
// dropping of the lock, and the exit handler. The names follow the member tool, which has to be
// set before the engine opens anything.
class JournalFile final : public keyfile::KeyedFile {
 public:
  // The base class is given the address of a table that is not filled yet, so its constructor may
  // keep the pointer but must not read the slots. The copy in the body fills them.
  JournalFile() : KeyedFile(table, kSlots) { std::memcpy(table, kInitialTable, sizeof table); }

  Status make_names(std::string& file, std::string& lock) override {
    Status s = journal_name_of(tool, file);
    if (ok(s)) lock = lock_name_of(tool, s);
    return s;
  }
  void register_exit() override { services::exit_register(&journal_end); }
  Status take_lock() override {
    const Status s = journal_lock_take(tool);
    // Recorded only on success, and apart from tool, because tool can change while this journal is
    // still open. drop_lock then releases the lock that was really taken, not that of the newly
    // selected tool.
    if (ok(s)) locked_tool = tool;
    return s;
  }
  void drop_lock() override {
    if (locked_tool) journal_lock_drop(*locked_tool);
    locked_tool.reset();
  }
  bool lock_is_ours() override;
  void forget_lock() override;

  KeySlot table[kSlots];
  std::int32_t tool = 0;                     // the tool the engine names
  std::optional<std::int32_t> locked_tool;   // the tool whose lock the open journal holds
  std::optional<std::int32_t> hold_tool;     // the tool held
};

struct JournalState {
  JournalFile file;
  std::array<LockSlot, kLockSlots> locks;
};

JournalState& state() {
  // Created on first use and never freed, so that it still exists when journal_end runs during
  // exit.
  static JournalState* s = new JournalState;
  return *s;
}

JournalFile& jf() { return state().file; }

// Searches the table from the start. Called with -1 it finds the first free slot, which is how
// journal_lock_take gets a new one.
LockSlot* slot_of_tool(std::int32_t tool) {
  for (LockSlot& l : state().locks) {
    if (l.tool == tool) return &l;
  }
  return nullptr;
}

bool JournalFile::lock_is_ours() {
  const LockSlot* l = locked_tool ? slot_of_tool(*locked_tool) : nullptr;
  // A recorded stamp alone is not enough: lock_check has to confirm that the lock file still
  // carries it.
  return l != nullptr && l->name && l->stamp != 0 && lock_check(*l->name, l->stamp) == 1;
}

void JournalFile::forget_lock() {
  // A lost lock: its file belongs to another process now.
  if (locked_tool) {
    // Clears the slot without calling lock_release, unlike drop_lock. Releasing here would act on
    // a lock file that now belongs to someone else.
    if (LockSlot* l = slot_of_tool(*locked_tool)) *l = LockSlot{};
  }
  locked_tool.reset();
}

}  // namespace

// ---- lock table ----------------------------------------------------------------------------

Status journal_lock_take(const std::int32_t& tool) {
  Status s = Status::Ok;
  const std::string name = lock_name_of(tool, s);
  if (!ok(s)) return s;
  // The exit handler removes the locks still recorded at the end.
  services::exit_register(&journal_end);
  // A tool already in the table keeps its slot, so there is at most one slot for a tool.
  LockSlot* l = slot_of_tool(tool);
  if (l == nullptr) {
    // A full table fails the access: releasing a slot's lock would free a
    // lock that is still in use.
    l = slot_of_tool(-1);
    if (l == nullptr) return Status::NoUnit;
    l->tool = tool;
    l->stamp = 0;
  }
  l->name = name;
  // Taking a lock that is still valid succeeds without a new acquire. Takes are not counted, so a
  // single journal_lock_drop releases the lock however often it was taken.
  if (l->stamp != 0 && lock_check(name, l->stamp) == 1) return Status::Ok;
  l->stamp = lock_acquire(name, l->status);
  // Status 2, status 3 and a zero stamp all count as failure. The slot is freed again, so a failed
  // take leaves no entry behind for the exit handler.
  if (l->status == 2 || l->status == 3 || l->stamp == 0) {
    *l = LockSlot{};
    return Status::NotFound;
  }
  return Status::Ok;
}

void journal_lock_drop(const std::int32_t& tool) {
  LockSlot* l = slot_of_tool(tool);
  if (l == nullptr) return;
  // The lock file is released only if a stamp was recorded; the slot is freed in either case.
  if (l->name && l->stamp != 0) lock_release(*l->name, l->status);
  *l = LockSlot{};
}

// Gives the slot's position counted from 1, so that 0 can mean that the tool has no slot.
std::int32_t journal_lock_slot(const std::int32_t& tool) {
  for (std::size_t i = 0; i < kLockSlots; ++i) {
    if (state().locks[i].tool == tool) return static_cast<std::int32_t>(i + 1);
  }
  return 0;
}

// ---- dispatch ----------------------------------------------------------------------------------

namespace journal {

keyfile::KeyedFile& file() { return jf(); }

Status select_tool(std::int32_t tool) {
  JournalFile& f = jf();
  // Example: with tool 12 held, an access to tool 15 ends the hold on 12 and takes one on 15. If
  // that hold fails, its status is returned, hold_tool stays empty and 12 is not held again.
  // Without a hold, selecting a tool only sets the number that the names are built from.
  if (f.held() && f.hold_tool && *f.hold_tool != tool) {
    // The hold follows the tool accessed.
    (void)f.end_hold();
    f.hold_tool.reset();
    f.tool = tool;
    const Status s = f.hold();
    if (ok(s)) f.hold_tool = tool;
    return s;
  }
  f.tool = tool;
  return Status::Ok;
}

std::string file_name_of(std::int32_t tool) {
  std::string name;
  // When the name cannot be expanded, the path is returned as composed, so the caller gets a name
  // in any case.
  if (!ok(journal_name_of(tool, name))) name = zone_dir() + "\\" + services::tool_file_name(tool, ".inf");
  return name;
}

// -1 when nothing is held, or when a hold is on without a recorded tool.
std::int32_t hold_tool() { return jf().held() && jf().hold_tool ? *jf().hold_tool : -1; }

ValueKind kind_of_code(std::int32_t key_code) {
  if (key_code == 100) return ValueKind::None;
  // Uses the constant table, so the answer does not depend on the digits last written into slot 7.
  // Codes below 100 are numeric keys and count as text.
  if (key_code > 100 && key_code < kRefusedCode) return kInitialTable[key_code - 100].kind;
  if (key_code >= kRefusedCode) return ValueKind::None;
  return ValueKind::Text;
}

void reset_for_tests() {
  jf().reset();
  jf().tool = 0;
  jf().locked_tool.reset();
  jf().hold_tool.reset();
  std::memcpy(jf().table, kInitialTable, sizeof jf().table);
  // Empties the lock table without releasing the lock files themselves.
  for (LockSlot& l : state().locks) l = LockSlot{};
}

}  // namespace journal

namespace {

// Slot of a code for get, find and delete (numeric codes write their digits
// into slot 7); 0 for refused and negative codes.
std::int32_t slot_of_code(std::int32_t key_code) {
  // Named codes only compute a slot, but a numeric code also changes the shared key table. The
  // result for slot 7 therefore holds only until the next numeric code is looked up, and has to be
  // used at once.
  if (key_code >= 101 && key_code <= 106) return key_code - 100;
  if (key_code == kRefusedCode || key_code < 0) return 0;
  keyfile::numeric_digits(key_code, jf().table[kNumericSlot].key);
  return kNumericSlot;
}

// Code of a generic call for the cache: numeric codes as the number of their digits.
std::int32_t cache_code(std::int32_t key_code) {
  if (key_code >= 100 && key_code <= 106) return key_code;
  // Reduces a numeric code to 0..99, so 142 and 42 reach the same cache entry.
  return ((key_code % 100) + 100) % 100;
}

bool refused(std::int32_t key_code, std::int32_t& record) {
  if (key_code == kRefusedCode || key_code < 0) {
    // The caller learns of the refusal through record, which gets the code of Syntax, and returns
    // without touching the journal.
    record = code(Status::Syntax);
    return true;
  }
  return false;
}

// Runs an engine access on the tool's journal, the hold following the tool.
template <typename F>
void on_tool(std::int32_t tool, std::int32_t& record, F&& f) {
  // If the tool cannot be selected, the access is not run and record carries the status instead of
  // a record number.
  if (Status s = journal::select_tool(tool); !ok(s)) {
    record = code(s);
    return;
  }
  f();
}

// Entry point between the generic order (X, Y, Zmax, Zmin, type) and the record's.
void entry_from_generic(const void* bytes, Value& v) {
  const auto* b = static_cast<const unsigned char*>(bytes);
  // Four 4-byte reals followed by one 4-byte integer, 20 bytes together. Bytes are copied rather
  // than cast because the caller's buffer need not be aligned.
  std::memcpy(v.reals, b, 16);
  std::memcpy(&v.ints[0], b + 16, 4);
}

void entry_to_generic(const Value& v, void* bytes) {
  auto* b = static_cast<unsigned char*>(bytes);
  std::memcpy(b, v.reals, 16);
  std::memcpy(b + 16, &v.ints[0], 4);
}

}  // namespace

// ---- generic accessors ----------------------------------------------------------------------

std::int32_t journal_get(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code,
                         void* buffer, std::int32_t size) {
  // Success is told by record, which is positive when a value was delivered; the returned length
  // alone does not show it. Refusal is tested first, so that neither the cache nor the key table
  // sees a refused code.
  if (refused(key_code, record)) return 0;
  if (journalcache::cached()) {
    if (Status s = journalcache::switch_to(tool, true); !ok(s)) {
      record = code(s);
      return 0;
    }
    return journal_cache_get(record, cache_code(key_code), buffer, size);
  }
  // Cleared before the search, so on this path a missing key leaves zeros rather than old
  // contents.
  if (buffer != nullptr && size > 0) std::memset(buffer, 0, static_cast<std::size_t>(size));
  const std::int32_t slot = slot_of_code(key_code);
  const ValueKind kind = jf().slot(slot).kind;
  if (kind == ValueKind::EntryPoint || kind == ValueKind::Pair) {
    const std::int32_t n = kind == ValueKind::EntryPoint ? 20 : 8;
    // One byte more than the value is required: 21 for an entry point and 9 for a pair. A buffer
    // of exactly 20 bytes gets TooSmall, with 20 as the return value.
    if (size < n + 1 || buffer == nullptr) {
      record = code(Status::TooSmall);
      return n;
    }
    Value v;
    on_tool(tool, record, [&] { jf().get(slot, record, v); });
    if (record > 0) {
      if (kind == ValueKind::EntryPoint) {
        entry_to_generic(v, buffer);
      } else {
        std::memcpy(buffer, v.ints, 8);
      }
    }
    return n;
  }
  if (size < 1 || buffer == nullptr) {
    record = code(Status::TooSmall);
    return 0;
  }
  Value v;
  on_tool(tool, record, [&] { jf().get(slot, record, v); });
  if (record <= 0) return 0;
  auto* out = static_cast<char*>(buffer);
  services::cstr_set(out, static_cast<std::size_t>(size), v.text);
  // For a numeric key the count stored with the record is returned, limited to the buffer size.
  // For the other texts it is the length of the string actually delivered.
  if (slot == kNumericSlot) return std::min(size, v.stored_count);
  return static_cast<std::int32_t>(std::strlen(out));
}

std::int32_t journal_get_f(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code,
                           char* field, std::int32_t length) {
  const std::int32_t n = journal_get(tool, record, key_code, field, length);
  if (field == nullptr || length <= 0) return n;
  std::int32_t from = 0;
  // When nothing was found, from stays 0 and the whole field is blanked. A text of 5 characters in
  // a field of 12 keeps its 5 and gets 7 blanks. The return value is still the one journal_get
  // gave, not the padded length.
  if (record > 0) {
    const ValueKind kind = key_code >= 101 && key_code <= 106 ? kInitialTable[key_code - 100].kind : ValueKind::Text;
    // A text fills blanks from the characters delivered, so that no NUL
    // stays in the field; fixed-size values from their length.
    from = kind == ValueKind::Text ? static_cast<std::int32_t>(strnlen(field, static_cast<std::size_t>(length)))
                                   : std::min(n, length);
  }
  std::memset(field + from, ' ', static_cast<std::size_t>(length - from));
  return n;
}

void journal_put(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code,
                 const void* field, std::int32_t length) {
  // Set before the code is examined, so a refused put and a put into the cache mark the journal as
  // written too.
  jf().mark_written();
  if (refused(key_code, record)) return;
  if (journalcache::mode_on()) {
    journal_cache_put(tool, record, key_code, field, length);
    return;
  }
  Value v;
  std::int32_t slot = kNumericSlot;
  char key[2];
  if (key_code >= 101 && key_code <= 106) {
    slot = key_code - 100;
    key[0] = kInitialTable[slot].key[0];
    key[1] = kInitialTable[slot].key[1];
  } else {
    // The put names its digits without changing the key table.
    keyfile::numeric_digits(key_code, key);
  }
  // For an entry point 20 bytes are read from field and for a pair 8, whatever length says, so the
  // caller must supply that many. Texts take exactly length bytes, trailing blanks included; a
  // null field or a length of 0 stores an empty text.
  switch (kInitialTable[slot].kind) {
    case ValueKind::EntryPoint:
      entry_from_generic(field, v);
      break;
    case ValueKind::Pair:
      std::memcpy(v.ints, field, 8);
      break;
    default:
      if (field != nullptr && length > 0) v.text.assign(static_cast<const char*>(field), static_cast<std::size_t>(length));
      break;
  }
  on_tool(tool, record, [&] { jf().put(slot, key, record, v); });
}

void journal_put_c(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code,
                   const char* text) {
  // A null text is passed on with length 0, which a text key stores as an empty value.
  journal_put(tool, record, key_code, text, text == nullptr ? 0 : static_cast<std::int32_t>(std::strlen(text)));
}

void journal_delete(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code) {
  // Code -1 means the whole journal. It has to be handled before refused, which turns away all
  // negative codes. Without the cache, record is left unchanged.
  if (key_code == -1) {
    if (journalcache::mode_on()) {
      journal_cache_delete(tool, record, key_code);
      return;
    }
    journal_delete_file(tool);
    return;
  }
  if (refused(key_code, record)) return;
  // For a numeric code, slot_of_code has just put the digits into slot 7, where journal_delete_key
  // finds them; only the slot number is passed.
  journal_delete_key(tool, record, slot_of_code(key_code));
}

void journal_find(const std::int32_t& tool, std::int32_t& record, const std::int32_t& key_code) {
  if (refused(key_code, record)) return;
  if (journalcache::cached()) {
    if (Status s = journalcache::switch_to(tool, false); !ok(s)) {
      record = code(s);
      return;
    }
    journalcache::find(record, cache_code(key_code));
    return;
  }
  const std::int32_t slot = slot_of_code(key_code);
  on_tool(tool, record, [&] { jf().find(slot, record); });
}

void journal_value_size(const std::int32_t& tool, std::int32_t& record, std::int32_t& size) {
  if (journalcache::cached()) {
    if (Status s = journalcache::switch_to(tool, false); !ok(s)) {
      record = code(s);
      // A failure is reported in both outputs, so a caller that looks only at size sees the
      // negative code as well.
      size = record;
      return;
    }
    journalcache::value_size(record, size);
    return;
  }
  on_tool(tool, record, [&] { jf().value_size(record, size); });
  if (record < 0) size = record;
}

void journal_mark_deleted(const std::int32_t& tool, std::int32_t& record) {
  // Goes straight to the engine, whether or not the cache is on.
  on_tool(tool, record, [&] { jf().mark_all_deleted(record); });
}

// ---- per-key family -------------------------------------------------------------------------------

namespace {

std::int32_t text_get(std::int32_t slot, std::int32_t tool, std::int32_t& record, char* buffer, std::int32_t size) {
  // The per-key routines name a slot, and adding 100 turns it into the generic code: slot 2
  // becomes 102, IP.
  return journal_get(tool, record, slot + 100, buffer, size);
}

std::int32_t text_get_f(std::int32_t slot, std::int32_t tool, std::int32_t& record, char* field, std::int32_t length) {
  return journal_get_f(tool, record, slot + 100, field, length);
}

void text_put(std::int32_t slot, std::int32_t tool, std::int32_t& record, const char* field, std::int32_t length) {
  journal_put(tool, record, slot + 100, field, length);
}

std::int32_t pair_get(std::int32_t slot, std::int32_t tool, std::int32_t& record, std::int32_t& first,
                      std::int32_t& second) {
  // Three integers for a pair of two, because journal_get asks for at least 9 bytes and these give
  // 12.
  std::int32_t v[3] = {0, 0, 0};
  const std::int32_t n = journal_get(tool, record, slot + 100, v, sizeof v);
  // first and second keep the caller's values when no record was found. journal_get_pp treats its
  // outputs the same way.
  if (record > 0) {
    first = v[0];
    second = v[1];
  }
  return n;
}

void pair_put(std::int32_t slot, std::int32_t tool, std::int32_t& record, std::int32_t first, std::int32_t second) {
  const std::int32_t v[2] = {first, second};
  journal_put(tool, record, slot + 100, v, 8);
}

}  // namespace

std::int32_t journal_get_pp(const std::int32_t& tool, std::int32_t& record, float& x, float& y, float& zmax,
                            float& zmin, std::int32_t& type) {
  // 24 bytes because journal_get needs at least 21 for the 20-byte entry point.
  unsigned char b[24] = {};
  const std::int32_t n = journal_get(tool, record, 101, b, sizeof b);
  if (record > 0) {
    std::memcpy(&x, b, 4);
    std::memcpy(&y, b + 4, 4);
    std::memcpy(&zmax, b + 8, 4);
    std::memcpy(&zmin, b + 12, 4);
    std::memcpy(&type, b + 16, 4);
  }
  return n;
}

void journal_put_pp(const std::int32_t& tool, std::int32_t& record, const float& x, const float& y,
                    const float& zmax, const float& zmin, const std::int32_t& type) {
  unsigned char b[20];
  // Lays the value out in the generic order: X at 0, Y at 4, Zmax at 8, Zmin at 12 and the type at
  // 16. journal_get_pp reads the same offsets, so the two have to change together.
  std::memcpy(b, &x, 4);
  std::memcpy(b + 4, &y, 4);
  std::memcpy(b + 8, &zmax, 4);
  std::memcpy(b + 12, &zmin, 4);
  std::memcpy(b + 16, &type, 4);
  journal_put(tool, record, 101, b, 20);
}

void journal_delete_pp(const std::int32_t& tool, std::int32_t& record) { journal_delete(tool, record, 101); }

std::int32_t journal_get_ip(const std::int32_t& tool, std::int32_t& record, char* buffer, std::int32_t size) { return text_get(2, tool, record, buffer, size); }
// The _f forms blank-fill the caller's field and leave no terminator, while the plain get delivers
// a terminated string.
std::int32_t journal_get_ip_f(const std::int32_t& tool, std::int32_t& record, char* field, std::int32_t length) { return text_get_f(2, tool, record, field, length); }
void journal_put_ip(const std::int32_t& tool, std::int32_t& record, const char* field, std::int32_t length) { text_put(2, tool, record, field, length); }
void journal_put_ip_c(const std::int32_t& tool, std::int32_t& record, const char* text) { journal_put_c(tool, record, 102, text); }
void journal_delete_ip(const std::int32_t& tool, std::int32_t& record) { journal_delete(tool, record, 102); }

std::int32_t journal_get_er(const std::int32_t& tool, std::int32_t& record, char* buffer, std::int32_t size) { return text_get(3, tool, record, buffer, size); }
std::int32_t journal_get_er_f(const std::int32_t& tool, std::int32_t& record, char* field, std::int32_t length) { return text_get_f(3, tool, record, field, length); }
void journal_put_er(const std::int32_t& tool, std::int32_t& record, const char* field, std::int32_t length) { text_put(3, tool, record, field, length); }
void journal_put_er_c(const std::int32_t& tool, std::int32_t& record, const char* text) { journal_put_c(tool, record, 103, text); }
void journal_delete_er(const std::int32_t& tool, std::int32_t& record) { journal_delete(tool, record, 103); }

std::int32_t journal_get_co(const std::int32_t& tool, std::int32_t& record, std::int32_t& first, std::int32_t& second) { return pair_get(4, tool, record, first, second); }
void journal_put_co(const std::int32_t& tool, std::int32_t& record, const std::int32_t& first, const std::int32_t& second) { pair_put(4, tool, record, first, second); }
void journal_delete_co(const std::int32_t& tool, std::int32_t& record) { journal_delete(tool, record, 104); }
std::int32_t journal_get_cs(const std::int32_t& tool, std::int32_t& record, std::int32_t& first, std::int32_t& second) { return pair_get(5, tool, record, first, second); }
void journal_put_cs(const std::int32_t& tool, std::int32_t& record, const std::int32_t& first, const std::int32_t& second) { pair_put(5, tool, record, first, second); }
void journal_delete_cs(const std::int32_t& tool, std::int32_t& record) { journal_delete(tool, record, 105); }
std::int32_t journal_get_cr(const std::int32_t& tool, std::int32_t& record, std::int32_t& first, std::int32_t& second) { return pair_get(6, tool, record, first, second); }
void journal_put_cr(const std::int32_t& tool, std::int32_t& record, const std::int32_t& first, const std::int32_t& second) { pair_put(6, tool, record, first, second); }
void journal_delete_cr(const std::int32_t& tool, std::int32_t& record) { journal_delete(tool, record, 106); }

// ---- hold ---------------------------------------------------------------------------------------------

std::int32_t journal_hold(const std::int32_t& tool, std::int32_t& status) {
  JournalFile& f = jf();
  // Only one journal is held at a time: a hold on another tool is ended before the new one is
  // taken. Asking again for the tool already held goes to the engine without ending the hold
  // first.
  if (f.held() && f.hold_tool && *f.hold_tool != tool) {
    (void)f.end_hold();
    f.hold_tool.reset();
  }
  f.tool = tool;
  const Status s = f.hold();
  status = code(s);
  if (ok(s)) {
    // Recorded only once the hold is obtained. On failure the record is cleared and 0 is returned,
    // with the reason in status.
    f.hold_tool = tool;
    return tool;
  }
  f.hold_tool.reset();
  return 0;
}

void journal_hold_f(const std::int32_t& tool, std::int32_t& status) { (void)journal_hold(tool, status); }

std::int32_t journal_end_hold(std::int32_t& status) {
  JournalFile& f = jf();
  f.hold_tool.reset();
  // Without an open journal there is nothing to end in the engine, but the held flag is still
  // cleared, so that a later open does not start out held. The caller gets NotOpen.
  if (!f.is_open()) {
    f.set_held(false);
    status = code(Status::NotOpen);
    return status;
  }
  status = code(f.end_hold());
  return status;
}

void journal_end_hold_f(std::int32_t& status) { (void)journal_end_hold(status); }

void journal_end() {
  // Runs at exit, registered both by the engine and by journal_lock_take. The open journal is
  // dealt with first, then the locks left in the table. Emptied slots are passed over, so a second
  // call finds nothing to release.
  JournalFile& f = jf();
  if (f.is_open()) {
    f.hold_tool.reset();
    (void)f.end_hold();
  }
  // Locks still recorded (taken without a journal open) go too.
  for (LockSlot& l : state().locks) {
    if (l.tool == -1) continue;
    if (l.name && l.stamp != 0) lock_release(*l.name, l.status);
    l = LockSlot{};
  }
}

// ---- internal operations -------------------------------------------------------------------------------

std::int32_t journal_open(std::int32_t& unit, const std::int32_t& tool, std::int32_t& status) {
  // Selecting the tool may move the hold; if that fails, the engine is not asked to open and the
  // result is 0.
  if (Status s = journal::select_tool(tool); !ok(s)) {
    status = code(s);
    return 0;
  }
  return jf().open_unit(unit, status);
}

void journal_close(std::int32_t& status) {
  // NotOpen is given only when the journal is neither open nor held; a hold alone is enough to go
  // on to the engine's close.
  if (!jf().held() && !jf().is_open()) {
    status = code(Status::NotOpen);
    return;
  }
  status = code(jf().close());
}

Status journal_paths(const std::int32_t& tool) {
  // Sets the tool directly instead of through select_tool, so building the paths does not move a
  // hold to this tool.
  jf().tool = tool;
  return jf().paths();
}

std::int32_t journal_key_index(const char* key) { return key == nullptr ? 0 : jf().key_index(key); }

std::int32_t journal_read_key(const std::int32_t& record, const std::int32_t& slot, std::int32_t& status,
                              char& status_char) {
  (void)slot;
  return jf().key_index_at(record, status, status_char);
}

std::int32_t journal_find_next(const std::int32_t& slot, std::int32_t& record, std::int32_t& status) {
  return jf().find_next_at(slot, record, status);
}

void journal_delete_key(const std::int32_t& tool, std::int32_t& record, const std::int32_t& slot) {
  // Slot 0 is what slot_of_code gives for a refused code, so it is turned away here along with
  // anything above 7.
  if (slot < 1 || slot > kNumericSlot) {
    record = code(Status::Mismatch);
    return;
  }
  if (journalcache::mode_on()) {
    const char* k = jf().table[kNumericSlot].key;
    // The cache wants a code, not a slot, so a numeric code is rebuilt from the digits in slot 7:
    // '4' and '2' give 42. The digits must have been set beforehand, as journal_delete does
    // through slot_of_code.
    journal_cache_delete(tool, record, slot == kNumericSlot ? (k[0] - '0') * 10 + (k[1] - '0') : slot + 100);
    return;
  }
  on_tool(tool, record, [&] { jf().delete_key(slot, record); });
}

void journal_delete_file(const std::int32_t& tool) {
  // There is no status argument, so a tool that cannot be selected ends the call silently with the
  // file still there.
  if (!ok(journal::select_tool(tool))) return;
  JournalFile& f = jf();
  // The written mark is cleared only when the file has really been deleted.
  if (ok(f.delete_file())) f.clear_written();
  // If the engine no longer holds after the delete, the recorded tool goes too, so that hold_tool
  // and the engine agree.
  if (!f.held()) f.hold_tool.reset();
}

void journal_free_slot(const std::int32_t& tool, const std::int32_t& key, std::int32_t& room,
                       std::int32_t& record, const std::int32_t& claim) {
  // In the cache the search takes no claim, so that argument matters only on the engine path. On
  // both paths a tool that cannot be selected gives record 0 and leaves room unchanged.
  if (journalcache::cached()) {
    if (!ok(journalcache::switch_to(tool, false))) {
      record = 0;
      return;
    }
    journalcache::free_search(key, room, record);
    return;
  }
  if (!ok(journal::select_tool(tool))) {
    record = 0;
    return;
  }
  (void)jf().free_slot(jf().slot_of_free_key(key), key == 100 || key == 0, room, record, claim != 0);
}

}  // namespace records
