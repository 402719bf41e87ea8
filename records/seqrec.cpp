// Typed sequential records.
//
// Divisions: descriptor normalisation, walking the record chain, reading a
// record, writing a record, the fixed routines.
//
// (1) A rewrite in place keeps the record's body length and previous-length
//     field, and leaves the header's end word and count as they were: the
//     records after it stay reachable, and the next append lands after the
//     last record.
// (2) Record n exists only for 1 <= n <= the header's count; bytes past the
//     counted records (left by a writer that never closed) are never taken
//     for records.
// (3) A failure writes nothing: a bad descriptor, a value list that does not
//     match it, a broken chain or values beyond the room end the write
//     before any byte reaches the file.
// (4) Every read is bounded by the record it reads; a damaged or truncated
//     file gives a status.
#include "records/seqrec.h"

#include "records/recvalues.h"
#include "services/platform.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace records {

using services::code;
using services::ok;

namespace {

constexpr std::size_t kWorkMax = 63;   // characters of a descriptor text looked at
constexpr std::size_t kMaxTokens = 12;
constexpr std::size_t kTokenSize = 5;
constexpr std::int64_t kMaxCount = 999;
constexpr std::size_t kMaxCounted = 255;   // an S value's length byte
constexpr char kPadding = '\x01';

// ---- descriptor normalisation ---------------------------------------------

// The "%03d%c " form of a descriptor, runs kept as they are. On failure `out`
// holds the tokens before the faulty one.
Status normalise(std::string_view text, std::string& out) {
  out.clear();
  text = text.substr(0, std::min(text.size(), kWorkMax));
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == ',') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != ',') ++end;
    const std::string_view token = text.substr(i, end - i);
    i = end;
    std::int64_t count = 0;
    std::size_t k = 0;
    for (; k < token.size() && token[k] >= '0' && token[k] <= '9'; ++k) {
      count = std::min<std::int64_t>(count * 10 + (token[k] - '0'), kMaxCount + 1);
    }
    if (count == 0) count = 1;
    const std::size_t at = token.find_first_of("LCIWRDS");
    if (at == std::string_view::npos) return Status::Syntax;
    if (out.size() >= kMaxTokens * kTokenSize) return Status::TooSmall;
    // A count of four digits has no token of five characters.
    if (count > kMaxCount) return Status::Syntax;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d%c ", static_cast<int>(count), token[at]);
    out += buf;
  }
  return Status::Ok;
}

// Letter and count of the token at pos of a normalised descriptor.
void token_at(std::string_view normalised, std::size_t pos, char& letter, std::int32_t& count) {
  count = (normalised[pos] - '0') * 100 + (normalised[pos + 1] - '0') * 10 + (normalised[pos + 2] - '0');
  letter = normalised[pos + 3];
}

// The value list matches the descriptor: one element per value, each of the
// letter of its run.
template <typename Value>
bool list_matches(std::string_view normalised, std::span<const Value> values) {
  std::size_t next = 0;
  for (std::size_t pos = 0; pos + kTokenSize <= normalised.size(); pos += kTokenSize) {
    char letter = 'X';
    std::int32_t count = 0;
    token_at(normalised, pos, letter, count);
    for (std::int32_t k = 0; k < count; ++k, ++next) {
      if (next >= values.size() || values[next].letter != letter || values[next].address == nullptr) return false;
    }
  }
  return next == values.size();
}

// ---- walking the record chain ---------------------------------------------

// Reads the record headers met along one walk through a window of the file,
// so that a walk over many small records takes few system calls. It lives
// for one walk only: nothing it read outlives the call that made it.
class ChainReader {
 public:
  explicit ChainReader(RecordUnit& u) : u_(u) {}

  // The two lengths of the record header at the offset, in the file's order;
  // -25 when the file ends before them.
  Status lengths(std::int64_t offset, std::int32_t& body, std::int32_t& previous) {
    if (offset < start_ || offset + 4 > start_ + static_cast<std::int64_t>(size_)) {
      size_ = 0;
      start_ = offset;
      std::size_t got = 0;
      if (offset < 0 || !u_.file.is_open() || services::os::read_at(u_.file, offset, window_, sizeof window_, got)) {
        return Status::ReadError;
      }
      size_ = got;
      if (size_ < 4) return Status::ReadError;
    }
    const unsigned char* p = window_ + (offset - start_);
    body = static_cast<std::int16_t>(load_u16(p, u_.swapped));
    previous = static_cast<std::int16_t>(load_u16(p + 2, u_.swapped));
    return Status::Ok;
  }

 private:
  RecordUnit& u_;
  unsigned char window_[4096];
  std::int64_t start_ = 0;
  std::size_t size_ = 0;
};

Status write_pending(RecordUnit& u) {
  if (!u.pending) return Status::Ok;
  return record_flush(u);
}

// Places the unit on record n's header, walking from the first record. On
// success the record position is that header, the buffer holds room for the
// body, and the last body length is record n's previous-length field.
Status seek_record(RecordUnit& u, std::int32_t n, std::int32_t& body) {
  if (!u.open) return Status::NotOpen;
  if (!u.sequential()) return Status::BadMode;
  if (Status s = write_pending(u); !ok(s)) return s;
  // Only counted records exist.
  if (n < 1 || n > u.header.count) return Status::ReadError;
  ChainReader chain(u);
  std::int64_t position = u.header.first_word;
  std::int32_t previous = 0;
  for (std::int32_t k = 1;; ++k) {
    if (Status s = chain.lengths(position, body, previous); !ok(s)) return s;
    if (body <= 0) return Status::EndOfFile;
    if (k == n) break;
    position += 4 + body;
  }
  u.record_position = position;
  u.current_record = n;
  u.position_state = 2;
  if (u.buffer.size() < static_cast<std::size_t>(body)) {
    try {
      u.buffer.assign(static_cast<std::size_t>(body) + 4, 0);
    } catch (const std::bad_alloc&) {
      return Status::NoMemory;
    }
  }
  u.record_length = body;
  u.value_cursor = 0;
  u.last_length = previous;
  return Status::Ok;
}

// Places the unit past its last counted record.
Status seek_end(RecordUnit& u) {
  if (!u.open) return Status::NotOpen;
  if (!u.sequential()) return Status::BadMode;
  if (Status s = write_pending(u); !ok(s)) return s;
  std::int64_t position = u.header.first_word;
  std::int32_t last = 0;
  std::int32_t k = 0;
  u.position_state = 2;
  ChainReader chain(u);
  while (k < u.header.count) {
    std::int32_t body = 0;
    std::int32_t previous = 0;
    if (Status s = chain.lengths(position, body, previous); !ok(s)) return s;
    if (body <= 0) return Status::EndOfFile;
    position += 4 + body;
    last = body;
    ++k;
  }
  u.record_position = position;
  u.current_record = k;
  u.last_length = last;
  return Status::Ok;
}

// Reads the body of the record whose header is at the record position into
// the buffer (sized by seek_record) and measures its descriptor: -25 when the
// body is short or holds no zero byte within the descriptor room.
Status read_body(RecordUnit& u, std::int32_t body, std::size_t& descriptor_length) {
  const auto b = static_cast<std::size_t>(body);
  if (Status s = record_read_bytes(u, u.record_position + 4, u.buffer.data(), b); !ok(s)) return s;
  const std::size_t room = std::min<std::size_t>(b, kDescriptorRoom);
  const void* nul = std::memchr(u.buffer.data(), 0, room);
  if (nul == nullptr) return Status::ReadError;
  descriptor_length = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - u.buffer.data());
  return Status::Ok;
}

// ---- reading a record -------------------------------------------------------

void hand_out(RecordUnit& u, const RecordOut& v) {
  switch (v.letter) {
    case 'L': record_get_logical(*static_cast<std::int32_t*>(v.address)); break;
    case 'C': record_get_char(static_cast<char*>(v.address), 1); break;
    case 'W': record_get_short(*static_cast<std::int16_t*>(v.address)); break;
    case 'I': record_get_int(*static_cast<std::int32_t*>(v.address)); break;
    case 'R': record_get_real(*static_cast<float*>(v.address)); break;
    case 'D': record_get_double(*static_cast<double*>(v.address)); break;
    default: {
      // S: the counted characters and a zero byte, cut to the destination.
      auto* text = static_cast<char*>(v.address);
      const std::size_t limit = std::min(static_cast<std::size_t>(u.record_length), u.buffer.size());
      const std::size_t m = u.value_cursor < limit ? u.buffer[u.value_cursor] : 0;
      const std::size_t f = v.capacity == 0 ? 0 : std::min(m, v.capacity - 1);
      const std::size_t before = u.value_cursor;
      record_get_string(text, static_cast<std::int32_t>(f));
      if (v.capacity > 0) text[u.value_cursor != before ? f : 0] = '\0';
      break;
    }
  }
}

Status read_record(RecordUnit& u, std::int32_t n, std::string_view descriptor, std::span<const RecordOut> values) {
  if (!u.open) return Status::NotOpen;
  if (!u.sequential() || !u.typed()) return Status::BadMode;
  std::int32_t body = 0;
  if (Status s = seek_record(u, n, body); !ok(s)) return s;
  std::size_t d = 0;
  if (Status s = read_body(u, body, d); !ok(s)) return s;
  std::memcpy(u.descriptor, u.buffer.data(), d + 1);
  u.descriptor_length = static_cast<std::int32_t>(d);
  u.descriptor_cursor = 0;
  u.run_letter = 'X';
  u.run_count = 0;
  u.value_cursor = d + 1;
  u.record_length = body;
  u.record_position += 4 + body;
  u.position_state = 0;
  std::string wanted;
  if (Status s = normalise(descriptor, wanted); !ok(s)) return s;
  if (wanted != std::string_view(u.descriptor, d)) return Status::Syntax;
  if (!list_matches(wanted, values)) return Status::Syntax;
  for (const RecordOut& v : values) hand_out(u, v);
  u.descriptor_cursor = 0;
  u.value_cursor = d + 1;
  u.run_letter = 'X';
  u.run_count = 0;
  u.current_record = n + 1;
  return Status::Ok;
}

// ---- writing a record -------------------------------------------------------

// The bytes of one value, in the file's order.
Status encode_value(const RecordIn& v, bool swapped, std::string& out) {
  unsigned char b[8] = {};
  switch (v.letter) {
    case 'L': b[0] = (*static_cast<const std::int32_t*>(v.address) & 1) != 0 ? 1 : 0; break;
    case 'C': b[0] = static_cast<unsigned char>(*static_cast<const char*>(v.address)); break;
    case 'W': store_u16(b, static_cast<std::uint16_t>(*static_cast<const std::int16_t*>(v.address)), swapped); break;
    case 'I': store_u32(b, static_cast<std::uint32_t>(*static_cast<const std::int32_t*>(v.address)), swapped); break;
    case 'R': store_u32(b, std::bit_cast<std::uint32_t>(*static_cast<const float*>(v.address)), swapped); break;
    case 'D': store_u64(b, std::bit_cast<std::uint64_t>(*static_cast<const double*>(v.address)), swapped); break;
    default: {
      // S: the length byte leaves out the padding, but counts 1 at least for
      // a text that is all padding; every character is written.
      const std::string_view text(static_cast<const char*>(v.address), v.length);
      std::size_t m = text.size();
      while (m > 0 && text[m - 1] == kPadding) --m;
      if (m == 0 && !text.empty()) m = 1;
      if (m > kMaxCounted) return Status::TooSmall;
      out.push_back(static_cast<char>(m));
      out += text;
      return Status::Ok;
    }
  }
  out.append(reinterpret_cast<const char*>(b), static_cast<std::size_t>(value_size(v.letter)));
  return Status::Ok;
}

Status write_record(RecordUnit& u, std::int32_t& n, std::string_view descriptor, std::span<const RecordIn> values) {
  if (!u.open) return Status::NotOpen;
  if (u.mode == 1 || !u.sequential() || !u.typed()) return Status::BadMode;
  std::string normalised;
  if (Status s = normalise(descriptor, normalised); !ok(s)) return s;
  if (!list_matches(normalised, values)) return Status::Syntax;
  const std::size_t d = normalised.size();

  const bool rewrite = n >= 1;
  std::int64_t header_offset = 0;
  std::size_t room = 0;
  if (rewrite) {
    std::int32_t body = 0;
    if (Status s = seek_record(u, n, body); !ok(s)) return s;
    header_offset = u.record_position;
    std::size_t stored = 0;
    if (Status s = read_body(u, body, stored); !ok(s)) return s;
    if (stored != d) return Status::Mismatch;
    room = static_cast<std::size_t>(body) - d - 1;
  } else {
    // A broken chain gives its status: a record appended where the walk
    // stopped would land over the records after it.
    if (Status s = seek_end(u); !ok(s)) return s;
    room = static_cast<std::size_t>(kMaxBody) - d - 1;
  }

  std::string bytes;
  for (const RecordIn& v : values) {
    if (Status s = encode_value(v, u.swapped, bytes); !ok(s)) return s;
    if (bytes.size() > room) return Status::TooSmall;
  }
  // A rewrite fills the whole room (zero bytes after the values), so the
  // record keeps its body length.
  const std::size_t stored_bytes = rewrite ? room : bytes.size();
  if (u.buffer.size() < stored_bytes) {
    try {
      u.buffer.resize(stored_bytes);
    } catch (const std::bad_alloc&) {
      return Status::NoMemory;
    }
  }
  std::memcpy(u.buffer.data(), bytes.data(), bytes.size());
  std::fill(u.buffer.begin() + static_cast<std::ptrdiff_t>(bytes.size()),
            u.buffer.begin() + static_cast<std::ptrdiff_t>(stored_bytes), 0);
  std::memcpy(u.descriptor, normalised.data(), d);
  u.descriptor[d] = '\0';
  u.descriptor_length = static_cast<std::int32_t>(d);
  u.descriptor_cursor = 0;
  u.run_letter = 'X';
  u.run_count = 0;
  u.value_cursor = stored_bytes;
  u.record_length = static_cast<std::int32_t>(bytes.size());
  u.pending = true;

  if (rewrite) {
    // Written over record n with its own previous-length field (seek_record
    // left it in the last body length); the header keeps its end word and
    // count, whatever the write gives.
    const std::int32_t end_word = u.header.end_word;
    const std::int32_t count = u.header.count;
    u.record_position = header_offset;
    const Status s = record_flush(u);
    u.header.end_word = end_word;
    u.header.count = count;
    return s;
  }
  if (Status s = record_flush(u); !ok(s)) return s;
  u.current_record += 1;
  n = u.current_record;
  return Status::Ok;
}

// The unit of a routine, made current with its status target; null (and the
// current unit none) without state.
RecordUnit* enter(std::int32_t unit, std::int32_t* status_target) {
  RecordUnit* u = record_unit_state(unit);
  record_set_current(u, status_target);
  return u;
}

// Runs a routine body, turning a lack of memory into its code; a failure goes
// to the unit error and the status target.
template <typename F>
void run(RecordUnit& u, F body) {
  Status s = Status::Ok;
  try {
    s = body();
  } catch (const std::bad_alloc&) {
    s = Status::NoMemory;
  }
  if (!ok(s)) record_fail(u, s);
}

}  // namespace

// ---- the fixed routines -------------------------------------------------------

char* descriptor_normalise(std::string_view text, char* out) {
  std::string normalised;
  const Status s = normalise(text, normalised);
  std::memcpy(out, normalised.data(), normalised.size());
  out[normalised.size()] = '\0';
  if (!ok(s)) {
    if (RecordUnit* u = record_current_unit(); u != nullptr) record_fail(*u, s);
  }
  return out;
}

void record_seek(const std::int32_t& unit, const std::int32_t& n, std::int32_t& status) {
  RecordUnit* u = enter(unit, &status);
  if (u == nullptr) {
    status = code(Status::NoUnit);
    return;
  }
  const std::int32_t record = n;
  run(*u, [&] {
    std::int32_t body = 0;
    return seek_record(*u, record, body);
  });
}

void record_read(const std::int32_t& unit, const std::int32_t& n, std::string_view descriptor, std::int32_t& status,
                 std::span<const RecordOut> values) {
  status = 0;
  RecordUnit* u = enter(unit, &status);
  if (u == nullptr) {
    status = code(Status::NoUnit);
    return;
  }
  const std::int32_t record = n;
  run(*u, [&] { return read_record(*u, record, descriptor, values); });
}

void record_read(const std::int32_t& unit, const std::int32_t& n, std::string_view descriptor, std::int32_t& status,
                 std::initializer_list<RecordOut> values) {
  record_read(unit, n, descriptor, status, std::span<const RecordOut>(values.begin(), values.size()));
}

void record_write(const std::int32_t& unit, std::int32_t& n, std::string_view descriptor, std::int32_t& status,
                  std::span<const RecordIn> values) {
  status = 0;
  RecordUnit* u = enter(unit, &status);
  if (u == nullptr) {
    status = code(Status::NoUnit);
    return;
  }
  run(*u, [&] {
    std::int32_t record = n;
    const Status s = write_record(*u, record, descriptor, values);
    if (ok(s)) n = record;
    return s;
  });
}

void record_write(const std::int32_t& unit, std::int32_t& n, std::string_view descriptor, std::int32_t& status,
                  std::initializer_list<RecordIn> values) {
  record_write(unit, n, descriptor, status, std::span<const RecordIn>(values.begin(), values.size()));
}

void record_seek_end(const std::int32_t& unit, std::int32_t& status) {
  RecordUnit* u = enter(unit, &status);
  if (u == nullptr) {
    status = code(Status::NoUnit);
    return;
  }
  run(*u, [&] { return seek_end(*u); });
}

void record_value_room(const std::int32_t& unit, const std::int32_t& n, std::int32_t& room) {
  room = code(Status::ReadError);
  std::int32_t own = 0;
  RecordUnit* u = enter(unit, &own);
  if (u == nullptr) {
    room = code(Status::NoUnit);
    return;
  }
  const std::int32_t record = n;
  run(*u, [&] {
    std::int32_t body = 0;
    // An untyped record has no descriptor to measure.
    if (u->open && u->sequential() && !u->typed()) {
      room = code(Status::BadMode);
      return Status::BadMode;
    }
    if (Status s = seek_record(*u, record, body); !ok(s)) {
      room = code(s);
      return s;
    }
    // A body that cannot be read leaves the room at -25 and the unit as it was.
    const std::int64_t header_offset = u->record_position;
    std::size_t d = 0;
    if (ok(read_body(*u, body, d))) room = body - static_cast<std::int32_t>(d) - 4;
    u->record_position = header_offset;
    return Status::Ok;
  });
  // The status of its own ends here: the unit keeps no target pointing at it.
  u->status_target = nullptr;
}

}  // namespace records
