// pathlift: the link-move clearance of a tool's result file.
//
// (1) The old result file keeps its name until the new one is complete: the
//     new path is written to "<name>.new" and renamed over it at the end. A
//     run that stops in between (the drop's stop, a write failure, a kill)
//     leaves the old path, and at worst the unfinished ".new" file, behind.
// (2) Points are rewritten as they are read, one point ahead, so a path of any
//     length is handled whole.
// (3) A point line that cannot be read before the end of the file ends the
//     run as a run-time failure before anything is renamed: the rest of the
//     path is never cut off.
#include "programs/finishers/pathlift/pathlift.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "calclib/levels.h"
#include "calclib/outilres.h"
#include "calclib/params.h"
#include "calclib/partbase.h"
#include "programs/zlclose/dropbase.h"
#include "programs/zlclose/facebase.h"
#include "services/channels.h"
#include "services/exits.h"
#include "services/fichfuns.h"
#include "services/field.h"
#include "services/platform.h"
#include "services/toolfile.h"
#include "services/trterror.h"
#include "services/version.h"

namespace pathlift {

namespace {

/// Field of the per-tool result file name.
constexpr std::int32_t kNameField = 200;

/// The drop's work list of points along a move, kept for the run.
struct Table {
  std::vector<float> points;
};

Table& table() {
  static Table* t = new Table;
  return *t;
}

struct Point {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  std::int32_t code = 0;
};

// Reads the next point; false at the end of the file. A line that does not
// read is a run-time failure, after the unfinished new file is removed.
bool read_point(std::int32_t in, std::int32_t out, Point& p) {
  const services::IoStatus st = services::read_free(in, {p.x, p.y, p.z, p.code});
  if (st == services::IoStatus::End) return false;
  if (st != services::IoStatus::Done) {
    (void)services::channel_close_delete(out);
    services::io_must(st, in);
  }
  return true;
}

// Raises a link point to at least zref.
void raise_link(Point& p, float zref) {
  if (p.code == calclib::kCodeLink && p.z < zref) p.z = zref;
}

// A horizontal link move: both ends link points at one height, apart in x or y.
bool horizontal_link(const Point& a, const Point& b) {
  return a.code == calclib::kCodeLink && b.code == calclib::kCodeLink && std::abs(a.z - b.z) < kSameHeight &&
         (std::abs(a.x - b.x) > kMoveApart || std::abs(a.y - b.y) > kMoveApart);
}

}  // namespace

Quantities quantities(const float* P) {
  Quantities q;
  q.tool = calclib::param_tool(P[2]);
  const float radius = P[3] + P[10];
  q.R0 = std::max(radius, 0.5f);
  q.Rb = std::max(radius, 5.0f);
  q.r = std::max(std::max(P[3], P[4]) + P[10] - q.R0, 1.0f);
  q.L = P[20];
  q.P18 = P[18];
  return q;
}

float link_step(float x1, float y1, float x2, float y2) {
  return std::abs(x1 - x2) + std::abs(y1 - y2) < kFineLength ? kFineStep : kCoarseStep;
}

void degseg(const float& c, const float& x1, const float& y1, const float& x2, const float& y2, const float& zdef,
            const float& z1, float& zout) {
  if (x1 > kBreakX) {
    zout = z1;
    return;
  }
  float step = link_step(x1, y1, x2, y2);
  float h = 0.0f;
  zlclose::zmaxseg(x1, y1, x2, y2, h, zdef, kDropWidening, step, table().points);
  zout = std::max(z1, h + c);
}

Rewrite relift(std::int32_t tool, const LinkHeights& heights) {
  char name[kNameField];
  services::toolfile(tool, name, kNameField, ".res", 4);
  const std::int32_t in = services::freeunit();
  std::int32_t status = 0;
  services::openfi(in, name, kNameField, 1, status);
  if (status != 0) return Rewrite::NoFile;   // no path to raise: nothing is made
  const std::string path = services::channel_name(in);

  // Header: one real and three integers; the values are not kept.
  float value = 0.0f;
  std::int32_t n = 0, a = 0, b = 0;
  services::io_must(services::read_free(in, {value, n, a, b}), in);

  const std::string scratch = path + kScratchSuffix;
  const std::int32_t out = services::freeunit();
  const std::int32_t zero = 0;
  calclib::crfres(out, scratch.data(), static_cast<std::int32_t>(scratch.size()), zero, heights.header);

  Point cur;
  bool have = read_point(in, out, cur);
  if (have) raise_link(cur, heights.zref);
  while (have) {
    Point next;
    const bool more = read_point(in, out, next);
    if (more) raise_link(next, heights.zref);
    float h = cur.z;
    if (more && horizontal_link(cur, next)) {
      degseg(heights.c, cur.x, cur.y, next.x, next.y, heights.zsafe, cur.z, h);
      next.z = h;   // the next pair compares with the lifted height
    }
    calclib::ecores(out, cur.x, cur.y, h, cur.code);
    cur = next;
    have = more;
  }

  services::io_must(services::channel_close(out), out);
  (void)services::channel_close(in);
  if (const std::error_code ec = services::os::rename_file(scratch, path)) {
    (void)services::os::remove_file(scratch);
    services::runtime_failure("on renaming " + scratch + " to " + path + ": " + ec.message());
  }
  return Rewrite::Done;
}

namespace {

void pathlift_work() {
  float P[calclib::kParamCount + 1] = {};
  static char texts[calclib::kParamCount * calclib::kParamTextLen];
  calclib::liparam(P + 1, texts, calclib::kParamTextLen);
  const Quantities q = quantities(P);

  std::int32_t u1 = 0, u2 = 0, base = 1;
  zlclose::ouvbase(u1, u2, base);
  float zsafe = 0.0f;
  std::int32_t found = 0;
  calclib::lizsec(services::freeunit(), q.tool, zsafe, found);
  if (found != 1 || base != 0) return;   // the result file stays as it is

  zlclose::initob(q.Rb, q.r, q.tool);
  float box[6] = {};
  calclib::boitpart(2, box);
  zsafe = std::max(zsafe, box[5] + q.Rb) + q.L;
  std::int32_t stored = 0;
  calclib::eczsec(q.tool, zsafe, stored);

  LinkHeights heights;
  heights.zref = q.P18 + zsafe;
  heights.zsafe = zsafe;
  heights.c = q.L + q.R0;
  heights.header = q.Rb;
  (void)relift(q.tool, heights);
}

}  // namespace

int run_pathlift() {
  return services::traced_main(services::identity_text("pathlift", services::kProjectVersion, services::kProjectDate), pathlift_work);
}

}  // namespace pathlift

namespace pathlift::program {
void reset_for_tests() { table().points.clear(); }
}  // namespace pathlift::program
