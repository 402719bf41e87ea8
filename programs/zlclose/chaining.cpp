// Chaining passes: thresholds, reading of the piece file, closing, joining,
// rewriting and bridging through the residue points.
#include "programs/zlclose/chaining.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "calclib/arcs.h"
#include "calclib/maths.h"
#include "programs/zlclose/reach_grid.h"
#include "services/bytes.h"
#include "services/channels.h"
#include "services/exits.h"
#include "services/field.h"
#include "services/fichfuns.h"

namespace zlclose {

namespace {

using services::In;
using services::IoStatus;
using services::Out;

// Two ends closer than this make a three-point piece a spike, not a contour.
constexpr float kSpikeGap = 0.0001f;
// Start of the partner search: farther than any join distance.
constexpr float kPartnerSearchStart = 10000.0f;
// Reach of a piece too short to be closed by its own gap.
constexpr float kShortReach = 999.0f;
// The bridge list: S, residue points while it holds at most 298, then G.
constexpr std::size_t kBridgeScanLimit = 298;
// A bridge limit of this or more gives the next bridge 4 D.
constexpr float kWideBridge = 10.0f;

// The tables of one pass, reused by every pass of the run. Points and pieces
// are numbered from 1 (entry 0 unused).
struct PassTables {
  std::vector<float> x, y;
  std::vector<std::int32_t> v;
  std::vector<Piece> pieces;
  std::vector<std::int32_t> done, partner, closed;
  float zlevel = 0.0f;
  std::int32_t piece_count = 0;  // pieces read by the last pass
  bool file_opened = false;      // the last pass opened its piece file
  std::vector<PieceRecord> records;  // the piece file as the pass read it
  ReachGrid grid;                      // piece ends of the pass's searches
  std::vector<std::int32_t> near;      // candidates of one grid search
  std::string encoded;                 // records of one write to a channel
};

// The searches of every pass look at all pieces (the oracle of the grid).
bool g_plain_search = false;

// The level a worker thread computes, with tables of its own; null on the
// calling thread, whose tables are the module's.
thread_local RecordingState* t_recording = nullptr;
PassTables& recording_tables();

PassTables& tables() {
  if (t_recording != nullptr) return recording_tables();
  static PassTables* t = new PassTables;
  return *t;
}

// The piece file of the level under way, kept in memory. Its passes write
// their rewrite here instead of to the file; the file gets what the last
// pass wrote when the level ends, and on every earlier end of the run (the
// exit registry) what the passes had written by then, so that it holds at
// every end what rewriting it at each pass would have left.
constexpr std::int32_t kHeldChannel = -1;   // the rewrite's channel while it is kept

struct HeldFile {
  bool level = false;   // a level is under way: rewrites are kept
  bool valid = false;   // records hold the whole of the named file
  bool dirty = false;   // records differ from the file: it is still to write
  std::string name;
  std::vector<PieceRecord> records;
  // The next read of preload_name gives preload (preload_found: the file
  // opened), read already.
  bool preloaded = false, preload_found = false;
  std::string preload_name;
  std::vector<PieceRecord> preload;
};

}  // namespace

// A level computed on a worker: closer state, tables and kept piece file of
// its own, the host file's records that its first read gives, and the
// contour records its passes and final closing write, encoded.
struct RecordingState {
  CloserState state;
  PassTables tables;
  HeldFile held;
  const std::vector<PieceRecord>* input = nullptr;
  std::string name;
  std::int32_t reads = 0;
  bool aborted = false;
  std::string niv;
};

namespace {

PassTables& recording_tables() { return t_recording->tables; }

HeldFile& held() {
  if (t_recording != nullptr) return t_recording->held;
  static HeldFile* h = new HeldFile;
  return *h;
}

void forget_held() {
  HeldFile& h = held();
  h.valid = false;
  h.dirty = false;
  h.name.clear();
  h.records.clear();
}

// One contour record as the files hold it, at p, which moves past it.
constexpr std::size_t kRecordBytes = 16;
void encode_record(unsigned char*& p, float x, float y, float z, std::int32_t v) {
  services::put_f32le(p, x);
  services::put_f32le(p + 4, y);
  services::put_f32le(p + 8, z);
  services::put_i32le(p + 12, v);
  p += kRecordBytes;
}

// Records to the recorded contour file of a worker's level.
void record_bytes(std::string_view bytes) { t_recording->niv.append(bytes); }

void put_record(std::int32_t ch, float x, float y, float z, std::int32_t v) {
  if (ch == kHeldChannel) {
    held().records.push_back(PieceRecord{x, y, z, v});
    return;
  }
  if (ch == kRecordedChannel) {
    unsigned char bytes[kRecordBytes];
    unsigned char* p = bytes;
    encode_record(p, x, y, z, v);
    record_bytes(std::string_view(reinterpret_cast<const char*>(bytes), kRecordBytes));
    return;
  }
  services::io_must(services::write_record(ch, {x, y, z, v}), ch);
}

// The channel of a pass's rewrite of its piece file: the kept records
// within a level, else the file opened anew.
std::int32_t open_rewrite(const std::string& name) {
  HeldFile& h = held();
  if (h.level) {
    forget_held();
    h.name = name;
    h.dirty = true;
    return kHeldChannel;
  }
  const std::int32_t ch = services::freeunit();
  std::int32_t status = 0;
  services::openuf(ch, name, 2, status);
  return ch;
}

void close_rewrite(std::int32_t ch) {
  if (ch == kHeldChannel) {
    held().valid = true;
    return;
  }
  (void)services::channel_close(ch);
}

// The kept records written to their file, as a rewrite at the pass would
// have written them.
void write_held() {
  HeldFile& h = held();
  if (!h.dirty) return;
  h.dirty = false;
  const std::int32_t ch = services::freeunit();
  std::int32_t status = 0;
  services::openuf(ch, h.name, 2, status);
  // The records encoded as write_record frames them, written in one call.
  static std::string* kept_bytes = new std::string;   // reused from level to level
  std::string& bytes = *kept_bytes;
  bytes.assign(h.records.size() * kRecordBytes, '\0');
  auto* p = reinterpret_cast<unsigned char*>(bytes.data());
  for (const PieceRecord& r : h.records) encode_record(p, r.x, r.y, r.z, r.v);
  if (!bytes.empty()) services::io_must(services::write_records(ch, bytes, kRecordBytes), ch);
  (void)services::channel_close(ch);
}

// The records kept for the named file, or null when it is to be read.
const std::vector<PieceRecord>* kept_records(std::string_view name) {
  const HeldFile& h = held();
  return h.level && h.valid && h.name == name ? &h.records : nullptr;
}

CloserState* state_ptr() {
  if (t_recording != nullptr) return &t_recording->state;
  static CloserState* s = new CloserState;
  return s;
}

float dist2(float ax, float ay, float bx, float by) {
  float d = 0.0f;
  calclib::dist3d(ax, ay, 0.0f, bx, by, 0.0f, d);
  return d;
}

void write_end(std::int32_t ch) { put_record(ch, kEndValue, kEndValue, kEndValue, kLevelEnd); }

void write_point(std::int32_t ch, const PassTables& t, std::int32_t i) {
  const auto u = static_cast<std::size_t>(i);
  put_record(ch, t.x[u], t.y[u], t.zlevel, t.v[u]);
}

// Records first..last of a piece, forwards or reversed.
void write_piece(std::int32_t ch, const PassTables& t, const Piece& p, bool reversed = false) {
  if (ch == kHeldChannel) {
    std::vector<PieceRecord>& out = held().records;
    const std::int32_t step = reversed ? -1 : 1;
    const std::int32_t from = reversed ? p.last : p.first, to = reversed ? p.first - 1 : p.last + 1;
    for (std::int32_t i = from; i != to; i += step) {
      const auto u = static_cast<std::size_t>(i);
      out.push_back(PieceRecord{t.x[u], t.y[u], t.zlevel, t.v[u]});
    }
    return;
  }
  if (!reversed) {
    for (std::int32_t i = p.first; i <= p.last; ++i) write_point(ch, t, i);
  } else {
    for (std::int32_t i = p.last; i >= p.first; --i) write_point(ch, t, i);
  }
}

// A closed piece to the contour file: its records, its first point again
// and the end record, encoded as write_record frames them and written in one
// call.
void write_closed(std::int32_t ch, PassTables& t, const Piece& p) {
  std::string& bytes = t.encoded;
  bytes.assign(static_cast<std::size_t>(p.last - p.first + 3) * kRecordBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  for (std::int32_t i = p.first; i <= p.last; ++i) {
    const auto u = static_cast<std::size_t>(i);
    encode_record(out, t.x[u], t.y[u], t.zlevel, t.v[u]);
  }
  const auto f = static_cast<std::size_t>(p.first);
  encode_record(out, t.x[f], t.y[f], t.zlevel, t.v[f]);
  encode_record(out, kEndValue, kEndValue, kEndValue, kLevelEnd);
  if (ch == kRecordedChannel) {
    record_bytes(bytes);
    return;
  }
  services::io_must(services::write_records(ch, bytes, kRecordBytes), ch);
}

// The piece file's records into the tables.
void read_pieces(const std::vector<PieceRecord>& records, PassTables& t) {
  t.x.assign(1, 0.0f);
  t.y.assign(1, 0.0f);
  t.v.assign(1, 0);
  t.pieces.assign(1, Piece{});
  bool after_break = true;
  // A piece of one point is removed at its break, and at the end of the file
  // as well, so that a file cut after its last point counts its pieces right.
  auto end_piece = [&t, &after_break] {
    if (!after_break && t.pieces.back().last <= t.pieces.back().first) t.pieces.pop_back();
    after_break = true;
  };
  for (const PieceRecord& r : records) {
    const float x = r.x, y = r.y, z = r.z;
    const std::int32_t v = r.v;
    if (x >= kBreakX) {
      end_piece();
      continue;
    }
    const auto next = static_cast<std::int32_t>(t.x.size());
    if (after_break) {
      t.pieces.push_back(Piece{next, next});
      t.zlevel = z;
      after_break = false;
    } else if (x == t.x.back() && y == t.y.back()) {
      continue;  // the same point again
    }
    t.x.push_back(x);
    t.y.push_back(y);
    t.v.push_back(v);
    t.pieces.back().last = static_cast<std::int32_t>(t.x.size()) - 1;
  }
  end_piece();
  while (t.pieces.size() > 1 && (t.pieces.back().first == 0 || t.pieces.back().last == 0)) t.pieces.pop_back();
}


// True when an end of piece a lies within T1 of an end of piece b (points
// numbered from 1 in x and y).
bool ends_within(const Piece& a, const Piece& b, const float* x, const float* y, float T1) {
  const std::int32_t ends_a[2] = {a.first, a.last};
  const std::int32_t ends_b[2] = {b.first, b.last};
  for (std::int32_t i : ends_a) {
    for (std::int32_t j : ends_b) {
      if (dist2(x[i - 1], y[i - 1], x[j - 1], y[j - 1]) <= T1) return true;
    }
  }
  return false;
}

// The grid's candidates in increasing number, each once.
void sort_candidates(std::vector<std::int32_t>& c) {
  std::sort(c.begin(), c.end());
  c.erase(std::unique(c.begin(), c.end()), c.end());
}

// Closing: isolbout over the grid of both ends of every piece. The pass's
// first search files the ends; a closed piece whose ends move is filed again
// at its new ends (its old entries only add candidates, which the exact test
// turns down). False when the grid cannot answer (an end without a cell):
// the pass then searches plainly from there on.
class CloseSearch {
 public:
  // needed: the pass asks whether an end is near (up to pass 3).
  CloseSearch(PassTables& t, std::int32_t np, float T1, bool needed) : t_(t), np_(np), T1_(T1), needed_(needed) {}
  // near = isolbout's result for piece k. A pass that does not need it skips
  // the search once the grid shows that every end is placed, where the plain
  // search could not have trapped either.
  bool near(std::int32_t k, std::int32_t& near) {
    if (g_plain_search || failed_ || !(built_ || build())) return false;
    if (!needed_) {
      near = 0;
      return true;
    }
    const Piece& pk = t_.pieces[static_cast<std::size_t>(k)];
    t_.near.clear();
    if (!t_.grid.near(t_.x[static_cast<std::size_t>(pk.first)], t_.y[static_cast<std::size_t>(pk.first)], t_.near) ||
        !t_.grid.near(t_.x[static_cast<std::size_t>(pk.last)], t_.y[static_cast<std::size_t>(pk.last)], t_.near)) {
      failed_ = true;
      return false;
    }
    sort_candidates(t_.near);
    near = 0;
    const float* X = t_.x.data() + 1;
    const float* Y = t_.y.data() + 1;
    for (std::int32_t j : t_.near) {
      if (j != k && ends_within(pk, t_.pieces[static_cast<std::size_t>(j)], X, Y, T1_)) {
        near = 1;
        break;
      }
    }
    return true;
  }
  // Piece k's first and last point were moved.
  void moved(std::int32_t k) {
    if (!built_ || failed_) return;
    const Piece& p = t_.pieces[static_cast<std::size_t>(k)];
    for (std::int32_t i : {p.first, p.last}) {
      if (!t_.grid.add(t_.x[static_cast<std::size_t>(i)], t_.y[static_cast<std::size_t>(i)], k)) failed_ = true;
    }
  }

 private:
  bool build() {
    built_ = true;
    if (!t_.grid.reset(T1_, 2 * static_cast<std::size_t>(np_))) failed_ = true;
    for (std::int32_t j = 1; j <= np_ && !failed_; ++j) {
      const Piece& p = t_.pieces[static_cast<std::size_t>(j)];
      for (std::int32_t i : {p.first, p.last}) {
        if (!t_.grid.add(t_.x[static_cast<std::size_t>(i)], t_.y[static_cast<std::size_t>(i)], j)) failed_ = true;
      }
    }
    return !failed_;
  }

  PassTables& t_;
  std::int32_t np_;
  float T1_;
  bool needed_;
  bool built_ = false;
  bool failed_ = false;
};

// Joining: one piece's test as a candidate partner of piece k.
void join_test(const PassTables& t, std::int32_t k, std::int32_t j, float T1, float& best, std::int32_t& partner) {
  const auto uj = static_cast<std::size_t>(j);
  if (j == k || t.done[uj] != 0) return;
  const Piece& pk = t.pieces[static_cast<std::size_t>(k)];
  const Piece& pj = t.pieces[uj];
  auto px = [&t](std::int32_t i) { return t.x[static_cast<std::size_t>(i)]; };
  auto py = [&t](std::int32_t i) { return t.y[static_cast<std::size_t>(i)]; };
  const float d1 = dist2(px(pk.first), py(pk.first), px(pj.last), py(pj.last));
  if (d1 > T1) return;
  const float d2 = dist2(px(pk.last), py(pk.last), px(pj.last), py(pj.last));
  if (d2 <= d1 && pk.last - pk.first < 4 && pj.last - pj.first < 4) return;
  if (d1 <= best) {
    best = d1;
    partner = j;
  }
}

// The joining's grid: the last point of every piece still to join, and the
// first point of each, since every one is searched from. False when one of
// them has no cell: the pass then searches plainly.
bool file_join_ends(PassTables& t, std::int32_t np, float T1) {
  if (g_plain_search || !t.grid.reset(T1, static_cast<std::size_t>(np))) return false;
  for (std::int32_t j = 1; j <= np; ++j) {
    const auto uj = static_cast<std::size_t>(j);
    if (t.done[uj] != 0) continue;
    const Piece& p = t.pieces[uj];
    const auto f = static_cast<std::size_t>(p.first), l = static_cast<std::size_t>(p.last);
    if (!t.grid.placeable(t.x[f], t.y[f]) || !t.grid.add(t.x[l], t.y[l], j)) return false;
  }
  return true;
}
}  // namespace

CloserState& closer_state() { return *state_ptr(); }

std::int32_t pass_piece_count() { return tables().piece_count; }

bool pass_file_opened() { return tables().file_opened; }

LevelRecorder::LevelRecorder() : state_(std::make_unique<RecordingState>()) {}

LevelRecorder::~LevelRecorder() {
  if (t_recording == state_.get()) t_recording = nullptr;
}

void LevelRecorder::start(float D, std::string name, const std::vector<PieceRecord>* input) {
  RecordingState& r = *state_;
  r.state = CloserState{};
  r.state.D = D;
  r.held.level = true;
  r.held.valid = false;
  r.held.dirty = false;
  r.held.name.clear();
  r.held.records.clear();
  r.input = input;
  r.name = std::move(name);
  r.reads = 0;
  r.aborted = false;
  r.niv.clear();
  t_recording = &r;
}

void LevelRecorder::stop() { t_recording = nullptr; }

bool LevelRecorder::aborted() const { return state_->aborted; }

std::string& LevelRecorder::niv() { return state_->niv; }

std::vector<PieceRecord>& LevelRecorder::kept() { return state_->held.records; }

bool LevelRecorder::kept_valid() const { return state_->held.valid && state_->held.name == state_->name; }

bool LevelRecorder::kept_dirty() const { return state_->held.dirty; }

bool recording() { return t_recording != nullptr; }

void recording_abort() { t_recording->aborted = true; }

bool recording_aborted() { return t_recording != nullptr && t_recording->aborted; }

void write_contour_record(std::int32_t ch, float x, float y, float z, std::int32_t v) { put_record(ch, x, y, z, v); }

void pass_preload(std::string_view name, std::vector<PieceRecord> records, bool found) {
  HeldFile& h = held();
  h.preloaded = true;
  h.preload_found = found;
  h.preload_name = std::string(name);
  h.preload = std::move(records);
}

void pass_hold(std::string_view name, const std::vector<PieceRecord>* records, bool dirty) {
  HeldFile& h = held();
  h.name = std::string(name);
  h.dirty = dirty;
  h.valid = records != nullptr;
  if (records != nullptr) {
    h.records = *records;
  } else {
    h.records.clear();
  }
}

void pass_level_start() {
  services::exit_register(write_held);
  forget_held();
  held().level = true;
}

void pass_level_end() {
  write_held();
  forget_held();
  held().level = false;
}

bool read_piece_records(std::string_view name, std::vector<PieceRecord>& out) {
  out.clear();
  if (const std::vector<PieceRecord>* kept = kept_records(name)) {
    out = *kept;
    return true;
  }
  if (RecordingState* r = t_recording) {
    // A worker's level reads its host file once, from the records it was
    // given; any other read is the calling thread's to make.
    if (r->reads++ != 0 || name != r->name) {
      r->aborted = true;
      return false;
    }
    out = *r->input;
    return true;
  }
  if (HeldFile& h = held(); h.preloaded) {
    // The read the calling thread made for this level's first pass.
    h.preloaded = false;
    if (name == h.preload_name) {
      out.swap(h.preload);
      return h.preload_found;
    }
  }
  const std::int32_t ch = services::freeunit();
  std::int32_t status = 0;
  services::openuf(ch, name, 1, status);
  if (status != 0) return false;
  for (;;) {
    PieceRecord r;
    if (services::read_record(ch, {In(r.x), In(r.y), In(r.z), In(r.v)}) != IoStatus::Done) break;
    out.push_back(r);
  }
  (void)services::channel_close(ch);
  return true;
}

void minpts(const std::int32_t& P, std::int32_t& m) {
  if (P == 1) {
    m = 10;
  } else if (P == 2) {
    m = 6;
  } else if (P > 2) {
    m = 3;
  } else {
    m = 4;
  }
}

void isolbout(const std::int32_t& k, const std::int32_t& npieces, const float* x, const float* y,
              const Piece* pieces, const float& T1, std::int32_t& near) {
  near = 0;
  for (std::int32_t j = 1; j <= npieces; ++j) {
    if (j != k && ends_within(pieces[k - 1], pieces[j - 1], x, y, T1)) {
      near = 1;
      return;
    }
  }
}

void chaplan(const std::int32_t& con3d, std::int32_t& changed, const std::int32_t& nres, const float* xr,
             const float* yr, const float* zr, const char* name, std::int32_t name_len, const std::int32_t& nobord,
             const std::int32_t& nivch) {
  CloserState& s = closer_state();
  PassTables& t = tables();
  const std::string file(services::trimmed(services::field_view(name, name_len)));
  const float D = s.D;

  // Thresholds.
  float T1 = static_cast<float>(s.P) * D;
  T1 = std::min(T1, 4.0f * D);
  T1 = std::max(T1, 1.5f * D);
  std::int32_t m = 0;
  minpts(s.P, m);
  float T2 = std::max(4.0f * static_cast<float>(s.F) * D, 1.5f * T1);
  if (con3d == 1) {
    T2 = std::min(T2, 1.5f * D);
    T1 = std::min(T1, 1.5f * D);
  }

  // Reading.
  changed = 0;
  t.piece_count = 0;
  t.file_opened = false;
  // What the level's last pass wrote is read where it is kept: the tables
  // are filled before this pass's rewrite starts anew.
  const std::vector<PieceRecord>* records = kept_records(file);
  if (records == nullptr) {
    if (!read_piece_records(file, t.records)) return;
    records = &t.records;
  }
  // From here the file stays: a rewrite that cannot be opened ends the run.
  t.file_opened = true;
  read_pieces(*records, t);
  const auto np = static_cast<std::int32_t>(t.pieces.size()) - 1;
  t.piece_count = np;
  if (np == 0) return;

  // Adjustments.
  if (np == 2) T1 = 2.0f * T1;
  if (np == 1) m = std::min(m, t.pieces[1].last - 2);

  const std::int32_t ch = open_rewrite(file);
  if (np == 1 && t.pieces[1].last - t.pieces[1].first + 1 < 4) {
    // A lone short piece cannot close. With nobord it stays in the file, so
    // that the final closing writes it open; otherwise it is dropped.
    write_end(ch);
    if (nobord == 1) {
      write_piece(ch, t, t.pieces[1]);
      write_end(ch);
    }
    close_rewrite(ch);
    return;
  }

  const auto n = static_cast<std::size_t>(np) + 1;
  t.done.assign(n, 0);
  t.partner.assign(n, 0);
  t.closed.assign(n, 0);
  const float* X = t.x.data() + 1;
  const float* Y = t.y.data() + 1;
  auto px = [&t](std::int32_t i) { return t.x[static_cast<std::size_t>(i)]; };
  auto py = [&t](std::int32_t i) { return t.y[static_cast<std::size_t>(i)]; };

  // Closing.
  CloseSearch close_search(t, np, T1, s.P <= 3);
  for (std::int32_t k = 1; k <= np; ++k) {
    Piece& p = t.pieces[static_cast<std::size_t>(k)];
    const auto uk = static_cast<std::size_t>(k);
    const std::int32_t f = p.first, l = p.last;
    if (f == l) {
      t.done[uk] = 1;
      continue;
    }
    if (s.P >= 2 && l - f == 2 && dist2(px(f), py(f), px(l), py(l)) < kSpikeGap) {
      t.done[uk] = 1;
      continue;
    }
    float gap = dist2(px(f), py(f), px(l), py(l));
    if (np == 1 && nobord != 1) gap = T2;
    if (gap > T2 || l - f < m) continue;
    std::int32_t near = 0;
    if (!close_search.near(k, near)) isolbout(k, np, X, Y, t.pieces.data() + 1, T1, near);
    if (near != 0 && s.P <= 3) continue;
    t.closed[uk] = 1;
    t.done[uk] = 1;
    std::int32_t found = 0;
    float xi = 0.0f, yi = 0.0f;
    calclib::intseg(found, px(f), py(f), px(f + 1), py(f + 1), px(l), py(l), px(l - 1), py(l - 1), xi, yi);
    if (found == 1) {
      t.x[static_cast<std::size_t>(f)] = xi;
      t.y[static_cast<std::size_t>(f)] = yi;
      t.x[static_cast<std::size_t>(l)] = xi;
      t.y[static_cast<std::size_t>(l)] = yi;
      close_search.moved(k);
    }
    write_closed(nivch, t, p);
  }

  if (s.P != 50) {
    // Joining: a piece's start to another piece's end.
    // Every distance the plain search computes is between filed points, so
    // that the grid's candidates, tried in the same order with the same
    // tests, give the same partner and no floating-point trap is skipped.
    const bool gridded = file_join_ends(t, np, T1);
    for (std::int32_t k = 1; k <= np; ++k) {
      const auto uk = static_cast<std::size_t>(k);
      if (t.done[uk] != 0) continue;
      float best = kPartnerSearchStart;
      std::int32_t partner = 0;
      if (gridded) {
        const Piece& pk = t.pieces[uk];
        t.near.clear();
        (void)t.grid.near(px(pk.first), py(pk.first), t.near);
        sort_candidates(t.near);
        for (std::int32_t j : t.near) join_test(t, k, j, T1, best, partner);
      } else {
        for (std::int32_t j = 1; j <= np; ++j) join_test(t, k, j, T1, best, partner);
      }
      if (partner != 0) {
        t.partner[uk] = partner;
        t.done[static_cast<std::size_t>(partner)] = 1;
        t.done[uk] = 2;
        changed = 1;
      }
    }
    for (std::int32_t& d : t.done) {
      if (d == 2) d = 0;
    }

    // Rewriting.
    float ex = kEndValue, ey = kEndValue;
    for (std::int32_t k = 1; k <= np; ++k) {
      const auto uk = static_cast<std::size_t>(k);
      if (t.done[uk] != 0) continue;
      t.done[uk] = 1;
      const Piece& pk = t.pieces[uk];
      write_end(ch);
      if (t.partner[uk] != 0) {
        const auto uj = static_cast<std::size_t>(t.partner[uk]);
        write_piece(ch, t, t.pieces[uj]);
        t.done[uj] = 1;
        write_piece(ch, t, pk);
        ex = px(pk.last);
        ey = py(pk.last);
      } else {
        bool reversed = false;
        if (ex < kBreakX) {
          const float dA = dist2(ex, ey, px(pk.first), py(pk.first));
          const float dB = dist2(ex, ey, px(pk.last), py(pk.last));
          reversed = dB < dA && dB <= T2 && T2 < dA && pk.last - pk.first < 5;
        }
        write_piece(ch, t, pk, reversed);
        const std::int32_t e = reversed ? pk.first : pk.last;
        ex = px(e);
        ey = py(e);
      }
      write_end(ch);
    }
  } else {
    // Bridging through the residue points.
    std::vector<float> bx, by, bz;
    std::vector<std::int32_t> path;
    for (std::int32_t k = 1; k <= np; ++k) {
      const auto uk = static_cast<std::size_t>(k);
      if (t.closed[uk] != 0) continue;
      const Piece& pk = t.pieces[uk];
      write_end(ch);
      write_piece(ch, t, pk);
      std::int32_t target = k;
      float reach = pk.last - pk.first < 5 ? kShortReach : dist2(px(pk.first), py(pk.first), px(pk.last), py(pk.last));
      for (std::int32_t j = k + 1; j <= np; ++j) {
        if (t.done[static_cast<std::size_t>(j)] != 0) continue;
        const float d = dist2(px(pk.last), py(pk.last), px(t.pieces[static_cast<std::size_t>(j)].first),
                              py(t.pieces[static_cast<std::size_t>(j)].first));
        if (d < reach) {
          target = j;
          reach = d;
        }
      }
      const auto ut = static_cast<std::size_t>(target);
      if (t.done[ut] != 0) continue;
      const std::int32_t g = t.pieces[ut].first;
      const float sx = px(pk.last), sy = py(pk.last);
      const float gx = px(g), gy = py(g);
      const float mx = (sx + gx) / 2.0f, my = (sy + gy) / 2.0f;
      const float h = dist2(sx, sy, mx, my);
      bx.assign(1, sx);
      by.assign(1, sy);
      for (std::int32_t i = 0; i < nres && bx.size() <= kBridgeScanLimit; ++i) {
        if (zr[i] != t.zlevel) continue;
        if (dist2(xr[i], yr[i], mx, my) <= D / 2.0f + h) {
          bx.push_back(xr[i]);
          by.push_back(yr[i]);
        }
      }
      bx.push_back(gx);
      by.push_back(gy);
      if (t_recording != nullptr) {
        // The bridge limit comes from the bridges of the levels before.
        t_recording->aborted = true;
        close_rewrite(ch);
        return;
      }
      s.bridge_limit = s.bridge_limit >= kWideBridge ? 4.0f * D : T2;
      const auto count = static_cast<std::int32_t>(bx.size());
      bz.assign(bx.size(), 0.0f);
      path.assign(bx.size(), 0);
      float len = 0.0f;
      calclib::chemin(D, s.bridge_limit, count, bx.data(), by.data(), bz.data(), path.data(), len);
      // Only a bridge made takes its target: after a failed search the target
      // may still bridge its own gap, whatever the order of the pieces.
      if (len == 0.0f || len > 99990.0f) continue;
      t.done[ut] = 1;
      changed = 1;
      s.P = 1;
      // The chain's ends carry the fourth values of their own points; the
      // residue points between them carry that of the piece's last point.
      const std::int32_t vs = t.v[static_cast<std::size_t>(pk.last)];
      const std::int32_t vg = t.v[static_cast<std::size_t>(g)];
      for (std::int32_t node : path) {
        if (node == 0) continue;
        const auto u = static_cast<std::size_t>(node - 1);
        const std::int32_t v = node == count ? vg : vs;
        put_record(ch, bx[u], by[u], t.zlevel, v);
      }
    }
    write_end(ch);
  }
  close_rewrite(ch);
}

}  // namespace zlclose

namespace zlclose::chaining {
void set_plain_search_for_tests(bool plain) { g_plain_search = plain; }

void reset_for_tests() {
  zlclose::closer_state() = CloserState{};
  PassTables& t = tables();
  t = PassTables{};
  held() = HeldFile{};
}
}  // namespace zlclose::chaining
