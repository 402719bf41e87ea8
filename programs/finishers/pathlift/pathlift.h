// pathlift: raises the link moves of a tool's result file clear of the part.
//
// The tool-path result file of the tool is read point by point; every link
// point (-1001) is raised to at least the reference height, and every
// horizontal link move (two link points at one height, apart in x or y) is
// lifted so that the tool, dropped on the face base along the move, clears
// the part. The file is written again with the clearance radius in its
// header.
//
// The new file is written beside the old one under a name of the process and
// takes the old name only once it is complete, under the lock of the tool's
// journal: a run that ends early (a stop of the drop, a failed write, a kill)
// leaves the old path in place, and parallel runs on one tool follow each
// other. The raised safety height is stored once the new path is in place.
// Points are handled as they are read, with one point of look-ahead, so the
// path may hold any number of points.
#pragma once

#include <cstdint>
#include <string>

namespace pathlift {

/// Sampling steps of a link move's drop, and the length (|dx| + |dy|) below
/// which the finer one is used.
inline constexpr float kFineStep = 0.5f;
inline constexpr float kCoarseStep = 1.0f;
inline constexpr float kFineLength = 10.0f;
/// Widening of the tool for the drop along a link move.
inline constexpr float kDropWidening = 1.0f;
/// x above which a link move's first point is a break: its height stays.
inline constexpr float kBreakX = 99990.0f;
/// A link move is horizontal when its heights differ by less than this and
/// its ends lie further apart than kMoveApart in x or y.
inline constexpr float kSameHeight = 0.00001f;
inline constexpr float kMoveApart = 0.001f;

/// The quantities of a run from the operation parameters (P[i] = value i,
/// P[0] unused; lengths in internal units).
struct Quantities {
  std::int32_t tool = 0;    // N = P(2) truncated
  float R0 = 0.0f;          // tool radius, max(P(3) + P(10), 0.5)
  float Rb = 0.0f;          // drop radius, max(P(3) + P(10), 5.0)
  float r = 0.0f;           // second radius, max(max(P(3), P(4)) + P(10) - R0, 1.0)
  float L = 0.0f;           // link lift P(20)
  float P18 = 0.0f;         // height of the reference above the safety height
};
Quantities quantities(const float* P);

/// The safety height stored for the tool: the larger of the height found
/// and the part's top plus Rb + L, the same from run to run.
float stable_safety_height(float zsafe, float box_zmax, const Quantities& q);

/// True when some element of the open face base has a readable part-base
/// entity; a base without one (the part base missing) cannot clear a move.
bool face_base_readable();

/// Sampling step of the drop along the move from (x1, y1) to (x2, y2).
float link_step(float x1, float y1, float x2, float y2);

/// Clearance height of the link move from (x1, y1) to (x2, y2) that starts
/// at z1: z1 when x1 exceeds 99990, else the larger of z1 and the highest
/// tool centre height along the move plus c (zdef where the drop finds
/// nothing). The face base must be open and the tool set up (initob).
void degseg(const float& c, const float& x1, const float& y1, const float& x2, const float& y2, const float& zdef,
            const float& z1, float& zout);

/// What the rewrite of a result file did.
enum class Rewrite { Done, NoFile };

/// The heights a rewrite uses.
struct LinkHeights {
  float zref = 0.0f;    // every link point is raised to at least this
  float zsafe = 0.0f;   // the height where the drop along a move finds nothing
  float c = 0.0f;       // added to the drop height of a horizontal move (L + R0)
  float header = 0.0f;  // header value of the new file (Rb)
};

/// Rewrites the result file of the tool with raised links (needs the face
/// base open and the tool set up). No file: nothing is written. A header
/// that cannot be read, a point line that cannot be read before the end of
/// the file, and a line, close, sync or rename of the new file that fails
/// are run-time failures that name the file and leave it as it was.
Rewrite relift(std::int32_t tool, const LinkHeights& heights);

/// The whole run in the common frame of the traced programs; exit status 0.
int run_pathlift();

}  // namespace pathlift

namespace pathlift::program {
/// Test only: forgets the drop's work list.
void reset_for_tests();
}  // namespace pathlift::program
