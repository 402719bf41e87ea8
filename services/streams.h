// Text streams: byte streams held in 100 numbered slots, read and written a
// whole line at a time. Written lines end with carriage return and line feed;
// nothing translates line ends. Every failure comes back as a status
// (services::Status codes): nothing is printed, nothing is fatal.
//
// Modes by |mode|: 0 read and write an existing file, 1 read an existing
// file, 2 create or truncate for reading and writing, 3 append (creating when
// missing) with reading allowed. File names are used as given (resolved).
#pragma once

#include <cstdint>

namespace services {

inline constexpr std::int32_t kStreamSlots = 100;
/// Longest name, and longest line the field form writes.
inline constexpr std::int32_t kStreamNameMax = 1024;
/// Buffer of the field form's reads: lines of up to 1,023 characters.
inline constexpr std::int32_t kStreamLineBuffer = 1024;

/// Opens the field's name without its trailing blanks (" " when blank) in `mode`.
void stream_open(std::int32_t& slot, const char* name, std::int32_t name_len, const std::int32_t& mode,
                 std::int32_t& status);
/// Opens the file in the mode of |mode| into the lowest free slot: status 0;
/// -13 (slot -1) when |mode| is 4 or more; -11 (slot -1, file left untouched)
/// when every slot is taken; -22 in mode 2 and -12 in the others (slot -1)
/// when the file cannot be opened (a blank name or one longer than 1,024
/// characters never opens).
void stream_open_c(std::int32_t& slot, const char* name, const std::int32_t& mode, std::int32_t& status);
/// Reads one line (at most 1,023 characters) into the field, blank-padded.
void stream_read_line(const std::int32_t& slot, char* text, std::int32_t text_len, std::int32_t& status);
/// Reads one line into `buffer` of `size` bytes as a terminated text, without
/// its line end: 0; -42 when size - 1 bytes came without a line feed (the rest
/// stays for the next read); -23 at the end of the file (empty text); -25 for
/// a last line without a line end; -12 for a slot that holds no stream.
void stream_read_line_c(const std::int32_t& slot, char* buffer, const std::int32_t& size,
                        std::int32_t& status);
/// Writes the field (its first 1,024 characters) without trailing blanks,
/// keeping at least one character, then the line end.
void stream_write_line(const std::int32_t& slot, const char* text, std::int32_t text_len,
                       std::int32_t& status);
/// Writes the text, then carriage return and line feed: 0, -26 when the write
/// fails, -12 for a slot that holds no stream.
void stream_write_line_c(const std::int32_t& slot, const char* text, std::int32_t& status);
/// Closes the stream and frees its slot: 0; -12 when the close fails (the
/// slot then stays taken) or the slot holds no stream.
void stream_close(const std::int32_t& slot, std::int32_t& status);
/// Same as stream_close.
void stream_close_c(const std::int32_t& slot, std::int32_t& status);

namespace streams {

/// Test only: closes every stream and empties the table.
void reset_for_tests();

}  // namespace streams

}  // namespace services
