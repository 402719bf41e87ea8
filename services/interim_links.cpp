// Stand-ins for units of other modules, kept to the behaviour this module
// relies on: $NAME expansion from the process environment ($TMP from
// KVLTMPDIR), separators normalised to single backslashes, existence as the
// resolver's -21.
#include "services/interim_links.h"

#include "services/console.h"
#include "services/exits.h"
#include "services/field.h"
#include "services/platform.h"

namespace services::links {

namespace {

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// TODO(names): expand_normalise (field form, 1024 characters).
std::int32_t expand_name(std::string_view name, std::string& expanded, std::size_t size) {
  std::int32_t status = 0;
  std::string out;
  const std::string_view text = trimmed(name);
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '$') {
      std::size_t j = i + 1;
      while (j < text.size() && name_char(text[j])) ++j;
      const std::string var(text.substr(i + 1, j - i - 1));
      std::string value;
      // An unknown variable sets -43 but does not stop the scan, so the caller still receives the
      // rest of the name expanded.
      if (!os::get_env(var == "TMP" ? "KVLTMPDIR" : var, value)) status = -43;
      out += value;
      i = j;
      continue;
    }
    const char c = text[i] == '/' ? '\\' : text[i];
    // The check looks at what is already in out, so it also joins a variable's value to the text
    // after it: a value "C:\t\" followed by "/x" gives "C:\t\x" with a single separator.
    if (!(c == '\\' && !out.empty() && out.back() == '\\')) out.push_back(c);
    ++i;
  }
  // Variable values were appended without conversion, so a '/' that came in with one is turned
  // here.
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  if (out.size() > size) {
    out.resize(size);
    // A name that is too long is cut; an earlier -43 is kept in preference to -32.
    if (status == 0) status = -32;
  }
  expanded = out;
  return status;
}

// TODO(names): resolve_file_name_f.
std::int32_t resolve_file_name(std::string_view name, std::string& resolved, std::size_t size) {
  const std::int32_t st = expand_name(name, resolved, size);
  // A missing file outranks the expansion status, but resolved still holds the expanded name.
  if (!os::exists(resolved)) return -21;
  return st;
}

// TODO(records): kfbdel.
std::int32_t delete_file(std::string_view name) {
  std::string resolved;
  const std::int32_t st = expand_name(name, resolved, 383);
  if (os::remove_file(resolved)) return -21;
  return st;
}

// TODO(textfatal): fatalerr.
void fatal_report(std::string_view routine, std::string_view message, std::initializer_list<std::int32_t> values) {
  std::string text(trimmed(message));
  const std::int32_t* v = values.begin();
  // Stops at whichever runs out first: a '%' without a value stays in the text, and surplus values
  // are dropped.
  for (std::size_t p = text.find('%'); p != std::string::npos && v != values.end(); p = text.find('%', p)) {
    const std::string n = std::to_string(*v++);
    text.replace(p, 1, n);
    p += n.size();
  }
  if (!is_blank(routine)) console_line("Fatal error in " + std::string(routine) + " : ");
  console_line(text);
  console_line("Program terminated.");
  stop();
}

}  // namespace services::links
