// Operation and per-tool parameter files: 140 numbered values and texts read
// into the caller's arrays (lengths converted to internal units) and written
// back in file units, one line per parameter with a label for the user.
//
// Divisions: the parameter schema (kind and label line of every parameter,
// with the older 100-line layout), the line forms, then the fixed routines.
//
// Arrays: `rdata` holds 140 floats and `texts` 140 fields of `text_len`
// characters each, both numbered from 1 in the file (element 0 is
// parameter 1). The file of tool n is `$TMP/outil.par` for n = 0, else
// `$KVLZONE/outil<N>[.<V>].par`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace calclib {

inline constexpr std::int32_t kParamCount = 140;
/// Lines of the older layout that one program still reads.
inline constexpr std::int32_t kParamCountOld = 100;
/// Width of the caller-independent text fields (ecparam's copies).
inline constexpr std::int32_t kParamTextLen = 80;
/// Width of a parameter line as read and built.
inline constexpr std::int32_t kParamLineLen = 100;
/// Value 44 written with every file: the 140-line layout.
inline constexpr float kParamLayoutMarker = 3.0f;

// ---- Schema ----

/// How a parameter is stored: a plain value, a length (scaled) or a text.
enum class ParamKind : std::int8_t { Value = 0, Length = 1, Text = 2 };

/// Which file layout the reader expects and which schema the conversions use.
/// The 100-line layout reads only the first 100 lines, keeps parameters 79
/// and 91 to 95 unscaled and gives 78, 79 and 91 to 100 no label.
enum class ParamLayout : std::int8_t { Lines140, Lines100 };

/// Selects the layout for the rest of the run (the 140-line layout at start).
void set_param_layout(ParamLayout layout);
ParamLayout param_layout();
/// Number of lines read in the layout.
std::int32_t param_line_count(ParamLayout layout);

/// Kind of parameter i (1 to 140) in the layout; Value outside 1..140.
ParamKind param_kind(std::int32_t i, ParamLayout layout);
/// Line of the `texte` message file that labels parameter i: 0 none, -1 for
/// a text parameter (also 0 outside 1..140).
std::int32_t param_label(std::int32_t i, ParamLayout layout);

// ---- Line forms ----

/// The label as written after a value: the text at its length, ended after
/// the first character of the first ". ." (so one full stop stays).
std::string param_label_text(std::string_view label_line);
/// The line of a numeric parameter (without trailing blanks): the value in
/// columns 1-14 ("F14.5", asterisks when it does not fit), "   : ", the
/// number in columns 20-22, then a blank and the label when there is one.
std::string param_value_line(std::int32_t i, float value, std::string_view label);
/// The line of a text parameter: the number in 3 columns, " :", the text
/// without its trailing blanks.
std::string param_text_line(std::int32_t i, std::string_view text);
/// The text that a line gives for a text parameter: blank when the line holds
/// "0.00000   :  ", else what follows its first colon (the whole line
/// without one).
std::string_view param_text_of_line(std::string_view line);
/// Reads columns 1-14 of the line as a real number (blanks ignored); false
/// when they do not read.
bool param_value_of_line(std::string_view line, float& value);

// ---- Fixed routines ----

/// Reads the operation file `$TMP/outil.par` in internal units.
void liparam(float* rdata, char* texts, std::int32_t text_len);
/// Reads the file of tool n in internal units. When the file cannot be
/// opened only value 1 becomes 0: the arrays keep what they held and are not
/// converted.
void lipar(const std::int32_t& n, float* rdata, char* texts, std::int32_t text_len);
/// Writes the arrays to `$TMP/outil.par` through copies of its own (texts of
/// 80 characters); the caller's arrays stay unchanged. 0 when the file was
/// written whole, 1 when it could not be opened, written or closed.
[[nodiscard]] std::int32_t ecparam(const float* rdata, const char* texts, std::int32_t text_len);
/// Converts the arrays to file units and writes them to the file of tool n;
/// 0 or 1 as ecparam.
[[nodiscard]] std::int32_t ecpar(const std::int32_t& n, float* rdata, char* texts, std::int32_t text_len);
/// Reads the file of tool n without conversion; value 1 = 0 when it cannot be
/// opened (nothing else changes then).
void liparbr(const std::int32_t& n, float* rdata, char* texts, std::int32_t text_len);
/// Writes the arrays, as they are, to the file of tool n (a new file replaces
/// an old one); on a failed open value 1 becomes 0. 0 when written whole, 1
/// on any failure.
[[nodiscard]] std::int32_t ecparbr(const std::int32_t& n, float* rdata, const char* texts,
                                   std::int32_t text_len);
/// File units to internal units: value 10 plus the gap, then every length
/// times the scale factor (nothing more when the factor is exactly 1).
void parinte(float* rdata);
/// Internal units to file units: value 10 minus gap x scale factor, then
/// every length divided by the scale factor (nothing more when it is 1).
void parfich(float* rdata);
/// Reads the lines of an open stream into the arrays (cleared first).
void liparli(const std::int32_t& slot, float* rdata, char* texts, std::int32_t text_len);
/// Sets value 44 to 3.0 and writes the 140 lines to an open stream; 0 when
/// every line was written, 1 when a write failed.
[[nodiscard]] std::int32_t ecparli(const std::int32_t& slot, float* rdata, const char* texts,
                                   std::int32_t text_len);
/// Values 1 to 140 to 0, texts to blanks.
void parraz(float* rdata, char* texts, std::int32_t text_len);
/// liparbr for a file given by name; no conversion.
void liparnom(const char* name, std::int32_t name_len, float* rdata, char* texts, std::int32_t text_len);
/// ecparbr for a file given by name; no conversion. 0 or 1 as ecparbr.
[[nodiscard]] std::int32_t ecparnom(const char* name, std::int32_t name_len, float* rdata,
                                    const char* texts, std::int32_t text_len);

/// The tool number given by parameter 2 (its value v), truncated toward
/// zero. A value that no integer holds (NaN, infinite, beyond the 32-bit
/// range) is never converted: the run stops with the logged message
/// "tool number out of range in parameter 2: <v>".
std::int32_t param_tool(float v);

namespace params {
/// Test only: back to the 140-line layout.
void reset_for_tests();
}  // namespace params

}  // namespace calclib
