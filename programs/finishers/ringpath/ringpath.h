// ringpath: fills pockets with concentric offset rings.
//
// The analysis phase (anacrb) reads the closed curves of $TMP/courbe.bin,
// sorts them into pockets (an outer curve with its islands) and writes each
// pocket to $TMP/pm1.<k> in the curve layout, with its box in
// $TMP/limite.tmp. The ring phase (anneaux) reads each pocket back, cleans
// it, and rewrites the file in the ring layout: the guide ring 0, the
// pocket's own curves, then the rings offset inward step by step; then it
// writes the pocket index $TMP/indice.dat. In window mode (the tool has a
// curve switch outil<N>.cur) crecrb first builds courbe.bin from a rectangle
// around the machining window with the host's curves of $TMP/c0 inside it.
//
// All files but indice.dat are framed sequential files of records of three
// 4-byte floats; a record with x >= 99990 separates curves or rings.
#pragma once

#include <cstdint>
#include <string>

namespace ringpath {

/// Capacities of the working tables.
inline constexpr std::int32_t kMaxCurvePoints = 10000;
inline constexpr std::int32_t kMaxCurves = 500;
/// Pocket numbers that a pocket file name can carry.
inline constexpr std::int32_t kMaxPockets = 99;
inline constexpr std::int32_t kMaxRingPoints = 10000;
inline constexpr std::int32_t kMaxGuidePoints = 10000;

/// The separator coordinate written between curves and rings, and the x from
/// which a record counts as one.
inline constexpr float kSeparator = 99999.0f;
inline constexpr float kSeparatorFrom = 99990.0f;

/// The exchange-directory name of pocket file k: "$TMP/pm1.<k>".
std::string pocket_file(std::int32_t k);

/// Writes $TMP/courbe.bin from the machining window and the records of
/// $TMP/c0; stops with "c0 -> not found" when c0 cannot be opened.
void crecrb(const float& xmin, const float& xmax, const float& ymin, const float& ymax);

/// The analysis phase: the pocket files in the curve layout and limite.tmp;
/// count = the number of pockets.
void anacrb(std::int32_t& count);

/// The ring phase over pockets 1..count (window mode when windowmode is 1),
/// then the pocket index.
void anneaux(const std::int32_t& windowmode, const std::int32_t& count);

/// near = 1 when (px, py) lies within dist + 1 of a segment of the polyline
/// (x, y)(1..n) or px exceeds 99990; else 0. Segments with a separator end
/// are not looked at.
void procrb(const std::int32_t& n, const float* x, const float* y, const float& dist,
            const float& px, const float& py, std::int32_t& near);

/// cross = 1 when the segment P1P2 crosses an edge of the polygon
/// (x, y)(1..n); edges with an end whose x exceeds 90000 are skipped.
void coupol(const std::int32_t& n, const float* x, const float* y, const float& x1,
            const float& y1, const float& x2, const float& y2, std::int32_t& cross);

/// The whole run in the common frame of the traced programs; exit status 0.
int run_ringpath();

namespace tables {
/// Test only: clears the working tables.
void reset_for_tests();
}  // namespace tables

}  // namespace ringpath
