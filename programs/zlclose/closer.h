// The contour closer's run: start (switches, distance unit, journal request,
// residue points, level list), the pass schedule of every level, the final
// closing of what the passes left, and the end.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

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

/// One line of the level list: a level number and its height.
struct LevelLine {
  std::int32_t level = 0;
  float z = 0.0f;
};

/// The level list: $TMP/level.tmp when it exists, else $TMP/level.fiz;
/// lines (integer, real) until the end or an error; empty when neither opens.
std::vector<LevelLine> read_level_list();

/// What the pass schedule needs to know of one chaining pass.
struct PassOutcome {
  bool file_left = false;   // the piece file still exists
  bool changed = false;     // the pass joined or bridged pieces
  std::int32_t pieces = 0;  // pieces that the pass read
};

/// Most passes of one level, for the pieces that its first pass read; the
/// level then goes to its final closing whatever the passes still change.
std::int64_t pass_guard(std::int32_t pieces);

/// The pass schedule of one level over the closer state's P and F: passes
/// 1, 2, 3 and further ones while they change something, then pass 50, whose
/// bridges start it again from pass 2 with F = 1. `pass` runs one chaining
/// pass at the current P. True when the level goes to its final closing,
/// false when its piece file went away.
bool pass_schedule(const std::function<PassOutcome()>& pass);

/// The whole run in the common frame of the traced programs; exit status 0.
int run_closer();

}  // namespace zlclose

namespace zlclose::closer {
/// Test only: forgets the residue list, the journal and the switches.
void reset_for_tests();
}  // namespace zlclose::closer
