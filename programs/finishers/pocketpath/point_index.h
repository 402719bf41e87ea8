// The 3-D points of the analysis stage in a grid of cells, so that the height
// of a contour segment is found from the points and point-line pieces near it
// instead of from all of them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace pocketpath {

/// The plane distance from P to its perpendicular foot on the segment A-B;
/// false when the foot falls off the segment (or the segment is too short).
bool foot_distance(float px, float py, float ax, float ay, float bx, float by, float& d);

/// The 3-D points (x, y, z)(0..n-1) and the pieces between consecutive points,
/// placed in cells. `zmax` gives what `zmaxct` gives for the same points: the
/// search widens the box around the segment until the nearest candidate found
/// lies, with the 0.01 of the height rule and room for rounding, inside it,
/// so that no candidate outside can be nearer or count for the height. When
/// the box would cover every cell the search is the plain one. Points and
/// pieces that no cell can hold (not finite, very far out, pieces over many
/// cells) are looked at on every search.
class PointIndex {
 private:
  struct Found {
    float d;
    float z;
    std::int64_t order;  // rank of the candidate in the plain search
  };

 public:
  /// The candidates of one search. Searches that run at the same time each
  /// take their own; the index itself is only read.
  class alignas(64) Scratch {
   public:
    // Room for the candidates of most searches, taken where it is made.
    Scratch() { found_.reserve(1024); }

   private:
    friend class PointIndex;
    std::vector<Found> found_;
  };

  PointIndex(std::int32_t n, const float* x, const float* y, const float* z);

  /// The build in parts: the box and the cells of the points, then
  /// place_points and the pieces of each band of rows (place_pieces(b) for
  /// b in [0, piece_bands()), or place_pieces() for all), which may run at
  /// the same time on several threads (each only reads the cells and writes
  /// tables of its own) and be run again after one was cut short. The index
  /// holds its points once all have run.
  enum class Deferred { kYes };
  PointIndex(std::int32_t n, const float* x, const float* y, const float* z, Deferred);
  void place_points();
  void place_pieces();
  std::int32_t piece_bands() const { return static_cast<std::int32_t>(bands_.size()); }
  void place_pieces(std::int32_t band);
  void zmax(float x1, float y1, float x2, float y2, float& zout) const;
  void zmax(float x1, float y1, float x2, float y2, float& zout, Scratch& scratch) const;

 private:
  std::int64_t column(float v) const;
  std::int64_t row(float v) const;
  bool placeable(float x, float y) const;
  bool empty() const;   // no point or piece in a cell
  bool covers(float ax, float ay, float bx, float by, float reach) const;
  void gather(float ax, float ay, float bx, float by, float reach, float beyond, std::vector<Found>& found) const;
  void add_point(std::int32_t i, float ax, float ay, float bx, float by, std::vector<Found>& found) const;
  void add_piece(std::int32_t i, std::int32_t end, float px, float py, std::vector<Found>& found) const;
  void pieces_near(std::int32_t end, float px, float py, float reach, float beyond,
                   std::vector<Found>& found) const;
  static void ends(std::vector<std::int32_t>& start);

  std::int32_t n_;
  const float* x_;
  const float* y_;
  const float* z_;
  float x0_ = 0.0f, y0_ = 0.0f, x1_ = 0.0f, y1_ = 0.0f;  // box of the cells
  double cell_ = 1.0;
  std::int64_t nx_ = 1, ny_ = 1;
  float margin_ = 0.0f;
  // Cell c holds points point_items_[point_start_[c] .. point_start_[c + 1]).
  std::vector<std::int32_t> point_start_, point_items_;
  // The pieces, a band of rows [row0, row1) at a time: cell c of the band
  // (counted from its first row) holds items[start[c] .. start[c + 1]); a
  // piece i joins points i - 1 and i (0-based). band_of_[r] is the band of
  // row r.
  struct Band {
    std::int64_t row0 = 0, row1 = 0;
    std::vector<std::int32_t> start, items;
  };
  std::vector<Band> bands_;
  std::vector<std::uint8_t> band_of_;
  std::vector<std::int32_t> loose_points_, loose_pieces_;
  // First column and row of the box of piece i (by its index), for the
  // pieces that cells hold.
  static constexpr std::uint16_t kNoBox = 0xFFFF;   // no cell
  std::unique_ptr<std::uint16_t[]> piece_c0_, piece_r0_;
  std::size_t held_ = 0;  // points in cells
  // Column and row of every point in a cell, column kNoBox for the others
  // (the build's).
  std::unique_ptr<std::uint16_t[]> col_, rw_;
  mutable Scratch own_;  // the searches without a scratch of their own
};

}  // namespace pocketpath
