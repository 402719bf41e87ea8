// The environment: values of variables ($NAME) and path lists (?NAME) for the
// name expansion, from the process environment first and then from the
// environment table loaded from the environ.cfg files; the exchange directory
// behind $TMP; and the settings and text tables with their lookups.
//
// Divisions: lookups and origins; the environment table and its loading; the
// exchange directory (zone numbering); the settings and text tables.
#pragma once

#include "services/messages.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace services {

/// Value of a variable: the process environment, else group `var` of the
/// environment table; `TMP` is the exchange directory. Null when undefined.
/// The text is owned by the module and valid until the next lookup of that name.
const char* env_lookup(const char* name);
/// Directory list of a path list: process variable <name>PATH, else group `path`;
/// null when undefined or for a null name.
const char* path_lookup(const char* name);
/// Loads the environment table (the lookups call it at their first need).
void env_load();
/// Loads `file` from every directory of `list`, the last first, into the table
/// (a new one when null); the table, or a new empty table when nothing loaded.
MessageTable* env_load_list(MessageTable* table, const char* list, const char* file);
/// Where a variable's value came from, as a terminated text in the buffer.
void var_origin(char* buf, std::size_t size, const char* name, const char* value);
/// Where a path list came from, as a terminated text in the buffer.
void path_origin(char* buf, std::size_t size, const char* name, const char* value);

/// Loads a file from every directory of a list into the settings table; 0 or -1.
std::int32_t settings_load(const char* file_name, const char* list);
/// Value of a key in a group of the settings table; null when missing.
const char* settings_value(const char* group, const char* key);
/// Loads directory\file into the text table; 0 or -1.
std::int32_t text_table_load(const char* file_name, const char* directory);
/// Positional message of a group of the text table; null when missing.
const char* text_table_text(const char* group, std::int32_t index);
/// Value of a key in a group of the text table; null when missing.
const char* text_table_value(const char* group, const char* key);

/// Frees the environment table; it is loaded again at the next need.
void env_table_free();
void settings_table_free();
void text_table_free();

/// Called with each variable of group `var`; a non-zero result stops the walk.
using EnvCallback = std::int32_t (*)(const char* key, const char* value, void* user);
/// Walks group `var` in order (see EnvCallback); 0, the callback's result, or -1 without the group.
std::int32_t env_for_each(EnvCallback callback, void* user);

/// The directories of a path list: entries separated by blanks, commas or semicolons.
std::vector<std::string> path_list_entries(std::string_view list);

}  // namespace services

namespace services::env {
/// Test only: forgets every table and the exchange directory.
void reset_for_tests();
/// Test only: the environment table (null when not loaded).
MessageTable* table_for_tests();
}  // namespace services::env
