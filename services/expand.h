// Name expansion: $NAME and ?NAME references in file names and settings are
// replaced by the values of variables and path lists, recursively, inside a
// text of fixed size; expand_normalise also reduces the directory separators
// to single backslashes.
//
// Reference forms: $NAME, $(NAME), ${NAME}, $$ (one '$'); ?NAME, ?(NAME),
// ?{NAME}, ?? (one '?'). Values come from env_lookup and path_lookup.
//
// Divisions: the core over std::string, then the field forms (text, length,
// status) and the terminated-string forms (buffer, size, returned status).
#pragma once

#include "services/status.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace services {

/// Expands `text` as a field of `field_size` characters would be expanded:
/// the result must fit in field_size - 1 characters. On Ok and Undefined the
/// result is in `out`; on any other status `out` is unspecified.
Status expand_text(std::string_view text, std::size_t field_size, std::string& out);

/// Every run of '/' and '\' becomes one '\'; a '.' standing between two
/// separators goes with them (a/./b, a//b and a\.\.\b all give a\b).
std::string normalise_separators(std::string_view text);

/// expand_text, then normalise_separators when the status is Ok or Undefined.
Status expand_normalise_text(std::string_view text, std::size_t field_size, std::string& out);

/// Expands the blank-padded field in place; the field keeps its old text on
/// every status but 0 and -43.
void expchaine(char* field, std::int32_t len, std::int32_t& status);
/// Expands a terminated string in its buffer (result at most size - 2 characters).
Status expchaine_c(char* buf, std::int32_t size);
/// Copies the source field into the destination (-32 when it does not fit), then expands it there.
void expchaine_f(const char* src, std::int32_t src_len, char* dst, std::int32_t dst_len,
                 std::int32_t& status);

/// Expands the field in place and normalises its separators.
void expand_normalise(char* field, std::int32_t len, std::int32_t& status);
/// Terminated form: -42 when the string's length is at least size - 1.
Status expand_normalise_c(char* buf, std::int32_t size);
/// Copies the source field into the destination, then expands and normalises it there.
void expand_normalise_f(const char* src, std::int32_t src_len, char* dst, std::int32_t dst_len,
                        std::int32_t& status);

}  // namespace services
