// pocketpath path stage: the rings of every pocket linked into one path.
//
//   trapoc   the stage driver
//   liapoc   ring linking of one pocket
//   entann   ring entry point and cutting order
//   colann   crossing test of a move
//   dispol   distance to a polyline
//   choann   ramp ring
//   rampe    ramp along a ring
//
// Channels: 10 pocket order table, 13 pocket file, 11 $TMP/outil.tmp,
// 19 result file, 22 $TMP/journal.tmp, 88 entry scratch $TMP/first.tmp.
// Ring arrays are numbered from 1 (x[0] is point 1 in the interfaces).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "calclib/maths.h"
#include "calclib/outilres.h"
#include "calclib/params.h"
#include "calclib/polygons.h"
#include "calclib/texts.h"
#include "calclib/units.h"
#include "programs/finishers/pocketpath/pocketpath.h"
#include "programs/finishers/replacement.h"
#include "records/journal.h"
#include "services/channels.h"
#include "services/exits.h"
#include "services/fichfuns.h"
#include "services/reperes.h"
#include "services/toolfile.h"
#include "services/trterror.h"

namespace pocketpath {

namespace {

using calclib::ecores;
using calclib::kCodeContour;
using calclib::kCodeEntry;
using calclib::kCodeLink;
using services::In;
using services::IoStatus;
using services::kConsoleOutput;

constexpr std::int32_t kOrderChannel = 10;
constexpr std::int32_t kPocketChannel = 13;
constexpr std::int32_t kPathChannel = 11;
constexpr std::int32_t kResultChannel = 19;
constexpr std::int32_t kJournalChannel = 22;
constexpr std::int32_t kEntryChannel = 88;

// A put into the tool journal leaves a negative status in the record when
// it failed: the entry points are part of what the run delivers, so a lost
// record ends the run (the result file then stays as it was).
void journal_put_must(std::int32_t tool, std::int32_t record) {
  if (record >= 0) return;
  services::runtime_failure("on writing the tool journal: write error on file " +
                            records::journal::file_name_of(tool) + " (status " + std::to_string(record) + ")");
}

// The element counts carry one extra place because index 0 stays unused, so &t.x[1] is what goes
// out as a list whose x[0] is point 1. wx/wy, rx/ry/rz and dx/dy/dz are shared scratch: each
// to_polygon call overwrites wx/wy, so a polygon must be used before the next ring is copied in.
struct Tables {
  std::vector<float> x = std::vector<float>(kMaxRingPoints + 1, 0.0f);
  std::vector<float> y = std::vector<float>(kMaxRingPoints + 1, 0.0f);
  std::vector<std::int32_t> ends = std::vector<std::int32_t>(kMaxRings + 1, 0);
  std::vector<std::int32_t> flags = std::vector<std::int32_t>(kMaxRings + 1, 0);
  std::vector<float> wx = std::vector<float>(kMaxPolygon + 1, 0.0f);
  std::vector<float> wy = std::vector<float>(kMaxPolygon + 1, 0.0f);
  std::vector<float> rx = std::vector<float>(kMaxRamp + 1, 0.0f);
  std::vector<float> ry = std::vector<float>(kMaxRamp + 1, 0.0f);
  std::vector<float> rz = std::vector<float>(kMaxRamp + 1, 0.0f);
  float dx[calclib::divseg_max_points] = {};
  float dy[calclib::divseg_max_points] = {};
  float dz[calclib::divseg_max_points] = {};
};

// One instance, built at the first call and kept for the rest of the run. Pointers into it, such
// as the ring lists trapoc hands to liapoc, stay valid because the vectors are not resized here.
Tables& path_tables() {
  static Tables* t = new Tables;
  return *t;
}

float P_[calclib::kParamCount + 1];
char texts_[calclib::kParamCount * calclib::kParamTextLen];

float planar(float x1, float y1, float x2, float y2) {
  float d = 0.0f;
  calclib::dist3d(x1, y1, 0.0f, x2, y2, 0.0f, d);
  return d;
}

// With ends 40 and 65, ring 2 covers points 41 to 65. Calling it with nr + 1 gives the index where
// the ring still being read starts, which trapoc relies on.
std::int32_t ring_begin(const std::int32_t* ringend, std::int32_t i) { return i == 1 ? 1 : ringend[i - 1] + 1; }

// Distance from (px, py) to segment k..k+1 of the list: to the foot when it
// falls on the segment, else to the segment's first point.
float segment_distance(const float* x, const float* y, std::int32_t k, float px, float py, float& ex, float& ey,
                       bool& foot) {
  std::int32_t found = 0;
  float qx = 0.0f, qy = 0.0f, qz = 0.0f;
  calclib::projseg(found, px, py, 0.0f, x[k - 1], y[k - 1], 0.0f, x[k], y[k], 0.0f, qx, qy, qz);
  foot = found == 1;
  if (foot) {
    ex = qx;
    ey = qy;
  } else {
    // The far end of the segment is not tried here. A caller that walks the ring meets that point
    // as the first point of segment k + 1, and in a closed ring the last point coincides with the
    // first.
    ex = x[k - 1];
    ey = y[k - 1];
  }
  return planar(px, py, ex, ey);
}

// Copies points ibeg..iend into the shared work polygon from index 1 and returns their number.
// Callers then pass &t.wx[1] and &t.wy[1] with that count.
std::int32_t to_polygon(const float* x, const float* y, std::int32_t ibeg, std::int32_t iend, bool logged,
                        std::string_view text) {
  Tables& t = path_tables();
  std::int32_t n = 0;
  for (std::int32_t k = ibeg; k <= iend; ++k) {
    ++n;
    // The two forms differ by one point: the logged form accepts 5000 points and stops at the
    // 5001st, the other stops on reaching the 5000th.
    if (logged ? n > kMaxPolygon : n >= kMaxPolygon) {
      if (logged) services::trace_stop(text);
      services::stop_text(text);
    }
    if (n <= kMaxPolygon) {
      t.wx[static_cast<std::size_t>(n)] = x[k - 1];
      t.wy[static_cast<std::size_t>(n)] = y[k - 1];
    }
  }
  return n;
}

std::string general_text(std::int32_t n) {
  char text[calclib::kTextWidth];
  std::int32_t len = 0;
  calclib::chtxtg(n, text, calclib::kTextWidth, len);
  // The length comes back from the callee, so it is clamped to the buffer before it is used to
  // build the string.
  return std::string(text, static_cast<std::size_t>(std::clamp(len, 0, calclib::kTextWidth)));
}

struct XY {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

// Reads the entry scratch file (records of 2 or 3 floats) and deletes it; a
// read that fails is the channel's run-time failure.
std::vector<XY> read_first(std::int32_t ch, bool with_z) {
  std::vector<XY> out;
  for (;;) {
    XY p;
    // with_z has to match the writer of the file: rampe writes three values a record, entann two.
    // Without z the point keeps its default 0.
    const IoStatus st = with_z ? services::read_record(ch, {In(p.x), In(p.y), In(p.z)})
                               : services::read_record(ch, {In(p.x), In(p.y)});
    if (services::io_end(st, ch)) break;
    out.push_back(p);
  }
  (void)services::channel_close_delete(ch);
  return out;
}

}  // namespace

// Used by trapoc, which resets the flags for each pocket, by choann, which skips flagged rings,
// and by liapoc, which flags a ring as it takes it.
std::int32_t* ring_flags() { return path_tables().flags.data(); }

void dispol(const float& x, const float& y, const std::int32_t& n, const float* px, const float* py,
            float& dist) {
  const float ax = x, ay = y;
  float best = 10000000.0f;
  for (std::int32_t k = 1; k < n; ++k) {
    std::int32_t found = 0;
    float qx = 0.0f, qy = 0.0f, qz = 0.0f;
    calclib::projseg(found, ax, ay, 0.0f, px[k - 1], py[k - 1], 0.0f, px[k], py[k], 0.0f, qx, qy, qz);
    // A segment without a perpendicular foot adds nothing, not even the distance to its ends, so a
    // point just beyond a corner can get a large distance although the corner is close.
    if (found == 1) best = std::min(best, planar(ax, ay, qx, qy));
  }
  dist = best;
}

void entann(const std::int32_t& mode, const std::int32_t& d, const std::int32_t& np, const float* x,
            const float* y, const std::int32_t& nr, const std::int32_t* ringend, const std::int32_t& i,
            const float& cx, const float& cy, float& dist) {
  (void)np;
  (void)nr;
  const float px = cx, py = cy;
  const std::int32_t ibeg = ring_begin(ringend, i);
  const std::int32_t iend = ringend[i];
  float best = 1000000.0f;
  // A ring of one point skips the loop below, so its own point serves as entry and the distance
  // stays 1000000.
  float ex = x[ibeg - 1], ey = y[ibeg - 1];
  std::int32_t entry = ibeg;
  for (std::int32_t k = ibeg; k < iend; ++k) {
    float qx = 0.0f, qy = 0.0f;
    bool foot = false;
    const float dd = segment_distance(x, y, k, px, py, qx, qy, foot);
    if (dd <= best) {
      best = dd;
      ex = qx;
      ey = qy;
      // entry is the first ring point at or after the entry point in stored order. A foot between
      // points 4 and 5 gives 5; falling back on point 4 itself gives 4. On equal distances the
      // later segment wins.
      entry = foot ? k + 1 : k;
    }
  }
  dist = best;
  if (mode != 1) return;

  Tables& t = path_tables();
  const std::int32_t n = to_polygon(x, y, ibeg, iend, false, "kb > 5000");
  float ix = 0.0f, iy = 0.0f, idist = 0.0f;
  calclib::ptcentr(n, &t.wx[1], &t.wy[1], ix, iy, idist);
  // The turning sense of the ring is a vote: every segment is classed by orient against the point
  // from ptcentr and the answers are summed. A sum of 0 falls back on the last segment's answer.
  std::int32_t sum = 0, last = 0;
  for (std::int32_t k = ibeg; k < iend; ++k) {
    std::int32_t s = 0;
    calclib::orient(x[k - 1], y[k - 1], x[k], y[k], ix, iy, s);
    sum += s;
    last = s;
  }
  std::int32_t turn = sum > 0 ? 1 : (sum < 0 ? -1 : last);
  std::int32_t in = 0;
  const std::int32_t plain = 0;
  calclib::ptinpol(plain, px, py, in, n, &t.wx[1], &t.wy[1]);
  // The side of the approach point reverses the direction. With turn 1 and d -1, an approach point
  // reported inside gives -1 and the ring runs backward through its points; one reported outside
  // gives 1 and it runs forward.
  const std::int32_t sense = (in == 1 ? turn : -turn) * d;

  std::int32_t status = 0;
  services::openuf(kEntryChannel, "$TMP/first.tmp", 2, status);
  auto put = [](float a, float b) { services::io_must(services::write_record(kEntryChannel, {a, b}), kEntryChannel); };
  // The order is fixed by the reader: liapoc takes record 0 as the departure point and record 1 as
  // the entry point on the ring, then cuts everything from record 1 on.
  put(px, py);
  put(ex, ey);
  // For points 1..5 and entry 3, the forward order is 3 4 5 1 2 and the backward order 2 1 5 4 3.
  // In both cases the entry point stands before and after the list, which closes the cut.
  if (sense == 1) {
    for (std::int32_t k = entry; k <= iend; ++k) put(x[k - 1], y[k - 1]);
    for (std::int32_t k = ibeg; k <= entry - 1; ++k) put(x[k - 1], y[k - 1]);
  } else {
    for (std::int32_t k = entry - 1; k >= ibeg; --k) put(x[k - 1], y[k - 1]);
    for (std::int32_t k = iend; k >= entry; --k) put(x[k - 1], y[k - 1]);
  }
  put(ex, ey);
  services::io_must(services::channel_close(kEntryChannel), kEntryChannel);
}

void colann(const std::int32_t& np, const float* x, const float* y, const std::int32_t& nr,
            const std::int32_t* ringend, const std::int32_t& c0, const float& x1, const float& y1,
            const float& x2, const float& y2, std::int32_t& blocked) {
  (void)np;
  Tables& t = path_tables();
  const float ax = x1, ay = y1, bx = x2, by = y2;
  blocked = 0;
  // The sampling step is a thousandth of the move but at least 0.1, which limits the number of
  // samples put into the fixed dx/dy/dz arrays. A move of 300 is sampled every 0.3, one of 50
  // every 0.1.
  const float step = std::max(planar(ax, ay, bx, by) / 1000.0f, 0.1f);
  std::int32_t k = 0;
  calclib::divseg(ax, ay, 0.0f, bx, by, 0.0f, step, k, t.dx, t.dy, t.dz);
  for (std::int32_t r = 1; r <= c0 && r <= nr; ++r) {
    // Ring 1 is the outer contour, so its test is inverted and a hit means the sample lies outside
    // the pocket. For the other rings a hit means inside an island. With c0 at 0 no ring is tested
    // and the move counts as clear.
    const std::int32_t invert = r == 1 ? 1 : 0;
    const std::int32_t n = to_polygon(x, y, ring_begin(ringend, r), ringend[r], true, "nn > 5000");
    std::int32_t counter = 0;
    for (std::int32_t j = 0; j < k; ++j) {
      if (counter != 0) {
        float dd = 0.0f;
        dispol(t.dx[j], t.dy[j], n, &t.wx[1], &t.wy[1], dd);
        // A sample within 0.01 of the contour restarts the count, so a move running along the
        // boundary is not taken for a crossing. The fourth hit since the last restart blocks the
        // move. A sample that is not a hit leaves the count as it stands.
        if (dd <= 0.01f) counter = 0;
      }
      std::int32_t in = 0;
      calclib::ptinpol(invert, t.dx[j], t.dy[j], in, n, &t.wx[1], &t.wy[1]);
      if (in == 1) ++counter;
      if (counter > 3) {
        blocked = 1;
        return;
      }
    }
  }
}

void choann(const std::int32_t& np, const float* x, const float* y, const std::int32_t& nr,
            const std::int32_t* ringend, const float& width, std::int32_t& i) {
  (void)np;
  const std::int32_t* flags = ring_flags();
  for (std::int32_t r = nr; r >= 2; --r) {
    // A ring marked unusable is open or too short: never ramped on.
    if (flags[r] != 0) continue;
    float xmin = 10000000.0f, xmax = -10000000.0f, ymin = 10000000.0f, ymax = -10000000.0f;
    for (std::int32_t k = ring_begin(ringend, r); k <= ringend[r]; ++k) {
      xmin = std::min(xmin, x[k - 1]);
      xmax = std::max(xmax, x[k - 1]);
      ymin = std::min(ymin, y[k - 1]);
      ymax = std::max(ymax, y[k - 1]);
    }
    // One side is enough: with width 6 a ring with a box of 5 by 7 qualifies, one of 6 by 6 does
    // not.
    if (xmax - xmin > width || ymax - ymin > width) {
      i = r;
      return;
    }
  }
  // Ring 1 is the fallback and neither its flag nor its box is looked at here. trapoc leaves its
  // flag at 0 when it marks unusable rings.
  i = 1;
}

bool rampe(const std::int32_t& mode, const float& ang, const std::int32_t& np, const float* x, const float* y,
           const std::int32_t& ibeg, const std::int32_t& iend, const float& x0, const float& y0,
           const float& ztop, const float& zbot) {
  (void)np;
  Tables& t = path_tables();
  const float sx = x0, sy = y0, top = ztop, bot = zbot;
  // Converts degrees to radians. The clamp keeps the tangent above zero and finite, so each ring
  // segment that has length also gives some rise.
  float angle = std::clamp(ang, 0.05f, 89.0f) * 0.01745f;

  // 2. Start index.
  std::int32_t start = ibeg;
  float best = 1000000.0f;
  for (std::int32_t k = ibeg; k < iend; ++k) {
    // An exact match with a ring point ends the search. liapoc passes the ring's own first point,
    // so there start becomes ibeg and the ramp walks ibeg, iend, iend - 1 and so on. Otherwise the
    // nearest segment whose box, widened by 0.01, holds the point decides.
    if (x[k - 1] == sx && y[k - 1] == sy) {
      start = k;
      break;
    }
    const float lox = std::min(x[k - 1], x[k]) - 0.01f, hix = std::max(x[k - 1], x[k]) + 0.01f;
    const float loy = std::min(y[k - 1], y[k]) - 0.01f, hiy = std::max(y[k - 1], y[k]) + 0.01f;
    if (sx < lox || sx > hix || sy < loy || sy > hiy) continue;
    float qx = 0.0f, qy = 0.0f;
    bool foot = false;
    const float dd = segment_distance(x, y, k, sx, sy, qx, qy, foot);
    if (dd <= best) {
      best = dd;
      start = mode == 1 ? k : k + 1;
    }
  }
  if (start == iend && mode == 1) start = ibeg;

  // 3. The ramp, built backward from its foot. The angle grows by half when
  // the ramp would pass its capacity, up to 89 degrees; a ring along which no
  // ramp of that angle fits (no length) gives no ramp.
  const std::int32_t step = mode == 1 ? -1 : 1;
  std::int32_t count = 0;
  for (;;) {
    count = 1;
    t.rx[1] = sx;
    t.ry[1] = sy;
    t.rz[1] = bot;
    float left = std::abs(bot - top);
    const float slope = std::tan(angle);
    std::int32_t j = start;
    bool complete = false;
    while (count < kMaxRamp) {
      const float lx = t.rx[static_cast<std::size_t>(count)], ly = t.ry[static_cast<std::size_t>(count)];
      const float rise = slope * planar(x[j - 1], y[j - 1], lx, ly);
      ++count;
      const auto c = static_cast<std::size_t>(count);
      // The last piece is cut where the height runs out. With left 1 and rise 4, f is 0.25 and k
      // is 0.25 / 0.75 = 1/3, the ratio of the part used to the rest. The strict comparison keeps
      // f below 1; when rise equals left, the walk goes on with nothing left and ends on the next
      // piece that has length.
      if (rise > left) {
        const float f = left / rise;
        const float k = f / (1.0f - f);
        calclib::ptdiv(lx, ly, x[j - 1], y[j - 1], k, t.rx[c], t.ry[c]);
        t.rz[c] = top;
        complete = true;
        break;
      }
      t.rx[c] = x[j - 1];
      t.ry[c] = y[j - 1];
      t.rz[c] = t.rz[c - 1] + rise;
      left -= rise;
      j += step;
      // Wrapping lets the ramp run round the ring more than once. At 10 degrees a height of 5
      // needs a length of about 28, so a ring 20 long is followed for nearly one and a half turns.
      if (j < ibeg) j = iend;
      if (j > iend) j = ibeg;
    }
    if (complete) break;
    (void)services::write_free(kConsoleOutput, {"kb > 5000 !"});
    if (angle >= 89.0f * 0.01745f) return false;
    angle = std::min(angle * 1.5f, 89.0f * 0.01745f);
  }

  // 4. The entry file: the ramp from the top, then the ring.
  const std::int32_t ch = services::freeunit();
  std::int32_t status = 0;
  services::openuf(ch, "$TMP/first.tmp", 2, status);
  auto put = [ch](float a, float b, float c) { services::io_must(services::write_record(ch, {a, b, c}), ch); };
  // The ramp was built from its foot upward, so it is written in reverse to descend.
  for (std::int32_t c = count; c >= 1; --c) {
    const auto u = static_cast<std::size_t>(c);
    put(t.rx[u], t.ry[u], t.rz[u]);
  }
  // A z of -99999 marks a point of the level ring, for which liapoc puts in the cutting height.
  // The ring goes on from the foot in stored point order, the direction in which the mode 1 ramp
  // descends, and returns to the foot at the end.
  for (std::int32_t k = start + 1; k <= iend; ++k) put(x[k - 1], y[k - 1], -99999.0f);
  for (std::int32_t k = ibeg; k <= start; ++k) put(x[k - 1], y[k - 1], -99999.0f);
  put(sx, sy, -99999.0f);
  services::io_must(services::channel_close(ch), ch);
  return true;
}

// Each pass of the main loop flags one free ring, enters it and cuts it, until none is left. (px,
// py) is the last written position, (cx, cy) the point from which the next entry is sought, and
// previous the ring cut last, 0 before the first. A ramped ring counts as the first one cut.
void liapoc(const std::int32_t& N, const std::int32_t& d, const std::int32_t& c0, const std::int32_t& np,
            const float* x, const float* y, const std::int32_t& nr, const std::int32_t* ringend,
            const float& zc, const float& L, const float& z, const float& s, const float& x0,
            const float& y0, float& px, float& py, const float& ang, const std::int32_t& unit) {
  std::int32_t* flags = ring_flags();
  float cx = x0, cy = y0;
  std::int32_t previous = 0;
  // trapoc starts px at 99999, and it reads pocket records with x from 99990 up as separators, so
  // no stored ring point can be mistaken for the empty state.
  auto have_last = [&] { return px < 99990.0f; };

  // 1. Ramp entry.
  if (ang > 0.0f && ang < 89.0f) {
    std::int32_t r = 0;
    const float width = 2.0f * s;
    choann(np, x, y, nr, ringend, width, r);
    const std::int32_t ibeg = ring_begin(ringend, r);
    const std::int32_t iend = ringend[r];
    const std::int32_t mode = 1;
    const float top = z + L;
    // When no ramp can be built, previous stays 0 and the ring stays free, so the loop below
    // enters the pocket by plunge.
    if (rampe(mode, ang, np, x, y, ibeg, iend, x[ibeg - 1], y[ibeg - 1], top, z)) {
      flags[r] = 1;
      const std::int32_t ch = services::freeunit();
      std::int32_t status = 0;
      services::openuf(ch, "$TMP/first.tmp", 1, status);
      const std::vector<XY> pts = read_first(ch, true);
      for (std::size_t k = 0; k < pts.size(); ++k) {
        const XY& p = pts[k];
        if (k == 0) {
          // The first point lies at z + L, so the approach comes down from zc to z + 2L before the
          // entry move. This is the room that trapoc adds to the clearance when ramping.
          ecores(unit, p.x, p.y, zc, kCodeLink);
          ecores(unit, p.x, p.y, p.z + L, kCodeLink);
          ecores(unit, p.x, p.y, p.z, kCodeEntry);
        } else if (std::abs(p.x - px) > 0.001f || std::abs(p.y - py) > 0.001f) {
          if (p.z > -99990.0f) {
            ecores(unit, p.x, p.y, p.z, kCodeEntry);
          } else {
            ecores(unit, p.x, p.y, z, kCodeContour);
          }
        }
        cx = p.x;
        cy = p.y;
        px = p.x;
        py = p.y;
      }
      previous = r;
    }
  }

  for (;;) {
    // 2. The next ring.
    std::int32_t chosen = 0;
    // Before anything is cut, the search starts from (x0, y0), the last point of the pocket file
    // as trapoc passes it. On equal distances the ring with the higher number is taken.
    if (previous == 0) {
      float best = 0.0f;
      for (std::int32_t r = 1; r <= nr; ++r) {
        if (flags[r] != 0) continue;
        float dd = 0.0f;
        const std::int32_t mode = 0;
        entann(mode, d, np, x, y, nr, ringend, r, cx, cy, dd);
        if (chosen == 0 || dd <= best) {
          chosen = r;
          best = dd;
        }
      }
    } else {
      float best = 0.0f, ex = 0.0f, ey = 0.0f;
      bool near = false;
      for (std::int32_t r = 1; r <= nr && !near; ++r) {
        if (flags[r] != 0) continue;
        for (std::int32_t k = ring_begin(ringend, r); k < ringend[r]; ++k) {
          float qx = 0.0f, qy = 0.0f;
          bool foot = false;
          const float dd = segment_distance(x, y, k, px, py, qx, qy, foot);
          if (chosen == 0 || dd < best) {
            chosen = r;
            best = dd;
            ex = qx;
            ey = qy;
          }
          // The search ends at the first ring within s + 0.05, even if a later one is closer. With
          // s = 3, ring 2 at a distance of 3.04 is taken although ring 5 may lie at 1.
          if (best <= s + 0.05f) {
            near = true;
            break;
          }
        }
      }
      if (chosen != 0) {
        // The departure point is the point on the flagged rings closest to (ex, ey), the nearest
        // point of the chosen ring. This has to run before the chosen ring is flagged, or the ring
        // would find itself at distance 0.
        float dbest = 0.0f;
        bool any = false;
        for (std::int32_t r = 1; r <= nr; ++r) {
          if (flags[r] == 0) continue;
          for (std::int32_t k = ring_begin(ringend, r); k < ringend[r]; ++k) {
            float qx = 0.0f, qy = 0.0f;
            bool foot = false;
            const float dd = segment_distance(x, y, k, ex, ey, qx, qy, foot);
            if (!any || dd < dbest) {
              any = true;
              dbest = dd;
              cx = qx;
              cy = qy;
            }
          }
        }
      }
    }
    if (chosen == 0) {
      if (have_last()) ecores(unit, px, py, zc, kCodeLink);
      return;
    }

    // 3. Entry into the chosen ring.
    flags[chosen] = 1;
    float dd = 0.0f;
    const std::int32_t mode = 1;
    entann(mode, d, np, x, y, nr, ringend, chosen, cx, cy, dd);
    std::int32_t status = 0;
    services::openuf(kEntryChannel, "$TMP/first.tmp", 1, status);
    const std::vector<XY> pts = read_first(kEntryChannel, false);
    // The ring is flagged by now, so skipping it here still brings the loop closer to its end.
    if (pts.size() < 2) continue;
    cx = pts[0].x;
    cy = pts[0].y;

    // 4. The move from the last point. The feed runs from the last point
    // straight to the entry point, so that move is tested as well as the one
    // to the departure point.
    std::int32_t blocked = 1;
    // Only a departure point closer than 3s to the last point is considered for a direct feed.
    // With s = 4, a distance of 11 is tested, while 12 leaves blocked at 1 and leads to a retract.
    if (previous != 0 && planar(cx, cy, px, py) < 3.0f * s) {
      colann(np, x, y, nr, ringend, c0, px, py, cx, cy, blocked);
      if (blocked == 0) colann(np, x, y, nr, ringend, c0, px, py, pts[1].x, pts[1].y, blocked);
    }
    // When the way is clear nothing is written here, and the first contour move of step 5 is
    // itself the link from the last point to the entry point.
    if (previous == 0 || blocked != 0) {
      if (!have_last()) {
        // The pocket's first entry by plunge goes to the journal file.
        float in[3] = {cx, cy, z};
        float out[3] = {cx, cy, z};
        const std::int32_t axis = 3;
        // Relies on axis system 3, which trapoc defines from the tool's frame before any pocket is
        // linked. The journal therefore holds the converted coordinates, while the path below
        // keeps the calculation ones.
        services::axis_point_from_calc_f(axis, in, out, status);
        services::io_must(services::write_formatted(kJournalChannel, "(3f10.2)", {out[0], out[1], out[2]}),
                          kJournalChannel);
        std::int32_t record = 0;
        const float zmax = out[2] + L;
        const std::int32_t type = 1;
        records::journal_put_pp(N, record, out[0], out[1], zmax, out[2], type);
        journal_put_must(N, record);
      } else {
        ecores(unit, px, py, zc, kCodeLink);
      }
      // The tool comes down at the departure point, not on the new ring, and reaches the ring with
      // the first contour move.
      ecores(unit, cx, cy, zc, kCodeLink);
      ecores(unit, cx, cy, z + L, kCodeLink);
      ecores(unit, cx, cy, z, kCodeEntry);
    }

    // 5. The ring.
    for (std::size_t k = 1; k < pts.size(); ++k) ecores(unit, pts[k].x, pts[k].y, z, kCodeContour);
    px = pts.back().x;
    py = pts.back().y;
    cx = px;
    cy = py;
    previous = chosen;
  }
}

// The order of the steps matters: the axis system and the journal must be ready before liapoc uses
// them, and the order table is read twice, first for a clearance common to all pockets, then to
// work them one by one.
void trapoc(const std::int32_t& flag3d) {
  Tables& t = path_tables();
  float* P = P_;

  // 1. Parameters and quantities.
  calclib::liparam(P + 1, texts_, calclib::kParamTextLen);
  if (P[1] == 0.0f) services::trace_stop("rdata(1)=0 ?@#");
  (void)services::write_free(kConsoleOutput, {});
  const std::int32_t N = calclib::param_tool(P[2]);
  const float R = std::max(P[3], P[4]) + P[10];
  const float L = P[20];
  const float s = P[7];
  const std::int32_t d = calclib::trunc_int(P[34]) == 1 ? 1 : -1;
  float ang = P[42];
  if (flag3d == 1) {
    (void)services::write_free(kConsoleOutput, {"mode \"follows curve\","});
    (void)services::write_free(kConsoleOutput, {"ramping angle is 90."});
    (void)services::write_free(kConsoleOutput, {});
    ang = 90.0f;
  }
  const bool ramp = ang > 0.0f && ang < 89.0f;
  // Up to P[50] = 2 all pockets share one level made from the parameters and the level in the
  // table is ignored; above 2 the table's level counts.
  auto pocket_level = [&](float level) { return P[50] <= 2.0f ? P[3] + P[20] + P[38] + P[10] : level; };

  // 2. The tool's frame as axis system 3.
  {
    float scale = 1.0f;
    calclib::unitech(scale);
    const std::string frame = services::tool_file_path(N, ".mul");
    std::int32_t axis = 3, status = 0;
    services::axis_define_scaled_f(axis, scale, frame.data(), static_cast<std::int32_t>(frame.size()), status);
  }

  // 3. Journal file.
  std::int32_t status = 0;
  services::openfi(kJournalChannel, "$TMP/journal.tmp", 2, status);
  const std::string title = general_text(66);
  services::io_must(services::write_line(kJournalChannel, title), kJournalChannel);
  services::io_must(services::write_line(kJournalChannel, std::string(14, ' ')), kJournalChannel);
  services::io_must(services::write_line(kJournalChannel, "       X         Y    "), kJournalChannel);
  services::io_must(services::write_line(kJournalChannel, std::string(22, ' ')), kJournalChannel);
  {
    std::int32_t record = 0;
    const std::int32_t key = 0;
    records::journal_put(N, record, key, title.data(), static_cast<std::int32_t>(title.size()));
    journal_put_must(N, record);
  }
  (void)services::write_free(kConsoleOutput, {general_text(69)});
  (void)services::write_free(kConsoleOutput, {});

  // 4. Result file: written under its scratch name over the whole run and
  // put in place at its normal end, so every earlier end leaves the
  // previous result file as it was.
  const finishers::Replacement result =
      finishers::begin_replacement(services::tool_file_path(N, ".res"), finishers::OnFailure::RuntimeFailure);
  {
    const std::int32_t zero = 0;
    calclib::crfres(kResultChannel, result.scratch.data(), static_cast<std::int32_t>(result.scratch.size()), zero,
                    P[3]);
  }

  // 5. Pocket order table and clearance.
  services::openuf(kOrderChannel, "$TMP/optimiz.tmp", 1, status);
  if (status != 0) services::trace_stop("no optimizing table");
  float zc0 = -99999.0f;
  for (;;) {
    std::int32_t a = 0, b = 0;
    float level = 0.0f;
    if (services::read_record(kOrderChannel, {In(a), In(b), In(level)}) != IoStatus::Done) break;
    zc0 = std::max(zc0, pocket_level(level));
  }
  float zc = P[50] == 1.0f ? std::max(P[18], P[20]) + P[38] : zc0 + std::max(P[18], P[20]);
  // The ramp starts L above the cut and is approached from another L higher, so the clearance
  // rises by both.
  if (ramp) zc += 2.0f * L;
  services::io_must(services::channel_rewind(kOrderChannel), kOrderChannel);

  // 6. The pockets.
  for (;;) {
    std::int32_t a = 0, b = 0;
    float level = 0.0f;
    if (services::read_record(kOrderChannel, {In(a), In(b), In(level)}) != IoStatus::Done) break;
    float z = pocket_level(level);
    (void)services::write_free(kConsoleOutput, {general_text(177), " ---> ", a, b});

    char name[kPocketNameLen];
    nompoc(a, b, name, kPocketNameLen);
    const std::string file(services::trimmed(std::string_view(name, kPocketNameLen)));
    services::openuf(kPocketChannel, "$TMP/" + file, 1, status);
    // A pocket named by the table but missing would be left out of the path
    // without a word: the run ends on the error instead.
    if (status != 0) services::trace_stop(file + " not found");
    std::int32_t np = 0, nr = 0, c0 = 0;
    float xmin = 10000000.0f, xmax = -10000000.0f, ymin = 10000000.0f, ymax = -10000000.0f;
    for (;;) {
      float rx = 0.0f, ry = 0.0f, rz = 0.0f;
      if (services::read_record(kPocketChannel, {In(rx), In(ry), In(rz)}) != IoStatus::Done) break;
      // True when points have been stored since the last closed ring. With ends[1] = 40 and nr =
      // 1, np = 40 means no ring is open and np = 41 means one is.
      const bool open_ring = np > ring_begin(t.ends.data(), nr + 1) - 1;
      if (rx >= 99990.0f) {
        if (nr >= 1 || open_ring) {
          // c0 counts the separators with y = 0 that follow the first stored point; a leading one
          // does not count. The reading order separator, 5 points, separator with y 0, 4 points,
          // separator with y 1 gives nr = 2, ends 5 and 9, and c0 = 1.
          if (ry == 0.0f && (nr >= 1 || open_ring)) ++c0;
        }
        if (open_ring) {
          if (nr >= kMaxRings) services::trace_stop("nr > 1000");
          ++nr;
          t.ends[static_cast<std::size_t>(nr)] = np;
        }
        continue;
      }
      if (np >= kMaxRingPoints) services::trace_stop("nb > 50000");
      ++np;
      t.x[static_cast<std::size_t>(np)] = rx;
      t.y[static_cast<std::size_t>(np)] = ry;
      if (flag3d == 1) {
        xmin = std::min(xmin, rx);
        xmax = std::max(xmax, rx);
        ymin = std::min(ymin, ry);
        ymax = std::max(ymax, ry);
      }
    }
    (void)services::channel_close_delete(kPocketChannel);
    // Closes a last ring that the file ends without a separator. It is not added to c0, so it does
    // not widen the set of rings colann tests.
    if (np > ring_begin(t.ends.data(), nr + 1) - 1) {
      if (nr >= kMaxRings) services::trace_stop("nr > 1000");
      ++nr;
      t.ends[static_cast<std::size_t>(nr)] = np;
    }
    if (nr == 0) continue;  // nothing to cut

    for (std::int32_t r = 0; r <= nr; ++r) t.flags[static_cast<std::size_t>(r)] = 0;
    for (std::int32_t r = 2; r <= nr; ++r) {
      const std::int32_t ib = ring_begin(t.ends.data(), r), ie = t.ends[static_cast<std::size_t>(r)];
      // A ring needs at least 3 points and ends no more than 1.0 apart to be cut. Ring 1 is exempt
      // and stays free.
      if (ie - ib + 1 < 3 || planar(t.x[static_cast<std::size_t>(ib)], t.y[static_cast<std::size_t>(ib)],
                                    t.x[static_cast<std::size_t>(ie)], t.y[static_cast<std::size_t>(ie)]) > 1.0f) {
        t.flags[static_cast<std::size_t>(r)] = 1;
      }
    }

    const bool direct = P[50] < 2.0f && ramp;
    float zcl = zc;
    if (direct) {
      // The level set before included P[20], which is also L. Taking it out puts the ramp's foot
      // here and its top, z + L, at that former level.
      z = P[3] + P[38] + P[10];
      // Retracts never run below the cut.
      zcl = std::max(zc, z + L);
    }
    const std::int32_t unit = direct ? kResultChannel : kPathChannel;
    services::openfi(kPathChannel, "$TMP/outil.tmp", 2, status);
    const std::int32_t zero = 0;
    services::io_must(services::write_formatted(kPathChannel, "(f10.3,2i10,i6)", {6.0f, zero, zero, zero}),
                      kPathChannel);
    const float x0 = t.x[static_cast<std::size_t>(np)], y0 = t.y[static_cast<std::size_t>(np)];
    // Resetting the position for each pocket makes it start with its own entry and keeps it from
    // being linked to the pocket before.
    float px = 99999.0f, py = 99999.0f;
    liapoc(N, d, c0, np, &t.x[1], &t.y[1], nr, t.ends.data(), zcl, L, z, s, x0, y0, px, py, ang, unit);
    services::io_must(services::channel_close(kPathChannel), kPathChannel);
    // In direct mode the path is already in the result file and the depth passes are left out.
    // Otherwise outil.tmp must be closed before it is read back, and proj3d must run before
    // ecrpas, which then takes its input from outil.tnp.
    if (!direct) {
      if (flag3d == 1) {
        const float g = 5.0f * R;
        proj3d(xmin - g, xmax + g, ymin - g, ymax + g);
      }
      ecrpas(flag3d);
    }
  }

  // 7.
  (void)services::channel_close(kOrderChannel);
  services::io_must(services::channel_close(kJournalChannel), kJournalChannel);
  // Comes last, so a failure on closing the journal still leaves the previous result file in
  // place.
  finishers::close_replacement(kResultChannel, result);
}

}  // namespace pocketpath
