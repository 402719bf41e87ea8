// Chaining passes of the contour closer: one pass reads a level's piece file
// ($TMP/planN.tmp), moves the pieces that are ready to close into the level's
// contour file (nivN.tmp), joins pieces end to start, bridges gaps through
// the residue points (pass 50) and rewrites the piece file with what is left.
//
// Contour record: one framed sequential record of 16 bytes, x, y, z (4-byte
// reals) and a fourth 4-byte value that passes through unchanged (the end
// record holds the integer 999). A record whose x is 99990 or more is a
// break; breaks are written as the end record (99999, 99999, 99999, 999).
//
// Point lists are arrays passed as pointers to element 1 of the caller's
// numbering; piece numbers and point numbers start at 1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zlclose {

/// x of a break record is at least this.
inline constexpr float kBreakX = 99990.0f;
/// Coordinates and fourth value of the end record.
inline constexpr float kEndValue = 99999.0f;
inline constexpr std::int32_t kLevelEnd = 999;

/// State shared by the main program and the passes for the whole run.
struct CloserState {
  float D = 0.0f;             // distance unit: the first value of $TMP/opt01
  std::int32_t P = 0;         // pass number (1, 2, 3 ... or 50)
  std::int32_t F = 0;         // 1 once a pass 50 of the current level bridged a gap
  float bridge_limit = 0.0f;  // the limit handed to the last bridge's path search
};

/// The closer state of the run.
CloserState& closer_state();

/// One piece of the piece table: the numbers of its first and last point.
struct Piece {
  std::int32_t first = 0;
  std::int32_t last = 0;
};

/// One chaining pass over the piece file named by the field `name` (200
/// characters, "$TMP/planN.tmp"). con3d and nobord: 1 when the switches
/// $TMP/con3d.tmp and $TMP/nobord.tmp exist; nivch: the open framed channel
/// of the level's contour file, to which closed contours are appended;
/// changed: 1 when the pass joined or bridged pieces, else 0. The residue
/// points (xr, yr, zr; nres of them) belong to the caller. Reads and updates
/// the closer state.
void chaplan(const std::int32_t& con3d, std::int32_t& changed, const std::int32_t& nres, const float* xr,
             const float* yr, const float* zr, const char* name, std::int32_t name_len, const std::int32_t& nobord,
             const std::int32_t& nivch);

/// The number of pieces that the last pass read (0 when it read none).
std::int32_t pass_piece_count();
/// True when the last pass opened its piece file: the file is there after
/// the pass, kept or rewritten by it.
bool pass_file_opened();

/// One contour record as read back: x, y, z and the fourth value.
struct PieceRecord {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  std::int32_t v = 0;
};

/// From pass_level_start to pass_level_end the passes keep in memory the
/// records they write to their piece file: the next pass and
/// read_piece_records take them from there instead of reading back the
/// file that this process has just written (the file is written as
/// before). A level's first pass reads the host's file. Without a level
/// started, every read goes to the file.
void pass_level_start();
void pass_level_end();

/// The records of the piece file, up to the first that cannot be read as
/// four values (the end or a fault): what the level's last pass wrote when
/// it is that file, else the file's. False when the file cannot be opened.
bool read_piece_records(std::string_view name, std::vector<PieceRecord>& out);

/// The channel number of the contour file of a level recorded on a worker:
/// what the passes and the final closing write to it is kept encoded.
inline constexpr std::int32_t kRecordedChannel = -2;

struct RecordingState;

/// A level computed on a worker thread: while started, the passes on this
/// thread use closer state, tables and a kept piece file of their own, the
/// first read of the named piece file gives `input`, and records written to
/// kRecordedChannel are kept encoded as write_record frames them. What only
/// the calling thread may do (a second read of the file, a bridge, whose
/// limit comes from the levels before, a contour that cannot close) aborts
/// the recording: the calling thread then does the level itself. One per
/// worker, reused.
class LevelRecorder {
 public:
  LevelRecorder();
  ~LevelRecorder();
  LevelRecorder(const LevelRecorder&) = delete;
  LevelRecorder& operator=(const LevelRecorder&) = delete;
  void start(float D, std::string name, const std::vector<PieceRecord>* input);
  void stop();
  bool aborted() const;
  std::string& niv();
  /// The kept piece file: whole (valid) and still to write (dirty).
  std::vector<PieceRecord>& kept();
  bool kept_valid() const;
  bool kept_dirty() const;

 private:
  std::unique_ptr<RecordingState> state_;
};

/// True on a thread whose level is being recorded; recording_abort gives the
/// level back to the calling thread.
bool recording();
void recording_abort();
bool recording_aborted();

/// One contour record to a channel, or to the recording (kRecordedChannel).
void write_contour_record(std::int32_t ch, float x, float y, float z, std::int32_t v);

/// The calling thread's replay of a recorded level. pass_preload: the next
/// read of the named file gives these records (found: the file opened), read
/// already; pass_hold: the kept piece file as the passes left it at a point
/// of the level (records null: a rewrite just started, nothing in it yet).
void pass_preload(std::string_view name, std::vector<PieceRecord> records, bool found);
void pass_hold(std::string_view name, const std::vector<PieceRecord>* records, bool dirty);

/// m = the least number of point intervals of a piece that may close in pass
/// P: 10 for P = 1, 6 for P = 2, 3 for P > 2, 4 otherwise.
void minpts(const std::int32_t& P, std::int32_t& m);

/// near = 1 when the first or last point of any other piece of the table
/// (npieces pieces) lies within T1 (2-D distance, inclusive) of the first or
/// last point of piece k, else 0.
void isolbout(const std::int32_t& k, const std::int32_t& npieces, const float* x, const float* y,
              const Piece* pieces, const float& T1, std::int32_t& near);

}  // namespace zlclose

namespace zlclose::chaining {
/// Test only: the passes search every piece for joins and near ends instead
/// of the grid of piece ends (the grid's oracle).
void set_plain_search_for_tests(bool plain);
/// Test only: the closer state back to its start values.
void reset_for_tests();
}  // namespace zlclose::chaining
