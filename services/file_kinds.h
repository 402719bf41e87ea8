// File kinds of a work zone and the two small frame text formats built on
// them.
//
// Divisions:
//   - the file-kind table: kind number, kind name, default pattern with a '*'
//     where the object's name goes; the settings table may override a pattern;
//   - view files (kind 101) and axis-system files (kind 105): a flag line, the
//     matrix and its inverse one column a line, and for views three pairs;
//   - the text helpers that the axis-system table shares (line splitting,
//     free-format float scanning, matrix lines).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/status.h"

namespace services {

/// Kind of the machine frame file of the zone.
constexpr std::int32_t kKindMachineFrame = 1022;

/// The kind's name, which keys its pattern in the settings; empty for an
/// unknown kind. The kind is taken as a 16-bit integer.
std::string file_kind_label(std::int32_t kind);

/// The kind's file pattern: the settings value of the kind name in group
/// "Korvel files names" when set and not empty, else the default pattern.
std::string file_kind_pattern(std::int32_t kind);

/// The text after the last '.' of the kind's pattern (the whole pattern when
/// it has none).
std::string file_kind_extension(std::int32_t kind);

/// The kind's file name for an object: the pattern with its '*' replaced by
/// the object name, expanded and normalised into `out` (a buffer of `size`
/// bytes, terminated). Returns the expansion's status; TooLong when the
/// pattern does not fit (nothing written) or the name and pattern together do
/// not fit (`out` then holds the object name, cut to size - 1 characters).
Status file_kind_name(char* out, std::int32_t kind, const char* object, std::int32_t size);

/// A view: the matrix to the part frame, its inverse, then three pairs.
struct ViewRecord {
  float matrix[16];
  float inverse[16];
  float pairs[6];
};

/// Reads a view file. NotFound when it does not exist, ReadError when it
/// cannot be opened or a line does not hold its numbers.
Status view_file_read(std::string_view name, ViewRecord& view);
/// Writes a view file; WriteError when it cannot be created or written.
Status view_file_write(std::string_view name, const ViewRecord& view);
/// The same on the view file (kind 101) of an object.
Status view_read(std::string_view object, ViewRecord& view);
Status view_write(std::string_view object, const ViewRecord& view);

/// Reads an axis-system file of kind 105 into 32 floats (matrix, inverse);
/// statuses as view_file_read.
Status axis_file_read(std::string_view name, float* matrix_and_inverse);
/// Writes an axis-system file of kind 105 from 32 floats.
Status axis_file_write(std::string_view name, const float* matrix_and_inverse);
/// The same on the axis-system file (kind 105) of an object.
Status axis_read(std::string_view object, float* matrix_and_inverse);
Status axis_write(std::string_view object, const float* matrix_and_inverse);

// Text helpers of the frame files.

/// The lines of a text file's bytes, each without its LF or CR LF and cut to
/// 127 characters (the rest of a longer line is dropped).
std::vector<std::string> frame_text_lines(std::string_view bytes);

/// Reads up to n blank-separated floats from the start of the line, as a
/// scanf of n "%f" conversions would, and returns how many it read. A value
/// that is out of range or not finite ends the scan.
int scan_floats(std::string_view line, float* out, int n);

/// Four lines "  %f  %f  %f  %f" with CR LF, line i holding column i of the
/// row-vector matrix (elements [0][i], [1][i], [2][i], [3][i]).
std::string matrix_text_lines(const float* m);

/// Reads a matrix from four lines in the layout of matrix_text_lines; false
/// when a line holds fewer than four numbers.
bool matrix_from_lines(const std::string* lines, float* m);

}  // namespace services
