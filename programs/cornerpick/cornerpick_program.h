// The corner finder's run: the tool's parallel-line path split into scratch
// files, then one line at a time resampled, tested and written with what it
// keeps to `$TMP/outil.usi`.
//
// Files: input `$KVLZONE/outil<N>.usi` (channel 1) and output
// `$TMP/outil.usi` (channel 45), framed: a header (real, integer), per line
// a line start (c), points (x, z) and a line end (first value above 90000).
// Scratch direct files: `$TMP/cornerpick1.tmp` (channel 30, 16 bytes: c,
// first and last point record), `$TMP/cornerpick2.tmp` (channel 31, 8 bytes:
// x, z), `$TMP/cornerpick3.tmp` (channel 51, 8 bytes: window points from
// 40000 on). Journal `$TMP/journal` (channel 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// The run is built once the parameter and text units are part of the tree.

namespace cornerpick {

inline constexpr std::int32_t kInputChannel = 1;
inline constexpr std::int32_t kJournalChannel = 2;
inline constexpr std::int32_t kLineChannel = 30;
inline constexpr std::int32_t kPointChannel = 31;
inline constexpr std::int32_t kOutputChannel = 45;

/// Constants of the run derived from the parameters and the input header.
struct RunConstants {
  float r = 0.0f;
  float lift = 0.0f;
  float band = 0.0f;
  float r2 = 0.0f;
  float step = 0.0f;
};

/// r, lift, band, r2 and step from value 5 (radius), value 6 and h.
RunConstants derive_constants(float r5, float p6, float h);

/// Opens `$KVLZONE/outil<N>.usi` on channel 1 as an existing framed file; a
/// missing file is a run-time failure.
void ouvusi(const std::int32_t& tool);

/// Splits the input lines (after the header) into the scratch files of
/// channels 30 and 31; nlines is the number of lines written. Heights above
/// top - 1 are stored as top + 1.
void decusi(std::int32_t& nlines, const float& top);

/// Cursor up two lines, a line of 70 blanks, cursor up two lines.
void remcur();

/// Loads the points of line record `line` from the scratch files into the
/// arrays (numbered from 1); n is their count (0 for a line without points).
void load_line(std::int32_t line, float* xs, float* zs, std::int32_t& n);

/// Loads the window of line `line` (coordinate c) of nlines into the module
/// table: lines whose coordinate lies in (c - band, c + band]. Window points
/// from 40000 on go to the overflow file; when there are any, the console
/// shows "limite inc" with the next window number and 40000, then pauses.
/// After decusi, the lines and points come from what it wrote, held in
/// memory, and the window is a view of them (CornerTables::vx); otherwise
/// they are read from the scratch files.
void load_window(std::int32_t line, float c, std::int32_t nlines, float band);

/// load_line and load_window reading every record from the scratch files
/// and storing the window point by point: the reference the held path is
/// tested against.
void load_line_plain(std::int32_t line, float* xs, float* zs, std::int32_t& n);
void load_window_plain(std::int32_t line, float c, std::int32_t nlines, float band);

/// Resamples the points (numbered from 1) into the module table's samples
/// with their marks for writing; flags and angles cleared.
void resample_line(const float* xs, const float* zs, std::int32_t n, float step, float top);

/// Writes the current line's kept samples to the output channel: line
/// start, kept samples with break records between runs, line end.
void write_line(float c, float top);

/// The lines of the split (after decusi, with the module table's constants
/// set) resampled, tested and written in turn; lines are computed on worker
/// threads where they can be done without a table overflow, a window in the
/// overflow file or a value outside the tame bounds, and written in order by
/// the calling thread, which does the others itself. Outputs are the same
/// for any number of threads.
void filter_lines(std::int32_t nlines, float step);

/// decusi, split_done(nlines), then filter_lines; on worker threads the
/// lines are computed while the calling thread still splits, each once the
/// lines it reads are split. Files, console and ends are decusi's and
/// filter_lines' in turn.
void split_and_filter(float top, float step, const std::function<void(std::int32_t nlines)>& split_done);

/// Makes room in the held tables for so many points and lines (0: as the
/// input's size gives), for tests of a split that passes it.
void set_split_room_for_tests(std::size_t records);

/// The whole run; returns 0.
int run_cornerpick();

}  // namespace cornerpick
