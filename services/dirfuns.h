// Directory services: lists of the directory entries that match a pattern,
// existence and directory tests, wildcard matching, directory creation.
#pragma once

#include <cstdint>
#include <string_view>

namespace services {

/// Names matching a pattern, in temporary tagged memory; the caller closes it.
struct FileList {
  std::int32_t capacity;   // grows in steps of 50 names
  std::int32_t count;
  std::int32_t position;   // next name handed out
  char** names;            // each a separately allocated terminated text
};

/// A new list of the entries matching the pattern (directory\name pattern,
/// case-insensitive, each name prefixed with the directory); null only without memory.
FileList* file_list_create(const char* pattern);
/// Its number of names, -1 for null.
std::int32_t file_list_count(FileList* list);
/// The next name, null at the end.
const char* file_list_next(FileList* list);
/// Gives every name and the list back; 0, or -1 for null.
std::int32_t file_list_close(FileList* list);

/// True when at least one directory entry matches the name taken as a pattern
/// (case-insensitive). A name without '*' or '?' is asked of the file system
/// as it is spelled first; only when it is not there is it looked up in the
/// directory's listing, which is made once per directory and run.
bool file_exists(std::string_view name);
/// The same answer from a fresh listing of the directory every time.
bool file_exists_by_listing(std::string_view name);
/// '*' matches any run, '?' any one character; a null pattern or name matches.
bool wildcard_match(const char* pattern, const char* name, bool case_sensitive);
/// True when the path names an existing directory (false for paths of 128 characters or more).
bool is_directory(std::string_view path);
/// Creates one directory; 0 or -1 (-1 also when it exists).
std::int32_t make_directory(std::string_view path);
/// Creates every missing directory along the path; 0 when it is a directory at the end, else -1.
std::int32_t make_directories(std::string_view path);
/// Writes the current directory (at most 127 characters) into a buffer of at
/// least 128 bytes and returns its last component.
const char* current_directory_name(char* buf);

}  // namespace services

namespace services::dirfuns {
/// Test only: forgets the kept directory listings.
void reset_for_tests();
/// Test only: how many directory listings this module has made.
std::int32_t listings_for_tests();
}  // namespace services::dirfuns
