#include "programs/zlslice/slicer_files.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <limits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "programs/zlslice/crosscut.h"
#include "programs/zlslice/flatlevels.h"
#include "records/recfile.h"
#include "services/bytes.h"
#include "services/channels.h"
#include "services/fichfuns.h"
#include "services/field.h"
#include "services/forfile.h"
#include "services/namecalls.h"
#include "services/platform.h"
#include "services/progress.h"
#include "services/trterror.h"
#include "services/workers.h"

namespace zlslice {

namespace {

using services::In;
using services::IoStatus;
using services::Out;

const char* section_file(std::int32_t direction) { return direction == 1 ? "$TMP/usi.x" : "$TMP/usi.y"; }

// Sequential reals of a framed section file. A NaN or an infinity is no
// coordinate: the run stops with a logged message naming the file before
// the value reaches any calculation.
class ChannelRecords : public RecordReader {
 public:
  explicit ChannelRecords(std::int32_t channel) : channel_(channel) {}
  bool read(float* v, int count) override {
    IoStatus st = IoStatus::Done;
    if (count == 1) {
      st = services::read_record(channel_, {In(v[0])});
    } else {
      st = services::read_record(channel_, {In(v[0]), In(v[1])});
    }
    if (st != IoStatus::Done) return false;
    for (int k = 0; k < count; ++k) {
      if (!std::isfinite(v[k])) services::trace_stop("bad value in " + services::channel_name(channel_));
    }
    return true;
  }

 private:
  std::int32_t channel_;
};

// A section file read whole, kept from its scan for its loading: its name
// and identity when read, its bytes, its direction flag, where the records
// after the header start, and where each section starts.
struct HeldFile {
  std::string name;
  services::os::FileIdentity identity;
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
  std::int32_t flag = 0;
  std::size_t after_header = 0;
  std::vector<SectionStart> starts;
};

bool g_plain_reading = false;

std::vector<HeldFile>& held_files() {
  static auto* t = new std::vector<HeldFile>;
  return *t;
}

// Held files loaded: freed on a worker as their direction is cut.
std::vector<HeldFile>& loaded_files() {
  static auto* t = new std::vector<HeldFile>;
  return *t;
}

// Files above this size, or whose room cannot be had, are read through
// their channels, whose memory stays bounded whatever the file holds.
constexpr std::int64_t kLargestHeldFile = std::int64_t{256} << 20;

// Opens the section file of that name and makes room for its bytes; false
// when it cannot (the file is then read through its channel).
bool open_held(const std::string& name, HeldFile& h, services::os::File& f) {
  namespace os = services::os;
  h.name = name;
  if (name.empty() || os::open_file(name, os::OpenMode::Read, f) || os::file_identity(f, h.identity) ||
      h.identity.size < 1 || h.identity.size > kLargestHeldFile) {
    return false;
  }
  h.size = static_cast<std::size_t>(h.identity.size);
  h.bytes.reset(new (std::nothrow) unsigned char[h.size]);
  return h.bytes != nullptr;
}

// The header of the held file read by `in`: its direction flag and where
// the records after it start.
bool read_header(FramedBytes& in, HeldFile& h) {
  std::uint32_t words[2];
  if (h.bytes[0] != 75 || !in.read_words(words, 2)) return false;
  h.flag = static_cast<std::int32_t>(words[1]);
  h.after_header = in.offset();
  return true;
}

// Reads the section file of that name whole and its header; false when it
// cannot (the file is then read through its channel).
bool read_held(const std::string& name, HeldFile& h) {
  services::os::File f;
  std::size_t got = 0;
  if (!open_held(name, h, f) || services::os::read_file(f, h.bytes.get(), h.size, got) || got != h.size) {
    return false;
  }
  FramedBytes header(h.bytes.get(), h.size, 1);
  return read_header(header, h);
}

// True when the file open on the channel is the one held, unchanged, and
// its header gave `flag`.
bool holds(const HeldFile& h, std::int32_t channel, std::int32_t flag) {
  services::os::FileIdentity now;
  return services::channel_kind(channel) == services::ChannelKind::Framed &&
         services::channel_name(channel) == h.name && h.flag == flag &&
         !services::os::file_identity(h.name, now) && now == h.identity;
}

std::function<void()> stop_on_bad_value(std::int32_t channel) {
  return [channel] { services::trace_stop("bad value in " + services::channel_name(channel)); };
}

// A scan done ahead from a held file.
struct alignas(64) Prescan {   // filled by a worker each, a cache line apart
  HeldFile held;
  ScanResult result;
};

class ChannelCrossings : public CrossingReader {
 public:
  explicit ChannelCrossings(std::int32_t channel) : channel_(channel) {}
  bool next(Crossing& c) override {
    return services::read_record(channel_, {In(c.x), In(c.y), In(c.z), In(c.code)}) == IoStatus::Done;
  }

 private:
  std::int32_t channel_;
};

// The header of a section file, read without an error branch; its direction flag.
std::int32_t read_section_header(std::int32_t channel) {
  float unused = 0.0f;
  std::int32_t flag = 0;
  // This also moves the channel on to the first section record, so it has to come before any read
  // through ChannelRecords.
  services::io_must(services::read_record(channel, {In(unused), In(flag)}), channel);
  return flag;
}

void must_write(std::int32_t channel, std::initializer_list<Out> values) {
  services::io_must(services::write_record(channel, values), channel);
}

std::int32_t open_framed(const char* name, std::int32_t mode) {
  const std::int32_t ch = services::freeunit();
  std::int32_t status = 0;
  services::openuf(ch, name, mode, status);
  return ch;
}

void close_channel(std::int32_t channel) { (void)services::channel_close(channel); }

void delete_channel(std::int32_t channel) { (void)services::channel_close_delete(channel); }

}  // namespace

// Keeps the order of V, so level L is at index L - 1: V = 10, 4 with c = 0.5 gives 10.5, 4.5. Code
// that needs ascending heights must sort its own copy.
std::vector<float> SlicerLevels::cut_heights() const {
  std::vector<float> h;
  h.reserve(V.size());
  for (float v : V) {
    h.push_back(v + c);
  }
  return h;
}

// Created on first use and not freed, so the reference stays valid until the process ends, even
// while other static objects are being destroyed.
SlicerLevels& slicer_levels() {
  static SlicerLevels* t = new SlicerLevels;
  return *t;
}

PointStore& point_store() {
  static PointStore* t = new PointStore;
  return *t;
}

SectionIndex& section_index() {
  static SectionIndex* t = new SectionIndex;
  return *t;
}

std::vector<IndexBlock>& index_blocks() {
  static auto* t = new std::vector<IndexBlock>;
  return *t;
}

void ouvsec(const std::int32_t& direction, std::int32_t& channel) {
  channel = services::freeunit();
  std::int32_t status = 0;
  services::openuf(channel, section_file(direction), 1, status);
}

namespace {

// scansect, with the scan of the file's bytes done ahead when `pre` holds it.
void scan_open_file(float& zmin, float& zmax, std::int32_t usict, std::int32_t channel, float& pmin, float& pmax,
                    Prescan* pre) {
  const std::int32_t flag = read_section_header(channel);
  const std::int32_t zplat = open_framed(flag == 0 ? "$TMP/zplat.x" : "$TMP/zplat.y", 2);
  HeldFile h;
  ScanResult r;
  if (pre != nullptr && holds(pre->held, channel, flag)) {
    h = std::move(pre->held);
    r = std::move(pre->result);
  } else if (!g_plain_reading && read_held(services::channel_name(channel), h) && holds(h, channel, flag)) {
    FramedBytes in(h.bytes.get(), h.size, h.after_header);
    in.set_on_bad(stop_on_bad_value(channel));
    r = scan_sections(in, flag != 0, h.starts);
  } else {
    h = HeldFile{};
    ChannelRecords in(channel);
    r = scan_sections(in, flag != 0);
  }
  if (h.bytes) {
    std::vector<HeldFile>& held = held_files();
    std::erase_if(held, [&](const HeldFile& o) { return o.name == h.name; });
    held.push_back(std::move(h));
  }
  for (const Point3& p : r.run_ends) {
    must_write(usict, {p.x, p.y, p.z});
  }
  for (float z : r.flat_spots) {
    must_write(zplat, {z});
  }
  zmin = r.zmin;
  zmax = r.zmax;
  pmin = r.pmin;
  pmax = r.pmax;
  close_channel(channel);
  close_channel(zplat);
}

}  // namespace

void scansect(float& zmin, float& zmax, const std::int32_t& usict, const std::int32_t& channel, float& pmin,
              float& pmax) {
  scan_open_file(zmin, zmax, usict, channel, pmin, pmax, nullptr);
}

void scan_both(float zmin[2], float zmax[2], std::int32_t usict, float pmin[2], float pmax[2],
               const std::function<void(std::int32_t direction)>& after) {
  // The names ouvsec opens, resolved here so that workers read the files.
  std::string names[2];
  for (std::int32_t d = 1; d <= 2; ++d) {
    std::string resolved;
    if (services::links::resolve_file_name(section_file(d), resolved) == 0) {
      names[d - 1] = std::string(services::trimmed(resolved));
    }
  }
  // Each file is read in kPieces parts at once, on a worker each, a MiB at
  // a time, and scanned in as many pieces as their bytes arrive.
  constexpr std::int64_t kPieces = 4;
  constexpr std::size_t kStep = std::size_t{1} << 20;
  struct alignas(64) Arriving {
    services::os::File file;
    bool opened = false;
    std::size_t part = 0;                        // bytes of each piece, the last one's the rest
    std::atomic<std::int64_t> read[kPieces]{};   // bytes of each piece read so far
    std::atomic<bool> failed{false};             // a reading failed
    std::atomic<std::uint32_t> steps{0};         // bumped as bytes arrive or a reading fails
  };
  Prescan pre[2];
  Arriving in[2];
  std::size_t room = 0;
  for (int d = 0; d < 2; ++d) {
    in[d].opened = !g_plain_reading && open_held(names[d], pre[d].held, in[d].file);
    if (!in[d].opened) continue;
    room = std::max(room, pre[d].held.size / 10 + 1);
    const std::size_t size = pre[d].held.size;
    in[d].part = (size + kPieces - 1) / kPieces;
  }
  auto piece_begin = [&](int d, std::int64_t piece) {
    return std::min(pre[d].held.size, static_cast<std::size_t>(piece) * in[d].part);
  };
  // The end of the bytes there from the start of the piece that holds byte `from` on.
  auto there = [&](int d, std::size_t from) {
    const auto first = std::min<std::int64_t>(
        static_cast<std::int64_t>(from / std::max<std::size_t>(in[d].part, 1)), kPieces - 1);
    std::size_t n = piece_begin(d, first);
    for (std::int64_t k = first; k < kPieces; ++k) {
      const auto got = static_cast<std::size_t>(in[d].read[k].load(std::memory_order_acquire));
      n = piece_begin(d, k) + got;
      if (n < piece_begin(d, k + 1)) break;
    }
    return n;
  };
  // The same once it reaches `need`, or all there will be; 0 when a
  // reading failed.
  auto wait_for = [&](int d, std::size_t from, std::size_t need) -> std::size_t {
    for (;;) {
      const std::uint32_t seen = in[d].steps.load(std::memory_order_acquire);
      if (in[d].failed.load(std::memory_order_acquire)) return 0;
      const std::size_t n = there(d, from);
      if (n >= std::min(need, pre[d].held.size)) return n;
      in[d].steps.wait(seen, std::memory_order_acquire);
    }
  };
  auto arrived = [&](int d) {
    in[d].steps.fetch_add(1, std::memory_order_release);
    in[d].steps.notify_all();
  };
  // Each file is scanned in as many pieces, each from the first section
  // that plausibly starts in it (within a MiB) up to the one the next piece
  // starts at, and the pieces are joined; where they do not join, the file
  // is scanned whole in its turn.
  constexpr std::size_t kSearch = std::size_t{1} << 20;
  std::vector<PieceScan> pieces[2] = {std::vector<PieceScan>(kPieces), std::vector<PieceScan>(kPieces)};
  bool pieces_done[2] = {true, true};
  auto start_of = [&](int d, std::int64_t piece) {
    const std::size_t b = piece_begin(d, piece);
    const std::size_t n = wait_for(d, b, b + kSearch + 130);
    return plausible_section_start(pre[d].held.bytes.get(), n, b, kSearch);
  };
  // The point store's room, its pages touched in as many pieces at once (no
  // point is stored there yet: the store's own points are made as it fills).
  std::vector<Point3> store_room;
  store_room.reserve(room);
  const std::size_t room_bytes = store_room.capacity() * sizeof(Point3);
  auto room_piece = [&](std::int64_t piece) {
    return std::min(room_bytes, static_cast<std::size_t>(piece) * ((room_bytes + kPieces - 1) / kPieces));
  };
  // Items: the pieces of both files in turn, the pieces of the room, then
  // the pieces of each file scanned as their bytes arrive (every reading is
  // handed out before any scan that waits for it).
  constexpr std::int64_t kRead = 0, kRoom = 2 * kPieces, kScan = kRoom + kPieces;
  services::ordered_parallel(
      kScan + 2 * kPieces, kScan + 2 * kPieces,
      [&](std::int64_t item, std::int32_t) {
        if (item >= kRoom && item < kScan) {
          const std::size_t from = room_piece(item - kRoom);
          const std::size_t to = room_piece(item - kRoom + 1);
          if (to > from) std::memset(reinterpret_cast<unsigned char*>(store_room.data()) + from, 0, to - from);
          return true;
        }
        if (item < kRoom) {
          const auto d = static_cast<int>((item - kRead) % 2);
          const std::int64_t piece = (item - kRead) / 2;
          Arriving& a = in[d];
          if (!a.opened) return true;
          HeldFile& h = pre[d].held;
          const std::size_t from = piece_begin(d, piece);
          const std::size_t to = piece_begin(d, piece + 1);
          for (std::size_t at = from; at < to;) {
            const std::size_t n = std::min(kStep, to - at);
            std::size_t got = 0;
            if (services::os::read_at(a.file, static_cast<std::int64_t>(at), h.bytes.get() + at, n, got) ||
                got != n) {
              a.failed.store(true, std::memory_order_release);
              arrived(d);
              return true;
            }
            at += n;
            a.read[piece].store(static_cast<std::int64_t>(at - from), std::memory_order_release);
            arrived(d);
          }
          return true;
        }
        const auto d = static_cast<int>((item - kScan) / kPieces);
        const std::int64_t piece = (item - kScan) % kPieces;
        if (!in[d].opened || wait_for(d, 0, 1) < 1) return false;
        HeldFile& h = pre[d].held;
        auto more = [&, d](std::size_t from) {
          return [&, d, from](std::size_t need) { return wait_for(d, from, need); };
        };
        // The header, read by each piece; the first keeps it.
        const unsigned char* bytes = h.bytes.get();
        FramedBytes header(bytes, wait_for(d, 0, 1), 1);
        header.set_more(more(0));
        std::uint32_t words[2];
        if (bytes[0] != 75 || !header.read_words(words, 2)) return false;
        const auto flag = static_cast<std::int32_t>(words[1]);
        if (piece == 0) {
          h.flag = flag;
          h.after_header = header.offset();
        }
        const std::size_t from = piece == 0 ? header.offset() : start_of(d, piece);
        const std::size_t until = piece + 1 == kPieces ? kNoStart : start_of(d, piece + 1);
        PieceScan& out = pieces[d][static_cast<std::size_t>(piece)];
        if (from == kNoStart) {
          out = PieceScan{};
          out.from = kNoStart;
          return true;
        }
        FramedBytes records(bytes, wait_for(d, from, 0), from);
        records.set_more(more(from));
        out = scan_piece(records, flag != 0, until);
        return true;
      },
      [&](std::int64_t item, bool done) {
        if (item == kScan - 1) point_store().take_room(std::move(store_room));
        if (item < kScan) return;
        const auto d = static_cast<int>((item - kScan) / kPieces);
        pieces_done[d] = pieces_done[d] && done;
        if ((item - kScan) % kPieces != kPieces - 1) return;
        // The whole file read, its pieces scanned: joined, or scanned whole.
        Prescan& p = pre[d];
        const bool joined = pieces_done[d] && in[d].opened && !in[d].failed.load(std::memory_order_acquire) &&
                            join_pieces(pieces[d], p.held.bytes.get(), p.held.size, p.held.flag != 0, p.result,
                                        p.held.starts);
        pieces[d].clear();
        std::int32_t ch = 0;
        ouvsec(d + 1, ch);
        scan_open_file(zmin[d], zmax[d], usict, ch, pmin[d], pmax[d], joined ? &p : nullptr);
        p = Prescan{};
        after(d + 1);
      });
}

void ouvcoup(const std::int32_t& direction, std::int32_t& crossing, std::int32_t& channel) {
  ouvsec(direction, channel);
  crossing = open_framed(direction == 1 ? "$TMP/dx.x" : "$TMP/dy.y", 2);
  // The header has the same layout as that of a section file, a real and then a direction flag: 0
  // for direction 1, otherwise 1.
  must_write(crossing, {2.0f, direction == 1 ? 0 : 1});
}

void open_point_store(std::int32_t& channel) {
  channel = services::freeunit();
  char name[400] = "$TMP/kvlfic.tmp";
  (void)services::resolve_file_name(name, static_cast<std::int32_t>(sizeof name));
  // A record of 12 holds one point, three reals of 4 bytes each, so the point index can serve
  // directly as the record number.
  if (services::channel_open_direct(channel, name, 12, services::OpenAs::Keep)) {
    services::io_must(IoStatus::NotOpen, channel);
  }
}

void encode_points(const Point3* p, std::size_t n, std::string& bytes) {
  bytes.resize(n * kPointBytes);
  auto* w = reinterpret_cast<unsigned char*>(bytes.data());
  for (std::size_t k = 0; k < n; ++k, w += kPointBytes) {
    services::put_f32le(w, p[k].x);
    services::put_f32le(w + 4, p[k].y);
    services::put_f32le(w + 8, p[k].z);
  }
}

std::string_view point_bytes(const Point3* p, std::size_t n, std::string& scratch) {
  if constexpr (std::endian::native == std::endian::little && std::numeric_limits<float>::is_iec559 &&
                sizeof(Point3) == kPointBytes && offsetof(Point3, y) == 4 && offsetof(Point3, z) == 8) {
    if (!g_plain_reading) return {reinterpret_cast<const char*>(p), n * kPointBytes};
  }
  encode_points(p, n, scratch);
  return scratch;
}

void lisect(std::int32_t& sections, const float& c, const std::int32_t& store, const std::int32_t& channel) {
  const std::int32_t flag = read_section_header(channel);
  SlicerLevels& lv = slicer_levels();
  lv.c = c;
  std::vector<float> heights = lv.cut_heights();
  std::sort(heights.begin(), heights.end());
  PointStore& ps = point_store();
  index_blocks().clear();
  ps.set_spill(PointStore::SpillRun([store](std::int32_t first, const Point3* p, std::size_t n) {
    thread_local std::string scratch;
    services::io_must(services::write_direct_records(store, first, point_bytes(p, n, scratch), kPointBytes), store);
  }));
  std::vector<HeldFile>& held = held_files();
  const std::string name = services::channel_name(channel);
  const auto it = std::find_if(held.begin(), held.end(), [&](const HeldFile& o) { return o.name == name; });
  if (it != held.end() && holds(*it, channel, flag)) {
    load_sections(it->bytes.get(), it->size, it->starts, flag != 0, heights, ps, section_index(),
                  stop_on_bad_value(channel), &index_blocks());
    loaded_files().push_back(std::move(*it));
    held.erase(it);
  } else {
    if (it != held.end()) held.erase(it);
    ChannelRecords in(channel);
    load_sections(in, flag != 0, heights, ps, section_index());
  }
  sections = section_index().count();
  close_channel(channel);
}

// Reads from memory, so the channel is not used. For an index outside 1 to size, x is set to 99999
// while y and z keep their old values; callers have to check x.
void lipoint(const std::int32_t& /*store*/, const std::int32_t& i, float& x, float& y, float& z) {
  const PointStore& ps = point_store();
  if (i < 1 || i > ps.size()) {
    x = 99999.0f;
    return;
  }
  const Point3& p = ps.get(i);
  x = p.x;
  y = p.y;
  z = p.z;
}

// Can overwrite a point or extend the store. Above index 800000 the point also goes to the channel
// that lisect captured, not to the one passed here.
void ecpoint(const std::int32_t& /*store*/, const std::int32_t& i, const float& x, const float& y, const float& z) {
  point_store().put(i, {x, y, z});
}

void write_crossing(std::int32_t channel, const Crossing& c) { must_write(channel, {c.x, c.y, c.z, c.code}); }

namespace {
constexpr std::size_t kCrossingBytes = 16;
}  // namespace

void encode_crossings(const std::vector<Crossing>& crossings, std::string& bytes) {
  const std::size_t at = bytes.size();
  bytes.resize(at + crossings.size() * kCrossingBytes);
  auto* p = reinterpret_cast<unsigned char*>(bytes.data() + at);
  for (const Crossing& c : crossings) {
    services::put_f32le(p, c.x);
    services::put_f32le(p + 4, c.y);
    services::put_f32le(p + 8, c.z);
    services::put_i32le(p + 12, c.code);
    p += kCrossingBytes;
  }
}

void write_crossings(std::int32_t channel, const std::vector<Crossing>& crossings) {
  std::string bytes;
  encode_crossings(crossings, bytes);
  services::io_must(services::write_records(channel, bytes, kCrossingBytes), channel);
}

namespace {

// The bytes of the records as a crossing file holds them: the records' own
// bytes where they are laid out so (4-byte little-endian values in order),
// else encoded into `scratch`.
std::string_view crossing_bytes(const std::vector<Crossing>& crossings, std::string& scratch) {
  if constexpr (std::endian::native == std::endian::little && std::numeric_limits<float>::is_iec559 &&
                sizeof(Crossing) == kCrossingBytes && offsetof(Crossing, y) == 4 && offsetof(Crossing, z) == 8 &&
                offsetof(Crossing, code) == 12) {
    return {reinterpret_cast<const char*>(crossings.data()), crossings.size() * kCrossingBytes};
  }
  scratch.clear();
  encode_crossings(crossings, scratch);
  return scratch;
}

}  // namespace

std::function<void()> free_loaded_files() {
  auto files = std::make_shared<std::vector<HeldFile>>(std::move(loaded_files()));
  loaded_files().clear();
  return [files] { files->clear(); };
}

void cut_direction(const DirectionCutter& cutter, std::int32_t levels,
                   const std::function<void(std::int32_t level, std::string_view bytes)>& write,
                   const std::function<void()>& meanwhile) {
  constexpr std::int32_t kLevelsAtOnce = 16;
  const std::int64_t groups = levels > 0 ? (levels + kLevelsAtOnce - 1) / kLevelsAtOnce : 0;
  // Groups ahead of the writing: cutting a group takes about twice as long
  // as writing it, and workers waiting for room are woken a few slots at a
  // time.
  constexpr std::int64_t kAhead = 10;
  using Group = std::vector<std::vector<Crossing>>;
  std::vector<Group> slots(kAhead, Group(kLevelsAtOnce));
  auto cut = [&](std::int64_t group, Group& out) {
    const auto first = static_cast<std::int32_t>(group) * kLevelsAtOnce + 1;
    const std::int32_t count = std::min(kLevelsAtOnce, levels - first + 1);
    for (std::vector<Crossing>& o : out) o.clear();
    cutter.cut_levels(first, count, out.data());
    for (std::int32_t k = 0; k < count; ++k) {
      out[static_cast<std::size_t>(k)].push_back({99999.0f, 99999.0f, 99999.0f, 999});   // the level's end
    }
  };
  std::string scratch;
  // Item 0 is `meanwhile`, then the groups: group g is handed out once
  // group g - kAhead, whose slot it takes, has been written.
  services::ordered_parallel(
      groups + 1, kAhead,
      [&](std::int64_t item, std::int32_t) {
        if (item == 0) {
          if (meanwhile) meanwhile();
          return true;
        }
        const std::int64_t group = item - 1;
        cut(group, slots[static_cast<std::size_t>(group % kAhead)]);
        return true;
      },
      [&](std::int64_t item, bool done) {
        if (item == 0) return;
        const std::int64_t group = item - 1;
        Group& out = slots[static_cast<std::size_t>(group % kAhead)];
        if (!done) cut(group, out);
        const auto first = static_cast<std::int32_t>(group) * kLevelsAtOnce + 1;
        const std::int32_t count = std::min(kLevelsAtOnce, levels - first + 1);
        for (std::int32_t k = 0; k < count; ++k) {
          write(first + k, crossing_bytes(out[static_cast<std::size_t>(k)], scratch));
        }
      });
}

void flatniv(const std::int32_t& L) {
  std::vector<float> spots[2];
  const char* names[2] = {"$TMP/zplat.x", "$TMP/zplat.y"};
  for (int d = 0; d < 2; ++d) {
    const std::int32_t ch = services::freeunit();
    std::int32_t status = 0;
    services::openuf(ch, names[d], 1, status);
    // A file that cannot be opened leaves its list empty, and the merge goes on with the other
    // direction. A file that was read is deleted, so another call needs a new scan first.
    if (status == 0) {
      float v = 0.0f;
      while (services::read_record(ch, {In(v)}) == IoStatus::Done) {
        spots[d].push_back(v);
      }
      delete_channel(ch);
    }
  }
  const std::vector<float> heights = merge_flat_spots(spots[0], spots[1], L);
  const std::int32_t zrep = open_framed("$TMP/zrep.tmp", 2);
  FlatList& list = flat_list();
  list.count = 0;
  for (float h : heights) {
    // The merge returns at most 2000 heights, exactly the capacity of the list, so no bounds check
    // is made here. The count rises before the record is written, so the records are numbered from
    // 1.
    list.heights[list.count++] = h;
    must_write(zrep, {list.count, h});
  }
  close_channel(zrep);
}

}  // namespace zlslice

namespace zlslice::slicer_files {
void reset_for_tests() {
  slicer_levels() = SlicerLevels{};
  point_store().clear();
  section_index() = SectionIndex{};
  index_blocks().clear();
  held_files().clear();
  loaded_files().clear();
}

void set_plain_reading_for_tests(bool on) { g_plain_reading = on; }
}  // namespace zlslice::slicer_files
