// The slicer's run: options, scan, level list, level file, cutting of X then
// Y, cross cuts; and the routines that need the parameters, texts, units and
// frames (zstock, liplat, passdz).
#include "programs/zlslice/slicer_program.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "calclib/levels.h"
#include "calclib/maths.h"
#include "calclib/params.h"
#include "calclib/partbase.h"
#include "calclib/texts.h"
#include "calclib/transfo.h"
#include "calclib/units.h"
#include "programs/zlslice/crosscut.h"
#include "programs/zlslice/flatlevels.h"
#include "programs/zlslice/slicer_files.h"
#include "records/recfile.h"
#include "services/channels.h"
#include "services/fichfuns.h"
#include "services/progress.h"
#include "services/reperes.h"
#include "services/toolfile.h"
#include "services/trterror.h"

namespace zlslice {

namespace {

using services::In;
using services::IoStatus;
using services::kConsoleOutput;
using services::Out;

bool exists(const std::string& name) {
  std::int32_t flag = 0;
  services::fexist(name, flag);
  return flag == 1;
}

void console_free(std::initializer_list<Out> values) { (void)services::write_free(kConsoleOutput, values); }

std::string general_text(std::int32_t n) {
  char text[200];
  std::int32_t len = 0;
  calclib::chtxtg(n, text, static_cast<std::int32_t>(sizeof text), len);
  std::string t(text, static_cast<std::size_t>(std::clamp(len, 0, static_cast<std::int32_t>(sizeof text))));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// Loads the tool's frame file as axis system 3 with the scale factor; false
// when the tool has none.
bool load_tool_frame(std::int32_t tool) {
  const std::string name = services::tool_file_path(tool, ".mul");
  if (!exists(name)) {
    return false;
  }
  float scale = 1.0f;
  calclib::unitech(scale);
  std::int32_t axis = 3;
  std::int32_t status = 0;
  services::axis_define_scaled_f(axis, scale, name.data(), static_cast<std::int32_t>(name.size()), status);
  return true;
}

// Opens a named text file on a newly taken channel. The open status is not passed on, and the
// caller has to close the channel.
std::int32_t open_text(const char* name, std::int32_t mode) {
  const std::int32_t ch = services::freeunit();
  std::int32_t status = 0;
  services::openfi(ch, name, mode, status);
  return ch;
}

void must(IoStatus st, std::int32_t ch) { services::io_must(st, ch); }

// One element longer than the parameter count so that P[i] can be indexed from 1. liparam fills
// from P + 1 on, and element 0 stays at its static zero.
float P_[calclib::kParamCount + 1];
char texts_[calclib::kParamCount * calclib::kParamTextLen];

// The order of the steps matters: the scan gives the Z range, the range gives the level list, the
// list is adjusted to the flat heights, and only then is it published for loading and cutting.
void slicer_work() {
  float* P = P_;  // P[i] is parameter i
  const bool nobord = exists("$TMP/nobord.tmp");
  calclib::liparam(P + 1, texts_, calclib::kParamTextLen);
  const std::int32_t N = calclib::param_tool(P[2]);
  std::int32_t level_tool = N;

  // m stays 1 unless parameter 28 is 204, and is used at the very end by passdz. It has to be read
  // here because a con3d run rewrites $TMP/opt01 further down.
  float m = 1.0f;
  if (std::abs(P[28] - 204.0f) < 0.001f) {
    const std::int32_t ch = open_text("$TMP/opt01", 1);
    must(services::read_free(ch, {In(m)}), ch);
    (void)services::channel_close(ch);
  }

  bool stock = false;
  if (P[28] == 204.0f && P[55] != 0.0f) {
    stock = exists("$KVLZONE/brutx.bin");
  }
  if (stock) {
    bool vertical = false;
    const bool frame = load_tool_frame(N);
    if (frame) {
      // Sends two points one unit apart on Z through the tool's frame. When their images agree in
      // X and Y to 0.0001, the frame keeps Z vertical. A tilt of one degree would already separate
      // them by about 0.017.
      float a[3], b[3];
      calclib::calrep(0.0f, 0.0f, 1.0f, a[0], a[1], a[2], 2);
      calclib::calrep(0.0f, 0.0f, 2.0f, b[0], b[1], b[2], 2);
      vertical = std::abs(a[0] - b[0]) < 0.0001f && std::abs(a[1] - b[1]) < 0.0001f;
    }
    if (!frame || vertical) {
      const std::int32_t ch = open_text("$TMP/rpe.tmp", 2);
      must(services::write_free(ch, {1.0f}), ch);
      (void)services::channel_close(ch);
    }
  }

  const float c = P[3];
  // D is the Z step between levels. With parameter 19 at 0 and parameter 7 at 2 it becomes 2 in a
  // nobord run and 0.1 otherwise. The floor of 0.1 means that the fallback to 5 can apply in
  // nobord runs only.
  float D = nobord ? std::max(P[19], P[7]) : std::max(P[19], 0.1f);
  if (D <= 0.0f) D = 5.0f;
  const float g = std::min(P[9], 0.05f);
  P[9] = g;
  // g is at most 0.05, so F lies between 0.15 and 0.20: g = 0.05 gives 0.20, and a zero or
  // negative g gives 0.15.
  const float F = std::max(g + 0.15f, 0.15f);
  float I = 1.0f;
  calclib::unitaff(I);
  if (I == 0.0f) I = 1.0f;

  const bool con3d = exists("$TMP/con3d.tmp");
  if (con3d) {
    const std::int32_t ch = open_text("$TMP/opt01", 2);
    must(services::write_formatted(ch, "(2f10.2,2i4)", {P[7], 0.02f, 1, 0}), ch);
    (void)services::channel_close(ch);
    // A con3d run replaces the step worked out above with parameter 7, at least 1, and hands
    // calniv tool 0 instead of N.
    D = std::max(P[7], 1.0f);
    level_tool = 0;
  }

  // Scan both directions.
  console_free({"   "});
  console_free({general_text(68)});
  std::int32_t usict = services::freeunit();
  {
    std::int32_t status = 0;
    services::openuf(usict, "$TMP/usict.tmp", 2, status);
  }
  float zmin[2], zmax[2], pmin[2], pmax[2];
  // Runs after each direction's scan. In a con3d run a minimum above 99990 ends the program here
  // with exit status 0, after the flag file is deleted. In other runs such a minimum is let
  // through.
  scan_both(zmin, zmax, usict, pmin, pmax, [&](std::int32_t d) {
    if (zmin[d - 1] > 99990.0f && con3d) {
      std::int32_t status = 0;
      const char name[] = "$TMP/con3d.tmp";
      records::kfbdel(name, static_cast<std::int32_t>(sizeof name - 1), status);
      services::trtend(0);
      std::exit(0);
    }
  });
  (void)services::channel_close(usict);

  if (!nobord) {
    // The minimum count of a flat height; a huge one keeps none.
    const std::int64_t L = 5 + static_cast<std::int64_t>(calclib::trunc_int(2.0f * (P[4] - P[3])));
    // With parameter 3 at 1 and parameter 4 at 3.3, twice the difference is 4.6, cut to 4, which
    // gives a count of 9. The sum is formed in 64 bits and clamped so that an extreme parameter
    // cannot overflow the 32-bit argument.
    flatniv(P[4] == 0.0f ? 5 : static_cast<std::int32_t>(std::clamp<std::int64_t>(L, INT32_MIN, INT32_MAX)));
  }

  // Top and bottom.
  const float bottom = std::max(zmin[0], zmin[1]);
  float top = std::min(zmax[0], zmax[1]);
  const bool level_file = exists(services::tool_file_path(N, ".niv"));
  float zsafe = 0.0f;
  std::int32_t found = 0;
  calclib::lizsec(services::freeunit(), N, zsafe, found);
  // A .zma converted into key 41 that could not be written stops the run with the file named.
  if (!calclib::safety_store_failure().empty()) services::trace_stop(calclib::safety_store_failure());
  if (found == 1) {  // a tool without a safety height leaves the top alone
    top = std::min(top, zsafe);
  }
  if (level_file && P[22] == 1.0f) top += 100.0f;
  if (!level_file) {
    if (stock) {
      float s = -1e7f;
      zstock(N, pmin[0], pmax[0], pmin[1], pmax[1], s);
      // The stock raises the top only while the range still fits in fewer than 998 steps. When
      // zstock finds nothing, s stays at -1e7 and max leaves the top as it was.
      if ((s + c - bottom) / D < 998.0f) top = std::max(top, s + c);
    }
    // A range of 100 with a step of 0.1 makes 1000 steps and stops the run. The test is skipped
    // when the tool has a level file.
    if (std::abs(top - bottom) / D > 998.0f) services::trace_stop("Zmax or Zmin ?@#!");
  }

  // Level list.
  std::vector<float> V(calclib::kSlicerLevels);
  std::int32_t U = 0;
  // calniv works on heights relative to c, so from here on V[i] + c is the real height and V alone
  // is not.
  calclib::calniv(top - c, bottom - c, D, U, V.data(), level_tool, services::freeunit(), g, calclib::kSlicerLevels);
  // A safety height lower than the first level is replaced by that level's height. When lizsec
  // found none, zsafe is still 0 and is compared as such.
  if (level_file && P[22] == 1.0f && U > 0 && zsafe < V[0] + c) {
    std::string failure;
    (void)calclib::store_safety_height(calclib::safety_tool(N), V[0] + c, failure);
    if (!failure.empty()) services::trace_stop(failure);
  }
  if (!level_file && U > 1) {
    // The first and last levels are raised by F: with F = 0.2, levels at 20 and 0 become 20.2 and
    // 0.2. A single level is left alone, as it would otherwise be raised twice.
    V[0] += F;
    V[static_cast<std::size_t>(U - 1)] += F;
  }
  std::int32_t journal = 0;
  if (U > 999) {
    journal = open_text("$TMP/journal.tmp", 2);
    must(services::write_formatted(journal, "(a)", {" Total number of z-level is limited at 999 !"}), journal);
    must(services::write_formatted(journal, "(a10,f10.2)", {"High Z =", (V[0] + c) * I}), journal);
    // V[998] is level 999, the last one kept. Levels after it are dropped by the assignment to U
    // below.
    must(services::write_formatted(journal, "(a10,f10.2)", {"Low  Z =", (V[998] + c) * I}), journal);
    U = 999;
  }

  // Lowest flat face.
  float H = 1e6f;
  liplat(H);
  // H still at 1e6 means no flat face was found. Otherwise H must lie more than half of c below
  // the bottom, yet near it: with c = 2, parameter 4 at 0.5 and bottom at 10, H has to be between
  // 7.3 and 9.
  if (H < 10000.0f && c * 0.5f < bottom - H && U > 1 && std::abs(H - bottom) < P[3] + P[4] + 0.2f) {
    for (std::int32_t L = 2; L <= U; ++L) {
      float& up = V[static_cast<std::size_t>(L - 2)];
      float& low = V[static_cast<std::size_t>(L - 1)];
      // Finds the neighbouring levels that enclose H and moves one of them to h. When the lower
      // one was moved, it is the upper one of the next pair; a second match there sets it to the
      // same h again, so nothing drifts.
      if (up + c > H && H > low + c) {
        const float h = H + P[10] + F;
        if (h >= up) {
          up = h;
        } else {
          low = h;
        }
      }
    }
  }

  // Level file, then the levels moved onto the flat list.
  const std::int32_t lch = open_text("$TMP/level.tmp", 2);
  for (std::int32_t L = 1; L <= U && !nobord; ++L) {
    float& v = V[static_cast<std::size_t>(L - 1)];
    // The height is written before ajplat moves the level, so level.tmp keeps the heights from
    // before that adjustment.
    must(services::write_free(lch, {L, v + c}), lch);
    // One move can bring a level into reach of another flat height, so ajplat is repeated until it
    // reports no move. The limit of ten ends the loop for a level that would be moved back and
    // forth.
    for (int k = 0; k < 10; ++k) {
      float nv = v;
      std::int32_t moved = 0;
      ajplat(0.0f, v, c, F, nv, moved);
      if (moved == 0) break;
      v = nv;
    }
  }
  (void)services::channel_close(lch);
  if (journal != 0) {
    console_free({" Some z-levels have been changed !!"});
    console_free({"    "});
    (void)services::channel_close(journal);
  }

  // Cutting.
  SlicerLevels& lv = slicer_levels();
  // The shared level list must be filled before lisect runs, because the loader thins the sections
  // against it. It is cut to U entries, so the unused tail of V is not seen.
  lv.V.assign(V.begin(), V.begin() + U);
  lv.c = c;
  const std::vector<float> heights = lv.cut_heights();
  // Both directions use the same point store and section index, so one direction is loaded, cut
  // and closed before the next is loaded.
  for (std::int32_t d = 1; d <= 2; ++d) {
    std::int32_t store = 0, crossing = 0, sect = 0, sections = 0;
    open_point_store(store);
    ouvcoup(d, crossing, sect);
    lisect(sections, c, store, sect);
    console_free({"    "});
    (void)services::write_formatted(kConsoleOutput, "(a15,i5,2f9.2,i5)", {"section  nb : ", sections, top, bottom, U});
    console_free({"   "});
    services::progress_count(U, 0);
    // The level index is moved into the cutter, since it belongs to this direction's load alone.
    // The store, the section index and the heights must stay unchanged while the cutter is in use.
    const DirectionCutter cutter(point_store(), section_index(), heights, nobord, d == 2,
                                 std::move(index_blocks()));
    cut_direction(
        cutter, U,
        [&](std::int32_t level, std::string_view bytes) {
          services::progress_count(U, level);
          services::io_must(services::write_records(crossing, bytes, 16), crossing);
        },
        free_loaded_files());
    (void)services::channel_close(crossing);
    (void)services::channel_close(store);
  }

  // Runs after the loop because it reads the crossing files of both directions, which have to be
  // complete and closed by then.
  if (P[28] == 204.0f && !nobord) passdz(P[3], P[4], m, U);
}

}  // namespace

void zstock(const std::int32_t& tool, const float& xmin, const float& xmax, const float& ymin, const float& ymax,
            float& top) {
  top = -1e7f;
  constexpr std::int32_t ch = 40;
  std::int32_t status = 0;
  services::openfi(ch, "$KVLZONE/stock.res", 1, status);
  if (status != 0) return;
  const bool frame = load_tool_frame(tool);
  float r = 0.0f;
  std::int32_t i1 = 0, i2 = 0, i3 = 0;
  // The first record is read only to get past it; its four values are not used.
  must(services::read_free(ch, {In(r), In(i1), In(i2), In(i3)}), ch);
  std::vector<Point3> pts;
  for (;;) {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    std::int32_t code = 0;
    // The first read that does not complete ends the list, whether at the end of the file or on a
    // bad record.
    if (services::read_free(ch, {In(x), In(y), In(z), In(code)}) != IoStatus::Done) break;
    if (x > 90000.0f) continue;
    if (frame) {
      float cx = 0.0f, cy = 0.0f, cz = 0.0f;
      calclib::repcal(x, y, z, cx, cy, cz, 2);
      x = cx;
      y = cy;
      z = cz;
    }
    pts.push_back({x, y, z});
  }
  top = stock_top(pts, xmin, xmax, ymin, ymax);
  (void)services::channel_close(ch);
}

void liplat(float& H) {
  // Parameters are read again into arrays of its own, so changes slicer_work made to its copy,
  // such as the capped parameter 9, are not seen here.
  static float rdata[calclib::kParamCount + 1];
  static char texts[calclib::kParamCount * calclib::kParamTextLen];
  calclib::liparam(rdata + 1, texts, calclib::kParamTextLen);
  if (rdata[1] == 0.0f) services::trace_stop("rdata(1)=0 !");
  const float offset = rdata[3] + rdata[10];
  load_tool_frame(calclib::param_tool(rdata[2]));
  plaent(0.05f, offset, H);
}

void plaent(const float& tolerance, const float& offset, float& H) {
  std::int32_t status = 0;
  calclib::ouvusib(status);
  status = 0;
  calclib::ouvvisu(status);
  float rec[calclib::kEntityWords] = {};
  status = 0;
  // Word 0 of entity 1 holds the number of entities; the walk below starts at entity 10.
  calclib::lipart(1, rec, status);
  // A header that cannot be read leaves the buffer's count, 0.
  const std::int32_t count = status == 0 ? calclib::trunc_int(rec[0]) : 0;
  H = 1e6f;
  for (std::int32_t e = 10; e <= count; ++e) {
    status = 0;
    calclib::lipart(e, rec, status);
    if (status != 0) continue;
    if (calclib::round_int(rec[2]) != 1 || calclib::round_int(rec[0]) != 1) continue;
    std::int32_t at = calclib::round_int(rec[7]);
    if (at == 0) continue;
    std::int32_t length = 0;
    calclib::lgbase(8, length);
    FaceBox box;
    // The walk ends at the end record, and at the base's end or a failed
    // read, so that a sequence without its end record cannot run on.
    for (; at >= 1 && at <= length; ++at) {
      float x = 0.0f, y = 0.0f, z = 0.0f;
      status = 0;
      calclib::livisu(at, x, y, z, status);
      if (status != 0) break;
      // The end record has to be tested before the general skip of values above 90000. In the
      // other order 99998 would be skipped as a marker and the walk would run on into the points
      // of the next sequence.
      if (calclib::round_int(x) == 99998) break;
      if (x > 90000.0f) continue;
      float cx = 0.0f, cy = 0.0f, cz = 0.0f;
      calclib::repcal(x, y, z, cx, cy, cz, 1);
      if (cx >= 80000.0f || cz >= 80000.0f) continue;
      box.add(cx, cy, cz);
    }
    if (is_flat_face(box, tolerance, offset)) take_flat_face(box, offset, H);
  }
}

void passdz(float& p3, float& p4, const float& m, const std::int32_t& levels) {
  console_free({"    "});
  std::int32_t dx = 0, dy = 0, dzx = 0, dzy = 0, status = 0;
  dx = services::freeunit();
  services::openuf(dx, "$TMP/dx.x", 1, status);
  dy = services::freeunit();
  services::openuf(dy, "$TMP/dy.y", 1, status);
  dzx = services::freeunit();
  services::openuf(dzx, "$TMP/dz.x", 2, status);
  dzy = services::freeunit();
  services::openuf(dzy, "$TMP/dz.y", 2, status);
  // Copies the leading record, a height and a direction, to each output file. This also moves the
  // readers on to the first crossing record, where the pass begins.
  for (auto [from, to] : {std::pair{dx, dzx}, std::pair{dy, dzy}}) {
    float h = 0.0f;
    std::int32_t dir = 0;
    must(services::read_record(from, {In(h), In(dir)}), from);
    must(services::write_record(to, {h, dir}), to);
  }
  console_free({general_text(28)});
  console_free({"     "});
  services::progress_count(levels, 0);
  struct Reader : CrossingReader {
    std::int32_t ch;
    explicit Reader(std::int32_t c) : ch(c) {}
    // Returns false at the end of the file and on a failed read alike, so the pass sees both as
    // the end of the crossings.
    bool next(Crossing& c) override {
      return services::read_record(ch, {In(c.x), In(c.y), In(c.z), In(c.code)}) == IoStatus::Done;
    }
  } rx(dx), ry(dy);
  std::int32_t done = 0;
  PassHooks hooks;
  hooks.level_done = [&] { services::progress_count(levels, ++done); };
  hooks.overflow = [](std::int32_t count, float zl) { console_free({count, zl}); };
  std::vector<Crossing> outx, outy;
  const PassEnd end = cross_cut_pass(p3, p4, m, rx, ry, outx, outy, hooks);
  // What the pass produced is written before its result is examined, so the output files also hold
  // the records of a pass that ended early.
  write_crossings(dzx, outx);
  write_crossings(dzy, outy);
  if (end != PassEnd::Done) services::trace_stop(pass_stop_text(end));
  (void)services::channel_close_delete(dx);
  (void)services::channel_close_delete(dy);
  (void)services::channel_close(dzx);
  (void)services::channel_close(dzy);
}

int run_slicer() {
  return services::traced_main("@(#)zlslice\t1.76 01/12/00 KORVEL VERSION\"", slicer_work);
}

}  // namespace zlslice
