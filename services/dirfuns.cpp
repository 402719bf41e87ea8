// Directory services.
//
// Divisions:
//   1. file lists: file_list_create, file_list_count, file_list_next, file_list_close
//   2. matching and tests: wildcard_match, file_exists, is_directory
//      (file_exists asks for the exact name first and falls back on a
//      case-insensitive look-up in a listing kept once per directory)
//   3. creation: make_directory, make_directories; current_directory_name
#include "services/dirfuns.h"

#include "services/field.h"
#include "services/platform.h"
#include "services/tagged_memory.h"

#include <cctype>
#include <cstring>
#include <map>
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

// A pattern cut as a file list cuts it: the directory ("." when none), the
// directory as it is listed (the root for an empty one) and the name pattern.
struct SplitPattern {
  std::string dir;
  std::string listed;
  std::string name;
};

SplitPattern split_pattern(std::string_view p) {
  std::size_t last = std::string_view::npos;
  for (std::size_t i = p.size(); i > 0; --i) {
    if (is_sep(p[i - 1])) {
      last = i - 1;
      break;
    }
  }
  SplitPattern s;
  s.dir = last == std::string_view::npos ? "." : std::string(p.substr(0, last));
  s.name = std::string(last == std::string_view::npos ? p : p.substr(last + 1));
  // A name in the root directory ("\x") lists the root.
  s.listed = s.dir.empty() ? std::string("\\") : s.dir;
  return s;
}

// The name of an entry of the split's directory, as a file list gives it.
std::string entry_name(const SplitPattern& s, std::string_view entry) {
  return s.dir == "." ? std::string(entry) : s.dir + "\\" + std::string(entry);
}

// The case-insensitive form that wildcard_match compares.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// ---- listings kept for the case-insensitive look-up ----------------------------
//
// A directory is listed at most once per run, at the first name that is not
// there as it is spelled. The listing is kept by the directory's device and
// inode, so that every spelling of it shares one, and kept true for what this
// process makes or removes there (the platform's name-change hook). What
// another process changes later is seen for the exact spelling (asked of the
// file system first) and for removals (every entry found in a listing is
// checked to be there still); only a name created elsewhere in another case
// after the listing goes unseen.

using DirKey = std::pair<std::uint64_t, std::uint64_t>;

struct Listing {
  std::map<std::string, std::vector<std::string>> by_upper;   // upper-cased name -> entries
};

struct NameCache {
  std::map<DirKey, Listing> dirs;
  // The key of each spelling of a kept directory, as its last look-up found
  // it: the name-change hook needs no stat of the directory for it.
  std::map<std::string, DirKey, std::less<>> keys;
  bool hooked = false;
  std::int32_t listings = 0;   // directory listings made, by lists and look-ups
};

// Leaked on purpose: the hook may run from exit handlers.
NameCache& name_cache() {
  static NameCache* c = new NameCache;
  return *c;
}

// Every listing this module makes.
std::error_code list_entries(const std::string& listed, std::vector<std::string>& entries) {
  ++name_cache().listings;
  return os::list_directory(listed, entries);
}

bool dir_key(const std::string& listed, DirKey& key) {
  os::FileIdentity id;
  if (os::file_identity(listed, id)) return false;
  key = {id.device, id.inode};
  return true;
}

void add_entry(Listing& l, const std::string& entry) {
  std::vector<std::string>& v = l.by_upper[upper(entry)];
  for (const std::string& e : v) {
    if (e == entry) return;
  }
  v.push_back(entry);
}

void remove_entry(Listing& l, const std::string& entry) {
  const auto it = l.by_upper.find(upper(entry));
  if (it == l.by_upper.end()) return;
  std::erase(it->second, entry);
  if (it->second.empty()) l.by_upper.erase(it);
}

void on_name_change(std::string_view name, bool present) {
  NameCache& c = name_cache();
  if (c.dirs.empty()) return;
  const SplitPattern s = split_pattern(name);
  if (s.name.empty()) return;
  DirKey key;
  const auto known = c.keys.find(s.listed);
  if (known != c.keys.end()) {
    key = known->second;
  } else if (!dir_key(s.listed, key)) {
    return;
  }
  const auto it = c.dirs.find(key);
  if (it == c.dirs.end()) return;
  if (known == c.keys.end()) c.keys.emplace(s.listed, key);
  if (present) {
    add_entry(it->second, s.name);
  } else {
    remove_entry(it->second, s.name);
  }
}

// The kept listing of the split's directory; null when it cannot be listed.
const Listing* listing_of(const SplitPattern& s) {
  NameCache& c = name_cache();
  DirKey key;
  if (!dir_key(s.listed, key)) return nullptr;
  c.keys.insert_or_assign(s.listed, key);
  const auto it = c.dirs.find(key);
  if (it != c.dirs.end()) return &it->second;
  std::vector<std::string> entries;
  if (list_entries(s.listed, entries)) return nullptr;
  Listing l;
  for (const std::string& e : entries) add_entry(l, e);
  if (!c.hooked) {
    c.hooked = true;
    os::set_name_change_hook(on_name_change);
  }
  return &c.dirs.emplace(key, std::move(l)).first->second;
}

bool has_wildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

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

  const SplitPattern split = split_pattern(p);
  std::vector<std::string> entries;
  if (list_entries(split.listed, entries)) return list;   // unreadable: an empty list
  for (const std::string& e : entries) {
    if (!wildcard_match(split.name.c_str(), e.c_str(), false)) continue;
    if (!add_name(list, entry_name(split, e))) {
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

bool file_exists_by_listing(std::string_view name) {
  const std::string pattern(name);
  FileList* list = file_list_create(pattern.c_str());
  if (list == nullptr) return false;
  const bool found = list->count > 0;
  (void)file_list_close(list);
  return found;
}

bool file_exists(std::string_view name) {
  // The pattern as a terminated text, leading blanks skipped, as a list takes it.
  std::string_view p = name.substr(0, name.find('\0'));
  while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
  if (p.empty()) return false;
  const SplitPattern split = split_pattern(p);
  if (split.name.empty()) return false;   // no entry has an empty name
  if (has_wildcard(split.name)) return file_exists_by_listing(p);
  // A listing never holds "." or "..".
  if (split.name == "." || split.name == "..") return false;
  if (os::entry_exists(entry_name(split, split.name))) return true;
  const Listing* l = listing_of(split);
  if (l == nullptr) return false;
  const auto it = l->by_upper.find(upper(split.name));
  if (it == l->by_upper.end()) return false;
  for (const std::string& e : it->second) {
    if (os::entry_exists(entry_name(split, e))) return true;
  }
  return false;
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

namespace services::dirfuns {
void reset_for_tests() {
  name_cache().dirs.clear();
  name_cache().keys.clear();
  name_cache().listings = 0;
}

std::int32_t listings_for_tests() { return name_cache().listings; }
}  // namespace services::dirfuns
