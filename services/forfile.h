// File-name resolution: a plain name is expanded and normalised and must
// exist; a name whose path holds a ?LIST component followed by more path is
// searched in every directory of that path list, the first existing
// candidate winning. Also the field forms of the file lists.
#pragma once

#include "services/dirfuns.h"
#include "services/status.h"

#include <cstdint>

namespace services {

/// Resolves the name field into the result field (blank-padded); status 0,
/// -21 (missing), -32, -42 (383 characters or more), -43, -44.
void resolve_file_name_f(const char* name, std::int32_t name_len, char* result,
                         std::int32_t result_len, std::int32_t& status);
/// Resolves a terminated name in place (at most 381 characters); the status.
Status resolve_file_name(char* name, std::int32_t size);
/// Searches the file part (a field, expanded in place) in every directory of
/// the list part: the first existing candidate (0), else the first
/// directory's candidate (-21).
void file_search(const char* list, std::int32_t list_len, char* file, std::int32_t file_len,
                 std::int32_t& status);
/// 0 when the expanded name exists, -21 when not, the expansion's status, -32
/// for names of 128 characters or more.
void file_exists_f(const char* name, std::int32_t len, std::int32_t& status);

/// Expands the pattern (128 characters) and lists it; -21 when no list could be made.
void file_list_open_f(FileList*& handle, const char* pattern, std::int32_t len,
                      std::int32_t& status);
/// The number of names; count 0 and -12 for a null handle.
void file_list_count_f(FileList*& handle, std::int32_t& count, std::int32_t& status);
/// The next name blank-padded (-32 and a blank field when it does not fit); at
/// the end the list is closed, the handle nulled, the field blanked and -12.
void file_list_next_f(FileList*& handle, char* name, std::int32_t len, std::int32_t& status);
/// Closes the list and nulls the handle; -12 for a null handle.
void file_list_close_f(FileList*& handle, std::int32_t& status);

}  // namespace services
