// The level-curve export of the contour closer: the closed contours of every
// level written as text curve files in the zone directory, in the frame that
// the project frame file $TMP/bramel.kvl gives.
//
// Curve file (free-format text): $KVLZONE/nivN.ccv for level N and
// $KVLZONE/niv999.ccv for all levels. A file is a sequence of curves, each a
// header line (the point count, then "  1 22 0.0 * ") and one line x, y, z
// per point. A level's curves are the rectangle of the part's section box
// ($TMP/usict.tmp) and then its contours, each from its last point to its
// first, every point at the level height minus parameter 3 and mapped from
// CALCUL (loaded from bramel.kvl) into CAD. niv999.ccv receives the same
// lines, level after level.
#pragma once

#include <cstdint>

namespace zlclose {

/// Width of the curve file name field.
inline constexpr std::int32_t kCurveNameLen = 20;
/// Level whose curve file is the all-levels file.
inline constexpr std::int32_t kAllLevels = 999;

/// name = "nivN.ccv" for level N (1 to 999), blank-padded to the field; a
/// blank field for a level outside that range.
void nomccv(const std::int32_t& N, char* name, std::int32_t name_len);

/// The export of levels 1 .. nlev. A level above `written` (the last whose
/// contour file this run wrote) counts as without its file.
void excourbe(const std::int32_t& nlev, const std::int32_t& written = 999);

}  // namespace zlclose
