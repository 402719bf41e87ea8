// pocketpath analysis stage: contour heights, acceptance, containment,
// pockets with their islands, the pocket order and the files for the path
// stage.
//
//   nompoc   pocket file names
//   zmaxct   segment height from the 3-D points
//   anapoc   the stage
//
// Arrays of the tables are numbered from 1 (element 0 unused).
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calclib/maths.h"
#include "calclib/params.h"
#include "calclib/polygons.h"
#include "programs/finishers/pocketpath/point_index.h"
#include "programs/finishers/pocketpath/pocketpath.h"
#include "programs/finishers/replacement.h"
#include "services/bytes.h"
#include "services/channels.h"
#include "services/exits.h"
#include "services/field.h"
#include "services/fichfuns.h"
#include "services/namecalls.h"
#include "services/trterror.h"
#include "services/workers.h"

namespace pocketpath {

namespace {

using services::In;
using services::IoStatus;
using services::Out;

// Points first to last, inclusive and counted from 1, in the shared xc and yc arrays. A last of 0
// marks a slot that has taken no point yet; the reading loop relies on that to set first and to
// avoid opening empty contours.
struct Contour {
  std::int32_t first = 0, last = 0;
  // Starts far below real heights so that max can only raise it. A contour still at this value
  // after reading found no height, and the shape step stops on it.
  float level = -1000000.0f;
  float xmin = 0.0f, xmax = 0.0f, ymin = 0.0f, ymax = 0.0f;
  float cx = 0.0f, cy = 0.0f, cd = 0.0f;
  // 1 opens a pocket, -1 makes the contour a candidate island; 0 stays on contours that were not
  // accepted.
  std::int32_t orient = 0;
  bool accepted = false;
  bool assigned = false;
};

// The position in the pocket table is also the number in the pocket's file name. done is set once
// the pocket has its place in the order file.
struct Pocket {
  std::int32_t contour = 0;
  bool done = false;
};

// The point and contour tables grow with what is read (their room is
// reserved at the capacities, so they never move): a table cleared or
// filled at its capacity would touch pages that no run needs.
struct Tables {
  Tables() {
    for (std::vector<float>* v : {&x3, &y3, &z3}) v->reserve(kMax3dPoints + 1);
    for (std::vector<float>* v : {&xc, &yc}) v->reserve(kMaxContourPoints + 1);
  }
  std::vector<float> x3, y3, z3;
  std::vector<float> xc, yc;
  std::vector<Contour> contours = std::vector<Contour>(kMaxContours + 1);
  // inside(j, k) for the contours 1..nc of the run: (nc + 1) x (nc + 1).
  std::vector<unsigned char> inside;
  std::int32_t inside_side = 0;
  std::vector<float> wx = std::vector<float>(kMaxPolygon + 1, 0.0f);
  std::vector<float> wy = std::vector<float>(kMaxPolygon + 1, 0.0f);
  std::vector<Pocket> pockets = std::vector<Pocket>(kMaxContours + 1);
};

// Built on first use and kept for the life of the process. Results of an earlier call would still
// be there, so anapoc clears contours, pockets and inside itself; the point arrays are bounded by
// counts that restart at 0.
Tables& analysis_tables() {
  static Tables* t = new Tables;
  return *t;
}

std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }

// inside(j, k): contour j lies inside contour k.
unsigned char& inside(Tables& t, std::int32_t j, std::int32_t k) {
  return t.inside[at(j) * at(t.inside_side) + at(k)];
}

float planar(float x1, float y1, float x2, float y2) {
  float d = 0.0f;
  calclib::dist3d(x1, y1, 0.0f, x2, y2, 0.0f, d);
  return d;
}

// Copies the points of contour k into the work polygon (1..n); reaching the
// polygon's capacity is the capacity stop.
std::int32_t to_polygon(Tables& t, const Contour& c) {
  std::int32_t n = 0;
  for (std::int32_t i = c.first; i <= c.last; ++i) {
    ++n;
    if (n >= kMaxPolygon) services::stop_text("nn > 5000");
    t.wx[at(n)] = t.xc[at(i)];
    t.wy[at(n)] = t.yc[at(i)];
  }
  return n;
}

bool exists(std::string_view name) {
  std::int32_t flag = 0;
  services::fexist(name, flag);
  return flag == 1;
}

// One element longer than the parameter count so that P[i] is parameter i; the parameter routines
// are therefore handed P + 1.
float P_[calclib::kParamCount + 1];
char texts_[calclib::kParamCount * calclib::kParamTextLen];

// Rewrites $TMP/outil.par from the values P(1..) in internal units. The file
// is read by the path stage and by other programs: it is replaced whole
// (programs/finishers/replacement.h), a failure being a logged stop.
void write_operation_parameters(const float* P) {
  float values[calclib::kParamCount];
  std::copy(P + 1, P + 1 + calclib::kParamCount, values);
  calclib::parfich(values);
  const finishers::Replacement r = finishers::begin_replacement("$TMP/outil.par", finishers::OnFailure::LoggedStop);
  if (calclib::ecparnom(r.scratch.data(), static_cast<std::int32_t>(r.scratch.size()), values, texts_,
                        calclib::kParamTextLen) != 0) {
    finishers::replacement_failure(r, "on writing " + r.scratch);
  }
  finishers::end_replacement(r);
}

// Test only: every item of the contour loops done by the calling thread.
bool plain_path = false;

// Acceptance and shape of contour c, the plain way: the work polygon and
// ptcentr's own working room, with the stops.
void plain_shape(Tables& t, Contour& c) {
  c.accepted = c.last - c.first >= 4 &&
               planar(t.xc[at(c.first)], t.yc[at(c.first)], t.xc[at(c.last)], t.yc[at(c.last)]) <= 0.2f;
  if (!c.accepted) return;
  c.xmin = 10000000.0f;
  c.xmax = -10000000.0f;
  c.ymin = 10000000.0f;
  c.ymax = -10000000.0f;
  for (std::int32_t i = c.first; i <= c.last; ++i) {
    c.xmin = std::min(c.xmin, t.xc[at(i)]);
    c.xmax = std::max(c.xmax, t.xc[at(i)]);
    c.ymin = std::min(c.ymin, t.yc[at(i)]);
    c.ymax = std::max(c.ymax, t.yc[at(i)]);
  }
  const std::int32_t n = to_polygon(t, c);
  calclib::ptcentr(n, &t.wx[1], &t.wy[1], c.cx, c.cy, c.cd);
  // A contour with no interior point is rejected before the sense test,
  // which would replace a distance of 0 or less by its own default.
  if (c.cd <= 0.0f) {
    c.accepted = false;
    return;
  }
  float d = c.cd;
  std::int32_t sens = 0;
  calclib::senscont(n, &t.wx[1], &t.wy[1], d, sens);
  c.orient = sens > 0 ? 1 : -1;
  // A contour that took no height from the 3-D points would carry the
  // table's start value into the pocket files and the path.
  if (c.level <= -1000000.0f) services::trace_stop("no 3d point near contour");
}

// The records of $TMP/inter.tmp that the contour loop acts on, in file
// order: the points (a repeat of the previous point is passed over) and the
// separators that end a contour (one after another, or before any point,
// they change nothing). Each point keeps the loop's previous point when it
// meets it, the other end of the segment it takes a height from.
struct ContourRecords {
  std::vector<float> x, y, prevx, prevy, h;
  std::vector<unsigned char> separator;
  void add(float rx, float ry, float px, float py, bool sep) {
    x.push_back(rx);
    y.push_back(ry);
    prevx.push_back(px);
    prevy.push_back(py);
    h.push_back(0.0f);
    separator.push_back(sep ? 1 : 0);
  }
};

// A contour of the records: its points [begin, begin + points), ended by the
// separator at begin + points when end is past it.
struct RecordGroup {
  std::size_t begin = 0, end = 0;
  std::int32_t points = 0;
};

// Points of the contours that one worker takes at a time, at least.
constexpr std::int32_t kItemPoints = 128;

// Items of the contour loops at most, and so their threads: each thread
// more costs its start and its end in every run, and each item more a wait
// of the calling thread, which outweigh what they take of loops this short.
constexpr std::int64_t kLoopThreads = 6;

// The contours in at most `parts` runs of whole contours, of about equal
// points and kItemPoints or more each: the first contour of each run, then
// the count of contours.
std::vector<std::size_t> runs_of(const std::vector<RecordGroup>& groups, std::int64_t parts) {
  std::size_t total = 0;
  for (const RecordGroup& g : groups) total += static_cast<std::size_t>(g.points);
  const std::size_t share = std::max<std::size_t>(
      static_cast<std::size_t>(kItemPoints), (total + static_cast<std::size_t>(parts) - 1) / static_cast<std::size_t>(parts));
  std::vector<std::size_t> first{0};
  for (std::size_t k = 0, held = 0; k < groups.size(); ++k) {
    held += static_cast<std::size_t>(groups[k].points);
    if (held >= share || k + 1 == groups.size()) {
      first.push_back(k + 1);
      held = 0;
    }
  }
  return first;
}

// What the acceptance and shape of one contour give, computed on a worker.
struct Shape {
  bool valid = false;   // found as the plain loop finds it
  bool accepted = false;
  bool shaped = false;  // the box and the interior point were found
  float xmin = 0.0f, xmax = 0.0f, ymin = 0.0f, ymax = 0.0f;
  float cx = 0.0f, cy = 0.0f, cd = 0.0f;
  std::int32_t orient = 0;
};

// Acceptance and shape of the contour of points (x, y)(0..n-1) as
// plain_shape finds them, without the stops: false when the contour needs
// the calling thread (its points would reach the work polygon's capacity).
bool contour_shape(const float* x, const float* y, std::int32_t n, calclib::CentreRoom& room, Shape& s) {
  s = Shape{};
  s.accepted = n - 1 >= 4 && planar(x[0], y[0], x[n - 1], y[n - 1]) <= 0.2f;
  if (!s.accepted) return true;
  if (n >= kMaxPolygon) return false;
  s.shaped = true;
  s.xmin = 10000000.0f;
  s.xmax = -10000000.0f;
  s.ymin = 10000000.0f;
  s.ymax = -10000000.0f;
  for (std::int32_t i = 0; i < n; ++i) {
    s.xmin = std::min(s.xmin, x[i]);
    s.xmax = std::max(s.xmax, x[i]);
    s.ymin = std::min(s.ymin, y[i]);
    s.ymax = std::max(s.ymax, y[i]);
  }
  if (!calclib::ptcentr_in(room, n, x, y, s.cx, s.cy, s.cd)) return false;
  if (s.cd <= 0.0f) {
    s.accepted = false;
    return true;
  }
  float d = s.cd;
  std::int32_t sens = 0;
  calclib::senscont(n, x, y, d, sens);
  s.orient = sens > 0 ? 1 : -1;
  return true;
}

// The scratch of one worker of the contour loops, on a cache line of its own.
struct alignas(64) ContourRoom {
  PointIndex::Scratch search;
  calclib::CentreRoom centre;
};

// What the contour loops keep from run to run: the workers' scratch and
// the grid. Their room given back at the end of a run would be unmapped
// while the workers are still there, each unmapping a wait for every core
// that ran one.
struct LoopRoom {
  std::vector<std::unique_ptr<ContourRoom>> rooms;
  std::optional<PointIndex> grid;
};

LoopRoom& loop_room() {
  static LoopRoom* r = new LoopRoom;
  return *r;
}

// The channel of $TMP/iso2.dat, open while $TMP/inter.tmp is read on 2.
constexpr std::int32_t kPointChannel = 4;

// Reads the 3-D points (1..n) from the open channel, at most kMax3dPoints,
// and closes it; n.
std::int32_t read_points(Tables& t) {
  std::int32_t n3 = 0;
  // The targets made once; each read starts from values of 0 (a read that
  // leaves a target as it was gives 0 there).
  float px = 0.0f, py = 0.0f, pz = 0.0f;
  std::int32_t code = 0;
  const In targets[] = {In(px), In(py), In(pz), In(code)};
  while (n3 < kMax3dPoints) {
    px = 0.0f;
    py = 0.0f;
    pz = 0.0f;
    code = 0;
    if (services::read_free(kPointChannel, targets) != IoStatus::Done) break;
    ++n3;
    t.x3.push_back(px);
    t.y3.push_back(py);
    t.z3.push_back(pz);
  }
  (void)services::channel_close(kPointChannel);
  return n3;
}

// A record of the pocket files: (x, y, z), little-endian floats.
constexpr std::size_t kPocketRecord = 12;

void add_record(std::string& bytes, float x, float y, float z) {
  unsigned char r[kPocketRecord];
  services::put_f32le(r, x);
  services::put_f32le(r + 4, y);
  services::put_f32le(r + 8, z);
  bytes.append(reinterpret_cast<const char*>(r), kPocketRecord);
}

}  // namespace

// Numbers are written without padding: a = 1, b = 7 gives pm1.7, while b = 100 gives pm1.**.
void nompoc(const std::int32_t& a, const std::int32_t& b, char* name, std::int32_t name_len) {
  // Out-of-range numbers give asterisks, as the fixed-column forms do.
  const std::string sa = a >= 0 && a <= 999 ? std::to_string(a) : std::string("***");
  const std::string sb = b >= 0 && b <= 99 ? std::to_string(b) : std::string("**");
  const std::string text = "pm" + sa + "." + sb;
  services::field_set(name, std::min(name_len, kPocketNameLen), text);
  if (name_len > kPocketNameLen) services::field_set(name + kPocketNameLen, name_len - kPocketNameLen, "");
}

void zmaxct(const std::int32_t& n, const float* x, const float* y, const float* z, const float& x1,
            const float& y1, const float& x2, const float& y2, float& zout) {
  zout = -10000000.0f;
  if (x1 > 99990.0f || x2 > 99990.0f) return;
  const float ax = x1, ay = y1, bx = x2, by = y2;
  float best = 10000000.0f;
  bool any = false;
  // Two sweeps: the first finds the best distance, the second raises zout
  // with every candidate within 0.01 of it.
  for (int sweep = 0; sweep < 2; ++sweep) {
    for (std::int32_t i = 1; i <= n; ++i) {
      const float px = x[i - 1], py = y[i - 1];
      if (px > 99990.0f) continue;
      float dd = 0.0f;
      if (!foot_distance(px, py, ax, ay, bx, by, dd)) continue;
      if (sweep == 0) {
        any = true;
        best = std::min(best, dd);
      } else if (dd <= best + 0.01f) {
        zout = std::max(zout, z[i - 1]);
      }
    }
    for (std::int32_t i = 1; i < n; ++i) {
      const float sx = x[i - 1], sy = y[i - 1], ex = x[i], ey = y[i];
      if (sx > 99990.0f || ex > 99990.0f) continue;
      for (int end = 0; end < 2; ++end) {
        const float px = end == 0 ? ax : bx, py = end == 0 ? ay : by;
        float dd = 0.0f;
        if (!foot_distance(px, py, sx, sy, ex, ey, dd)) continue;
        if (sweep == 0) {
          any = true;
          best = std::min(best, dd);
        } else if (dd <= best + 0.01f) {
          zout = std::max(zout, z[i - 1]);
        }
      }
    }
    if (sweep == 0 && !any) return;
  }
}

void anapoc(std::int32_t& count) {
  Tables& t = analysis_tables();
  float* P = P_;
  count = 0;

  // 1. Parameters: the operation's, then the tool's own over them.
  calclib::liparam(P + 1, texts_, calclib::kParamTextLen);
  const std::int32_t tool = calclib::param_tool(P[2]);
  calclib::lipar(tool, P + 1, texts_, calclib::kParamTextLen);
  const float p3 = P[3], p10 = P[10], p38 = P[38], p50 = P[50];

  // 2. Contour table.
  for (Contour& c : t.contours) c = Contour{};
  for (Pocket& p : t.pockets) p = Pocket{};
  for (std::vector<float>* v : {&t.x3, &t.y3, &t.z3, &t.xc, &t.yc}) v->assign(1, 0.0f);

  // 3. 3-D points: the file is opened here and read below (read_points),
  // while the workers find the shapes of the contours, which take no height.
  if (!exists("$TMP/iso2.dat")) services::trace_stop("file iso not found");
  std::int32_t status = 0;
  services::opensq(kPointChannel, "$TMP/iso2.dat", 1, status);
  if (status != 0) services::trace_stop("file iso not found");

  // 4. Contours. The records the loop acts on are read first, no further
  // than the record where it reaches a capacity stop. The shapes of the
  // contours, then the heights of the segments, are found on the workers, a
  // few contours to an item; here the records are taken in order as the
  // plain loop takes them, and then the shapes (5. and 6.) in contour order.
  services::openuf(2, "$TMP/inter.tmp", 1, status);
  if (status != 0) services::trace_stop("inter.tmp not found");
  ContourRecords recs;
  std::vector<RecordGroup> groups;
  {
    float aheadx = 99999.0f, aheady = 99999.0f;
    std::int32_t points = 0;
    RecordGroup g;
    // One record (x, y) in the loop; false where it stops.
    auto take = [&](float rx, float ry) {
      if (rx >= 99990.0f) {
        aheadx = 99999.0f;
        aheady = 99999.0f;
        if (g.points == 0) return true;
        recs.add(rx, ry, 0.0f, 0.0f, true);
        g.end = recs.x.size();
        groups.push_back(g);
        g = RecordGroup{recs.x.size(), recs.x.size(), 0};
        // The loop stops at this separator ("nc > 500"): nothing after it counts.
        return static_cast<std::int32_t>(groups.size()) < kMaxContours;
      }
      if (rx == aheadx && ry == aheady) return true;
      recs.add(rx, ry, aheadx, aheady, false);
      aheadx = rx;
      aheady = ry;
      ++g.points;
      // The loop stops at this point ("mb > 20000").
      return ++points <= kMaxContourPoints;
    };
    // The targets made once; each read starts from values of 0.
    float rx = 0.0f, ry = 0.0f, rz = 0.0f;
    std::int32_t ri = 0;
    const In targets[] = {In(rx), In(ry), In(rz), In(ri)};
    for (bool more = true; more;) {
      // The records that the read cache holds whole, taken from their bytes
      // as the read below takes them; a shorter one is left to it.
      (void)services::read_record_run(2, [&](std::string_view rec) {
        if (rec.size() < 16) return services::RunStep::Leave;
        const auto* b = reinterpret_cast<const unsigned char*>(rec.data());
        more = take(services::get_f32le(b), services::get_f32le(b + 4));
        return more ? services::RunStep::Take : services::RunStep::TakeLast;
      });
      if (!more) break;
      rx = 0.0f;
      ry = 0.0f;
      rz = 0.0f;
      ri = 0;
      if (services::read_record(2, targets) != IoStatus::Done) break;
      more = take(rx, ry);
    }
    if (g.points > 0) {
      g.end = recs.x.size();
      groups.push_back(g);
    }
  }
  (void)services::channel_close(2);

  // The shapes' loop: item 0 is the calling thread's, which reads the 3-D
  // points and places them in the grid meanwhile; item s > 0 finds the
  // shapes of the contours of run s - 1. The heights' loop: item i finds
  // the heights of the segments of run i.
  const std::vector<std::size_t> shape_first = runs_of(groups, kLoopThreads - 1);
  const std::vector<std::size_t> item_first = runs_of(groups, kLoopThreads);
  const auto shape_items = static_cast<std::int64_t>(shape_first.size() - 1);
  const auto items = static_cast<std::int64_t>(item_first.size() - 1);
  std::vector<Shape> shapes(groups.size());
  // A worker makes its room at its first item (the calling thread meanwhile
  // goes on); the table of them is made here.
  LoopRoom& kept = loop_room();
  std::vector<std::unique_ptr<ContourRoom>>& rooms = kept.rooms;
  const auto workers = static_cast<std::size_t>(std::clamp<std::int64_t>(
      services::worker_threads(), 1, std::min<std::int64_t>(kLoopThreads, std::max(shape_items + 1, items))));
  if (rooms.size() < workers) rooms.resize(workers);
  auto room_of = [&](std::int32_t worker) -> ContourRoom& {
    std::unique_ptr<ContourRoom>& r = rooms[static_cast<std::size_t>(worker)];
    // Default-initialised: the work arrays are not cleared.
    if (!r) r.reset(new ContourRoom);
    return *r;
  };

  std::int32_t n3 = 0;
  std::optional<PointIndex>& grid = kept.grid;
  services::ordered_parallel(
      shape_items + 1, shape_items + 1,
      [&](std::int64_t item, std::int32_t worker) {
        if (item == 0 || plain_path) return false;
        ContourRoom& room = room_of(worker);
        for (std::size_t k = shape_first[at(item - 1)]; k < shape_first[at(item)]; ++k) {
          const RecordGroup& g = groups[k];
          Shape& sh = shapes[k];
          sh.valid = contour_shape(&recs.x[g.begin], &recs.y[g.begin], g.points, room.centre, sh);
        }
        return true;
      },
      [&](std::int64_t item, bool done) {
        if (item == 0) {
          n3 = read_points(t);
          // The heights of the segments come from the points near them.
          grid.emplace(n3, t.x3.data() + 1, t.y3.data() + 1, t.z3.data() + 1, PointIndex::Deferred::kYes);
          return;
        }
        if (done) return;
        for (std::size_t k = shape_first[at(item - 1)]; k < shape_first[at(item)]; ++k) shapes[k].valid = false;
      });
  // The grid's points and the pieces of each of its bands, placed at the
  // same time.
  auto place = [&](std::int64_t part) {
    part == 0 ? grid->place_points() : grid->place_pieces(static_cast<std::int32_t>(part - 1));
  };
  const std::int64_t parts = 1 + grid->piece_bands();
  services::ordered_parallel(
      parts, parts,
      [&](std::int64_t part, std::int32_t) {
        if (plain_path) return false;
        place(part);
        return true;
      },
      [&](std::int64_t part, bool done) {
        if (!done) place(part);
      });
  const PointIndex& points = *grid;

  // The heights.
  std::int32_t np = 0;
  std::int32_t nc = 1;
  float prevx = 99999.0f, prevy = 99999.0f;
  services::ordered_parallel(
      items, items,
      [&](std::int64_t item, std::int32_t worker) {
        if (plain_path) return false;
        ContourRoom& room = room_of(worker);
        for (std::size_t k = item_first[at(item)]; k < item_first[at(item) + 1]; ++k) {
          const RecordGroup& g = groups[k];
          for (std::size_t e = g.begin; e < g.begin + static_cast<std::size_t>(g.points); ++e) {
            points.zmax(recs.prevx[e], recs.prevy[e], recs.x[e], recs.y[e], recs.h[e], room.search);
          }
        }
        return true;
      },
      [&](std::int64_t item, bool done) {
        for (std::size_t k = item_first[at(item)]; k < item_first[at(item) + 1]; ++k) {
          for (std::size_t e = groups[k].begin; e < groups[k].end; ++e) {
            const float rx = recs.x[e], ry = recs.y[e];
            Contour& c = t.contours[at(nc)];
            if (recs.separator[e] != 0) {
              if (c.last > 0) {
                if (nc >= kMaxContours) services::trace_stop("nc > 500");
                ++nc;
              }
              prevx = 99999.0f;
              prevy = 99999.0f;
              continue;
            }
            if (np >= kMaxContourPoints) services::trace_stop("mb > 20000");
            ++np;
            t.xc.push_back(rx);
            t.yc.push_back(ry);
            if (c.last == 0) c.first = np;
            c.last = np;
            float h = recs.h[e];
            if (!done) points.zmax(prevx, prevy, rx, ry, h);
            c.level = std::max(c.level, h);
            if (p50 < 2.0f) c.level = p3 + p38;
            prevx = rx;
            prevy = ry;
          }
        }
      });
  if (t.contours[at(nc)].last == 0) --nc;
  if (nc <= 0 || np <= 0) services::trace_stop("mb=0 data base empty");

  // 5. and 6. Acceptance and shape, as found on the workers or here.
  for (std::int32_t k = 1; k <= nc; ++k) {
    Contour& c = t.contours[at(k)];
    if (at(k) > shapes.size() || !shapes[at(k - 1)].valid) {
      plain_shape(t, c);
      continue;
    }
    const Shape& s = shapes[at(k - 1)];
    c.accepted = s.accepted;
    if (!s.shaped) continue;
    c.xmin = s.xmin;
    c.xmax = s.xmax;
    c.ymin = s.ymin;
    c.ymax = s.ymax;
    c.cx = s.cx;
    c.cy = s.cy;
    c.cd = s.cd;
    if (!s.accepted) continue;
    c.orient = s.orient;
    // A contour that took no height from the 3-D points would carry the
    // table's start value into the pocket files and the path.
    if (c.level <= -1000000.0f) services::trace_stop("no 3d point near contour");
  }

  // 7. Containment.
  t.inside_side = nc + 1;
  t.inside.assign(at(t.inside_side) * at(t.inside_side), 0);
  for (std::int32_t k = 1; k <= nc; ++k) {
    Contour& ck = t.contours[at(k)];
    if (!ck.accepted) continue;
    const std::int32_t n = to_polygon(t, ck);
    for (std::int32_t j = 1; j <= nc; ++j) {
      Contour& cj = t.contours[at(j)];
      if (j == k || !cj.accepted) continue;
      if (!(ck.xmin <= cj.xmin && ck.xmax >= cj.xmax && ck.ymin <= cj.ymin && ck.ymax >= cj.ymax)) continue;
      std::int32_t r = 0;
      const std::int32_t plain = 0;
      calclib::ptinpol(plain, cj.cx, cj.cy, r, n, &t.wx[1], &t.wy[1]);
      if (r != 1) continue;
      inside(t, j, k) = 1;
      cj.level = std::max(cj.level, ck.level);
      ck.level = cj.level;
    }
  }

  // 8. Pockets. An island belongs to the pocket that holds it directly: no
  // other accepted contour lies between the two.
  std::int32_t npk = 0;
  std::string records;
  for (bool made = true; made;) {
    made = false;
    for (std::int32_t k = 1; k <= nc; ++k) {
      Contour& ck = t.contours[at(k)];
      if (!ck.accepted || ck.assigned || ck.orient != 1) continue;
      if (npk >= kMaxPockets) services::trace_stop("np > 99");
      made = true;
      ++npk;
      t.pockets[at(npk)] = Pocket{k, false};
      ck.assigned = true;
      char name[kPocketNameLen];
      const std::int32_t one = 1;
      nompoc(one, npk, name, kPocketNameLen);
      const std::string path = "$TMP/" + std::string(services::trimmed(services::field_view(name, kPocketNameLen)));
      services::openuf(3, path, 2, status);
      // The pocket's records, encoded here and written at once, as one
      // record after another.
      records.clear();
      add_record(records, 99999.0f, 0.0f, 99999.0f);
      if (P[38] < 0.0f || P[50] == 4.0f) ck.level = ck.level + (p3 + p10);
      for (std::int32_t i = ck.first; i <= ck.last; ++i) add_record(records, t.xc[at(i)], t.yc[at(i)], ck.level);
      for (std::int32_t j = 1; j <= nc; ++j) {
        Contour& cj = t.contours[at(j)];
        if (!cj.accepted || cj.assigned || cj.orient != -1 || inside(t, j, k) == 0) continue;
        bool between = false;
        for (std::int32_t c = 1; c <= nc && !between; ++c) {
          between = c != j && c != k && t.contours[at(c)].accepted && inside(t, c, k) != 0 && inside(t, j, c) != 0;
        }
        if (between) continue;
        cj.assigned = true;
        add_record(records, 99999.0f, 0.0f, 99999.0f);
        for (std::int32_t i = cj.first; i <= cj.last; ++i) add_record(records, t.xc[at(i)], t.yc[at(i)], cj.level);
      }
      add_record(records, 99999.0f, 0.0f, 99999.0f);
      services::io_must(services::write_records(3, records, kPocketRecord), 3);
      services::io_must(services::channel_close(3), 3);
    }
  }

  // 9. Order.
  if (npk > 0) {
    float posx = 10000000.0f, posy = -10000000.0f;
    for (std::int32_t p = 1; p <= npk; ++p) {
      const Contour& c = t.contours[at(t.pockets[at(p)].contour)];
      posx = std::min(posx, c.xmin);
      posy = std::max(posy, c.ymax);
    }
    services::openuf(3, "$TMP/optimiz.tmp", 2, status);
    for (;;) {
      std::int32_t best = 0;
      float bestd = 0.0f;
      for (std::int32_t p = 1; p <= npk; ++p) {
        if (t.pockets[at(p)].done) continue;
        const Contour& c = t.contours[at(t.pockets[at(p)].contour)];
        const float dd = planar(posx, posy, c.cx, c.cy);
        if (best == 0 || dd <= bestd) {
          best = p;
          bestd = dd;
        }
      }
      if (best == 0) break;
      t.pockets[at(best)].done = true;
      const Contour& c = t.contours[at(t.pockets[at(best)].contour)];
      const std::int32_t one = 1;
      services::io_must(services::write_record(3, {one, best, c.level}), 3);
      ++count;
      posx = c.cx;
      posy = c.cy;
    }
    services::io_must(services::channel_close(3), 3);
  }

  // 10. Parameters for the path stage: the operation's, read again over
  // the tool's.
  calclib::liparam(P + 1, texts_, calclib::kParamTextLen);
  P[27] = 3.0f;
  P[22] = 1.0f;
  write_operation_parameters(P);

  // 11. Level list.
  services::opensq(22, "$TMP/level.tmp", 2, status);
  if (status == 0) {
    const std::int32_t one = 1;
    services::io_must(services::write_formatted(22, "(i4,f9.2)", {one, 0.0f}), 22);
    services::io_must(services::channel_close(22), 22);
  }

  // 12. 3-D switch. One left by an earlier operation would send the path
  // stage into the projection: it goes when this operation does not ask.
  if (P[50] > 2.0f && (P[42] > 89.0f || P[42] < 0.01f)) {
    services::opensq(22, "$TMP/pocket.3d", 2, status);
    if (status == 0) {
      services::io_must(services::write_free(22, {1.0f}), 22);
      services::io_must(services::channel_close(22), 22);
    }
  } else {
    (void)services::links::delete_file("$TMP/pocket.3d");   // none there is no error
  }
}

}  // namespace pocketpath

namespace pocketpath::analysis {
void set_plain_path_for_tests(bool plain) { plain_path = plain; }

std::vector<ContourFacts> contours_for_tests() {
  std::vector<ContourFacts> out;
  for (const Contour& c : analysis_tables().contours) {
    if (c.last == 0) continue;
    out.push_back({c.first, c.last, c.level, c.xmin, c.xmax, c.ymin, c.ymax, c.cx, c.cy, c.cd, c.orient, c.accepted});
  }
  return out;
}

std::vector<PointFacts> points_for_tests() {
  const Tables& t = analysis_tables();
  std::vector<PointFacts> out;
  for (std::size_t i = 1; i < t.x3.size(); ++i) out.push_back({t.x3[i], t.y3[i], t.z3[i]});
  return out;
}
}  // namespace pocketpath::analysis
