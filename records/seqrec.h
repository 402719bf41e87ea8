// Typed sequential records: the keyed records of the zone file and the tool
// journals, read and rewritten one at a time in a typed sequential record
// file opened with `fbopens`.
//
// A record's body is its normalised descriptor ("%03d%c " tokens, runs not
// merged), a zero byte, then the packed values. An S value is a length byte
// and every character of the given text; the length byte leaves out the
// trailing characters of code 1, which pad the record so that a later,
// longer text can be written over it in place. A reader takes only the
// counted characters, so a padded S value stands last in its record.
//
// Every routine walks from the first record; none relies on the position an
// earlier call left. A record rewritten in place keeps its body length and
// its previous-length field; the records after it, the header's end word and
// its count are never changed by a rewrite.
//
// Values travel as typed lists (`RecordOut` for reads, `RecordIn` for
// writes), one element per value of the descriptor in its order: a list
// that does not match the descriptor, in count or in letter, gives -31 and
// nothing is read or written.
//
// Status convention: `record_read` and `record_write` set the status to 0
// first and store only failures; `record_seek` and `record_seek_end` store
// only failures. Each makes the unit the current record unit and its status
// argument the status target (see records/recvalues.h); the variable must
// stay alive while it is the target of an open unit. `record_value_room`
// leaves the unit without a status target.
#pragma once

#include "records/recfile.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace records {

/// Room of a normalised descriptor: 12 tokens of 5 characters and a zero byte fit.
inline constexpr std::int32_t kNormalisedRoom = 64;

/// One destination of a value read from a typed record: the descriptor
/// letter it takes and where it goes. Made by the out_* functions below.
struct RecordOut {
  char letter = 'X';
  void* address = nullptr;
  std::size_t capacity = 0;   // S: bytes at the address, the zero byte included
};

/// Logical: 1 or 0 into a 4-byte logical.
inline RecordOut out_logical(std::int32_t& v) { return {'L', &v, sizeof v}; }
inline RecordOut out_char(char& v) { return {'C', &v, 1}; }
inline RecordOut out_short(std::int16_t& v) { return {'W', &v, sizeof v}; }
inline RecordOut out_int(std::int32_t& v) { return {'I', &v, sizeof v}; }
inline RecordOut out_real(float& v) { return {'R', &v, sizeof v}; }
inline RecordOut out_double(double& v) { return {'D', &v, sizeof v}; }
/// Counted string into a buffer of `capacity` bytes: its characters and a
/// zero byte; a longer string is cut to capacity - 1 characters and gives -32.
inline RecordOut out_string(char* text, std::size_t capacity) { return {'S', text, capacity}; }

/// One value written into a typed record: the descriptor letter it fills and
/// where it is. Made by the in_* functions below.
struct RecordIn {
  char letter = 'X';
  const void* address = nullptr;
  std::size_t length = 0;   // S: characters of the text, padding included
};

/// Logical: only the lowest bit is stored.
inline RecordIn in_logical(const std::int32_t& v) { return {'L', &v, sizeof v}; }
inline RecordIn in_char(const char& v) { return {'C', &v, 1}; }
inline RecordIn in_short(const std::int16_t& v) { return {'W', &v, sizeof v}; }
inline RecordIn in_int(const std::int32_t& v) { return {'I', &v, sizeof v}; }
inline RecordIn in_real(const float& v) { return {'R', &v, sizeof v}; }
inline RecordIn in_double(const double& v) { return {'D', &v, sizeof v}; }
/// Text, trailing characters of code 1 included as padding (not counted by
/// the length byte, but written); the counted part is at most 255 characters.
inline RecordIn in_string(std::string_view text) { return {'S', text.data(), text.size()}; }

// ---- fixed routines -----------------------------------------------------

/// Writes the "%03d%c " form of a descriptor ("1C,2C,S" gives "001C 002C
/// 001S ") into `out` (at least 64 characters) and returns `out`. Tokens
/// split at blanks and commas; a count of none or 0 means 1; the letter is
/// the token's first of L C I W R D S. A token without a letter or with a
/// count over 999 gives -31, a thirteenth token -32, into the current record
/// unit's error and status target; the output then holds the tokens before it.
char* descriptor_normalise(std::string_view text, char* out);

/// Places the unit on the 4-byte header of record n (1 to the count; any
/// other n gives -25); -23 when the walk meets a record of body length 0.
void record_seek(const std::int32_t& unit, const std::int32_t& n, std::int32_t& status);

/// Reads record n and hands its values out; -31 when the stored descriptor
/// is not the requested one (nothing handed out). A value that cannot be
/// taken stores its code; the others are still handed out.
void record_read(const std::int32_t& unit, const std::int32_t& n, std::string_view descriptor,
                 std::int32_t& status, std::span<const RecordOut> values);
void record_read(const std::int32_t& unit, const std::int32_t& n, std::string_view descriptor,
                 std::int32_t& status, std::initializer_list<RecordOut> values);

/// Writes a record: n >= 1 rewrites record n in place (a descriptor of the
/// same length, -33 otherwise; values within its room, -32 otherwise); n <= 0
/// appends after the last record and returns the new record's number in n.
/// A failure writes nothing and leaves n as it was.
void record_write(const std::int32_t& unit, std::int32_t& n, std::string_view descriptor, std::int32_t& status,
                  std::span<const RecordIn> values);
void record_write(const std::int32_t& unit, std::int32_t& n, std::string_view descriptor, std::int32_t& status,
                  std::initializer_list<RecordIn> values);

/// Places the unit past its last record (the count's), ready to append.
void record_seek_end(const std::int32_t& unit, std::int32_t& status);

/// The value room of record n: body length - descriptor length - 4 (the
/// bytes after a status character and a two-character key), or a failure
/// code (-25 for a record that does not exist or cannot be read).
void record_value_room(const std::int32_t& unit, const std::int32_t& n, std::int32_t& room);

}  // namespace records
