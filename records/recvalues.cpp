// Putting and getting record values.
//
// Divisions: value types, descriptor and template, placing and taking
// values, the record routines, the put and get families.
//
// (1) A failing put or get changes nothing: no value stored or taken, the
//     value cursor and the descriptor run as they were (a token fetched for
//     the check stays fetched).
// (2) Every get is bounded by the record it reads; every put by the record
//     it builds (the free block's 128 bytes, a sequential body of 32767).
#include "records/recvalues.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace records {

using services::code;
using services::ok;

// ---- value types ----------------------------------------------------------

std::int32_t value_size(char letter) {
  // S counts only its length byte here; the string routines add the length of the text themselves.
  // The 0 for an unknown letter is what makes build_record_template refuse it.
  switch (letter) {
    case 'L':
    case 'C':
    case 'S': return 1;
    case 'W': return 2;
    case 'I':
    case 'R': return 4;
    case 'D': return 8;
    default: return 0;
  }
}

// ---- descriptor and template ------------------------------------------------

namespace {

// Twelve tokens of five characters take 60 bytes, which with the zero byte still fits the 64-byte
// descriptor room.
constexpr std::int32_t kMaxRuns = 12;
// A token has three digits for its count, so a longer run could not be written down.
constexpr std::int32_t kMaxRunCount = 999;
constexpr std::int32_t kTokenSize = 5;
// A sequential descriptor takes no further token once it holds more.
constexpr std::int32_t kDescriptorFull = 58;

// S is left out because its size varies with the text, while direct records all have the same
// length L.
bool is_direct_letter(char c) { return c == 'L' || c == 'C' || c == 'W' || c == 'I' || c == 'R' || c == 'D'; }

// The count is padded with zeros so that each token has the same width: 7 and R give "007R ".
// token_at and the cursor steps of five depend on that width.
void append_token(std::string& out, std::int32_t count, char letter) {
  char token[16];
  std::snprintf(token, sizeof token, "%03d%c ", static_cast<int>(count), letter);
  out += token;
}

// The token at pos: three digits, a letter, a blank. False when damaged.
bool token_at(const char* text, std::int32_t length, std::int32_t pos, char& letter, std::int32_t& count) {
  // The whole token must lie inside the text before a character is read. The letter is not checked
  // against the known types here; callers do that by its size or by comparing it with the letter
  // put or got.
  if (length - pos < kTokenSize) return false;
  count = 0;
  for (int i = 0; i < 3; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    count = count * 10 + (c - '0');
  }
  letter = text[pos + 3];
  return true;
}

}  // namespace

// Turns free-form text into fixed-width tokens and adds up the record length, merging neighbouring
// runs of one letter. "2I,I R" gives "003I 001R " and 3 * 4 + 1 * 4 = 16 bytes. Both outputs are
// assigned only at the end, so a syntax error leaves them as they were.
Status parse_direct_descriptor(std::string_view text, std::string& normalised, std::int32_t& length) {
  struct Run {
    char letter;
    std::int32_t count;
  };
  Run runs[kMaxRuns];
  std::int32_t closed = 0;
  Run cur{'X', 0};
  bool have = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  for (;;) {
    while (i < n && (static_cast<unsigned char>(text[i]) <= 32 || text[i] == ',')) ++i;
    if (i >= n) break;
    std::int32_t digits = 0;
    std::int32_t count = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      // Digits are counted, not just the value, so leading zeros use up the three places as well:
      // "0001I" is refused. The limit also keeps count at 999 or less.
      if (++digits > 3) return Status::Syntax;
      count = count * 10 + (text[i] - '0');
      ++i;
    }
    // Only a missing count means 1; a written 0 stays 0.
    if (digits == 0) count = 1;
    if (i >= n || !is_direct_letter(text[i])) return Status::Syntax;
    const char letter = text[i++];
    if (have && letter == cur.letter) {
      cur.count += count;
      // A merged run past 999 has no three-digit token.
      if (cur.count > kMaxRunCount) return Status::Syntax;
    } else {
      // The run is closed only when another letter follows it. A run with count 0 is dropped at
      // this point and takes no slot, so "0I 2R" becomes "002R ".
      if (have && cur.count != 0) {
        if (closed == kMaxRuns) return Status::Syntax;
        runs[closed++] = cur;
      }
      cur = Run{letter, count};
      have = true;
    }
  }
  // No run at all defines no record.
  if (!have) return Status::Syntax;
  // The last run is still in cur when the text ends, so it needs a free slot of its own; a
  // thirteenth run is refused here if the loop has not done it already.
  if (closed == kMaxRuns) return Status::Syntax;
  runs[closed++] = cur;
  std::string out;
  std::int32_t total = 0;
  for (std::int32_t r = 0; r < closed; ++r) {
    append_token(out, runs[r].count, runs[r].letter);
    // With at most 12 runs of 999 values of 8 bytes the sum stays below 96000, far inside 32 bits.
    total += runs[r].count * value_size(runs[r].letter);
  }
  normalised = std::move(out);
  length = total;
  return Status::Ok;
}

// Expands each token into count copies of the undefined value of its type. The bytes are in the
// file's order, so they can be copied into the record buffer and written without conversion. The
// result is built in a local vector and replaces out only when every token was good.
Status build_record_template(std::string_view normalised, bool swapped, std::vector<unsigned char>& out) {
  std::vector<unsigned char> t;
  const auto len = static_cast<std::int32_t>(normalised.size());
  for (std::int32_t pos = 0; pos + kTokenSize <= len; pos += kTokenSize) {
    char letter = 'X';
    std::int32_t count = 0;
    if (!token_at(normalised.data(), len, pos, letter, count)) return Status::Syntax;
    const std::int32_t size = value_size(letter);
    // A string has no fixed size, so it cannot be part of a record that is found by multiplying
    // its number by L.
    if (size == 0 || letter == 'S') return Status::Syntax;
    for (std::int32_t k = 0; k < count; ++k) {
      unsigned char v[8] = {};
      switch (letter) {
        case 'L': v[0] = 1; break;
        case 'C': v[0] = '*'; break;
        // The undefined number is the largest of its type: the largest integer for W and I, the
        // largest finite IEEE value for R and D.
        case 'W': store_u16(v, 32767, swapped); break;
        case 'I': store_u32(v, 0x7FFFFFFFu, swapped); break;
        case 'R': store_u32(v, 0x7F7FFFFFu, swapped); break;
        default: store_u64(v, 0x7FEFFFFFFFFFFFFFull, swapped); break;
      }
      t.insert(t.end(), v, v + size);
    }
  }
  out = std::move(t);
  return Status::Ok;
}

// ---- placing and taking values ----------------------------------------------

namespace {

// The organisation has to be tested too, because a sequential unit also has current record 0
// before its first record.
bool free_block(const RecordUnit& u) { return !u.sequential() && u.current_record == 0; }

// Fetches the next descriptor token when the run in use is exhausted; -34
// when none is left, -33 for a damaged token.
Status next_token(RecordUnit& u) {
  // reset_runs leaves the count at 0, so the first value of a record fetches the first token by
  // the same path as later ones.
  if (u.run_count != 0) return Status::Ok;
  if (u.descriptor_length - u.descriptor_cursor < kTokenSize) return Status::PastRecordEnd;
  char letter = 'X';
  std::int32_t count = 0;
  if (!token_at(u.descriptor, u.descriptor_length, u.descriptor_cursor, letter, count)) return Status::Mismatch;
  // The token counts as fetched before the caller compares letters. If the letter is then wrong,
  // run_count is still above 0 and a new try with the right letter uses the same token.
  u.descriptor_cursor += kTokenSize;
  u.run_letter = letter;
  u.run_count = count;
  return Status::Ok;
}

// Checks a put of k values of `letter` taking `total` bytes and makes room for
// them; on success dest is where the bytes go and the cursor is past them.
Status reserve_put(RecordUnit& u, char letter, std::int32_t k, std::size_t total, unsigned char*& dest) {
  // The rules differ by kind of record: a sequential one grows its buffer and builds its
  // descriptor as values arrive, the free block has only a size limit, a typed direct record must
  // follow its descriptor, and an untyped one is bounded by L. In each case the checks come before
  // the run in use and the cursor change.
  const std::size_t end = u.value_cursor + total;
  if (u.sequential()) {
    bool close_run = false;
    std::int32_t new_count = k;
    if (u.typed()) {
      if (u.run_letter == letter) {
        // Neighbouring values of one letter share a run: 3 reals followed by a put of 2 give one
        // run of 5.
        new_count = u.run_count + k;
      } else if (u.run_letter != 'X') {
        // The length grows in steps of 5 from 0. At 55 one more token fits, making 60 and the zero
        // byte; at 60 a further token would pass the end of the room.
        if (u.descriptor_length > kDescriptorFull) return Status::Syntax;
        close_run = true;
      }
      // In an untyped file new_count is just k, so there the limit applies to a single call.
      if (new_count > kMaxRunCount) return Status::TooSmall;
    }
    // The body as it will be written: values, then the descriptor with the
    // run in use closed and its zero byte; its length is a signed 16-bit word.
    const std::size_t descriptor_bytes =
        u.typed() ? static_cast<std::size_t>(u.descriptor_length + (close_run ? kTokenSize : 0) + kTokenSize + 1) : 0;
    // Two doubles put first into a typed record need 16 bytes of values, 5 for their token and 1
    // for the zero byte, so a body of 22 is tested. Counting the token before it exists stops
    // values from filling the space that the descriptor will need.
    if (end + descriptor_bytes > static_cast<std::size_t>(kMaxBody)) return Status::TooSmall;
    if (end > u.buffer.size()) {
      try {
        // Resizing keeps the values already placed. It comes before the descriptor is touched, so
        // that running out of memory leaves the runs unchanged.
        u.buffer.resize(std::max(end, u.buffer.size() + total));
      } catch (const std::bad_alloc&) {
        return Status::NoMemory;
      }
    }
    if (u.typed()) {
      // The letter changed, so the old run becomes text with the count it reached, and the new run
      // starts with k.
      if (close_run) {
        std::string token;
        append_token(token, u.run_count, u.run_letter);
        std::memcpy(u.descriptor + u.descriptor_length, token.data(), token.size());
        u.descriptor_length += kTokenSize;
        u.descriptor[u.descriptor_length] = '\0';
      }
      u.run_letter = letter;
      u.run_count = new_count;
    }
  } else if (free_block(u)) {
    // The free block has no descriptor, even in a typed file: any mix of letters may go in as long
    // as it fits.
    if (end > static_cast<std::size_t>(kFreeBlockSize)) return Status::PastRecordEnd;
  } else if (u.typed()) {
    if (Status s = next_token(u); !ok(s)) return s;
    if (u.run_letter != letter) return Status::Mismatch;
    // One put must fit in what is left of a single run; it does not carry on into the next token.
    // With "003I 001R ", a put of 2 integers leaves 1, and another put of 2 is refused.
    if (u.run_count < k) return Status::TooSmall;
    if (end > u.buffer.size()) return Status::PastRecordEnd;
    u.run_count -= k;
  } else {
    if (end > static_cast<std::size_t>(u.record_length)) return Status::PastRecordEnd;
  }
  // Taken only now because the resize above may have moved the buffer.
  dest = u.buffer.data() + u.value_cursor;
  u.value_cursor = end;
  return Status::Ok;
}

// The end of the values a get may take.
std::size_t get_limit(const RecordUnit& u) {
  // The buffer may be longer than the record, since it keeps its size from an earlier, larger one.
  // The record length is therefore the real bound, and the buffer size is a second one.
  const std::size_t limit = free_block(u) ? static_cast<std::size_t>(kFreeBlockSize)
                                          : static_cast<std::size_t>(std::max(u.record_length, 0));
  return std::min(limit, u.buffer.size());
}

// Checks a get of k values of `letter` (the token only for S, whose size is
// known from its length byte).
Status check_get(RecordUnit& u, char letter, std::int32_t k) {
  // The free block and untyped records carry no type information, so there only the size limit
  // applies to a get.
  if (free_block(u) || !u.typed()) return Status::Ok;
  if (Status s = next_token(u); !ok(s)) return s;
  if (u.run_letter != letter || u.run_count < k) return Status::Mismatch;
  return Status::Ok;
}

// Letter and size are both checked before the run or the cursor changes, so a refused get can be
// repeated with other arguments.
Status reserve_get(RecordUnit& u, char letter, std::int32_t k, std::size_t total, const unsigned char*& src) {
  if (Status s = check_get(u, letter, k); !ok(s)) return s;
  const std::size_t end = u.value_cursor + total;
  if (end > get_limit(u)) return Status::PastRecordEnd;
  if (u.typed() && !free_block(u)) u.run_count -= k;
  src = u.buffer.data() + u.value_cursor;
  u.value_cursor = end;
  return Status::Ok;
}

}  // namespace

// ---- the record routines ----------------------------------------------------

namespace {

// Writes the buffer as direct record n (0: the free block's 128 bytes).
Status write_direct(RecordUnit& u, std::int32_t n) {
  const std::int64_t offset = direct_offset(u, n);
  const std::size_t size = n == 0 ? static_cast<std::size_t>(kFreeBlockSize) : static_cast<std::size_t>(u.record_length);
  if (Status s = record_write_bytes(u, offset, u.buffer.data(), size); !ok(s)) return s;
  u.record_position = offset + static_cast<std::int64_t>(size);
  // Only a record just past the last one extends the file; rewriting an existing record leaves
  // count and end word alone. The header changes in memory only here.
  if (n >= 1 && n == u.header.count + 1) {
    u.header.count = n;
    u.header.end_word += u.record_length;
  }
  u.position_state = 1;
  return Status::Ok;
}

// Closes the run in use, then writes length words, descriptor and values as one block at
// record_position, which must already be the end of the file's records.
Status flush_sequential(RecordUnit& u) {
  const std::size_t v = u.value_cursor;
  const std::int32_t previous = u.last_length;
  // A record without values has run letter X and gets no token; its descriptor is only the zero
  // byte.
  if (u.typed() && u.run_letter != 'X') {
    if (u.descriptor_length > kDescriptorFull) return Status::Syntax;
    std::string token;
    append_token(token, u.run_count, u.run_letter);
    std::memcpy(u.descriptor + u.descriptor_length, token.data(), token.size());
    u.descriptor_length += kTokenSize;
    u.descriptor[u.descriptor_length] = '\0';
    u.run_letter = 'X';
    u.run_count = 0;
  }
  const std::size_t d = u.typed() ? static_cast<std::size_t>(u.descriptor_length) + 1 : 0;
  // Three integers give the text "003I " with its zero byte, 6 bytes, and 12 bytes of values: a
  // body of 18 and a block of 22 with the two length words.
  const std::size_t body = v + d;
  if (body > static_cast<std::size_t>(kMaxBody) || v > u.buffer.size()) return Status::TooSmall;
  std::vector<unsigned char> bytes;
  try {
    bytes.resize(4 + body);
  } catch (const std::bad_alloc&) {
    return Status::NoMemory;
  }
  store_u16(bytes.data(), static_cast<std::uint16_t>(body), u.swapped);
  store_u16(bytes.data() + 2, static_cast<std::uint16_t>(previous), u.swapped);
  if (d > 0) std::memcpy(bytes.data() + 4, u.descriptor, d);   // the text and its zero byte
  if (v > 0) std::memcpy(bytes.data() + 4 + d, u.buffer.data(), v);
  if (Status s = record_write_bytes(u, u.record_position, bytes.data(), bytes.size()); !ok(s)) return s;
  // The header moves only once the record is on disk.
  u.header.end_word = static_cast<std::int32_t>(u.record_position);
  // In an empty file the block of 22 bytes starts at 160 and the position moves on to 182.
  u.record_position += static_cast<std::int64_t>(bytes.size());
  u.previous_length = previous;
  u.body_length = static_cast<std::int32_t>(body);
  u.last_length = static_cast<std::int32_t>(body);
  u.header.count += 1;
  u.position_state = 1;
  return Status::Ok;
}

// Places a sequential unit past its last record, whatever it read or was
// moved to before: a new record never lands over an existing one.
Status seek_sequential_end(RecordUnit& u) {
  // An empty file has no last record to look at, so writing starts at the first word with a
  // previous length of 0.
  std::int64_t position = u.header.first_word;
  std::int32_t last = 0;
  if (u.header.count != 0) {
    std::int32_t previous = 0;
    if (Status s = record_read_frame(u, u.header.end_word, last, previous); !ok(s)) return s;
    // The end word names the header of the last record, not the end of the file, so its body
    // length has to be read first. A last record at 160 with a body of 18 gives 160 + 4 + 18 =
    // 182.
    position = static_cast<std::int64_t>(u.header.end_word) + 4 + last;
  }
  u.record_position = position;
  u.last_length = last;
  // begin_next adds 1 to this, which gives the new record the number after the last one.
  u.current_record = u.header.count;
  u.position_state = 2;
  return Status::Ok;
}

// X matches no type letter, so the next sequential put starts a new run, and count 0 makes
// next_token start at the first token. The descriptor text is kept, as a direct file uses the same
// one for all its records.
void reset_runs(RecordUnit& u) {
  u.descriptor_cursor = 0;
  u.run_count = 0;
  u.run_letter = 'X';
}

// The copy does not enlarge the buffer, which must already hold at least L bytes.
void start_from_template(RecordUnit& u) {
  std::copy(u.record_template.begin(), u.record_template.end(), u.buffer.begin());
}

Status begin_next(RecordUnit& u) {
  if (!u.open) return Status::NotOpen;
  if (u.mode == 1) return Status::BadMode;
  // A record begun earlier is written only now, when its values are complete. This must come
  // before the position moves, because the write uses the current number and position.
  if (u.pending) {
    if (Status s = record_flush(u); !ok(s)) return s;
  }
  if (u.sequential()) {
    if (Status s = seek_sequential_end(u); !ok(s)) return s;
    u.current_record += 1;
    u.descriptor_length = 0;
    u.descriptor[0] = '\0';
  } else {
    // For a direct file "next" means after the current record, not after the last: following a
    // read of record 3 this begins record 4, even if that one exists.
    u.current_record += 1;
    start_from_template(u);
    u.record_position = direct_offset(u, u.current_record);
  }
  u.value_cursor = 0;
  u.pending = true;
  reset_runs(u);
  return Status::Ok;
}

Status begin_numbered(RecordUnit& u, std::int32_t n) {
  if (!u.open) return Status::NotOpen;
  if (u.mode == 1 || u.sequential()) return Status::BadMode;
  if (u.pending) {
    if (Status s = record_flush(u); !ok(s)) return s;
  }
  // The template goes in first because the gap records below are written straight from this
  // buffer.
  start_from_template(u);
  if (n < 0) return Status::EndOfFile;
  if (n == 0) {
    u.current_record = 0;
    u.record_position = direct_offset(u, 0);
    // The block is longer than a short record's template: with L = 16, bytes 16 to 127 would
    // otherwise keep whatever the buffer held before.
    if (u.record_template.size() < static_cast<std::size_t>(kFreeBlockSize)) {
      std::fill(u.buffer.begin() + static_cast<std::ptrdiff_t>(u.record_template.size()),
                u.buffer.begin() + kFreeBlockSize, 0);
    }
  } else {
    // Refused before anything is written when record n would end past a
    // 32-bit offset.
    if (direct_offset(u, n) + u.record_length > std::numeric_limits<std::int32_t>::max()) {
      return Status::WriteError;
    }
    // The records of a gap are written as the template.
    while (u.header.count < n - 1) {
      // With 4 records and n = 7 this writes 5 and 6. write_direct raises the count each time,
      // which ends the loop; record 7 itself stays in the buffer until it is flushed.
      u.current_record = u.header.count + 1;
      if (Status s = write_direct(u, u.current_record); !ok(s)) return s;
    }
    u.current_record = n;
    u.record_position = direct_offset(u, n);
    u.position_state = 2;
  }
  u.value_cursor = 0;
  u.pending = true;
  reset_runs(u);
  return Status::Ok;
}

Status read_next(RecordUnit& u) {
  if (!u.open) return Status::NotOpen;
  // read_numbered sets the current record to -1 for the free block, which passes this test even
  // when the file has no records.
  if (u.current_record >= u.header.count) return Status::EndOfFile;
  if (u.pending) {
    if (Status s = record_flush(u); !ok(s)) return s;
  }
  if (u.position_state == 1) u.position_state = 2;
  if (u.sequential()) {
    std::int32_t b = 0;
    std::int32_t previous = 0;
    if (Status s = record_read_frame(u, u.record_position, b, previous); !ok(s)) return s;
    // The buffer only grows here. Its old content need not be kept, as the body is read over it.
    if (u.buffer.size() < static_cast<std::size_t>(b)) {
      try {
        u.buffer.assign(static_cast<std::size_t>(b) + 4, 0);
      } catch (const std::bad_alloc&) {
        return Status::NoMemory;
      }
    }
    if (Status s = record_read_bytes(u, u.record_position + 4, u.buffer.data(), static_cast<std::size_t>(b)); !ok(s)) {
      return s;
    }
    std::size_t cursor = 0;
    if (u.typed()) {
      // The descriptor ends at a zero byte inside the body and the room.
      const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(b), kDescriptorRoom);
      // The search stops at the end of the body or of the 64-byte room, whichever is nearer, so
      // the copy below fits the descriptor including its zero byte.
      const auto* nul = static_cast<const unsigned char*>(std::memchr(u.buffer.data(), 0, room));
      if (nul == nullptr) return Status::ReadError;
      const auto d = static_cast<std::size_t>(nul - u.buffer.data());
      std::memcpy(u.descriptor, u.buffer.data(), d + 1);
      u.descriptor_length = static_cast<std::int32_t>(d);
      // Values start behind the zero byte: a text of 5 characters puts the cursor at 6.
      cursor = d + 1;
    } else {
      u.descriptor_length = 0;
      u.descriptor[0] = '\0';
    }
    u.last_length = b;
    u.body_length = b;
    u.previous_length = previous;
    u.record_position += 4 + b;
    // This is the whole body with its descriptor, which suits get_limit because the cursor also
    // counts from the start of the body.
    u.record_length = b;
    u.value_cursor = cursor;
  } else if (u.current_record == -1) {
    const std::int64_t offset = direct_offset(u, 0);
    if (Status s = record_read_bytes(u, offset, u.buffer.data(), kFreeBlockSize); !ok(s)) return s;
    u.record_position = offset + kFreeBlockSize;
    u.value_cursor = 0;
  } else {
    const std::int64_t offset = direct_offset(u, u.current_record + 1);
    const auto size = static_cast<std::size_t>(u.record_length);
    if (Status s = record_read_bytes(u, offset, u.buffer.data(), size); !ok(s)) return s;
    u.record_position = offset + u.record_length;
    u.value_cursor = 0;
  }
  reset_runs(u);
  u.position_state = 0;
  // The number moves only after a successful read. For the free block it goes from -1 to 0, the
  // value by which free_block recognises it.
  u.current_record += 1;
  return Status::Ok;
}

Status read_numbered(RecordUnit& u, std::int32_t n) {
  if (!u.open) return Status::NotOpen;
  if (u.sequential()) return Status::BadMode;
  if (u.pending) {
    // Flushing first lets a record that was just added count in the range test below.
    if (Status s = record_flush(u); !ok(s)) return s;
  }
  if (n == 0) {
    u.current_record = -1;
    u.record_position = direct_offset(u, 0);
    return read_next(u);
  }
  if (n < 0 || n > u.header.count) return Status::EndOfFile;
  // read_next reads the record after the current one, so the unit is placed one before n.
  u.current_record = n - 1;
  u.record_position = direct_offset(u, n);
  u.position_state = 2;
  return read_next(u);
}

// Runs an entry routine: the unit becomes current with the status as its
// target; the status ends as the unit error.
template <typename F>
void entry(std::int32_t unit, std::int32_t& status, F body) {
  RecordUnit* u = record_unit_state(unit);
  if (u == nullptr) {
    // With no current unit, the puts and gets that follow do nothing instead of reaching the unit
    // used before.
    record_set_current(nullptr, nullptr);
    status = code(Status::NoUnit);
    return;
  }
  record_set_current(u, &status);
  Status s = Status::Ok;
  // Running out of memory inside a routine becomes a status here, so the exception does not reach
  // the caller.
  try {
    s = body(*u);
  } catch (const std::bad_alloc&) {
    s = Status::NoMemory;
  }
  if (!ok(s)) record_fail(*u, s);
  status = u->unit_error;
}

}  // namespace

// Callers test pending first. For a direct file current_record must still be the number of the
// record that was begun, as it decides where the buffer goes.
Status record_flush(RecordUnit& u) {
  u.pending = false;
  if (u.position_state == 0) u.position_state = 2;
  if (u.sequential()) return flush_sequential(u);
  return write_direct(u, u.current_record);
}

void record_begin_next(const std::int32_t& unit, std::int32_t& status) {
  entry(unit, status, [](RecordUnit& u) { return begin_next(u); });
}

void record_begin_numbered(const std::int32_t& unit, const std::int32_t& n, std::int32_t& status) {
  // Copied by value so that the body sees the number passed in, even if n shares its storage with
  // something changed on entry.
  const std::int32_t record = n;
  entry(unit, status, [record](RecordUnit& u) { return begin_numbered(u, record); });
}

void record_read_next(const std::int32_t& unit, std::int32_t& status) {
  entry(unit, status, [](RecordUnit& u) { return read_next(u); });
}

void record_read_numbered(const std::int32_t& unit, const std::int32_t& n, std::int32_t& status) {
  const std::int32_t record = n;
  entry(unit, status, [record](RecordUnit& u) { return read_numbered(u, record); });
}

// ---- the put and get families ------------------------------------------------

namespace {

// Puts and gets name no unit; they work on the one chosen by the last entry routine. When there is
// none, or it has been closed, they return without any status.
RecordUnit* current_open() {
  RecordUnit* u = record_current_unit();
  return u != nullptr && u->open ? u : nullptr;
}

void encode(char letter, unsigned char* p, const void* value, bool swapped) {
  switch (letter) {
    // Only the lowest bit decides: 2 is stored as 0 and -1 as 1. Reading is wider, as decode takes
    // any byte other than 0 as 1.
    case 'L': *p = (*static_cast<const std::int32_t*>(value) & 1) != 0 ? 1 : 0; break;
    // The bits of the number are reordered, not its value, so the pattern is preserved exactly in
    // either byte order.
    case 'R': store_u32(p, std::bit_cast<std::uint32_t>(*static_cast<const float*>(value)), swapped); break;
    case 'D': store_u64(p, std::bit_cast<std::uint64_t>(*static_cast<const double*>(value)), swapped); break;
    case 'I': store_u32(p, static_cast<std::uint32_t>(*static_cast<const std::int32_t*>(value)), swapped); break;
    case 'W': store_u16(p, static_cast<std::uint16_t>(*static_cast<const std::int16_t*>(value)), swapped); break;
    default: *p = static_cast<unsigned char>(*static_cast<const char*>(value)); break;
  }
}

void decode(char letter, const unsigned char* p, void* value, bool swapped) {
  switch (letter) {
    case 'L': *static_cast<std::int32_t*>(value) = *p != 0 ? 1 : 0; break;
    case 'R': *static_cast<float*>(value) = std::bit_cast<float>(load_u32(p, swapped)); break;
    case 'D': *static_cast<double*>(value) = std::bit_cast<double>(load_u64(p, swapped)); break;
    case 'I': *static_cast<std::int32_t*>(value) = static_cast<std::int32_t>(load_u32(p, swapped)); break;
    case 'W': *static_cast<std::int16_t*>(value) = static_cast<std::int16_t>(load_u16(p, swapped)); break;
    default: *static_cast<char*>(value) = static_cast<char>(*p); break;
  }
}

// Puts n values of one letter from an array of T.
template <char Letter, typename T>
void put_values(std::int32_t n, const T* values) {
  RecordUnit* u = current_open();
  if (u == nullptr || n <= 0 || values == nullptr) return;
  const std::size_t size = static_cast<std::size_t>(value_size(Letter));
  unsigned char* dest = nullptr;
  // Room for all n values is reserved in one step. The encoding after it cannot fail, so an array
  // is stored whole or not at all.
  if (Status s = reserve_put(*u, Letter, n, size * static_cast<std::size_t>(n), dest); !ok(s)) {
    record_fail(*u, s);
    return;
  }
  for (std::int32_t i = 0; i < n; ++i) encode(Letter, dest + static_cast<std::size_t>(i) * size, values + i, u->swapped);
}

// Gets n values of one letter into an array of T.
template <char Letter, typename T>
void get_values(std::int32_t n, T* values) {
  RecordUnit* u = current_open();
  if (u == nullptr || n <= 0 || values == nullptr) return;
  const std::size_t size = static_cast<std::size_t>(value_size(Letter));
  const unsigned char* src = nullptr;
  if (Status s = reserve_get(*u, Letter, n, size * static_cast<std::size_t>(n), src); !ok(s)) {
    record_fail(*u, s);
    return;
  }
  for (std::int32_t i = 0; i < n; ++i) decode(Letter, src + static_cast<std::size_t>(i) * size, values + i, u->swapped);
}

}  // namespace

void record_put_logical(const std::int32_t& value) { put_values<'L'>(1, &value); }
void record_put_real(const float& value) { put_values<'R'>(1, &value); }
void record_put_double(const double& value) { put_values<'D'>(1, &value); }
void record_put_int(const std::int32_t& value) { put_values<'I'>(1, &value); }
void record_put_short(const std::int16_t& value) { put_values<'W'>(1, &value); }
// Only the first character of the field is stored, whatever its length.
void record_put_char(const char* field, const std::int32_t& len) {
  if (len >= 1) put_values<'C'>(1, field);
}
void record_put_logicals(const std::int32_t& n, const std::int32_t* values) { put_values<'L'>(n, values); }
void record_put_reals(const std::int32_t& n, const float* values) { put_values<'R'>(n, values); }
void record_put_doubles(const std::int32_t& n, const double* values) { put_values<'D'>(n, values); }
void record_put_ints(const std::int32_t& n, const std::int32_t* values) { put_values<'I'>(n, values); }
void record_put_shorts(const std::int32_t& n, const std::int16_t* values) { put_values<'W'>(n, values); }
// The field length is the number of values, so trailing blanks are stored too, unlike in
// record_put_string.
void record_put_chars(const char* field, const std::int32_t& len) { put_values<'C'>(len, field); }

// Stores one length byte and the text without its trailing blanks and control characters. A field
// of 4 holding "AB" and two blanks takes 3 bytes: 2, A, B. In a typed record the string counts as
// one S value, whatever its length.
void record_put_string(const char* field, const std::int32_t& len) {
  RecordUnit* u = current_open();
  if (u == nullptr) return;
  // The length must fit in one byte. The field is measured before trimming, so a field of 300 is
  // refused even if its text is short.
  if (len > 255) {
    record_fail(*u, Status::TooSmall);
    return;
  }
  std::int32_t m = std::max(len, 0);
  while (m > 0 && static_cast<unsigned char>(field[m - 1]) <= 32) --m;
  unsigned char* dest = nullptr;
  if (Status s = reserve_put(*u, 'S', 1, 1 + static_cast<std::size_t>(m), dest); !ok(s)) {
    record_fail(*u, s);
    return;
  }
  dest[0] = static_cast<unsigned char>(m);
  if (m > 0) std::memcpy(dest + 1, field, static_cast<std::size_t>(m));
}

void record_get_logical(std::int32_t& value) { get_values<'L'>(1, &value); }
void record_get_real(float& value) { get_values<'R'>(1, &value); }
void record_get_double(double& value) { get_values<'D'>(1, &value); }
void record_get_int(std::int32_t& value) { get_values<'I'>(1, &value); }
void record_get_short(std::int16_t& value) { get_values<'W'>(1, &value); }
void record_get_char(char* field, const std::int32_t& len) {
  if (len >= 1) get_values<'C'>(1, field);
}
void record_get_logicals(const std::int32_t& n, std::int32_t* values) { get_values<'L'>(n, values); }
void record_get_reals(const std::int32_t& n, float* values) { get_values<'R'>(n, values); }
void record_get_doubles(const std::int32_t& n, double* values) { get_values<'D'>(n, values); }
void record_get_ints(const std::int32_t& n, std::int32_t* values) { get_values<'I'>(n, values); }
void record_get_shorts(const std::int32_t& n, std::int16_t* values) { get_values<'W'>(n, values); }
void record_get_chars(char* field, const std::int32_t& len) { get_values<'C'>(len, field); }

// The size of a string is known only from its length byte, so this cannot go through reserve_get.
// It checks the type, then that the length byte lies inside the record, then that the text does.
void record_get_string(char* field, const std::int32_t& len) {
  RecordUnit* u = current_open();
  if (u == nullptr) return;
  const std::size_t f = static_cast<std::size_t>(std::max(len, 0));
  Status s = check_get(*u, 'S', 1);
  const std::size_t limit = get_limit(*u);
  if (ok(s) && u->value_cursor + 1 > limit) s = Status::PastRecordEnd;
  std::size_t m = 0;
  if (ok(s)) {
    m = u->buffer[u->value_cursor];
    if (u->value_cursor + 1 + m > limit) s = Status::PastRecordEnd;
  }
  if (!ok(s)) {
    record_fail(*u, s);
    return;
  }
  if (u->typed() && !free_block(*u)) u->run_count -= 1;
  const unsigned char* src = u->buffer.data() + u->value_cursor + 1;
  const std::size_t copied = std::min(m, f);
  if (copied > 0) std::memcpy(field, src, copied);
  // A field longer than the text is filled up with blanks, which restores what record_put_string
  // trimmed.
  if (f > copied) std::memset(field + copied, ' ', f - copied);
  // The cursor passes the full stored text even when the field took only part of it, so the next
  // get starts at the next value.
  u->value_cursor += 1 + m;
  // A text of 5 in a field of 3 delivers the first 3 characters and counts as taken; the failure
  // reports the cut.
  if (m > f) record_fail(*u, Status::TooSmall);
}

}  // namespace records
