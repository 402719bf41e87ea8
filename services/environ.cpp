// The environment module.
//
// Divisions:
//   1. module state
//   2. the environment table: env_load, env_load_list
//   3. lookups and origins: env_lookup, path_lookup, var_origin, path_origin,
//      env_for_each
//   4. the exchange directory behind $TMP, with zone numbering
//   5. the settings and text tables
//
// Invariants:
// (1) The environment table is loaded at most once at a time: while a load
//     runs, lookups see the table as loaded so far (nothing before the
//     installation file is in), never a second load.
// (2) $TMP never means the process's own TMP variable.
#include "services/environ.h"

#include "services/dirfuns.h"
#include "services/expand.h"
#include "services/field.h"
#include "services/forfile.h"
#include "services/platform.h"
#include "services/printers.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace services {

namespace {

constexpr std::size_t kNameRoom = 384;   // expanded file names and lists

// The three tables stay null until their first load and are released by the matching free
// functions below. They are independent of each other, but the lookups and the zone numbering
// share env, tmp_cache and values.
struct EnvState {
  MessageTable* env = nullptr;
  bool loading = false;
  MessageTable* settings = nullptr;
  MessageTable* text = nullptr;
  std::string tmp_cache;                         // the exchange directory once known
  // Keyed by variable name, with a '?' in front for path lists, so that a variable and a path of
  // one name do not overwrite each other.
  std::map<std::string, std::string> values;     // texts handed out by the lookups
};

// Allocated once and never deleted, so the state can still be used by code that runs while static
// objects are being destroyed at exit.
EnvState& state() {
  static EnvState* s = new EnvState;
  return *s;
}

// Gives the caller a pointer that does not depend on the life of the table. Entries of a std::map
// stay in place when others are added, so the pointer holds until the same name is kept again or
// the map is cleared.
const char* keep(const std::string& name, std::string value) {
  std::string& slot = state().values[name];
  slot = std::move(value);
  return slot.c_str();
}

// Cuts control characters such as tabs and carriage returns as well as blanks. Without the
// unsigned cast, bytes above 127 could compare as negative and be cut too.
std::string without_trailing_blanks(const char* v) {
  std::string s = v;
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  return s;
}

[[noreturn]] void fatal_text(const std::string& text) { fatal(text.c_str()); }


// Takes off one separator at most, so that the callers can add their own: both "C:\kvl" and
// "C:\kvl\" lead to "C:\kvl\config\environ.cfg".
std::string drop_one_trailing_separator(std::string s) {
  if (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

std::string config_file_of(const std::string& entry, std::string_view file) {
  return drop_one_trailing_separator(entry) + "\\" + std::string(file);
}

// File names are compared in their normalised form, so that "a/b" and "a\b"
// name the same environ.cfg (see EnvLoad.HomeWrittenWithSlashesLoadsOnce).
bool same_file(const std::string& a, const std::string& b) {
  return normalise_separators(a) == normalise_separators(b);
}

// Expands and normalises a text in a field of `room` characters.
Status expand_name(std::string_view text, std::string& out, std::size_t room = kNameRoom) {
  return expand_normalise_text(text, room, out);
}

// Here any status but Ok ends the program, an undefined ENV included; env_load_list is more
// lenient. Called twice in env_load, because the list may change between the two calls.
std::string expand_env_list() {
  std::string list;
  if (expand_name("?ENV", list) != Status::Ok) fatal("Error loading 'environ.cfg' files\n");
  return list;
}

// For files that must load: a failure is fatal, where load_from_entries just goes on to the next
// entry.
void load_into(MessageTable* table, const std::string& file) {
  trace(("loading configuration file '" + file + "'").c_str());
  if (load_messages(table, file.c_str()) == nullptr) fatal_text("Error loading '" + file + "'\n");
}

// Does nothing while env_load runs, so a lookup made by an expansion inside the load cannot start
// it again. It then works with whatever s.env holds, which on a first load is null until the
// installation file has been read.
void ensure_loaded() {
  EnvState& s = state();
  if (s.env == nullptr && !s.loading) env_load();
}

}  // namespace

// ---- the environment table ----------------------------------------------------

void env_load() {
  // The load has three steps: the installation file under KVLHOME, then the environ.cfg of the
  // last ENV directory that is not that same file, then the remaining directories of ENV as it
  // reads after the second step. A call made while a load is running returns at once.
  EnvState& s = state();
  if (s.loading) return;
  trace("LOADING ENVIRONMENT FILES ....");
  // The previous setting is kept and put back at the end of the load.
  const std::int32_t to_stdout = printer_stdout_set(0);
  // Must be set before the first expansion, since the lookups behind it would otherwise call
  // env_load again through ensure_loaded.
  s.loading = true;

  std::string home;
  // Read straight from the process environment: the location of the first file cannot come from a
  // table that this file has yet to fill.
  if (!os::get_env("KVLHOME", home)) {
    fatal("The environment variable 'KVLHOME' is not defined\n");
  }
  home = drop_one_trailing_separator(home);
  const std::string home_file = home + "\\config\\environ.cfg";

  trace(("loading configuration file '" + home_file + "'").c_str());
  MessageTable* table = load_messages(nullptr, home_file.c_str());
  if (table == nullptr) fatal_text("Error loading '" + home_file + "'\n");
  // On a reload the old table is released only after the new one has been read. Texts already
  // returned by env_lookup and path_lookup survive this, as they are copies in values.
  if (s.env != nullptr) message_table_free(s.env);
  s.env = table;   // the later steps look their lists up in it

  // The flag is 0 just for the two settings below; the value it had before is restored right after
  // them.
  const std::int32_t parameter = message_parameter_flag_set(0);
  const std::int32_t var = message_group_find(table, "var");
  if (var >= 0) {
    (void)set_parameter(table, var, "WINDOWS = 1");
    (void)set_parameter(table, var, "PC = 1");
  }
  message_parameter_flag_set(parameter);

  // The last directory of ENV first: its environ.cfg may change ENV itself.
  std::vector<std::string> entries = path_list_entries(expand_env_list());
  // Walks back from the end of ENV past entries that lead to the installation file, which is
  // already in. With KVLHOME "C:\kvl" and ENV "C:\a;C:\b;C:\kvl\config", the last entry is skipped
  // and "C:\b\environ.cfg" is chosen. If nothing remains, the load is complete.
  std::string second_file;
  while (!entries.empty()) {
    const std::string candidate = config_file_of(entries.back(), "environ.cfg");
    entries.pop_back();
    if (!same_file(candidate, home_file)) {
      second_file = candidate;
      break;
    }
  }
  if (!second_file.empty()) {
    load_into(table, second_file);
    // ENV is expanded afresh, because the file just loaded may have redefined it.
    entries = path_list_entries(expand_env_list());
    // Drops the entries at the end whose files are already loaded and stops at the first that is
    // not. In the example above, with ENV unchanged, "C:\kvl\config" and "C:\b" go and "C:\a" is
    // left.
    while (!entries.empty()) {
      const std::string last = config_file_of(entries.back(), "environ.cfg");
      if (!same_file(last, home_file) && !same_file(last, second_file)) break;
      entries.pop_back();
    }
    if (!entries.empty()) {
      // Joined again with ';', one of the separators path_list_entries splits at, because
      // env_load_list takes its list as one text.
      std::string rest;
      for (const std::string& e : entries) {
        if (!rest.empty()) rest += ';';
        rest += e;
      }
      (void)env_load_list(table, rest.c_str(), "environ.cfg");
    }
  }

  // Cleared only after the last file, so that each expansion during the load saw the flag set. The
  // failures above do not come through here, as fatal does not return.
  s.loading = false;
  printer_stdout_set(to_stdout);
  trace("LOADING ENVIRONMENT FILES ....done.");
}

namespace {
// Loads the file from every entry of an expanded list, the last first.
MessageTable* load_from_entries(MessageTable* table, const std::string& list, const std::string& file) {
  const std::vector<std::string> entries = path_list_entries(list);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const std::string name = config_file_of(*it, file);
    trace(("loading configuration file '" + name + "'").c_str());
    // A null result leaves the table built so far in use, so a directory without the file is
    // passed over. When the table passed in is null, the first file that loads supplies it.
    MessageTable* loaded = load_messages(table, name.c_str());
    if (loaded != nullptr) table = loaded;
  }
  return table;
}
}  // namespace

// The caller must go on with the returned pointer: for a null table it is a new one, empty if no
// file was loaded. An expansion that ends as Undefined is still used; after any other failure no
// file is read and the table comes back as it was.
MessageTable* env_load_list(MessageTable* table, const char* list, const char* file) {
  std::string expanded_list;
  std::string expanded_file;
  const Status a = expand_name(list != nullptr ? list : "", expanded_list);
  const Status b = expand_name(file != nullptr ? file : "", expanded_file);
  if ((a == Status::Ok || a == Status::Undefined) && (b == Status::Ok || b == Status::Undefined)) {
    table = load_from_entries(table, expanded_list, expanded_file);
  }
  if (table == nullptr) table = message_table_create();
  return table;
}

// The null makes the next lookup load the files again through ensure_loaded. The exchange
// directory and the texts already handed out are not touched.
void env_table_free() {
  EnvState& s = state();
  if (s.env != nullptr) message_table_free(s.env);
  s.env = nullptr;
}

// ---- lookups ----------------------------------------------------------------

namespace {
// Declared ahead because env_lookup needs it for TMP, while its definition relies on the zone
// functions further down.
const char* exchange_directory();
}  // namespace

// Three sources in fixed order: TMP goes to the exchange directory, then the process environment
// is asked, and only then the "var" group of the table. A variable set in the process thus hides
// the one in the files and does not even cause them to be loaded. Null means the name is in
// neither.
const char* env_lookup(const char* name) {
  if (name == nullptr) return nullptr;
  const std::string key = name;
  if (key == "TMP") return exchange_directory();
  std::string value;
  // A value from the process is kept exactly as it is, while one from the table loses its trailing
  // blanks.
  if (os::get_env(key, value)) return keep(key, std::move(value));
  ensure_loaded();
  EnvState& s = state();
  const std::int32_t var = message_group_find(s.env, "var");
  if (var < 0) return nullptr;
  const char* v = message_value(s.env, var, name);
  if (v == nullptr) return nullptr;
  return keep(key, without_trailing_blanks(v));
}

// Same order as env_lookup, but the process variable carries the suffix PATH: for "ENV" it is
// ENVPATH, and after that the key ENV in the "path" group.
const char* path_lookup(const char* name) {
  if (name == nullptr) return nullptr;
  const std::string key = name;
  std::string value;
  if (os::get_env(key + "PATH", value)) return keep("?" + key, std::move(value));
  ensure_loaded();
  EnvState& s = state();
  const std::int32_t path = message_group_find(s.env, "path");
  if (path < 0) return nullptr;
  const char* v = message_value(s.env, path, name);
  if (v == nullptr) return nullptr;
  return keep("?" + key, without_trailing_blanks(v));
}

namespace {
// Origin of the first visible message of a group with that key.
void table_origin(char* buf, std::size_t size, const char* group, const char* name) {
  // Emptied first, so that each early return below leaves a valid empty text.
  cstr_set(buf, size, "");
  ensure_loaded();
  EnvState& s = state();
  const std::int32_t g = message_group_find(s.env, group);
  if (g < 0) return;
  const std::int32_t n = message_count(s.env, g);
  for (std::int32_t i = 0; i < n; ++i) {
    const char* text = message_text(s.env, g, i);
    if (text == nullptr || *text == '\0') continue;
    const char* eq = std::strchr(text, '=');
    if (eq == nullptr) continue;
    // The key is what stands before the first '=', without the blanks around it, so "NAME = x" is
    // found as NAME.
    if (stripped(std::string_view(text, static_cast<std::size_t>(eq - text))) == name) {
      (void)message_origin(buf, size, s.env, text);
      return;
    }
  }
}
}  // namespace

// Follows the order of env_lookup, so that the origin belongs to the value that lookup would
// return; a change of order there must be made here too. For TMP it looks at KVLTMPDIR alone and
// does not call exchange_directory, so asking for the origin creates no directory or zone number.
void var_origin(char* buf, std::size_t size, const char* name, const char* /*value*/) {
  if (buf == nullptr || size == 0) return;
  const std::string key = name != nullptr ? name : "";
  std::string v;
  if (key == "TMP") {
    cstr_set(buf, size, os::get_env("KVLTMPDIR", v) ? "from environment variable KVLTMPDIR" : "");
    return;
  }
  if (os::get_env(key, v)) {
    cstr_set(buf, size, "from environment");
    return;
  }
  table_origin(buf, size, "var", key.c_str());
}

// Has to keep the order of path_lookup in the same way.
void path_origin(char* buf, std::size_t size, const char* name, const char* /*value*/) {
  if (buf == nullptr || size == 0) return;
  const std::string key = name != nullptr ? name : "";
  std::string v;
  if (os::get_env(key + "PATH", v)) {
    cstr_set(buf, size, "from environment '" + key + "PATH'");
    return;
  }
  table_origin(buf, size, "path", key.c_str());
}

// Covers the "var" group of the table alone, not the process environment. Returns -1 without that
// group, the callback's result as soon as it is not 0, and otherwise 0. The two texts given to the
// callback are locals of the loop, so it must copy what it wants to keep.
std::int32_t env_for_each(EnvCallback callback, void* user) {
  ensure_loaded();
  EnvState& s = state();
  const std::int32_t var = message_group_find(s.env, "var");
  if (var < 0) return -1;
  const std::int32_t n = message_count(s.env, var);
  for (std::int32_t i = 0; i < n; ++i) {
    const char* text = message_text(s.env, var, i);
    if (text == nullptr) return 0;
    const char* eq = std::strchr(text, '=');
    if (eq == nullptr) return 0;
    const std::string key(stripped(std::string_view(text, static_cast<std::size_t>(eq - text))));
    const std::string value(stripped(std::string_view(eq + 1)));
    if (callback != nullptr) {
      const std::int32_t r = callback(key.c_str(), value.c_str(), user);
      if (r != 0) return r;
    }
  }
  return 0;
}

// ---- the exchange directory ---------------------------------------------------

namespace {

// The first line of a text file, at most 79 characters, without its line end;
// false when the file has no first line.
bool first_line(const std::string& bytes, std::string& line) {
  // Only an empty file has no first line; one that begins with a line feed gives an empty line and
  // true.
  if (bytes.empty()) return false;
  std::size_t end = bytes.find('\n');
  if (end == std::string::npos) end = bytes.size();
  // The cut to 79 comes before the trimming, which also removes the carriage return that
  // number_zone writes.
  line = bytes.substr(0, std::min<std::size_t>(end, 79));
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.pop_back();
  return true;
}

// A zone number is used as one component of a directory name that is then
// expanded: it may hold no separator, reference or control character and may
// not be "." or ".." (see ExchangeDir.ZoneNumberThatLeavesKvltmpIsFatal).
bool usable_zone_number(const std::string& number) {
  if (number.empty() || number == "." || number == "..") return false;
  for (const char c : number) {
    if (c == '/' || c == '\\' || c == '$' || c == '?' || static_cast<unsigned char>(c) < ' ') {
      return false;
    }
  }
  return true;
}

// Skips leading blanks, tabs and an optional 0x, then reads up to the first character that is no
// hexadecimal digit: "0000001f" gives 31. A text without digits gives 0, and beyond eight digits
// the low 32 bits remain.
std::uint32_t read_hex(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) i += 2;
  std::uint32_t v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    std::uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
    else break;
    v = v * 16u + d;
  }
  return v;
}

// Filled from the right, four bits at a time, so 32 becomes "00000020". The fixed width lets a new
// record cover the previous one exactly when the counter is overwritten.
std::string hex8(std::uint32_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i) {
    s[static_cast<std::size_t>(i)] = digits[v & 15u];
    v >>= 4;
  }
  return s;
}

// Returns nothing but a number that passed usable_zone_number; a file that cannot be read or holds
// something else is fatal.
std::string read_zone_number(const std::string& zone_file) {
  std::string bytes;
  std::string number;
  // A true result means failure here, the opposite of os::get_env, which is true when the variable
  // was found.
  if (os::read_whole_file(zone_file, bytes)) {
    fatal_text("Error opening file '" + zone_file + "' for read access\n");
  }
  if (!first_line(bytes, number) || !usable_zone_number(number)) {
    fatal_text("Error reading file '" + zone_file + "'\n");
  }
  return number;
}

// Gives the zone the next number of the counter file and records it in the
// zone. The counter stays locked from its read to the zone's record, so that
// two programs never give out one number to two zones, and a zone numbered
// meanwhile by another program keeps its number
// (see ExchangeDir.ConcurrentZonesGetDistinctNumbers).
std::string number_zone(const std::string& zone_file) {
  std::string counter;
  // The counter is looked for under KVLCONF first; if that cannot be expanded, its place below
  // KVLHOME is used instead.
  const Status st = expand_name("$KVLCONF/workzone.num", counter);
  if (st != Status::Ok) {
    trace(("$KVLCONF/workzone.num expansion error : " + std::to_string(code(st))).c_str());
    if (expand_name("$KVLHOME/client/kvlconf/workzone.num", counter) != Status::Ok) {
      fatal("KVLHOME is not defined\n");
    }
  }
  os::File f;
  std::string bytes;
  std::string line;
  bool readable = !os::open_file(counter, os::OpenMode::ReadWrite, f);
  if (readable) {
    (void)os::lock_file_exclusive(f);   // where locks are not supported, unlocked as before
    // exchange_directory made this test without the lock. It is repeated here because another
    // program may have numbered the zone while this one was waiting.
    if (os::exists(zone_file)) return read_zone_number(zone_file);
    char buf[256];
    std::size_t got = 0;
    readable = !os::read_file(f, buf, sizeof buf, got);
    bytes.assign(buf, got);
  }
  if (!readable || !first_line(bytes, line)) {
    fatal_text("Error reading '" + counter + "' file\n");
  }
  // The counter holds the last number given out: "0000001f" there makes this zone "00000020". The
  // number is both written back and used for the zone.
  const std::string number = hex8(read_hex(line) + 1u);
  const std::string record = number + "\r\n";
  std::int64_t pos = 0;
  // Back to the start first, since the read moved the position. The counter is written before the
  // zone's file, so a program stopped between the two loses a number instead of leaving it to be
  // given out twice.
  if (os::seek_file(f, 0, os::Whence::Begin, pos) || os::write_file(f, record.data(), record.size())) {
    fatal_text("Error reading '" + counter + "' file\n");
  }
  if (os::write_whole_file(zone_file, record)) fatal_text("Error creating '" + zone_file + "' file\n");
  (void)os::close_file(f);   // releases the lock
  return number;
}

// Returns only when the directory is there; a failed creation is fatal.
void ensure_directory(const std::string& dir) {
  if (!is_directory(dir) && make_directories(dir) != 0) {
    fatal_text("Could not create temporary directory '" + dir + "'");
  }
}

// KVLTMPDIR is asked on each call and wins as it stands, with no zone number and no directory
// created. Otherwise the directory is KVLTMP followed by the zone's number, for instance
// "$KVLTMP/00000020" before expansion, and is worked out once and then cached.
const char* exchange_directory() {
  EnvState& s = state();
  std::string fixed;
  if (os::get_env("KVLTMPDIR", fixed)) return keep("TMP", std::move(fixed));
  if (!s.tmp_cache.empty()) {
    // Checked again on each call, because the directory may have been removed since it was cached.
    ensure_directory(s.tmp_cache);
    return s.tmp_cache.c_str();
  }
  std::string zone_file;
  if (expand_name("$KVLZONE/workzone.num", zone_file) != Status::Ok) {
    fatal("KVLZONE is not defined\n");
  }
  // A zone that already has its file keeps that number and the counter is not opened.
  const std::string number = os::exists(zone_file) ? read_zone_number(zone_file) : number_zone(zone_file);
  std::string dir;
  // The one failure that is not fatal: env_lookup then returns null for TMP, and with the cache
  // empty the next call tries again.
  if (expand_name("$KVLTMP/" + number, dir) != Status::Ok) {
    s.tmp_cache.clear();
    return nullptr;
  }
  s.tmp_cache = dir;
  ensure_directory(s.tmp_cache);
  return s.tmp_cache.c_str();
}

}  // namespace

// ---- settings and text tables ---------------------------------------------------

std::int32_t settings_load(const char* file_name, const char* list) {
  // No file name counts as success and loads nothing.
  if (file_name == nullptr || *file_name == '\0') return 0;
  std::string file;
  std::string dirs;
  if (expand_name(file_name, file) != Status::Ok) return -1;
  if (expand_name(list != nullptr ? list : "", dirs) != Status::Ok) return -1;
  EnvState& s = state();
  // The existing table is passed in, so several calls build up one table. If no directory has the
  // file, an empty table is created and the call still returns 0.
  MessageTable* t = load_from_entries(s.settings, dirs, file);
  if (t == nullptr) t = message_table_create();
  if (t == nullptr) return -1;
  s.settings = t;
  return 0;
}

// Does not load anything itself: settings_load has to come first. The result is handed on as
// message_value gives it, without the copy that keep makes for the environment lookups.
const char* settings_value(const char* group, const char* key) {
  EnvState& s = state();
  const std::int32_t g = message_group_find(s.settings, group);
  if (g < 0) return nullptr;
  return message_value(s.settings, g, key);
}

std::int32_t text_table_load(const char* file_name, const char* directory) {
  const std::string joined =
      std::string(directory != nullptr ? directory : "") + "\\" + (file_name != nullptr ? file_name : "");
  // Refused here because cstr_set would otherwise have to cut the name to the buffer. The two
  // extra bytes below leave room for the terminator.
  if (joined.size() > kNameRoom) return -1;
  char buf[kNameRoom + 2];
  cstr_set(buf, sizeof buf, joined);
  if (resolve_file_name(buf, static_cast<std::int32_t>(sizeof buf)) != Status::Ok) return -1;
  EnvState& s = state();
  MessageTable* t = load_messages(s.text, buf);
  // s.text is assigned only after a successful load, so a failure keeps the pointer to the earlier
  // table.
  if (t == nullptr) return -1;
  s.text = t;
  return 0;
}

const char* text_table_text(const char* group, std::int32_t index) {
  EnvState& s = state();
  const std::int32_t g = message_group_find(s.text, group);
  if (g < 0) return nullptr;
  return message_text(s.text, g, index);
}

const char* text_table_value(const char* group, const char* key) {
  EnvState& s = state();
  const std::int32_t g = message_group_find(s.text, group);
  if (g < 0) return nullptr;
  return message_value(s.text, g, key);
}

// With the pointer null, the next settings_load begins a new table instead of adding to the old
// one.
void settings_table_free() {
  EnvState& s = state();
  if (s.settings != nullptr) message_table_free(s.settings);
  s.settings = nullptr;
}

void text_table_free() {
  EnvState& s = state();
  if (s.text != nullptr) message_table_free(s.text);
  s.text = nullptr;
}

// Blanks, commas and semicolons all separate and runs of them count as one, so "a;;b, c" gives a,
// b and c. A directory name containing a blank therefore comes out as two entries.
std::vector<std::string> path_list_entries(std::string_view list) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == ',' || list[i] == ';')) ++i;
    const std::size_t b = i;
    while (i < list.size() && list[i] != ' ' && list[i] != ',' && list[i] != ';') ++i;
    if (i > b) out.emplace_back(list.substr(b, i - b));
  }
  return out;
}

}  // namespace services

namespace services::env {

// Clearing values and tmp_cache ends the life of the pointers returned by earlier lookups, so a
// test must not keep them across this call.
void reset_for_tests() {
  env_table_free();
  settings_table_free();
  text_table_free();
  EnvState& s = state();
  s.loading = false;
  s.tmp_cache.clear();
  s.values.clear();
}

// Does not trigger a load, so it is null until a lookup or env_load has run.
MessageTable* table_for_tests() { return state().env; }


}  // namespace services::env
