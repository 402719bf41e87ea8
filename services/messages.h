// Message tables: named groups of text lines ("messages") loaded from text
// files with '#' comments, [group] lines and /if /else /endif sections, where
// later files and the program replace key = value messages while the older
// versions stay reachable through '+' references. Built on dynamic storage:
// growable blocks of permanent tagged memory addressed by offsets.
//
// Divisions: dynamic storage; tables and groups; loading; values, origins and
// changes; storing to a file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace services {

// ---- dynamic storage --------------------------------------------------------

/// A growable data area; offsets into it stay valid when it moves.
struct DynBlock {
  char* data;
  std::int32_t used;
  std::int32_t capacity;
  std::int32_t step;
};

/// New block with an empty data area of `step` bytes; null (after a warning) without memory.
DynBlock* dyn_create(std::int32_t step);
/// Reserves n bytes (rounded up to 4) at the end; their offset, or -1 after a warning.
std::int32_t dyn_reserve(DynBlock* block, std::int32_t n);
/// Adds a terminated text; its offset, or -1.
std::int32_t dyn_add_string(DynBlock* block, const char* text);
/// Address of a reserved offset; null (with a warning at or past the used end) otherwise.
void* dyn_address(DynBlock* block, std::int32_t offset);
/// Shrinks the data area to the bytes used.
void dyn_trim(DynBlock* block);
/// Gives the data area and the block back.
void dyn_free(DynBlock* block);

// ---- message tables ---------------------------------------------------------

/// A message table (opaque).
struct MessageTable;

/// New empty table, or null.
MessageTable* message_table_create();
/// Loads the file into the table, or into a new one when null; the table, or null
/// when a new table was asked for and the file could not be read.
MessageTable* load_messages(MessageTable* table, const char* file_name);
/// Index of the first group with that name; -1 when none or for a null table.
std::int32_t message_group_find(MessageTable* table, const char* name);
/// Name of the group at that index, null beyond the last.
const char* message_group_name(MessageTable* table, std::int32_t group);
/// Index of a new group of that name (never merged), -1 without memory.
std::int32_t message_group_add(MessageTable* table, const char* name);
/// Number of messages of a group (-1 for a bad group).
std::int32_t message_count(MessageTable* table, std::int32_t group);
/// Text of a message's current version; "" when hidden; null out of range.
const char* message_text(MessageTable* table, std::int32_t group, std::int32_t index);
/// Value of the first visible message of the group with that key, '+' references
/// expanded; null when none. Valid until the next call or change of the table.
const char* message_value(MessageTable* table, std::int32_t group, const char* key);
/// Writes "set by program" or "from '<file>' line <n>" for a pointer into a message
/// text; 0, or -1 with an empty buffer when the pointer is not one.
std::int32_t message_origin(char* buf, std::size_t size, MessageTable* table, const char* text);
/// Adds or replaces a key = value message as set by the program; 0 or -1.
std::int32_t set_parameter(MessageTable* table, std::int32_t group, const char* text);
/// Sets the message at an index (appended, replaced, or after filling the gap); 0 or -1.
std::int32_t message_set_at(MessageTable* table, std::int32_t group, std::int32_t index,
                            const char* text);
/// Hides the message with that key and all its older versions; 0, -2 no such key, -1 no group.
std::int32_t message_hide(MessageTable* table, std::int32_t group, const char* key);
/// Sets the parameter flag to (flag != 0); returns the previous value.
std::int32_t message_parameter_flag_set(std::int32_t flag);
/// Rewrites that file from the table (its own messages, current versions); 0 or -1.
std::int32_t messages_store_file(MessageTable* table, const char* file_name);
/// Writes the whole table to that file; 0 or -1.
std::int32_t messages_store(MessageTable* table, const char* file_name);
/// Replaces every backslash followed by 'n' with a line feed, in place.
void message_unescape(char* text);
/// message_unescape on the current text of every message.
void message_table_unescape(MessageTable* table);
/// Gives every group, the pool and the table back; 0.
std::int32_t message_table_free(MessageTable* table);

}  // namespace services

namespace services::messages {
/// Test only: the parameter flag back to 1.
void reset_for_tests();
}  // namespace services::messages
