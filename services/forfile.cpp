// File-name resolution.
//
// Divisions:
//   1. splitting a name into its list part and file part
//   2. the search through a path list: file_search
//   3. the resolvers: resolve_file_name_f, resolve_file_name, file_exists_f
//   4. the field forms of the file lists
#include "services/forfile.h"

#include "services/environ.h"
#include "services/expand.h"
#include "services/field.h"
#include "services/printers.h"

#include <cstring>
#include <string>
#include <vector>

namespace services {

namespace {

constexpr std::size_t kFieldNameMax = 383;     // resolve_file_name_f
constexpr std::size_t kStringNameMax = 381;    // resolve_file_name
// Limits the list part as written, before expansion; kListRoom limits it afterwards, to 767
// characters since expand_text keeps one back.
constexpr std::size_t kListPartMax = 384;
constexpr std::size_t kListRoom = 768;         // the expanded path list
constexpr std::size_t kExistsRoom = 128;       // file_exists_f, file_list_open_f

bool is_sep(char c) { return c == '/' || c == '\\'; }

// list and file are to be used only when searched is true: for "?A/" the list is filled but there
// is no file to look for, so searched stays false.
struct Split {
  bool searched = false;
  std::string list;   // up to the end of the '?' component
  std::string file;   // after the separator that follows it
};

// The last component that holds a '?' splits the name; a name whose '?'
// component is its last one (or that has none) is plain.
Split split_name(std::string_view name) {
  // Components are examined from the last one backwards. "dir/?LIST/sub/a.txt" passes over "a.txt"
  // and "sub", stops at "?LIST", and gives the list "dir/?LIST" and the file "sub/a.txt".
  Split s;
  std::size_t end = name.size();
  for (;;) {
    std::size_t begin = end;
    while (begin > 0 && !is_sep(name[begin - 1])) --begin;
    const std::string_view component = name.substr(begin, end - begin);
    if (component.find('?') != std::string_view::npos) {
      if (end < name.size()) {
        s.list = std::string(name.substr(0, end));
        s.file = std::string(name.substr(end + 1));
        s.searched = !s.file.empty();
      }
      return s;
    }
    if (begin == 0) return s;
    // begin is above 0 here, so this cannot wrap; end now stands on the separator, which leaves it
    // out of the next component.
    end = begin - 1;
  }
}

std::string candidate(std::string entry, std::string_view file) {
  // Drops one closing separator so that the join does not double it: "D:\w\" and "a.nc" give
  // "D:\w\a.nc".
  if (!entry.empty() && is_sep(entry.back())) entry.pop_back();
  return entry + "\\" + std::string(file);
}

std::string shown_list(const std::string& list) {
  if (list.size() > 80) return list.substr(0, 80) + "...";
  return list;
}

// The search over a field of size n that holds the file part.
Status search(std::string_view list_part, char* field, std::int32_t n) {
  if (list_part.size() > kListPartMax) return Status::TooLong;
  std::int32_t st = 0;
  // The file part is expanded in the caller's field, so the field has changed even when a later
  // step fails. Any status but 0 stops the search, an undefined name included.
  expand_normalise(field, n, st);
  if (st != 0) return status_of(st);
  const std::string file(trimmed(field_view(field, n)));

  std::string list;
  const Status ls = expand_normalise_text(list_part, kListRoom, list);
  if (ls != Status::Ok) return ls;
  trace(("SEARCHING for '" + file + "' in '" + shown_list(list) + "'").c_str());

  const std::vector<std::string> entries = path_list_entries(list);
  for (const std::string& entry : entries) {
    // An entry too long for the field ends the search at once, even if a shorter one follows, so
    // an entry is never passed over unseen.
    if (entry.size() + 1 + file.size() > static_cast<std::size_t>(n)) return Status::TooSmall;
    const std::string c = candidate(entry, file);
    if (file_exists(c)) {
      trace(("  -'" + c + "' -> Exists").c_str());
      field_set(field, n, c);
      return Status::Ok;
    }
    trace(("  -'" + c + "' -> Not found").c_str());
  }
  // When no entry has the file, the field gets its name in the first directory of the list, which
  // a caller can use to create it. That entry has already passed the length test. With an empty
  // list the field keeps the expanded file part.
  if (!entries.empty()) field_set(field, n, candidate(entries.front(), file));
  return Status::NotFound;
}

}  // namespace

void file_search(const char* list, std::int32_t list_len, char* file, std::int32_t file_len,
                 std::int32_t& status) {
  status = code(search(trimmed(field_view(list, list_len)), file, file_len));
}

void resolve_file_name_f(const char* name, std::int32_t name_len, char* result,
                         std::int32_t result_len, std::int32_t& status) {
  // A copy of its own, so the name stays intact while result is being written.
  const std::string text(trimmed(field_view(name, name_len)));
  if (text.size() > kFieldNameMax) {
    status = code(Status::TooLong);
    return;
  }
  const Split s = split_name(text);
  if (s.searched) {
    if (s.file.size() > static_cast<std::size_t>(result_len > 0 ? result_len : 0)) {
      status = code(Status::TooSmall);
      return;
    }
    // search expects the file part in the field it is given and replaces it there with the full
    // name.
    field_set(result, result_len, s.file);
    status = code(search(s.list, result, result_len));
    return;
  }
  expand_normalise_f(text.data(), static_cast<std::int32_t>(text.size()), result, result_len, status);
  if (!file_exists(trimmed(field_view(result, result_len)))) status = code(Status::NotFound);
}

Status resolve_file_name(char* name, std::int32_t size) {
  if (name == nullptr || size < 1) return Status::TooSmall;
  // Copied because the search branch overwrites name with the file part before the list is used.
  const std::string text(trimmed(std::string_view(name)));
  if (text.size() > kStringNameMax) return Status::TooLong;
  const Split s = split_name(text);
  if (s.searched) {
    // search works on a blank-padded field, so one byte is held back for the terminator that is
    // put back after it, whatever its status.
    const std::int32_t n = size - 1;
    if (s.file.size() > static_cast<std::size_t>(n)) return Status::TooSmall;
    field_set(name, n, s.file);
    const Status st = search(s.list, name, n);
    std::int32_t end = n;
    while (end > 0 && name[end - 1] == ' ') --end;
    name[end] = '\0';
    return st;
  }
  // A '?' that split_name did not accept has no file part after it, as in "data/?LIST", and is
  // refused before any expansion.
  if (text.find('?') != std::string::npos) return Status::MisplacedQuery;
  const Status st = expand_normalise_c(name, size);
  // Existence is tested only after a full expansion; other statuses, Undefined among them, go back
  // unchanged.
  if (st == Status::Ok && !file_exists(name)) return Status::NotFound;
  return st;
}

void file_exists_f(const char* name, std::int32_t len, std::int32_t& status) {
  const std::string text(trimmed(field_view(name, len)));
  // The expansion goes to a local string, so the caller's field is never altered. An undefined
  // name counts as a failure here, unlike in file_list_open_f.
  if (text.size() >= kExistsRoom) {
    status = code(Status::TooSmall);
    return;
  }
  std::string expanded;
  const Status st = expand_normalise_text(text, kExistsRoom, expanded);
  if (st != Status::Ok) {
    status = code(st);
    return;
  }
  status = code(file_exists(expanded) ? Status::Ok : Status::NotFound);
}

// ---- file lists, field forms ----------------------------------------------------

void file_list_open_f(FileList*& handle, const char* pattern, std::int32_t len,
                      std::int32_t& status) {
  // Cleared first so that a failure leaves no handle. The old value is not closed, so the caller
  // must close an open list before reusing its handle.
  handle = nullptr;
  std::string expanded;
  const Status st = expand_normalise_text(trimmed(field_view(pattern, len)), kExistsRoom, expanded);
  if (st != Status::Ok && st != Status::Undefined) {
    status = code(st);
    return;
  }
  handle = file_list_create(expanded.c_str());
  // Undefined is passed on even when the list was created, so a nonzero status does not prove that
  // handle is null.
  status = code(handle != nullptr ? st : Status::NotFound);
}

void file_list_count_f(FileList*& handle, std::int32_t& count, std::int32_t& status) {
  if (handle == nullptr) {
    count = 0;
    status = code(Status::NotOpen);
    return;
  }
  count = file_list_count(handle);
  status = 0;
}

void file_list_next_f(FileList*& handle, char* name, std::int32_t len, std::int32_t& status) {
  const char* next = handle != nullptr ? file_list_next(handle) : nullptr;
  // The end of the list closes it and clears the handle, so a loop that runs to NotOpen needs no
  // file_list_close_f; calling it then just gives NotOpen again.
  if (next == nullptr) {
    if (handle != nullptr) (void)file_list_close(handle);
    handle = nullptr;
    field_set(name, len, "");
    status = code(Status::NotOpen);
    return;
  }
  // A name that does not fit is not cut: the field is blanked, and the list stays open for further
  // calls.
  if (std::strlen(next) > static_cast<std::size_t>(len > 0 ? len : 0)) {
    field_set(name, len, "");
    status = code(Status::TooSmall);
    return;
  }
  field_set(name, len, next);
  status = 0;
}

void file_list_close_f(FileList*& handle, std::int32_t& status) {
  if (handle == nullptr) {
    status = code(Status::NotOpen);
    return;
  }
  (void)file_list_close(handle);
  // Clearing the caller's handle makes a second close report NotOpen instead of reaching a closed
  // list.
  handle = nullptr;
  status = 0;
}

}  // namespace services
