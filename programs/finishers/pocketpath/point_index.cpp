#include "programs/finishers/pocketpath/point_index.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "calclib/maths.h"
#include "programs/finishers/pocketpath/pocketpath.h"

namespace pocketpath {

namespace {

constexpr float kBreak = 99990.0f;
constexpr float kFar = 10000000.0f;
constexpr float kSameHeight = 0.01f;      // candidates this close to the best count
constexpr float kPlaceable = 1.0e6f;      // coordinates the cells hold
constexpr std::int64_t kMaxSide = 1024;   // cells along each side at most
static_assert(kMaxSide < 0xFFFF, "cell numbers held in 16 bits");
constexpr std::int64_t kMaxPieceCells = 64;
// Bands of rows whose pieces are placed apart, on as many threads.
constexpr std::int64_t kPieceBands = 4;
// Room for the rounding of a foot and its distance: an absolute part and one
// that grows with the size of the coordinates.
constexpr float kRoundingFixed = 0.02f;
constexpr float kRoundingScale = 1.0e-5f;

bool finite_in(float v) { return std::isfinite(v) && std::abs(v) <= kPlaceable; }

// Squared distance from (px, py) to the segment A-B, in double. It only
// decides whether a cell is looked at (PointIndex::gather), by comparison
// with the square of a bound; no length is taken from it.
double segment_distance2(double px, double py, double ax, double ay, double bx, double by) {
  const double ux = bx - ax, uy = by - ay;
  const double l2 = ux * ux + uy * uy;
  double t = 0.0;
  if (l2 > 0.0) t = std::clamp(((px - ax) * ux + (py - ay) * uy) / l2, 0.0, 1.0);
  const double dx = px - (ax + t * ux), dy = py - (ay + t * uy);
  return dx * dx + dy * dy;
}

// The floor of q clamped to [0, last], for a finite q: below 0 (and -0)
// the first cell, from last on the last, between them the whole part, which
// is the floor of a value of 0 or more.
std::int64_t cell_index(double q, std::int64_t last) {
  if (!(q >= 0.0)) return 0;
  if (q >= static_cast<double>(last)) return last;
  return static_cast<std::int64_t>(q);
}

// The larger of the distances along x and along y from (px, py) to the box
// [x0, x1] x [y0, y1], 0 inside: no point of the box lies nearer.
float box_gap(float px, float py, float x0, float x1, float y0, float y1) {
  const float gx = std::max({x0 - px, px - x1, 0.0f});
  const float gy = std::max({y0 - py, py - y1, 0.0f});
  return std::max(gx, gy);
}

}  // namespace

bool foot_distance(float px, float py, float ax, float ay, float bx, float by, float& d) {
  std::int32_t found = 0;
  float qx = 0.0f, qy = 0.0f, qz = 0.0f;
  calclib::projseg(found, px, py, 0.0f, ax, ay, 0.0f, bx, by, 0.0f, qx, qy, qz);
  if (found != 1) return false;
  calclib::dist3d(px, py, 0.0f, qx, qy, 0.0f, d);
  return true;
}

PointIndex::PointIndex(std::int32_t n, const float* x, const float* y, const float* z)
    : PointIndex(n, x, y, z, Deferred::kYes) {
  place_points();
  place_pieces();
}

// The build touches little memory beyond the tables it keeps: a table's
// first touch of each page costs more than the work done on it.
PointIndex::PointIndex(std::int32_t n, const float* x, const float* y, const float* z, Deferred)
    : n_(n), x_(x), y_(y), z_(z) {
  const auto count_n = static_cast<std::size_t>(std::max(n, 0));
  // The column kNoBox marks a point that no cell holds (a break or a point
  // not placeable), whose row is never read.
  col_ = std::make_unique_for_overwrite<std::uint16_t[]>(count_n);
  std::size_t held = 0;
  float x0 = 0.0f, x1 = 0.0f, y0 = 0.0f, y1 = 0.0f;
  for (std::int32_t i = 0; i < n; ++i) {
    const float px = x[i], py = y[i];
    col_[static_cast<std::size_t>(i)] = kNoBox;
    if (px > kBreak) continue;
    if (!placeable(px, py)) {
      loose_points_.push_back(i);
      continue;
    }
    col_[static_cast<std::size_t>(i)] = 0;
    if (held == 0) {
      x0 = x1 = px;
      y0 = y1 = py;
    }
    // std::min and std::max, on values held in registers.
    x0 = px < x0 ? px : x0;
    x1 = x1 < px ? px : x1;
    y0 = py < y0 ? py : y0;
    y1 = y1 < py ? py : y1;
    ++held;
  }
  held_ = held;
  x0_ = x0;
  x1_ = x1;
  y0_ = y0;
  y1_ = y1;
  const double w = static_cast<double>(x1) - static_cast<double>(x0);
  const double h = static_cast<double>(y1) - static_cast<double>(y0);
  const double count = std::max<double>(1.0, static_cast<double>(held));
  double cell = w * h > 0.0 ? std::sqrt(w * h / count) : std::max(w, h) / count;
  cell = std::max(cell, std::max(w, h) / static_cast<double>(kMaxSide));
  if (!(cell > 0.0)) cell = 1.0;
  cell_ = cell;
  nx_ = std::min<std::int64_t>(kMaxSide + 1, static_cast<std::int64_t>(w / cell) + 1);
  ny_ = std::min<std::int64_t>(kMaxSide + 1, static_cast<std::int64_t>(h / cell) + 1);
  const float size = std::max({std::abs(x0), std::abs(x1), std::abs(y0), std::abs(y1)});
  margin_ = kRoundingFixed + kRoundingScale * size;
  // The column and row of every placed point (a side holds at most
  // kMaxSide + 1 cells), found once. column() and row() never decrease with
  // their argument, so the cell range of a piece's box is that of its two
  // ends' cells.
  rw_ = std::make_unique_for_overwrite<std::uint16_t[]>(count_n);
  for (std::int32_t i = 0; i < n; ++i) {
    if (col_[static_cast<std::size_t>(i)] == kNoBox) continue;
    col_[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(column(x[i]));
    rw_[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(row(y[i]));
  }
  piece_c0_ = std::make_unique_for_overwrite<std::uint16_t[]>(count_n);
  piece_r0_ = std::make_unique_for_overwrite<std::uint16_t[]>(count_n);
  const std::int64_t bands = std::min(kPieceBands, ny_);
  bands_.resize(static_cast<std::size_t>(bands));
  band_of_.resize(static_cast<std::size_t>(ny_));
  for (std::int64_t b = 0; b < bands; ++b) {
    Band& band = bands_[static_cast<std::size_t>(b)];
    band.row0 = ny_ * b / bands;
    band.row1 = ny_ * (b + 1) / bands;
    for (std::int64_t r = band.row0; r < band.row1; ++r) band_of_[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(b);
  }
}

// Counting sort in place: the counts of the cells become the ends of their
// runs, then the items are placed from the last down, each run filling from
// its end, so that a run keeps index order and its count ends as its start.
void PointIndex::ends(std::vector<std::int32_t>& start) {
  const std::size_t cells = start.size() - 1;
  std::int32_t sum = 0;
  for (std::size_t c = 0; c < cells; ++c) {
    sum += start[c];
    start[c] = sum;
  }
  start[cells] = sum;
}

void PointIndex::place_points() {
  const std::uint16_t* col = col_.get();
  const std::uint16_t* rw = rw_.get();
  auto cell_of = [&](std::int32_t i) {
    return static_cast<std::size_t>(rw[static_cast<std::size_t>(i)]) * static_cast<std::size_t>(nx_) +
           static_cast<std::size_t>(col[static_cast<std::size_t>(i)]);
  };
  point_start_.assign(static_cast<std::size_t>(nx_ * ny_) + 1, 0);
  for (std::int32_t i = 0; i < n_; ++i) {
    if (col[static_cast<std::size_t>(i)] != kNoBox) ++point_start_[cell_of(i)];
  }
  ends(point_start_);
  point_items_.resize(held_);
  for (std::int32_t i = n_ - 1; i >= 0; --i) {
    if (col[static_cast<std::size_t>(i)] != kNoBox) point_items_[static_cast<std::size_t>(--point_start_[cell_of(i)])] = i;
  }
}

void PointIndex::place_pieces() {
  for (std::int32_t b = 0; b < piece_bands(); ++b) place_pieces(b);
}

void PointIndex::place_pieces(std::int32_t band) {
  const float* x = x_;
  const std::uint16_t* col = col_.get();
  const std::uint16_t* rw = rw_.get();
  Band& bd = bands_[static_cast<std::size_t>(band)];
  const std::int64_t row0 = bd.row0, row1 = bd.row1;
  // Pieces between consecutive points (neither a break) in every cell of
  // the band that their box meets, in index order; the band of its first
  // row keeps the first column and row of its box. A piece with an end not
  // placeable, or whose box holds too many cells, is loose (the first band
  // lists them).
  auto boxed = [&](std::int32_t i) {
    const auto a = static_cast<std::size_t>(i - 1), b = static_cast<std::size_t>(i);
    if (col[a] == kNoBox || col[b] == kNoBox) return false;
    const std::int64_t c0 = std::min(col[a], col[b]), c1 = std::max(col[a], col[b]);
    const std::int64_t r0 = std::min(rw[a], rw[b]), r1 = std::max(rw[a], rw[b]);
    return (c1 - c0 + 1) * (r1 - r0 + 1) <= kMaxPieceCells;
  };
  if (band == 0) loose_pieces_.clear();
  bd.start.assign(static_cast<std::size_t>((row1 - row0) * nx_) + 1, 0);
  std::size_t entries = 0;
  // A piece of the band has an end in a cell and its rows meet the band's
  // (the row of a point outside the cells is never read).
  auto in_band = [&](std::size_t a, std::size_t b) {
    if (col[a] == kNoBox || col[b] == kNoBox) return false;
    return std::max(rw[a], rw[b]) >= row0 && std::min(rw[a], rw[b]) < row1;
  };
  for (std::int32_t i = 1; i < n_; ++i) {
    const auto a = static_cast<std::size_t>(i - 1), b = static_cast<std::size_t>(i);
    if (band != 0 && !in_band(a, b)) continue;
    if (x[i - 1] > kBreak || x[i] > kBreak) continue;
    if (!boxed(i)) {
      if (band == 0) loose_pieces_.push_back(i);
      continue;
    }
    const std::int64_t r0 = std::min(rw[a], rw[b]), r1 = std::max(rw[a], rw[b]);
    if (r1 < row0 || r0 >= row1) continue;
    const std::int64_t c0 = std::min(col[a], col[b]), c1 = std::max(col[a], col[b]);
    if (r0 >= row0) {
      piece_c0_[b] = static_cast<std::uint16_t>(c0);
      piece_r0_[b] = static_cast<std::uint16_t>(r0);
    }
    const std::int64_t from = std::max(r0, row0), to = std::min(r1, row1 - 1);
    for (std::int64_t r = from; r <= to; ++r) {
      for (std::int64_t c = c0; c <= c1; ++c) ++bd.start[static_cast<std::size_t>((r - row0) * nx_ + c)];
    }
    entries += static_cast<std::size_t>((c1 - c0 + 1) * (to - from + 1));
  }
  ends(bd.start);
  bd.items.resize(entries);
  for (std::int32_t i = n_ - 1; i >= 1; --i) {
    const auto a = static_cast<std::size_t>(i - 1), b = static_cast<std::size_t>(i);
    if (!in_band(a, b) || x[i - 1] > kBreak || x[i] > kBreak || !boxed(i)) continue;
    const std::int64_t r0 = std::min(rw[a], rw[b]), r1 = std::max(rw[a], rw[b]);
    if (r1 < row0 || r0 >= row1) continue;
    const std::int64_t c0 = std::min(col[a], col[b]), c1 = std::max(col[a], col[b]);
    const std::int64_t from = std::max(r0, row0), to = std::min(r1, row1 - 1);
    for (std::int64_t r = from; r <= to; ++r) {
      for (std::int64_t c = c0; c <= c1; ++c) {
        bd.items[static_cast<std::size_t>(--bd.start[static_cast<std::size_t>((r - row0) * nx_ + c)])] = i;
      }
    }
  }
}

bool PointIndex::empty() const {
  if (held_ != 0) return false;
  for (const Band& b : bands_) {
    if (!b.items.empty()) return false;
  }
  return true;
}

bool PointIndex::placeable(float x, float y) const { return finite_in(x) && finite_in(y); }

std::int64_t PointIndex::column(float v) const {
  return cell_index((static_cast<double>(v) - static_cast<double>(x0_)) / cell_, nx_ - 1);
}

std::int64_t PointIndex::row(float v) const {
  return cell_index((static_cast<double>(v) - static_cast<double>(y0_)) / cell_, ny_ - 1);
}

void PointIndex::add_point(std::int32_t i, float ax, float ay, float bx, float by,
                           std::vector<Found>& found) const {
  float d = 0.0f;
  if (foot_distance(x_[i], y_[i], ax, ay, bx, by, d)) found.push_back({d, z_[i], i});
}

void PointIndex::add_piece(std::int32_t i, std::int32_t end, float px, float py,
                           std::vector<Found>& found) const {
  float d = 0.0f;
  if (foot_distance(px, py, x_[i - 1], y_[i - 1], x_[i], y_[i], d)) {
    found.push_back({d, z_[i - 1], static_cast<std::int64_t>(n_) + 2 * (i - 1) + end});
  }
}

// The box of the cells lies within `reach` of both ends.
bool PointIndex::covers(float ax, float ay, float bx, float by, float reach) const {
  auto near = [&](float px, float py) {
    return px - reach <= x0_ && px + reach >= x1_ && py - reach <= y0_ && py + reach >= y1_;
  };
  return near(ax, ay) && near(bx, by);
}

void PointIndex::pieces_near(std::int32_t end, float px, float py, float reach, float beyond,
                             std::vector<Found>& found) const {
  const std::int64_t c0 = column(px - reach), c1 = column(px + reach);
  const std::int64_t r0 = row(py - reach), r1 = row(py + reach);
  for (std::int64_t r = r0; r <= r1; ++r) {
    const Band& band = bands_[band_of_[static_cast<std::size_t>(r)]];
    for (std::int64_t c = c0; c <= c1; ++c) {
      const auto cell = static_cast<std::size_t>((r - band.row0) * nx_ + c);
      for (std::int32_t k = band.start[cell]; k < band.start[cell + 1]; ++k) {
        // A piece over several cells of the search is taken in the first.
        const std::int32_t i = band.items[static_cast<std::size_t>(k)];
        const auto p = static_cast<std::size_t>(i);
        if (std::max<std::int64_t>(piece_r0_[p], r0) != r || std::max<std::int64_t>(piece_c0_[p], c0) != c) continue;
        const float sx = x_[p - 1], sy = y_[p - 1], ex = x_[p], ey = y_[p];
        if (box_gap(px, py, std::min(sx, ex), std::max(sx, ex), std::min(sy, ey), std::max(sy, ey)) > beyond) continue;
        add_piece(i, end, px, py, found);
      }
    }
  }
  for (const std::int32_t i : loose_pieces_) add_piece(i, end, px, py, found);
}

// Every candidate within `reach` of the segment (and some beyond it).
// Candidates farther than `beyond` from the box of the segment (or, for a
// piece, the box of the piece from the end) are passed over: their
// distances, rounded, exceed reach, and such a candidate never counts (see
// zmax).
void PointIndex::gather(float ax, float ay, float bx, float by, float reach, float beyond,
                        std::vector<Found>& found) const {
  found.clear();
  const std::int64_t c0 = column(std::min(ax, bx) - reach), c1 = column(std::max(ax, bx) + reach);
  const std::int64_t r0 = row(std::min(ay, by) - reach), r1 = row(std::max(ay, by) + reach);
  // A cell whose centre lies farther than reach + half its diagonal holds
  // no point within reach. The diagonal is rounded up by 1e-4 of a cell,
  // far above the rounding of the squares, so that a cell passed over
  // holds no point within reach however the comparison rounds; and a cell
  // at the bound that is looked at adds candidates beyond reach only, which
  // never count: the search ends only when the best lies within reach less
  // the 0.01 and the margin for rounding.
  const float sx0 = std::min(ax, bx), sx1 = std::max(ax, bx), sy0 = std::min(ay, by), sy1 = std::max(ay, by);
  const double half = cell_ * 0.7072;
  const double bound = static_cast<double>(reach) + half;
  const double bound2 = bound * bound;
  for (std::int64_t r = r0; r <= r1; ++r) {
    for (std::int64_t c = c0; c <= c1; ++c) {
      const auto cell = static_cast<std::size_t>(r * nx_ + c);
      if (point_start_[cell] == point_start_[cell + 1]) continue;
      const double mx = static_cast<double>(x0_) + (static_cast<double>(c) + 0.5) * cell_;
      const double my = static_cast<double>(y0_) + (static_cast<double>(r) + 0.5) * cell_;
      // Cells at the grid's edge also hold the points clamped into them.
      const bool edge = c == 0 || r == 0 || c == nx_ - 1 || r == ny_ - 1;
      if (!edge && segment_distance2(mx, my, ax, ay, bx, by) > bound2) continue;
      for (std::int32_t k = point_start_[cell]; k < point_start_[cell + 1]; ++k) {
        const std::int32_t i = point_items_[static_cast<std::size_t>(k)];
        const auto p = static_cast<std::size_t>(i);
        if (box_gap(x_[p], y_[p], sx0, sx1, sy0, sy1) > beyond) continue;
        add_point(i, ax, ay, bx, by, found);
      }
    }
  }
  for (const std::int32_t i : loose_points_) add_point(i, ax, ay, bx, by, found);
  pieces_near(0, ax, ay, reach, beyond, found);
  pieces_near(1, bx, by, reach, beyond, found);
}

void PointIndex::zmax(float x1, float y1, float x2, float y2, float& zout) const {
  zmax(x1, y1, x2, y2, zout, own_);
}

void PointIndex::zmax(float x1, float y1, float x2, float y2, float& zout, Scratch& scratch) const {
  std::vector<Found>& found = scratch.found_;
  zout = -kFar;
  if (x1 > kBreak || x2 > kBreak) return;
  if (empty() || !placeable(x1, y1) || !placeable(x2, y2)) {
    zmaxct(n_, x_, y_, z_, x1, y1, x2, y2, zout);
    return;
  }
  const float margin =
      margin_ + kRoundingScale * std::max({std::abs(x1), std::abs(y1), std::abs(x2), std::abs(y2)});
  // The first box reaches half a cell, about half the spacing of the
  // points: most segments find their nearest candidate within it, and one
  // that does not costs a few small boxes before the one that holds it. The
  // box only bounds the search: the height is the same for any start.
  for (float reach = static_cast<float>(cell_) * 0.5f;; reach *= 2.0f) {
    if (covers(x1, y1, x2, y2, reach)) {
      zmaxct(n_, x_, y_, z_, x1, y1, x2, y2, zout);
      return;
    }
    // A candidate whose distance exceeds reach never counts: the search
    // ends at this reach only when the best lies within reach less the 0.01
    // of the height rule, and then candidates as far count neither for the
    // best nor for the height; a search that goes on gathers again. The
    // distance of one farther than reach plus twice the margin from the
    // segment (a bound of the rounding of its distance and of the gap) from
    // the nearest point of a box holding the other side is more than reach.
    gather(x1, y1, x2, y2, reach, reach + 2.0f * margin, found);
    float best = kFar;
    for (const Found& f : found) best = std::min(best, f.d);
    if (found.empty() || !(best + kSameHeight + margin < reach)) continue;
    // The highest z of the candidates within 0.01 of the best; of equal
    // heights the one the plain search meets first decides (0 and -0).
    const Found* top = nullptr;
    for (const Found& f : found) {
      if (!(f.d <= best + kSameHeight)) continue;
      if (top == nullptr || top->z < f.z || (top->z == f.z && f.order < top->order)) top = &f;
    }
    if (top != nullptr && -kFar < top->z) zout = top->z;
    return;
  }
}

}  // namespace pocketpath
