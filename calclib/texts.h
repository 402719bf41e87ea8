// Message texts of the installation, "?TXT/texte.$KVLLANG" (parameter labels
// and messages) and "?TXT/textg.$KVLLANG" (general console messages): line n
// of a file is text n.
//
// Divisions: the label table (whole files of up to 400 lines, loaded once,
// read "(A70,I2)": text and length); the text cache (up to 10 files and 1000
// lines in all, each file loaded at its first use); the fixed routines.
#pragma once

#include <cstdint>
#include <string_view>

namespace calclib {

/// Lines of each half of the label table, and the width of a message line.
inline constexpr std::int32_t kLabelLines = 400;
inline constexpr std::int32_t kTextWidth = 70;
/// Capacity of the text cache.
inline constexpr std::int32_t kCacheFiles = 10;
inline constexpr std::int32_t kCacheLines = 1000;
/// Width of a file name in the cache.
inline constexpr std::int32_t kTextNameLen = 200;

/// Shared label table: line k (1 to 400) of `textg` and `texte` with its length.
struct LabelTable {
  std::int32_t textg_len[kLabelLines];
  char textg[kLabelLines][kTextWidth];
  std::int32_t texte_len[kLabelLines];
  char texte[kLabelLines][kTextWidth];
  std::int32_t textg_loaded;
  std::int32_t texte_loaded;
};

/// The label table (empty until litexte or litextg loads a half).
const LabelTable& tbtext();
/// Line n of `texte` in the label table at its length; empty outside 1..400.
std::string_view texte_label(std::int32_t n);

// ---- Fixed routines ----

/// Loads `texte` into the label table unless it is loaded; a missing file
/// leaves the half empty for the run.
void litexte();
/// Loads `textg` into the label table unless it is loaded.
void litextg();
/// Text line n of `textg` (blank-padded into the field) and its length
/// without trailing blanks (0 to 70).
void chtxtg(const std::int32_t& n, char* text, std::int32_t text_len, std::int32_t& length);
/// Text line n of `texte`, as chtxtg.
void chtxte(const std::int32_t& n, char* text, std::int32_t text_len, std::int32_t& length);
/// Text line n of the named file through the cache; a "No text" line when the
/// file has no line n. Fatal report when an eleventh file or more than 1000
/// lines in all would be cached.
void chtext(const char* name, std::int32_t name_len, const std::int32_t& n, char* text,
            std::int32_t text_len, std::int32_t& length);
/// Reads the lines of the file into `buffer` (`max` lines of `width`
/// characters, each cut or blank-padded); status 0 loaded, 1 not found or not
/// openable, -1 more than `max` lines.
void chload(const char* name, std::int32_t name_len, char* buffer, const std::int32_t& width,
            const std::int32_t& max, std::int32_t& count, std::int32_t& status);
/// chload of "CFG?" followed by the name without its trailing blanks.
void chcfg(const char* name, std::int32_t name_len, char* buffer, const std::int32_t& width,
           const std::int32_t& max, std::int32_t& count, std::int32_t& status);

namespace texts {
/// Test only: empties the label table and the text cache.
void reset_for_tests();
}  // namespace texts

}  // namespace calclib
