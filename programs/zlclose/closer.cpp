// The contour closer's run and its final closing of the pieces that the
// chaining passes left.
#include "programs/zlclose/closer.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "programs/zlclose/chaining.h"
#include "programs/zlclose/corners.h"
#include "programs/zlclose/export.h"
#include "services/bytes.h"
#include "services/channels.h"
#include "services/environ.h"
#include "services/field.h"
#include "services/fichfuns.h"
#include "services/platform.h"
#include "services/workers.h"

#include "calclib/maths.h"
#include "calclib/polygons.h"
#include "calclib/texts.h"
#include "services/progress.h"
#include "services/trterror.h"

namespace zlclose {

namespace {

// The name of a level's file: prefix, the level's digits, ".tmp".
void level_name(const char* base, std::int32_t N, char* name, std::int32_t name_len) {
  if (N < 1 || N > kMaxLevel) {
    services::field_set(name, name_len, "");
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "$TMP/%s%d.tmp", base, static_cast<int>(N));
  services::field_set(name, name_len, text);
}


using services::In;
using services::IoStatus;
using services::kConsoleOutput;
using services::Out;

// Width of the piece file name handed to the passes.
constexpr std::int32_t kPieceNameLen = 200;
// Fourth value of an opt02 that asks for no journal.
constexpr std::int32_t kNoJournal = 999;
// Turning-sense sampling of a closed run.
constexpr float kSenseStep = 0.2f;
// Least inscribed radius of a kept run, in D: counter-clockwise, clockwise.
constexpr float kLeastRadiusCcw = 8.0f;
constexpr float kLeastRadiusCw = 2.0f;
// How far from the start point a closing point may lie, in D.
constexpr float kCloseReach = 2.0f;
// A run closes with more than this many points, or from kClosableLeast points
// when its length passes kClosableLength.
constexpr std::int32_t kClosableCount = 10;
constexpr std::int32_t kClosableLeast = 4;
constexpr float kClosableLength = 10.0f;
// General message texts: the closer's title, and a run that cannot close.
constexpr std::int32_t kTitleText = 178;
constexpr std::int32_t kUnclosableText = 41;

// The run's own tables.
struct RunState {
  bool nobord = false;
  bool con3d = false;
  std::int32_t min_open = 4;   // least points of a contour written open
  std::int32_t journal = 0;    // 0 no journal, 1 asked, 2 open
  std::int32_t journal_ch = 0;
  std::int32_t nres = 0;
  std::vector<float> xr, yr, zr;
};

RunState& run_state() {
  static RunState* r = new RunState;
  return *r;
}

bool exists(std::string_view name) {
  std::int32_t flag = 0;
  services::fexist(name, flag);
  return flag == 1;
}

std::string general_text(std::int32_t n) {
  char text[calclib::kTextWidth];
  std::int32_t len = 0;
  calclib::chtxtg(n, text, calclib::kTextWidth, len);
  return std::string(text, static_cast<std::size_t>(std::clamp(len, 0, calclib::kTextWidth)));
}

float dist2(float ax, float ay, float bx, float by) {
  float d = 0.0f;
  calclib::dist3d(ax, ay, 0.0f, bx, by, 0.0f, d);
  return d;
}

void write_end(std::int32_t ch) { write_contour_record(ch, kEndValue, kEndValue, kEndValue, kLevelEnd); }

void write_point(std::int32_t ch, float x, float y, float z, std::int32_t N) { write_contour_record(ch, x, y, z, N); }

// Residue points of one framed file appended to the list.
void read_residue(std::string_view name) {
  RunState& r = run_state();
  const std::int32_t ch = services::freeunit();
  std::int32_t status = 0;
  services::openuf(ch, name, 1, status);
  if (status != 0) return;
  while (r.nres < kResidueCapacity) {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    if (services::read_record(ch, {In(x), In(y), In(z)}) != IoStatus::Done) break;
    const auto u = static_cast<std::size_t>(r.nres);
    r.xr[u] = x;
    r.yr[u] = y;
    r.zr[u] = z;
    ++r.nres;
  }
  (void)services::channel_close(ch);
}

// Text 41 on the console and in the journal, then the orderly stop.
[[noreturn]] void unclosable() {
  RunState& r = run_state();
  const std::string text = general_text(kUnclosableText);
  (void)services::write_free(kConsoleOutput, {text});
  if (r.journal == 2) {
    (void)services::write_formatted(r.journal_ch, "(a)", {text});
    (void)services::channel_close(r.journal_ch);
  }
  services::trace_stop("KVDEC2 - zlclose");
}

// One run of the final closing: written closed, written open or dropped.
void close_run(std::int32_t nivch, std::int32_t N, std::vector<float>& x, std::vector<float>& y,
               std::vector<float>& z, float L) {
  RunState& r = run_state();
  const float D = closer_state().D;
  auto n = static_cast<std::int32_t>(x.size());
  const bool closable = n > kClosableCount || (n >= kClosableLeast && L > kClosableLength);
  if (!closable || r.nobord) {
    if (n < r.min_open) return;
    write_end(nivch);
    for (std::size_t i = 0; i < x.size(); ++i) write_point(nivch, x[i], y[i], z[i], N);
    write_end(nivch);
    return;
  }
  // The centre search works in calclib's own tables: the calling thread's.
  if (recording()) {
    recording_abort();
    return;
  }
  x.push_back(x[0]);
  y.push_back(y[0]);
  z.push_back(z[0]);
  ++n;
  float step = kSenseStep;
  std::int32_t sens = 0;
  calclib::senscont(n, x.data(), y.data(), step, sens);
  float xc = 0.0f, yc = 0.0f, radius = 0.0f;
  calclib::ptcentr(n, x.data(), y.data(), xc, yc, radius);
  if ((sens == 1 && radius < kLeastRadiusCcw * D) || (sens == -1 && radius < kLeastRadiusCw * D)) return;

  const float z1 = z[0];
  auto at = [](const std::vector<float>& v, std::int32_t i) { return v[static_cast<std::size_t>(i - 1)]; };
  // The start point projected on one of the last segments.
  for (std::int32_t k = n; k >= std::max(n - 5, 2); --k) {
    std::int32_t found = 0;
    float qx = 0.0f, qy = 0.0f, qz = 0.0f;
    calclib::projseg(found, at(x, 1), at(y, 1), 0.0f, at(x, k), at(y, k), 0.0f, at(x, k - 1), at(y, k - 1), 0.0f, qx,
                     qy, qz);
    if (found == 1 && dist2(qx, qy, at(x, 1), at(y, 1)) < kCloseReach * D) {
      write_end(nivch);
      for (std::int32_t i = 1; i <= k - 1; ++i) write_point(nivch, at(x, i), at(y, i), at(z, i), N);
      write_point(nivch, qx, qy, z1, N);
      write_point(nivch, at(x, 1), at(y, 1), z1, N);
      write_end(nivch);
      return;
    }
  }
  // The end point projected on one of the first segments.
  for (std::int32_t j = 1; j <= std::min(n - 1, 5); ++j) {
    std::int32_t found = 0;
    float qx = 0.0f, qy = 0.0f, qz = 0.0f;
    calclib::projseg(found, at(x, n), at(y, n), 0.0f, at(x, j), at(y, j), 0.0f, at(x, j + 1), at(y, j + 1), 0.0f, qx,
                     qy, qz);
    if (found == 1 && dist2(qx, qy, at(x, n), at(y, n)) < kCloseReach * D) {
      write_end(nivch);
      write_point(nivch, qx, qy, z1, N);
      for (std::int32_t i = j; i <= n - 1; ++i) write_point(nivch, at(x, i), at(y, i), at(z, i), N);
      write_point(nivch, at(x, n), at(y, n), z1, N);
      write_point(nivch, qx, qy, z1, N);
      write_end(nivch);
      return;
    }
  }
  // A worker's level goes back to the calling thread, which stops there.
  if (recording()) {
    recording_abort();
    return;
  }
  unclosable();
}

// The journal asked for opens at the first final closing that reads its file.
void open_journal_if_asked() {
  RunState& r = run_state();
  if (r.journal != 1) return;
  r.journal = 2;
  r.journal_ch = services::freeunit();
  std::int32_t js = 0;
  services::opensq(r.journal_ch, "$TMP/journal.tmp", 2, js);
  if (js != 0) r.journal = 0;
}

// The final closing of level N: every run the passes left, closed or open.
void final_closing(std::int32_t N, std::string_view plan, std::int32_t nivch) {
  std::vector<PieceRecord> records;
  if (!read_piece_records(plan, records)) return;
  if (!recording()) open_journal_if_asked();
  std::vector<float> x, y, z;
  float L = 0.0f;
  for (std::size_t i = 0;; ++i) {
    const bool done = i < records.size();
    const float px = done ? records[i].x : 0.0f, py = done ? records[i].y : 0.0f;
    const float pz = done ? records[i].z : 0.0f;
    if (!done || px >= kBreakX) {
      // A file cut after its last point ends its last run as a break does.
      if (!x.empty()) close_run(nivch, N, x, y, z, L);
      if (recording_aborted()) return;
      x.clear();
      y.clear();
      z.clear();
      L = 0.0f;
      if (!done) break;
      continue;
    }
    if (!x.empty()) L += dist2(x.back(), y.back(), px, py);
    x.push_back(px);
    y.push_back(py);
    z.push_back(pz);
  }
}

// Levels are computed on workers in blocks; blocks computed ahead of the one
// being done (which is also the most workers a run uses).
constexpr std::int64_t kBlockLevels = 8;
constexpr std::int64_t kBlocksAhead = 4;

// What a worker recorded of a level: the host file's records, the contour
// records of the passes and then of the final closing, and the piece file
// as the level leaves it.
struct LevelSlot {
  std::vector<PieceRecord> input;
  std::string niv;
  std::size_t pass_bytes = 0;
  std::vector<PieceRecord> kept;
  bool kept_dirty = false;
  bool done = false;   // recorded whole
};

bool same_records(const std::vector<PieceRecord>& a, const std::vector<PieceRecord>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PieceRecord& p, const PieceRecord& q) {
    return std::bit_cast<std::uint32_t>(p.x) == std::bit_cast<std::uint32_t>(q.x) &&
           std::bit_cast<std::uint32_t>(p.y) == std::bit_cast<std::uint32_t>(q.y) &&
           std::bit_cast<std::uint32_t>(p.z) == std::bit_cast<std::uint32_t>(q.z) && p.v == q.v;
  });
}

// Larger host files are read by the calling thread only.
constexpr std::int64_t kLargestRecordedFile = std::int64_t{64} << 20;

// A host piece file read on a worker without a channel: a framed file of
// 16-byte records and its end byte, nothing else. False for anything else
// (the calling thread then reads it as the passes do).
bool read_host_pieces(const std::string& path, std::vector<PieceRecord>& out) {
  constexpr unsigned char kStart = 75, kEnd = 130, kLength = 16;
  out.clear();
  // Only a regular file is opened (a pipe would hold the worker), and only
  // one of a size that a level's tables take.
  if (!services::os::is_regular_file(path)) return false;
  services::os::File f;
  if (services::os::open_file(path, services::os::OpenMode::Read, f)) return false;
  std::int64_t size = 0;
  if (services::os::file_size(f, size) || size < 2 || size > kLargestRecordedFile) return false;
  // One buffer per worker thread, reused from file to file.
  thread_local std::string data;
  data.assign(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  if (services::os::read_at(f, 0, data.data(), data.size(), got) || got != data.size()) return false;
  (void)services::os::close_file(f);
  const auto* b = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  if (b[0] != kStart) return false;
  std::size_t i = 1;
  while (i < n && b[i] == kLength) {
    if (i + kLength + 1 >= n || b[i + kLength + 1] != kLength) return false;
    const unsigned char* r = b + i + 1;
    out.push_back(PieceRecord{services::get_f32le(r), services::get_f32le(r + 4), services::get_f32le(r + 8),
                              services::get_i32le(r + 12)});
    i += kLength + 2;
  }
  return i + 1 == n && b[i] == kEnd;
}

// The passes of one level and the end of each: to the level's contour file
// on this thread, to the recording on a worker.
bool level_passes(const char* plan, const std::string& plan_name, std::int32_t nivch) {
  RunState& r = run_state();
  const std::int32_t con3d = r.con3d ? 1 : 0;
  const std::int32_t nobord = r.nobord ? 1 : 0;
  return pass_schedule([&] {
    PassOutcome o;
    std::int32_t changed = 0;
    chaplan(con3d, changed, r.nres, r.xr.data(), r.yr.data(), r.zr.data(), plan, kPieceNameLen, nobord, nivch);
    if (recording()) {
      // A pass that found no file asks the file system: not a worker's.
      if (!pass_file_opened()) recording_abort();
      o.file_left = !recording_aborted();
    } else {
      // A file the pass opened is there still (it kept or rewrote it);
      // only a pass that found none asks the file system.
      o.file_left = pass_file_opened() || exists(plan_name);
    }
    o.changed = changed == 1;
    o.pieces = pass_piece_count();
    return o;
  });
}

// Level N computed on a worker into its slot; false when the calling
// thread is to do it.
bool record_level(std::int32_t N, const std::string& tmp_dir, float D, LevelRecorder& recorder, LevelSlot& slot) {
  if (tmp_dir.empty()) return false;
  const std::string path = tmp_dir + (tmp_dir.back() == '/' ? "" : "/") + "plan" + std::to_string(N) + ".tmp";
  if (!read_host_pieces(path, slot.input)) return false;
  char plan[kPieceNameLen];
  nomplan(N, plan, kPieceNameLen);
  const std::string plan_name(services::trimmed(services::field_view(plan, kPieceNameLen)));
  struct Stop {
    LevelRecorder& r;
    ~Stop() { r.stop(); }
  } stop{recorder};
  recorder.start(D, plan_name, &slot.input);
  if (!level_passes(plan, plan_name, kRecordedChannel) || recording_aborted()) return false;
  slot.pass_bytes = recorder.niv().size();
  final_closing(N, plan_name, kRecordedChannel);
  if (recording_aborted() || !recorder.kept_valid()) return false;
  slot.niv.swap(recorder.niv());
  slot.kept.swap(recorder.kept());
  slot.kept_dirty = recorder.kept_dirty();
  return true;
}

// Level N on this thread: its contour file, the passes and the final
// closing, or their replay from the slot a worker recorded. False when the
// level has no piece file: the run's levels end there.
bool do_level(std::int32_t N, std::int32_t nlev, const LevelSlot* slot) {
  char plan[kPieceNameLen];
  nomplan(N, plan, kPieceNameLen);
  const std::string plan_name(services::trimmed(services::field_view(plan, kPieceNameLen)));
  if (!exists(plan_name)) return false;
  services::progress_count(nlev, N);
  char niv[kLevelNameLen];
  nomniv(N, niv, kLevelNameLen);
  const std::int32_t nivch = services::freeunit();
  std::int32_t status = 0;
  services::openuf(nivch, services::trimmed(services::field_view(niv, kLevelNameLen)), 2, status);
  write_end(nivch);

  // The level's host file is read by its first pass; later passes and the
  // final closing take what the last pass wrote from memory.
  pass_level_start();
  if (slot != nullptr) {
    // Kept from level to level, so that reading does not allocate anew.
    static std::vector<PieceRecord>* kept_first = new std::vector<PieceRecord>;
    std::vector<PieceRecord>& first = *kept_first;
    const bool found = read_piece_records(plan_name, first);
    if (found && same_records(first, slot->input)) {
      // The contour records as the passes wrote them, while the piece file
      // was being rewritten; then the final closing's, after the journal.
      constexpr std::size_t kRecord = 16;
      const std::string_view all(slot->niv);
      if (slot->pass_bytes > 0) {
        pass_hold(plan_name, nullptr, true);
        services::io_must(services::write_records(nivch, all.substr(0, slot->pass_bytes), kRecord), nivch);
      }
      pass_hold(plan_name, &slot->kept, slot->kept_dirty);
      open_journal_if_asked();
      if (all.size() > slot->pass_bytes) {
        services::io_must(services::write_records(nivch, all.substr(slot->pass_bytes), kRecord), nivch);
      }
      pass_level_end();
      (void)services::channel_close(nivch);
      return true;
    }
    // The file is not what the worker read: the passes take this read.
    pass_preload(plan_name, std::move(first), found);
  }
  const bool closing = level_passes(plan, plan_name, nivch);
  if (closing) final_closing(N, plan_name, nivch);
  pass_level_end();
  (void)services::channel_close(nivch);
  return true;
}

void closer_work() {
  RunState& r = run_state();
  CloserState& s = closer_state();
  r.nobord = exists("$TMP/nobord.tmp");
  r.min_open = r.nobord ? 2 : 4;
  r.con3d = exists("$TMP/con3d.tmp");

  {
    const std::int32_t ch = services::freeunit();
    std::int32_t status = 0;
    services::openfi(ch, "$TMP/opt01", 1, status);
    if (status != 0) services::trace_stop("opt01 not exist.");
    float D = 0.0f;
    services::io_must(services::read_free(ch, {In(D)}), ch);
    (void)services::channel_close(ch);
    s.D = D;
  }

  (void)services::write_free(kConsoleOutput, {"   "});
  (void)services::write_free(kConsoleOutput, {general_text(kTitleText), "  2"});
  (void)services::write_free(kConsoleOutput, {"       "});

  r.journal = 0;
  {
    const std::int32_t ch = services::freeunit();
    std::int32_t status = 0;
    services::openfi(ch, "$TMP/opt02", 1, status);
    if (status == 0) {
      float a = 0.0f;
      std::int32_t b = 0, c = kNoJournal;
      // An opt02 cut short asks for nothing.
      if (services::read_free(ch, {In(a), In(b), In(c)}) == IoStatus::Done && c != kNoJournal) r.journal = 1;
      (void)services::channel_close(ch);
    }
  }

  r.xr.assign(kResidueCapacity, 0.0f);
  r.yr.assign(kResidueCapacity, 0.0f);
  r.zr.assign(kResidueCapacity, 0.0f);
  r.xr[0] = r.yr[0] = r.zr[0] = kEndValue;
  r.nres = 1;
  read_residue("$TMP/residu.tnp");
  read_residue("$TMP/residu.tmp");

  // The level count: the level number of the last line of the level list.
  const std::vector<LevelLine> list = read_level_list();
  const std::int32_t nlev = list.empty() ? 0 : list.back().level;
  services::progress_count(nlev, 0);

  // The last level whose contour file this run wrote: a nivN.tmp beyond it
  // is left from an earlier run, and the later phases never read it.
  std::int32_t written = 0;
  // Levels are computed ahead on workers from their host files, and done in
  // turn on this thread: it makes every read and write of the serial run,
  // the recorded contour records written as they were computed.
  const std::int64_t levels = std::clamp<std::int64_t>(std::int64_t{nlev} + 1, 0, kMaxLevel);
  // The exchange directory, where the workers read the host files: looked
  // up as every name of it is (the next resolution does the same).
  const char* tmp = services::env_lookup("TMP");
  const std::string tmp_dir = tmp != nullptr ? std::string(tmp) : std::string();
  const float D = s.D;
  const std::thread::id calling = std::this_thread::get_id();
  std::vector<LevelSlot> slots(static_cast<std::size_t>(kBlocksAhead * kBlockLevels));
  std::vector<std::unique_ptr<LevelRecorder>> recorders(static_cast<std::size_t>(services::worker_threads()));
  bool finished = false;
  // Items are blocks of levels, so that handing them over costs little
  // beside the levels' work.
  services::ordered_parallel(
      (levels + kBlockLevels - 1) / kBlockLevels, kBlocksAhead,
      [&](std::int64_t block, std::int32_t worker) {
        // On the calling thread (one thread) every level is done in turn.
        if (std::this_thread::get_id() == calling) return false;
        auto& recorder = recorders[static_cast<std::size_t>(worker)];
        if (!recorder) recorder = std::make_unique<LevelRecorder>();
        for (std::int64_t item = block * kBlockLevels; item < std::min(levels, (block + 1) * kBlockLevels); ++item) {
          LevelSlot& slot = slots[static_cast<std::size_t>(item % (kBlocksAhead * kBlockLevels))];
          // Workers run with the traps off: a level that raised a trapped
          // exception is done again on the calling thread, which traps.
          std::feclearexcept(FE_ALL_EXCEPT);
          slot.done = record_level(static_cast<std::int32_t>(item) + 1, tmp_dir, D, *recorder, slot) &&
                      std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) == 0;
          std::feclearexcept(FE_ALL_EXCEPT);
        }
        return true;
      },
      [&](std::int64_t block, bool done) {
        for (std::int64_t item = block * kBlockLevels; item < std::min(levels, (block + 1) * kBlockLevels); ++item) {
          if (finished) return;
          const LevelSlot& slot = slots[static_cast<std::size_t>(item % (kBlocksAhead * kBlockLevels))];
          const auto N = static_cast<std::int32_t>(item) + 1;
          if (!do_level(N, nlev, done && slot.done ? &slot : nullptr)) {
            finished = true;
            return;
          }
          written = N;
        }
      });

  if (r.journal == 2) (void)services::channel_close(r.journal_ch);
  if (exists("$TMP/con3d.tmp")) coinniv(s.D, nlev, written);
  if (exists("$TMP/bramel.kvl")) excourbe(nlev, written);
}


}  // namespace

std::vector<LevelLine> read_level_list() {
  const char* name = exists("$TMP/level.tmp") ? "$TMP/level.tmp" : "$TMP/level.fiz";
  std::vector<LevelLine> list;
  const std::int32_t ch = services::freeunit();
  std::int32_t status = 0;
  services::openfi(ch, name, 1, status);
  if (status != 0) return list;
  for (;;) {
    LevelLine line;
    if (services::read_free(ch, {In(line.level), In(line.z)}) != IoStatus::Done) break;
    list.push_back(line);
  }
  (void)services::channel_close(ch);
  return list;
}

std::int64_t pass_guard(std::int32_t pieces) {
  return 10 * static_cast<std::int64_t>(std::max(pieces, std::int32_t{0})) + 100;
}

bool pass_schedule(const std::function<PassOutcome()>& pass) {
  CloserState& s = closer_state();
  s.P = 0;
  s.F = 0;
  // Every join or closing takes a piece and every bridge a target, so the
  // schedule ends by itself; the guard holds it to a bound all the same.
  std::int64_t passes = 0;
  std::int64_t limit = 0;
  auto run = [&] {
    const PassOutcome o = pass();
    if (passes++ == 0) limit = pass_guard(o.pieces);
    return o;
  };
  for (;;) {
    ++s.P;
    PassOutcome o = run();
    if (!o.file_left) return false;
    if (passes >= limit) return true;
    if (o.changed || s.P < 3) continue;
    s.P = 50;
    o = run();
    if (!o.file_left) return false;
    if (!o.changed || passes >= limit) return true;
    s.F = 1;
  }
}

void nomniv(const std::int32_t& N, char* name, std::int32_t name_len) { level_name("niv", N, name, name_len); }

void nomplan(const std::int32_t& N, char* name, std::int32_t name_len) { level_name("plan", N, name, name_len); }

int run_closer() {
  const std::string identity = services::identity_text("zlclose", "1.35", "02/09/00");
  return services::traced_main(identity, closer_work);
}

}  // namespace zlclose

namespace zlclose::closer {
void reset_for_tests() {
  run_state() = RunState{};
}
}  // namespace zlclose::closer
