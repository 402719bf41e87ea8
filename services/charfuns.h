// Text utilities over blank-padded text fields: trimmed length, upper case,
// left justification, blank removal, number tests and conversions, word
// splitting.
//
// Divisions: the string cores (for C++ callers), then the fixed routines in
// the field form (text pointer + length by value, numbers by reference).
// Case mapping is ASCII only; numbers are written and read in the "C" locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace services {

// ---- String cores ----

/// The text with 'a' to 'z' in upper case; every other byte as it stands.
std::string upper_ascii(std::string_view text);
/// True when the text (leading and trailing blanks aside) is an integer, or
/// with `real` a real number with an optional '.' and a D or E exponent.
bool is_number_text(std::string_view text, bool real);
/// The integer in decimal, every 32-bit value exactly ("-2147483648").
std::string int_text(std::int32_t n);
/// The integer right-justified in a field of `width` columns, or `width`
/// asterisks when it needs more (the fixed-column integer form).
std::string int_field(std::int32_t n, std::int32_t width);
/// The value with `decimals` decimals (0 to 100) and always a decimal point,
/// no padding: "12.50", "3.", "-0.0".
std::string real_fixed_text(float x, std::int32_t decimals);
/// Value of the hexadecimal digits read backwards from the last non-blank
/// character up to the first character that is not one; the low 32 bits.
std::int32_t hex_value(std::string_view text);
/// The blank-separated words of the text, in order.
std::vector<std::string_view> split_words(std::string_view text);

// ---- Fixed routines, field form ----

/// Position of the last non-blank character (0 for an all-blank field).
std::int32_t trimlen(const char* text, std::int32_t len);
/// Upper case of one character ('a' to 'z' only).
char upchar(char c);
/// Every character up to the trimmed length in upper case, in place.
void upcase(char* text, std::int32_t len);
/// Leading blanks removed, the text moved to the first column and the tail
/// blank-filled; an all-blank field is unchanged.
void leftjust(char* text, std::int32_t len);
/// Moves characters first..len (1-based) left by count columns and blanks the
/// columns freed at the tail. Characters that would land before column 1 are
/// dropped; first below 1 counts as 1; count of 0 or less does nothing.
void shiftleft(char* text, std::int32_t len, const std::int32_t& first,
               const std::int32_t& count);
/// Every blank removed in place, at most 200 characters kept and the rest of
/// the field blank; count receives the number kept.
void nospace(char* text, std::int32_t len, std::int32_t& count);
/// 1 for '0' to '9', else 0.
std::int32_t isdig(char c);
/// 1 when the field (its first 80 characters) is an integer (flag 0) or a
/// real number (flag not 0), else 0.
std::int32_t isnumber(const char* text, std::int32_t len, const std::int32_t& flag);
/// Number of characters of n in a 9-column integer field, as a digit '1' to
/// '9' (the minus sign counts; a value too wide for 9 columns gives '9').
char ndigits(const std::int32_t& n);
/// n left-justified in 10 characters; -2147483648, the one value that needs
/// 11, comes back in 11.
std::string inttotext(const std::int32_t& n);
/// x with `decimals` decimals left-justified in 30 characters.
std::string realtotext(const float& x, const std::int32_t& decimals);
/// Writes x right-justified in columns 1..m-1 of the field with `decimals`
/// decimals and always a decimal point, then a blank in column m; back
/// receives the number as written. Never writes past the field: a width m
/// beyond the field's length counts as that length, and a value too wide for
/// m - 1 columns is shown as asterisks (back is then read from the full
/// text). Columns past m stay as they were.
void real_to_text(const float& x, const std::int32_t& decimals, char* field,
                  std::int32_t len, const std::int32_t& m, float& back);
/// Value of the field as hexadecimal digits (0-9, A-F, a-f), read from its
/// last non-blank character backwards.
std::int32_t hextoint(const char* text, std::int32_t len);
/// The blank-separated words of the text, one per element of `words`
/// (`wanted` fields of `word_len` characters each, cut or blank-padded), at
/// most `wanted` of them; the elements left over are blank; found receives
/// the number of words stored.
void splitwords(const char* text, std::int32_t len, const std::int32_t& wanted, char* words,
                std::int32_t word_len, std::int32_t& found);

}  // namespace services
