// The analysis phase, the ring phase, the pocket index and the window input
// of ringpath.
#include "programs/finishers/ringpath/ringpath.h"

#include <cmath>
#include <string>

#include "calclib/maths.h"
#include "calclib/offset.h"
#include "calclib/params.h"
#include "calclib/polygons.h"
#include "calclib/transfo.h"
#include "programs/finishers/replacement.h"
#include "services/channels.h"
#include "services/errfuns.h"
#include "services/fichfuns.h"
#include "services/namecalls.h"
#include "services/progress.h"
#include "services/toolfile.h"
#include "services/trterror.h"
#include "services/version.h"

namespace ringpath {

namespace {

using services::In;
using services::IoStatus;
using services::Out;

// One curve of the input, held as the inclusive index range first..last into cx and cy.
// read_curves sets the range, shape sets the box, interior point and sens, and anacrb sets depth
// and assigned. A curve that shape turns away early keeps a zero box, so test accepted before
// using the other values.
struct Curve {
  std::int32_t first = 0;
  std::int32_t last = 0;
  float xmin = 0.0f;
  float xmax = 0.0f;
  float ymin = 0.0f;
  float ymax = 0.0f;
  float xc = 0.0f;   // interior point
  float yc = 0.0f;
  std::int32_t sens = 0;
  std::int32_t depth = 0;      // number of curves that contain it
  bool accepted = false;
  bool assigned = false;
};

// One row of the pocket index. The box comes back from limite.tmp, rings from ring_pocket, and
// done marks a pocket write_index has already listed. anneaux fills it by position, so the order
// of the members matters.
struct Pocket {
  float xmin = 0.0f;
  float xmax = 0.0f;
  float ymin = 0.0f;
  float ymax = 0.0f;
  std::int32_t rings = 0;
  bool done = false;
};

// Arrays are numbered from 1; element 0 is not used.
struct Tables {
  // The curves lie end to end in cx and cy; each Curve knows its own range.
  float cx[kMaxCurvePoints + 1];
  float cy[kMaxCurvePoints + 1];
  Curve curves[kMaxCurves + 1];
  unsigned char inside[kMaxCurves + 1][kMaxCurves + 1];   // [j][k]: j inside k
  Pocket pockets[kMaxPockets + 1];
  // The pocket's cleaned point list, separators included.
  float px[kMaxRingPoints + 1];
  float py[kMaxRingPoints + 1];
  // One ring: deccont's output (its candidate list lives there too), one more
  // for the separator appended.
  float ox[calclib::offset_capacity + 2];
  float oy[calclib::offset_capacity + 2];
  float oz[calclib::offset_capacity + 2];
  float gx[kMaxGuidePoints + 1];
  float gy[kMaxGuidePoints + 1];
  // The marks last for a whole run: a guide point taken by one pocket is not offered to the next.
  bool gused[kMaxGuidePoints + 1];
  std::int32_t ng = 0;
};

// Both phases share this one table, allocated at the first call and kept until the program ends.
// Nothing here is per thread.
Tables& tab() {
  static Tables* t = new Tables();
  return *t;
}

constexpr char kName[] = "ringpath";

// The name lengths are passed explicitly; sizeof counts the closing zero of kName, hence the - 1.
void check(const char* table, std::int32_t max, std::int32_t index) {
  services::tabcheck(kName, static_cast<std::int32_t>(sizeof kName - 1), table,
                     static_cast<std::int32_t>(std::char_traits<char>::length(table)), max, index);
}

// Truncation toward zero that gives 0 for values no 4-byte integer holds.
std::int32_t trunc_int(float v) {
  // The range test is negated so that NaN, for which both comparisons are false, also gives 0.
  if (!(v > -2147483520.0f && v < 2147483520.0f)) return 0;
  return static_cast<std::int32_t>(v);
}

bool exists(const std::string& name) {
  std::int32_t flag = 0;
  services::fexist(name, flag);
  return flag == 1;
}

// Opens a framed file on a free channel; status as openuf gives it.
std::int32_t open_framed(const std::string& name, std::int32_t mode, std::int32_t& status) {
  // The channel comes back even when the open failed, so the caller has to look at status before
  // using it. Mode 1 is used for reading and mode 2 for writing.
  const std::int32_t ch = services::freeunit();
  status = 0;
  services::openuf(ch, name, mode, status);
  return ch;
}

void put(std::int32_t ch, float x, float y, float z) {
  services::io_must(services::write_record(ch, {Out(x), Out(y), Out(z)}), ch);
}

bool is_separator(float x) { return x >= kSeparatorFrom; }

// The machining window of the tool; false when it has none (no frame file,
// or one without the window lines), the values then being no_result.
bool machining_window(std::int32_t tool, float& xmin, float& xmax, float& ymin, float& ymax) {
  const float none = calclib::no_result;
  xmin = xmax = ymin = ymax = none;
  calclib::fenmul(tool, xmin, xmax, ymin, ymax);
  return xmin != none && xmax != none && ymin != none && ymax != none;
}

// A tool with the curve switch but no window would get rings around a window
// of nothing: the run stops.
[[noreturn]] void no_window_stop(std::int32_t tool) {
  const std::string name = services::tool_file_path(tool, ".mul");
  const std::size_t slash = name.find_last_of("/\\");
  services::trace_stop(name.substr(slash == std::string::npos ? 0 : slash + 1) + " -> no machining window");
}

// liparam fills from P_ + 1, so parameter n is P_[n]: P_[2] holds the tool number and P_[7] the
// step between rings.
float P_[calclib::kParamCount + 1];
char texts_[calclib::kParamCount * calclib::kParamTextLen];

void read_parameters() { calclib::liparam(P_ + 1, texts_, calclib::kParamTextLen); }

// Points of curve k in the curve layout: forward or backward, z = 0.
void write_curve(std::int32_t ch, const Curve& c, bool forward) {
  const Tables& t = tab();
  if (forward) {
    for (std::int32_t i = c.first; i <= c.last; ++i) put(ch, t.cx[i], t.cy[i], 0.0f);
  } else {
    for (std::int32_t i = c.last; i >= c.first; --i) put(ch, t.cx[i], t.cy[i], 0.0f);
  }
}

// Even depths are pockets and odd depths islands, down to depth 4. A curve at depth 5 can still be
// an island of a depth 4 pocket; deeper ones go into no pocket file.
bool pocket_curve(const Curve& c) { return c.depth == 0 || c.depth == 2 || c.depth == 4; }

// Reads the curves of courbe.bin into the curve table; the number of curves.
std::int32_t read_curves() {
  Tables& t = tab();
  std::int32_t status = 0;
  const std::int32_t ch = open_framed("$TMP/courbe.bin", 1, status);
  if (status != 0) services::trace_stop("courbe.bin -> not found");
  std::int32_t np = 0;
  std::int32_t nc = 0;
  bool open = false;   // the current curve holds a point
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  while (!services::io_end(services::read_record(ch, {In(x), In(y), In(z)}), ch)) {
    // A separator only closes the current curve. The next one starts at its first point, so
    // repeated separators make no empty curves.
    if (is_separator(x)) {
      open = false;
      continue;
    }
    // Compares with the last point kept, and only within the same curve, so two curves may start
    // and end at the same place.
    if (open && std::abs(x - t.cx[np]) < 0.00001f && std::abs(y - t.cy[np]) < 0.00001f) continue;
    if (!open) {
      ++nc;
      check("curves", kMaxCurves, nc);
      t.curves[nc] = Curve{};
      t.curves[nc].first = np + 1;
      open = true;
    }
    ++np;
    check("curve points", kMaxCurvePoints, np);
    t.cx[np] = x;
    t.cy[np] = y;
    t.curves[nc].last = np;
  }
  (void)services::channel_close(ch);
  return nc;
}

// Acceptance, box, interior point and orientation of curve c.
void shape(Curve& c) {
  const Tables& t = tab();
  c.accepted = false;
  // A closed curve repeats its first point, so a four-cornered one has 5 points and last - first =
  // 4, the least accepted. A triangle stored as 4 points is turned away.
  if (c.last - c.first < 4) return;
  float gap = 0.0f;
  calclib::dist3d(t.cx[c.first], t.cy[c.first], 0.0f, t.cx[c.last], t.cy[c.last], 0.0f, gap);
  // The ends may lie up to 0.2 apart; a wider gap makes the curve open, and it takes no part in
  // the pockets.
  if (gap > 0.2f) return;
  c.xmin = 10000000.0f;
  c.xmax = -10000000.0f;
  c.ymin = 10000000.0f;
  c.ymax = -10000000.0f;
  for (std::int32_t i = c.first; i <= c.last; ++i) {
    c.xmin = std::fmin(c.xmin, t.cx[i]);
    c.xmax = std::fmax(c.xmax, t.cx[i]);
    c.ymin = std::fmin(c.ymin, t.cy[i]);
    c.ymax = std::fmax(c.ymax, t.cy[i]);
  }
  const std::int32_t n = c.last - c.first + 1;
  float d = 0.0f;
  calclib::ptcentr(n, &t.cx[c.first], &t.cy[c.first], c.xc, c.yc, d);
  // senscont replaces a distance <= 0 in its argument: the test below needs
  // the one ptcentr gave.
  float sd = d;
  std::int32_t sens = 0;
  calclib::senscont(n, &t.cx[c.first], &t.cy[c.first], sd, sens);
  c.sens = sens > 0 ? 1 : -1;
  // A distance of 0 or less from ptcentr means there is no usable interior point, and the
  // containment test in anacrb depends on that point.
  c.accepted = d > 0.0f;
}

}  // namespace

std::string pocket_file(std::int32_t k) { return "$TMP/pm1." + std::to_string(k); }

// ---- Window input ----------------------------------------------------------

void crecrb(const float& xmin, const float& xmax, const float& ymin, const float& ymax) {
  std::int32_t status = 0;
  const std::int32_t in = open_framed("$TMP/c0", 1, status);
  if (status != 0) services::trace_stop("c0 -> not found");
  const std::int32_t out = open_framed("$TMP/courbe.bin", 2, status);
  const float m = 2.0f * std::fmax(xmax - xmin, ymax - ymin);
  put(out, kSeparator, kSeparator, kSeparator);
  put(out, xmin - m, ymin - m, 0.0f);
  put(out, xmax + m, ymin - m, 0.0f);
  put(out, xmax + m, ymax + m, 0.0f);
  put(out, xmin - m, ymax + m, 0.0f);
  put(out, xmin - m, ymin - m, 0.0f);
  put(out, kSeparator, kSeparator, kSeparator);
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  while (!services::io_end(services::read_record(in, {In(x), In(y), In(z)}), in)) put(out, x, y, z);
  (void)services::channel_close(in);
  services::io_must(services::channel_close(out), out);
}

// ---- Analysis phase --------------------------------------------------------

void anacrb(std::int32_t& count) {
  Tables& t = tab();
  count = 0;
  const std::int32_t nc = read_curves();
  if (nc == 0) services::trace_stop("mb = 0 data base empty");

  for (std::int32_t k = 1; k <= nc; ++k) shape(t.curves[k]);

  // Containment: strictly inside the box and the interior point inside.
  for (std::int32_t j = 1; j <= nc; ++j) {
    Curve& cj = t.curves[j];
    cj.depth = 0;
    for (std::int32_t k = 1; k <= nc; ++k) {
      t.inside[j][k] = 0;
      const Curve& ck = t.curves[k];
      if (j == k || !cj.accepted || !ck.accepted) continue;
      if (!(cj.xmin > ck.xmin && cj.xmax < ck.xmax && cj.ymin > ck.ymin && cj.ymax < ck.ymax)) continue;
      std::int32_t r = 0;
      calclib::ptinpol(0, cj.xc, cj.yc, r, ck.last - ck.first + 1, &t.cx[ck.first], &t.cy[ck.first]);
      if (r == 1) {
        t.inside[j][k] = 1;
        ++cj.depth;
      }
    }
  }

  std::int32_t status = 0;
  const std::int32_t lim = open_framed("$TMP/limite.tmp", 2, status);
  std::int32_t n = 0;
  bool made = true;
  while (made && n < 100) {
    made = false;
    for (std::int32_t k = 1; k <= nc; ++k) {
      Curve& ck = t.curves[k];
      if (!ck.accepted || ck.assigned || !pocket_curve(ck)) continue;
      ++n;
      check("pockets", kMaxPockets, n);
      ck.assigned = true;
      const std::int32_t ch = open_framed(pocket_file(n), 2, status);
      put(ch, kSeparator, kSeparator, kSeparator);
      write_curve(ch, ck, ck.sens == 1);
      // An island belongs to the pocket curve one level above it, so that an
      // island inside a pocket that lies itself inside an island stays with
      // that inner pocket.
      for (std::int32_t j = 1; j <= nc; ++j) {
        Curve& cj = t.curves[j];
        if (j == k || !cj.accepted || cj.assigned || pocket_curve(cj) || t.inside[j][k] == 0) continue;
        if (cj.depth != ck.depth + 1) continue;
        cj.assigned = true;
        put(ch, kSeparator, kSeparator, kSeparator);
        write_curve(ch, cj, cj.sens != 1);
      }
      put(ch, kSeparator, kSeparator, kSeparator);
      services::io_must(services::channel_close(ch), ch);
      services::io_must(services::write_record(lim, {Out(n), Out(ck.xmin), Out(ck.xmax), Out(ck.ymin), Out(ck.ymax)}),
                        lim);
      made = true;
    }
  }
  (void)services::channel_close(lim);
  count = n;
}

// ---- Ring phase ------------------------------------------------------------

void procrb(const std::int32_t& n, const float* x, const float* y, const float& dist,
            const float& px, const float& py, std::int32_t& near) {
  const float qxp = px;
  const float qyp = py;
  // The reach is one unit more than the distance asked for: with dist = 5, a point 6 away still
  // counts as near.
  const float limit = dist + 1.0f;
  near = 0;
  // A separator counts as near without any measuring, so that write_guide_ring can carry the
  // breaks of the guide curve along.
  if (qxp > 99990.0f) {
    near = 1;
    return;
  }
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    const float x1 = x[i];
    const float y1 = y[i];
    const float x2 = x[i + 1];
    const float y2 = y[i + 1];
    // A pair with a separator in it joins two loops and is not an edge of the pocket.
    if (is_separator(x1) || is_separator(x2)) continue;
    std::int32_t found = 0;
    float fx = 0.0f;
    float fy = 0.0f;
    float fz = 0.0f;
    calclib::projseg(found, qxp, qyp, 0.0f, x1, y1, 0.0f, x2, y2, 0.0f, fx, fy, fz);
    float d = 0.0f;
    if (found == 1) {
      calclib::dist3d(qxp, qyp, 0.0f, fx, fy, 0.0f, d);
    } else {
      // When projseg gives no foot on the segment, the nearer end point decides the distance.
      float d2 = 0.0f;
      calclib::dist3d(qxp, qyp, 0.0f, x1, y1, 0.0f, d);
      calclib::dist3d(qxp, qyp, 0.0f, x2, y2, 0.0f, d2);
      d = std::fmin(d, d2);
    }
    if (d <= limit) {
      near = 1;
      return;
    }
  }
}

// Tests the segment against each edge of the list and stops at the first hit. A segment lying
// wholly inside the polygon crosses no edge and gives 0, so write_ring also asks ptinpol about the
// points.
void coupol(const std::int32_t& n, const float* x, const float* y, const float& x1,
            const float& y1, const float& x2, const float& y2, std::int32_t& cross) {
  const float ax = x1;
  const float ay = y1;
  const float bx = x2;
  const float by = y2;
  cross = 0;
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    if (x[i] > 90000.0f || x[i + 1] > 90000.0f) continue;
    std::int32_t found = 0;
    float xi = 0.0f;
    float yi = 0.0f;
    calclib::intseg(found, ax, ay, bx, by, x[i], y[i], x[i + 1], y[i + 1], xi, yi);
    if (found == 1) {
      cross = 1;
      return;
    }
  }
}

namespace {

// Reads the guide curve $TMP/c0.cur into the guide table, every point unused.
void read_guide() {
  Tables& t = tab();
  t.ng = 0;
  std::int32_t status = 0;
  const std::int32_t ch = open_framed("$TMP/c0.cur", 1, status);
  // With no readable guide file ng stays 0, and ring_pocket then writes no guide ring.
  if (status != 0) return;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  while (!services::io_end(services::read_record(ch, {In(x), In(y), In(z)}), ch)) {
    check("guide points", kMaxGuidePoints, t.ng + 1);
    ++t.ng;
    t.gx[t.ng] = x;
    t.gy[t.ng] = y;
    t.gused[t.ng] = false;
  }
  (void)services::channel_close(ch);
}

// Reads pocket file k into the point list, cleaning it as it comes; false
// when the file cannot be opened.
bool read_pocket(std::int32_t k, std::int32_t& np) {
  // The list is cleaned while it grows: each new point is weighed against at most three before it,
  // and a removal puts the new point in place of the previous one. The offsets are all computed
  // from this cleaned list, so it decides the shape of every ring.
  Tables& t = tab();
  np = 0;
  std::int32_t status = 0;
  const std::int32_t ch = open_framed(pocket_file(k), 1, status);
  if (status != 0) return false;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float* px = t.px;
  float* py = t.py;
  while (!services::io_end(services::read_record(ch, {In(x), In(y), In(z)}), ch)) {
    if (np >= kMaxRingPoints) services::trace_stop("nb > 10000 !");
    ++np;
    px[np] = x;
    py[np] = y;
    // Nearly straight (or folded back) triples lose their middle point.
    if (np >= 3 && !is_separator(px[np]) && !is_separator(px[np - 1]) && !is_separator(px[np - 2])) {
      float a = 0.0f;
      calclib::angseg(px[np - 2], py[np - 2], 0.0f, px[np - 1], py[np - 1], 0.0f, px[np - 1], py[np - 1], 0.0f,
                      px[np], py[np], 0.0f, a);
      if (a < 0.002f) {
        px[np - 1] = px[np];
        py[np - 1] = py[np];
        --np;
      }
    }
    // A last segment that crosses the one two before it loses the point
    // between them.
    if (np >= 4 && !is_separator(px[np]) && !is_separator(px[np - 1]) && !is_separator(px[np - 2]) &&
        !is_separator(px[np - 3])) {
      // For (0,0), (10,0), (10,5), (5,-5) the last segment crosses the first at (7.5,0). The point
      // (10,5) is dropped, and the list ends (0,0), (10,0), (5,-5).
      std::int32_t found = 0;
      float xi = 0.0f;
      float yi = 0.0f;
      calclib::intseg(found, px[np - 1], py[np - 1], px[np], py[np], px[np - 3], py[np - 3], px[np - 2], py[np - 2],
                      xi, yi);
      if (found == 1) {
        px[np - 1] = px[np];
        py[np - 1] = py[np];
        --np;
      }
    }
  }
  (void)services::channel_close(ch);
  return true;
}

// Ring 0 from the unused guide points near the pocket; true when written.
bool write_guide_ring(std::int32_t ch, std::int32_t np, float s) {
  // Runs over the guide points in their stored order and keeps those within procrb's reach of this
  // pocket. Pockets are handled by number, so a point near two of them goes to the lower one.
  Tables& t = tab();
  bool wrote = false;
  float lx = 0.0f;
  float ly = 0.0f;
  for (std::int32_t i = 1; i <= t.ng; ++i) {
    if (t.gused[i]) continue;
    std::int32_t near = 0;
    procrb(np, &t.px[1], &t.py[1], s, t.gx[i], t.gy[i], near);
    if (near == 0) continue;
    const bool sep = is_separator(t.gx[i]);
    // A break ahead of the first point would only open an empty piece.
    if (sep && !wrote) continue;
    // Skipping a point equal to the last one written also merges separators that become neighbours
    // when the points between them are left out.
    if (wrote && std::abs(t.gx[i] - lx) < 0.001f && std::abs(t.gy[i] - ly) < 0.001f) continue;
    put(ch, t.gx[i], t.gy[i], 0.0f);
    lx = t.gx[i];
    ly = t.gy[i];
    wrote = true;
    // Separators stay free because later pockets need the same breaks.
    if (!sep) t.gused[i] = true;
  }
  if (wrote) put(ch, kSeparator, kSeparator, 0.0f);
  return wrote;
}

// The window as a closed rectangle of 5 points, the last equal to the first, as ptinpol and coupol
// get it. While on is false the corners are not looked at.
struct Window {
  bool on = false;
  float x[5] = {};
  float y[5] = {};
};

// Writes ring r (the m points of the ring table, separators included); true
// when, in window mode, a point lies inside the window or a segment crosses it.
bool write_ring(std::int32_t ch, std::int32_t m, std::int32_t r, const Window& w) {
  const Tables& t = tab();
  const float rz = static_cast<float>(r);
  // Outside window mode the answer is true from the start, so the tests are skipped and
  // ring_pocket does not stop early.
  bool noted = !w.on;
  bool prev_point = false;
  float prevx = 0.0f;
  float prevy = 0.0f;
  // The ring number travels in the z of the separators; the points themselves carry 0.
  put(ch, kSeparator, kSeparator, rz);
  for (std::int32_t i = 1; i <= m; ++i) {
    const float x = t.ox[i];
    const float y = t.oy[i];
    if (is_separator(x)) {
      put(ch, kSeparator, kSeparator, rz);
      prev_point = false;
      continue;
    }
    put(ch, x, y, 0.0f);
    if (!noted) {
      std::int32_t in = 0;
      calclib::ptinpol(0, x, y, in, 5, w.x, w.y);
      std::int32_t cross = 0;
      // A segment from a separator is no segment of the ring.
      if (in == 0 && prev_point) coupol(5, w.x, w.y, prevx, prevy, x, y, cross);
      noted = in == 1 || cross == 1;
    }
    prev_point = true;
    prevx = x;
    prevy = y;
  }
  return noted;
}

// Rings of pocket k; its ring count R + 1, or 0 when its file cannot be opened.
bool ring_pocket(std::int32_t k, bool kvl02, float s, const Window& w, std::int32_t& rings) {
  Tables& t = tab();
  std::int32_t np = 0;
  if (!read_pocket(k, np)) return false;
  std::int32_t status = 0;
  // The pocket file is replaced whole, a failure being a logged stop.
  const finishers::Replacement rings_file = finishers::begin_replacement(pocket_file(k), finishers::OnFailure::LoggedStop);
  const std::int32_t ch = open_framed(rings_file.scratch, 2, status);   // a failure is fatal

  std::int32_t r = 0;
  if (t.ng > 0 && write_guide_ring(ch, np, s)) r = 1;
  float first = 0.2f;
  if (!kvl02) {
    const float rz = static_cast<float>(r);
    for (std::int32_t i = 1; i <= np; ++i) put(ch, t.px[i], t.py[i], rz);
    first = s;
  }
  const Pocket& p = t.pockets[k];
  const float largest = std::fmin(p.xmax - p.xmin, p.ymax - p.ymin) / 2.0f + s;
  const std::int32_t total = trunc_int(largest / s) + 1;
  (void)services::write_free(services::kConsoleOutput, std::span<const Out>{});
  services::progress_count(total, 0);
  const std::int32_t tries = trunc_int((largest - first + s) / s);
  for (std::int32_t i = 0; i < tries; ++i) {
    const float d = first + static_cast<float>(i) * s;
    std::int32_t m = 0;
    std::int32_t code = 0;
    calclib::deccont(d, np, &t.px[1], &t.py[1], m, &t.ox[1], &t.oy[1], code);
    if (code != 0) services::trace_stop("no closing contour");
    if (m == 0) break;
    ++r;
    services::progress_count(total, i + 1);
    for (std::int32_t j = 1; j <= m; ++j) t.oz[j] = 0.0f;
    std::int32_t reduced = 0;
    calclib::redpoly(0.05f, m, &t.ox[1], &t.oy[1], &t.oz[1], reduced, &t.ox[1], &t.oy[1], &t.oz[1]);
    // One separator after the last loop (a list of several loops already
    // ends with one).
    if (reduced == 0 || !is_separator(t.ox[reduced])) {
      ++reduced;
      t.ox[reduced] = kSeparator;
      t.oy[reduced] = kSeparator;
    }
    if (!write_ring(ch, reduced, r, w)) break;
  }
  put(ch, kSeparator, kSeparator, static_cast<float>(r));
  finishers::close_replacement(ch, rings_file);
  rings = r + 1;
  services::progress_count(total, total);
  return true;
}

void write_index(std::int32_t count) {
  Tables& t = tab();
  std::int32_t total = 0;
  for (std::int32_t k = 1; k <= count; ++k) total += t.pockets[k].rings;
  const std::int32_t ch = services::freeunit();
  std::int32_t status = 0;
  services::openfi(ch, "$TMP/indice.dat", 2, status);
  services::io_must(services::write_free(ch, {Out(count), Out(total)}), ch);
  float x = -100000.0f;
  float y = -100000.0f;
  for (;;) {
    std::int32_t best = 0;
    float bestd = 0.0f;
    for (std::int32_t k = 1; k <= count; ++k) {
      const Pocket& p = t.pockets[k];
      if (p.done) continue;
      float d = 0.0f;
      calclib::dist3d(x, y, 0.0f, p.xmin, p.ymin, 0.0f, d);
      // Within 0.001 of the best is told by the difference: far from the
      // start, best + 0.001 rounds back to best and an exact tie would be lost.
      if (best == 0 || d - bestd < 0.001f) {
        best = k;
        bestd = d;
      }
    }
    if (best == 0) break;
    Pocket& p = t.pockets[best];
    p.done = true;
    services::io_must(
        services::write_free(ch, {Out(best), Out(p.rings), Out(p.xmin), Out(p.xmax), Out(p.ymin), Out(p.ymax)}), ch);
    x = p.xmin;
    y = p.ymin;
  }
  services::io_must(services::channel_close(ch), ch);
}

}  // namespace

void anneaux(const std::int32_t& windowmode, const std::int32_t& count) {
  Tables& t = tab();
  (void)services::write_free(services::kConsoleOutput, std::span<const Out>{});
  bool kvl02 = exists("$TMP/kvl02.tmp");
  t.ng = 0;
  if (exists("$TMP/c0.cur")) read_guide();
  read_parameters();
  const float s = P_[7];
  if (!(s > 0.0f)) services::trace_stop("step <= 0 !");

  Window w;
  if (windowmode == 1) {
    kvl02 = false;
    float xmin = 0.0f;
    float xmax = 0.0f;
    float ymin = 0.0f;
    float ymax = 0.0f;
    if (!machining_window(trunc_int(P_[2]), xmin, xmax, ymin, ymax)) no_window_stop(trunc_int(P_[2]));
    xmin -= 1.0f;
    xmax += 1.0f;
    ymin -= 1.0f;
    ymax += 1.0f;
    w.on = true;
    const float wx[5] = {xmin, xmax, xmax, xmin, xmin};
    const float wy[5] = {ymin, ymin, ymax, ymax, ymin};
    for (int i = 0; i < 5; ++i) {
      w.x[i] = wx[i];
      w.y[i] = wy[i];
    }
  }

  for (auto& p : t.pockets) p = Pocket{};
  std::int32_t status = 0;
  const std::int32_t lim = open_framed("$TMP/limite.tmp", 1, status);
  if (status == 0) {
    std::int32_t k = 0;
    float b[4] = {};
    while (!services::io_end(services::read_record(lim, {In(k), In(b[0]), In(b[1]), In(b[2]), In(b[3])}), lim)) {
      if (k < 1 || k > kMaxPockets) continue;
      t.pockets[k] = Pocket{b[0], b[1], b[2], b[3], 0, false};
    }
    (void)services::channel_close_delete(lim);
  }
  if (!exists(pocket_file(1))) services::trace_stop("data base empty");

  const std::int32_t n = count < kMaxPockets ? count : kMaxPockets;
  for (std::int32_t k = 1; k <= n; ++k) {
    std::int32_t rings = 0;
    if (!ring_pocket(k, kvl02, s, w, rings)) break;
    t.pockets[k].rings = rings;
  }
  write_index(n);
}

// ---- Program ---------------------------------------------------------------

namespace {

void ringpath_work() {
  read_parameters();
  const std::int32_t tool = trunc_int(P_[2]);
  std::int32_t window = 0;
  if (exists(services::tool_file_path(tool, ".cur"))) {
    window = 1;
    float xmin = 0.0f;
    float xmax = 0.0f;
    float ymin = 0.0f;
    float ymax = 0.0f;
    // Without c0 the curves' own stop comes first (crecrb opens c0 before
    // it writes anything).
    if (!machining_window(tool, xmin, xmax, ymin, ymax) && exists("$TMP/c0")) no_window_stop(tool);
    crecrb(xmin, xmax, ymin, ymax);
  }
  std::int32_t count = 0;
  anacrb(count);
  if (count == 0) services::trace_stop("Data base empty");
  anneaux(window, count);
}

}  // namespace

int run_ringpath() {
  return services::traced_main(services::identity_text("ringpath", services::kProjectVersion, services::kProjectDate), ringpath_work);
}

namespace tables {
void reset_for_tests() {
  // The point arrays keep their old values; they are reached only through the ranges and counts,
  // which are cleared here or set anew by each phase.
  Tables& t = tab();
  for (auto& c : t.curves) c = Curve{};
  for (auto& p : t.pockets) p = Pocket{};
  t.ng = 0;
}
}  // namespace tables

}  // namespace ringpath
