// pathlift: the link-move clearance of a tool's result file.
//
// (1) The old result file keeps its name until the new one is complete: the
//     new path is written under a scratch name of this process beside it,
//     synced and renamed over it at the end. A run that stops in between
//     (the drop's stop, a failed write, a kill) leaves the old path whole;
//     an orderly end removes the scratch file.
// (2) The read and rewrite run under the lock of the tool's journal, so that
//     runs on one tool follow each other and each reads a complete path.
// (3) Points are rewritten as they are read, one point ahead, so a path of any
//     length is handled whole.
// (4) A line that cannot be read or written, and a failed close, sync or
//     rename, end the run as a run-time failure that names the file, before
//     anything is renamed: the rest of the path is never cut off. A point
//     whose line could not be written back (a coordinate not finite or too
//     wide for its field) is refused where it is read, its line named.
// (5) The raised safety height is stored only once the new path is in place,
//     so that the height and the path never disagree. A safety height that
//     cannot be stored (here or when the .zma file is converted at the start)
//     is a run-time failure naming the file.
#include "programs/finishers/pathlift/pathlift.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "calclib/levels.h"
#include "calclib/outilres.h"
#include "calclib/params.h"
#include "calclib/partbase.h"
#include "programs/finishers/replacement.h"
#include "programs/zlclose/dropbase.h"
#include "programs/zlclose/facebase.h"
#include "records/journal.h"
#include "services/channels.h"
#include "services/exits.h"
#include "services/fichfuns.h"
#include "services/field.h"
#include "services/formats.h"
#include "services/platform.h"
#include "services/status.h"
#include "services/toolfile.h"
#include "services/trterror.h"
#include "services/version.h"

namespace pathlift {

namespace {

/// Field of the per-tool result file name.
constexpr std::int32_t kNameField = 200;
/// Line format of the result file's header.
constexpr const char* kHeaderFormat = "(F10.2,2I10,I6)";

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

// Writes one line of the new file.
void put_line(std::int32_t out, const std::string& line, const finishers::Replacement& r) {
  const services::IoStatus st = services::write_line(out, line);
  if (st != services::IoStatus::Done) finishers::write_failure(r, services::io_status_text(st));
}

// The header line; a value too wide for its field would show as asterisks,
// which no reader reads back: such a line is not written.
void put_header(std::int32_t out, float value, const finishers::Replacement& r) {
  std::string line;
  const std::int32_t zero = 0;
  if (services::format_text(kHeaderFormat, {value, zero, zero, zero}, line) != services::IoStatus::Done ||
      line.find('*') != std::string::npos) {
    finishers::write_failure(r, "a value does not fit its field");
  }
  put_line(out, line, r);
}

// A point line as the result file's writer makes it; a line that would not
// read back is not written.
void put_point(std::int32_t out, const Point& p, float z, const finishers::Replacement& r) {
  std::string line;
  if (!calclib::compose_point_line(p.x, p.y, z, p.code, line)) finishers::write_failure(r, "a value does not fit its field");
  put_line(out, line, r);
}

// Reads the next point, from line `line` + 1; false at the end of the file.
// A line that does not read is a run-time failure (the unfinished new file
// goes with the exit); so is a point whose line could not be written back
// (not finite, or too wide for its field), refused with its line named.
bool read_point(std::int32_t in, Point& p, std::int32_t& line, const finishers::Replacement& r) {
  if (services::io_end(services::read_free(in, {p.x, p.y, p.z, p.code}), in)) return false;
  ++line;
  const std::string refusal = calclib::point_refusal(r.path, line, p.x, p.y, p.z, p.code);
  if (!refusal.empty()) finishers::replacement_failure(r, refusal);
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

float stable_safety_height(float zsafe, float box_zmax, const Quantities& q) {
  return std::max(zsafe, box_zmax + q.Rb + q.L);
}

bool face_base_readable() {
  const std::int32_t ne = zlclose::face_element_count();
  std::int32_t tried = 0;
  for (std::int32_t e = 2; e <= ne; ++e) {
    std::int32_t first = 0, end = 0, value10 = 0, entity = 0;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0, zmin = 0, zmax = 0, offset = 0;
    zlclose::lielem(e, first, end, xmin, xmax, ymin, ymax, zmin, zmax, offset, value10, entity);
    if (first != 0) return true;   // active: its entity was read
    if (entity == tried) continue;
    tried = entity;
    float rec[calclib::kEntityWords] = {};
    std::int32_t status = 0;
    calclib::lipart(entity, rec, status);
    if (status == 0) return true;
  }
  return false;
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

  const finishers::Replacement r = finishers::begin_replacement(path, finishers::OnFailure::RuntimeFailure);
  const std::int32_t out = services::freeunit();
  services::opensq(out, r.scratch, 2, status);
  if (status != 0) finishers::replacement_failure(r, "on creating " + r.scratch);
  (void)services::channel_write_ahead(out);
  put_header(out, heights.header, r);

  std::int32_t line = 1;   // the header
  Point cur;
  bool have = read_point(in, cur, line, r);
  if (have) raise_link(cur, heights.zref);
  while (have) {
    Point next;
    const bool more = read_point(in, next, line, r);
    if (more) raise_link(next, heights.zref);
    float h = cur.z;
    if (more && horizontal_link(cur, next)) {
      degseg(heights.c, cur.x, cur.y, next.x, next.y, heights.zsafe, cur.z, h);
      next.z = h;   // the next pair compares with the lifted height
    }
    put_point(out, cur, h, r);
    cur = next;
    have = more;
  }

  (void)services::channel_close(in);
  finishers::close_replacement(out, r);
  return Rewrite::Done;
}

namespace {

// A safety height that could not be stored is a run-time failure naming the
// file that was not written; `result` says what became of the path.
[[noreturn]] void safety_store_stop(std::int32_t tool, const std::string& result) {
  services::runtime_failure("on storing the safety height: " + calclib::safety_store_failure() + "; " +
                            services::tool_file_path(tool, ".res") + " " + result);
}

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
  // A .zma converted into key 41 that could not be stored ends the run before
  // the path is touched.
  if (!calclib::safety_store_failure().empty()) safety_store_stop(q.tool, "is left as it was");
  // A base none of whose elements has a readable entity is no face base:
  // every drop would find nothing and the links would go through the part.
  if (found != 1 || base != 0 || !face_base_readable()) return;   // the result file stays as it is

  zlclose::initob(q.Rb, q.r, q.tool);
  float box[6] = {};
  calclib::boitpart(2, box);
  zsafe = stable_safety_height(zsafe, box[5], q);

  LinkHeights heights;
  heights.zref = q.P18 + zsafe;
  heights.zsafe = zsafe;
  heights.c = q.L + q.R0;
  heights.header = q.Rb;

  // One run at a time reads and rewrites the tool's path.
  if (!services::ok(records::journal_lock_take(q.tool))) {
    services::runtime_failure("on taking the lock " + services::tool_file_path(q.tool, ".lck") + " of " +
                              services::tool_file_path(q.tool, ".res"));
  }
  const Rewrite done = relift(q.tool, heights);
  records::journal_lock_drop(q.tool);
  if (done != Rewrite::Done) return;   // no path: the safety height stays as it was

  std::int32_t stored = 0;
  calclib::eczsec(q.tool, zsafe, stored);
  if (!calclib::safety_store_failure().empty()) safety_store_stop(q.tool, "holds the new path");
}

}  // namespace

int run_pathlift() {
  return services::traced_main(services::identity_text("pathlift", services::kProjectVersion, services::kProjectDate), pathlift_work);
}

}  // namespace pathlift

namespace pathlift::program {
void reset_for_tests() { table().points.clear(); }
}  // namespace pathlift::program
