// Offsetting of closed contours and merging of the offset loops.
//
//   deccont   every contour of a list offset by deccun, the loops collected,
//             trimmed and merged by fuscont; one more pass at D + 0.05 when
//             the merge fails.
//   deccun    one contour: raw offset polyline with rounded corners, its
//             self-crossings as candidate points, the candidates kept only
//             where they are far enough from the contour, cut into pieces
//             where the path comes too close, pieces chained into loops.
//             A loop that cannot be closed cleanly raises D (D0 + 0.05, then
//             + 0.2 on a thinned contour, up to D0 + 1.05).
//   fuscont   loops cut at their mutual crossings; the pieces on the boundary
//             of the area kept and chained.
//   lisscont  the contour thinned with tolerance 0.2.
//
// Every table is module-wide and reused; none carries a result from one call
// to the next.
#include "calclib/offset.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calclib/arcs.h"
#include "calclib/maths.h"
#include "calclib/polygons.h"
#include "calclib/segment_grid.h"

namespace calclib {
namespace {

constexpr float kMarkerX = 99990.0f;       // x at or above this ends a contour
constexpr float kMarkerOut = 99999.0f;     // marker written after each loop
constexpr float kFar = 1.0e7f;
constexpr float kClosingGap = 0.2f;        // contours must close within this
constexpr float kSensD = 0.2f;             // senscont's test offset
constexpr float kCollectDuplicate = 0.001f;
constexpr float kMergeRetryStep = 0.05f;

constexpr std::int32_t kContourCap = 20000;      // points of one input contour (excluded)
constexpr std::int32_t kCollectedPoints = 20000; // collected loop points (excluded)
constexpr std::int32_t kCollectedLoops = 500;    // collected loops (excluded)

constexpr float kArcTolerance = 0.01f;
constexpr std::int32_t kRawLimit = 19950;        // raw offset points before a segment
constexpr std::int32_t kRawCap = 20951;          // ... plus one segment and the closing corner
constexpr std::int32_t kArcPoints = discarc_max_points;
constexpr std::int32_t kPieceCap = 500;          // pieces of one contour (excluded)
constexpr float kRetryShrink = 0.02f;            // Dc = D - 0.02 after a retry
constexpr float kCandidateDuplicate = 0.01f;
constexpr std::int32_t kLookBack = 10;
constexpr float kLookBackTaken = 1.0f;
constexpr float kLookBackNext = 0.5f;
constexpr float kChainBand = 0.9999f;
constexpr float kResampledShort = 3.0f;
constexpr float kNoAngle = 100.0f;
constexpr float kClosingMargin = 0.2f;           // closing points within D + 0.2
constexpr float kFirstRetryStep = 0.05f;
constexpr float kRetryStep = 0.2f;
constexpr float kRetryBudget = 1.0f;
constexpr float kThinTolerance = 0.2f;

constexpr std::int32_t kMergePieces = 5000;
constexpr std::int32_t kMergePoints = 50000;
constexpr float kMergeTouch = 0.005f;
constexpr float kMergeReach = 0.1f;

struct Tables {
  // deccont: the contour being offset, deccun's loops, the collected loops.
  float cx[kContourCap + 1], cy[kContourCap + 1];
  float lx[offset_capacity], ly[offset_capacity];
  float mx[kCollectedPoints], my[kCollectedPoints];
  std::int32_t ends[kCollectedLoops];
  // deccun: raw offset with a tag per point, one corner arc, the pieces.
  float rx[kRawCap], ry[kRawCap];
  std::int32_t rtag[kRawCap];
  float arcx[kArcPoints], arcy[kArcPoints];
  float px[offset_capacity + 1], py[offset_capacity + 1];
  std::int32_t piece_first[kPieceCap + 1];
  bool piece_used[kPieceCap + 1];
  // lisscont
  float zin[kContourCap + 1], zout[kContourCap + 1];
  float thinx[kContourCap + 1], thiny[kContourCap + 1];
  // fuscont: loops' boxes and senses, the pieces, one segment's crossings.
  float box[kCollectedLoops][4];
  std::int32_t loop_sens[kCollectedLoops];
  float fx[kMergePoints], fy[kMergePoints];
  std::int32_t fstart[kMergePieces], fend[kMergePieces], fowner[kMergePieces];
  bool fkeep[kMergePieces], fused[kMergePieces];
  float xx[kMergePoints], xy[kMergePoints];
};

// Crossing searches: the grid of the segments and one segment's candidates
// (apart from the plain tables, which the tests clear byte by byte).
struct CrossingSearch {
  SegmentGrid grid;     // the raw offset's proper segments
  SegmentGrid contour;  // the contour's segments, for the band and clearance tests
  SegmentGrid columns;  // the same in strips, for the side test
  std::vector<bool> keep;
  std::vector<std::int32_t> raw_near;  // raw offset or loop segments near one segment
  std::vector<std::int32_t> loop_of;   // the merge: loop of each segment
  // Contour segments near a point or band, runs apart, one list for each
  // contour grid: consecutive tests often meet the same cells, and then the
  // list made for the last of them serves again.
  struct NearList {
    SegmentGrid::Cells cells;  // the key of the list (build 0: none yet)
    std::vector<std::int32_t> near;
    std::vector<float> x, y;
    std::size_t size = 0;      // the list's points (a test may append some)
  };
  NearList contour_near, columns_near;
};

CrossingSearch& crossing_search() {
  static CrossingSearch* c = new CrossingSearch();
  return *c;
}

// Raw offsets and contours of fewer points are searched pair by pair.
constexpr std::int32_t kGridFrom = 64;
// Contour tests through the grid: band tests from this half-width on; the
// room beyond a band or a clearance distance (corners, the tests' own
// tolerances); the side test's strip around the point's x, its room, and
// ptinpol's nudge and box start.
constexpr float kBandGridFrom = 0.1f;
constexpr double kNearMargin = 0.05;
constexpr float kSideStrip = 0.1f;
constexpr float kSideRoom = 0.01f;
constexpr float kSideNudge = 0.001f;
constexpr float kSideBoxStart = 100000.0f;

bool& plain_search_flag() {
  static bool plain = false;
  return plain;
}

bool plain_crossing_search() { return plain_search_flag(); }

bool& near_reuse_flag() {
  static bool reuse = true;
  return reuse;
}

bool use_near_reuse() { return near_reuse_flag(); }

Tables& tables() {
  static Tables* t = new Tables();
  return *t;
}

bool is_marker(float x) { return x >= kMarkerX; }

float plane_distance(float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  return std::sqrt(dx * dx + dy * dy);
}

// --- deccun ------------------------------------------------------------------

enum class Pass { Done, ClosingFailed, Capacity };

struct OneContour {
  Tables& t;
  std::int32_t invert;  // ptinpol's invert for the side test
  float D, dc, tol;
  bool retry, resampled;
  std::int32_t k;
  float* cx;
  float* cy;
  float* xo;  // candidates Q, then the loops
  float* yo;
  // piece_first(p) (stored at p - 1) = index of piece p's first point in px.
  std::int32_t nr = 0, nq = 0, np = 0, npts = 0, cnt = 0;

  void push_raw(float x, float y, std::int32_t tag) {
    t.rx[nr] = x;
    t.ry[nr] = y;
    t.rtag[nr] = tag;
    ++nr;
  }

  // The inner points of the arc of radius D around C from R's last point to E.
  void push_arc(float ccx, float ccy, float ex, float ey) {
    float arc_tol = tol;
    std::int32_t na = 0;
    const float sx = t.rx[nr - 1], sy = t.ry[nr - 1];
    float radius = D;
    discarc(arc_tol, ccx, ccy, radius, sx, sy, ex, ey, na, t.arcx, t.arcy);
    for (std::int32_t q = 2; q <= na - 1; ++q) push_raw(t.arcx[q - 1], t.arcy[q - 1], 0);
  }

  bool corner_is_convex(std::int32_t a, std::int32_t b, std::int32_t c) const {
    float area = 0.0f;
    airtri(cx[a - 1], cy[a - 1], cx[b - 1], cy[b - 1], cx[c - 1], cy[c - 1], area);
    return area < 0.0f;
  }

  // Segments moved to their left, convex corners rounded. A segment too
  // short to be moved is skipped as a whole: no arc is drawn towards it, and
  // the next corner is judged from the start of the last segment moved (with
  // no such segment these are the neighbouring contour points).
  Pass raw_offset(bool closed) {
    nr = 0;
    const std::int32_t left = 1;
    std::int32_t prev_start = 0, first_end = 0;
    for (std::int32_t i = 1; i < k; ++i) {
      float ax = 0.0f, ay = 0.0f, bx = 0.0f, by = 0.0f;
      decseg(left, cx[i - 1], cy[i - 1], cx[i], cy[i], D, ax, ay, bx, by);
      if (ax == no_result) continue;
      bool arc = false;
      if (nr > 1 && corner_is_convex(prev_start, i, i + 1)) {
        t.rtag[nr - 1] = 0;
        push_arc(cx[i - 1], cy[i - 1], ax, ay);
        arc = true;
      }
      push_raw(ax, ay, arc ? 0 : i);
      push_raw(bx, by, i);
      prev_start = i;
      if (first_end == 0) first_end = i + 1;
      if (nr > kRawLimit) return Pass::Capacity;
    }
    if (closed && nr > 1) {
      const float fx = t.rx[0], fy = t.ry[0];
      if (corner_is_convex(prev_start, k, first_end)) {
        t.rtag[nr - 1] = 0;
        push_arc(cx[0], cy[0], fx, fy);
        push_raw(fx, fy, 0);
      } else {
        push_raw(fx, fy, t.rtag[0]);
      }
    }
    return Pass::Done;
  }

  // The contour's tests (bandseg, dispres, ptinpol) through a grid of its
  // segments: each test gets the contour's segments near the point or band
  // only, runs of consecutive segments apart from each other by a marker,
  // in contour order, which gives it the same result as the whole contour.
  bool contour_grid = false;
  float box_x0 = 0.0f, box_x1 = 0.0f, box_y0 = 0.0f, box_y1 = 0.0f;  // as ptinpol takes it
  void index_contour() {
    contour_grid = !plain_crossing_search() && k >= kGridFrom;
    if (!contour_grid) return;
    CrossingSearch& cs = crossing_search();
    cs.keep.assign(static_cast<std::size_t>(k), true);
    cs.contour.build(cx, cy, k, cs.keep);
    cs.columns.build(cx, cy, k, cs.keep, true);
    box_x0 = box_y0 = kSideBoxStart;
    box_x1 = box_y1 = -kSideBoxStart;
    for (std::int32_t i = 0; i < k; ++i) {
      if (cx[i] > kMarkerX) continue;
      box_x0 = std::min(box_x0, cx[i]);
      box_x1 = std::max(box_x1, cx[i]);
      box_y0 = std::min(box_y0, cy[i]);
      box_y1 = std::max(box_y1, cy[i]);
    }
  }
  // The segments of the box, apart, in a list of the grid (x, y; as many
  // points as it returns). The list stays until the next box of other cells.
  static std::int32_t near_segments(SegmentGrid& grid, CrossingSearch::NearList& list, const float* x,
                                    const float* y, double x0, double y0, double x1, double y1) {
    const SegmentGrid::Cells cells = grid.cells_of_box(x0, y0, x1, y1);
    if (!use_near_reuse() || !(cells == list.cells)) {
      list.cells = cells;
      grid.near_cells(cells, list.near);
      list.x.clear();
      list.y.clear();
      std::int32_t last = -1;
      for (const std::int32_t s : list.near) {
        if (s - 1 != last) {
          if (last >= 0) {
            list.x.push_back(kMarkerOut);
            list.y.push_back(kMarkerOut);
          }
          list.x.push_back(x[s - 1]);
          list.y.push_back(y[s - 1]);
        }
        list.x.push_back(x[s]);
        list.y.push_back(y[s]);
        last = s;
      }
      list.size = list.x.size();
    }
    list.x.resize(list.size);
    list.y.resize(list.size);
    return static_cast<std::int32_t>(list.size);
  }
  static double wide(float v) { return static_cast<double>(v); }

  // bandseg: r as over the whole contour; the angle a is that of the
  // segments near the band, so a caller that uses a tests the whole contour.
  void band(std::int32_t& r, float reach, float x1, float y1, float x2, float y2, float& a) const {
    if (!contour_grid || !(reach >= kBandGridFrom)) {
      bandseg(r, reach, k, cx, cy, x1, y1, x2, y2, a);
      return;
    }
    // The band lies within its half-width (at most reach) of P1P2.
    const double h = wide(reach) + kNearMargin;
    CrossingSearch& cs = crossing_search();
    const std::int32_t n = near_segments(cs.contour, cs.contour_near, cx, cy, wide(std::min(x1, x2)) - h,
                                         wide(std::min(y1, y2)) - h, wide(std::max(x1, x2)) + h,
                                         wide(std::max(y1, y2)) + h);
    bandseg(r, reach, n, cs.contour_near.x.data(), cs.contour_near.y.data(), x1, y1, x2, y2, a);
  }

  // dispres: only segments whose box widened by reach holds P can decide,
  // and the first of them in contour order does.
  void clearance(float px, float py, float reach, std::int32_t& r, float& qx, float& qy) const {
    if (!contour_grid || !std::isfinite(reach)) {
      dispres(tol, k, cx, cy, px, py, reach, r, qx, qy);
      return;
    }
    const double h = std::abs(wide(reach)) + kNearMargin;
    CrossingSearch& cs = crossing_search();
    const std::int32_t n =
        near_segments(cs.contour, cs.contour_near, cx, cy, wide(px) - h, wide(py) - h, wide(px) + h, wide(py) + h);
    dispres(tol, n, cs.contour_near.x.data(), cs.contour_near.y.data(), px, py, reach, r, qx, qy);
  }

  // ptinpol: the crossings of the vertical through P (its x nudged past
  // vertices it meets) come from the segments of a strip around P's x; two
  // lone points keep P inside the box of what is tested, as it lies inside
  // the contour's box. The strip must hold every nudge.
  void side(float px, float py, std::int32_t& r) const {
    if (contour_grid && px > box_x0 + kSideStrip && px < box_x1 - kSideStrip && py > box_y0 && py < box_y1) {
      CrossingSearch& cs = crossing_search();
      CrossingSearch::NearList& list = cs.columns_near;
      (void)near_segments(cs.columns, list, cx, cy, wide(px) - wide(kSideStrip), wide(box_y0),
                          wide(px) + wide(kSideStrip), wide(box_y1));
      // Only vertices within the strip can nudge, each once.
      float vertices = 0.0f;
      for (const float vx : list.x) {
        if (std::abs(vx - px) <= kSideStrip) vertices += 1.0f;
      }
      if ((vertices + 1.0f) * kSideNudge < kSideStrip - kSideRoom) {
        for (const float d : {-1.0f, 1.0f}) {
          list.x.push_back(kMarkerOut);
          list.y.push_back(kMarkerOut);
          list.x.push_back(px + d);
          list.y.push_back(py + d);
        }
        ptinpol(invert, px, py, r, static_cast<std::int32_t>(list.x.size()), list.x.data(), list.y.data());
        return;
      }
    }
    ptinpol(invert, px, py, r, k, cx, cy);
  }

  // Segment i of R (R(i), R(i + 1)) belongs to a moved segment or an arc.
  bool proper(std::int32_t i) const {
    const std::int32_t a = t.rtag[i - 1], b = t.rtag[i];
    return a == 0 || b == 0 || a == b;
  }

  // The crossings of R's proper segments that are far enough from the
  // contour, on the material side, in xo, yo. For each segment i the later
  // segments are tried from the last one back; the grid gives the same
  // crossings in the same order, trying only the segments near segment i.
  Pass candidates(bool closed) {
    nq = 0;
    float lx = kFar, ly = kFar;
    // Segment i against segment (R(j), R(j - 1)); false at the capacity.
    auto consider = [&](std::int32_t i, std::int32_t j) {
      std::int32_t found = 0;
      float x = 0.0f, y = 0.0f;
      intseg(found, t.rx[i - 1], t.ry[i - 1], t.rx[i], t.ry[i], t.rx[j - 1], t.ry[j - 1],
             t.rx[j - 2], t.ry[j - 2], x, y);
      if (found != 1) return true;
      if (plane_distance(x, y, lx, ly) < D - tol) return true;
      std::int32_t side = 0;
      this->side(x, y, side);
      if (side != 1) return true;
      std::int32_t close = 0;
      clearance(x, y, D, close, lx, ly);
      if (close != 0) return true;
      if (nq > 0 && std::abs(x - xo[nq - 1]) <= kCandidateDuplicate &&
          std::abs(y - yo[nq - 1]) <= kCandidateDuplicate) {
        return true;
      }
      if (nq >= offset_capacity - 1) return false;
      xo[nq] = x;
      yo[nq] = y;
      ++nq;
      return true;
    };
    if (plain_crossing_search() || nr < kGridFrom) {
      for (std::int32_t i = 1; i < nr; ++i) {
        if (!proper(i)) continue;
        for (std::int32_t j = nr; j >= i + 2; --j) {
          if (!proper(j - 1)) continue;
          if (!consider(i, j)) return Pass::Capacity;
        }
      }
    } else {
      CrossingSearch& cs = crossing_search();
      cs.keep.assign(static_cast<std::size_t>(nr), false);
      for (std::int32_t s = 1; s < nr; ++s) cs.keep[static_cast<std::size_t>(s)] = proper(s);
      cs.grid.build(t.rx, t.ry, nr, cs.keep);
      for (std::int32_t i = 1; i < nr; ++i) {
        if (!proper(i)) continue;
        cs.grid.near(t.rx[i - 1], t.ry[i - 1], t.rx[i], t.ry[i], cs.raw_near);
        for (auto s = cs.raw_near.rbegin(); s != cs.raw_near.rend() && *s > i; ++s) {
          if (!consider(i, *s + 1)) return Pass::Capacity;
        }
      }
    }
    if (nq > 0 && closed) {
      xo[nq] = xo[0];
      yo[nq] = yo[0];
      ++nq;
    }
    return Pass::Done;
  }

  // Q cut into pieces where a segment comes too close to the contour; points
  // that fall back onto the path just walked are skipped.
  Pass pieces() {
    const std::int32_t c = nq;
    const std::int32_t window = std::min(c - 3, kLookBack);
    std::int32_t lw = window;
    bool taken = false;
    float tx = 0.0f, ty = 0.0f;
    np = 1;
    npts = 0;
    t.piece_first[0] = 1;
    for (std::int32_t i = 1; i <= c - 1; ++i) {
      const float qx = xo[i - 1], qy = yo[i - 1], nx = xo[i], ny = yo[i];
      std::int32_t band = 0;
      float angle = 0.0f;
      this->band(band, D, qx, qy, nx, ny, angle);
      std::int32_t back = 0;
      retseg(c, lw, xo, yo, i, back);
      if (back == 1 && taken && plane_distance(tx, ty, qx, qy) > kLookBackTaken &&
          plane_distance(nx, ny, qx, qy) > kLookBackNext) {
        back = 0;
      }
      if (back == 0 || !taken) {
        t.px[npts] = qx;
        t.py[npts] = qy;
        ++npts;
        tx = qx;
        ty = qy;
        taken = true;
        lw = window;
      } else {
        ++lw;
      }
      if (band == 1 && npts >= t.piece_first[np - 1]) {
        ++np;
        if (np >= kPieceCap) return Pass::Capacity;
        t.piece_first[np - 1] = npts + 1;
      }
    }
    t.px[npts] = xo[c - 1];
    t.py[npts] = yo[c - 1];
    ++npts;
    return Pass::Done;
  }

  bool out_point(float x, float y) {
    if (cnt >= offset_capacity) return false;
    xo[cnt] = x;
    yo[cnt] = y;
    ++cnt;
    return true;
  }

  bool out_piece(std::int32_t p) {
    const std::int32_t first = t.piece_first[p - 1];
    const std::int32_t last = p < np ? t.piece_first[p] - 1 : npts;
    for (std::int32_t q = first; q <= last; ++q) {
      if (!out_point(t.px[q - 1], t.py[q - 1])) return false;
    }
    return true;
  }

  // The closing segment from the loop's last point to its first.
  bool closing_is_clean(float lx, float ly, float fx, float fy) const {
    std::int32_t band = 0;
    float angle = 0.0f;
    const float reach = kChainBand * dc;
    this->band(band, reach, lx, ly, fx, fy, angle);
    if (band == 1) return false;
    if (plane_distance(lx, ly, fx, fy) < std::min(D, 1.0f)) return true;
    const float fractions[3] = {0.5f, 0.75f, 0.25f};
    const float wide = D + kClosingMargin;
    for (const float f : fractions) {
      const float x = lx + f * (fx - lx), y = ly + f * (fy - ly);
      std::int32_t close = 0;
      float qx = 0.0f, qy = 0.0f;
      clearance(x, y, wide, close, qx, qy);
      if (close == 0) return false;
    }
    return true;
  }

  // Pieces chained into closed loops in xo, yo.
  Pass chain() {
    cnt = 0;
    for (std::int32_t p = 1; p <= np; ++p) t.piece_used[p] = false;
    for (std::int32_t p = 1; p <= np; ++p) {
      if (t.piece_used[p]) continue;
      t.piece_used[p] = true;
      const std::int32_t start = cnt;
      if (!out_piece(p)) return Pass::Capacity;
      const float fx = xo[start], fy = yo[start];
      std::int32_t last_added = p;
      for (;;) {
        float best = kFar, best_angle = kNoAngle;
        std::int32_t win = 0;
        const float ex = xo[cnt - 1], ey = yo[cnt - 1];
        for (std::int32_t q = 1; q <= np; ++q) {
          if (t.piece_used[q] || q == last_added - 1) continue;
          const float sx = t.px[t.piece_first[q - 1] - 1], sy = t.py[t.piece_first[q - 1] - 1];
          const float dist = plane_distance(ex, ey, sx, sy);
          if (dist > best) continue;
          std::int32_t band = 0;
          // A connection too short for the band test counts as best aligned.
          float angle = 0.0f;
          const float reach = kChainBand * dc;
          if (retry) {
            bandseg(band, reach, k, cx, cy, ex, ey, sx, sy, angle);
          } else {
            this->band(band, reach, ex, ey, sx, sy, angle);
          }
          if (band == 1 && !(resampled && dist < kResampledShort)) continue;
          if (!retry) {
            win = q;
            best = dist;
          } else if (angle < best_angle) {
            win = q;
            best_angle = angle;
            if (dist < best) best = dist;
          }
        }
        if (win == 0) break;
        t.piece_used[win] = true;
        if (!out_piece(win)) return Pass::Capacity;
        last_added = win;
      }
      if (!closing_is_clean(xo[cnt - 1], yo[cnt - 1], fx, fy)) return Pass::ClosingFailed;
      if (!out_point(fx, fy) || !out_point(kMarkerOut, kMarkerOut)) return Pass::Capacity;
    }
    return Pass::Done;
  }

  Pass run() {
    const bool closed = k >= 2 && cx[k - 1] == cx[0] && cy[k - 1] == cy[0];
    cnt = 0;
    index_contour();
    Pass step = raw_offset(closed);
    if (step != Pass::Done) return step;
    step = candidates(closed);
    if (step != Pass::Done || nq == 0) return step;
    step = pieces();
    if (step != Pass::Done) return step;
    return chain();
  }
};

// --- deccont -----------------------------------------------------------------

enum class Collect { Done, Capacity };

// Appends deccun's loops (lx, ly; cnt points with markers) to the collected
// loops: near repeats dropped, a small overlap at each loop's start trimmed.
Collect collect_loops(Tables& t, std::int32_t cnt, std::int32_t& m, std::int32_t& nl) {
  std::int32_t s = m + 1;  // first index of the loop being collected
  for (std::int32_t i = 0; i < cnt; ++i) {
    const float x = t.lx[i], y = t.ly[i];
    if (!is_marker(x)) {
      if (m >= s && std::abs(x - t.mx[m - 1]) <= kCollectDuplicate &&
          std::abs(y - t.my[m - 1]) <= kCollectDuplicate) {
        continue;
      }
      if (m + 1 >= kCollectedPoints) return Collect::Capacity;
      t.mx[m] = x;
      t.my[m] = y;
      ++m;
      continue;
    }
    if (m < s) continue;  // a marker that ends no loop
    std::int32_t e = m;
    if (e - s > 3) {
      std::int32_t found = 0;
      float xi = 0.0f, yi = 0.0f;
      intseg(found, t.mx[s - 1], t.my[s - 1], t.mx[s], t.my[s], t.mx[e - 3], t.my[e - 3],
             t.mx[e - 2], t.my[e - 2], xi, yi);
      if (found == 1 && xi < kMarkerX &&
          (std::abs(xi - t.mx[s - 1]) > kCollectDuplicate ||
           std::abs(yi - t.my[s - 1]) > kCollectDuplicate)) {
        t.mx[s - 1] = xi;
        t.my[s - 1] = yi;
        --e;
        t.mx[e - 1] = xi;
        t.my[e - 1] = yi;
        m = e;
      }
    }
    if (nl + 1 >= kCollectedLoops) return Collect::Capacity;
    t.ends[nl] = e;
    ++nl;
    s = m + 1;
  }
  return Collect::Done;
}

}  // namespace

void deccun(const std::int32_t& sens, float& D, std::int32_t& k, float* cx, float* cy,
            std::int32_t& cnt, float* xo, float* yo, std::int32_t& code) {
  cnt = 0;
  code = 0;
  if (!(D > 0.0f)) return;
  Tables& t = tables();
  const float d0 = D;
  OneContour one{t, sens == 1 ? 0 : 1, D, D, 0.0f, false, false, k, cx, cy, xo, yo};
  for (;;) {
    one.D = D;
    one.dc = one.retry ? D - kRetryShrink : D;
    one.tol = D < kArcTolerance ? D : kArcTolerance;
    one.k = k;
    const Pass pass = one.run();
    if (pass == Pass::Capacity) {
      cnt = 0;
      code = 1;
      return;
    }
    if (pass == Pass::Done) {
      cnt = one.cnt;
      return;
    }
    if (!one.retry) {
      D += kFirstRetryStep;
      one.retry = true;
    } else if (std::abs(D - d0) > kRetryBudget) {
      cnt = 0;
      code = 3;
      return;
    } else {
      D += kRetryStep;
      std::int32_t thinned = 0;
      lisscont(k, cx, cy, thinned, t.thinx, t.thiny);
      copcont(thinned, t.thinx, t.thiny, k, cx, cy);
      one.resampled = true;
    }
  }
}

void deccont(const float& d, const std::int32_t& n, const float* x, const float* y,
             std::int32_t& m, float* xo, float* yo, std::int32_t& code) {
  Tables& t = tables();
  const std::int32_t count = n;
  float D = d;
  code = 0;
  m = 0;
  // No offset at all is not "nothing left": a distance of 0 or less, or not
  // a number, is refused with its own code.
  if (!(D > 0.0f)) {
    code = 5;
    return;
  }
  bool retried = false;
  for (;;) {
    std::int32_t collected = 0, loops = 0, k = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      const float px = x[i], py = y[i];
      if (px < kMarkerX) {
        if (k > 0 && px == t.cx[k - 1] && py == t.cy[k - 1]) continue;
        t.cx[k] = px;
        t.cy[k] = py;
        ++k;
        if (k >= kContourCap) {
          m = 0;
          code = 1;
          return;
        }
        continue;
      }
      if (k == 0) continue;
      const float gap = plane_distance(t.cx[0], t.cy[0], t.cx[k - 1], t.cy[k - 1]);
      if (gap >= kClosingGap) {
        m = 0;
        code = 2;
        return;
      }
      if (gap > 0.0f) {
        t.cx[k] = t.cx[0];
        t.cy[k] = t.cy[0];
        ++k;
        if (k >= kContourCap) {
          m = 0;
          code = 1;
          return;
        }
      }
      float sens_d = kSensD;
      std::int32_t sens = 0;
      senscont(k, t.cx, t.cy, sens_d, sens);
      // Each contour starts from the distance of this pass; a raise by its
      // own retries stays with it.
      float contour_d = D;
      std::int32_t cnt = 0, one_code = 0;
      deccun(sens, contour_d, k, t.cx, t.cy, cnt, t.lx, t.ly, one_code);
      if (one_code != 0) {
        m = 0;
        code = one_code;
        return;
      }
      if (sens == 1 && cnt == 0) {
        m = 0;
        return;
      }
      if (collect_loops(t, cnt, collected, loops) != Collect::Done) {
        m = 0;
        code = 1;
        return;
      }
      k = 0;
    }
    if (loops == 0 || collected == 0) {
      m = 0;
      return;
    }
    std::int32_t cnt = 0, status = 0;
    fuscont(collected, loops, t.mx, t.my, t.ends, cnt, xo, yo, status);
    if (status == 0) {
      m = cnt;
      return;
    }
    if (status == 2) {
      m = 0;
      code = 1;
      return;
    }
    if (retried) {
      m = 0;
      code = 4;
      return;
    }
    D += kMergeRetryStep;
    retried = true;
  }
}

// --- fuscont -----------------------------------------------------------------

void fuscont(const std::int32_t& m, const std::int32_t& nc, const float* mx,
             const float* my, const std::int32_t* ends, std::int32_t& cnt, float* xo,
             float* yo, std::int32_t& status) {
  status = 0;
  cnt = 0;
  const std::int32_t loops = nc;
  if (loops <= 0) return;
  // Loop ends must rise within the m points given.
  for (std::int32_t j = 0, prev = 0; j < loops; prev = ends[j], ++j) {
    if (ends[j] < prev || ends[j] > m) {
      status = 1;
      return;
    }
  }
  if (loops == 1) {
    const std::int32_t last = ends[0];
    if (last > merge_capacity) {
      status = 2;
      return;
    }
    for (std::int32_t i = 0; i < last; ++i) {
      xo[i] = mx[i];
      yo[i] = my[i];
    }
    cnt = last;
    return;
  }
  if (loops > kCollectedLoops) {
    status = 2;
    return;
  }
  Tables& t = tables();
  auto first_of = [&](std::int32_t j) { return j == 0 ? 1 : ends[j - 1] + 1; };

  // Boxes and orientations.
  for (std::int32_t j = 0; j < loops; ++j) {
    const std::int32_t s = first_of(j), e = ends[j];
    float* b = t.box[j];
    b[0] = b[1] = kFar;
    b[2] = b[3] = -kFar;
    for (std::int32_t i = s; i <= e; ++i) {
      b[0] = std::min(b[0], mx[i - 1]);
      b[1] = std::min(b[1], my[i - 1]);
      b[2] = std::max(b[2], mx[i - 1]);
      b[3] = std::max(b[3], my[i - 1]);
    }
    float sens_d = kSensD;
    std::int32_t count = e - s + 1;
    senscont(count, mx + (s - 1), my + (s - 1), sens_d, t.loop_sens[j]);
  }

  // Pieces: every loop cut at its crossings with the others.
  std::int32_t npieces = 0, npts = 0;
  auto add_point = [&](float x, float y) {
    if (npts >= kMergePoints) return false;
    t.fx[npts] = x;
    t.fy[npts] = y;
    ++npts;
    return true;
  };
  auto open_piece = [&](std::int32_t owner) {
    if (npieces >= kMergePieces) return false;
    t.fstart[npieces] = npts + 1;
    t.fowner[npieces] = owner;
    return true;
  };
  auto close_piece = [&]() {
    t.fend[npieces] = npts;
    ++npieces;
  };
  // The crossing search through a grid of the loops' segments (segment q
  // joins points q and q + 1 of its loop).
  CrossingSearch& cs = crossing_search();
  const bool merge_grid = !plain_crossing_search() && m >= kGridFrom;
  if (merge_grid) {
    cs.keep.assign(static_cast<std::size_t>(std::max(m, 1)), false);
    cs.loop_of.assign(static_cast<std::size_t>(std::max(m, 1)), -1);
    for (std::int32_t o = 0; o < loops; ++o) {
      for (std::int32_t q = first_of(o); q < ends[o]; ++q) {
        cs.keep[static_cast<std::size_t>(q)] = true;
        cs.loop_of[static_cast<std::size_t>(q)] = o;
      }
    }
    cs.grid.build(mx, my, m, cs.keep);
  }
  for (std::int32_t j = 0; j < loops; ++j) {
    const std::int32_t s = first_of(j), e = ends[j];
    if (e < s) continue;
    if (!open_piece(j)) {
      status = 2;
      return;
    }
    for (std::int32_t i = s; i < e; ++i) {
      const float x1 = mx[i - 1], y1 = my[i - 1], x2 = mx[i], y2 = my[i];
      if (!add_point(x1, y1)) {
        status = 2;
        return;
      }
      const float sx0 = std::min(x1, x2), sx1 = std::max(x1, x2);
      const float sy0 = std::min(y1, y2), sy1 = std::max(y1, y2);
      std::int32_t nx = 0;
      // Segment q of another loop o whose box meets the segment's; false at
      // the capacity.
      auto cross = [&](std::int32_t q) {
        std::int32_t found = 0;
        float xi = 0.0f, yi = 0.0f;
        intseg(found, x1, y1, x2, y2, mx[q - 1], my[q - 1], mx[q], my[q], xi, yi);
        if (found != 1) return true;
        if (nx >= kMergePoints) return false;
        t.xx[nx] = xi;
        t.xy[nx] = yi;
        ++nx;
        return true;
      };
      auto box_meets = [&](std::int32_t o) {
        const float* b = t.box[o];
        return !(b[0] > sx1 || b[2] < sx0 || b[1] > sy1 || b[3] < sy0);
      };
      if (!merge_grid) {
        for (std::int32_t o = 0; o < loops; ++o) {
          if (o == j || !box_meets(o)) continue;
          for (std::int32_t q = first_of(o); q < ends[o]; ++q) {
            if (!cross(q)) {
              status = 2;
              return;
            }
          }
        }
      } else {
        // The loops lie one after the other, so the segments near this one
        // in increasing number come loop by loop, as above.
        cs.grid.near(x1, y1, x2, y2, cs.raw_near);
        for (const std::int32_t q : cs.raw_near) {
          const std::int32_t o = cs.loop_of[static_cast<std::size_t>(q)];
          if (o == j || !box_meets(o)) continue;
          if (!cross(q)) {
            status = 2;
            return;
          }
        }
      }
      tridist(x1, y1, nx, t.xx, t.xy);
      for (std::int32_t c = 0; c < nx; ++c) {
        if (!add_point(t.xx[c], t.xy[c])) {
          status = 2;
          return;
        }
        close_piece();
        if (!open_piece(j) || !add_point(t.xx[c], t.xy[c])) {
          status = 2;
          return;
        }
      }
    }
    if (!add_point(mx[e - 1], my[e - 1])) {
      status = 2;
      return;
    }
    close_piece();
  }

  // Classification: a piece stays when it lies on the boundary of the area.
  for (std::int32_t p = 0; p < npieces; ++p) {
    const std::int32_t s = t.fstart[p], e = t.fend[p];
    float tx = 0.0f, ty = 0.0f;
    if (e - s == 1) {
      tx = (t.fx[s - 1] + t.fx[e - 1]) / 2.0f;
      ty = (t.fy[s - 1] + t.fy[e - 1]) / 2.0f;
    } else {
      milmax(e, s, t.fx, t.fy, tx, ty);
    }
    const std::int32_t owner = t.fowner[p];
    std::int32_t sum = 0;
    for (std::int32_t o = 0; o < loops; ++o) {
      if (o == owner) continue;
      const std::int32_t os = first_of(o);
      std::int32_t count = ends[o] - os + 1;
      std::int32_t inside = 0;
      const std::int32_t plain = 0;
      ptinpol(plain, tx, ty, inside, count, mx + (os - 1), my + (os - 1));
      if (inside == 1) sum += t.loop_sens[o] == 1 ? 1 : -1;
    }
    t.fkeep[p] = t.loop_sens[owner] == 1 ? sum == 0 : sum >= 1;
    t.fused[p] = false;
  }

  // Chaining of the pieces kept.
  auto out_point = [&](float x, float y) {
    if (cnt >= merge_capacity) return false;
    xo[cnt] = x;
    yo[cnt] = y;
    ++cnt;
    return true;
  };
  auto out_piece = [&](std::int32_t p) {
    for (std::int32_t i = t.fstart[p]; i <= t.fend[p]; ++i) {
      if (!out_point(t.fx[i - 1], t.fy[i - 1])) return false;
    }
    return true;
  };
  for (std::int32_t p = 0; p < npieces; ++p) {
    if (!t.fkeep[p] || t.fused[p]) continue;
    t.fused[p] = true;
    const std::int32_t start = cnt;
    if (!out_piece(p)) {
      status = 2;
      return;
    }
    const float fx = xo[start], fy = yo[start];
    while (std::abs(xo[cnt - 1] - fx) >= kMergeTouch ||
           std::abs(yo[cnt - 1] - fy) >= kMergeTouch) {
      const float ex = xo[cnt - 1], ey = yo[cnt - 1];
      std::int32_t pick = -1;
      float nearest = kFar;
      for (std::int32_t q = 0; q < npieces; ++q) {
        if (!t.fkeep[q] || t.fused[q]) continue;
        const std::int32_t s = t.fstart[q];
        const float gap = std::abs(t.fx[s - 1] - ex) + std::abs(t.fy[s - 1] - ey);
        if (gap < kMergeTouch) {
          pick = q;
          nearest = gap;
          break;
        }
        if (gap <= nearest) {
          pick = q;
          nearest = gap;
        }
      }
      if (pick < 0 || nearest > kMergeReach) {
        status = 1;
        return;
      }
      t.fused[pick] = true;
      if (!out_piece(pick)) {
        status = 2;
        return;
      }
    }
    if (xo[cnt - 1] != fx || yo[cnt - 1] != fy) {
      if (!out_point(fx, fy)) {
        status = 2;
        return;
      }
    }
    if (!out_point(kMarkerOut, kMarkerOut)) {
      status = 2;
      return;
    }
  }
}

// --- lisscont ----------------------------------------------------------------

void lisscont(const std::int32_t& n, const float* x, const float* y, std::int32_t& m,
              float* xo, float* yo) {
  Tables& t = tables();
  const std::int32_t count = n;
  if (count <= 0) {
    m = 0;
    return;
  }
  if (count > kContourCap + 1) {
    // Beyond any contour the offsetting holds: passed through unthinned.
    copcont(count, x, y, m, xo, yo);
    return;
  }
  for (std::int32_t i = 0; i < count; ++i) t.zin[i] = 0.0f;
  const float tol = kThinTolerance;
  redpoly(tol, count, x, y, t.zin, m, xo, yo, t.zout);
}

namespace offset {
void reset_for_tests() {
  Tables& t = tables();
  std::memset(static_cast<void*>(&t), 0, sizeof(Tables));
}

void use_plain_crossing_search(bool plain) { plain_search_flag() = plain; }

void reuse_near_lists(bool reuse) { near_reuse_flag() = reuse; }
}  // namespace offset

}  // namespace calclib
