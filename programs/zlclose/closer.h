// The contour closer's run: start (switches, distance unit, journal request,
// residue points, level list), the pass schedule of every level, the final
// closing of what the passes left, and the end.
#pragma once

#include <cstdint>

// The run needs the message texts.

namespace zlclose {

/// Width of the level file name fields.
inline constexpr std::int32_t kLevelNameLen = 20;
/// Highest level number that has file names.
inline constexpr std::int32_t kMaxLevel = 999;
/// Capacity of the residue list (entry 1 included).
inline constexpr std::int32_t kResidueCapacity = 9999;

/// name = "$TMP/nivN.tmp" for level N (1 to 999), blank-padded to the field;
/// a blank field for a level outside that range.
void nomniv(const std::int32_t& N, char* name, std::int32_t name_len);
/// name = "$TMP/planN.tmp" for level N (1 to 999), as nomniv.
void nomplan(const std::int32_t& N, char* name, std::int32_t name_len);

/// The whole run in the common frame of the traced programs; exit status 0.
int run_closer();

}  // namespace zlclose

namespace zlclose::closer {
/// Test only: forgets the residue list, the journal and the switches.
void reset_for_tests();
}  // namespace zlclose::closer
