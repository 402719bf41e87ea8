// Per-tool file names: "outil" + the tool number text + a suffix, in the zone
// directory ($KVLZONE) for a tool number n = N + 10000 x V, in the exchange
// directory ($TMP) for tool 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace services {

/// The resolved per-tool file name of the tool number with the suffix (its
/// whole field), left-justified and blank-padded in the result field:
/// "$KVLZONE/outil12.res", "$KVLZONE/outil12.3.res", "$TMP/outil.res" for 0.
void toolfile(const std::int32_t& tool, char* result, std::int32_t result_len, const char* suffix,
              std::int32_t suffix_len);

/// The tool number as text without blanks: "(i5)" up to 10000, otherwise the
/// tool in 3 columns, the separator (2 characters) and the variant in 2
/// ("(i3,a2,i2)").
void tooltext(const std::int32_t& tool, const char* separator, std::int32_t separator_len, char* result,
              std::int32_t result_len);

/// The tool number text: empty for 0, "12" for tool 12, "12.3" for 30012.
std::string tool_number_text(std::int32_t tool);

/// "outil" + the tool number text + the suffix (none when null).
std::string tool_file_name(std::int32_t tool, const char* suffix);

/// "$KVLZONE/" (tool not 0) or "$TMP/" (tool 0) + tool_file_name, expanded
/// and normalised, at most 1023 characters.
std::string tool_file_path(std::int32_t tool, const char* suffix);

/// The tool number read back from a per-tool file name: "...\outil12.3.res"
/// gives 30012; 0 when nothing reads.
std::int32_t tool_number_of_name(std::string_view name);

}  // namespace services
