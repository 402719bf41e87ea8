// Record file format and record units.
//
// Divisions: byte order and header image, file access of a unit, unit table,
// opens, expanded open and delete, close and exit.
//
// (1) A file is read and written in its own byte order: a swapped file stays
//     swapped through every update.
// (2) A unit opened to write gets its header rewritten at close and at every
//     exit; a failed rewrite is reported (-26), never success.
// (3) An existing file is never truncated because it could not be opened for
//     update; a new direct file (mode 2) never shows records of an old one.
#include "records/recfile.h"

#include "records/recvalues.h"
#include "services/bytes.h"
#include "services/exits.h"
#include "services/expand.h"
#include "services/field.h"
#include "services/forfile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace records {

namespace os = services::os;
using services::code;
using services::ok;

// ---- byte order and header image ------------------------------------------

void encode_header(const RecordHeader& h, bool swapped, unsigned char out[kHeaderSize]) {
  const std::int32_t words[6] = {h.tag, h.minus_one, h.end_word, h.first_word, h.count, h.zero_word};
  for (int i = 0; i < 6; ++i) store_u32(out + 4 * i, static_cast<std::uint32_t>(words[i]), swapped);
  std::memcpy(out + 24, h.tail, sizeof h.tail);
}

namespace {

// Decodes a header read from a file; -27 for a tag that is neither the
// expected value nor its reversal.
Status decode_header(const unsigned char raw[kHeaderSize], RecordHeader& h, bool& swapped) {
  if (services::get_u32le(raw) == kRecordTag) {
    swapped = false;
  } else if (services::get_u32be(raw) == kRecordTag) {
    swapped = true;
  } else {
    return Status::NotRecordFile;
  }
  std::int32_t words[6];
  for (int i = 0; i < 6; ++i) words[i] = static_cast<std::int32_t>(load_u32(raw + 4 * i, swapped));
  h.tag = words[0];
  h.minus_one = words[1];
  h.end_word = words[2];
  h.first_word = words[3];
  h.count = words[4];
  h.zero_word = words[5];
  std::memcpy(h.tail, raw + 24, sizeof h.tail);
  return Status::Ok;
}

// The header of a file this library creates.
RecordHeader new_header(std::uint8_t organisation, std::int32_t first_word, std::int32_t end_word) {
  RecordHeader h;
  h.end_word = end_word;
  h.first_word = first_word;
  h.byte(152) = 1;
  h.byte(153) = 1;
  h.byte(154) = organisation;
  h.byte(155) = 1;
  return h;
}

// Cuts trailing characters with codes 0 to 32.
std::string_view cut_controls(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= 32) --n;
  return s.substr(0, n);
}

}  // namespace

// ---- file access of a unit ------------------------------------------------

namespace {
constexpr std::size_t kCacheBytes = 64 * 1024;
constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int32_t>::max();
}  // namespace

Status record_read_bytes(RecordUnit& u, std::int64_t offset, void* buf, std::size_t n) {
  if (n == 0) return Status::Ok;
  if (offset < 0 || !u.file.is_open()) return Status::ReadError;
  // A unit opened for reading is read through a read-ahead block: the face
  // base reads a million small records one by one.
  if (u.mode == 1 && n <= kCacheBytes) {
    const bool inside = offset >= u.cache_start &&
                        offset + static_cast<std::int64_t>(n) <= u.cache_start + static_cast<std::int64_t>(u.cache_size);
    if (!inside) {
      try {
        u.cache.resize(kCacheBytes);
      } catch (const std::bad_alloc&) {
        u.cache.clear();
        u.cache_size = 0;
      }
      if (!u.cache.empty()) {
        std::size_t got = 0;
        u.cache_size = 0;
        if (os::read_at(u.file, offset, u.cache.data(), u.cache.size(), got)) return Status::ReadError;
        u.cache_start = offset;
        u.cache_size = got;
      }
    }
    if (!u.cache.empty()) {
      if (offset + static_cast<std::int64_t>(n) > u.cache_start + static_cast<std::int64_t>(u.cache_size)) {
        return Status::ReadError;
      }
      std::memcpy(buf, u.cache.data() + (offset - u.cache_start), n);
      return Status::Ok;
    }
  }
  std::size_t got = 0;
  if (os::read_at(u.file, offset, buf, n, got) || got < n) return Status::ReadError;
  return Status::Ok;
}

Status record_write_bytes(RecordUnit& u, std::int64_t offset, const void* buf, std::size_t n) {
  u.cache_size = 0;
  if (n == 0) return Status::Ok;
  // Header words are 32-bit offsets: the file never grows past them.
  if (offset < 0 || offset > kMaxOffset - static_cast<std::int64_t>(n) || !u.file.is_open()) {
    return Status::WriteError;
  }
  if (os::write_at(u.file, offset, buf, n)) return Status::WriteError;
  return Status::Ok;
}

Status record_read_frame(RecordUnit& u, std::int64_t offset, std::int32_t& body, std::int32_t& previous) {
  unsigned char frame[4];
  if (Status s = record_read_bytes(u, offset, frame, sizeof frame); !ok(s)) return s;
  body = static_cast<std::int16_t>(load_u16(frame, u.swapped));
  previous = static_cast<std::int16_t>(load_u16(frame + 2, u.swapped));
  // A negative length (a damaged chain) would move the position backwards
  // over earlier records.
  if (body < 0) return Status::ReadError;
  return Status::Ok;
}

std::int64_t direct_offset(const RecordUnit& u, std::int32_t n) {
  const std::int64_t first = u.header.first_word;
  if (n <= 0) return first;
  return first + kFreeBlockSize + static_cast<std::int64_t>(n - 1) * u.record_length;
}

// ---- unit table -----------------------------------------------------------

namespace {

struct Chunk {
  std::int32_t base = 0;
  RecordUnit slot[kSlotsPerChunk];
};

struct UnitTable {
  std::vector<Chunk*> chunks;   // most recently made first
  RecordUnit* current = nullptr;
};

// Never destroyed: the exit handler runs after static destructors may have.
UnitTable& table() {
  static UnitTable* t = new UnitTable;
  return *t;
}

// Makes a chunk at the head of the list; the exit handler is registered with
// the first chunk, whichever routine makes it.
Chunk* make_chunk(std::int32_t base) {
  UnitTable& t = table();
  Chunk* c = new (std::nothrow) Chunk;
  if (c == nullptr) return nullptr;
  c->base = base;
  try {
    services::exit_register(record_files_close_all);
    t.chunks.insert(t.chunks.begin(), c);
  } catch (const std::bad_alloc&) {
    delete c;
    return nullptr;
  }
  return c;
}

Chunk* find_chunk(std::int32_t base) {
  for (Chunk* c : table().chunks) {
    if (c->base == base) return c;
  }
  return nullptr;
}

// Drops the stream and the memory of a unit, keeping its unit error.
void release_unit(RecordUnit& u) {
  (void)os::close_file(u.file);
  u.open = false;
  u.pending = false;
  u.status_target = nullptr;
  std::vector<unsigned char>().swap(u.buffer);
  std::vector<unsigned char>().swap(u.record_template);
  std::vector<unsigned char>().swap(u.cache);
  u.cache_size = 0;
}

}  // namespace

RecordUnit* record_unit_state(std::int32_t unit) {
  if (unit < 1) return nullptr;
  const std::int32_t base = ((unit - 1) / kSlotsPerChunk) * kSlotsPerChunk;
  Chunk* c = find_chunk(base);
  if (c == nullptr) c = make_chunk(base);
  if (c == nullptr) return nullptr;
  return &c->slot[(unit - 1) % kSlotsPerChunk];
}

std::int32_t record_file_count(std::int32_t unit) {
  if (unit < 1) return code(Status::NoUnit);
  const Chunk* c = find_chunk(((unit - 1) / kSlotsPerChunk) * kSlotsPerChunk);
  if (c == nullptr) return code(Status::NoUnit);
  const RecordUnit& u = c->slot[(unit - 1) % kSlotsPerChunk];
  if (!u.open) return code(Status::NotOpen);
  return u.header.count;
}

std::int32_t record_unit_free() {
  UnitTable& t = table();
  if (t.chunks.empty() && make_chunk(0) == nullptr) return code(Status::NoMemory);
  for (const Chunk* c : t.chunks) {
    for (std::int32_t i = 0; i < kSlotsPerChunk; ++i) {
      if (!c->slot[i].open) return c->base + i + 1;
    }
  }
  for (std::int64_t base = kSlotsPerChunk; base <= kMaxOffset - kSlotsPerChunk; base += kSlotsPerChunk) {
    if (find_chunk(static_cast<std::int32_t>(base)) != nullptr) continue;
    if (make_chunk(static_cast<std::int32_t>(base)) == nullptr) break;
    return static_cast<std::int32_t>(base) + 1;
  }
  return code(Status::NoMemory);
}

void record_unit_free_f(std::int32_t& unit, std::int32_t& status) {
  const std::int32_t r = record_unit_free();
  unit = r > 0 ? r : 0;
  status = r > 0 ? 0 : r;
}

RecordUnit* record_current_unit() { return table().current; }

void record_set_current(RecordUnit* unit, std::int32_t* status_target) {
  table().current = unit;
  if (unit != nullptr) unit->status_target = status_target;
}

void record_fail(RecordUnit& u, Status failure) {
  u.unit_error = code(failure);
  if (u.status_target != nullptr) *u.status_target = code(failure);
}

// ---- opens ----------------------------------------------------------------

namespace {

// Unit choice shared by the opens: a free unit for 0, -11 without state, -14
// when open. A unit already open is left as it is (its error and status
// target belong to its holder).
RecordUnit* choose_unit(std::int32_t& unit, std::int32_t& status) {
  if (unit == 0) {
    const std::int32_t f = record_unit_free();
    if (f > 0) unit = f;
  }
  RecordUnit* u = record_unit_state(unit);
  if (u == nullptr) {
    status = code(Status::NoUnit);
    return nullptr;
  }
  if (u->open) {
    status = code(Status::AlreadyOpen);
    return nullptr;
  }
  // A fresh state: nothing carries over from an earlier opening.
  *u = RecordUnit{};
  record_set_current(u, &status);
  return u;
}

Status allocate(std::vector<unsigned char>& v, std::size_t n) {
  try {
    v.assign(n, 0);
  } catch (const std::bad_alloc&) {
    return Status::NoMemory;
  }
  return Status::Ok;
}

// Header check of an existing file, with the guards that keep a damaged
// header from placing records over the header itself.
Status check_header(RecordUnit& u) {
  unsigned char raw[kHeaderSize];
  if (Status s = record_read_bytes(u, 0, raw, sizeof raw); !ok(s)) return s;
  if (Status s = decode_header(raw, u.header, u.swapped); !ok(s)) return s;
  if (u.header.first_word < kHeaderSize || u.header.count < 0 || u.header.end_word < u.header.first_word) {
    return Status::ReadError;
  }
  return Status::Ok;
}

Status open_sequential(RecordUnit& u, std::string_view name, std::int32_t mode) {
  u.name = std::string(name);
  if (mode < 1 || mode > 3) return Status::BadMode;
  u.mode = static_cast<std::uint8_t>(mode);
  if (mode == 1) {
    if (os::open_file(name, os::OpenMode::Read, u.file)) return Status::NotFound;
    if (Status s = check_header(u); !ok(s)) return s;
    if (!u.sequential()) return Status::BadMode;
    u.record_position = u.header.first_word;
    u.current_record = 0;
    if (Status s = allocate(u.buffer, kFreeBlockSize); !ok(s)) return s;
    // A sequential file without any record cannot be opened for reading.
    unsigned char frame[4];
    if (Status s = record_read_bytes(u, u.record_position, frame, sizeof frame); !ok(s)) return s;
    u.position_state = 0;
  } else if (mode == 2) {
    if (os::open_file(name, os::OpenMode::Create, u.file)) return Status::NotFound;
    u.header = new_header(kOrgSequential, kHeaderSize, kHeaderSize);
    unsigned char raw[kHeaderSize];
    encode_header(u.header, false, raw);
    if (Status s = record_write_bytes(u, 0, raw, sizeof raw); !ok(s)) return s;
    u.record_position = kHeaderSize;
    u.current_record = 0;
    if (Status s = allocate(u.buffer, kFreeBlockSize); !ok(s)) return s;
    u.position_state = 1;
  } else {
    if (os::open_file(name, os::OpenMode::ReadWrite, u.file)) return Status::NotFound;
    if (Status s = check_header(u); !ok(s)) return s;
    if (!u.sequential()) return Status::BadMode;
    u.record_position = u.header.end_word;
    u.current_record = u.header.count;
    if (Status s = allocate(u.buffer, kFreeBlockSize); !ok(s)) return s;
    if (u.header.count != 0) {
      std::int32_t body = 0;
      std::int32_t previous = 0;
      if (Status s = record_read_frame(u, u.record_position, body, previous); !ok(s)) return s;
      u.last_length = body;
      u.record_position += 4 + body;
    }
    u.position_state = 0;
  }
  u.descriptor[0] = '\0';
  return Status::Ok;
}

// Writes the header, descriptor and free block of a new direct file.
Status create_direct(RecordUnit& u, std::string_view normalised) {
  const std::int32_t d = static_cast<std::int32_t>(normalised.size());
  const std::int32_t first = kHeaderSize + d + 1;
  u.header = new_header(kOrgDirect, first, first + kFreeBlockSize);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(first + kFreeBlockSize), 0);
  encode_header(u.header, false, bytes.data());
  std::copy(normalised.begin(), normalised.end(), bytes.begin() + kHeaderSize);
  if (Status s = record_write_bytes(u, 0, bytes.data(), bytes.size()); !ok(s)) return s;
  u.swapped = false;
  u.current_record = 0;
  u.position_state = 1;
  return Status::Ok;
}

// Checks the header and the stored descriptor of an existing direct file.
Status check_direct(RecordUnit& u, std::string_view normalised) {
  if (Status s = check_header(u); !ok(s)) return s;
  if (u.sequential()) return Status::BadMode;
  if (u.typed()) {
    unsigned char stored[kDescriptorRoom];
    if (Status s = record_read_bytes(u, kHeaderSize, stored, sizeof stored); !ok(s)) return s;
    const std::size_t d = normalised.size();
    if (std::memcmp(stored, normalised.data(), d) != 0 || stored[d] != 0) return Status::Mismatch;
    // The free block sits right after the descriptor; any other first word
    // is a damaged header.
    if (u.header.first_word != kHeaderSize + static_cast<std::int32_t>(d) + 1) return Status::ReadError;
  }
  return Status::Ok;
}

Status open_direct(RecordUnit& u, std::string_view name, std::int32_t mode, std::string_view normalised,
                   std::int32_t length) {
  u.name = std::string(name);
  if (mode < 1 || mode > 3) return Status::BadMode;
  u.mode = static_cast<std::uint8_t>(mode);
  u.record_length = length;
  if (mode == 1) {
    if (os::open_file(name, os::OpenMode::Read, u.file)) return Status::NotFound;
    if (Status s = check_direct(u, normalised); !ok(s)) return s;
    u.current_record = 0;
    u.record_position = direct_offset(u, 1);
    u.position_state = 2;
  } else if (mode == 2) {
    // A new file: the old one is deleted, and truncated when it cannot be,
    // so that none of its records shows behind the new ones.
    (void)os::remove_file(name);
    if (os::open_file(name, os::OpenMode::Create, u.file)) return Status::NotFound;
    if (Status s = create_direct(u, normalised); !ok(s)) return s;
  } else if (!os::open_file(name, os::OpenMode::ReadWrite, u.file)) {
    if (Status s = check_direct(u, normalised); !ok(s)) return s;
    u.current_record = u.header.count;
    u.record_position = direct_offset(u, u.header.count + 1);
    u.position_state = 2;
  } else {
    // Created only when absent: an existing file that failed to open is
    // never truncated.
    if (os::open_file(name, os::OpenMode::CreateNew, u.file)) return Status::NotFound;
    if (Status s = create_direct(u, normalised); !ok(s)) return s;
  }
  if (mode != 1) u.record_position = direct_offset(u, u.current_record + 1);
  const std::size_t capacity = std::max<std::size_t>(static_cast<std::size_t>(length), kFreeBlockSize);
  if (Status s = allocate(u.buffer, capacity); !ok(s)) return s;
  std::memcpy(u.descriptor, normalised.data(), normalised.size());
  u.descriptor[normalised.size()] = '\0';
  u.descriptor_length = static_cast<std::int32_t>(normalised.size());
  try {
    if (Status s = build_record_template(normalised, u.swapped, u.record_template); !ok(s)) return s;
  } catch (const std::bad_alloc&) {
    return Status::NoMemory;
  }
  std::copy(u.record_template.begin(), u.record_template.end(), u.buffer.begin());
  return Status::Ok;
}

// Ends an open: the unit is open on success; on failure it is closed, its
// memory freed, and the code is in its unit error and the caller's status.
void finish_open(RecordUnit& u, Status s) {
  if (!ok(s)) {
    record_fail(u, s);
    release_unit(u);
    return;
  }
  u.unit_error = 0;
  u.pending = false;
  u.run_letter = 'X';
  u.run_count = 0;
  u.descriptor_cursor = 0;
  u.value_cursor = 0;
  u.open = true;
}

}  // namespace

void fbopens(std::int32_t& unit, const char* name, const std::int32_t& name_len, const std::int32_t& mode,
             std::int32_t& status) {
  const std::string_view nm = cut_controls(services::field_view(name, name_len));
  if (nm.size() > static_cast<std::size_t>(kNameMax)) {
    status = code(Status::BadMode);
    return;
  }
  RecordUnit* u = choose_unit(unit, status);
  if (u == nullptr) return;
  Status s = Status::Ok;
  try {
    s = open_sequential(*u, nm, mode);
  } catch (const std::bad_alloc&) {
    s = Status::NoMemory;
  }
  if (ok(s)) u->record_length = 0;
  finish_open(*u, s);
}

void fbopend(std::int32_t& unit, const char* name, const std::int32_t& name_len, const std::int32_t& mode,
             const char* descriptor, const std::int32_t& descriptor_len, std::int32_t& status) {
  const std::string_view nm = cut_controls(services::field_view(name, name_len));
  if (nm.size() > static_cast<std::size_t>(kNameMax)) {
    status = code(Status::BadMode);
    return;
  }
  std::string normalised;
  std::int32_t length = 0;
  const std::string_view desc = cut_controls(services::field_view(descriptor, descriptor_len));
  if (Status s = parse_direct_descriptor(desc, normalised, length); !ok(s)) {
    status = code(s);
    return;
  }
  RecordUnit* u = choose_unit(unit, status);
  if (u == nullptr) return;
  Status s = Status::Ok;
  try {
    s = open_direct(*u, nm, mode, normalised, length);
  } catch (const std::bad_alloc&) {
    s = Status::NoMemory;
  }
  finish_open(*u, s);
}

// ---- expanded open and delete ---------------------------------------------

namespace {

// The file name as the system means it: references expanded, separators
// normalised, a path list resolved to the file found; at most `size` - 1
// characters. Any failure of the expansion is returned and the name must not
// be used: an undefined variable leaves a replacement text that could name
// another file. A -43 of the resolution whose result no longer holds a comma
// is cleared (the replacement was found).
Status expand_record_name(std::string_view name, std::size_t size, std::string& out) {
  const auto len = static_cast<std::int32_t>(name.size());
  const auto field_size = static_cast<std::int32_t>(size);
  std::string field(size, ' ');
  std::int32_t st = 0;
  services::expand_normalise_f(name.data(), len, field.data(), field_size, st);
  if (st != 0) return services::status_of(st);
  if (cut_controls(std::string_view(field).substr(0, size - 1)).find(',') != std::string_view::npos) {
    services::resolve_file_name_f(name.data(), len, field.data(), field_size, st);
    const bool comma = std::string_view(field).find(',') != std::string_view::npos;
    if (st == code(Status::Undefined) && !comma) st = 0;
    if (st != 0) return services::status_of(st);
  }
  out = std::string(cut_controls(std::string_view(field).substr(0, size - 1)));
  return Status::Ok;
}

}  // namespace

void kfbopend(std::int32_t& unit, const char* name, const std::int32_t& name_len, const std::int32_t& mode,
              const char* descriptor, const std::int32_t& descriptor_len, std::int32_t& status) {
  std::string expanded;
  const Status s = expand_record_name(services::field_view(name, name_len), 384, expanded);
  status = code(s);
  if (!ok(s)) return;
  const auto len = static_cast<std::int32_t>(expanded.size());
  fbopend(unit, expanded.data(), len, mode, descriptor, descriptor_len, status);
}

void kfbdel(const char* name, const std::int32_t& name_len, std::int32_t& status) {
  status = 0;
  std::string expanded;
  const Status s = expand_record_name(services::field_view(name, name_len), 383, expanded);
  if (!ok(s)) {
    status = code(s);
    return;
  }
  if (os::remove_file(expanded)) status = code(Status::NotFound);
}

// ---- close and exit -------------------------------------------------------

namespace {

// Closes an open unit; a pending record that cannot be written keeps it open.
Status close_unit(RecordUnit& u) {
  if (u.pending) {
    if (Status s = record_flush(u); !ok(s)) {
      u.unit_error = code(s);
      return s;
    }
  }
  Status result = Status::Ok;
  if (u.mode == 2 || u.mode == 3) {
    u.header.byte(152) = 1;
    u.header.byte(153) = 1;
    unsigned char raw[kHeaderSize];
    encode_header(u.header, u.swapped, raw);
    if (!ok(record_write_bytes(u, 0, raw, sizeof raw))) result = Status::WriteError;
    if (!u.sequential() && u.typed() && ok(result) &&
        !ok(record_write_bytes(u, kHeaderSize, u.descriptor, static_cast<std::size_t>(u.descriptor_length)))) {
      result = Status::WriteError;
    }
    if (os::close_file(u.file)) result = Status::WriteError;
  }
  release_unit(u);
  if (!ok(result)) u.unit_error = code(result);
  return result;
}

}  // namespace

Status record_file_close(std::int32_t unit) {
  RecordUnit* u = record_unit_state(unit);
  if (u == nullptr) return Status::NoUnit;
  if (!u->open) return Status::NotOpen;
  return close_unit(*u);
}

void record_file_close_f(const std::int32_t& unit, std::int32_t& status) { status = code(record_file_close(unit)); }

void record_files_close_all() {
  UnitTable& t = table();
  t.current = nullptr;
  for (Chunk* c : t.chunks) {
    for (RecordUnit& u : c->slot) {
      if (!u.open) continue;
      u.header.byte(156) = 1;
      // A pending record that cannot be written is dropped, and the header
      // is still rewritten so that the records before it are kept.
      if (!ok(close_unit(u)) && u.open) {
        u.pending = false;
        (void)close_unit(u);
      }
    }
    delete c;
  }
  t.chunks.clear();
}

void record_files_close_all_f() { record_files_close_all(); }

Status record_file_create_whole(std::string_view name) {
  unsigned char raw[kHeaderSize];
  encode_header(new_header(kOrgSequential, kHeaderSize, kHeaderSize), false, raw);
  if (os::replace_file(name, std::string_view(reinterpret_cast<const char*>(raw), sizeof raw))) {
    return Status::CannotCreate;
  }
  return Status::Ok;
}

void record_exit() { services::exit_process(1); }

void recfile::reset_for_tests() {
  UnitTable& t = table();
  t.current = nullptr;
  for (Chunk* c : t.chunks) {
    for (RecordUnit& u : c->slot) release_unit(u);
    delete c;
  }
  t.chunks.clear();
}

}  // namespace records
