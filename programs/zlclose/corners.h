// The corner phase of the contour closer: the closed contours of every level
// ($TMP/nivN.tmp) are read back and searched for sharp corners that the tool
// path must reach, and each corner found is appended to $TMP/corner.res.
//
// Two kinds of corner: a corner cut off by a short chamfer segment, rebuilt
// by meeting the two neighbouring segments and kept only when the tool,
// dropped on the face base there, can reach the contour's height; and a
// sharp vertex between longer segments. Only left turns rebuild a chamfer
// corner, so counter-clockwise contours give the outer corners.
//
// $TMP/corner.res: framed sequential records of three reals (x, y, z), z the
// height of the contour on which the corner lies; created new by the phase.
//
// Point lists are arrays passed as pointers to element 1 of the caller's
// numbering; points are (x, y) pairs, all geometry is 2-D.
#pragma once

#include <cstdint>

namespace zlclose {

/// Capacity of the rotated copy of a closed contour.
inline constexpr std::int32_t kRotatedCapacity = 9999;

/// The corner phase over levels 1 .. nlev + 1 (stopping at the first level
/// without its contour file); D is the distance unit. A level above
/// `written` (the last whose contour file this run wrote) counts as without
/// its file.
void coinniv(const float& D, const std::int32_t& nlev, const std::int32_t& written = 999);

/// Corner search on the contour held in points s..e of X and Y, writing the
/// corner points (x, y, zc) to the framed channel ch; zc is the contour's
/// height, N the level number.
void coincont(const std::int32_t& ch, const float* X, const float* Y, const std::int32_t& s,
              const std::int32_t& e, const float& zc, const std::int32_t& N, const float& D);

/// The corner Q rebuilt from the chamfer AB between Pp (before A) and Pn
/// (after B), and its distance to AB; Q[0] = 99999 when there is none. thr
/// is the least turn at either end of the chamfer.
void coinseg(const float& thr, const float* Pp, const float* A, const float* B, const float* Pn, float* Q,
             float& dist);

/// Vertex test at A between Pp and B, with the second neighbours Ppp (before
/// Pp) and Pnn (after B); reject 0 when A is a corner, else 1.
void coinsom(const float& D, const float* Ppp, const float* Pp, const float* A, const float* B,
             const float* Pnn, std::int32_t& reject);

/// start = the first point i of s..e whose neighbours (P(e-1) before P(s),
/// P(s+1) after P(e)) both lie at least 2 D away; s when there is none.
void depcont(const float* X, const float* Y, const std::int32_t& s, const std::int32_t& e, const float& D,
             std::int32_t& start);

}  // namespace zlclose
