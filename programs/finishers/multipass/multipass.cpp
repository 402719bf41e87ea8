// multipass: settings, depth passes, copy mode, marker framing, contour
// reordering and the run.
//
//   derive_settings, approach_level   quantities of the run
//   depth_passes, copy_pass           the passes, channel 8 to 9 or 19
//   marker_direction, frame_markers   framing, channel 9 to 19
//   ordcont, ordcont_file             reordering of strategy 710
//   run_multipass                     the run
//
// A contour run is a maximal run of consecutive records with code -1003 or
// -1002; any other code ends it. A read error of an input channel is the
// run-time failure of the channel (exit status 1, $TMP/erreur.tmp stays), so
// that no truncated path is ever handed on as a finished one.
//
// The result file is replaced, never deleted first: the passes and the
// reordering write it under a scratch name of the process and rename it into
// place at their end, so every end before that leaves the previous result
// file as it was. Depth passes that need more than kMaxPasses passes end in
// a logged stop rather than a path short of the depth.
#include "programs/finishers/multipass/multipass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calclib/maths.h"
#include "calclib/outilres.h"
#include "calclib/params.h"
#include "programs/finishers/multipass/end_grid.h"
#include "programs/finishers/replacement.h"
#include "services/channels.h"
#include "services/errfuns.h"
#include "services/exits.h"
#include "services/fichfuns.h"
#include "services/formats.h"
#include "services/lines_ahead.h"
#include "services/platform.h"
#include "services/toolfile.h"
#include "services/trterror.h"
#include "services/version.h"
#include "services/workers.h"

namespace multipass {

namespace {

using calclib::kCodeContour;
using calclib::kCodeContourEnd;
using calclib::kCodeEntry;
using calclib::kCodeLink;
using calclib::kCodeStartMinus;
using calclib::kCodeStartPlus;
using calclib::kMarkerCoordinate;
using services::In;
using services::IoStatus;

// Turns a single tool pass into a finished tool path: it is either repeated at growing depth or
// copied once with its heights adjusted. The result goes straight to the tool file, or through an
// intermediate file from which contours are framed with start and end markers. One strategy then
// reads the tool file back into memory and rewrites it with touching contours chained. Settings
// are derived once and read by the passes, but the approach level is filled in after the first
// point has been read, so it must precede them. Large tables are shared between calls, and their
// users reset what they rely on.
struct Point {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  std::int32_t code = 0;
};

// first and last are inclusive indices into px, py and pz, which start at 1; the contour's points
// lie between them without gaps.
struct Contour {
  std::int32_t first = 0, last = 0;
  bool visited = false;
};

// Working tables, reused by every call. The point tables are left
// uninitialised (every entry is written before it is read), so that a run
// touches only the memory its points need.
struct Tables {
  std::vector<float> runs = std::vector<float>(kMaxRuns + 2, -10000.0f);   // runs 1..kMaxRuns (+1 past the last)
  std::unique_ptr<float[]> px{new float[kMaxPoints + 1]};
  std::unique_ptr<float[]> py{new float[kMaxPoints + 1]};
  std::unique_ptr<float[]> pz{new float[kMaxPoints + 1]};
  std::vector<Contour> contours = std::vector<Contour>(kMaxContours + 1);
};

// The tables are created on first use and kept until the program ends. copy_pass uses the runs,
// ordcont_file the points and contours, so neither disturbs the other.
Tables& work_tables() {
  static Tables* t = new Tables;
  return *t;
}

bool is_cut(std::int32_t code) { return code == kCodeContour || code == kCodeEntry; }

// The points to reorder, taken one by one as the result file gives them
// back: links only end a contour and raise the clearance, every other point
// is stored. A table that fills ends the taking with its stop text.
class ReorderLoad {
 public:
  explicit ReorderLoad(Tables& t) : t_(t) { t_.contours[1] = Contour{}; }

  // False once a table is full (the stop text is then `full()`) or the taking
  // has ended.
  bool take(const Point& r) {
    if (ended_) return false;
    if (r.z < 90000.0f) clearance_ = std::max(clearance_, r.z);
    if (r.code == kCodeLink) {
      if (holds_) {
        ++m_;
        if (m_ >= kMaxContours) return fill("m > 50000");
        t_.contours[static_cast<std::size_t>(m_)] = Contour{};
        holds_ = false;
      }
      return true;
    }
    ++n_;
    const auto i = static_cast<std::size_t>(n_);
    t_.px[i] = r.x;
    t_.py[i] = r.y;
    t_.pz[i] = r.z;
    Contour& c = t_.contours[static_cast<std::size_t>(m_)];
    if (!holds_) c.first = n_;
    c.last = n_;
    holds_ = true;
    if (n_ >= kMaxPoints) return fill("n > 500000");
    return true;
  }
  // No point follows (the file ends or a line does not read).
  void end() { ended_ = true; }
  const char* full() const { return full_; }
  // The contours taken (a last one without a point does not count).
  std::int32_t contours() const { return holds_ ? m_ : m_ - 1; }
  std::int32_t points() const { return n_; }
  float clearance() const { return clearance_; }

 private:
  bool fill(const char* text) {
    full_ = text;
    ended_ = true;
    return false;
  }

  Tables& t_;
  std::int32_t n_ = 0;   // points stored
  std::int32_t m_ = 1;   // the current contour
  float clearance_ = -1000000.0f;
  bool holds_ = false;   // the current contour has a point
  bool ended_ = false;
  const char* full_ = nullptr;
};

// While the passes of strategy 710 write the result file, the points it will
// give back to the reordering are taken here, so that it is not read again.
ReorderLoad* g_capture = nullptr;

// The point a written result line gives back, taken by the capture; null
// when the line does not read back, which ends the capture.
void capture(const LinePoint* back) {
  if (back != nullptr) {
    (void)g_capture->take(Point{back->x, back->y, back->z, back->code});
  } else {
    g_capture->end();
  }
}

// One point line (as ecores writes it), written; the points written to the
// result file are also taken, as read back, by the capture.
void write_point_line(std::int32_t ch, std::string_view line, const LinePoint* back) {
  services::io_must(services::write_line(ch, line), ch);
  if (g_capture != nullptr && ch == kResultChannel) capture(back);
}

// One point line composed and written. A line that does not fit goes to
// ecores, which reports it.
void put_now(std::int32_t ch, const Point& p) {
  static std::string* const line = new std::string;
  if (!calclib::compose_point_line(p.x, p.y, p.z, p.code, *line)) {
    calclib::ecores(ch, p.x, p.y, p.z, p.code);
    return;
  }
  LinePoint back;
  const bool reads = g_capture != nullptr && ch == kResultChannel && read_back_point(*line, p.x, p.y, p.z, p.code, back);
  write_point_line(ch, *line, reads ? &back : nullptr);
}

// The lines of `batches` batches on the channel, in order, as put_now writes
// them one by one; lines_of(b, f) gives batch b's points to f in order.
// Their composing (and their reading back for the capture) is spread over
// the worker threads, a batch at a time; the calling thread writes each
// batch as one text of its lines joined by their line ends, which the
// channel writes as it writes the lines one by one (each line ends the same
// way and nothing else is kept per line). A batch holding a line that does
// not compose is written by put_now in its turn, so that the failure is the
// one the serial writing gives.
template <class LinesOf>
void put_batches(std::int32_t ch, std::size_t batches, const LinesOf& lines_of) {
  const std::int32_t threads = services::worker_threads();
  if (threads <= 1 || batches <= 1) {
    for (std::size_t b = 0; b < batches; ++b) lines_of(b, [&](const Point& p) { put_now(ch, p); });
    return;
  }
  struct Slot {
    std::string text;                 // the batch's lines, joined by their line ends
    std::vector<LinePoint> backs;     // each line read back (for the capture)
    std::vector<bool> reads;          // whether it reads back
  };
  const bool capturing = g_capture != nullptr && ch == kResultChannel;
  const std::int64_t ahead = 2 * static_cast<std::int64_t>(threads);
  std::vector<Slot> slots(static_cast<std::size_t>(ahead));
  services::ordered_parallel(
      static_cast<std::int64_t>(batches), ahead,
      [&](std::int64_t b, std::int32_t) {
        Slot& slot = slots[static_cast<std::size_t>(b % ahead)];
        slot.text.clear();
        slot.backs.clear();
        slot.reads.clear();
        bool composed = true;
        lines_of(static_cast<std::size_t>(b), [&](const Point& p) {
          // The line end before the line, then the line composed after it.
          char made[2 + calclib::kPointLineRoom];
          made[0] = '\r';
          made[1] = '\n';
          const int n = composed ? calclib::point_line_into(p.x, p.y, p.z, p.code, made + 2) : -1;
          if (n < 0) {
            composed = false;
            return;
          }
          const std::string_view line(made + 2, static_cast<std::size_t>(n));
          if (slot.text.empty()) {
            slot.text.append(line);
          } else {
            slot.text.append(made, line.size() + 2);
          }
          if (capturing) {
            LinePoint back;
            slot.reads.push_back(read_back_point(line, p.x, p.y, p.z, p.code, back));
            slot.backs.push_back(back);
          }
        });
        return composed;
      },
      [&](std::int64_t b, bool done) {
        if (!done) {
          lines_of(static_cast<std::size_t>(b), [&](const Point& p) { put_now(ch, p); });
          return;
        }
        const Slot& slot = slots[static_cast<std::size_t>(b % ahead)];
        services::io_must(services::write_line(ch, slot.text), ch);
        if (!capturing) return;
        for (std::size_t k = 0; k < slot.reads.size(); ++k) capture(slot.reads[k] ? &slot.backs[k] : nullptr);
      });
}

// The lines of `points` on the channel, in batches of 1024 (put_batches).
void put_all(std::int32_t ch, const std::vector<Point>& points) {
  constexpr std::size_t kBatch = 1024;
  put_batches(ch, (points.size() + kBatch - 1) / kBatch, [&](std::size_t b, const auto& put_line) {
    const std::size_t from = b * kBatch;
    const std::size_t to = std::min(points.size(), from + kBatch);
    for (std::size_t i = from; i < to; ++i) put_line(points[i]);
  });
}

// Room for a point line made ahead (a line of three coordinates of ten
// columns and a code of six, with room to spare).
constexpr std::size_t kMadeRoom = 40;

// While the passes run, the lines they write are held here and written in
// order a block at a time through put_all. Whatever may end the run or show
// on the console first writes the held lines (a read that fails, a point
// refused, a stop, a rewind), so that lines, failures and stops come as the
// line by line writing gives them.
class HeldLines {
 public:
  explicit HeldLines(std::int32_t ch) : ch_(ch) {
    points_().clear();
    points_().reserve(kHeld);
    made_().clear();
  }
  bool holds(std::int32_t ch) const { return ch == ch_; }
  void add(const Point& p) {
    if (made_().lines > 0) write_made();
    points_().push_back(p);
    if (points_().size() >= kHeld) write();
  }
  // A line composed already, the first `length` bytes of `room` (which
  // holds kMadeRoom bytes, copied whole: a copy of a known size is a few
  // moves), and the point it reads back as (when `back`). The capture takes
  // the point at once: the lines before it were taken already, and it holds
  // nothing that a failed write would have to undo.
  void add_made(const char* room, std::size_t length, const LinePoint* back) {
    if (!points_().empty()) write_points();
    Made& m = made_();
    char* at = m.text.get() + m.size;
    if (m.lines++ > 0) {
      std::memcpy(at, "\r\n", 2);
      at += 2;
    }
    std::memcpy(at, room, kMadeRoom);
    m.size = static_cast<std::size_t>(at - m.text.get()) + length;
    if (g_capture != nullptr && ch_ == kResultChannel) capture(back);
    if (m.lines >= kMadeHeld) write_made();
  }
  void write() {
    write_made();
    write_points();
  }

 private:
  static constexpr std::size_t kHeld = 65536;
  static constexpr std::size_t kMadeHeld = 1024;
  // Made lines, joined by their line ends as put_all writes a batch.
  struct Made {
    std::unique_ptr<char[]> text{new char[kMadeHeld * (kMadeRoom + 2)]};
    std::size_t size = 0;
    std::size_t lines = 0;
    void clear() {
      size = 0;
      lines = 0;
    }
  };
  static Made& made_() {
    static Made* const m = new Made;
    return *m;
  }
  void write_made() {
    Made& m = made_();
    if (m.lines == 0) return;
    services::io_must(services::write_line(ch_, std::string_view(m.text.get(), m.size)), ch_);
    m.clear();
  }
  void write_points() {
    if (points_().empty()) return;
    put_all(ch_, points_());
    // The next lines go to new memory: writing over the points the workers
    // have just read would first fetch every cache line back from them.
    std::vector<Point> fresh;
    fresh.reserve(kHeld);
    points_().swap(fresh);
  }
  static std::vector<Point>& points_() {
    static std::vector<Point>* const p = new std::vector<Point>;
    return *p;
  }
  std::int32_t ch_;
};

HeldLines* g_held = nullptr;

// Writes the held lines, if any.
void write_held() {
  if (g_held != nullptr) g_held->write();
}

void put(std::int32_t ch, float x, float y, float z, std::int32_t code) {
  const Point p{x, y, z, code};
  if (g_held != nullptr && g_held->holds(ch)) {
    g_held->add(p);
    return;
  }
  put_now(ch, p);
}
void put(std::int32_t ch, const Point& p) { put(ch, p.x, p.y, p.z, p.code); }

// A point line composed already, the first `length` bytes of `room`
// (kMadeRoom bytes; `back` the point it reads back as, when it does),
// written as put writes the line of its point.
void put_made(std::int32_t ch, const char* room, std::size_t length, const LinePoint* back) {
  if (g_held != nullptr && g_held->holds(ch)) {
    g_held->add_made(room, length, back);
    return;
  }
  write_point_line(ch, std::string_view(room, length), back);
}

enum class Composing { OneByOne, OnWorkers };
void lay_out_reordering(const ReorderLoad& load);
void write_reordered(const std::string& name, float v, float L, const ReorderLoad& load, Composing composing);
void put_marker(std::int32_t ch, std::int32_t code) {
  put(ch, kMarkerCoordinate, kMarkerCoordinate, kMarkerCoordinate, code);
}

// Lines read on each input channel since its last rewind.
std::int32_t& lines_read(std::int32_t ch) {
  static std::vector<std::int32_t>* lines = new std::vector<std::int32_t>;
  const auto at = static_cast<std::size_t>(ch);
  if (lines->size() <= at) lines->resize(at + 1, 0);
  return (*lines)[at];
}

// The z of a point of the single pass in the flat placement at zp.
float flat_z(const Settings& s, float zp, const Point& r) {
  float z = zp + s.link_lift;
  if (is_cut(r.code)) {
    z = zp;
  } else if (std::abs(r.z - s.z0) < 0.01f) {
    z = r.z > zp ? r.z : zp + s.clear_lift;
  }
  return z;
}

// The flat placement being copied, while its lines are read: the workers
// that read them ahead also compose the lines it writes.
struct FlatPlacement {
  const Settings* s = nullptr;
  float zp = 0.0f;
};
FlatPlacement g_flat;

// A point line read ahead, with the result line of the flat placement when
// the workers made it.
struct AheadLine {
  Point p;               // as read
  bool fits = false;     // a result line holds p
  bool made = false;     // `text` is the line the flat placement writes for p
  bool reads = false;    // that line reads back as `back`
  std::uint8_t length = 0;
  LinePoint back;
  char text[kMadeRoom];
};

// The point lines of the input channels, read ahead on the worker threads.
// Each routine that reads them settles the channel before it returns, so
// that the channel is where reading its lines one by one leaves it.
services::LinesAhead<AheadLine>& ahead() {
  static auto* const a = new services::LinesAhead<AheadLine>([](std::string_view line, AheadLine& a) {
    Point& p = a.p;
    const In targets[] = {In(p.x), In(p.y), In(p.z), In(p.code)};
    IoStatus st = IoStatus::Done;
    if (!services::formats::read_free_line(line, targets, st) || st != IoStatus::Done) return false;
    a.fits = calclib::point_line_fits(p.x, p.y, p.z, p.code);
    a.made = false;
    if (g_flat.s != nullptr && a.fits) {
      char made[calclib::kPointLineRoom];
      const float z = flat_z(*g_flat.s, g_flat.zp, p);
      const int n = calclib::point_line_into(p.x, p.y, z, p.code, made);
      if (n >= 0 && static_cast<std::size_t>(n) <= sizeof a.text) {
        std::memcpy(a.text, made, static_cast<std::size_t>(n));
        a.length = static_cast<std::uint8_t>(n);
        a.made = true;
        a.reads = read_back_point(std::string_view(made, static_cast<std::size_t>(n)), p.x, p.y, z, p.code, a.back);
      }
    }
    return true;
  });
  return *a;
}

struct SettledAhead {
  SettledAhead() = default;
  SettledAhead(const SettledAhead&) = delete;
  SettledAhead& operator=(const SettledAhead&) = delete;
  ~SettledAhead() { ahead().settle(); }
};

void rewind(std::int32_t ch) {
  write_held();
  ahead().forget(ch);
  services::io_must(services::channel_rewind(ch), ch);
  lines_read(ch) = 0;
}

// A point that a result line could not hold (not finite, or too wide for
// its field) is refused with the file and the line named, as the run-time
// failure, before anything is made of it.
[[noreturn]] void refuse_point(std::int32_t ch, std::int32_t line, const Point& p) {
  write_held();
  services::runtime_failure(calclib::point_refusal(services::channel_name(ch), line, p.x, p.y, p.z, p.code));
}

bool read_point_here(std::int32_t ch, Point& p);

// Reads one point line; false at the end of the file. A read error is the
// run-time failure of the channel; a point no result line holds is refused.
bool read_point(std::int32_t ch, Point& p) {
  const AheadLine* a = ahead().next(ch);
  if (a == nullptr) return read_point_here(ch, p);
  p = a->p;
  const std::int32_t line = ++lines_read(ch);
  if (!a->fits) refuse_point(ch, line, p);
  return true;
}

// The next point line as the channel itself reads it (the line the reading
// ahead left to the caller).
bool read_point_here(std::int32_t ch, Point& p) {
  const IoStatus st = services::read_free(ch, {In(p.x), In(p.y), In(p.z), In(p.code)});
  if (st != IoStatus::Done && st != IoStatus::End) write_held();   // the failure comes after them
  if (services::io_end(st, ch)) return false;
  const std::int32_t line = ++lines_read(ch);
  if (!calclib::point_line_fits(p.x, p.y, p.z, p.code)) refuse_point(ch, line, p);
  return true;
}

// Back to the first point line (the line before it is skipped); false when
// there is no line at all.
bool restart(std::int32_t ch) {
  rewind(ch);
  const bool any = !services::io_end(services::read_free(ch, {}), ch);
  lines_read(ch) = 1;
  return any;
}

bool file_exists(const char* name) {
  std::int32_t flag = 0;
  services::fexist(std::string_view(name), flag);
  return flag == 1;
}

// Planar distance, z taken as 0.
float planar(float x1, float y1, float x2, float y2) {
  float d = 0.0f;
  calclib::dist3d(x1, y1, 0.0f, x2, y2, 0.0f, d);
  return d;
}

}  // namespace

bool read_back_point(std::string_view line, float x, float y, float z, std::int32_t code, LinePoint& back) {
  // Three coordinates of ten columns, the point in the seventh with three
  // decimals (else two), and the code in six.
  constexpr std::size_t kWidth = 10;
  const bool apart = line.size() == 3 * kWidth + 6 && line[0] == ' ' && line[kWidth] == ' ' &&
                     line[2 * kWidth] == ' ' && line[3 * kWidth] == ' ';
  if (apart) {
    const int d = line[6] == '.' ? 3 : 2;
    if (services::formats::fixed_read_back(x, d, back.x) && services::formats::fixed_read_back(y, d, back.y) &&
        services::formats::fixed_read_back(z, d, back.z)) {
      back.code = code;
      return true;
    }
  }
  return services::read_text_free(line, {In(back.x), In(back.y), In(back.z), In(back.code)}) == IoStatus::Done;
}

Settings derive_settings(const float* P, bool approach_switch) {
  Settings s;
  s.tool = calclib::param_tool(P[2]);
  s.header = P[4] == 0.0f ? P[3] : P[4];
  const float first_total = std::max(std::abs(P[38]), P[19]);
  s.total = first_total;
  if (P[50] == 3.0f || (P[17] < 9990.0f && s.total > 9990.0f)) s.total = 0.0f;
  s.step = P[19];
  if (P[19] <= 0.0f && P[38] > 0.0f && P[5] != 4.0f && !approach_switch) s.step = first_total;
  s.floor = P[17];
  s.link_lift = P[20];
  s.clear_lift = std::max(P[18], P[20] + 1.0f);
  s.offset = P[3] + P[10];
  s.strategy = calclib::trunc_int(P[28]);
  s.z0 = -99999.0f;
  s.p18 = P[18];
  s.p19 = P[19];
  s.p38 = P[38];
  s.p50 = P[50];
  return s;
}

float approach_level(const Settings& s, float first_z) { return s.p50 < 2.0f ? s.p18 + s.p38 : first_z; }

bool writes_direct(std::int32_t k) { return (k >= 710 && k <= 719) || k >= 770; }

bool depth_mode(const Settings& s) { return s.floor < 9990.0f && s.p50 > 2.0f; }

void depth_passes(const Settings& s, std::int32_t in, std::int32_t out) {
  const SettledAhead settled;
  // A step below zero would climb above the single pass for 1000 passes; it
  // gives the one pass of a zero step.
  const float step = std::max(s.step, 0.0f);
  const float total = step == 0.0f ? 0.0f : s.total;
  const bool first_unlowered = s.p19 == s.p38;
  bool last = false;
  bool further = true;
  for (std::int32_t p = 1; p <= kMaxPasses + 1; ++p) {
    if (p > 1 && (last || !further)) break;
    if (p > kMaxPasses) {
      write_held();
      services::trace_stop(kTooManyPasses);
    }
    float d = static_cast<float>(p) * step;
    if (first_unlowered && p == 1) d = 0.0f;
    if (total <= d) {
      d = total;
      last = true;
    }
    if (s.strategy < 720) d = d - s.offset;
    further = false;
    if (!restart(in)) return;
    Point before{99999.0f, 99999.0f, 99999.0f, 0};
    Point r;
    while (read_point(in, r)) {
      if (is_cut(r.code)) {
        float z = s.floor;
        if (r.z - d > s.floor) {
          z = r.z - d;
          further = true;
        }
        const bool repeat = r.code == kCodeContour && r.x == before.x && r.y == before.y && r.z == before.z;
        if (!repeat) put(out, r.x, r.y, z, r.code);
        before = r;
      } else {
        float z = r.z;
        if (std::abs(z - s.z0) > 0.01f && (s.strategy < 720 || p > 1)) z = z - d;
        z = std::max(z, s.floor + s.link_lift);
        put(out, r.x, r.y, z, r.code);
        before = Point{r.x, r.y, z, r.code};
      }
    }
  }
}

void copy_pass(const Settings& s, std::int32_t in, std::int32_t out) {
  const SettledAhead settled;
  const float zp = s.p38 + s.offset;
  Point r;
  if (!(zp >= 9998.0f || s.p50 == 2.0f)) {
    // Flat placement. Lines read ahead come with the line written for them.
    if (!restart(in)) return;
    g_flat = FlatPlacement{&s, zp};
    struct Unset {
      ~Unset() {
        ahead().settle();   // no worker reads the placement any more
        g_flat = FlatPlacement{};
      }
    } unset;
    for (;;) {
      const std::span<const AheadLine> run = ahead().next_run(in);
      if (run.empty()) {
        if (!read_point_here(in, r)) return;
        put(out, r.x, r.y, flat_z(s, zp, r), r.code);
        continue;
      }
      std::int32_t& line = lines_read(in);
      for (const AheadLine& a : run) {
        ++line;
        if (!a.fits) refuse_point(in, line, a.p);
        if (a.made) {
          put_made(out, a.text, a.length, a.reads ? &a.back : nullptr);
        } else {
          put(out, a.p.x, a.p.y, flat_z(s, zp, a.p), a.p.code);
        }
      }
    }
  }
  // Run flattening: the highest z of every run, then each run at its own.
  std::vector<float>& runs = work_tables().runs;
  std::fill(runs.begin(), runs.end(), -10000.0f);
  if (!restart(in)) return;
  std::int32_t count = 0;
  bool in_run = false;
  while (read_point(in, r)) {
    if (is_cut(r.code)) {
      if (!in_run) {
        ++count;
        services::tabcheck("multipass", 9, "runs", 4, kMaxRuns, count);
        in_run = true;
      }
      runs[static_cast<std::size_t>(count)] = std::max(runs[static_cast<std::size_t>(count)], r.z);
    } else {
      in_run = false;
    }
  }
  if (!restart(in)) return;
  std::int32_t current = 1;
  bool after_run = false;
  while (read_point(in, r)) {
    const float top = runs[static_cast<std::size_t>(current)];
    if (is_cut(r.code)) {
      put(out, r.x, r.y, top, r.code);
      after_run = true;
    } else {
      put(out, r.x, r.y, std::max(r.z, top + s.link_lift), r.code);
      if (after_run) {
        ++current;
        after_run = false;
      }
    }
  }
}

// A file that cannot be opened means direction 1, and a stored 0 becomes -1. The first value of
// the line is read just to reach the second.
std::int32_t marker_direction() {
  const std::int32_t ch = kDirectionChannel;
  std::int32_t status = 0;
  services::openfi(ch, "$TMP/outil.per", 1, status);
  if (status != 0) return 1;
  std::int32_t first = 0;
  std::int32_t direction = 0;
  services::io_must(services::read_free(ch, {In(first), In(direction)}), ch);
  (void)services::channel_close(ch);
  return direction == 0 ? -1 : direction;
}

void frame_markers(std::int32_t in, std::int32_t out, std::int32_t direction) {
  const SettledAhead settled;
  enum class Phase { Outside, AfterLinks, Inside };
  enum class Framing { None, Open, Closed };
  enum class Event { None, Link, LastPoint };
  Phase phase = Phase::Outside;
  Framing framing = Framing::None;
  bool holding = false;
  Point held;
  rewind(in);
  Point r;
  while (read_point(in, r)) {
    Event event = Event::None;
    if (phase != Phase::Inside) {
      put(out, r);
    } else if (r.code == kCodeLink) {
      event = Event::Link;
    } else {
      if (holding) put(out, held);
      holding = read_point(in, held);
      if (holding && held.code == kCodeLink) {
        event = Event::LastPoint;
      } else if (!holding && framing == Framing::Open) {
        // The input ends on this point: it is the contour's last point.
        event = Event::LastPoint;
      } else {
        put(out, r);
      }
    }
    if (phase == Phase::Inside && framing == Framing::Open && event != Event::None) {
      put_marker(out, kCodeContourEnd);
      if (event == Event::LastPoint) {
        put(out, r);
        if (holding) put(out, held);
      } else {
        if (holding) put(out, held);
        put(out, r);
      }
      framing = Framing::Closed;
      if (event == Event::LastPoint && holding) {
        // The held link is the first of the links before the next contour,
        // which is framed even when no other link follows.
        holding = false;
        phase = Phase::AfterLinks;
        framing = Framing::None;
        continue;
      }
      holding = false;
    }
    if (r.code == kCodeLink) {
      phase = Phase::AfterLinks;
    } else if (phase == Phase::AfterLinks) {
      phase = Phase::Inside;
      framing = Framing::Open;
      if (direction == 1) put_marker(out, kCodeStartPlus);
      if (direction == -1) put_marker(out, kCodeStartMinus);
      holding = false;
      Point next;
      bool more = false;
      while ((more = read_point(in, next))) {
        if (next.x != r.x || next.y != r.y) break;
      }
      if (more) {
        put(out, next);
      } else {
        // The contour holds a single point and the input ends.
        put_marker(out, kCodeContourEnd);
        framing = Framing::Closed;
      }
    }
    if (phase == Phase::Inside && framing == Framing::Closed) {
      phase = Phase::Outside;
      framing = Framing::None;
    }
  }
  if (holding) {
    if (phase == Phase::Inside && framing == Framing::Open) put_marker(out, kCodeContourEnd);
    put(out, held);
  } else if (phase == Phase::Inside && framing == Framing::Open) {
    put_marker(out, kCodeContourEnd);
  }
}

void ordcont(const std::int32_t& N, const float& v, const float& L) {
  ordcont_file(services::tool_file_path(N, ".res"), v, L);
}

void ordcont_file(const std::string& name, float v, float L) {
  Tables& t = work_tables();
  const std::int32_t ch = kPassChannel;
  std::int32_t status = 0;
  ReorderLoad load(t);
  services::openfi(ch, name, 1, status);
  if (status == 0 && restart(ch)) {
    Point r;
    while (services::read_free(ch, {In(r.x), In(r.y), In(r.z), In(r.code)}) == IoStatus::Done) {
      if (!load.take(r)) break;
    }
  }
  if (load.full() != nullptr) services::stop_text(load.full());
  if (status == 0) (void)services::channel_close(ch);
  lay_out_reordering(load);
  write_reordered(name, v, L, load, Composing::OneByOne);
}

namespace {

// One contour of the reordering as it is written: its points from `from` to
// `to` (stepping by one up or down), after the links that reach it from
// (lx, ly) when `linked`. `from` 0 is the last link instead, at the
// clearance over (lx, ly).
struct Step {
  std::int32_t from = 0, to = 0;
  bool linked = false;
  float lx = 99999.0f, ly = 99999.0f;   // where the tool comes from
};

// The lines of a step, in order, each given to put_line.
template <class PutLine>
void step_lines(const Tables& t, const Step& st, float clearance, float L, const PutLine& put_line) {
  if (st.from == 0) {
    put_line(Point{st.lx, st.ly, clearance, kCodeLink});
    return;
  }
  const auto s = static_cast<std::size_t>(st.from);
  if (st.linked) {
    if (st.lx < 90000.0f) put_line(Point{st.lx, st.ly, clearance, kCodeLink});
    put_line(Point{t.px[s], t.py[s], clearance, kCodeLink});
    put_line(Point{t.px[s], t.py[s], t.pz[s] + L, kCodeLink});
    put_line(Point{t.px[s], t.py[s], t.pz[s], kCodeEntry});
  }
  const std::int32_t by = st.to >= st.from ? 1 : -1;
  for (std::int32_t i = st.from;; i += by) {
    const auto u = static_cast<std::size_t>(i);
    put_line(Point{t.px[u], t.py[u], t.pz[u], kCodeContour});
    if (i == st.to) break;
  }
}

std::size_t step_line_count(const Step& st) {
  if (st.from == 0) return 1;
  const std::size_t links = st.linked ? (st.lx < 90000.0f ? 4 : 3) : 0;
  return links + static_cast<std::size_t>(std::abs(st.to - st.from)) + 1;
}

// The steps of the reordering of the contours taken, in their order.
std::vector<Step>& reorder_steps() {
  static std::vector<Step>* const steps = new std::vector<Step>;
  return *steps;
}

// Lays the reordering out (reorder_steps): from each contour not yet met,
// in file order, the walk goes on to the next one that touches where it
// ends. It reads the tables and writes their contours' visited marks and
// the steps alone, so that it can run on a worker.
void lay_out_reordering(const ReorderLoad& load) {
  Tables& t = work_tables();
  const std::int32_t m = load.contours();
  // The search for the next touching contour goes through a grid of the
  // contours' ends; it picks the lowest-numbered one, as a search in file
  // order does.
  std::vector<ContourEnds> ends(static_cast<std::size_t>(std::max(m, 0)));
  for (std::int32_t c = 1; c <= m; ++c) {
    const Contour& k = t.contours[static_cast<std::size_t>(c)];
    const auto f = static_cast<std::size_t>(k.first);
    const auto l = static_cast<std::size_t>(k.last);
    ends[static_cast<std::size_t>(c - 1)] = ContourEnds{t.px[f], t.py[f], t.px[l], t.py[l]};
  }
  EndGrid grid(std::move(ends));
  std::vector<Step>* const steps = &reorder_steps();
  steps->clear();
  steps->reserve(static_cast<std::size_t>(std::max(m, 0)) + 1);
  float lx = 99999.0f, ly = 99999.0f;
  for (std::int32_t c = 1; c <= m; ++c) {
    if (t.contours[static_cast<std::size_t>(c)].visited) continue;
    std::int32_t at = c;
    while (at > 0) {
      Contour& k = t.contours[static_cast<std::size_t>(at)];
      k.visited = true;
      grid.visit(at);
      const ContourEnds& e = grid.ends(at);
      const float d1 = planar(lx, ly, e.fx, e.fy);
      const float d2 = planar(lx, ly, e.lx, e.ly);
      const bool forward = d2 > d1 || lx > 90000.0f;
      steps->push_back(Step{forward ? k.first : k.last, forward ? k.last : k.first, std::min(d1, d2) > kTouch, lx, ly});
      lx = forward ? e.lx : e.fx;
      ly = forward ? e.ly : e.fy;
      at = grid.first_touching(lx, ly);
    }
  }
  // With no contour written there is no position to leave from.
  if (lx < 90000.0f) steps->push_back(Step{0, 0, true, lx, ly});
}

// The reordering laid out again, from contours none of which was met
// (a layout on a worker that did not finish may have marked some).
void lay_out_reordering_again(const ReorderLoad& load) {
  Tables& t = work_tables();
  for (std::int32_t c = 1; c <= load.contours(); ++c) t.contours[static_cast<std::size_t>(c)].visited = false;
  lay_out_reordering(load);
}

// The reordered result file from the points taken, once the reordering is
// laid out: "m,n" on the console, then the file replaced, every contour
// joined to the next one that touches its end, the others reached through
// links at the clearance. The lines are composed on the worker threads
// after the passes of the run, one by one when a file was read (the rare
// reordering without passes, and the reference of the tests that compare
// the two).
void write_reordered(const std::string& name, float v, float L, const ReorderLoad& load, Composing composing) {
  const Tables& t = work_tables();
  const std::int32_t ch = kPassChannel;
  const float clearance = load.clearance();
  (void)services::write_free(services::kConsoleOutput, {"m,n", load.contours(), load.points()});

  const std::int32_t zero = 0;
  const finishers::Replacement result = finishers::begin_replacement(name, finishers::OnFailure::RuntimeFailure);
  calclib::crfres(ch, result.scratch.data(), static_cast<std::int32_t>(result.scratch.size()), zero, v);
  (void)services::channel_write_ahead(ch);
  const std::vector<Step>* const steps = &reorder_steps();
  const auto lines_of_steps = [&](std::size_t from, std::size_t to, const auto& put_line) {
    for (std::size_t i = from; i < to; ++i) step_lines(t, (*steps)[i], clearance, L, put_line);
  };
  if (composing == Composing::OnWorkers) {
    // Batches of whole steps, each of at least 1024 lines but the last.
    static std::vector<std::size_t>* const starts = new std::vector<std::size_t>;
    starts->assign(1, 0);
    std::size_t lines = 0;
    for (std::size_t i = 0; i < steps->size(); ++i) {
      lines += step_line_count((*steps)[i]);
      if (lines >= 1024) {
        starts->push_back(i + 1);
        lines = 0;
      }
    }
    if (starts->back() != steps->size()) starts->push_back(steps->size());
    put_batches(ch, starts->size() - 1, [&](std::size_t b, const auto& put_line) {
      lines_of_steps((*starts)[b], (*starts)[b + 1], put_line);
    });
  } else {
    lines_of_steps(0, steps->size(), [&](const Point& p) { put_now(ch, p); });
  }
  finishers::close_replacement(ch, result);
}

}  // namespace

namespace {

bool g_hand_back_layout = false;   // tests

float P_[calclib::kParamCount + 1];
char texts_[calclib::kParamCount * calclib::kParamTextLen];

void multipass_work() {
  float* P = P_;  // P[i] is parameter i
  calclib::liparam(P + 1, texts_, calclib::kParamTextLen);
  const bool approach_switch = file_exists("$TMP/appro.tmp");
  if (P[1] == 0.0f) services::trace_stop("rdata(1)=0");
  Settings s = derive_settings(P, approach_switch);

  // The single pass and its approach level.
  std::int32_t status = 0;
  services::openfi(kPassChannel, "$TMP/1234.res", 1, status);
  if (status != 0) services::trace_stop("data base empty");
  float z0 = -99999.0f;
  Point first;
  if (services::read_free(kPassChannel, {}) == IoStatus::Done &&
      services::read_free(kPassChannel, {In(first.x), In(first.y), In(first.z), In(first.code)}) ==
          IoStatus::Done) {
    z0 = approach_level(s, first.z);
  }
  if (z0 < -99990.0f) services::trace_stop("data base empty");
  s.z0 = z0;
  services::io_must(services::channel_rewind(kPassChannel), kPassChannel);

  // Outputs. The passes of strategy 710 go straight to the result file,
  // which the reordering then rewrites from the points taken as it is
  // written.
  services::openfi(kCopyChannel, "$TMP/outil.int", 2, status);
  const std::string name = services::tool_file_path(s.tool, ".res");
  const bool reorders = s.strategy == 710;
  std::optional<ReorderLoad> taken;
  std::optional<services::AheadLoop> laying_out;
  if (restart(kPassChannel)) {
    const std::int32_t zero = 0;
    const finishers::Replacement result = finishers::begin_replacement(name, finishers::OnFailure::RuntimeFailure);
    calclib::crfres(kResultChannel, result.scratch.data(), static_cast<std::int32_t>(result.scratch.size()), zero,
                    s.header);
    (void)services::channel_write_ahead(kResultChannel);
    const bool direct = writes_direct(s.strategy);
    const std::int32_t out = direct ? kResultChannel : kCopyChannel;
    if (reorders) g_capture = &taken.emplace(work_tables());
    HeldLines held(out);
    g_held = &held;
    if (depth_mode(s)) {
      depth_passes(s, kPassChannel, out);
    } else {
      copy_pass(s, kPassChannel, out);
    }
    held.write();
    g_held = nullptr;
    g_capture = nullptr;
    if (!direct) frame_markers(kCopyChannel, kResultChannel, marker_direction());
    // The reordering is laid out on a worker while the passes are put in
    // place; nothing of it shows before they are.
    if (taken) laying_out.emplace(1, [&](std::int64_t, std::int32_t) {
      lay_out_reordering(*taken);
      return !g_hand_back_layout;
    });
    finishers::close_replacement(kResultChannel, result);
    // The reordering replaces the passes' file: its pages leave the cache
    // now, while the layout runs, rather than in the rename that drops it.
    if (taken) services::os::drop_cached_pages(name);
    (void)services::channel_close_delete(kCopyChannel);
    (void)services::channel_close_delete(kPassChannel);
  }
  if (!reorders) return;
  if (!taken) {
    // No passes were written: the reordering reads the result file there is.
    ordcont(s.tool, s.header, s.link_lift);
    return;
  }
  if (taken->full() != nullptr) services::stop_text(taken->full());
  if (!laying_out || !laying_out->take(0)) lay_out_reordering_again(*taken);
  laying_out.reset();
  write_reordered(name, s.header, s.link_lift, *taken, Composing::OnWorkers);
}

}  // namespace

int run_multipass() {
  return services::traced_main(services::identity_text("multipass", services::kProjectVersion, services::kProjectDate), multipass_work);
}

}  // namespace multipass

namespace multipass::tables {
void reset_for_tests() {
  Tables& t = multipass::work_tables();
  std::fill(t.runs.begin(), t.runs.end(), -10000.0f);
  std::fill(t.contours.begin(), t.contours.end(), Contour{});
}
void hand_back_layout_for_tests(bool on) { multipass::g_hand_back_layout = on; }
}  // namespace multipass::tables
