// The channel runtime: numbered channels through which the numeric routines
// read and write their files, and the console as two channels of its own.
//
// A channel number from 1 to 32767 names one open file of one of three kinds:
// - text: formatted sequential lines; CR LF ends every line written, LF alone
//   also ends a line read (a trailing CR is dropped);
// - framed: sequential binary records. Byte 75 opens the file; each record is
//   cut into blocks of at most 128 data bytes, each enclosed by its length
//   byte (129 for a full block that the record continues in the next); byte
//   130 ends the file. It is written with every flush, so a closed or
//   stopped writer (any orderly end) leaves a well-formed file;
// - direct: records of a fixed length, record n (from 1) at (n - 1) x length,
//   no header, no framing; zeros fill the rest of a record written short.
// Values in binary records are 4-byte integers and floats (8-byte doubles),
// least significant byte first, and texts as their characters.
//
// Opening a number that is open closes its file first. A write that does not
// happen at the end of a sequential file makes the record written the file's
// last one. Every open file is closed by the exit registry on every end of
// the process. Writes are held back in a write-behind buffer of the channel
// and reach the file before any read, rewind or back-step of that channel,
// before any open of a file on a channel, at close and at every end of the
// process. A failure is reported by the write, read, positioning or close
// that flushed; a close or an exit that cannot complete a written file
// prints the run-time failure naming the file at once and makes the process
// end with status 1 (the close still returns its status to the caller).
//
// Every read and write returns an IoStatus (0 done, -1 end of file, positive:
// an error). A caller without a branch of its own passes it to io_must, which
// turns anything but 0 into the run-time failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "services/formats.h"

namespace services {

/// The console: standard input and standard output, always open, outside the
/// numbered range. Formatted and free-format records written to the console
/// carry their carriage control in their first character.
inline constexpr std::int32_t kConsoleInput = -5;
inline constexpr std::int32_t kConsoleOutput = -6;
/// Highest channel number.
inline constexpr std::int32_t kMaxChannel = 32767;

/// How a file is opened on a channel.
enum class OpenAs {
  Existing,    // an existing file, read only
  New,         // a new file: created, or emptied when it exists
  Keep,        // created when missing, its contents kept; read and write
  Exclusive,   // created, failing (file_exists) when the name exists
};

/// Kind of the file on a channel.
enum class ChannelKind { None, Text, Framed, Direct };

// ---- opening and closing --------------------------------------------------

/// Opens a text file on the channel (positioned at its start).
std::error_code channel_open_text(std::int32_t channel, std::string_view name, OpenAs how);
/// Opens a framed sequential file on the channel (positioned at its start). A
/// new file holds the bytes 75 and 130 at once.
std::error_code channel_open_framed(std::int32_t channel, std::string_view name, OpenAs how);
/// Opens a direct-access file of fixed record length (bytes, at least 1) on
/// the channel, created when missing and used as it is when present
/// (`how` Existing opens it read only, New empties it).
std::error_code channel_open_direct(std::int32_t channel, std::string_view name, std::int32_t record_length,
                                    OpenAs how = OpenAs::Keep);
/// Closes the file on the channel (nothing to do when none is open).
IoStatus channel_close(std::int32_t channel);
/// Closes the file on the channel and deletes it.
IoStatus channel_close_delete(std::int32_t channel);
/// Closes every channel (the exit handler).
void channel_close_all();
/// Writes what the channel holds back to its file.
IoStatus channel_flush(std::int32_t channel);
/// Writes what every channel holds back to its file.
void channel_flush_all();
/// For a file that will be synced when it is complete (a replacement put in
/// place): from now on what the channel writes out is also handed to the
/// disk, a MiB or more at a time (`os::start_writeback`), so that the sync
/// at the end waits for little. The bytes written are the same.
IoStatus channel_write_ahead(std::int32_t channel);

// ---- inquiries ------------------------------------------------------------

/// True when a file is open on the channel (the console channels always are).
bool channel_is_open(std::int32_t channel);
ChannelKind channel_kind(std::int32_t channel);
/// The name the file was opened with; empty when none is open.
std::string channel_name(std::int32_t channel);
/// The first number from 3 upward that is not open; -1 when all are.
std::int32_t channel_first_free();

// ---- positioning ----------------------------------------------------------

/// Back to the first record (text and framed files).
IoStatus channel_rewind(std::int32_t channel);
/// Back over one record (text and framed files); at the first record it does
/// nothing; after a read that met the end of the file it steps back over the
/// end only, so that the next write appends.
IoStatus channel_backspace(std::int32_t channel);

// ---- text records ---------------------------------------------------------

/// Reads one line of a text channel (or the console input), without its end.
IoStatus read_line(std::int32_t channel, std::string& line);
/// Writes one line to a text channel; on the console output its first
/// character is the carriage control.
IoStatus write_line(std::int32_t channel, std::string_view line);
/// The next bytes of a text channel, at most `most`, as its reads would
/// meet them, the channel left where it is: so that lines can be decided
/// ahead of reading them (channel_skip_text then moves past them). With
/// `after`, the bytes that follow the next `after` bytes.
IoStatus channel_peek_text(std::int32_t channel, std::size_t most, std::string& bytes, std::size_t after = 0);
/// Moves a text channel past its next `bytes` bytes, which must end with a
/// line end: the channel is then as reading those lines leaves it.
/// BadValue, with the channel left where it is, when they do not.
IoStatus channel_skip_text(std::int32_t channel, std::size_t bytes);

/// Fixed-column write by a format such as "(3F10.3,I6)" (see formats.h).
IoStatus write_formatted(std::int32_t channel, std::string_view format, std::span<const Out> values);
IoStatus write_formatted(std::int32_t channel, std::string_view format, std::initializer_list<Out> values);
/// Fixed-column read by a format; each read starts on a new line.
IoStatus read_formatted(std::int32_t channel, std::string_view format, std::span<const In> targets);
IoStatus read_formatted(std::int32_t channel, std::string_view format, std::initializer_list<In> targets);

/// Free-format write: one or more lines (see formats.h).
IoStatus write_free(std::int32_t channel, std::span<const Out> values);
IoStatus write_free(std::int32_t channel, std::initializer_list<Out> values);
/// Free-format read: starts on a new line, takes as many lines as it needs and
/// drops the rest of the last one. With no target it skips one line.
IoStatus read_free(std::int32_t channel, std::span<const In> targets);
IoStatus read_free(std::int32_t channel, std::initializer_list<In> targets);

// ---- binary records -------------------------------------------------------

/// Writes one record of a framed channel.
IoStatus write_record(std::int32_t channel, std::span<const Out> values);
IoStatus write_record(std::int32_t channel, std::initializer_list<Out> values);
/// Writes records of a framed channel from bytes already encoded as the
/// files hold values: each `record_bytes` of `bytes` in turn is one record,
/// as write_record gives it. Stops at the first write that fails and gives
/// its status; BadValue, with nothing written, when the bytes are not a
/// whole number of records.
IoStatus write_records(std::int32_t channel, std::string_view bytes, std::size_t record_bytes);
/// Reads the next record of a framed channel into the targets (text targets
/// must be fields) and skips what the record holds beyond them; ShortRecord
/// when the record holds fewer bytes than the targets; End at the end byte.
IoStatus read_record(std::int32_t channel, std::span<const In> targets);
IoStatus read_record(std::int32_t channel, std::initializer_list<In> targets);
/// What read_record_run does with the next record.
enum class RunStep { Take, TakeLast, Leave };
/// Reads records of a framed channel one after another as read_record reads
/// them, for as long as each is a record of one block that the read cache
/// holds whole: `step` sees each one's bytes first and says whether to read
/// it (Take), read it and stop (TakeLast), or stop before it (Leave). The
/// number read; the channel is then as that many read_record calls leave
/// it, and the record it stops before is for read_record.
std::size_t read_record_run(std::int32_t channel, const std::function<RunStep(std::string_view)>& step);

/// Writes record n (from 1) of a direct channel.
IoStatus write_direct(std::int32_t channel, std::int32_t record, std::span<const Out> values);
IoStatus write_direct(std::int32_t channel, std::int32_t record, std::initializer_list<Out> values);
/// Writes records first_record, first_record + 1, ... of a direct channel
/// from bytes already encoded as the files hold values: each `record_bytes`
/// of `bytes` in turn is one record, as write_direct gives it. Stops at the
/// first write that fails and gives its status; BadValue, with nothing
/// written, when the bytes are not a whole number of records; NoRecord at a
/// record whose number would pass the highest 4-byte integer.
IoStatus write_direct_records(std::int32_t channel, std::int32_t first_record, std::string_view bytes,
                              std::size_t record_bytes);
/// Reads record n of a direct channel; NoRecord for a record past the end.
IoStatus read_direct(std::int32_t channel, std::int32_t record, std::span<const In> targets);
IoStatus read_direct(std::int32_t channel, std::int32_t record, std::initializer_list<In> targets);

// ---- statuses without a branch of their own ---------------------------------

/// Ends the process with the run-time failure ("run-time error ...", exit
/// status 1) unless the status is 0. A write error names the file
/// ("run-time error on channel N: write error on file NAME").
void io_must(IoStatus status, std::int32_t channel);
/// True at the end of the file, false when done; an error ends the process
/// with the run-time failure.
bool io_end(IoStatus status, std::int32_t channel);
/// The words of a status for messages ("end of file", "read error", ...).
std::string_view io_status_text(IoStatus status);

}  // namespace services

namespace services::channels {
/// Test only: closes every channel and forgets the table.
void reset_for_tests();
/// Test only: the bytes a channel holds back before it flushes (0: every
/// write goes to the file at once, as a plain unbuffered writer).
void set_write_behind_for_tests(std::size_t bytes);
/// Test only: false sends every binary record through the general path
/// (the scratch copies of encode and frame, the byte-wise cache reads).
void set_direct_records_for_tests(bool on);
}  // namespace services::channels
