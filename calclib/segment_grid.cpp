/*
 * Indexes the segments of a point list in a uniform grid, so that a query box gets the numbers of
 * the segments that may lie near it without testing the whole list. Segment s joins points s and s
 * + 1, counted from 1. build must run before any query: it sizes the grid and files each kept
 * segment under its cells, or in loose_ when it cannot be placed. A query turns its box into a
 * range of cells, then gathers their lists and loose_ into one list in increasing number without
 * repeats. Queries write the marks in seen_ and the counter query_, so two of them must not run at
 * once on one grid.
 */
#include "calclib/segment_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace calclib {

namespace {

constexpr double kPlaceable = 1.0e7;
constexpr double kMarginFixed = 0.01;
// The margin grows with the coordinates because float spacing does: at 100000 it is 0.01 + 0.1 =
// 0.11, against a spacing of about 0.008.
constexpr double kMarginScale = 1.0e-6;
constexpr std::int64_t kMaxSide = 2048;
constexpr std::int64_t kMaxSegmentCells = 256;
// Queries over at most this many cells merge the cells' lists.
constexpr std::int64_t kMergeCells = 8;
// A list is read back from the marks when its span is under this many
// segments for each one met.
constexpr std::size_t kScanPerSegment = 8;

bool placeable(float v) { return std::isfinite(v) && std::abs(static_cast<double>(v)) <= kPlaceable; }

}  // namespace

// Segments and queries are both widened by margin_, so boxes that touch or nearly touch share at
// least one cell. Clamping sends what lies outside the grid to its border cells. The ranges are
// set even when the result is false; only build uses the result, to keep a long segment from
// filling more than 256 cells.
bool SegmentGrid::box_cells(double x0, double y0, double x1, double y1, std::int64_t& c0, std::int64_t& r0,
                            std::int64_t& c1, std::int64_t& r1) const {
  auto cell = [&](double v, double o, double size, std::int64_t count) {
    const double c = std::floor((v - o) / size);
    return static_cast<std::int64_t>(std::clamp(c, 0.0, static_cast<double>(count - 1)));
  };
  c0 = cell(x0 - margin_, ox_, cell_x_, nx_);
  c1 = cell(x1 + margin_, ox_, cell_x_, nx_);
  r0 = cell(y0 - margin_, oy_, cell_y_, ny_);
  r1 = cell(y1 + margin_, oy_, cell_y_, ny_);
  return (c1 - c0 + 1) * (r1 - r0 + 1) <= kMaxSegmentCells;
}

void SegmentGrid::build(const float* x, const float* y, std::int32_t n, const std::vector<bool>& keep,
                        bool columns) {
  loose_.clear();
  all_.clear();
  items_.clear();
  // Marks and counter restart together: the first query is number 1, so a mark of 0 means not met
  // yet.
  seen_.assign(static_cast<std::size_t>(std::max(n, 1)), 0);
  query_ = 0;
  ++build_;
  // Box of the placeable points and the mean length of the segments.
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0, length = 0.0, size = 0.0;
  std::int32_t placed = 0;
  for (std::int32_t s = 1; s < n; ++s) {
    if (!keep[static_cast<std::size_t>(s)]) continue;
    all_.push_back(s);
    const float ax = x[s - 1], ay = y[s - 1], bx = x[s], by = y[s];
    if (!placeable(ax) || !placeable(ay) || !placeable(bx) || !placeable(by)) continue;
    const double lo_x = std::min(ax, bx), hi_x = std::max(ax, bx);
    const double lo_y = std::min(ay, by), hi_y = std::max(ay, by);
    // The first placed segment sets the box; starting from the zeros would stretch it to the
    // origin.
    if (placed == 0) {
      x0 = lo_x;
      x1 = hi_x;
      y0 = lo_y;
      y1 = hi_y;
    }
    x0 = std::min(x0, lo_x);
    x1 = std::max(x1, hi_x);
    y0 = std::min(y0, lo_y);
    y1 = std::max(y1, hi_y);
    length += std::hypot(hi_x - lo_x, hi_y - lo_y);
    ++placed;
  }
  size = std::max({std::abs(x0), std::abs(x1), std::abs(y0), std::abs(y1)});
  margin_ = kMarginFixed + kMarginScale * size;
  ox_ = x0 - margin_;
  oy_ = y0 - margin_;
  const double w = x1 - x0 + 2.0 * margin_, h = y1 - y0 + 2.0 * margin_;
  // Cells about as long as the segments, at most about sixteen per segment.
  double cell = placed > 0 ? length / placed : 1.0;
  // With w = h = 100 and 100 segments of mean length 1, the cell grows to sqrt(10000 / 1600) =
  // 2.5, about 40 cells a side instead of 100.
  if (placed > 0 && !columns) cell = std::max(cell, std::sqrt(w * h / (16.0 * placed)));
  cell = std::max({cell, w / kMaxSide, h / kMaxSide});
  if (!(cell > 0.0)) cell = 1.0;
  cell_x_ = cell;
  // With columns a cell is at least as high as the box, so ny_ is 1 or 2 and the grid divides
  // along x.
  cell_y_ = columns ? std::max(h, cell) : cell;
  nx_ = std::min<std::int64_t>(kMaxSide + 1, static_cast<std::int64_t>(w / cell_x_) + 1);
  ny_ = std::min<std::int64_t>(kMaxSide + 1, static_cast<std::int64_t>(h / cell_y_) + 1);

  // The cells of each segment, counted, then the segments placed in
  // increasing number.
  const auto cells = static_cast<std::size_t>(nx_ * ny_);
  start_.assign(cells + 1, 0);
  spans_.clear();
  for (const std::int32_t s : all_) {
    const float ax = x[s - 1], ay = y[s - 1], bx = x[s], by = y[s];
    if (!placeable(ax) || !placeable(ay) || !placeable(bx) || !placeable(by)) {
      loose_.push_back(s);
      continue;
    }
    std::int64_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    if (!box_cells(std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by), c0, r0, c1, r1)) {
      loose_.push_back(s);
      continue;
    }
    spans_.push_back({s, c0, r0, c1, r1});
    for (std::int64_t r = r0; r <= r1; ++r) {
      for (std::int64_t c = c0; c <= c1; ++c) ++start_[static_cast<std::size_t>(r * nx_ + c) + 1];
    }
  }
  // Running sums turn counts into offsets: counts 2, 0, 3 give 0, 2, 2, 5, and cell k owns items
  // start_[k] up to but not including start_[k + 1].
  for (std::size_t c = 0; c < cells; ++c) start_[c + 1] += start_[c];
  items_.resize(static_cast<std::size_t>(start_[cells]));
  // fill_ holds the next free place of each cell, leaving start_ intact. As spans_ follows
  // increasing s, each cell's list comes out sorted, which near_cells relies on.
  fill_.assign(start_.begin(), start_.end() - 1);
  for (const Span& span : spans_) {
    for (std::int64_t r = span.r0; r <= span.r1; ++r) {
      for (std::int64_t c = span.c0; c <= span.c1; ++c) {
        items_[static_cast<std::size_t>(fill_[static_cast<std::size_t>(r * nx_ + c)]++)] = span.s;
      }
    }
  }
}

void SegmentGrid::near(float x1, float y1, float x2, float y2, std::vector<std::int32_t>& out) {
  if (!placeable(x1) || !placeable(y1) || !placeable(x2) || !placeable(y2)) {
    out = all_;
    return;
  }
  near_box(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2), out);
}

void SegmentGrid::near_box(double x0, double y0, double x1, double y1, std::vector<std::int32_t>& out) {
  near_cells(cells_of_box(x0, y0, x1, y1), out);
}

SegmentGrid::Cells SegmentGrid::cells_of_box(double x0, double y0, double x1, double y1) const {
  Cells cells;
  cells.build = build_;
  // Written as a negated test so that a NaN also fails it.
  if (!(std::abs(x0) <= kPlaceable && std::abs(y0) <= kPlaceable && std::abs(x1) <= kPlaceable &&
        std::abs(y1) <= kPlaceable)) {
    return cells;
  }
  (void)box_cells(x0, y0, x1, y1, cells.c0, cells.r0, cells.c1, cells.r1);
  return cells;
}

// A negative c0 stands for a box that cannot be placed and gives all kept segments. Otherwise the
// routes below differ only in cost and give the same list; plain_order_ turns off the merge and
// the reading of marks.
void SegmentGrid::near_cells(const Cells& key, std::vector<std::int32_t>& out) {
  out.clear();
  if (key.c0 < 0) {
    out = all_;
    return;
  }
  // A new number makes all older marks stale, so seen_ needs no clearing between queries.
  ++query_;
  const std::int64_t c0 = key.c0, r0 = key.r0, c1 = key.c1, r1 = key.r1;
  if (c0 == c1 && r0 == r1 && loose_.empty()) {
    // One cell lists its segments in increasing number, each once.
    const auto k = static_cast<std::size_t>(r0 * nx_ + c0);
    out.assign(items_.begin() + start_[k], items_.begin() + start_[k + 1]);
    return;
  }
  const std::int32_t* const items = items_.data();
  const std::int32_t* const start = start_.data();
  const std::int64_t cells = (c1 - c0 + 1) * (r1 - r0 + 1);
  if (!plain_order_ && cells <= kMergeCells && loose_.empty()) {
    // A few cells: their lists, each in increasing number, merged into one
    // without repeats, which is the union in order that the sort gives.
    const std::int32_t* at[kMergeCells];
    const std::int32_t* end[kMergeCells];
    std::size_t lists = 0;
    for (std::int64_t r = r0; r <= r1; ++r) {
      for (std::int64_t c = c0; c <= c1; ++c) {
        const auto k = static_cast<std::size_t>(r * nx_ + c);
        if (start[k] == start[k + 1]) continue;
        at[lists] = items + start[k];
        end[lists] = items + start[k + 1];
        ++lists;
      }
    }
    for (;;) {
      // pick == lists means no list has anything left. Advancing each list that starts with s
      // removes repeats: 3, 7 and 3, 5 merge into 3, 5, 7.
      std::size_t pick = lists;
      for (std::size_t l = 0; l < lists; ++l) {
        if (at[l] != end[l] && (pick == lists || *at[l] < *at[pick])) pick = l;
      }
      if (pick == lists) return;
      const std::int32_t s = *at[pick];
      out.push_back(s);
      for (std::size_t l = 0; l < lists; ++l) {
        if (at[l] != end[l] && *at[l] == s) ++at[l];
      }
    }
  }
  // The tables through local pointers: out's growth cannot move them.
  std::int32_t* const seen = seen_.data();
  const std::int32_t query = query_;
  std::int32_t lo = std::numeric_limits<std::int32_t>::max(), hi = 0;
  auto meet = [&](std::int32_t s) {
    std::int32_t& last = seen[static_cast<std::size_t>(s)];
    if (last == query) return;
    last = query;
    out.push_back(s);
    lo = std::min(lo, s);
    hi = std::max(hi, s);
  };
  for (std::int64_t r = r0; r <= r1; ++r) {
    for (std::int64_t c = c0; c <= c1; ++c) {
      const auto k = static_cast<std::size_t>(r * nx_ + c);
      for (std::int32_t i = start[k]; i < start[k + 1]; ++i) meet(items[static_cast<std::size_t>(i)]);
    }
  }
  // Loose segments are in no cell, so each query has to add them itself.
  for (const std::int32_t s : loose_) meet(s);
  // The segments met lie mostly in a few runs: when their span is short
  // beside their count, the marks read in order give the list in order.
  const std::size_t count = out.size();
  // Ten segments between 100 and 150 span 50, under 8 * 10, so 51 marks are read instead of
  // sorting. out can be cleared because the marks still tell which segments were met.
  if (!plain_order_ && count > 1 && static_cast<std::size_t>(hi - lo) < kScanPerSegment * count) {
    out.clear();
    for (std::int32_t s = lo; s <= hi; ++s) {
      if (seen[static_cast<std::size_t>(s)] == query) out.push_back(s);
    }
    return;
  }
  std::sort(out.begin(), out.end());
}

}  // namespace calclib
