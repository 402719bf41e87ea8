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
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "programs/cornerpick/concavity.h"
#include "programs/cornerpick/window_scan.h"
#include "services/bytes.h"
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
#include "services/workers.h"

// The safety height is read through the tool journal, once its unit is
// part of the tree.
#include "calclib/levels.h"
#include "calclib/maths.h"
#include "calclib/params.h"
#include "calclib/texts.h"

namespace cornerpick {

namespace {

// Splits a path of parallel lines into direct-access scratch records, then resamples the lines one
// at a time, has them tested and writes the samples that stay flagged. The split must finish
// first, because a line is tested against its neighbours and a window of lines on both sides,
// fetched by line number. The stages hand data on through the shared module table: loading and
// resampling fill it, the tests set flags and marks, and writing reads both. The height limit is
// settled before the split, since the split already alters heights near it.
constexpr float kLineEnd = 99999.0f;
constexpr float kPassOver = 90000.0f;
constexpr std::int32_t kNameLen = 200;

// The 10 passed to tabcheck is the length of kName, so the two must change together.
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

/// The held tables as workers read them: their first elements (numbered
/// from 1 as HeldLines'), copied once so that a worker never reads the
/// tables' ends that the split moves on.
struct HeldView {
  const float* c = nullptr;
  const std::int32_t* first = nullptr;
  const std::int32_t* last = nullptr;
  const float* x = nullptr;
  const float* z = nullptr;
  const std::int32_t* untame = nullptr;
  const float* peak = nullptr;
  /// Every line from lo to hi is tame.
  bool tame(std::int32_t lo, std::int32_t hi) const { return untame[hi] == untame[lo - 1]; }
};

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
  // Lines 1 .. j that are not tame (held_line_tame), at j.
  std::vector<std::int32_t> untame;
  // The running peak of the coordinates of lines 1 .. j (running_peak), at
  // j; held for a split that feeds the line loop only.
  std::vector<float> peak;
  void clear() {
    held = false;
    c.assign(1, 0.0f);
    first.assign(1, 0);
    last.assign(1, 0);
    x.assign(1, 0.0f);
    z.assign(1, 0.0f);
    untame.assign(1, 0);
    peak.assign(1, -std::numeric_limits<float>::infinity());
  }
  bool holds(std::int32_t line) const { return held && line >= 1 && static_cast<std::size_t>(line) < c.size(); }
  HeldView view() const {
    return {c.data(), first.data(), last.data(), x.data(), z.data(), untame.data(), peak.data()};
  }
};

HeldLines& held_lines() {
  static HeldLines* h = new HeldLines();
  return *h;
}

/// The split as the workers of the line loop see it while the calling
/// thread still splits: lines 1 .. `lines` are held and stay where they are
/// (the held tables have room for the whole input, so that they are not
/// moved while they grow). A split that would pass that room, or an end of
/// the process, first closes the feed: the workers then hand back what they
/// have not done and stop reading the held lines before the split goes on.
class SplitFeed {
 public:
  /// Lines between two counts that the workers are shown.
  static constexpr std::int32_t kEvery = 32;

  void open() {
    lines_.store(0);
    ended_.store(false);
    closed_.store(false);
    readers_.store(0);
    active_.store(true);
  }

  /// The calling thread: lines 1 .. n are held (shown every kEvery lines).
  void held(std::int32_t n) {
    if (n % kEvery == 0) lines_.store(n);
  }
  /// The calling thread: the split is over, with n lines.
  void end(std::int32_t n) {
    lines_.store(n);
    ended_.store(true);
  }

  /// The calling thread, and the end of the process: no worker reads the
  /// held lines once this returns.
  void close() {
    if (!active_.load()) return;
    closed_.store(true);
    while (readers_.load() != 0) std::this_thread::yield();
  }
  /// The calling thread once the loop is over.
  void finish() {
    close();
    active_.store(false);
  }

  /// A worker before it reads held lines: false when the feed is closed.
  bool enter() {
    readers_.fetch_add(1);
    if (!closed_.load()) return true;
    readers_.fetch_sub(1);
    return false;
  }
  void leave() { readers_.fetch_sub(1); }

  bool closed() const { return closed_.load(std::memory_order_relaxed); }

  /// The calling thread, before it shows the first line: where the held
  /// tables lie while the feed is open.
  void set_view(const HeldView& v) { view_ = v; }
  /// A worker, once a line is shown.
  const HeldView& view() const { return view_; }

  /// A worker: the lines shown, once more than `seen` are, the split is
  /// over or the feed is closed; `all` is then whether the split is over
  /// (the count being every line). A worker ahead of the split looks again
  /// after a pause, so that the split is never slowed by waking workers.
  std::int32_t wait_past(std::int32_t seen, bool& all) {
    while (lines_.load() <= seen && !ended_.load() && !closed_.load()) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    all = ended_.load();
    return lines_.load();
  }

 private:
  // What the calling thread writes and what the workers write on cache
  // lines of their own.
  alignas(64) std::atomic<std::int32_t> lines_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> active_{false};
  HeldView view_;
  alignas(64) std::atomic<std::int32_t> readers_{0};
};

SplitFeed& split_feed() {
  static SplitFeed* f = new SplitFeed();
  return *f;
}

// Runs before the workers are joined (registered after them): a worker
// waiting for lines that an ending split will never hold lets go.
void close_split_feed() { split_feed().close(); }

}  // namespace

// With r5 = 10, p6 = 3 and h = 1, r is 9, r2 is 81, lift is 1 and band is 18 + 6 - 20 = 4, which
// equals 2(p6 - h). With p6 = 0, r is first raised to at least 2, then lift is r and band is 2r.
RunConstants derive_constants(float r5, float p6, float h) {
  RunConstants k;
  k.r = r5 - h;
  if (k.r < 2.0f && p6 == 0.0f) k.r = 2.0f;
  k.lift = p6 != 0.0f ? 1.0f : k.r;
  k.band = 2.0f * k.r;
  if (p6 != 0.0f) k.band = k.band + 2.0f * p6 - 2.0f * r5;
  k.r2 = k.r * k.r;
  if (k.r >= 2.0f) {
    // The step is the chord of a circle of radius r whose middle lies 0.02 inside the arc: r = 9
    // gives 2 * sqrt(81 - 80.6404), about 1.2. The cap of 2 takes over from a radius of about 25.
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

namespace {

/// Input records that the held tables make room for, from the input's size:
/// at most a point record in every ten bytes, a line (its start and end
/// records) in every sixteen; 0 when the size is not known.
struct SplitRoom {
  std::size_t points = 0;
  std::size_t lines = 0;
};

SplitRoom split_room() {
  SplitRoom room;
  services::os::FileIdentity input;
  if (!services::os::file_identity(services::channel_name(kInputChannel), input) && input.size > 0) {
    room.points = static_cast<std::size_t>(input.size / 10 + 1);
    room.lines = static_cast<std::size_t>(input.size / 16 + 1);
  }
  return room;
}

std::size_t g_room_for_tests = 0;

/// decusi; with a feed, the held lines are shown to it as they are split,
/// and it is closed before a held table would move.
void split_lines(std::int32_t& nlines, float top, SplitFeed* feed) {
  HeldLines& held = held_lines();
  held.clear();
  nlines = 0;
  std::int32_t points = 0;
  // A line's points are read whole, then written, so that each channel is
  // called over a run of records. A read that fails, or a value that is not
  // a number (whose comparison traps), first finds the points read before
  // it written, as when each point is written once read.
  std::int32_t written = 0;
  std::string bytes;   // the records of a run as the file holds them: x and z as 4-byte floats
  auto write_points = [&held, &written, &points, &bytes] {
    if (points > written) {
      bytes.resize(static_cast<std::size_t>(points - written) * 8);
      auto* w = reinterpret_cast<unsigned char*>(bytes.data());
      auto j = static_cast<std::size_t>(written) + 1;
      const auto last = static_cast<std::size_t>(points);
#if defined(__SSE2__)
      // x86 holds floats least significant byte first, as the file does:
      // four points' x and z interleaved are their four records.
      for (; j + 3 <= last; j += 4, w += 32) {
        const __m128 x = _mm_loadu_ps(held.x.data() + j);
        const __m128 z = _mm_loadu_ps(held.z.data() + j);
        _mm_storeu_ps(reinterpret_cast<float*>(w), _mm_unpacklo_ps(x, z));
        _mm_storeu_ps(reinterpret_cast<float*>(w + 16), _mm_unpackhi_ps(x, z));
      }
#endif
      for (; j <= last; ++j, w += 8) {
        services::put_f32le(w, held.x[j]);
        services::put_f32le(w + 4, held.z[j]);
      }
      services::io_must(services::write_direct_records(kPointChannel, written + 1, bytes, 8), kPointChannel);
    }
    written = points;
  };
  const bool top_nan = std::isnan(top);
  // Room for every point record the input can hold, so that the held points
  // are not moved while they grow; for a feed, room for every line too.
  SplitRoom room = split_room();
  if (g_room_for_tests != 0) {
    room.points = room.lines = g_room_for_tests;
    held = HeldLines();
    held.clear();
  }
  held.x.reserve(room.points);
  held.z.reserve(room.points);
  if (feed != nullptr) {
    for (auto* v : {&held.first, &held.last, &held.untame}) v->reserve(room.lines + 1);
    held.c.reserve(room.lines + 1);
    held.peak.reserve(room.lines + 1);
    feed->set_view(held.view());
  }
  // Before a held table would move, the workers stop reading them.
  auto room_for_point = [&held, feed] {
    if (feed != nullptr && (held.x.size() == held.x.capacity() || held.z.size() == held.z.capacity())) feed->close();
  };
  for (;;) {
    float c = 0.0f;
    if (services::io_end(services::read_record(kInputChannel, {c}), kInputChannel)) break;
    if (c > kPassOver) continue;
    ++nlines;
    const std::int32_t first = points + 1;
    for (;;) {
      // The points that the read cache holds, each taken as below; one that
      // the steps below would stop at or act on otherwise is left to them.
      bool ended = false;
      services::read_record_run(kInputChannel, [&](std::string_view rec) {
        if (rec.size() < 8) return services::RunStep::Leave;
        const auto* b = reinterpret_cast<const unsigned char*>(rec.data());
        const float x = services::get_f32le(b);
        float z = services::get_f32le(b + 4);
        if (std::isnan(x) || std::isnan(z) || top_nan) return services::RunStep::Leave;
        if (x > kPassOver) {
          ended = true;
          return services::RunStep::TakeLast;
        }
        if (z > top - 1.0f) z = top + 1.0f;
        ++points;
        room_for_point();
        held.x.push_back(x);
        held.z.push_back(z);
        return services::RunStep::Take;
      });
      if (ended) break;
      float x = 0.0f;
      float z = 0.0f;
      const services::IoStatus st = services::read_record(kInputChannel, {x, z});
      if (st != services::IoStatus::Done) {
        write_points();
        services::io_must(st, kInputChannel);
      }
      if (std::isnan(x) || std::isnan(z) || top_nan) write_points();
      if (x > kPassOver) break;
      if (z > top - 1.0f) z = top + 1.0f;
      ++points;
      room_for_point();
      held.x.push_back(x);
      held.z.push_back(z);
    }
    write_points();
    services::io_must(services::write_direct(kLineChannel, nlines, {c, first, points}), kLineChannel);
    const auto from = static_cast<std::size_t>(first);
    const bool tame = held_line_tame(c, held.x.data() + from, held.z.data() + from, points - first + 1);
    if (feed != nullptr) {
      if (held.c.size() == held.c.capacity() || held.peak.size() == held.peak.capacity() ||
          held.first.size() == held.first.capacity() || held.last.size() == held.last.capacity() ||
          held.untame.size() == held.untame.capacity()) {
        feed->close();
      }
      held.peak.push_back(running_peak(held.peak.back(), c));
    }
    held.c.push_back(c);
    held.first.push_back(first);
    held.last.push_back(points);
    held.untame.push_back(held.untame.back() + (tame ? 0 : 1));
    if (feed != nullptr) feed->held(nlines);
  }
  held.held = true;
  if (feed != nullptr) feed->end(nlines);
}

}  // namespace

void decusi(std::int32_t& nlines, const float& top) { split_lines(nlines, top, nullptr); }

void set_split_room_for_tests(std::size_t records) { g_room_for_tests = records; }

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

namespace {

/// The points of held line `line` into the arrays (numbered from 1); false,
/// with nothing copied, when they are more than the arrays hold.
bool held_points(const HeldView& held, std::int32_t line, float* xs, float* zs, std::int32_t& n) {
  const auto j = static_cast<std::size_t>(line);
  const std::int32_t first = held.first[j];
  const std::int32_t last = held.last[j];
  n = last >= first ? last - first + 1 : 0;
  if (n > kLinePoints) return false;
  if (n > 0) {
    const auto from = static_cast<std::ptrdiff_t>(first);
    std::copy_n(held.x + from, n, xs + 1);
    std::copy_n(held.z + from, n, zs + 1);
  }
  return true;
}

/// The window of held lines lo .. hi (t.nwin of them) as a view of the held
/// points: the window's lines are consecutive records, so their points
/// follow one another and window point j is held point base + j. Returns the
/// window number after the last point.
std::int32_t view_window(CornerTables& t, const HeldView& held, std::int32_t lo) {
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
  t.vx = held.x + base;
  t.vz = held.z + base;
  t.tame = tame_top(t.top) && (t.nwin == 0 || held.tame(lo, lo + t.nwin - 1));
  return next;
}

std::int32_t window_size(const WindowEnds& ends) { return (ends.lo == 0 || ends.hi < ends.lo) ? 0 : ends.hi - ends.lo + 1; }

/// load_window's held path for the window's ends.
void load_held_window(const WindowEnds& ends) {
  CornerTables& t = corner_tables();
  t.nwin = window_size(ends);
  table_check("window lines", kWindowLines, t.nwin);
  const std::int32_t next = view_window(t, held_lines().view(), ends.lo);
  // Window points from kWindowPoints on are written to the overflow file
  // under their numbers, as a window built point by point leaves it.
  for (std::int32_t j = kWindowPoints; j < next; ++j) {
    services::io_must(services::write_direct(kOverflowChannel, j, {t.vx[j], t.vz[j]}), kOverflowChannel);
  }
  window_limit(next);
}

}  // namespace

void load_line(std::int32_t line, float* xs, float* zs, std::int32_t& n) {
  if (!held_lines().holds(line)) {
    load_line_plain(line, xs, zs, n);
    return;
  }
  if (!held_points(held_lines().view(), line, xs, zs, n)) table_check("line points", kLinePoints, n);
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
  // The window's ends carried from line to line: each line looks only at the
  // line records that its ends moved over.
  static WindowScan* scan = new WindowScan();
  load_held_window(scan->next(line, nlines, c - band, c + band,
                              [&held](std::int32_t j) { return held.c[static_cast<std::size_t>(j)]; }));
}

namespace {

/// resample_line into a table of the caller's; 0 when done, otherwise the
/// sample index whose table check ends the run (the samples are then
/// incomplete).
std::int32_t resample_into(CornerTables& t, const float* xs, const float* zs, std::int32_t n, float step, float top) {
  t.ns = 0;
  if (n < 1) return 0;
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
      if (!(parts < static_cast<float>(kSamples))) return kSamples + 1;
      m = static_cast<std::int32_t>(parts) + 1;
    }
    if (t.ns + m > kSamples) return t.ns + m;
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
  return 0;
}

/// The records of the current line after its start, as write_line writes
/// them, appended to bytes: kept samples with break records between runs,
/// then the line end.
void line_records(CornerTables& t, float top, std::string& bytes) {
  auto put = [&bytes](float x, float z) {
    unsigned char r[8];
    services::put_f32le(r, x);
    services::put_f32le(r + 4, z);
    bytes.append(reinterpret_cast<const char*>(r), sizeof r);
  };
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
      if (ended) put(t.sx[i - 1], kLineEnd);
      in_run = true;
    }
    if (t.mark[i] != 0) put(t.sx[i], t.sz[i]);
  }
  put(kLineEnd, kLineEnd);
}

/// A line's start record and its records after it.
void write_line_records(float c, std::string_view bytes) {
  services::io_must(services::write_record(kOutputChannel, {c}), kOutputChannel);
  services::io_must(services::write_records(kOutputChannel, bytes, 8), kOutputChannel);
}

}  // namespace

void resample_line(const float* xs, const float* zs, std::int32_t n, float step, float top) {
  const std::int32_t index = resample_into(corner_tables(), xs, zs, n, step, top);
  if (index != 0) table_check("samples", kSamples, index);
}

void write_line(float c, float top) {
  static std::string* bytes = new std::string();
  bytes->clear();
  line_records(corner_tables(), top, *bytes);
  write_line_records(c, *bytes);
}

namespace {

/// The serial loop's body for one line, on the module table.
void serial_line(std::int32_t line, std::int32_t nlines, const WindowEnds* ends, float step) {
  CornerTables& t = corner_tables();
  LinePoints& pts = line_points();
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
    if (ends != nullptr) {
      load_held_window(*ends);
    } else {
      load_window(line, c, nlines, t.band);
    }
  }
  services::progress_count(nlines, line);

  std::int32_t n = 0;
  load_line(line, pts.x, pts.z, n);
  if (n == 0) return;
  resample_line(pts.x, pts.z, n, step, t.top);

  reset_positions();
  test_along_line();
  test_cross_profile();
  apply_run_rules();
  widen_runs();
  write_line(c, t.top);
}

/// What a worker made of a line: whether it did it, whether the line has
/// points, and where its records after the line start lie in its item's.
struct LineOutput {
  bool done = false;
  bool written = false;
  std::size_t begin = 0;
  std::size_t end = 0;
};

/// What a worker made of an item's lines: the lines, and their records one
/// after the other (one text per item, so that few are made).
struct ItemSlot {
  std::vector<LineOutput> lines;
  std::string bytes;
  /// Ready for an item of `per_item` lines.
  void start(std::int32_t per_item) {
    if (lines.size() < static_cast<std::size_t>(per_item)) lines.resize(static_cast<std::size_t>(per_item));
    bytes.clear();
  }
};

/// A worker's own tables: the run's constants, the line's points.
struct WorkerTables {
  std::unique_ptr<CornerTables> t;
  std::unique_ptr<LinePoints> pts;
};

/// The serial loop's body for one line in a worker's tables, without its
/// console line and its writes; false when the line cannot be finished the
/// way the serial loop does it (a table past its capacity, a window reaching
/// the overflow file, a window that is not tame): the calling thread does
/// it then.
bool compute_line(WorkerTables& w, const HeldView& held, std::int32_t line, bool has_sides, const WindowEnds* ends,
                  float step, LineOutput& out, std::string& bytes) {
  CornerTables& t = *w.t;
  t.c = held.c[static_cast<std::size_t>(line)];
  t.has_sides = has_sides;
  t.nwin = 0;
  t.vx = nullptr;
  t.vz = nullptr;
  if (t.has_sides) {
    if (!held_points(held, line - 1, t.prev.x, t.prev.z, t.prev.n)) return false;
    if (!held_points(held, line + 1, t.next.x, t.next.z, t.next.n)) return false;
    if (ends == nullptr) return false;
    t.nwin = window_size(*ends);
    if (t.nwin > kWindowLines) return false;
    if (view_window(t, held, ends->lo) > kWindowPoints) return false;
  }
  std::int32_t n = 0;
  if (!held_points(held, line, w.pts->x, w.pts->z, n)) return false;
  out.written = n > 0;
  if (n == 0) return true;
  if (resample_into(t, w.pts->x, w.pts->z, n, step, t.top) != 0) return false;
  reset_positions(t);
  test_along_line(t);
  if (!test_cross_profile_in(t)) return false;
  apply_run_rules(t);
  widen_runs(t);
  out.begin = bytes.size();
  line_records(t, t.top, bytes);
  out.end = bytes.size();
  return true;
}

/// The workers' tables with the run's constants from the module table, for
/// `threads` workers; kept for the rest of the process (reused by a later
/// loop), so that the run does not end freeing them.
std::vector<WorkerTables>& ready_workers(std::int32_t threads) {
  const CornerTables& t = corner_tables();
  static auto* kept_workers = new std::vector<WorkerTables>();
  std::vector<WorkerTables>& workers = *kept_workers;
  if (workers.size() < static_cast<std::size_t>(threads)) workers.resize(static_cast<std::size_t>(threads));
  for (WorkerTables& w : workers) {
    if (!w.t) w.t.reset(new CornerTables);
    w.t->top = t.top;
    w.t->lift = t.lift;
    w.t->band = t.band;
    w.t->r2 = t.r2;
    w.t->p7 = t.p7;
    w.t->pardv = t.pardv;
    if (!w.pts) w.pts.reset(new LinePoints);
  }
  return workers;
}

/// Lines per item of a parallel loop over about `lines` lines, so that the
/// hand-over between threads is paid for a few dozen lines at once.
std::int32_t lines_per_item(std::int64_t lines, std::int32_t threads) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(lines / (threads * 64), 1, 32));
}

/// Whether line j's window bounds c -+ band are taken before its turn (see
/// filter_lines).
bool bounds_ahead(float c, float band) { return !std::isnan(c) && std::abs(c) <= 1e38f && band <= 1e38f; }

/// The calling thread's turn of a line of a parallel loop: the records a
/// worker made written, or the line done by the serial body.
void take_line(std::int32_t line, std::int32_t nlines, const WindowEnds* ends, float step, const ItemSlot* slot,
               std::int32_t index) {
  const LineOutput* out = slot != nullptr ? &slot->lines[static_cast<std::size_t>(index)] : nullptr;
  if (out == nullptr || !out->done) {
    serial_line(line, nlines, ends, step);
    return;
  }
  services::progress_count(nlines, line);
  if (out->written) {
    const std::string_view bytes = std::string_view(slot->bytes).substr(out->begin, out->end - out->begin);
    write_line_records(held_lines().c[static_cast<std::size_t>(line)], bytes);
  }
}

/// Thrown out of the loop of split_and_filter once its last line is taken.
struct LinesTaken {};

}  // namespace

void filter_lines(std::int32_t nlines, float step) {
  const HeldLines& held = held_lines();
  const CornerTables& t = corner_tables();
  const bool from_held = held.holds(nlines) && held.holds(1);

  // Every window's ends, carried from line to line as load_window carries
  // them; none (load_window in the line's turn) for a line whose bounds
  // c -+ band could overflow, which happens in its turn only.
  std::vector<WindowEnds> ends(static_cast<std::size_t>(std::max(nlines, 0)) + 1);
  std::vector<const WindowEnds*> ends_of(ends.size(), nullptr);
  if (from_held) {
    WindowScan scan;
    for (std::int32_t line = 2; line < nlines; ++line) {
      const auto j = static_cast<std::size_t>(line);
      const float c = held.c[j];
      if (!bounds_ahead(c, t.band)) continue;
      ends[j] = scan.next(line, nlines, c - t.band, c + t.band,
                          [&held](std::int32_t i) { return held.c[static_cast<std::size_t>(i)]; });
      ends_of[j] = &ends[j];
    }
  }

  const std::int32_t threads = services::worker_threads();
  if (!from_held || threads < 2 || nlines < 2) {
    for (std::int32_t line = 1; line <= nlines; ++line) serial_line(line, nlines, ends_of[static_cast<std::size_t>(line)], step);
    return;
  }

  // The items' slots are kept for the rest of the process, as the workers'
  // tables are.
  static auto* kept_slots = new std::vector<ItemSlot>();
  std::vector<WorkerTables>& workers = ready_workers(threads);
  // Items of several lines; a line a worker cannot do is left to the
  // calling thread alone, an item whose compute raised a floating-point
  // exception whole.
  const std::int32_t per_item = lines_per_item(nlines, threads);
  const std::int64_t items = (nlines + per_item - 1) / per_item;
  const std::int64_t ahead = 16 * static_cast<std::int64_t>(threads);
  std::vector<ItemSlot>& slots = *kept_slots;
  if (slots.size() < static_cast<std::size_t>(ahead)) slots.resize(static_cast<std::size_t>(ahead));
  const std::thread::id caller = std::this_thread::get_id();
  const HeldView view = held.view();
  auto lines_of = [&](std::int64_t item, std::int32_t& from, std::int32_t& to) {
    from = static_cast<std::int32_t>(item * per_item + 1);
    to = std::min<std::int32_t>(from + per_item - 1, nlines);
  };
  services::ordered_parallel(
      items, ahead,
      [&](std::int64_t item, std::int32_t worker) {
        // On the calling thread (no worker could start) the serial body
        // does the lines, with its floating-point traps.
        if (std::this_thread::get_id() == caller) return false;
        ItemSlot& slot = slots[static_cast<std::size_t>(item % ahead)];
        slot.start(per_item);
        WorkerTables& w = workers[static_cast<std::size_t>(worker)];
        std::int32_t from = 0;
        std::int32_t to = 0;
        lines_of(item, from, to);
        for (std::int32_t line = from; line <= to; ++line) {
          LineOutput& out = slot.lines[static_cast<std::size_t>(line - from)];
          out.done = compute_line(w, view, line, line > 1 && line < nlines, ends_of[static_cast<std::size_t>(line)], step,
                                  out, slot.bytes);
        }
        return true;
      },
      [&](std::int64_t item, bool done) {
        const ItemSlot* slot = done ? &slots[static_cast<std::size_t>(item % ahead)] : nullptr;
        std::int32_t from = 0;
        std::int32_t to = 0;
        lines_of(item, from, to);
        for (std::int32_t line = from; line <= to; ++line) {
          take_line(line, nlines, ends_of[static_cast<std::size_t>(line)], step, slot, line - from);
        }
      });
}

void split_and_filter(float top, float step, const std::function<void(std::int32_t nlines)>& split_done) {
  // Inputs of up to 256 MB (room for every line is made ahead).
  constexpr std::size_t kMostLines = std::size_t{1} << 24;
  const std::int32_t threads = services::worker_threads();
  const SplitRoom room = split_room();
  if (threads < 2 || room.lines == 0 || room.lines > kMostLines) {
    std::int32_t nlines = 0;
    decusi(nlines, top);
    split_done(nlines);
    filter_lines(nlines, step);
    return;
  }

  // Item 0 is the split, on the calling thread; item k > 0 holds lines
  // (k - 1) * per_item + 1 onwards, which a worker computes once the lines
  // it reads are split: the line after it (whether the line has sides, its
  // neighbour) and the first line above its window (or every line). The
  // items run to the most lines the input can hold; the loop is left once
  // the last line is taken.
  const HeldLines& held = held_lines();
  SplitFeed& feed = split_feed();
  std::vector<WorkerTables>& workers = ready_workers(threads);
  const std::int32_t per_item = lines_per_item(static_cast<std::int64_t>(room.lines), threads);
  const std::int64_t items = 1 + (static_cast<std::int64_t>(room.lines) + per_item - 1) / per_item;
  const std::int64_t ahead = std::min<std::int64_t>(items, 2048);
  static auto* kept_slots = new std::vector<ItemSlot>();
  std::vector<ItemSlot>& slots = *kept_slots;
  if (slots.size() < static_cast<std::size_t>(ahead)) slots.resize(static_cast<std::size_t>(ahead));
  const std::thread::id caller = std::this_thread::get_id();
  const float band = corner_tables().band;
  std::int32_t nlines = 0;   // once item 0 is taken
  auto first_of = [per_item](std::int64_t item) { return static_cast<std::int32_t>((item - 1) * per_item + 1); };

  feed.open();
  struct Finish {
    SplitFeed& feed;
    ~Finish() { feed.finish(); }
  } finish{feed};
  try {
    services::ordered_parallel(
        items, ahead,
        [&](std::int64_t item, std::int32_t worker) {
          // The split, and on the calling thread (no worker could start)
          // every line, are done in their turn.
          if (item == 0 || std::this_thread::get_id() == caller) return false;
          if (!feed.enter()) return false;
          struct Leave {
            SplitFeed& feed;
            ~Leave() { feed.leave(); }
          } leave{feed};
          ItemSlot& slot = slots[static_cast<std::size_t>(item % ahead)];
          slot.start(per_item);
          WorkerTables& w = workers[static_cast<std::size_t>(worker)];
          const std::int32_t from = first_of(item);
          bool all = false;        // every line is split: `seen` is their count
          std::int32_t seen = 0;   // lines known to be split
          HeldView view;
          for (std::int32_t line = from; line < from + per_item; ++line) {
            while (seen <= line && !all) {
              seen = feed.wait_past(seen, all);
              if (feed.closed()) return false;
            }
            if (line > seen) break;   // past the last line
            if (view.c == nullptr) view = feed.view();
            const bool has_sides = line > 1 && line < seen;
            WindowEnds e;
            const WindowEnds* ends = nullptr;
            const float c = view.c[line];
            if (has_sides && bounds_ahead(c, band)) {
              const float low = c - band;
              const float high = c + band;
              while (!window_ends_from_peaks(view.peak, seen, all, low, high, e)) {
                seen = feed.wait_past(seen, all);
                if (feed.closed()) return false;
              }
              ends = &e;
            }
            LineOutput& out = slot.lines[static_cast<std::size_t>(line - from)];
            out.done = compute_line(w, view, line, has_sides, ends, step, out, slot.bytes);
          }
          return true;
        },
        [&](std::int64_t item, bool done) {
          if (item == 0) {
            // Workers waiting for lines that an ending split never holds let
            // go before they are joined.
            services::exit_register_first(close_split_feed);
            split_lines(nlines, top, &feed);
            split_done(nlines);
            if (nlines == 0) throw LinesTaken{};
            return;
          }
          const ItemSlot* slot = done ? &slots[static_cast<std::size_t>(item % ahead)] : nullptr;
          const std::int32_t from = first_of(item);
          const std::int32_t to = std::min(from + per_item - 1, nlines);
          for (std::int32_t line = from; line <= to; ++line) {
            // The window's ends for a line done in its turn.
            WindowEnds e;
            const WindowEnds* ends = nullptr;
            const float c = held.c[static_cast<std::size_t>(line)];
            const bool worked = slot != nullptr && slot->lines[static_cast<std::size_t>(line - from)].done;
            if (!worked && line > 1 && line < nlines && bounds_ahead(c, band)) {
              (void)window_ends_from_peaks(held.peak.data(), nlines, true, c - band, c + band, e);
              ends = &e;
            }
            take_line(line, nlines, ends, step, slot, line - from);
          }
          if (to >= nlines) throw LinesTaken{};
        });
  } catch (const LinesTaken&) {
    // Every line is taken.
  }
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

  split_and_filter(top, k.step, [&text, &length](std::int32_t nlines) {
    const std::int32_t console_text = 36;
    calclib::chtxtg(console_text, text.data(), text.size(), length);
    console(" ");
    console(" " + std::string(text.view().substr(0, static_cast<std::size_t>(length))));
    console(" ");
    const std::int32_t zero = 0;
    services::progress_count(nlines, zero);
  });

  console(std::string(71, ' '));
  console(std::string(51, ' '));
  return 0;
}


}  // namespace cornerpick
