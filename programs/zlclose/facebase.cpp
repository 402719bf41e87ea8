#include "programs/zlclose/facebase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "calclib/maths.h"
#include "calclib/partbase.h"
#include "calclib/units.h"
#include "records/recfile.h"
#include "records/recvalues.h"
#include "services/console.h"
#include "services/reperes.h"
#include "services/toolfile.h"

// (1) Every record read is checked: a header that cannot be read makes its
//     element inactive, a word that cannot be read ends the words of the base,
//     and an entity record that cannot be read makes its elements inactive.
// (2) The element count never passes the records that base.dim holds and the
//     word count never passes those of base.res.
// (3) A polygon walk always moves forward: a polygon whose count is negative
//     or whose words run past the last word of the base ends the walk.
// (4) A number that the drop cannot compute with (not finite, or beyond
//     kUsableLimit) in a cached header (indices, box, offset), the last
//     header or a cached word refuses the whole base at open, with a console
//     line naming it; one read at a later request counts as unreadable.

namespace zlclose {
namespace {

constexpr std::int32_t kDimWords = 15;
// Largest magnitude of a face-base number: far beyond any part, and small
// enough that the drop's squares and sums stay finite.
constexpr float kUsableLimit = 1.0e15f;
constexpr std::int32_t kNameRoom = 200;
constexpr float kNoView = -9999.0f;

// Element numbers are record numbers of base.dim, and record 1 holds the count, so elements start
// at 2. A first word index of 0 marks an element inactive; facproch skips it on that value alone.
struct FaceBase {
  std::int32_t u1 = 0;
  std::int32_t u2 = 0;
  bool ready = false;
  std::int32_t ne = 0;   // elements 2..ne
  std::int32_t nw = 0;   // words 1..nw
  float scale = 1.0f;
  float tolerance = 0.06f;
  // Entity filter: the entity read last and whether it is active.
  std::int32_t last_entity = 0;
  bool last_active = false;
  // Header cache, element e at [e - 2]: indices, seven reals, two integers.
  std::vector<std::int32_t> first, end, value10, entity;
  // Seven per element, in record order: xmin, xmax, ymin, ymax, zmin, zmax, then the offset before
  // scaling.
  std::vector<float> reals;
  std::vector<float> words;   // word i at [i - 1]
  // Status target of the record reads; it lives as long as the units.
  std::int32_t io = 0;
  // Working list of the plane section: (y, z) of each crossing.
  std::vector<float> crossings;
};

FaceBase& state() {
  // Allocated once and never destroyed, so the address of io given to the record routines stays
  // valid until the process ends.
  static FaceBase* s = new FaceBase;
  return *s;
}

// Reads n reals of direct record i of the unit; false when the read fails.
bool read_reals(std::int32_t unit, std::int32_t i, std::int32_t n, float* out) {
  FaceBase& s = state();
  s.io = 0;
  records::record_read_numbered(unit, i, s.io);
  if (s.io != 0) return false;
  records::record_get_reals(n, out);
  // The status is tested again because taking the values out of the record can fail after the
  // record itself was read.
  return s.io == 0;
}

// Records held by the file open on the unit.
std::int32_t records_held(std::int32_t unit) {
  // A negative count becomes 0, which also keeps the upper bound of the clamp in ouvbase from
  // falling below its lower bound.
  return std::max(records::record_file_count(unit), std::int32_t{0});
}

bool open_direct(std::int32_t& unit, const char* name, const char* descriptor) {
  FaceBase& s = state();
  s.io = 0;
  const std::int32_t mode = 1;
  records::kfbopend(unit, name, static_cast<std::int32_t>(std::strlen(name)), mode, descriptor,
                    static_cast<std::int32_t>(std::strlen(descriptor)), s.io);
  return s.io == 0;
}

// Tested by class first: an ordered comparison with a NaN would raise the
// invalid-operation trap of the programs.
bool usable(float v) { return std::isfinite(v) && std::abs(v) <= kUsableLimit; }

// The word indices, box and offset of a header record (words 1-9, 12, 13).
bool usable_header(const float* rec) {
  return std::all_of(rec, rec + 9, usable) && usable(rec[11]) && usable(rec[12]);
}

// Ends an open that met a number it cannot use: the base is not ready.
void refuse(std::int32_t& status, const char* file, const char* what, std::int32_t n) {
  char text[96];
  std::snprintf(text, sizeof text, " Face base not used: %s %s %d is out of range", file, what,
                static_cast<int>(n));
  services::console_line(text);
  status = 1;
}

// The two word indices of a header record, plain or as encoded pairs.
void word_indices(const float* rec, std::int32_t& first, std::int32_t& end) {
  // One negative value is enough to mark the encoded form, and then both indices are decoded, each
  // with its partner word (0 with 11, 1 with 12).
  if (rec[0] >= 0.0f && rec[1] >= 0.0f) {
    first = calclib::trunc_int(rec[0]);
    end = calclib::trunc_int(rec[1]);
  } else {
    calclib::decatt(rec[0], rec[11], first);
    calclib::decatt(rec[1], rec[12], end);
  }
}

// The entity filter: reads the entity record when asked; an entity whose
// record cannot be read counts as inactive.
void read_entity(std::int32_t entity) {
  FaceBase& s = state();
  s.last_entity = entity;
  float rec[calclib::kEntityWords] = {};
  std::int32_t st = 0;
  calclib::lipart(entity, rec, st);
  // The entity is active only when its third word is exactly 1. The result is kept for one entity,
  // so a run of elements of the same entity costs a single read.
  s.last_active = st == 0 && rec[2] == 1.0f;
}

}  // namespace

// ouvbase sets the tolerance back to 0.06, so another value must be set after the base is opened.
void fixtol(const float& t) { state().tolerance = t; }

// This is the number of the last element, not how many there are: callers loop from 2 up to it. A
// base that is not ready gives 0, so such a loop does nothing.
std::int32_t face_element_count() { return state().ready ? state().ne : 0; }

float sampling_tolerance() { return state().tolerance; }

void ouvbase(std::int32_t& u1, std::int32_t& u2, std::int32_t& status) {
  FaceBase& s = state();
  const float tol = 0.06f;
  fixtol(tol);
  calclib::unitech(s.scale);
  s.ready = false;
  s.ne = 0;
  s.nw = 0;
  s.first.clear();
  s.end.clear();
  s.value10.clear();
  s.entity.clear();
  s.reals.clear();
  s.words.clear();
  s.last_entity = 0;
  s.last_active = false;
  status = 0;
  if (!open_direct(u1, "$KVLZONE/base.dim", "15R") || !open_direct(u2, "$KVLZONE/base.res", "1R")) {
    status = 1;
    return;
  }
  s.u1 = u1;
  s.u2 = u2;
  float head = 0.0f;
  if (!read_reals(u1, 1, 1, &head)) {
    status = 1;
    return;
  }
  const std::int32_t ne = std::min(calclib::trunc_int(head), records_held(u1));
  if (ne < 2) {
    status = 1;
    return;
  }
  s.ne = ne;
  const std::int32_t cached = std::min(ne, kHeaderCache);
  const auto slots = static_cast<std::size_t>(cached - 1);
  s.first.assign(slots, 0);
  s.end.assign(slots, 0);
  s.value10.assign(slots, 0);
  s.entity.assign(slots, 0);
  s.reals.assign(slots * 7, 0.0f);
  float rec[kDimWords] = {};
  for (std::int32_t e = 2; e <= cached; ++e) {
    const auto k = static_cast<std::size_t>(e - 2);
    if (!read_reals(u1, e, kDimWords, rec)) continue;   // stays inactive
    if (!usable_header(rec)) {
      refuse(status, "base.dim", "record", e);
      return;
    }
    std::copy(rec + 2, rec + 9, s.reals.begin() + static_cast<std::ptrdiff_t>(k * 7));
    s.value10[k] = calclib::trunc_int(rec[9]);
    s.entity[k] = calclib::trunc_int(rec[10]);
    word_indices(rec, s.first[k], s.end[k]);
    if (s.entity[k] != s.last_entity) read_entity(s.entity[k]);
    if (!s.last_active) s.first[k] = 0;
  }
  // Without a readable last record, the words that base.res holds. The
  // stored count is one more than the words; it is taken down in 64 bits, as
  // a damaged pair may decode to INT_MIN.
  const std::int32_t held = records_held(u2);
  std::int32_t nw = held;
  if (read_reals(u1, ne, kDimWords, rec)) {
    if (!usable_header(rec)) {
      refuse(status, "base.dim", "record", ne);
      return;
    }
    std::int32_t count = 0;
    if (rec[1] >= 0.0f) {
      count = calclib::trunc_int(rec[1]);
    } else {
      calclib::decatt(rec[1], rec[12], count);
    }
    nw = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{count} - 1, 0, held));
  }
  const std::int32_t cache_words = std::min(nw, kWordCache);
  s.words.reserve(static_cast<std::size_t>(cache_words));
  for (std::int32_t i = 1; i <= cache_words; ++i) {
    float w = 0.0f;
    if (!read_reals(u2, i, 1, &w)) {
      nw = i - 1;
      break;
    }
    if (!usable(w)) {
      refuse(status, "base.res", "word", i);
      return;
    }
    s.words.push_back(w);
  }
  s.nw = nw;
  s.ready = true;
}

void lielem(const std::int32_t& e, std::int32_t& first, std::int32_t& end, float& xmin, float& xmax,
            float& ymin, float& ymax, float& zmin, float& zmax, float& offset, std::int32_t& value10,
            std::int32_t& entity) {
  FaceBase& s = state();
  first = end = value10 = entity = 0;
  xmin = xmax = ymin = ymax = zmin = zmax = offset = 0.0f;
  if (!s.ready || e < 2 || e > s.ne) return;
  float box[7] = {};
  if (e <= kHeaderCache) {
    const auto k = static_cast<std::size_t>(e - 2);
    std::copy(s.reals.begin() + static_cast<std::ptrdiff_t>(k * 7),
              s.reals.begin() + static_cast<std::ptrdiff_t>(k * 7 + 7), box);
    first = s.first[k];
    end = s.end[k];
    value10 = s.value10[k];
    entity = s.entity[k];
  } else {
    float rec[kDimWords] = {};
    if (!read_reals(s.u1, e, kDimWords, rec) || !usable_header(rec)) return;
    std::copy(rec + 2, rec + 9, box);
    value10 = calclib::trunc_int(rec[9]);
    entity = calclib::trunc_int(rec[10]);
    word_indices(rec, first, end);
    if (entity != s.last_entity || e == kHeaderCache + 1) read_entity(entity);
    if (!s.last_active) first = 0;
  }
  xmin = box[0];
  xmax = box[1];
  ymin = box[2];
  ymax = box[3];
  zmin = box[4];
  zmax = box[5];
  offset = box[6] * s.scale;
}

void limot(float& value, const std::int32_t& i) {
  FaceBase& s = state();
  value = 0.0f;
  if (!s.ready || i < 1 || i > s.nw) return;
  if (i <= static_cast<std::int32_t>(s.words.size())) {
    value = s.words[static_cast<std::size_t>(i - 1)];
    return;
  }
  float w = 0.0f;
  if (read_reals(s.u2, i, 1, &w) && usable(w)) value = w;
}

void lireel(std::int32_t& n, const std::int32_t& i) {
  float v = 0.0f;
  limot(v, i);
  n = calclib::trunc_int(v);
}

// Layout from pos: the count n, three normal words, then 3n coordinates. With n = 4 at pos 10, the
// normal is in 11 to 13, the points in 14 to 25, and pos becomes 26. points only grows, so its
// size may exceed 3n and the tail holds values of earlier polygons; use n, not size().
void lipoly(std::vector<float>& points, std::int32_t& n, std::int32_t& pos, float* normal) {
  FaceBase& s = state();
  lireel(n, pos);
  // Computed in 64 bits because a corrupt count could overflow 32 bits and slip past the range
  // test.
  const std::int64_t last = static_cast<std::int64_t>(pos) + 3 + 3 * static_cast<std::int64_t>(n);
  if (n < 0 || pos < 1 || last > s.nw) {
    // Not a polygon of this base: the walk ends here.
    n = 0;
    normal[0] = normal[1] = normal[2] = 0.0f;
    // The largest integer is not below any end index, so the caller's loop on pos < end stops.
    pos = std::numeric_limits<std::int32_t>::max();
    return;
  }
  for (std::int32_t k = 0; k < 3; ++k) limot(normal[k], pos + 1 + k);
  if (points.size() < 3 * static_cast<std::size_t>(n)) points.resize(3 * static_cast<std::size_t>(n));
  for (std::int32_t k = 0; k < 3 * n; ++k) limot(points[static_cast<std::size_t>(k)], pos + 4 + k);
  pos = pos + 4 + 3 * n;
}

// ---- plane section ------------------------------------------------------

void coupar(float& x1, const float& y1, const float& z1, float& x2, const float& y2, const float& z2,
            const float& value, float& y, float& z, std::int32_t& found) {
  found = 0;
  const float v = value;
  // A vertex on the plane is moved to its upper side, in the caller's array, so both edges sharing
  // it see the same position. At value 10, edge 9 to 10.0005 becomes 9 to 10.001 and crosses once,
  // while the next edge, 10.001 to 12, does not cross; the vertex is counted once.
  if (std::abs(x1 - v) < 0.001f) x1 = v + 0.001f;
  if (std::abs(x2 - v) < 0.001f) x2 = v + 0.001f;
  if ((v > x1 && v > x2) || (v < x1 && v < x2)) return;
  // For large values the 0.001 shift is lost to float rounding, and an edge lying in the plane
  // would then divide by zero.
  if (std::abs(x2 - x1) < 0.0001f) return;
  const float t = (v - x1) / (x2 - x1);
  y = y1 + t * (y2 - y1);
  z = z1 + t * (z2 - z1);
  found = 1;
}

// Cuts the polygon at x = value and appends (y1, z1, y2, z2) segments to segs, raising count; set
// count to 0 first for a fresh list. There is no edge from the last point back to the first, so a
// closed polygon must repeat its first point. x values close to the plane are changed in points.
void sectpoly(float* points, const std::int32_t& n, const float& value, std::vector<float>& segs,
              std::int32_t& count) {
  std::vector<float>& c = state().crossings;
  c.clear();
  for (std::int32_t i = 1; i < n; ++i) {
    float* p = points + 3 * (i - 1);
    float* q = p + 3;
    // A break marker holds 99999 in x (face base) or in every coordinate.
    if (p[2] > kBreak || q[2] > kBreak || p[0] > kBreak || q[0] > kBreak) continue;
    float y = 0.0f;
    float z = 0.0f;
    std::int32_t found = 0;
    coupar(p[0], p[1], p[2], q[0], q[1], q[2], value, y, z, found);
    if (found == 1) {
      c.push_back(y);
      c.push_back(z);
    }
  }
  const std::size_t nc = c.size() / 2;
  if (nc == 0) return;
  // Crossings that nearly coincide cancel each other (an edge along the plane).
  for (std::size_t i = 0; i + 1 < nc; ++i) {
    if (c[2 * i] > kBreak) continue;
    for (std::size_t j = i + 1; j < nc; ++j) {
      // Only y is compared. Crossings at 1.000, 1.001, 5 and 8 leave 5 and 8.
      if (std::abs(c[2 * i] - c[2 * j]) <= 0.002f) {
        c[2 * i] = 99999.0f;
        c[2 * j] = 99999.0f;
        break;
      }
    }
  }
  for (std::size_t i = 0; i + 1 < nc; ++i) {
    for (std::size_t j = i + 1; j < nc; ++j) {
      if (c[2 * j] < c[2 * i]) {
        std::swap(c[2 * i], c[2 * j]);
        std::swap(c[2 * i + 1], c[2 * j + 1]);
      }
    }
  }
  std::size_t m = 0;
  for (std::size_t i = 0; i < nc; ++i) {
    if (c[2 * i] < kBreak) ++m;
  }
  // An odd number means the outline is open or ambiguous, so it yields no segment instead of
  // wrongly paired ones.
  if (m % 2 != 0) m = 0;
  // Valid crossings sort first, so the pairs are crossings 2k-1 and 2k.
  for (std::size_t k = 0; k < m; k += 2) {
    // Pairs are the inside stretches: crossings at 1, 4, 6 and 9 give segments 1 to 4 and 6 to 9,
    // leaving the gap between 4 and 6 as a hole.
    const auto at = static_cast<std::size_t>(count) * 4;
    if (segs.size() < at + 4) segs.resize(at + 4);
    segs[at] = c[2 * k];
    segs[at + 1] = c[2 * k + 1];
    segs[at + 2] = c[2 * k + 2];
    segs[at + 3] = c[2 * k + 3];
    ++count;
  }
}

// ---- frames and projection ------------------------------------------------

void repdir(const float& vx, const float& vy, const float& vz, float* M) {
  std::fill(M, M + 9, 0.0f);
  const float h = std::sqrt(vx * vx + vy * vy);
  if (h <= 0.0001f) {
    M[2] = vz;
    M[4] = vz;
    M[6] = -vz * vz;
    return;
  }
  M[0] = vx;
  M[1] = vy;
  M[2] = vz;
  M[3] = -vy / h;
  M[4] = vx / h;
  M[5] = 0.0f;
  M[6] = -vz * vx / h;
  M[7] = -vz * vy / h;
  M[8] = h;
}

void transp3(const float* M, float* Mt) {
  // The temporary lets M and Mt be the same array.
  float t[9];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) t[j * 3 + i] = M[i * 3 + j];
  }
  std::copy(t, t + 9, Mt);
}

namespace {
// Row i (0-based) of the matrix times the point.
float row_times(const float* M, int i, const float* p) {
  // The step of 3 runs down a column of the row-by-row array, so a caller passes the transpose
  // from transp3 to get a row of the repdir matrix.
  return M[i] * p[0] + M[3 + i] * p[1] + M[6 + i] * p[2];
}
}  // namespace

// Flattens the points in place to their two coordinates across the direction. The third becomes a
// constant 100, which zsect later returns as the sign of a hit; the original coordinates are lost.
void applrep(float* points, const std::int32_t& n, const float* Mt) {
  for (std::int32_t i = 0; i < n; ++i) {
    float* p = points + 3 * i;
    if (p[0] >= 99999.0f) {
      p[0] = p[1] = p[2] = 99999.0f;
      continue;
    }
    const float a2 = row_times(Mt, 1, p);
    const float a3 = row_times(Mt, 2, p);
    p[0] = a2;
    p[1] = a3;
    p[2] = 100.0f;
  }
}

// Finds the foot of p0 on the plane through the polygon's first real point, in space (foot3) and
// flattened (foot2), then flattens the polygon the same way. For direction (0, 0, 1), a plane at z
// = 5 and p0 at z = 12, t is -7, the foot is at z = 5 and dist is 7. Dividing by vv keeps foot3
// and dist right for a direction that is not of unit length.
void projpoly(const float& vx, const float& vy, const float& vz, float* points, const std::int32_t& n,
              const float* p0, float* foot2, float& dist, float* foot3) {
  float M[9];
  float Mt[9];
  repdir(vx, vy, vz, M);
  transp3(M, Mt);
  // A polygon of breaks only, or a null direction, leaves the foot on p0.
  float t = 0.0f;
  const float vv = vx * vx + vy * vy + vz * vz;
  for (std::int32_t i = 0; i < n; ++i) {
    const float* q = points + 3 * i;
    if (q[0] < 99999.0f) {
      if (vv > 0.0f) t = ((q[0] - p0[0]) * vx + (q[1] - p0[1]) * vy + (q[2] - p0[2]) * vz) / vv;
      break;
    }
  }
  foot3[0] = p0[0] + t * vx;
  foot3[1] = p0[1] + t * vy;
  foot3[2] = p0[2] + t * vz;
  const float dx = foot3[0] - p0[0];
  const float dy = foot3[1] - p0[1];
  const float dz = foot3[2] - p0[2];
  dist = std::sqrt(dx * dx + dy * dy + dz * dz);
  foot2[0] = row_times(Mt, 1, foot3);
  foot2[1] = row_times(Mt, 2, foot3);
  foot2[2] = 100.0f;
  applrep(points, n, Mt);
}

// Only the first value of view is set, to the mark for no rotation; the orientation goes into the
// axis loaded from the tool's .mul file instead.
void livue(const std::int32_t& N, float* view) {
  view[0] = kNoView;
  char name[kNameRoom];
  static constexpr char kSuffix[] = ".mul";
  services::toolfile(N, name, kNameRoom, kSuffix, 4);
  std::int32_t len = kNameRoom;
  while (len > 0 && name[len - 1] == ' ') --len;
  float scale = 1.0f;
  calclib::unitech(scale);
  std::int32_t axis = 3;
  std::int32_t st = 0;
  services::axis_define_scaled_f(axis, scale, name, len, st);
}

// ---- nearest face point ---------------------------------------------------

void distpt(const float& x1, const float& y1, const float& z1, const float& x2, const float& y2,
            const float& z2, float& d) {
  const float dx = x2 - x1;
  const float dy = y2 - y1;
  const float dz = z2 - z1;
  d = std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Lowers best and moves point only when an edge comes closer, so calls can be chained over many
// polygons. The box discards edges by their x and y extent; z is not tested.
void arproch(const float* points, const std::int32_t& n, const float& xmin, const float& xmax,
             const float& ymin, const float& ymax, const float& x, const float& y, const float& z,
             float& best, float* point) {
  for (std::int32_t i = 1; i < n; ++i) {
    const float* p = points + 3 * (i - 1);
    const float* q = p + 3;
    if (p[0] > kBreak || q[0] > kBreak) continue;
    if (std::max(p[0], q[0]) < xmin || std::min(p[0], q[0]) > xmax) continue;
    if (std::max(p[1], q[1]) < ymin || std::min(p[1], q[1]) > ymax) continue;
    const float dx = q[0] - p[0];
    const float dy = q[1] - p[1];
    const float dz = q[2] - p[2];
    const float dd = dx * dx + dy * dy + dz * dz;
    float t = 0.0f;
    if (dd > 0.0f) t = (dx * (x - p[0]) + dy * (y - p[1]) + dz * (z - p[2])) / dd;
    // Keeps the nearest point on the edge: for an edge from x = 0 to 10 and a point at x = 12, t =
    // 1.2 becomes 1 and the distance is 2. A zero-length edge keeps t = 0, its start point.
    t = std::clamp(t, 0.0f, 1.0f);
    const float cx = p[0] + t * dx;
    const float cy = p[1] + t * dy;
    const float cz = p[2] + t * dz;
    float d = 0.0f;
    distpt(x, y, z, cx, cy, cz, d);
    if (d < best) {
      best = d;
      point[0] = cx;
      point[1] = cy;
      point[2] = cz;
    }
  }
}

// Raises zmax to the highest segment at y = value, and leaves it alone when none covers it.
// Segments must have y1 <= y2, as sectpoly writes them. Segment (0, 10) to (4, 18) at 1 gives 12;
// one narrower than 0.001 takes its higher end.
void zsect(const float* segs, const std::int32_t& count, const float& value, float& zmax) {
  for (std::int32_t k = 0; k < count; ++k) {
    const float* g = segs + 4 * k;
    const float y1 = g[0], z1 = g[1], y2 = g[2], z2 = g[3];
    if (value < y1 || value > y2) continue;
    const float z = y2 - y1 >= 0.001f ? z1 + (value - y1) * (z2 - z1) / (y2 - y1) : std::max(z1, z2);
    if (z > zmax) zmax = z;
  }
}

// best stays 999999 when no face is near, and entity and point are then left as the caller had
// them. points and segs are work space that keeps its capacity between calls.
void facproch(const float& x, const float& y, const float& z, const float& radius, float& best,
              std::int32_t& entity, float* point, std::vector<float>& points, std::vector<float>& segs) {
  best = 999999.0f;
  const float bx0 = x - radius - 10.0f;
  const float bx1 = x + radius + 10.0f;
  const float by0 = y - radius - 10.0f;
  const float by1 = y + radius + 10.0f;
  const float p0[3] = {x, y, z};
  const std::int32_t ne = face_element_count();
  for (std::int32_t e = 2; e <= ne; ++e) {
    std::int32_t first = 0, end = 0, value10 = 0, ent = 0;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0, zmin = 0, zmax = 0, off = 0;
    lielem(e, first, end, xmin, xmax, ymin, ymax, zmin, zmax, off, value10, ent);
    if (first == 0) continue;
    if (!(radius + xmax >= x && x >= xmin - radius && radius + ymax >= y && y >= ymin - radius)) continue;
    std::int32_t pos = first;
    while (pos < end) {
      std::int32_t n = 0;
      float normal[3];
      lipoly(points, n, pos, normal);
      // An empty polygon has already moved pos past its four words, and a rejected one has ended
      // the walk.
      if (n == 0) continue;
      const float before = best;
      // The edges must be measured before projpoly, which overwrites the polygon with flattened
      // coordinates.
      arproch(points.data(), n, bx0, bx1, by0, by1, x, y, z, best, point);
      if (best < before) entity = ent;
      float foot2[3];
      float foot3[3];
      float dist = 0.0f;
      projpoly(normal[0], normal[1], normal[2], points.data(), n, p0, foot2, dist, foot3);
      // A foot farther away than the best point so far cannot improve it, so the inside test is
      // skipped.
      if (best < dist) continue;
      std::int32_t count = 0;
      // A null normal sends all points to (0, 0), which sectpoly moves to one side of the plane,
      // so there is no crossing and its distance of 0 is not taken.
      sectpoly(points.data(), n, foot2[0], segs, count);
      if (count == 0) continue;
      float zm = -99990.0f;
      zsect(segs.data(), count, foot2[1], zm);
      // A covered foot gives the constant 100 from applrep, an uncovered one leaves -99990, so
      // this is a plain inside test and not a height limit.
      if (zm > -1.0f) {
        entity = ent;
        point[0] = foot3[0];
        point[1] = foot3[1];
        point[2] = foot3[2];
        best = dist;
      }
    }
  }
}

}  // namespace zlclose

namespace zlclose::facebase {
// Assigning a new state empties the caches and brings back the default scale and tolerance; the
// lookups give zeros until ouvbase runs again.
void reset_for_tests() {
  FaceBase& s = state();
  s = FaceBase{};
}
}  // namespace zlclose::facebase
