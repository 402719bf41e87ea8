// The tool-path result file of a tool: a header line, then one fixed-column
// line for each point of the path, with no count line and no end line.
//
//   header  "(F10.2,2I10,I6)"  header value, n, 0, 0
//   point   "(3F10.3,I6)"      x, y, z, point code
//
// A point line is written with 2 decimals in the same columns ("(3F10.2,I6)")
// when z is 90000 or more or any coordinate is -10000 or less; marker lines
// (coordinates 99999.99) always are. Readers read the lines free-format.
//
// The file is `outil<N>[.<V>].res` in the zone directory ($TMP/outil.res for
// tool 0), opened on a channel chosen by the caller.
//
// Writers: crfres (create, write the header), ecores (one point), creres
// (crfres by tool number). Readers: ouvfres (open, read the header), ouvres
// (ouvfres by tool number), lecres (one point).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace calclib {

/// Point codes of the fourth field.
inline constexpr std::int32_t kCodeLink = -1001;          // link move point
inline constexpr std::int32_t kCodeEntry = -1002;         // entry point of a contour
inline constexpr std::int32_t kCodeContour = -1003;       // cutting point along a contour
inline constexpr std::int32_t kCodeContourEnd = -1006;    // marker: contour end
inline constexpr std::int32_t kCodeStartMinus = -1007;    // marker: contour start, direction -1
inline constexpr std::int32_t kCodeStartPlus = -1008;     // marker: contour start, direction +1
/// Coordinates of every marker line.
inline constexpr float kMarkerCoordinate = 99999.99f;

/// Creates the named file on the channel (an old one is replaced; an open
/// failure is fatal) and writes the header line of `value` and `n`. The file
/// stays open. A header that cannot be written, or whose value is too wide
/// for its field, is the run-time failure of the channel naming the file.
void crfres(const std::int32_t& unit, const char* name, std::int32_t name_len, const std::int32_t& n,
            const float& value);

/// Writes one point line. A line that cannot be written, or that does not
/// fit (compose_point_line), is the run-time failure of the channel naming
/// the file ("run-time error on channel N: write error on file NAME...",
/// status 1). Lines are held back by the channel: a full disk may show only
/// at a later write or at the close.
void ecores(const std::int32_t& unit, const float& x, const float& y, const float& z, const std::int32_t& code);

/// Composes the point line as ecores writes it (without its line end);
/// false when a field is too narrow for its value (it would show asterisks,
/// which no reader reads back).
bool compose_point_line(float x, float y, float z, std::int32_t code, std::string& line);
/// Room point_line_into needs.
inline constexpr std::size_t kPointLineRoom = 160;
/// The line compose_point_line makes, into `out` (kPointLineRoom characters,
/// any of which may be written): its length; -1 when compose_point_line
/// gives false.
int point_line_into(float x, float y, float z, std::int32_t code, char* out);
/// True when the point is one a result line holds: every coordinate finite
/// and its line composable, decided from the values (the rounded digits of
/// each field against its columns) without composing the line. A reader that writes its points back refuses any
/// other where it reads it.
bool point_line_fits(float x, float y, float z, std::int32_t code);
/// point_line_fits by composing the line and looking for asterisks: the
/// plain check, the same decision for every point (kept as its reference).
bool point_line_fits_by_composing(float x, float y, float z, std::int32_t code);

/// The refusal of a point read from line `line` of `file` whose line does not
/// fit ("on reading <file> line <n>: a point (x, y, z, code) beyond what a
/// result line holds"); empty when it fits.
std::string point_refusal(std::string_view file, std::int32_t line, float x, float y, float z, std::int32_t code);

/// crfres on the per-tool result file of the tool number.
void creres(const std::int32_t& unit, const std::int32_t& tool, const std::int32_t& n, const float& value);

/// Opens the named file on the channel for reading and reads the header value
/// and n; n = -1 and value = -1.0 when the open or the read fails. The file
/// stays open after a failed read. Never stops.
void ouvfres(const std::int32_t& unit, const char* name, std::int32_t name_len, std::int32_t& n, float& value);

/// ouvfres on the per-tool result file of the tool number.
void ouvres(const std::int32_t& unit, const std::int32_t& tool, std::int32_t& n, float& value);

/// Reads the next point line; `end` is false when a point was read, true at
/// the end of the file or on a read error. Never stops.
void lecres(const std::int32_t& unit, float& x, float& y, float& z, std::int32_t& code, bool& end);

}  // namespace calclib
