// Record files: the binary file format of the library and the record units
// that name open files.
//
// A record file is a 160-byte header followed either by variable-length
// records (sequential organisation) or by fixed-length numbered records after
// a descriptor and a 128-byte free block (direct organisation). The file keeps
// the byte order it was created in: a file whose tag reads reversed is read
// and updated in its own order, never converted. Files made here are little
// endian; "swapped" below means a file found big endian.
//
// Header (every word 32 bits, in the file's byte order):
//   0 tag "KRVL" (0x4C56524B)   4 -1   8 end word   12 first word
//   16 record count   20 0   24..151 title   152, 153 = 1
//   154 organisation (1 sequential, 0 direct)   155 typed   156 closed at exit
//   157..159 padding
// Sequential record: int16 body length, int16 previous body length, body
// (typed: descriptor text, a zero byte, then the values). End word: offset of
// the last record's 4-byte header (160 while empty).
// Direct file: header, descriptor and a zero byte (typed), free block of 128
// bytes at F = first word, record n at F + 128 + (n - 1) * L. End word:
// F + 128 + count * L.
//
// Units live in chunks of 16 slots, made on demand, most recently made first.
// The exit handler that closes every open unit is registered with the exit
// registry when the first chunk is made, whatever routine makes it.
//
// Status convention: `fbopens`, `fbopend` and `kfbopend` write the caller's
// status only on failure; callers set it to 0 first. A successful open makes
// the unit the current record unit and the status variable its status target
// (see records/recvalues.h). The caller's status variable must stay alive
// while it is the target of an open unit.
//
// Divisions of recfile.cpp: byte order and header image, file access of a
// unit, unit table, opens, expanded open and delete, close and exit.
#pragma once

#include "services/bytes.h"
#include "services/platform.h"
#include "services/status.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace records {

using services::Status;

/// Header size and the offsets inside it.
inline constexpr std::int32_t kHeaderSize = 160;
inline constexpr std::uint32_t kRecordTag = 0x4C56524Bu;   // "KRVL" least significant byte first
inline constexpr std::int32_t kFreeBlockSize = 128;
inline constexpr std::int32_t kNameMax = 127;
inline constexpr std::int32_t kSlotsPerChunk = 16;
/// Descriptor text room: at most 63 characters and a zero byte.
inline constexpr std::int32_t kDescriptorRoom = 64;
/// Largest sequential body (signed 16-bit length).
inline constexpr std::int32_t kMaxBody = 32767;

enum : std::uint8_t { kOrgDirect = 0, kOrgSequential = 1 };

/// The header image: the six words in the machine's order, the other bytes
/// as the file holds them (offset 24 onwards).
struct RecordHeader {
  std::int32_t tag = static_cast<std::int32_t>(kRecordTag);
  std::int32_t minus_one = -1;
  std::int32_t end_word = 0;
  std::int32_t first_word = 0;
  std::int32_t count = 0;
  std::int32_t zero_word = 0;
  unsigned char tail[kHeaderSize - 24] = {};   // title, 152..159

  unsigned char& byte(int offset) { return tail[offset - 24]; }
  unsigned char byte(int offset) const { return tail[offset - 24]; }
  bool sequential() const { return byte(154) == kOrgSequential; }
  bool typed() const { return byte(155) != 0; }
};

/// The state of one record unit. Fields are public for the record routines
/// of this subsystem (values, typed sequential records); other code goes
/// through the routines.
struct RecordUnit {
  // flags
  bool open = false;
  bool swapped = false;   // the file's tag reads reversed: big endian
  bool pending = false;   // a record has been begun for writing and not written
  std::uint8_t mode = 0;  // 1 read, 2 create, 3 update
  std::int32_t unit_error = 0;
  std::int32_t* status_target = nullptr;

  services::os::File file;
  std::string name;
  RecordHeader header;

  // Offset just past the current record (past the free block for record 0).
  std::int64_t record_position = 0;
  // Current record; 0 the free block of a direct file, -1 while it is read.
  std::int32_t current_record = 0;
  // 0 after a read, 1 after a write, 2 after a seek.
  std::int32_t position_state = 0;
  // Sequential body lengths: the record read or written, the one before it,
  // and the length the next record written carries as its previous length.
  std::int32_t body_length = 0;
  std::int32_t previous_length = 0;
  std::int32_t last_length = 0;

  // Record buffer (its size is the capacity) and the next value in it. For a
  // sequential record being written, value_cursor is the number of value
  // bytes that the write stores.
  std::vector<unsigned char> buffer;
  std::size_t value_cursor = 0;
  // Direct files: L bytes of undefined values.
  std::vector<unsigned char> record_template;

  // Descriptor text (zero-terminated), its length and the next token.
  char descriptor[kDescriptorRoom] = {};
  std::int32_t descriptor_length = 0;
  std::int32_t descriptor_cursor = 0;
  // Run in use: letter ('X' when none) and remaining or accumulated count.
  char run_letter = 'X';
  std::int32_t run_count = 0;
  // L for a direct file; body length of the record just read (sequential).
  std::int32_t record_length = 0;

  // Read-ahead of a unit opened for reading (mode 1 never writes).
  std::vector<unsigned char> cache;
  std::int64_t cache_start = 0;
  std::size_t cache_size = 0;

  bool sequential() const { return header.sequential(); }
  bool typed() const { return header.typed(); }
};

// ---- byte order ---------------------------------------------------------
// Values in the file's order: least significant byte first, or reversed in a
// swapped file.

inline std::uint16_t load_u16(const unsigned char* p, bool swapped) {
  return swapped ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void store_u16(unsigned char* p, std::uint16_t v, bool swapped) {
  const auto lo = static_cast<unsigned char>(v);
  const auto hi = static_cast<unsigned char>(v >> 8);
  p[0] = swapped ? hi : lo;
  p[1] = swapped ? lo : hi;
}
inline std::uint32_t load_u32(const unsigned char* p, bool swapped) {
  return swapped ? services::get_u32be(p) : services::get_u32le(p);
}
inline void store_u32(unsigned char* p, std::uint32_t v, bool swapped) {
  if (swapped) {
    services::put_u32be(p, v);
  } else {
    services::put_u32le(p, v);
  }
}
inline std::uint64_t load_u64(const unsigned char* p, bool swapped) {
  const std::uint64_t a = load_u32(p, swapped);
  const std::uint64_t b = load_u32(p + 4, swapped);
  return swapped ? (a << 32) | b : (b << 32) | a;
}
inline void store_u64(unsigned char* p, std::uint64_t v, bool swapped) {
  const auto lo = static_cast<std::uint32_t>(v);
  const auto hi = static_cast<std::uint32_t>(v >> 32);
  store_u32(p, swapped ? hi : lo, swapped);
  store_u32(p + 4, swapped ? lo : hi, swapped);
}

// ---- fixed routines -----------------------------------------------------

/// Opens or creates a sequential record file on a unit (0: a free unit,
/// returned); mode 1 read, 2 create, 3 update (positioned past the last record).
void fbopens(std::int32_t& unit, const char* name, const std::int32_t& name_len,
             const std::int32_t& mode, std::int32_t& status);
/// Opens or creates a direct record file with the given record descriptor.
void fbopend(std::int32_t& unit, const char* name, const std::int32_t& name_len,
             const std::int32_t& mode, const char* descriptor, const std::int32_t& descriptor_len,
             std::int32_t& status);
/// Expands and resolves the name, then opens it as `fbopend` does; a name
/// whose expansion fails opens nothing and gives the expansion's status.
void kfbopend(std::int32_t& unit, const char* name, const std::int32_t& name_len,
              const std::int32_t& mode, const char* descriptor, const std::int32_t& descriptor_len,
              std::int32_t& status);
/// Expands and resolves the name, then deletes the file (-21 when it cannot);
/// a name whose expansion fails deletes nothing and gives the expansion's status.
void kfbdel(const char* name, const std::int32_t& name_len, std::int32_t& status);

/// State of a unit, making its chunk when needed; null below 1 or without memory.
RecordUnit* record_unit_state(std::int32_t unit);
/// Number of records of the file open on a unit (the header's count, with the
/// records written since the open): -11 for a unit without state, -12 for a
/// unit that is not open. Makes no chunk.
std::int32_t record_file_count(std::int32_t unit);
/// First free unit in scan order, or -41.
std::int32_t record_unit_free();
/// Field form: the unit and status 0, or unit 0 and the failure code.
void record_unit_free_f(std::int32_t& unit, std::int32_t& status);

/// Closes one unit: writes its pending record (a failure keeps the unit open),
/// rewrites the header of a unit opened to write (-26 when that fails; the
/// unit is closed all the same).
Status record_file_close(std::int32_t unit);
/// Field form of `record_file_close`.
void record_file_close_f(const std::int32_t& unit, std::int32_t& status);
/// Closes every open unit, marking each closed at exit; the exit handler.
void record_files_close_all();
/// Field form of `record_files_close_all`.
void record_files_close_all_f();
/// Ends the process with exit status 1 after the exit handlers.
[[noreturn]] void record_exit();

// ---- shared with the value and typed-record routines ---------------------

/// The current record unit (named by the last entry routine), or null.
RecordUnit* record_current_unit();
/// Makes the unit current and the status variable its target (either may be null).
void record_set_current(RecordUnit* unit, std::int32_t* status_target);
/// Stores a failure into the unit error and the status target.
void record_fail(RecordUnit& unit, Status failure);

/// Reads n bytes at the offset; fewer gives -25.
Status record_read_bytes(RecordUnit& unit, std::int64_t offset, void* buf, std::size_t n);
/// Writes n bytes at the offset; -26 when it fails or would pass a 32-bit offset.
Status record_write_bytes(RecordUnit& unit, std::int64_t offset, const void* buf, std::size_t n);
/// Reads a sequential record's 4-byte header in the file's order; a body
/// length of 0 or less (a damaged chain) gives -25.
Status record_read_frame(RecordUnit& unit, std::int64_t offset, std::int32_t& body,
                         std::int32_t& previous);

/// The header image as the file holds it (words in the file's order).
void encode_header(const RecordHeader& header, bool swapped, unsigned char out[kHeaderSize]);
/// Offset of direct record n (n >= 1) or of the free block (n = 0).
std::int64_t direct_offset(const RecordUnit& unit, std::int32_t n);

/// Creates a typed sequential file without records whole: its header is
/// written under a scratch name and renamed over the name, so that no reader
/// and no kill ever meets a file shorter than its header. -22 when it cannot
/// be made (the old file, if any, stays as it was).
Status record_file_create_whole(std::string_view name);

namespace recfile {
/// Test only: closes every unit without marking or rewriting it and forgets the table.
void reset_for_tests();
}  // namespace recfile

}  // namespace records
