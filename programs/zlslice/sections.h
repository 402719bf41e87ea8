// The input side of the slicer: the scan of a section file (height and
// position ranges, section ends, flat spots), the loader that thins each
// section into the point store, and the cutting of a section at a level.
//
// The file-bound routines (ouvsec, scansect, ouvcoup, lisect, lipoint,
// ecpoint) work on channels; the logic behind them works on record sources
// and plain tables, so that it can be run over data in memory.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <vector>

namespace zlslice {

struct Point3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

/// One record of a crossing file: a point of a level and its code (1 the
/// profile goes below the level, 2 it comes back above, 999 or 0 level end).
struct Crossing {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  std::int32_t code = 0;
};

/// Sequential reals of a section file, record by record.
class RecordReader {
 public:
  virtual ~RecordReader() = default;
  /// Reads the next record's first `count` reals; false at the end of the
  /// file, on a read error or when the record holds fewer values.
  virtual bool read(float* values, int count) = 0;
};

/// The same over records held in memory (tests, tools).
class MemoryRecords : public RecordReader {
 public:
  explicit MemoryRecords(std::vector<std::vector<float>> records) : records_(std::move(records)) {}
  bool read(float* values, int count) override;

 private:
  std::vector<std::vector<float>> records_;
  std::size_t next_ = 0;
};

/// The records of a framed section file held in memory, read from a byte
/// offset as the channel reads them: false at the end byte, at a record cut
/// short or badly framed, and for a record shorter than the values asked
/// for, and no record is read after a false. A NaN or an infinity among the
/// values read also gives false, after `on_bad` (which may end the run) or,
/// without it, with bad() set.
class FramedBytes final : public RecordReader {
 public:
  FramedBytes(const unsigned char* bytes, std::size_t size, std::size_t at) : p_(bytes), size_(size), at_(at) {}
  bool read(float* values, int count) override {
    // A record of one block whose bytes are all there, and finite values.
    const std::size_t n = at_ < size_ ? p_[at_] : kNoBlock;
    if (failed_ || n > 128 || n < 4 * static_cast<std::size_t>(count) || size_ - at_ < n + 2 ||
        p_[at_ + n + 1] != n) {
      return read_slowly(values, count);
    }
    const unsigned char* b = p_ + at_ + 1;
    for (int k = 0; k < count; ++k, b += 4) {
      const std::uint32_t w = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                              static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
      if ((w & 0x7f800000u) == 0x7f800000u) return read_slowly(values, count);
      values[k] = std::bit_cast<float>(w);
    }
    at_ += n + 2;
    return true;
  }
  /// Reads the next record's first `count` 4-byte words as they are; false as read.
  bool read_words(std::uint32_t* words, int count);
  /// Steps over one record of any length; false as read.
  bool skip();
  /// The framing byte of the next record.
  std::size_t offset() const { return at_; }
  bool bad() const { return bad_; }
  void set_on_bad(std::function<void()> on_bad) { on_bad_ = std::move(on_bad); }
  /// For bytes that arrive as they are read: `size` is then what is there
  /// so far, and `more(need)` gives what is there once `need` bytes are, or
  /// all there will be when fewer.
  void set_more(std::function<std::size_t(std::size_t need)> more) { more_ = std::move(more); }

 private:
  static constexpr std::size_t kNoBlock = 256;
  bool read_slowly(float* values, int count);
  // The data of the next record, in place for one block, else gathered in
  // rec_; false as read.
  bool next_record(const unsigned char*& data, std::size_t& n);
  // The same for a record of at least `count` words.
  bool next_words(const unsigned char*& data, int count);

  const unsigned char* p_;
  std::size_t size_;
  std::size_t at_;
  // True when the bytes up to `need` are there.
  bool there(std::size_t need) {
    if (need > size_ && more_) size_ = more_(need);
    return need <= size_;
  }

  bool failed_ = false;
  bool bad_ = false;
  std::function<void()> on_bad_;
  std::function<std::size_t(std::size_t)> more_;
  std::vector<unsigned char> rec_;
};

/// Where a section's records start in a section file held in memory: its
/// position value and the framing byte of its first point record.
struct SectionStart {
  float P = 0.0f;
  std::size_t points_at = 0;
};

/// What the scan of one direction finds.
struct ScanResult {
  float zmin = 1e7f;
  float zmax = -1e7f;
  float pmin = 1e7f;
  float pmax = -1e7f;
  std::vector<Point3> run_ends;   // first and last point of every run, in pairs
  std::vector<float> flat_spots;  // heights written to the zplat file
};

/// Scans the records after the header. `y_file` is true for a Y file
/// (direction flag other than 0).
ScanResult scan_sections(RecordReader& in, bool y_file);
/// The same over a file in memory, noting where every section starts (the
/// sections that the loader reads, in order).
ScanResult scan_sections(FramedBytes& in, bool y_file, std::vector<SectionStart>& starts);

/// No section start found.
inline constexpr std::size_t kNoStart = static_cast<std::size_t>(-1);

/// The scan of one piece of a section file in memory, for the scan of a
/// file in pieces at once: its sections from `from` on up to the first that
/// starts at or past a given offset, scanned as scan_sections scans them
/// with no flat spot before.
struct PieceScan {
  ScanResult result;
  std::vector<SectionStart> starts;
  std::size_t from = 0;         // the framing byte of its first section
  std::size_t stopped_at = 0;   // the section it stopped before, unless ended
  bool ended = false;           // a record could not be read: the scan ends there
  bool bad = false;             // a value no coordinate has
  float last_flat = 0.0f;       // the height of its last flat spot, when it has one
  bool has_flat = false;
  std::size_t first_flat_section = 0;   // the framing byte of its first section with a flat spot
  std::size_t flat_begin = 0;           // that section's spots in result.flat_spots
  std::size_t flat_end = 0;
};

/// The framing byte of the first record within `window` bytes from `from`
/// that follows an end record of two values (the first above 90000) at or
/// past `from` and holds one value or more: where a section plausibly
/// starts. kNoStart when there is none. `size` is what is there of the file
/// (bytes before `from` are not looked at).
std::size_t plausible_section_start(const unsigned char* bytes, std::size_t size, std::size_t from,
                                    std::size_t window);
/// Scans the sections of `in` from its offset on up to the first that
/// starts at or past `until`.
PieceScan scan_piece(FramedBytes& in, bool y_file, std::size_t until);
/// The scan of the whole file in memory (`size` bytes, all there) from the
/// scans of its pieces in order, the first from the first section on:
/// what scan_sections gives, and the starts it notes. False when the
/// pieces do not join so (a piece starts where the one before did not stop,
/// or holds a bad value): the file is then scanned whole.
bool join_pieces(std::vector<PieceScan>& pieces, const unsigned char* bytes, std::size_t size, bool y_file,
                 ScanResult& result, std::vector<SectionStart>& starts);

/// Points of one direction, numbered from 1; the first 800000 live in
/// memory, a higher index is also a record of the scratch file, written
/// through `spill` when it is stored. Every point is kept in memory so that
/// the cutting loop never reads the scratch file back.
class PointStore {
 public:
  static constexpr std::int32_t kInMemory = 800000;
  using Spill = std::function<void(std::int32_t index, const Point3& p)>;
  /// Takes points first, first + 1, ... in one call.
  using SpillRun = std::function<void(std::int32_t first, const Point3* p, std::size_t n)>;

  void clear() { points_.assign(1, Point3{}); }
  void reserve(std::size_t points) { points_.reserve(points + 1); }
  /// An empty store takes the room of `room` when it holds more.
  void take_room(std::vector<Point3>&& room) {
    if (points_.size() == 1 && room.capacity() > points_.capacity()) {
      points_ = std::move(room);
      points_.assign(1, Point3{});
    }
  }
  void set_spill(Spill spill) {
    spill_ = std::move(spill);
    spill_run_ = nullptr;
  }
  /// The same for a spill that takes the points of a run in one call.
  void set_spill(SpillRun spill) {
    spill_run_ = std::move(spill);
    spill_ = nullptr;
  }
  /// Stores point i (i >= 1; the next index or one already stored).
  void put(std::int32_t i, const Point3& p);
  /// Stores the points as the next indices, as put does one by one.
  void append(const Point3* p, std::size_t n);
  const Point3& get(std::int32_t i) const { return points_[static_cast<std::size_t>(i)]; }
  std::int32_t size() const { return static_cast<std::int32_t>(points_.size()) - 1; }
  const Point3* data() const { return points_.data(); }

 private:
  std::vector<Point3> points_ = std::vector<Point3>(1);
  Spill spill_;
  SpillRun spill_run_;
};

/// START(s) and END(s) of every section (store indices); end < start marks a
/// section without points.
struct SectionIndex {
  std::vector<std::int32_t> start;
  std::vector<std::int32_t> end;
  std::int32_t count() const { return static_cast<std::int32_t>(start.size()); }
};

/// Ranks of heights among the sorted cut heights, as std::lower_bound and
/// std::upper_bound give them, through a table of equal height bands: a
/// height's band gives the first rank to compare, and a few comparisons with
/// the heights themselves end the search.
class HeightRanks {
 public:
  /// `sorted` ascending.
  explicit HeightRanks(std::vector<float> sorted);
  /// The number of heights below z.
  std::int32_t below(float z) const;
  /// The number of heights at or below z.
  std::int32_t at_or_below(float z) const;
  /// True when some height lies in [lo, hi].
  bool any_within(float lo, float hi) const;
  const std::vector<float>& heights() const { return h_; }

 private:
  std::int32_t first_of_band(float z) const;

  std::vector<float> h_;
  bool banded_ = false;
  float lo_ = 0.0f;
  float hi_ = 0.0f;
  float per_unit_ = 0.0f;
  float last_band_ = 0.0f;
  std::vector<std::int32_t> band_first_;   // band -> number of heights in lower bands
};

/// The level index of a run of sections. Events of a section with n points:
/// 0 its first point, k = 1..n-1 the segment (k-1, k), n its last point,
/// numbered through the run from 0. An event can make a record only at the
/// levels whose rank among the sorted cut heights lies in its rank range;
/// the events of rank r are events[rank_start[r] .. rank_start[r + 1]), in
/// increasing order. A run whose index would pass its share of entries has
/// none (rank_start empty) and is cut section by section.
struct IndexBlock {
  std::int32_t first_section = 0;
  std::int32_t end_section = 0;
  std::vector<std::int32_t> event_base;   // first event of each section, plus one past the end
  std::vector<std::int64_t> rank_start;
  std::vector<std::int32_t> events;
  std::vector<float> sorted_heights;      // the heights it was built for
};

/// Tables the building of an index fills and reuses.
struct IndexScratch {
  std::vector<std::int32_t> lo_rank, hi_rank;
  std::vector<std::int64_t> change, at;
};

/// Builds the index of sections first .. first + counts.size() - 1, section
/// k holding counts[k] points from pts[k], over `ranks` (the sorted cut
/// heights), with at most `share` entries.
void build_index_block(std::int32_t first, const std::vector<const Point3*>& pts,
                       const std::vector<std::int32_t>& counts, const HeightRanks& ranks, std::int64_t share,
                       IndexBlock& block, IndexScratch& scratch);
void build_index_block(std::int32_t first, const std::vector<const Point3*>& pts,
                       const std::vector<std::int32_t>& counts, const HeightRanks& ranks, std::int64_t share,
                       IndexBlock& block);

/// Thins the working points of one section: the angle thinning as each
/// point arrives, then the level thinning. `cut_heights` must be sorted
/// ascending. Returns the kept points as (P, s, z) triples.
std::vector<Point3> thin_section(const std::vector<Point3>& raw, const std::vector<float>& cut_heights);
std::vector<Point3> thin_section(const std::vector<Point3>& raw, const HeightRanks& cut_heights);
/// The same, the kept points appended to `kept`, `work` its scratch.
void thin_section(const std::vector<Point3>& raw, const HeightRanks& cut_heights, std::vector<Point3>& work,
                  std::vector<Point3>& kept);

/// Loads every section after the header into the store; `y_file` as above.
void load_sections(RecordReader& in, bool y_file, const std::vector<float>& cut_heights, PointStore& store,
                   SectionIndex& index);
/// The same over a section file in memory whose scan noted `starts`: the
/// sections are read and thinned on worker threads and stored in order on
/// the calling thread; `blocks`, when given, receives their level index
/// (see IndexBlock), built on the workers too. A section a worker cannot finish is read again on the
/// calling thread, with `on_bad` called for a value no coordinate has.
void load_sections(const unsigned char* bytes, std::size_t size, const std::vector<SectionStart>& starts,
                   bool y_file, const std::vector<float>& cut_heights, PointStore& store, SectionIndex& index,
                   const std::function<void()>& on_bad, std::vector<IndexBlock>* blocks = nullptr);

/// The point where segment 1-2 reaches height z (z1 != z2).
void interz(const float& x1, const float& y1, const float& z1, const float& x2, const float& y2, const float& z2,
            float& x, float& y, const float& z);

/// Cuts the points pts[0..n-1] of one section at height Z, appending the
/// crossing records; `y_section` for a section of the Y file.
void cut_section(const Point3* pts, std::int32_t n, float Z, bool nobord, bool y_section,
                 std::vector<Crossing>& out);

/// Cuts every section of one direction level after level. Each level visits
/// only the section points that can make a record at its height, found
/// through an index built once, and writes exactly what cut_section gives
/// over every section in order.
class DirectionCutter {
 public:
  /// Builds the index a run of sections at a time on worker threads.
  DirectionCutter(const PointStore& store, const SectionIndex& index, const std::vector<float>& cut_heights,
                  bool nobord, bool y_section);
  /// Takes the index built as the sections were loaded, when its runs cover
  /// the sections of the index as they are, for the same heights; else
  /// builds it.
  DirectionCutter(const PointStore& store, const SectionIndex& index, const std::vector<float>& cut_heights,
                  bool nobord, bool y_section, std::vector<IndexBlock> blocks);
  /// Appends the records of level L (from 1) at height cut_heights[L - 1].
  void cut_level(std::int32_t level, std::vector<Crossing>& out) const;
  /// Appends the records of levels first .. first + count - 1 to out[0] ..
  /// out[count - 1], each as cut_level gives it. The levels are cut section
  /// by section, so that a section's points are fetched once for them all.
  void cut_levels(std::int32_t first, std::int32_t count, std::vector<Crossing>* out) const;

 private:
  void rank_levels();
  void build();
  bool covers(const std::vector<IndexBlock>& blocks) const;
  /// The section of event e of the block, from `from` onward (a section at or before it).
  static std::int32_t section_of(const IndexBlock& b, std::int32_t e, std::int32_t from);
  void cut_events(std::int32_t section, std::int32_t base, const std::int32_t* events, std::size_t count,
                  const std::int32_t* level_end, float Z, std::vector<Crossing>& out) const;
  template <class Sink>
  void cut_block(const IndexBlock& b, std::int32_t first, std::int32_t count, Sink&& sink) const;
  void cut_sections(std::int32_t first_section, std::int32_t end_section, float Z, std::vector<Crossing>& out) const;

  const PointStore& store_;
  const SectionIndex& index_;
  std::vector<float> heights_;
  std::vector<float> sorted_;
  bool nobord_;
  bool y_section_;
  std::vector<std::int32_t> rank_of_level_;   // level -> rank among the sorted heights
  std::vector<IndexBlock> blocks_;            // the sections in runs, in order
};

}  // namespace zlslice
