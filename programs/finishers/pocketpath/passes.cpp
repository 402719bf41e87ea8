// pocketpath projection and depth passes of one linked pocket path.
//
//   proj3d    the path laid onto the 3-D points ($TMP/outil.tmp -> outil.tnp)
//   ecrpas    depth passes or the single pass into the result file
//   zsurf     height at a point from the point lines
//   intzseg   height along a segment
//
// Channels: 11 iso2.dat and outil.tmp, 12 outil.tnp, 8 pass input, 19 result.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "calclib/maths.h"
#include "calclib/outilres.h"
#include "calclib/params.h"
#include "calclib/polygons.h"
#include "calclib/texts.h"
#include "programs/finishers/pocketpath/pocketpath.h"
#include "services/channels.h"
#include "services/fichfuns.h"
#include "services/progress.h"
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

// Turns one linked pocket path into the moves of the result file. When the path must follow 3-D
// points, proj3d takes $TMP/outil.tmp, splits its contour moves and gives them heights that zsurf
// and intzseg find in the polylines of iso2.dat. ecrpas then writes the plain or the projected
// file as stepped depth passes or as a single pass. The stages hand over through these files and
// delete what they have read, so proj3d must run before ecrpas is called with its flag at 1, and
// channel 19 must already be open.
constexpr std::int32_t kMaxPassCount = 1000;

// x, y and z count from 1; dx, dy and dz count from 0 and have one slot beyond the divseg limit
// for the end point that proj3d appends.
struct Tables {
  std::vector<float> x = std::vector<float>(kMax3dPoints + 1, 0.0f);
  std::vector<float> y = std::vector<float>(kMax3dPoints + 1, 0.0f);
  std::vector<float> z = std::vector<float>(kMax3dPoints + 1, 0.0f);
  float dx[calclib::divseg_max_points + 1] = {};
  float dy[calclib::divseg_max_points + 1] = {};
  float dz[calclib::divseg_max_points + 1] = {};
};

Tables& pass_tables() {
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

struct Line {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  std::int32_t code = 0;
};

// A read that fails (a line that does not read, or a write of the file that
// was lost) is the channel's run-time failure, never the end of the path.
bool read_line(std::int32_t ch, Line& l) {
  return !services::io_end(services::read_free(ch, {In(l.x), In(l.y), In(l.z), In(l.code)}), ch);
}

bool skip_header(std::int32_t ch) { return !services::io_end(services::read_free(ch, {}), ch); }

std::string general_text(std::int32_t n) {
  char text[calclib::kTextWidth];
  std::int32_t len = 0;
  calclib::chtxtg(n, text, calclib::kTextWidth, len);
  return std::string(text, static_cast<std::size_t>(std::clamp(len, 0, calclib::kTextWidth)));
}

}  // namespace

void intzseg(const float& x1, const float& y1, const float& z1, const float& x2, const float& y2,
             const float& z2, const float& px, const float& py, float& zout) {
  const float dx = x2 - x1, dy = y2 - y1;
  // Interpolates along the axis with the larger extent, which keeps the divisor away from zero.
  // From x 0 to 20 with z 0 to 10, px = 5 gives 2.5; a segment no longer than 0.00001 both ways
  // gives z1.
  if (std::abs(dx) > std::abs(dy) && std::abs(dx) > 0.00001f) {
    zout = z1 + (z2 - z1) * (px - x1) / dx;
  } else if (std::abs(dy) > 0.00001f) {
    zout = z1 + (py - y1) * (z2 - z1) / dy;
  } else {
    zout = z1;
  }
}

void zsurf(const std::int32_t& n, const float* x, const float* y, const float* z, const float& px,
           const float& py, float& zout) {
  const float ax = px, ay = py;
  // With no pair of points to take a height from, the caller's height stays:
  // the second point may be a break line, whose z is no height.
  const float fallback = zout;
  // A point of a break line (x above 99990 or z above 90000) pairs with none.
  auto broken = [&](std::int32_t k) { return x[k] > 99990.0f || z[k] > 90000.0f; };
  float best = 10000000.0f;
  zout = 10000000.0f;
  for (std::int32_t i = 1; i < n; ++i) {
    if (broken(i - 1) || broken(i)) continue;
    std::int32_t found = 0;
    float qx = 0.0f, qy = 0.0f, qz = 0.0f;
    calclib::projseg(found, ax, ay, 0.0f, x[i - 1], y[i - 1], 0.0f, x[i], y[i], 0.0f, qx, qy, qz);
    if (found == 1) {
      const float dd = planar(ax, ay, qx, qy);
      if (dd <= best) {
        best = dd;
        intzseg(x[i - 1], y[i - 1], z[i - 1], x[i], y[i], z[i], qx, qy, zout);
      }
    } else {
      const float dd = planar(ax, ay, x[i - 1], y[i - 1]);
      if (dd <= best) {
        best = dd;
        zout = z[i - 1];
      }
    }
  }
  if (zout > 1000000.0f) zout = fallback;
}

void proj3d(const float& xmin, const float& xmax, const float& ymin, const float& ymax) {
  Tables& t = pass_tables();
  const float x0 = xmin, x1 = xmax, y0 = ymin, y1 = ymax;

  // 1. The 3-D points of the box.
  std::int32_t status = 0;
  services::opensq(11, "$TMP/iso2.dat", 1, status);
  if (status != 0) services::trace_stop("file iso not found");
  std::int32_t n = 0;
  for (;;) {
    Line l;
    // The host's file ends at its first line that does not read.
    if (services::read_free(11, {In(l.x), In(l.y), In(l.z), In(l.code)}) != IoStatus::Done) break;
    if (!(l.x >= 99990.0f || (l.x >= x0 && l.x <= x1 && l.y >= y0 && l.y <= y1))) continue;
    if (n > 0 && l.x == t.x[static_cast<std::size_t>(n)] && l.y == t.y[static_cast<std::size_t>(n)] &&
        l.z == t.z[static_cast<std::size_t>(n)]) {
      continue;
    }
    if (n >= kMax3dPoints) break;
    ++n;
    t.x[static_cast<std::size_t>(n)] = l.x;
    t.y[static_cast<std::size_t>(n)] = l.y;
    t.z[static_cast<std::size_t>(n)] = l.z;
  }
  (void)services::channel_close(11);
  const float coarse = 0.05f;
  std::int32_t m = 0;
  calclib::redpoly(coarse, n, &t.x[1], &t.y[1], &t.z[1], m, &t.x[1], &t.y[1], &t.z[1]);
  n = m;

  // 2. The path and the projected file.
  services::opensq(11, "$TMP/outil.tmp", 1, status);
  if (status != 0) services::trace_stop("no data base");
  services::opensq(12, "$TMP/outil.tnp", 2, status);
  float value = 0.0f;
  std::int32_t i1 = 0, i2 = 0, i3 = 0;
  (void)services::read_free(11, {In(value), In(i1), In(i2), In(i3)});
  services::io_must(services::write_formatted(12, "(f10.2,2i10,i6)", {value, i3, i3, i3}), 12);

  // 3. Console.
  (void)services::write_free(kConsoleOutput, {});
  (void)services::write_free(kConsoleOutput, {general_text(139), " 3D"});
  (void)services::write_free(kConsoleOutput, {});

  // 4. Count.
  std::int32_t total = 0;
  for (Line l; read_line(11, l);) ++total;
  services::io_must(services::channel_rewind(11), 11);
  (void)skip_header(11);
  const std::int32_t steps = total + 1;
  std::int32_t done = 0;
  services::progress_count(steps, done);

  // 5. The points.
  bool have_prev = false;
  Line prev;
  for (Line l; read_line(11, l);) {
    ++done;
    services::progress_count(steps, done);
    if (l.code == kCodeLink) {
      ecores(12, l.x, l.y, l.z, l.code);
    } else if (l.code == kCodeContour) {
      if (have_prev) {
        const float len = planar(prev.x, prev.y, l.x, l.y);
        const float step = std::min(std::max(0.002f * len, 1.0f), 0.4f * len);
        std::int32_t k = 0;
        calclib::divseg(prev.x, prev.y, 0.0f, l.x, l.y, 0.0f, step, k, t.dx, t.dy, t.dz);
        t.dx[k] = l.x;
        t.dy[k] = l.y;
        ++k;
        for (std::int32_t j = 0; j < k; ++j) {
          t.dz[j] = l.z;
          zsurf(n, &t.x[1], &t.y[1], &t.z[1], t.dx[j], t.dy[j], t.dz[j]);
        }
        const float fine = 0.01f;
        std::int32_t kk = 0;
        calclib::redpoly(fine, k, t.dx, t.dy, t.dz, kk, t.dx, t.dy, t.dz);
        for (std::int32_t j = 0; j < kk; ++j) ecores(12, t.dx[j], t.dy[j], t.dz[j], kCodeContour);
      }
    } else {
      float zz = l.z;
      zsurf(n, &t.x[1], &t.y[1], &t.z[1], l.x, l.y, zz);
      ecores(12, l.x, l.y, zz, l.code);
    }
    prev = l;
    have_prev = true;
  }

  // 6.
  (void)services::channel_close_delete(11);
  services::io_must(services::channel_close(12), 12);
}

void ecrpas(const std::int32_t& flag3d) {
  float* P = P_;
  calclib::liparam(P + 1, texts_, calclib::kParamTextLen);
  // A negative step would climb above the path for every pass: it counts as 0.
  const float s = std::max(P[19], 0.0f);
  const bool depth = P[50] > 2.0f;
  float T = std::max(std::abs(P[38]), s);
  if (P[38] > 0.0f) T -= P[3];
  if (P[50] == 3.0f || (depth && s == 0.0f)) T = 0.0f;
  const float F = P[17], L = P[20], H = P[18];
  const float zp = P[38] + P[3] + P[10];

  const std::int32_t in = 8, out = 19;
  std::int32_t status = 0;
  services::openfi(in, flag3d == 1 ? "$TMP/outil.tnp" : "$TMP/outil.tmp", 1, status);
  if (status != 0) return;
  Line first;
  // A path with no point line has nothing to pass.
  if (!skip_header(in) || !read_line(in, first)) {
    (void)services::channel_close_delete(in);
    return;
  }
  const float z0 = first.z;

  if (depth) {
    bool last = false, further = true;
    for (std::int32_t p = 1; p <= kMaxPassCount; ++p) {
      if (p > 1 && (last || !further)) break;
      float d = static_cast<float>(p) * s;
      if (P[38] > 0.0f) d -= P[3];
      if (T <= d) {
        d = T;
        last = true;
      }
      further = false;
      services::io_must(services::channel_rewind(in), in);
      (void)skip_header(in);
      Line before{9999.0f, 9999.0f, 9999.0f, 0};
      bool pending = false;
      Line link;
      auto flush = [&] {
        if (pending) ecores(out, link.x, link.y, link.z, link.code);
        pending = false;
      };
      for (Line l; read_line(in, l);) {
        if (l.code == kCodeContour || l.code == kCodeEntry) {
          if (l.code == kCodeContour && l.x == before.x && l.y == before.y && l.z == before.z) continue;
          float zz = F;
          if (l.z - d > F) {
            further = true;
            zz = l.z - d;
            if (pending && std::abs(link.x - l.x) <= 0.01f && std::abs(link.y - l.y) <= 0.01f && link.z < zz) {
              link.z = zz + 0.2f;
            }
          }
          flush();
          ecores(out, l.x, l.y, zz, l.code);
          before = l;
        } else {
          flush();
          float zz = l.z;
          if (p > 1 && std::abs(l.z - z0) > 0.01f) zz -= d;
          zz = std::max(zz, F + L);
          link = Line{l.x, l.y, zz, l.code};
          pending = true;
          before = link;
        }
      }
      flush();
      // The cap ends the passes before the depth is reached: the path is
      // not whole, and the run says so.
      if (p == kMaxPassCount && !last && further) services::trace_stop("passes > 1000: depth not reached");
    }
  } else {
    services::io_must(services::channel_rewind(in), in);
    (void)skip_header(in);
    // A run of entry points is a ramp (one point for a plunge). It keeps its
    // heights above its foot, which goes to the pass level; the approach link
    // lies L above its top, as for a plunge.
    std::vector<Line> ramp;
    auto flush_ramp = [&] {
      if (ramp.empty()) return;
      const float shift = zp - ramp.back().z;
      const Line& top = ramp.front();
      ecores(out, top.x, top.y, std::max(top.z, top.z + shift + L), kCodeLink);
      for (const Line& e : ramp) ecores(out, e.x, e.y, e.z + shift, kCodeEntry);
      ramp.clear();
    };
    for (Line l; read_line(in, l);) {
      if (P[50] < 2.0f && l.code != kCodeLink) l.z = zp;
      if (l.code == kCodeEntry) {
        ramp.push_back(l);
        continue;
      }
      flush_ramp();
      if (l.code == kCodeContour) {
        ecores(out, l.x, l.y, zp, kCodeContour);
      } else if (std::abs(l.z - z0) < 0.01f) {
        ecores(out, l.x, l.y, l.z > zp ? l.z : zp + H, l.code);
      } else {
        ecores(out, l.x, l.y, zp + L, l.code);
      }
    }
    flush_ramp();
  }
  (void)services::channel_close_delete(in);
}

}  // namespace pocketpath

namespace pocketpath::tables {
// Clears the point tables and the ring flags, which belong to the path stage and have kMaxRings +
// 1 entries. The dx, dy and dz scratch arrays keep their contents.
void reset_for_tests() {
  Tables& t = pass_tables();
  std::fill(t.x.begin(), t.x.end(), 0.0f);
  std::fill(t.y.begin(), t.y.end(), 0.0f);
  std::fill(t.z.begin(), t.z.end(), 0.0f);
  std::int32_t* flags = ring_flags();
  std::fill(flags, flags + kMaxRings + 1, 0);
}
}  // namespace pocketpath::tables
