// Message tables and the dynamic storage under them.
//
// Divisions:
//   1. dynamic storage: dyn_create, dyn_reserve, dyn_add_string, dyn_address,
//      dyn_trim, dyn_free
//   2. table layout: the table block, group blocks and the pool of versions
//   3. tables and groups: message_table_create, message_group_find,
//      message_group_name, message_group_add, message_text, message_table_free
//   4. changes: set_parameter, message_set_at, message_hide, the parameter flag
//   5. values and origins: message_value, message_origin
//   6. loading: load_messages (comments, groups, /if /else /endif)
//   7. storing: messages_store_file, messages_store; unescaping
//
// Layout. The table is a dynamic block (step 128): group count (2 bytes,
// padded to 8), the pool block's address, then one group block address per
// group. A group block (step 80): its name (32 bytes, terminated), its
// message count (2 bytes, padded to 4), then the pool offset of the current
// version's text of every message. The pool (step 1024) holds file names and
// versions: a 12-byte head (source, previous, line, flags, zero) and the
// terminated text. Values inside blocks are copied with memcpy.
//
// Invariants:
// (1) A '+(XXXXXXXX)' reference is followed only when it names the text of a
//     version of this table, and the expansion of a value is bounded, so that
//     a reference written literally into a file reads no stray bytes and a
//     chain that refers to itself ends (see MessageValue.ForgedReferences).
// (2) Storing a table replaces the file in one rename: the old file stays
//     whole until the new one is complete.
#include "services/messages.h"

#include "services/environ.h"
#include "services/field.h"
#include "services/platform.h"
#include "services/printers.h"
#include "services/tagged_memory.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace services {

// ---- dynamic storage ---------------------------------------------------------

DynBlock* dyn_create(std::int32_t step) {
  // A step below 4 is raised because dyn_reserve grows the block by one step per round: with a
  // step of 0 its loop would never gain room.
  if (step < 4) step = 4;
  auto* b = static_cast<DynBlock*>(Kmallocp(sizeof(DynBlock)));
  if (b == nullptr) {
    warn("Dynamic storage: no more memory\n");
    return nullptr;
  }
  b->data = static_cast<char*>(Kmallocp(static_cast<std::uint32_t>(step)));
  if (b->data == nullptr) {
    (void)Kfree(b);
    warn("Dynamic storage: no more memory\n");
    return nullptr;
  }
  b->used = 0;
  b->capacity = step;
  b->step = step;
  return b;
}

// Hands out the next n bytes as an offset rather than an address, because growing may move
// b->data. A pointer taken into the block earlier must be fetched again after this call. A result
// of -1 means nothing was reserved.
std::int32_t dyn_reserve(DynBlock* b, std::int32_t n) {
  if (b == nullptr || n < 0 || n > 0x3fffffff) return -1;
  // Rounding to a multiple of 4 keeps later offsets aligned: n = 37 takes 40 bytes. The upper
  // limit tested above keeps n + 3 from overflowing.
  const std::int32_t rounded = (n + 3) & ~3;
  while (b->capacity - b->used < rounded) {
    // The sum is made in 64 bits so that passing 0x7fffffff is seen instead of wrapping. Growth
    // goes step by step: with capacity 1024, 1000 bytes used and 2000 wanted, the capacity goes to
    // 2048 and then 3072, where 2072 bytes are free.
    const std::int64_t wanted = static_cast<std::int64_t>(b->capacity) + b->step;
    void* grown = wanted <= 0x7fffffff
                      ? Kreallocp(b->data, static_cast<std::uint32_t>(wanted))
                      : nullptr;
    if (grown == nullptr) {
      warn(("Dynamic storage: no more memory, could not expand from " + std::to_string(b->capacity) +
            " to " + std::to_string(wanted) + " bytes\n")
               .c_str());
      return -1;
    }
    b->data = static_cast<char*>(grown);
    b->capacity = static_cast<std::int32_t>(wanted);
  }
  const std::int32_t offset = b->used;
  // The piece handed out is zeroed here, whatever the allocator left in it, so padding and slots
  // not yet written read as 0.
  std::memset(b->data + offset, 0, static_cast<std::size_t>(rounded));
  b->used += rounded;
  return offset;
}

// A null text is stored as an empty one. The text must lie outside the block itself, since the
// reservation can move the block's bytes before the copy is made.
std::int32_t dyn_add_string(DynBlock* b, const char* text) {
  if (text == nullptr) text = "";
  const std::size_t len = std::strlen(text);
  if (len > 0x3ffffff0) return -1;
  const std::int32_t off = dyn_reserve(b, static_cast<std::int32_t>(len + 1));
  if (off < 0) return -1;
  std::memcpy(b->data + off, text, len + 1);
  return off;
}

// The address holds only until the block next grows or is trimmed. An offset equal to b->used is
// already outside: only reserved bytes can be reached.
void* dyn_address(DynBlock* b, std::int32_t offset) {
  if (b == nullptr || offset < 0) return nullptr;
  if (offset >= b->used) {
    warn("Dynamic storage: trying to access unallocated memory\n");
    return nullptr;
  }
  return b->data + offset;
}

// Gives back the room beyond the used bytes. An empty block is left alone, so a resize to 0 bytes
// is never asked for. If the resize fails the block simply stays larger, and a trimmed block can
// still grow through dyn_reserve.
void dyn_trim(DynBlock* b) {
  if (b == nullptr || b->used == 0 || b->used == b->capacity) return;
  void* shrunk = Kreallocp(b->data, static_cast<std::uint32_t>(b->used));
  if (shrunk == nullptr) return;
  b->data = static_cast<char*>(shrunk);
  b->capacity = b->used;
}

// Accepts null, which lets message_table_create clean up with one path when only one of its two
// blocks was made.
void dyn_free(DynBlock* b) {
  if (b == nullptr) return;
  (void)Kfree(b->data);
  (void)Kfree(b);
}

// ---- table layout ------------------------------------------------------------

namespace {

constexpr std::int32_t kTableStep = 128;
constexpr std::int32_t kPoolStep = 1024;
constexpr std::int32_t kGroupStep = 80;
// Addresses sit on 8-byte boundaries so that leak checkers see them.
constexpr std::int32_t kPoolRef = 8;                     // offset of the pool's address
// Equals the 16 bytes that message_table_create reserves (8 for the count, 8 for the pool's
// address), so the first reservation made by message_group_add lands exactly here.
constexpr std::int32_t kGroupRefs = 16;                  // first group address
constexpr std::int32_t kRefSize = 8;
constexpr std::int32_t kGroupName = 32;                  // bytes, terminated
constexpr std::int32_t kGroupCount = 32;                 // offset of the message count
// Equals kGroupName + 4, the bytes message_group_add reserves, so that entry i lies at 36 + 4 * i.
constexpr std::int32_t kGroupOffsets = 36;               // first message offset
// Also the lowest offset a version's text can have. The loops over older versions test against it,
// and so stop at the -1 that ends a chain.
constexpr std::int32_t kHead = 12;
constexpr std::int32_t kMaxCount = 32767;                // 2-byte counts
constexpr std::size_t kValueRoom = 255;                  // message_value's buffer
constexpr int kMaxReplacements = 1024;

static_assert(sizeof(DynBlock*) <= static_cast<std::size_t>(kRefSize));

// Copied from the module's flag when a version is made. messages_store_file writes a message set
// by the program only if its current version carries it.
constexpr std::uint8_t kParameterFlag = 1;
constexpr std::uint8_t kHiddenFlag = 2;

// A copy of a version's head. The source is the pool offset of a file name, or negative when the
// program set the text; previous is the text offset of the version this one replaced, or -1.
struct Head {
  std::int32_t source;
  std::int32_t previous;
  std::int16_t line;
  std::uint8_t flags;
};

// Shared by all tables: the flag applies to versions made in any of them, and one value buffer
// serves all calls of message_value.
struct ModuleState {
  bool parameter_flag = true;
  std::string value;   // the result of the last message_value
};

// Made on first use and never deleted, so it can still be used while static objects are being
// destroyed at exit.
ModuleState& mstate() {
  static ModuleState* s = new ModuleState;
  return *s;
}

// A MessageTable pointer is the table's DynBlock under another type; no other object stands behind
// it.
DynBlock* table_block(MessageTable* t) { return reinterpret_cast<DynBlock*>(t); }

// The read and write helpers check no bounds: the caller must give an offset whose bytes are
// already reserved in the block.
std::int16_t read16(const DynBlock* b, std::int32_t off) {
  std::int16_t v;
  std::memcpy(&v, b->data + off, sizeof v);
  return v;
}
void write16(DynBlock* b, std::int32_t off, std::int16_t v) { std::memcpy(b->data + off, &v, sizeof v); }
std::int32_t read32(const DynBlock* b, std::int32_t off) {
  std::int32_t v;
  std::memcpy(&v, b->data + off, sizeof v);
  return v;
}
void write32(DynBlock* b, std::int32_t off, std::int32_t v) { std::memcpy(b->data + off, &v, sizeof v); }
DynBlock* read_ref(const DynBlock* b, std::int32_t off) {
  DynBlock* p;
  std::memcpy(&p, b->data + off, sizeof p);
  return p;
}
void write_ref(DynBlock* b, std::int32_t off, DynBlock* p) { std::memcpy(b->data + off, &p, sizeof p); }

std::int32_t group_count(MessageTable* t) { return read16(table_block(t), 0); }
DynBlock* pool_of(MessageTable* t) { return read_ref(table_block(t), kPoolRef); }
// The argument check of the public functions: a null table or a group number out of range gives
// null, which they turn into their own failure result.
DynBlock* group_at(MessageTable* t, std::int32_t g) {
  if (t == nullptr || g < 0 || g >= group_count(t)) return nullptr;
  return read_ref(table_block(t), kGroupRefs + kRefSize * g);
}
std::int32_t count_of(const DynBlock* group) { return read16(group, kGroupCount); }
std::int32_t entry_of(const DynBlock* group, std::int32_t i) { return read32(group, kGroupOffsets + 4 * i); }
void set_entry(DynBlock* group, std::int32_t i, std::int32_t off) { write32(group, kGroupOffsets + 4 * i, off); }
const char* group_name_of(const DynBlock* group) { return group->data; }

// The offset given is that of the text, not of the head, which is the 12 bytes before it. Entries,
// previous links and '+' references all hold text offsets.
Head head_at(const DynBlock* pool, std::int32_t text) {
  Head h;
  h.source = read32(pool, text - kHead);
  h.previous = read32(pool, text - kHead + 4);
  h.line = read16(pool, text - kHead + 8);
  h.flags = static_cast<std::uint8_t>(pool->data[text - kHead + 10]);
  return h;
}
void write_head(DynBlock* pool, std::int32_t text, const Head& h) {
  write32(pool, text - kHead, h.source);
  write32(pool, text - kHead + 4, h.previous);
  write16(pool, text - kHead + 8, h.line);
  pool->data[text - kHead + 10] = static_cast<char>(h.flags);
  // This zero stands directly before the text. message_origin scans back to it to find where a
  // text starts, so the byte must stay 0.
  pool->data[text - kHead + 11] = 0;
}
char* text_at(const DynBlock* pool, std::int32_t text) { return pool->data + text; }

// A new version in the pool; the offset of its text, or -1.
std::int32_t add_version(DynBlock* pool, std::string_view text, std::int32_t source,
                         std::int32_t previous, std::int32_t line) {
  if (text.size() > 0x3ffff000) return -1;
  // Head, text and terminator are one reservation: "a=1" takes 12 + 3 + 1 = 16 bytes, and its text
  // begins 12 bytes after the offset returned. New versions go at the end of the pool, so they lie
  // higher than those they replace.
  const std::int32_t off = dyn_reserve(pool, static_cast<std::int32_t>(kHead + text.size() + 1));
  if (off < 0) return -1;
  Head h;
  h.source = source;
  h.previous = previous;
  // The line has 2 bytes in the head, so numbers above 32767 are stored as 32767; a negative one
  // passes unchanged.
  h.line = static_cast<std::int16_t>(line < 0 ? line : std::min(line, std::int32_t{kMaxCount}));
  h.flags = mstate().parameter_flag ? kParameterFlag : 0;
  write_head(pool, off + kHead, h);
  std::memcpy(pool->data + off + kHead, text.data(), text.size());
  pool->data[off + kHead + static_cast<std::int32_t>(text.size())] = '\0';
  return off + kHead;
}

// Appends a message entry to a group; false without memory or room.
bool append_entry(DynBlock* group, std::int32_t text) {
  const std::int32_t n = count_of(group);
  if (n >= kMaxCount) return false;
  // After its 36 fixed bytes the group block holds nothing but entries, so this reservation is the
  // slot of entry n. The count is raised last: a failed reservation leaves the group as it was.
  const std::int32_t off = dyn_reserve(group, 4);
  if (off < 0) return false;
  write32(group, off, text);
  write16(group, kGroupCount, static_cast<std::int16_t>(n + 1));
  return true;
}

// Control characters count as blanks too. The cast keeps bytes from 0x80 up from comparing as
// negative numbers and passing for blanks.
bool is_space(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view strip(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The key of a key = value text; false for a positional text.
bool key_of(std::string_view text, std::string_view& key) {
  // The first '=' divides the text: "path = a=b" has the key "path", and value_of gives "a=b".
  // Without one, key is left untouched.
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return false;
  key = strip(text.substr(0, eq));
  return true;
}

std::string_view value_of(std::string_view text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return strip(text);
  return strip(text.substr(eq + 1));
}

// True when the offset is the text of a version of the table: a current
// version or one reached through the chains of older versions.
bool is_version_text(MessageTable* t, std::int32_t off) {
  DynBlock* pool = pool_of(t);
  if (off < kHead || off >= pool->used) return false;
  for (std::int32_t g = 0; g < group_count(t); ++g) {
    const DynBlock* group = group_at(t, g);
    for (std::int32_t i = 0; i < count_of(group); ++i) {
      std::int32_t v = entry_of(group, i);
      // The flags are not looked at, so a reference to a hidden version still counts as valid and
      // is expanded.
      while (v >= kHead) {
        if (v == off) return true;
        const std::int32_t prev = head_at(pool, v).previous;
        if (prev >= v) break;   // older versions always lie lower in the pool
        v = prev;
      }
    }
  }
  return false;
}

// Tests for '(', eight hex digits and ')' from position at, which is the one after the '+'. In
// "+(0000002C)" the '+' is at 0, at is 1 and the closing bracket is at 10.
bool is_hex8_ref(std::string_view s, std::size_t at) {
  if (at + 10 > s.size() || s[at] != '(' || s[at + 9] != ')') return false;
  for (std::size_t k = at + 1; k < at + 9; ++k) {
    if (!std::isxdigit(static_cast<unsigned char>(s[k]))) return false;
  }
  return true;
}

// The fixed width matters, since is_hex8_ref takes exactly eight digits: offset 44 becomes
// "0000002C".
std::string hex8_upper(std::int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(v));
  return buf;
}

std::string origin_text(MessageTable* t, std::int32_t text) {
  const Head h = head_at(pool_of(t), text);
  if (h.source < 0) return "set by program";
  return "from '" + std::string(text_at(pool_of(t), h.source)) + "' line " + std::to_string(h.line);
}

}  // namespace

// ---- tables and groups ---------------------------------------------------------

MessageTable* message_table_create() {
  DynBlock* t = dyn_create(kTableStep);
  if (t == nullptr) return nullptr;
  DynBlock* pool = dyn_create(kPoolStep);
  // Two reservations fix the layout: the first covers bytes 0 to 7 with the count, the second
  // bytes 8 to 15 with the pool's address. Only group addresses may be reserved in this block
  // afterwards.
  if (pool == nullptr || dyn_reserve(t, kPoolRef) < 0 || dyn_reserve(t, kRefSize) < 0) {
    dyn_free(pool);
    dyn_free(t);
    return nullptr;
  }
  write16(t, 0, 0);
  write_ref(t, kPoolRef, pool);
  return reinterpret_cast<MessageTable*>(t);
}

// Compares exactly, case included, and gives the first group when several share a name. A name
// longer than 31 characters finds nothing, because message_group_add stores only the first 31.
std::int32_t message_group_find(MessageTable* t, const char* name) {
  if (t == nullptr || name == nullptr) return -1;
  for (std::int32_t g = 0; g < group_count(t); ++g) {
    if (std::strcmp(group_name_of(group_at(t, g)), name) == 0) return g;
  }
  return -1;
}

// The name lies inside the group's block, so the pointer no longer holds once a message is
// appended to the group or the block is trimmed.
const char* message_group_name(MessageTable* t, std::int32_t g) {
  const DynBlock* group = group_at(t, g);
  return group != nullptr ? group_name_of(group) : nullptr;
}

// Does not look for a group of the same name: a second one is added beside it, and
// message_group_find goes on giving the first. A null name is stored as an empty one.
std::int32_t message_group_add(MessageTable* t, const char* name) {
  if (t == nullptr) return -1;
  const std::int32_t n = group_count(t);
  if (n >= kMaxCount) return -1;
  DynBlock* group = dyn_create(kGroupStep);
  if (group == nullptr) return -1;
  if (dyn_reserve(group, kGroupName + 4) < 0) {
    dyn_free(group);
    return -1;
  }
  const std::string_view nm = name != nullptr ? name : "";
  const std::size_t len = std::min<std::size_t>(nm.size(), kGroupName - 1);
  std::memcpy(group->data, nm.data(), len);
  group->data[len] = '\0';
  write16(group, kGroupCount, 0);
  DynBlock* tb = table_block(t);
  const std::int32_t off = dyn_reserve(tb, kRefSize);
  if (off < 0) {
    dyn_free(group);
    return -1;
  }
  write_ref(tb, off, group);
  // The count goes up only once the address is in place, so a failure before this point leaves the
  // table with its old groups.
  write16(tb, 0, static_cast<std::int16_t>(n + 1));
  return n;
}

std::int32_t message_count(MessageTable* t, std::int32_t g) {
  const DynBlock* group = group_at(t, g);
  return group != nullptr ? count_of(group) : -1;
}

// Gives the text as stored, key and '+' references included; message_value is what expands them.
// The pointer holds until the pool next grows or is trimmed.
const char* message_text(MessageTable* t, std::int32_t g, std::int32_t index) {
  const DynBlock* group = group_at(t, g);
  if (group == nullptr || index < 0 || index >= count_of(group)) return nullptr;
  const DynBlock* pool = pool_of(t);
  const std::int32_t text = entry_of(group, index);
  // A hidden message keeps its index and reads as empty; null is kept for an index or group that
  // does not exist.
  if (head_at(pool, text).flags & kHiddenFlag) return "";
  return text_at(pool, text);
}

// The table block goes last, since the addresses of the groups and the pool are read from it.
std::int32_t message_table_free(MessageTable* t) {
  if (t == nullptr) return 0;
  for (std::int32_t g = 0; g < group_count(t); ++g) dyn_free(group_at(t, g));
  dyn_free(pool_of(t));
  dyn_free(table_block(t));
  return 0;
}

// ---- changes ---------------------------------------------------------------------

std::int32_t message_parameter_flag_set(std::int32_t flag) {
  // Returns the old setting so that a caller can put it back. Versions that already exist keep the
  // flag they were made with.
  ModuleState& s = mstate();
  const std::int32_t previous = s.parameter_flag ? 1 : 0;
  s.parameter_flag = flag != 0;
  return previous;
}

namespace {

enum class SetResult { Done, NotParameter, NoMemory };

// Adds or replaces the key = value message `text` of a group.
SetResult set_message(MessageTable* t, std::int32_t g, std::string_view text, std::int32_t source,
                      std::int32_t line) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  std::string_view key;
  if (!key_of(text, key)) return SetResult::NotParameter;
  DynBlock* group = group_at(t, g);
  DynBlock* pool = pool_of(t);
  // Keys are compared without the blanks around them, so "a = 1" and "a=2" are the same message.
  // The first entry with the key is the one replaced.
  for (std::int32_t i = 0; i < count_of(group); ++i) {
    const std::int32_t current = entry_of(group, i);
    std::string_view other;
    if (!key_of(text_at(pool, current), other) || other != key) continue;
    // Each single '+' refers to the version it replaces; "++" is one literal '+'.
    std::string rewritten;
    // With the current version's text at offset 44, "path = +;b" is stored as "path =
    // +(0000002C);b". The new version thus adds to the old value without copying it, and
    // message_value joins them when asked.
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (text[k] == '+' && k + 1 < text.size() && text[k + 1] == '+') {
        rewritten += "++";
        ++k;
      } else if (text[k] == '+') {
        rewritten += "+(" + hex8_upper(current) + ")";
      } else {
        rewritten += text[k];
      }
    }
    // The new version starts without the hidden flag, so setting a hidden message again makes it
    // visible.
    const std::int32_t v = add_version(pool, rewritten, source, current, line);
    if (v < 0) return SetResult::NoMemory;
    set_entry(group, i, v);
    return SetResult::Done;
  }
  // A new key has no older version for a '+' to refer to, so its text is stored as given.
  const std::int32_t v = add_version(pool, text, source, -1, line);
  if (v < 0 || !append_entry(group, v)) return SetResult::NoMemory;
  return SetResult::Done;
}

}  // namespace

std::int32_t set_parameter(MessageTable* t, std::int32_t g, const char* text) {
  if (group_at(t, g) == nullptr || text == nullptr) return -1;
  const SetResult r = set_message(t, g, text, -1, 0);
  if (r == SetResult::NotParameter) {
    std::string_view shown = text;
    while (!shown.empty() && is_space(shown.front())) shown.remove_prefix(1);
    warn(("set_parameter : The program is trying to modify a non-parameter message: [" +
          std::string(message_group_name(t, g)) + "] " + std::string(shown) + "\n")
             .c_str());
  }
  return r == SetResult::Done ? 0 : -1;
}

// Works by position instead of key, so the text needs no '=' and a '+' in it is not turned into a
// reference.
std::int32_t message_set_at(MessageTable* t, std::int32_t g, std::int32_t index, const char* text) {
  DynBlock* group = group_at(t, g);
  if (group == nullptr || index < 0 || text == nullptr) return -1;
  DynBlock* pool = pool_of(t);
  // Fills the gap up to index: on a group with one message, index 3 first adds fillers as 1 and 2,
  // and the text then becomes message 3. If memory or room runs out on the way, the fillers
  // already added stay.
  while (count_of(group) < index) {
    const std::int32_t v = add_version(pool, "undefined message", -1, -1, 0);
    if (v < 0 || !append_entry(group, v)) return -1;
  }
  if (index == count_of(group)) {
    const std::int32_t v = add_version(pool, text, -1, -1, 0);
    return v >= 0 && append_entry(group, v) ? 0 : -1;
  }
  // The text replaced stays in the pool as the previous version, where messages_store_file can
  // still find it.
  const std::int32_t v = add_version(pool, text, -1, entry_of(group, index), 0);
  if (v < 0) return -1;
  set_entry(group, index, v);
  return 0;
}

// Returns -1 for a missing group and -2 for a null key or one that is not found. The key may be
// given as "key" or "key = value", of which only the part before '=' counts; a positional message
// is matched by its whole text.
std::int32_t message_hide(MessageTable* t, std::int32_t g, const char* key) {
  DynBlock* group = group_at(t, g);
  if (group == nullptr) return -1;
  if (key == nullptr) return -2;
  std::string_view wanted;
  if (!key_of(key, wanted)) wanted = trimmed(std::string_view(key));
  DynBlock* pool = pool_of(t);
  for (std::int32_t i = 0; i < count_of(group); ++i) {
    const std::int32_t current = entry_of(group, i);
    const std::string_view text = text_at(pool, current);
    std::string_view k;
    if (!key_of(text, k)) k = trimmed(text);
    if (k != wanted) continue;
    // The older versions are hidden along with the current one, since messages_store_file walks
    // down the chain and would otherwise write one of them.
    for (std::int32_t v = current; v >= kHead;) {
      Head h = head_at(pool, v);
      h.flags = static_cast<std::uint8_t>(h.flags | kHiddenFlag);
      write_head(pool, v, h);
      if (h.previous >= v) break;
      v = h.previous;
    }
    return 0;
  }
  return -2;
}

// ---- values and origins -------------------------------------------------------------

const char* message_value(MessageTable* t, std::int32_t g, const char* key) {
  // The key is compared as given, so blanks around it prevent a match. Null means the message is
  // missing or hidden. The pointer returned leads either into the pool or into the shared buffer
  // that the next expanding call overwrites.
  const DynBlock* group = group_at(t, g);
  if (group == nullptr || key == nullptr) return nullptr;
  const DynBlock* pool = pool_of(t);
  std::int32_t found = -1;
  for (std::int32_t i = 0; i < count_of(group); ++i) {
    const std::int32_t text = entry_of(group, i);
    if (head_at(pool, text).flags & kHiddenFlag) continue;
    std::string_view k;
    if (key_of(text_at(pool, text), k) && k == key) {
      found = text;
      break;
    }
  }
  if (found < 0) return nullptr;
  const char* whole = text_at(pool, found);
  // The '=' is certain to be there, because key_of accepted this text.
  const char* value = std::strchr(whole, '=') + 1;
  while (*value != '\0' && is_space(*value)) ++value;
  // A value without '+' is returned from the pool itself, at its full length: the limit of 255
  // characters applies only to expanded values.
  if (std::strchr(value, '+') == nullptr) return value;

  // Expand the references down the chain of older versions, each insertion
  // scanned again from its start; bounded in length and in steps.
  std::string buf(value);
  // The cut may fall inside a reference. What is left of it no longer has the full form and stays
  // as plain text.
  if (buf.size() > kValueRoom) buf.resize(kValueRoom);
  trace(("   - " + origin_text(t, found) + " ").c_str());
  std::size_t i = 0;
  int steps = 0;
  while (i < buf.size()) {
    if (buf[i] != '+') {
      ++i;
      continue;
    }
    if (i + 1 < buf.size() && buf[i + 1] == '+') {
      // One '+' of the pair is removed and the other stepped over, so the remaining literal '+' is
      // not taken for the start of a reference.
      buf.erase(i, 1);
      ++i;
      continue;
    }
    if (!is_hex8_ref(buf, i + 1)) {
      ++i;
      continue;
    }
    // Each replacement counts, nested ones included. Past 1024 the expansion stops and the text is
    // returned as it stands then.
    if (++steps > kMaxReplacements) break;
    // Values from 80000000 up become negative here, and is_version_text turns them down with the
    // other offsets that are no version's text.
    const std::int32_t ref =
        static_cast<std::int32_t>(std::strtoul(buf.substr(i + 2, 8).c_str(), nullptr, 16));
    std::string inserted;
    if (is_version_text(t, ref)) {
      inserted = std::string(value_of(text_at(pool, ref)));
      trace(("   " + hex8_upper(ref) + " -> " + origin_text(t, ref) + " ").c_str());
    } else {
      // This text has no '+' in it, so it cannot set off another replacement.
      inserted = "$(KVLNULL)";
      trace(("ref=[" + buf.substr(i, 11) + "]\n").c_str());
    }
    // The 11 characters of the reference give way to the older value, and i stays put so that
    // references inside it are expanded next. If offset 44 holds "path = a", the value
    // "+(0000002C);b" becomes "a;b".
    buf.replace(i, 11, inserted);
    if (buf.size() > kValueRoom) buf.resize(kValueRoom);
    trace(buf.c_str());
  }
  mstate().value = buf;
  return mstate().value.c_str();
}

// Accepts a pointer to the start of a message's text or into it, such as an unexpanded result of
// message_value. An expanded result lies in the module's buffer, outside the pool, and gives -1
// with buf empty.
std::int32_t message_origin(char* buf, std::size_t size, MessageTable* t, const char* text) {
  cstr_set(buf, size, "");
  if (t == nullptr || text == nullptr) return -1;
  const DynBlock* pool = pool_of(t);
  // Only a pointer into the pool is scanned.
  const auto addr = reinterpret_cast<std::uintptr_t>(text);
  // The addresses are compared as integers, since ordering pointers into unrelated objects has no
  // defined result in C++.
  const auto begin = reinterpret_cast<std::uintptr_t>(pool->data);
  if (addr < begin || addr >= begin + static_cast<std::uintptr_t>(pool->used)) return -1;
  std::int32_t pos = static_cast<std::int32_t>(addr - begin);
  // The scan covers 256 bytes, so a pointer more than 255 characters into its text finds no start
  // and gives -1.
  const std::int32_t lowest = std::max(0, pos - 256);
  std::int32_t nul = -1;
  for (std::int32_t p = pos - 1; p >= lowest; --p) {
    if (pool->data[p] == '\0') {
      nul = p;
      break;
    }
  }
  // The byte after a zero may also start a file name or lie in a head; only the start of a real
  // version is accepted.
  if (nul < 0 || !is_version_text(t, nul + 1)) return -1;
  cstr_set(buf, size, origin_text(t, nul + 1));
  return 0;
}

// ---- loading ---------------------------------------------------------------------------

namespace {

constexpr int kMaxConditions = 7;
constexpr std::size_t kLineRoom = 254;   // characters per read

// Reads one file into a table. run gives each line to active_line until that asks for a section to
// be skipped, then looks only for the directive that ends the skipping. depth_ counts the open
// conditions, and group_ is the group that receives the messages.
class Loader {
 public:
  Loader(MessageTable* t, bool fresh, std::string file, std::int32_t source)
      : t_(t), fresh_(fresh), file_(std::move(file)), source_(source) {}

  // Reads the whole text; fatal on every syntax error.
  void run(const std::string& bytes) {
    std::vector<std::string> lines = split_lines(bytes);
    bool skipping = false;
    int nesting = 0;
    for (const std::string& raw : lines) {
      ++line_;
      if (skipping) {
        const std::string_view s = skip_leading(raw);
        if (starts(s, "/if")) {
          // Conditions inside a skipped section are counted here and not evaluated, so their
          // '/else' and '/endif' are not taken for those of the section. After a false "/if A",
          // the lines "/if B" and "/endif" bring nesting to 1 and back to 0, and a following
          // "/else" starts the reading again.
          ++nesting;
        } else if (starts(s, "/else")) {
          if (nesting == 0) skipping = false;
        } else if (starts(s, "/endif")) {
          if (nesting == 0) {
            // condition raised depth_ for this '/if' even though its section was not read, so it
            // is lowered here.
            --depth_;
            skipping = false;
          } else {
            --nesting;
          }
        }
        continue;
      }
      skipping = active_line(raw);
      nesting = 0;
    }
    if (skipping) fail(line_, "'/if' without '/endif'");
    // Reached when the text ended while lines were being read, not skipped, with a condition still
    // open.
    if (depth_ > 0) fail(-1, "'/if' without '/endif' at end of file.");
  }

 private:
  // Lines as a text-mode read of at most 254 characters gives them.
  static std::vector<std::string> split_lines(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // Only a '\r' directly before '\n' is dropped. Any other stays in the line, where it counts
      // as a blank.
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
      text += bytes[i];
    }
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t n = 0;
      while (i + n < text.size() && n < kLineRoom && text[i + n] != '\n') ++n;
      // A line of 300 characters comes out as two, of 254 and 46. One of exactly 254 leaves its
      // line end for the next round, which adds an empty line. The pieces count in line_, so later
      // messages get higher line numbers.
      const bool newline = i + n < text.size() && n < kLineRoom && text[i + n] == '\n';
      lines.push_back(text.substr(i, n));
      i += n + (newline ? 1 : 0);
    }
    return lines;
  }

  static std::string_view skip_leading(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    return s;
  }
  // Tests the beginning only, so a condition may follow its keyword without a blank, as in
  // "/if(NAME)".
  static bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

  [[noreturn]] void fail(std::int32_t line, const std::string& text) {
    fatal(("load_messages: file '" + file_ + "', line " + std::to_string(line) + " : " + text).c_str());
  }

  // One line of an active section; true when a section to skip begins.
  bool active_line(const std::string& raw) {
    // Comments go, "##" is one '#', trailing blanks go; leading blanks stay
    // in the stored text but do not count for what the line is.
    std::string stored;
    // "a = 1 ## 2 # note" is stored as "a = 1 # 2".
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '#') {
        if (i + 1 < raw.size() && raw[i + 1] == '#') {
          stored += '#';
          ++i;
          continue;
        }
        break;
      }
      stored += raw[i];
    }
    while (!stored.empty() && is_space(stored.back())) stored.pop_back();
    const std::string_view line = skip_leading(stored);
    if (line.empty()) return false;

    // A line that starts with "//" is no directive: it is stored as a message with both slashes.
    if (line[0] == '/' && !starts(line, "//")) return directive(std::string(line));
    if (line[0] == '[') {
      std::string_view name = line.substr(1);
      // Without a closing bracket the rest of the line is the name. Blanks inside the brackets
      // belong to it.
      name = name.substr(0, name.find(']'));
      // Cut to the length message_group_add stores; otherwise a long name would not be found when
      // loading into an existing table, and its group would be added again.
      if (name.size() > 31) name = name.substr(0, 31);
      const std::string nm(name);
      // A new table gets a group for each header, even a repeated one. An existing table goes on
      // with the group it has.
      std::int32_t g = fresh_ ? -1 : message_group_find(t_, nm.c_str());
      if (g < 0) g = message_group_add(t_, nm.c_str());
      if (g < 0) out_of_memory();
      group_ = g;
      return false;
    }
    if (group_ < 0) return false;   // before the first group
    // In a new table every line becomes an entry of its own, positional texts and repeated keys
    // included, so indexes follow the order of the lines. A '+' is not turned into a reference
    // here.
    if (fresh_) {
      const std::int32_t v = add_version(pool_of(t_), stored, source_, -1, line_);
      if (v < 0 || !append_entry(group_at(t_, group_), v)) out_of_memory();
      return false;
    }
    switch (set_message(t_, group_, stored, source_, line_)) {
      case SetResult::Done: break;
      case SetResult::NoMemory: out_of_memory();
      case SetResult::NotParameter:
        warn(("load_messages: file '" + file_ + "', trying to modify a non-parameter message: [" +
              std::string(message_group_name(t_, group_)) + "] " + std::string(line) + "\n")
                 .c_str());
        break;
    }
    return false;
  }

  [[noreturn]] void out_of_memory() {
    // Frees the table even when the caller supplied it, which is possible because fail does not
    // return.
    message_table_free(t_);
    fail(0, "Error loading file.");
  }

  bool directive(const std::string& line) {
    const std::string_view word = std::string_view(line).substr(1);
    if (starts(word, "if")) return condition(line);
    // An '/else' met while reading ends a section whose condition held. The skipping that follows
    // runs to its '/endif', where run lowers depth_.
    if (starts(word, "else")) {
      if (depth_ == 0) fail(line_, "'/else' without '/if'");
      return true;   // the rest of the condition's section is skipped
    }
    if (starts(word, "endif")) {
      if (depth_ == 0) fail(line_, "'/endif' without '/if'");
      --depth_;
      return false;
    }
    fail(line_, "Unknown keyword : '/" + std::string(word) + "'");
  }

  // "/if NAME", "/if NAME == text", "/if NAME != text", brackets allowed.
  bool condition(const std::string& line) {
    if (depth_ >= kMaxConditions) fail(line_, "too many nested conditions: " + line);
    // Raised before the outcome is known, because the matching '/endif' lowers it whether the
    // section was read or skipped.
    ++depth_;
    std::string_view c = skip_leading(std::string_view(line).substr(3));
    // For "/if (MODE == fast)" the brackets go and "MODE == fast" is left: name "MODE", operator
    // "==", text "fast". Closing brackets at the end of an unbracketed condition are removed as
    // well.
    while (!c.empty() && (c.back() == ' ' || c.back() == ')' || c.back() == '}' || is_space(c.back()))) {
      c.remove_suffix(1);
    }
    if (!c.empty() && (c.front() == '{' || c.front() == '(')) c.remove_prefix(1);
    c = skip_leading(c);
    // Only a blank ends the name, so the operator needs blanks around it: "MODE==fast" would be
    // looked up as one variable name.
    const std::size_t name_end = std::min(c.find(' '), c.size());
    const std::string name(c.substr(0, name_end));
    std::string_view rest = skip_leading(c.substr(name_end));
    const char* value = env_lookup(name.c_str());
    // The result says whether to skip, so it is the condition turned round: a variable that exists
    // gives false, and the section is read.
    if (rest.empty()) return value == nullptr;
    const std::size_t op_end = std::min(rest.find(' '), rest.size());
    const std::string_view op = rest.substr(0, op_end);
    const std::string_view text = skip_leading(rest.substr(op_end));
    if (op != "==" && op != "!=") fail(line_, "invalid condition: " + line);
    if (value == nullptr) {
      warn(("load_messages: file '" + file_ + "' line " + std::to_string(line_) +
            ", unknown variable : " + line + "\n")
               .c_str());
      // A comparison with an unknown variable skips the section for "!=" as well as for "==", so
      // an '/else' part is read in both cases.
      return true;
    }
    const bool equal = text == value;
    return op == "==" ? !equal : equal;
  }

  MessageTable* t_;
  bool fresh_;
  std::string file_;
  std::int32_t source_;
  std::int32_t line_ = 0;
  std::int32_t group_ = -1;
  int depth_ = 0;
};

// The addresses kept in the table point to the DynBlock structures, not to their data, so they
// stay right when trimming moves the data.
void trim_table(MessageTable* t) {
  for (std::int32_t g = 0; g < group_count(t); ++g) dyn_trim(group_at(t, g));
  dyn_trim(pool_of(t));
  dyn_trim(table_block(t));
}

}  // namespace

MessageTable* load_messages(MessageTable* table, const char* file_name) {
  const std::string file = file_name != nullptr ? file_name : "";
  std::string bytes;
  if (const std::error_code ec = os::read_whole_file(file, bytes)) {
    // A missing file is no error: the table comes back unchanged, null if null was given. A file
    // that exists but cannot be read ends the program.
    if (!os::exists(file)) return table;
    fatal(("load_messages: file '" + file + "', line 0 : Error opening file - currently used?").c_str());
  }
  const bool fresh = table == nullptr;
  MessageTable* t = fresh ? message_table_create() : table;
  if (t == nullptr) {
    fatal(("load_messages: file '" + file + "', line 0 : Error loading file.").c_str());
  }
  // The name is stored once per load, and the versions made from the file hold its offset. Loading
  // the same file again stores it again, so names must be compared by text, not by offset.
  const std::int32_t source = dyn_add_string(pool_of(t), file.c_str());
  if (source < 0) {
    message_table_free(t);
    fatal(("load_messages: file '" + file + "', line 0 : Error loading file.").c_str());
  }
  Loader(t, fresh, file, source).run(bytes);
  trim_table(t);
  return t;
}

// ---- storing -----------------------------------------------------------------------------

namespace {

// The text as it is written: references after a single '+' go, the '+' stays.
std::string written_form(std::string_view text) {
  // Undoes the rewriting of set_message: "path = +(0000002C);b" is written as "path = +;b", which
  // links to the replaced version again when it is loaded over an existing table.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && i + 1 < text.size() && text[i + 1] == '+') {
      out += "++";
      ++i;
    } else if (text[i] == '+' && is_hex8_ref(text, i + 1)) {
      out += '+';
      // With the loop's own step this passes the 11 characters of '+' and its reference.
      i += 10;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A version and the line it was written on. The pairs are kept aside until the file is in place,
// so a failed store does not change the recorded origins.
struct Written {
  std::int32_t version;
  std::int32_t line;
};

// Writes the lines under a scratch name of this process beside the file and
// renames it over the file; a failure leaves the old file as it was.
bool replace_file(const std::string& file, const std::string& bytes) {
  os::File f;
  if (os::create_scratch(file, f)) {
    fatal(("Store messages : error opening file '" + os::scratch_name(file) + "'").c_str());
  }
  // The write runs first, as an argument, and its outcome is handed to commit_scratch. The call
  // gives an error code, so the negation makes true mean success.
  return !os::commit_scratch(file, f, os::write_file(f, bytes.data(), bytes.size()));
}

void apply(MessageTable* t, const std::vector<Written>& written, std::int32_t source) {
  DynBlock* pool = pool_of(t);
  for (const Written& w : written) {
    Head h = head_at(pool, w.version);
    // A negative source means that each version keeps the one it has and only its line changes, as
    // messages_store asks.
    if (source >= 0) h.source = source;
    h.line = static_cast<std::int16_t>(std::min(w.line, std::int32_t{kMaxCount}));
    write_head(pool, w.version, h);
  }
}

}  // namespace

// Writes what belongs to this one file: messages set by the program as parameters, and for the
// others the newest visible version that came from the file. If another file's value has replaced
// it, the older one is still what gets written.
std::int32_t messages_store_file(MessageTable* t, const char* file_name) {
  if (t == nullptr || file_name == nullptr) return -1;
  const std::string file = file_name;
  DynBlock* pool = pool_of(t);
  std::string bytes;
  std::vector<Written> written;
  std::int32_t line = 0;
  for (std::int32_t g = 0; g < group_count(t); ++g) {
    const DynBlock* group = group_at(t, g);
    bool header = false;
    for (std::int32_t i = 0; i < count_of(group); ++i) {
      const std::int32_t current = entry_of(group, i);
      const Head h = head_at(pool, current);
      std::int32_t chosen = -1;
      // When the current version was set by the program, older ones are not considered: a message
      // without the parameter flag, or a hidden one, is left out.
      if (h.source < 0) {
        if ((h.flags & kParameterFlag) && !(h.flags & kHiddenFlag)) chosen = current;
      } else {
        for (std::int32_t v = current; v >= kHead;) {
          const Head vh = head_at(pool, v);
          if (!(vh.flags & kHiddenFlag) && vh.source >= 0 && file == text_at(pool, vh.source)) {
            chosen = v;
            break;
          }
          if (vh.previous >= v) break;
          v = vh.previous;
        }
      }
      if (chosen < 0) continue;
      // The header waits for the first message to be written, so groups with nothing for this file
      // do not appear in it.
      if (!header) {
        bytes += "[" + std::string(group_name_of(group)) + "]\r\n";
        ++line;
        header = true;
      }
      bytes += written_form(text_at(pool, chosen)) + "\r\n";
      written.push_back({chosen, ++line});
    }
  }
  if (!replace_file(file, bytes)) return -1;
  // Done only after the file was replaced. The versions written now name this file as their
  // source, so values set by the program count as coming from it at the next store.
  const std::int32_t source = dyn_add_string(pool, file.c_str());
  if (source < 0) return -1;
  apply(t, written, source);
  return 0;
}

// Writes the current version of every message whatever its source, hidden ones and empty groups
// included. The sources stay as they were and only the line numbers are updated.
std::int32_t messages_store(MessageTable* t, const char* file_name) {
  if (t == nullptr || file_name == nullptr) return -1;
  const std::string file = file_name;
  if (dyn_add_string(pool_of(t), file.c_str()) < 0) {
    fatal(("Store messages : error saving file name '" + file + "'").c_str());
  }
  DynBlock* pool = pool_of(t);
  std::string bytes;
  std::vector<Written> written;
  std::int32_t line = 0;
  for (std::int32_t g = 0; g < group_count(t); ++g) {
    const DynBlock* group = group_at(t, g);
    bytes += "[" + std::string(group_name_of(group)) + "]\r\n";
    ++line;
    for (std::int32_t i = 0; i < count_of(group); ++i) {
      const std::int32_t current = entry_of(group, i);
      bytes += written_form(text_at(pool, current)) + "\r\n";
      written.push_back({current, ++line});
    }
  }
  if (!replace_file(file, bytes)) return -1;
  apply(t, written, -1);
  return 0;
}

// Works in place, since two characters become one and out never gets ahead of in. A backslash
// before any other character stays, and one at the very end is compared with the terminator only.
void message_unescape(char* text) {
  if (text == nullptr) return;
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    if (in[0] == '\\' && in[1] == 'n') {
      *out++ = '\n';
      ++in;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
}

// Changes the current versions only; older ones keep their "\n" pairs. Texts can only get shorter,
// so offsets and heads in the pool stay valid.
void message_table_unescape(MessageTable* t) {
  if (t == nullptr) return;
  DynBlock* pool = pool_of(t);
  for (std::int32_t g = 0; g < group_count(t); ++g) {
    const DynBlock* group = group_at(t, g);
    for (std::int32_t i = 0; i < count_of(group); ++i) message_unescape(text_at(pool, entry_of(group, i)));
  }
}

}  // namespace services

namespace services::messages {
// Resets only the state shared by the tables; the tables themselves and the flags of their
// versions stay as they are.
void reset_for_tests() {
  message_parameter_flag_set(1);
  mstate().value.clear();
}
}  // namespace services::messages
