// Directory services.
//
// Divisions:
//   1. file lists: file_list_create, file_list_count, file_list_next, file_list_close
//   2. matching and tests: wildcard_match, file_exists, is_directory
//   3. creation: make_directory, make_directories; current_directory_name
#include "services/dirfuns.h"

#include "services/field.h"
#include "services/platform.h"
#include "services/tagged_memory.h"

#include <cctype>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace services {

namespace {

constexpr std::int32_t kListStep = 50;
constexpr std::size_t kPathRoom = 127;   // directory tests and creation

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Every run of separators becomes one '\'.
std::string collapse_separators(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (is_sep(path[i])) {
      if (out.empty() || out.back() != '\\') out += '\\';
    } else {
      out += path[i];
    }
  }
  return out;
}

bool grow(FileList* list) {
  const std::int32_t capacity = list->capacity + kListStep;
  void* names = Krealloc(list->names, static_cast<std::uint32_t>(sizeof(char*)) *
                                          static_cast<std::uint32_t>(capacity));
  if (names == nullptr) return false;
  list->names = static_cast<char**>(names);
  list->capacity = capacity;
  return true;
}

bool add_name(FileList* list, const std::string& name) {
  if (list->count == list->capacity && !grow(list)) return false;
  char* slot = static_cast<char*>(Kmalloc(static_cast<std::uint32_t>(name.size() + 1)));
  if (slot == nullptr) return false;
  std::memcpy(slot, name.c_str(), name.size() + 1);
  list->names[list->count++] = slot;
  return true;
}

}  // namespace

// ---- file lists ---------------------------------------------------------------

FileList* file_list_create(const char* pattern) {
  auto* list = static_cast<FileList*>(Kmalloc(sizeof(FileList)));
  if (list == nullptr) return nullptr;
  list->capacity = kListStep;
  list->count = 0;
  list->position = 0;
  list->names = static_cast<char**>(Kmalloc(sizeof(char*) * kListStep));
  if (list->names == nullptr) {
    (void)Kfree(list);
    return nullptr;
  }
  std::string_view p = pattern != nullptr ? pattern : "";
  while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
  if (p.empty()) return list;

  std::size_t last = std::string_view::npos;
  for (std::size_t i = p.size(); i > 0; --i) {
    if (is_sep(p[i - 1])) {
      last = i - 1;
      break;
    }
  }
  const std::string dir = last == std::string_view::npos ? "." : std::string(p.substr(0, last));
  const std::string name_pattern(last == std::string_view::npos ? p : p.substr(last + 1));
  // A name in the root directory ("\x") lists the root.
  const std::string listed = dir.empty() ? std::string("\\") : dir;

  std::vector<std::string> entries;
  if (os::list_directory(listed, entries)) return list;   // unreadable: an empty list
  for (const std::string& e : entries) {
    if (!wildcard_match(name_pattern.c_str(), e.c_str(), false)) continue;
    const std::string full = dir == "." ? e : dir + "\\" + e;
    if (!add_name(list, full)) {
      (void)file_list_close(list);
      return nullptr;
    }
  }
  return list;
}

std::int32_t file_list_count(FileList* list) { return list != nullptr ? list->count : -1; }

const char* file_list_next(FileList* list) {
  if (list == nullptr || list->position >= list->count) return nullptr;
  return list->names[list->position++];
}

std::int32_t file_list_close(FileList* list) {
  if (list == nullptr) return -1;
  for (std::int32_t i = 0; i < list->count; ++i) (void)Kfree(list->names[i]);
  (void)Kfree(list->names);
  (void)Kfree(list);
  return 0;
}

// ---- matching and tests -------------------------------------------------------

bool wildcard_match(const char* pattern, const char* name, bool case_sensitive) {
  if (pattern == nullptr || name == nullptr) return true;
  const auto same = [case_sensitive](char a, char b) {
    if (case_sensitive) return a == b;
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  };
  // Iterative match with one backtrack point: the last '*' seen is extended
  // one character at a time, which gives the answers of trying every run
  // from the shortest without the exponential cost.
  const char* p = pattern;
  const char* n = name;
  const char* star = nullptr;
  const char* star_name = nullptr;
  while (*n != '\0') {
    if (*p == '*') {
      star = p++;
      star_name = n;
    } else if (*p != '\0' && (*p == '?' || same(*p, *n))) {
      ++p;
      ++n;
    } else if (star != nullptr) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

bool file_exists(std::string_view name) {
  const std::string pattern(name);
  FileList* list = file_list_create(pattern.c_str());
  if (list == nullptr) return false;
  const bool found = list->count > 0;
  (void)file_list_close(list);
  return found;
}

bool is_directory(std::string_view path) {
  const std::string p = collapse_separators(path);
  // A longer path is never cut to test some other directory in its place.
  if (p.empty() || p.size() > kPathRoom) return false;
  return os::is_directory(p);
}

// ---- creation -----------------------------------------------------------------

std::int32_t make_directory(std::string_view path) {
  const std::string p = collapse_separators(path);
  if (p.empty() || p.size() > kPathRoom) return -1;
  const std::error_code ec = os::make_directory(p);
  if (!ec) return 0;
  // Access denied counts as done only when the directory is really there.
  if (ec == std::errc::permission_denied && os::is_directory(p)) return 0;
  return -1;
}

std::int32_t make_directories(std::string_view path) {
  const std::string p = collapse_separators(path);
  if (p.empty() || p.size() > kPathRoom) return -1;
  // Prefix ends: the end of every component.
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' && i > 0) ends.push_back(i);
  }
  if (p.back() != '\\') ends.push_back(p.size());
  // The first component is skipped only when it is the root or a drive; a
  // relative first directory is created like the others.
  std::size_t k = 0;
  if (p.front() != '\\' && p.size() >= 2 && p[1] == ':' && !ends.empty() && ends.front() == 2) k = 1;
  while (k < ends.size() && os::is_directory(p.substr(0, ends[k]))) ++k;
  for (; k < ends.size(); ++k) {
    const std::string prefix = p.substr(0, ends[k]);
    // Another process may create it at the same moment: there it is.
    if (make_directory(prefix) != 0 && !os::is_directory(prefix)) return -1;
  }
  if (os::is_directory(p)) return 0;
  return make_directory(p);
}

const char* current_directory_name(char* buf) {
  if (buf == nullptr) return nullptr;
  std::string cwd;
  if (os::current_directory(cwd)) cwd.clear();
  cstr_set(buf, kPathRoom + 1, cwd);
  const char* last = std::strrchr(buf, '\\');
  return last != nullptr ? last + 1 : buf;
}

}  // namespace services
