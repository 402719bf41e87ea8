// multipass: turns the single pass that the host leaves in $TMP/1234.res into
// the tool-path result file of the tool.
//
// Divisions:
// - the quantities derived once from the operation parameters (Settings);
// - the passes: depth passes (each pass lowered by one more step down to the
//   total depth, never below the floor) or one copy (flat placement at the
//   pass level, or every contour run lifted to its own highest point), read
//   from channel 8 and written through ecores;
// - the marker framing of the intermediate copy (channel 9) into the result
//   file (channel 19);
// - the contour reordering of strategy 710 (ordcont);
// - the run in the common frame of the traced programs.
//
// Channels are fixed: 8 single pass, 9 intermediate copy $TMP/outil.int,
// 11 marker direction $TMP/outil.per, 19 result file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace multipass {

inline constexpr std::int32_t kPassChannel = 8;
inline constexpr std::int32_t kCopyChannel = 9;
inline constexpr std::int32_t kDirectionChannel = 11;
inline constexpr std::int32_t kResultChannel = 19;

/// Depth passes written at most, and the logged stop of a depth that needs more.
inline constexpr std::int32_t kMaxPasses = 1000;
inline constexpr const char* kTooManyPasses = "passes > 1000: depth not reached";
/// Contour runs of run flattening.
inline constexpr std::int32_t kMaxRuns = 10000;
/// Points and contours of the reordering.
inline constexpr std::int32_t kMaxPoints = 500000;
inline constexpr std::int32_t kMaxContours = 50000;
/// Planar distance under which two contour ends touch.
inline constexpr float kTouch = 0.2f;

/// The quantities of a run, derived once from the operation parameters
/// (P[i] is parameter i, lengths in internal units).
struct Settings {
  std::int32_t tool = 0;       // N = P(2)
  float header = 0.0f;         // v: P(4), or P(3) when P(4) is 0
  float total = 0.0f;          // T
  float step = 0.0f;           // s
  float floor = 0.0f;          // F = P(17)
  float link_lift = 0.0f;      // L = P(20)
  float clear_lift = 0.0f;     // H = max(P(18), P(20) + 1)
  float offset = 0.0f;         // o = P(3) + P(10)
  std::int32_t strategy = 0;   // k = P(28)
  float z0 = 0.0f;             // approach level (set from the single pass)
  float p18 = 0.0f, p19 = 0.0f, p38 = 0.0f, p50 = 0.0f;
};

/// Derives the settings from P[1..140]; `approach_switch` is the presence of
/// $TMP/appro.tmp. z0 is left at -99999.
Settings derive_settings(const float* P, bool approach_switch);

/// The approach level from the z of the first point of the single pass.
float approach_level(const Settings& s, float first_z);

/// True when the strategy writes its passes straight into the result file
/// (no markers): 710 to 719, 770 and above.
bool writes_direct(std::int32_t strategy);
/// Depth mode (else copy mode).
bool depth_mode(const Settings& s);

/// Depth passes from channel `in` (its first line is skipped on every pass)
/// to channel `out`.
void depth_passes(const Settings& s, std::int32_t in, std::int32_t out);
/// The copy of the single pass from channel `in` to channel `out`, by flat
/// placement or run flattening.
void copy_pass(const Settings& s, std::int32_t in, std::int32_t out);

/// The marker direction from $TMP/outil.per: +1 without the file, -1 for 0.
std::int32_t marker_direction();
/// Copies channel `in` (from its start) to channel `out`, framing each
/// contour with a start marker (-1008 for direction +1, -1007 for -1) and an
/// end marker (-1006).
void frame_markers(std::int32_t in, std::int32_t out, std::int32_t direction);

/// Contour reordering of strategy 710 on the result file of tool number N:
/// rewritten with header value v, L the lift of the entry link.
void ordcont(const std::int32_t& N, const float& v, const float& L);
/// The same on a result file given by name.
void ordcont_file(const std::string& name, float v, float L);

/// A point as a free read of its result line gives it back.
struct LinePoint {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  std::int32_t code = 0;
};
/// The point that a free read of `line`, the result line composed of (x, y,
/// z, code), gives back: made from the values when the line's fields stand
/// apart (each begins with a blank) and each coordinate's digits are exact in
/// a float, else by reading the line. False when the line does not read as a
/// point.
bool read_back_point(std::string_view line, float x, float y, float z, std::int32_t code, LinePoint& back);

/// The whole run in the common frame of the traced programs; exit status 0.
int run_multipass();

}  // namespace multipass

namespace multipass::tables {
/// Test only: the working tables back to their start values.
void reset_for_tests();
/// Test only: the worker that lays out the reordering hands it back once
/// it is done, as one that met a trapped exception would.
void hand_back_layout_for_tests(bool on);
}  // namespace multipass::tables
