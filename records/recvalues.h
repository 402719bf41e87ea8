// Values of record files: the record descriptor, the record template of
// direct files, the routines that begin, read and write whole records, and
// the put and get families.
//
// Value types: L (1 byte, from a 4-byte logical), C (1), W (2), I (4), R (4),
// D (8), S (length byte m and m characters; not in direct files). W I R D are
// byte-reversed in a swapped file. Descriptor: runs of a count and a letter,
// normalised to "%03d%c " tokens, at most 12.
//
// The puts and gets take no unit and no status: they work on the current
// record unit (named by the last open, begin or read) and report failures
// into its unit error and its status target; success leaves both untouched.
// A failing put or get stores nothing. The unit error is sticky: once set,
// every later begin or read on the unit reports it until the unit is
// reopened, even after a success.
//
// Divisions of recvalues.cpp: value types, descriptor and template, placing
// and taking values, the record routines, the put and get families.
#pragma once

#include "records/recfile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace records {

/// Stored size of a value letter (S: its length byte only), 0 for other letters.
std::int32_t value_size(char letter);

/// Parses a direct descriptor ("3R,2R", "12R 1I"): counts of up to 3 digits,
/// letters L C W I R D, consecutive runs of a letter merged, at most 12 runs.
/// Gives the "%03d%c " form and the record length, or -31.
Status parse_direct_descriptor(std::string_view text, std::string& normalised, std::int32_t& length);
/// L bytes of undefined values of a normalised descriptor, in the file's order.
Status build_record_template(std::string_view normalised, bool swapped, std::vector<unsigned char>& out);

// ---- record routines ----------------------------------------------------

/// Begins the next record for writing (sequential: a new record after the
/// last one; direct: the record after the current one).
void record_begin_next(const std::int32_t& unit, std::int32_t& status);
/// Begins direct record n for writing (0: the free block); records skipped
/// over are written as the template.
void record_begin_numbered(const std::int32_t& unit, const std::int32_t& n, std::int32_t& status);
/// Reads the next record into the record buffer.
void record_read_next(const std::int32_t& unit, std::int32_t& status);
/// Reads direct record n (0: the free block).
void record_read_numbered(const std::int32_t& unit, const std::int32_t& n, std::int32_t& status);
/// Writes the unit's pending record at its record position.
Status record_flush(RecordUnit& unit);

// ---- puts ---------------------------------------------------------------

/// Logical: stores 1 when its lowest bit is set, else 0.
void record_put_logical(const std::int32_t& value);
void record_put_real(const float& value);
void record_put_double(const double& value);
void record_put_int(const std::int32_t& value);
void record_put_short(const std::int16_t& value);
/// The first character of the field.
void record_put_char(const char* field, const std::int32_t& len);
void record_put_logicals(const std::int32_t& n, const std::int32_t* values);
void record_put_reals(const std::int32_t& n, const float* values);
void record_put_doubles(const std::int32_t& n, const double* values);
void record_put_ints(const std::int32_t& n, const std::int32_t* values);
void record_put_shorts(const std::int32_t& n, const std::int16_t* values);
/// A field of n characters as n C values.
void record_put_chars(const char* field, const std::int32_t& len);
/// Counted string: the field without trailing characters of codes 0 to 32;
/// a field longer than 255 gives -32.
void record_put_string(const char* field, const std::int32_t& len);

// ---- gets ---------------------------------------------------------------

/// Logical: 1 for a non-zero byte, else 0.
void record_get_logical(std::int32_t& value);
void record_get_real(float& value);
void record_get_double(double& value);
void record_get_int(std::int32_t& value);
void record_get_short(std::int16_t& value);
/// Into the first character of the field.
void record_get_char(char* field, const std::int32_t& len);
void record_get_logicals(const std::int32_t& n, std::int32_t* values);
void record_get_reals(const std::int32_t& n, float* values);
void record_get_doubles(const std::int32_t& n, double* values);
void record_get_ints(const std::int32_t& n, std::int32_t* values);
void record_get_shorts(const std::int32_t& n, std::int16_t* values);
/// A field of n characters from n C values.
void record_get_chars(char* field, const std::int32_t& len);
/// Counted string into the field, blank-padded; a longer string is cut and gives -32.
void record_get_string(char* field, const std::int32_t& len);

}  // namespace records
