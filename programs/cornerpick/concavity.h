// Concavity tests of the corner finder: which samples of the current
// resampled line lie in a sharply concave stretch of the surface.
//
// The tests work on the tables of the current line (its samples with their
// flags and marks for writing, its two neighbour lines and the window of
// lines around it) and the constants of the run, all held in one module
// table. They run in this order: along-line test with neighbour check,
// cross-profile test, run rules, run widening.
//
// Arrays are numbered from 1 (element 0 is not used).
#pragma once

#include <cstdint>

namespace cornerpick {

/// Points of one line (the current line and each neighbour).
inline constexpr std::int32_t kLinePoints = 3000;
/// Samples of a resampled line.
inline constexpr std::int32_t kSamples = 30000;
/// Lines of a window.
inline constexpr std::int32_t kWindowLines = 500;
/// Window point numbers from this one on live in the overflow file.
inline constexpr std::int32_t kWindowPoints = 40000;
/// Points of the cross profile.
inline constexpr std::int32_t kProfilePoints = 1000;
/// Channel of the window overflow file (record n = window point n).
inline constexpr std::int32_t kOverflowChannel = 51;
/// Shortest run of flagged samples that is kept.
inline constexpr float kShortestRun = 0.1f;

/// A neighbour line of the current line: its points and the position where
/// its last height search ended.
struct NeighbourLine {
  std::int32_t n = 0;
  std::int32_t pos = 1;
  float x[kLinePoints + 1];
  float z[kLinePoints + 1];
};

/// Outcome of the slope scans around one centre point.
struct SlopeScan {
  float minslope = 99999.0f;   // least backward slope (99999 when none)
  float maxslope = -99999.0f;  // greatest forward slope (-99999 when none)
  float xb = -99999.0f;        // backward rise
  float xf = 99999.0f;         // forward rise
};

struct CornerTables {
  // Constants of the run.
  float top = 0.0f;
  float lift = 0.0f;
  float band = 0.0f;
  float r2 = 0.0f;
  float p7 = 0.0f;
  bool pardv = false;

  // The current line: its coordinate and whether it has a line on either side.
  float c = 0.0f;
  bool has_sides = false;

  // Samples of the current line.
  std::int32_t ns = 0;
  float sx[kSamples + 1];
  float sz[kSamples + 1];
  float angle[kSamples + 1];
  std::int8_t flag[kSamples + 1];
  std::int8_t mark[kSamples + 1];
  // Slope of the step from sample i to i + 1 (the along-line bounds).
  float aslope[kSamples + 1];

  // Neighbour lines (L - 1 and L + 1).
  NeighbourLine prev;
  NeighbourLine next;

  // The window: its lines and their points (window numbers below
  // kWindowPoints here, the others in the overflow file).
  std::int32_t nwin = 0;
  float wc[kWindowLines + 1];
  std::int32_t wfirst[kWindowLines + 1];
  std::int32_t wlast[kWindowLines + 1];
  std::int32_t wpos[kWindowLines + 1];
  float wh[kWindowLines + 4];
  float wslope[kWindowLines + 1];
  float wx[kWindowPoints];
  float wz[kWindowPoints];
  // When set, window point j is (vx[j], vz[j]) whatever its number: the
  // window read as it lies in the points the run holds (load_window), with
  // no copy into wx, wz. store_window_point clears it.
  const float* vx = nullptr;
  const float* vz = nullptr;
  // Set with vx when every line of the window is tame (held_line_tame): the
  // cross profile then takes the short path (cross_profile_flag).
  bool tame = false;

  // The short cross profile's state, per window line (numbered from 1, in
  // blocks of four past nwin): the segment its walk stands on, whether it
  // has one (-1) and whether the walk can still move on (-1); the squared
  // coordinate step to the next line.
  float sx1[kWindowLines + 4];
  float sz1[kWindowLines + 4];
  float sx2[kWindowLines + 4];
  float sz2[kWindowLines + 4];
  std::int32_t swalk[kWindowLines + 4];
  std::int32_t smove[kWindowLines + 4];
  float sdc2[kWindowLines + 4];
  std::int32_t sparts[kWindowLines + 4];
  // No walk moves on while the sample's x stays at or before this.
  float snext = 0.0f;
  // While no walk moves on: whether every line stands on a segment below
  // the top, with every pair of lines one part of the profile, for x from
  // son_lo to son_hi, with every height at most shigh.
  bool sfast = false;
  float son_lo = 0.0f;
  float son_hi = 0.0f;
  float shigh = 0.0f;

  // Cross profile of the last opening.
  std::int32_t np = 0;
  float pc[kProfilePoints + 1];
  float ph[kProfilePoints + 1];
};

/// The module table.
CornerTables& corner_tables();

/// Window point j (from 1): from memory below kWindowPoints, otherwise from
/// record j of the overflow file.
void window_point(std::int32_t j, float& x, float& z);
/// Stores window point j where window_point finds it.
void store_window_point(std::int32_t j, float x, float z);

// ---- Fixed routines ----

/// zx := z1 + (x - x1)(z2 - z1)/(x2 - x1); z1 when x2 equals x1.
void interp(const float& x1, const float& z1, const float& x2, const float& z2, const float& x, float& zx);

/// The opening of the cross profile at the sample (x, z) of the line of
/// coordinate c, over the nwin lines of the window.
void profil(const float& x, const float& z, const std::int32_t& nwin, const float& top, const float& c,
            float& opening, const float& r2, const float& band, const float& lift);
/// The same opening, each window point fetched through window_point and
/// every profile point checked against the table: the reference that
/// profil is tested against.
void profil_plain(const float& x, const float& z, const std::int32_t& nwin, const float& top, const float& c,
                  float& opening, const float& r2, const float& band, const float& lift);

/// Whether the opening of the cross profile at sample x passes 1.3, as
/// profil's opening does, on a tame window viewed in the held points
/// (t.vx): the slope of the window line `current` (the first whose
/// coordinate is t.c) is the only one computed, and no height is computed
/// when that slope stops the profile. Without such a line (current 0) the
/// profile is never built and nothing is done. On a tame window none of the
/// operations left out can raise a floating-point exception. The walks move
/// the positions as profil's do. False, with `flag` unset, when the profile
/// would pass its 1000 points (profil's table overflow). The cross-profile
/// test takes the same steps four window lines at a time where it can.
bool cross_profile_flag(CornerTables& t, float x, std::int32_t current, bool& flag);

/// Whether std::atan(a) - std::atan(b) > limit (0 < limit <= 0.5), as the
/// float atans and their float difference give it: settled without the
/// atans where bounds on the exact difference leave a wide margin.
bool atan_gap_above(float a, float b, float limit);

/// A held line is tame when its points and coordinate lie within +-1e9 and
/// no step of it is narrower than 1e-20 without being of no width: then no
/// height or slope of it, nor any sum, product or difference of them with
/// the like of other tame lines, overflows or divides by zero.
bool held_line_tame(float c, const float* x, const float* z, std::int32_t n);
/// The same, point by point: the reference held_line_tame is tested against.
bool held_line_tame_plain(float c, const float* x, const float* z, std::int32_t n);
/// A top that keeps the tame bounds (heights at top + 1 included).
bool tame_top(float top);

// ---- The tests, in the order they run ----

/// Slope scans around point k of the sequence (xs, zs) of n points. Banded
/// (the along-line form): the walks stop at k -/+ band, where a point is
/// interpolated, and only points with d2 >= 0.5 count for the slopes.
void slope_scan(const float* xs, const float* zs, std::int32_t n, std::int32_t k, float top, float lift,
                float r2, float band, bool banded, SlopeScan& out);

/// Height of a neighbour line at x, searched from where its last search
/// ended; false when x lies before that point or beyond the line's last.
bool neighbour_height(NeighbourLine& line, float x, float& z);

/// Along-line test of samples 2 .. ns - 1 with the neighbour check.
void test_along_line();
/// Cross-profile test of samples 2 .. ns - 3 (without `?CFG/pardv`, on a
/// line with a line on either side): cross_profile_flag on a tame held
/// window, profil otherwise.
void test_cross_profile();
/// Fills one-sample gaps of the runs and drops runs shorter than 0.1.
void apply_run_rules();
/// Widens every run by one sample at each end and marks both for writing.
void widen_runs();

/// Resets the per-line search positions (neighbours and window lines).
void reset_positions();

// The same steps on a table of the caller's (a worker's own).
void test_along_line(CornerTables& t);
/// False, with the flags incomplete, when the window is not a tame held one
/// or a profile would pass its table: the line must be done by
/// test_cross_profile() on the module table.
bool test_cross_profile_in(CornerTables& t);
void apply_run_rules(CornerTables& t);
void widen_runs(CornerTables& t);
void reset_positions(CornerTables& t);

}  // namespace cornerpick

namespace cornerpick::concavity {
/// Test only: a fresh module table.
void reset_for_tests();
/// Test only: false makes the short cross profile and the along-line slope
/// scans take their one-at-a-time forms where the four-at-a-time ones are
/// built.
void set_vector_profile_for_tests(bool on);
/// Test only: false makes the along-line test take the atans of every
/// angle, whether it can pass 0.2 or not (the angles it leaves at 0
/// otherwise).
void set_angle_bound_for_tests(bool on);
/// Test only: true makes the short cross profile check, at every sample it
/// takes on settled segments (the heights of the lines near c alone), that
/// every height the others would have is as the settlement claims (below
/// its bound, each pair of lines one part), and count the samples and those
/// where the claim fails (both counts reset).
void set_settled_check_for_tests(bool on);
std::int64_t settled_samples_for_tests();
std::int64_t settled_failures_for_tests();
}  // namespace cornerpick::concavity
