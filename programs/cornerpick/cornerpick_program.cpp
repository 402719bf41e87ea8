// The corner finder's run.
//
// (1) No table is written past its capacity: a line of more than 3000
//     points, a resampled line of more than 30000 samples or a window of
//     more than 500 lines ends the run through the table-overflow report.
// (2) The neighbour lines L - 1 and L + 1 are loaded from the scratch files
//     by their line numbers, whatever the window holds, so that the neighbour
//     check always has its input.
// (3) The parameters (value 1), the input header, the radius and the band
//     are checked before any output is made: a run that cannot start says
//     why on the console and stops, and never takes the output's own name
//     (tool 0's parallel-line file) as its input.
#include "programs/cornerpick/cornerpick_program.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "programs/cornerpick/concavity.h"
#include "programs/cornerpick/window_scan.h"
#include "services/channels.h"
#include "services/console.h"
#include "services/errfuns.h"
#include "services/exits.h"
#include "services/fichfuns.h"
#include "services/field.h"
#include "services/forfile.h"
#include "services/formats.h"
#include "services/platform.h"
#include "services/progress.h"
#include "services/toolfile.h"

// The safety height is read through the tool journal, once its unit is
// part of the tree.
#include "calclib/levels.h"
#include "calclib/maths.h"
#include "calclib/params.h"
#include "calclib/texts.h"

namespace cornerpick {

namespace {

constexpr float kLineEnd = 99999.0f;
constexpr float kPassOver = 90000.0f;
constexpr std::int32_t kNameLen = 200;

void table_check(const char* table, std::int32_t max, std::int32_t index) {
  static constexpr char kName[] = "cornerpick";
  const std::string_view t = table;
  services::tabcheck(kName, 10, t.data(), static_cast<std::int32_t>(t.size()), max, index);
}

/// The name resolved into a field (a new file resolves to its expanded name).
std::string resolved(std::string_view name) {
  services::FixedText<kNameLen> in;
  in.set(name);
  services::FixedText<kNameLen> out;
  std::int32_t status = 0;
  services::resolve_file_name_f(in.data(), in.size(), out.data(), out.size(), status);
  return std::string(out.trim());
}

void open_scratch(std::int32_t channel, std::string_view name, std::int32_t length) {
  const std::string file = resolved(name);
  if (services::channel_open_direct(channel, file, length, services::OpenAs::Keep)) {
    services::runtime_failure("opening file " + file + " on channel " + std::to_string(channel));
  }
}

void console(std::string_view record) {
  services::io_must(services::write_line(services::kConsoleOutput, record), services::kConsoleOutput);
}

/// The current line's points.
struct LinePoints {
  float x[kLinePoints + 1];
  float z[kLinePoints + 1];
};

LinePoints& line_points() {
  static LinePoints* p = new LinePoints();
  return *p;
}

/// What decusi wrote to the scratch files of channels 30 and 31, held for
/// the rest of the run: the lines and the points read from memory instead
/// of a channel call per record. Numbered from 1 like the records.
struct HeldLines {
  bool held = false;
  std::vector<float> c;
  std::vector<std::int32_t> first;
  std::vector<std::int32_t> last;
  std::vector<float> x;
  std::vector<float> z;
  void clear() {
    held = false;
    c.assign(1, 0.0f);
    first.assign(1, 0);
    last.assign(1, 0);
    x.assign(1, 0.0f);
    z.assign(1, 0.0f);
  }
  bool holds(std::int32_t line) const { return held && line >= 1 && static_cast<std::size_t>(line) < c.size(); }
};

HeldLines& held_lines() {
  static HeldLines* h = new HeldLines();
  return *h;
}

}  // namespace

RunConstants derive_constants(float r5, float p6, float h) {
  RunConstants k;
  k.r = r5 - h;
  if (k.r < 2.0f && p6 == 0.0f) k.r = 2.0f;
  k.lift = p6 != 0.0f ? 1.0f : k.r;
  k.band = 2.0f * k.r;
  if (p6 != 0.0f) k.band = k.band + 2.0f * p6 - 2.0f * r5;
  k.r2 = k.r * k.r;
  if (k.r >= 2.0f) {
    const float d = k.r - 0.02f;
    k.step = 2.0f * std::sqrt(k.r * k.r - d * d);
  } else {
    k.step = 1.0f;
  }
  if (k.step > 2.0f) k.step = 2.0f;
  return k;
}

void ouvusi(const std::int32_t& tool) {
  static constexpr char kSuffix[] = ".usi";
  services::FixedText<kNameLen> name;
  services::toolfile(tool, name.data(), name.size(), kSuffix, 4);
  const std::string file(name.trim());
  if (services::channel_open_framed(kInputChannel, file, services::OpenAs::Existing)) {
    services::runtime_failure("opening existing file " + file + " on channel " + std::to_string(kInputChannel));
  }
}

void decusi(std::int32_t& nlines, const float& top) {
  HeldLines& held = held_lines();
  held.clear();
  nlines = 0;
  std::int32_t points = 0;
  for (;;) {
    float c = 0.0f;
    if (services::io_end(services::read_record(kInputChannel, {c}), kInputChannel)) break;
    if (c > kPassOver) continue;
    ++nlines;
    const std::int32_t first = points + 1;
    for (;;) {
      float x = 0.0f;
      float z = 0.0f;
      services::io_must(services::read_record(kInputChannel, {x, z}), kInputChannel);
      if (x > kPassOver) break;
      if (z > top - 1.0f) z = top + 1.0f;
      ++points;
      services::io_must(services::write_direct(kPointChannel, points, {x, z}), kPointChannel);
      held.x.push_back(x);
      held.z.push_back(z);
    }
    services::io_must(services::write_direct(kLineChannel, nlines, {c, first, points}), kLineChannel);
    held.c.push_back(c);
    held.first.push_back(first);
    held.last.push_back(points);
  }
  held.held = true;
}

void remcur() {
  static constexpr char kUp[] = "\x1b[2A";
  services::console_write(kUp);
  services::console_line(std::string(70, ' '));
  services::console_write(kUp);
}

namespace {

void line_record_plain(std::int32_t line, float& c, std::int32_t& first, std::int32_t& last) {
  services::io_must(services::read_direct(kLineChannel, line, {c, first, last}), kLineChannel);
}

void line_record(std::int32_t line, float& c, std::int32_t& first, std::int32_t& last) {
  const HeldLines& held = held_lines();
  if (!held.holds(line)) {
    line_record_plain(line, c, first, last);
    return;
  }
  const auto j = static_cast<std::size_t>(line);
  c = held.c[j];
  first = held.first[j];
  last = held.last[j];
}

/// The console report of a window past the memory part, and its pause.
void window_limit(std::int32_t next) {
  if (next > kWindowPoints) {
    const std::int32_t limit = kWindowPoints;
    services::io_must(services::write_free(services::kConsoleOutput, {"limite inc", next, limit}),
                      services::kConsoleOutput);
    services::console_pause("");
  }
}

}  // namespace

void load_line_plain(std::int32_t line, float* xs, float* zs, std::int32_t& n) {
  float c = 0.0f;
  std::int32_t first = 0;
  std::int32_t last = 0;
  line_record_plain(line, c, first, last);
  n = last >= first ? last - first + 1 : 0;
  table_check("line points", kLinePoints, n);
  for (std::int32_t j = 1; j <= n; ++j) {
    services::io_must(services::read_direct(kPointChannel, first + j - 1, {xs[j], zs[j]}), kPointChannel);
  }
}

void load_line(std::int32_t line, float* xs, float* zs, std::int32_t& n) {
  const HeldLines& held = held_lines();
  if (!held.holds(line)) {
    load_line_plain(line, xs, zs, n);
    return;
  }
  const auto j = static_cast<std::size_t>(line);
  const std::int32_t first = held.first[j];
  const std::int32_t last = held.last[j];
  n = last >= first ? last - first + 1 : 0;
  table_check("line points", kLinePoints, n);
  if (n > 0) {
    const auto from = static_cast<std::ptrdiff_t>(first);
    std::copy_n(held.x.begin() + from, n, xs + 1);
    std::copy_n(held.z.begin() + from, n, zs + 1);
  }
}

void load_window_plain(std::int32_t line, float c, std::int32_t nlines, float band) {
  (void)line;
  CornerTables& t = corner_tables();
  const WindowEnds ends = window_ends_plain(nlines, c - band, c + band, [](std::int32_t j) {
    float cj = 0.0f;
    std::int32_t first = 0;
    std::int32_t last = 0;
    line_record_plain(j, cj, first, last);
    return cj;
  });
  const std::int32_t lo = ends.lo;
  const std::int32_t hi = ends.hi;
  t.nwin = (lo == 0 || hi < lo) ? 0 : hi - lo + 1;
  table_check("window lines", kWindowLines, t.nwin);

  std::int32_t next = 1;
  for (std::int32_t i = 1; i <= t.nwin; ++i) {
    std::int32_t first = 0;
    std::int32_t last = 0;
    line_record_plain(lo + i - 1, t.wc[i], first, last);
    t.wfirst[i] = next;
    for (std::int32_t p = first; p <= last; ++p) {
      float x = 0.0f;
      float z = 0.0f;
      services::io_must(services::read_direct(kPointChannel, p, {x, z}), kPointChannel);
      store_window_point(next, x, z);
      ++next;
    }
    t.wlast[i] = next - 1;
    t.wpos[i] = t.wfirst[i];
  }
  window_limit(next);
}

void load_window(std::int32_t line, float c, std::int32_t nlines, float band) {
  const HeldLines& held = held_lines();
  if (!held.holds(nlines) || !held.holds(1)) {
    load_window_plain(line, c, nlines, band);
    return;
  }
  CornerTables& t = corner_tables();
  // The window's ends carried from line to line: each line looks only at the
  // line records that its ends moved over.
  static WindowScan* scan = new WindowScan();
  const WindowEnds ends = scan->next(line, nlines, c - band, c + band,
                                     [&held](std::int32_t j) { return held.c[static_cast<std::size_t>(j)]; });
  const std::int32_t lo = ends.lo;
  const std::int32_t hi = ends.hi;
  t.nwin = (lo == 0 || hi < lo) ? 0 : hi - lo + 1;
  table_check("window lines", kWindowLines, t.nwin);

  // The window's lines are consecutive records, so their points follow one
  // another in the held points: window point j is held point base + j.
  std::int32_t next = 1;
  const std::int32_t base = t.nwin > 0 ? held.first[static_cast<std::size_t>(lo)] - 1 : 0;
  for (std::int32_t i = 1; i <= t.nwin; ++i) {
    const auto j = static_cast<std::size_t>(lo + i - 1);
    t.wc[i] = held.c[j];
    t.wfirst[i] = next;
    if (held.last[j] >= held.first[j]) next += held.last[j] - held.first[j] + 1;
    t.wlast[i] = next - 1;
    t.wpos[i] = t.wfirst[i];
  }
  t.vx = held.x.data() + base;
  t.vz = held.z.data() + base;
  // Window points from kWindowPoints on are written to the overflow file
  // under their numbers, as a window built point by point leaves it.
  for (std::int32_t j = kWindowPoints; j < next; ++j) {
    services::io_must(services::write_direct(kOverflowChannel, j, {t.vx[j], t.vz[j]}), kOverflowChannel);
  }
  window_limit(next);
}

void resample_line(const float* xs, const float* zs, std::int32_t n, float step, float top) {
  CornerTables& t = corner_tables();
  t.ns = 0;
  if (n < 1) return;
  t.ns = 1;
  t.sx[1] = xs[1];
  t.sz[1] = zs[1];
  t.mark[1] = 1;
  for (std::int32_t k = 1; k < n; ++k) {
    const float dx = xs[k + 1] - xs[k];
    const float dz = zs[k + 1] - zs[k];
    std::int32_t m = 1;
    if (zs[k] < top && zs[k + 1] < top) {
      const float parts = std::sqrt(dx * dx + dz * dz) / step;
      if (!(parts < static_cast<float>(kSamples))) table_check("samples", kSamples, kSamples + 1);
      m = static_cast<std::int32_t>(parts) + 1;
    }
    table_check("samples", kSamples, t.ns + m);
    for (std::int32_t s = 1; s <= m; ++s) {
      ++t.ns;
      if (s == m) {
        t.sx[t.ns] = xs[k + 1];
        t.sz[t.ns] = zs[k + 1];
        t.mark[t.ns] = 1;
      } else {
        const float f = static_cast<float>(s) / static_cast<float>(m);
        t.sx[t.ns] = xs[k] + dx * f;
        t.sz[t.ns] = zs[k] + dz * f;
        t.mark[t.ns] = 0;
      }
    }
  }
  for (std::int32_t i = 1; i <= t.ns; ++i) {
    if (i <= 4 || i > t.ns - 4) t.mark[i] = 1;
    t.flag[i] = 0;
    t.angle[i] = 0.0f;
  }
}

void write_line(float c, float top) {
  CornerTables& t = corner_tables();
  services::io_must(services::write_record(kOutputChannel, {c}), kOutputChannel);
  bool in_run = false;
  bool ended = false;
  for (std::int32_t i = 1; i <= t.ns; ++i) {
    if (t.sz[i] >= top) t.flag[i] = 0;
    if (t.flag[i] == 0) {
      if (in_run) {
        in_run = false;
        ended = true;
      }
      continue;
    }
    if (!in_run) {
      if (ended) {
        services::io_must(services::write_record(kOutputChannel, {t.sx[i - 1], kLineEnd}), kOutputChannel);
      }
      in_run = true;
    }
    if (t.mark[i] != 0) {
      services::io_must(services::write_record(kOutputChannel, {t.sx[i], t.sz[i]}), kOutputChannel);
    }
  }
  services::io_must(services::write_record(kOutputChannel, {kLineEnd, kLineEnd}), kOutputChannel);
}


namespace {

/// The program's version line; it has no identity block and no error trace.
const char* const kVersionLine = "cornerpick version 2.6 of 7/12/96";

/// Line and text of the journal and the console.
void journal(std::string_view line) {
  services::io_must(services::write_line(kJournalChannel, line), kJournalChannel);
}

/// A run that cannot start: the message on the console, an output left by an
/// earlier run removed when asked (it would pass for this run's), then the
/// stop (status 0).
[[noreturn]] void refuse(const std::string& message, bool remove_output) {
  if (!message.empty()) console(message);
  if (remove_output) (void)services::os::remove_file(resolved("$TMP/outil.usi"));
  services::stop();
}

}  // namespace

int run_cornerpick() {
  (void)kVersionLine;
  CornerTables& t = corner_tables();

  // Option switch.
  std::int32_t flag = 0;
  services::fexist("?CFG/pardv", flag);
  t.pardv = flag == 1;

  // Parameters in the 100-line layout, tested before any output is made:
  // without them the tool number is 0, whose parallel-line file would be
  // the output itself.
  static float rdata[calclib::kParamCount];
  static char texts[calclib::kParamCount * calclib::kParamTextLen];
  calclib::set_param_layout(calclib::ParamLayout::Lines100);
  calclib::liparam(rdata, texts, calclib::kParamTextLen);
  if (rdata[0] == 0.0f) {
    refuse(" cornerpick: parameter file " + resolved("$TMP/outil.par") + " missing or damaged (value 1 is 0)", true);
  }
  // The tool number names the input file: a value no integer holds is
  // refused here rather than converted.
  std::int32_t tool = 0;
  if (!calclib::checked_int(rdata[1], tool)) {
    refuse(" cornerpick: tool number out of range in parameter 2: " + services::free_real_text(rdata[1]), true);
  }
  float top = rdata[17];
  const float r5 = rdata[4];
  const float p6 = rdata[5];
  t.p7 = rdata[6];
  const std::string output = services::tool_file_path(0, ".usi");
  if (services::tool_file_path(tool, ".usi") == output) {
    refuse(" cornerpick: the parallel-line file of tool " + std::to_string(tool) + " is the output " + output, false);
  }

  // Input header; the radius and the band must be lengths.
  ouvusi(tool);
  float h = 0.0f;
  std::int32_t header_int = 0;
  services::io_must(services::read_record(kInputChannel, {h, header_int}), kInputChannel);
  const RunConstants k = derive_constants(r5, p6, h);
  if (!(k.r > 0.0f) || !(k.band > 0.0f)) {
    const std::vector<services::Out> values = {"cornerpick: radius and band must be greater than 0:", k.r, k.band};
    for (const std::string& line : services::free_format_lines(values)) console(line);
    refuse({}, true);
  }

  // Output, scratch files, journal; the header copied to the output.
  std::int32_t status = 0;
  services::openuf(kOutputChannel, "$TMP/outil.usi", 2, status);
  services::io_must(services::channel_rewind(kOutputChannel), kOutputChannel);

  open_scratch(kLineChannel, "$TMP/cornerpick1.tmp", 16);
  open_scratch(kPointChannel, "$TMP/cornerpick2.tmp", 8);
  open_scratch(kOverflowChannel, "$TMP/cornerpick3.tmp", 8);

  services::opensq(kJournalChannel, "$TMP/journal", 2, status);
  services::io_must(services::write_record(kOutputChannel, {h, header_int}), kOutputChannel);

  // Safety height.
  float zsafe = 0.0f;
  std::int32_t found = 0;
  const std::int32_t unit = services::freeunit();
  calclib::lizsec(unit, tool, zsafe, found);
  // A .zma converted into key 41 that could not be stored ends the run with the file named.
  if (!calclib::safety_store_failure().empty()) {
    services::runtime_failure("on storing the safety height: " + calclib::safety_store_failure());
  }
  if (found == 1) top = zsafe + 2.0f * rdata[19];
  t.top = top;

  services::FixedText<calclib::kTextWidth> text;
  std::int32_t length = 0;
  const std::int32_t journal_text = 37;
  calclib::chtxtg(journal_text, text.data(), text.size(), length);
  journal(" ");
  journal(text.view());
  journal(" ");

  t.lift = k.lift;
  t.band = k.band;
  t.r2 = k.r2;

  std::int32_t nlines = 0;
  decusi(nlines, top);

  const std::int32_t console_text = 36;
  calclib::chtxtg(console_text, text.data(), text.size(), length);
  console(" ");
  console(" " + std::string(text.view().substr(0, static_cast<std::size_t>(length))));
  console(" ");
  const std::int32_t zero = 0;
  services::progress_count(nlines, zero);

  LinePoints& pts = line_points();
  for (std::int32_t line = 1; line <= nlines; ++line) {
    float c = 0.0f;
    std::int32_t first = 0;
    std::int32_t last = 0;
    line_record(line, c, first, last);
    t.c = c;
    t.has_sides = line > 1 && line < nlines;
    t.nwin = 0;
    if (t.has_sides) {
      load_line(line - 1, t.prev.x, t.prev.z, t.prev.n);
      load_line(line + 1, t.next.x, t.next.z, t.next.n);
      load_window(line, c, nlines, t.band);
    }
    services::progress_count(nlines, line);

    std::int32_t n = 0;
    load_line(line, pts.x, pts.z, n);
    if (n == 0) continue;
    resample_line(pts.x, pts.z, n, k.step, top);

    reset_positions();
    test_along_line();
    test_cross_profile();
    apply_run_rules();
    widen_runs();
    write_line(c, top);
  }

  console(std::string(71, ' '));
  console(std::string(51, ' '));
  return 0;
}


}  // namespace cornerpick
