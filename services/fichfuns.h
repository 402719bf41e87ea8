// The text-file routines of the numeric code: opening text files by mode on
// numbered channels, free channel numbers, existence tests, and opening
// framed sequential files.
#pragma once

#include <cstdint>
#include <string_view>

namespace services {

/// Opens a text file on the channel: |mode| 1 read, 2 write a new file (an
/// old one is deleted first), 3 append (created when missing); a negative
/// mode makes every failure fatal. Status: 0 done, 1 open failed (or blank
/// name in mode 2 or 3), 2 old file not deletable, 3 file missing in mode 1
/// (or blank name), 4 positioning at the end failed, 5 rewind failed; on a
/// failure the channel is left closed.
void opensq(const std::int32_t& channel, const char* name, std::int32_t name_len, const std::int32_t& mode,
            std::int32_t& status);
void opensq(const std::int32_t& channel, std::string_view name, const std::int32_t& mode, std::int32_t& status);

/// The same routine under its second name.
void openfi(const std::int32_t& channel, const char* name, std::int32_t name_len, const std::int32_t& mode,
            std::int32_t& status);
void openfi(const std::int32_t& channel, std::string_view name, const std::int32_t& mode, std::int32_t& status);

/// First channel from 3 upward that is not open; -1 when there is none.
std::int32_t freeunit();

/// Flag 1 when the name resolves to an existing file (resolver status 0), else 0.
void fexist(const char* name, std::int32_t name_len, std::int32_t& flag);
void fexist(std::string_view name, std::int32_t& flag);

/// Opens a framed sequential file on the channel. The status is the
/// resolver's (0, or -21 for a file that did not exist). Mode 2: deletes the
/// file and opens it anew (a failing open is a run-time failure). Any other
/// mode: opens the existing file at its start when the resolver gave 0 (a
/// failure is a run-time failure), otherwise opens nothing.
void openuf(const std::int32_t& channel, const char* name, std::int32_t name_len, const std::int32_t& mode,
            std::int32_t& status);
void openuf(const std::int32_t& channel, std::string_view name, const std::int32_t& mode, std::int32_t& status);

}  // namespace services
