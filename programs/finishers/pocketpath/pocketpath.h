// pocketpath: the tool path of pocket operations, in two runs that the host
// starts one after the other. The switch $TMP/pocket.tmp chooses the stage.
//
// Analysis stage (anapoc): the closed contours of $TMP/inter.tmp get their
// heights from the 3-D points of $TMP/iso2.dat and are sorted into pockets
// (an outer contour with its islands). It writes one pocket file
// $TMP/pm1.<n> per pocket, the pocket order table $TMP/optimiz.tmp, the
// one-level list $TMP/level.tmp, the 3-D switch $TMP/pocket.3d when asked,
// and rewrites $TMP/outil.par for the path stage.
//
// Path stage (trapoc): the rings of every pocket file, in the order of the
// table, are linked into one path (ramp or plunge entry, every ring cut once,
// feeds between rings where the way is clear, retracts otherwise), then
// projected onto the 3-D points (proj3d) and repeated in depth (ecrpas) into
// the tool-path result file.
//
// Pocket file, first layout: framed records (x, y, z); (99999, 0, 99999)
// opens the outer contour, each island, and ends the pocket. The ring layout
// of the offset-ring program separates rings by records of x >= 99990 too.
#pragma once

#include <cstdint>
#include <vector>

namespace pocketpath {

// ---- capacities ----
inline constexpr std::int32_t kMax3dPoints = 50000;
inline constexpr std::int32_t kMaxContourPoints = 20000;
inline constexpr std::int32_t kMaxContours = 500;
inline constexpr std::int32_t kMaxPolygon = 5000;   // work polygon: reaching it stops
inline constexpr std::int32_t kMaxPockets = 99;     // pocket numbers a file name carries
inline constexpr std::int32_t kMaxRingPoints = 50000;
inline constexpr std::int32_t kMaxRings = 1000;
inline constexpr std::int32_t kMaxRamp = 5000;

/// Length of the pocket file name field.
inline constexpr std::int32_t kPocketNameLen = 20;

// ---- analysis stage ----

/// The pocket file name "pm<a>.<b>" (a 0..999, b 0..99), left-aligned and
/// blank-padded into the field.
void nompoc(const std::int32_t& a, const std::int32_t& b, char* name, std::int32_t name_len);

/// The height of the segment (x1, y1)-(x2, y2) from the 3-D point lines
/// (x, y, z)(1..n): the highest z of the points and point-line pieces nearest
/// to it; -10000000 when there is none.
void zmaxct(const std::int32_t& n, const float* x, const float* y, const float* z, const float& x1,
            const float& y1, const float& x2, const float& y2, float& zout);

/// The analysis stage; count = the number of pockets written.
void anapoc(std::int32_t& count);

// ---- path stage ----

/// Flags of the rings of the pocket in work, numbered from 1: 0 free,
/// 1 unusable or already cut.
std::int32_t* ring_flags();

/// The path stage; flag3d is 1 when $TMP/pocket.3d exists.
void trapoc(const std::int32_t& flag3d);

/// Links the rings of one pocket and writes the path to channel `unit`.
/// Ring lists are numbered from 1: points x(1..np), y(1..np), ring i ends at
/// point ringend(i); the flags of the rings are ring_flags().
/// (px, py) is the last written position, (99999, 99999) when none.
void liapoc(const std::int32_t& N, const std::int32_t& d, const std::int32_t& c0, const std::int32_t& np,
            const float* x, const float* y, const std::int32_t& nr, const std::int32_t* ringend,
            const float& zc, const float& L, const float& z, const float& s,
            const float& x0, const float& y0, float& px, float& py, const float& ang,
            const std::int32_t& unit);

/// The point of ring i nearest to (cx, cy) and its distance; mode 1 also
/// writes the ring into $TMP/first.tmp from that point in cutting order.
void entann(const std::int32_t& mode, const std::int32_t& d, const std::int32_t& np, const float* x,
            const float* y, const std::int32_t& nr, const std::int32_t* ringend, const std::int32_t& i,
            const float& cx, const float& cy, float& dist);

/// blocked = 1 when the move (x1, y1)-(x2, y2) runs through an island or out
/// of the pocket (tested on the first c0 rings).
void colann(const std::int32_t& np, const float* x, const float* y, const std::int32_t& nr,
            const std::int32_t* ringend, const std::int32_t& c0, const float& x1, const float& y1,
            const float& x2, const float& y2, std::int32_t& blocked);

/// The smallest distance from (x, y) to the feet of its perpendiculars that
/// fall on the segments of (px, py)(1..n); 10000000 when none does.
void dispol(const float& x, const float& y, const std::int32_t& n, const float* px, const float* py,
            float& dist);

/// The ring chosen for the ramp: from the last down to ring 2, the first
/// usable one whose box is wider than `width` in x or y; else ring 1.
void choann(const std::int32_t& np, const float* x, const float* y, const std::int32_t& nr,
            const std::int32_t* ringend, const float& width, std::int32_t& i);

/// Builds the ramp along the ring ibeg..iend ending at (x0, y0) and writes
/// $TMP/first.tmp. False when no ramp could be built (no file written).
bool rampe(const std::int32_t& mode, const float& ang, const std::int32_t& np, const float* x, const float* y,
           const std::int32_t& ibeg, const std::int32_t& iend, const float& x0, const float& y0,
           const float& ztop, const float& zbot);

// ---- projection and depth passes ----

/// Projects $TMP/outil.tmp onto the 3-D points inside the box into
/// $TMP/outil.tnp; deletes outil.tmp.
void proj3d(const float& xmin, const float& xmax, const float& ymin, const float& ymax);

/// Writes the passes of $TMP/outil.tnp (flag3d 1) or $TMP/outil.tmp to
/// channel 19 and deletes the input file.
void ecrpas(const std::int32_t& flag3d);

/// The height at (px, py) from the point lines (x, y, z)(1..n).
void zsurf(const std::int32_t& n, const float* x, const float* y, const float* z, const float& px,
           const float& py, float& zout);

/// The z of the segment at (px, py), interpolated along its longer plane axis.
void intzseg(const float& x1, const float& y1, const float& z1, const float& x2, const float& y2,
             const float& z2, const float& px, const float& py, float& zout);

// ---- program ----

/// The program: the common frame of the traced programs around the stage
/// chosen by $TMP/pocket.tmp. Returns the exit status 0.
int run_pocketpath();

}  // namespace pocketpath

namespace pocketpath::tables {
/// Test only: clears the working tables of both stages.
void reset_for_tests();
}  // namespace pocketpath::tables

namespace pocketpath::analysis {
/// Test only: true makes the analysis stage find every segment height and
/// contour shape on the calling thread in its loop, as the plain loop does:
/// the oracle of the work done ahead on the workers.
void set_plain_path_for_tests(bool plain);

/// Test only: what the last analysis stage found for each contour that
/// holds points, in table order.
struct ContourFacts {
  std::int32_t first, last;
  float level, xmin, xmax, ymin, ymax, cx, cy, cd;
  std::int32_t orient;
  bool accepted;
};
std::vector<ContourFacts> contours_for_tests();

/// Test only: the 3-D points (x, y, z) that the last analysis stage read.
struct PointFacts {
  float x, y, z;
};
std::vector<PointFacts> points_for_tests();
}  // namespace pocketpath::analysis
