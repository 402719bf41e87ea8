#include "programs/zlslice/sections.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "calclib/maths.h"
#include "services/workers.h"

namespace zlslice {

namespace {

// Heights above this separate runs instead of describing the surface. The test is strict, so 90000
// itself is still an ordinary point.
constexpr float kBreakMarker = 90000.0f;

bool is_break(const Point3& p) { return p.z > kBreakMarker; }

// A point this close to the level counts as lying above it.
float nudged(float z, float Z) { return std::abs(z - Z) < 0.001f ? Z + 0.001f : z; }
// Adds to the point's own height instead of the level: at Z = 10, a first point at 9.9995 becomes
// 10.0005, where nudged gives 10.001. The interpolated crossing depends on this, so both cutters
// must use this form for the first point of a section.
float nudged_first(float z, float Z) { return std::abs(z - Z) < 0.001f ? z + 0.001f : z; }

// The running state of one section cut at one level.
struct CutState {
  // below tells whether the profile is currently under the level. d is the sideways shift for the
  // next crossing next to a break, and it changes sign after each one.
  bool below = false;
  float d = 0.02f;
};

// Opens a section that starts under the level. The record lies 0.02 before the point along the
// section, which runs in x for a Y file and in y for an X file.
void entry_record(const Point3& p, float Z, bool y_section, std::vector<Crossing>& out) {
  if (y_section) {
    out.push_back({p.x - 0.02f, p.y, Z, 1});
  } else {
    out.push_back({p.x, p.y - 0.02f, Z, 1});
  }
}

void exit_record(const Point3& q, float Z, bool y_section, std::vector<Crossing>& out) {
  if (y_section) {
    out.push_back({q.x + 0.02f, q.y, Z, 2});
  } else {
    out.push_back({q.x, q.y + 0.02f, Z, 2});
  }
}

// Takes its point by value, so the nudged height stays local and the caller has to nudge its own
// copy before the first segment.
void first_point(Point3 p, float Z, bool nobord, bool y_section, CutState& st, std::vector<Crossing>& out) {
  p.z = nudged_first(p.z, Z);
  if (p.z <= Z && !nobord && !st.below) {
    entry_record(p, Z, y_section, out);
    st.below = true;
  }
}

// Segment p-q with both heights already nudged.
void segment(const Point3& p, const Point3& q, float Z, bool nobord, bool y_section, CutState& st,
             std::vector<Crossing>& out) {
  std::int32_t code = 0;
  // The lower end must be strictly under Z while the upper end may equal it. The two heights
  // therefore differ, which interz needs for its division. Unless nobord is set, below allows a
  // descent only from above and an ascent only from below, so codes 1 and 2 alternate.
  if (p.z >= q.z && q.z < Z && Z <= p.z && (!st.below || nobord)) {
    code = 1;
  } else if (p.z < q.z && p.z < Z && Z <= q.z && (st.below || nobord)) {
    code = 2;
  } else {
    return;
  }
  float x = 0.0f;
  float y = 0.0f;
  interz(p.x, p.y, p.z, q.x, q.y, q.z, x, y, Z);
  // One end is a break, so the crossing falls almost on the other end: from height 5 towards 99999
  // at Z = 20, t is about 0.00015. The record is then shifted by 0.02 along the section, first
  // forwards, then backwards. With nobord nothing is written and the state stays as it was.
  if (std::max(p.z, q.z) > 99990.0f) {
    if (nobord) {
      return;
    }
    if (y_section) {
      out.push_back({x + st.d, y, Z, code});
    } else {
      out.push_back({x, y + st.d, Z, code});
    }
    st.d = -st.d;
  } else {
    out.push_back({x, y, Z, code});
  }
  st.below = code == 1;
}

void last_point(Point3 q, float Z, bool nobord, bool y_section, CutState& st, std::vector<Crossing>& out) {
  q.z = nudged(q.z, Z);
  if (q.z <= Z && !nobord && st.below) {
    exit_record(q, Z, y_section, out);
    st.below = false;
  }
}

}  // namespace

// The position advances before the length check, so a record that is too short is used up even
// though the call fails.
bool MemoryRecords::read(float* values, int count) {
  if (next_ >= records_.size()) {
    return false;
  }
  const std::vector<float>& r = records_[next_++];
  if (r.size() < static_cast<std::size_t>(count)) {
    return false;
  }
  std::copy_n(r.begin(), count, values);
  return true;
}

namespace {

constexpr unsigned char kFramedContinued = 129;
constexpr unsigned char kFramedEnd = 130;
constexpr std::size_t kBlock = 128;

}  // namespace

bool FramedBytes::next_record(const unsigned char*& data, std::size_t& n) {
  if (failed_) return false;
  std::size_t p = at_;
  rec_.clear();
  for (bool first = true;; first = false) {
    if (!there(p + 1)) break;   // cut short: no end byte
    const unsigned char len = p_[p];
    if ((first && len == kFramedEnd) || len > kFramedContinued) break;
    const std::size_t k = len == kFramedContinued ? kBlock : len;
    if (!there(p + k + 2) || p_[p + 1 + k] != len) break;
    if (first && len != kFramedContinued) {
      data = p_ + p + 1;
      n = k;
      at_ = p + k + 2;
      return true;
    }
    rec_.insert(rec_.end(), p_ + p + 1, p_ + p + 1 + k);
    p += k + 2;
    if (len != kFramedContinued) {
      data = rec_.data();
      n = rec_.size();
      at_ = p;
      return true;
    }
  }
  failed_ = true;
  return false;
}

bool FramedBytes::skip() {
  const unsigned char* data = nullptr;
  std::size_t n = 0;
  return next_record(data, n);
}

namespace {

std::uint32_t word_at(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace

bool FramedBytes::next_words(const unsigned char*& data, int count) {
  std::size_t n = 0;
  if (!next_record(data, n)) return false;
  if (n < 4 * static_cast<std::size_t>(count)) {
    failed_ = true;   // a short record ends the reading as the end does
    return false;
  }
  return true;
}

bool FramedBytes::read_words(std::uint32_t* words, int count) {
  const unsigned char* data = nullptr;
  if (!next_words(data, count)) return false;
  for (int k = 0; k < count; ++k) words[k] = word_at(data + 4 * k);
  return true;
}

bool FramedBytes::read_slowly(float* values, int count) {
  const unsigned char* data = nullptr;
  if (!next_words(data, count)) return false;
  for (int k = 0; k < count; ++k) values[k] = std::bit_cast<float>(word_at(data + 4 * k));
  for (int k = 0; k < count; ++k) {
    if (!std::isfinite(values[k])) {
      if (on_bad_) on_bad_();
      bad_ = true;
      failed_ = true;
      return false;
    }
  }
  return true;
}

namespace {

// What a scan notes beyond its result: nothing, for a reader without offsets.
struct NoStarts {
  template <class Reader>
  bool go_on(const Reader&) {
    return true;
  }
  template <class Reader>
  void section(const Reader&, float) {}
  void flat(std::size_t) {}
  void ended() {}
};

// Notes where each section's point records start.
struct NoteStarts : NoStarts {
  std::vector<SectionStart>& starts;
  explicit NoteStarts(std::vector<SectionStart>& s) : starts(s) {}
  void section(const FramedBytes& in, float P) { starts.push_back({P, in.offset()}); }
};

// Notes what a piece's scan needs to be joined to the others: where each
// section starts, where it stopped or that it ended, and its first section
// with a flat spot (the only one whose spots depend on the sections before).
struct NotePiece {
  PieceScan& out;
  std::size_t until;
  std::size_t section_at = 0;
  bool in_first = false;
  bool go_on(const FramedBytes& in) {
    if (in.offset() >= until) {
      out.stopped_at = in.offset();
      return false;
    }
    section_at = in.offset();
    return true;
  }
  void section(const FramedBytes& in, float P) {
    out.starts.push_back({P, in.offset()});
    in_first = false;
  }
  void flat(std::size_t i) {
    if (!out.has_flat) {
      out.has_flat = true;
      out.first_flat_section = section_at;
      out.flat_begin = i;
      in_first = true;
    }
    if (in_first) out.flat_end = i + 1;
  }
  void ended() { out.ended = true; }
};

template <class Reader, class Notes>
ScanResult scan_records(Reader& in, bool y_file, Notes& notes, float& last_flat) {
  ScanResult r;
  for (;;) {
    if (!notes.go_on(in)) break;
    float P = 0.0f;
    if (!in.read(&P, 1)) {
      notes.ended();
      break;
    }
    notes.section(in, P);
    if (P > 90000.0f) {
      continue;  // a section without point records
    }
    r.pmin = std::min(r.pmin, P);
    r.pmax = std::max(r.pmax, P);
    bool run_open = false;
    Point3 first;
    Point3 prev{0.0f, 0.0f, 99999.0f};
    float prev_s = 99999.0f;
    float repeat_mark = 99999.0f;
    auto close_run = [&] {
      if (run_open) {
        r.run_ends.push_back(first);
        r.run_ends.push_back(prev);
        run_open = false;
      }
    };
    bool ended = false;
    for (;;) {
      float v[2];
      if (!in.read(v, 2)) {
        ended = true;  // a run still open is not written
        break;
      }
      const float s = v[0];
      const float z = v[1];
      const Point3 pt = y_file ? Point3{s, P, z} : Point3{P, s, z};
      if (z > -99990.0f) {
        r.zmin = std::min(r.zmin, z);
        if (z < 99990.0f) {
          r.zmax = std::max(r.zmax, z);
        }
      }
      if (s > 90000.0f) {
        close_run();
        break;
      }
      if (z > kBreakMarker) {
        close_run();
        continue;  // the previous point stays: the next segment spans the break
      }
      if (!run_open) {
        run_open = true;
        first = pt;
      }
      if (prev.z < 99990.0f) {
        const float ds = std::abs(s - prev_s);
        const float dz = std::abs(z - prev.z);
        if (0.00175f * ds >= dz && ds > 5.0f) {
          if (std::abs(z - last_flat) > 0.01f) {
            r.flat_spots.push_back(z);
            notes.flat(r.flat_spots.size() - 1);
          } else if (repeat_mark != P) {
            r.flat_spots.push_back(z);
            notes.flat(r.flat_spots.size() - 1);
            repeat_mark = P;
          }
          last_flat = z;
        }
      }
      prev = pt;
      prev_s = s;
    }
    if (ended) {
      notes.ended();
      break;
    }
  }
  return r;
}

// The height of the last flat spot before the first section.
constexpr float kNoFlatYet = 99999.0f;

}  // namespace

ScanResult scan_sections(RecordReader& in, bool y_file) {
  NoStarts notes;
  float last_flat = kNoFlatYet;
  return scan_records(in, y_file, notes, last_flat);
}

ScanResult scan_sections(FramedBytes& in, bool y_file, std::vector<SectionStart>& starts) {
  starts.clear();
  NoteStarts notes(starts);
  float last_flat = kNoFlatYet;
  return scan_records(in, y_file, notes, last_flat);
}

std::size_t plausible_section_start(const unsigned char* bytes, std::size_t size, std::size_t from,
                                    std::size_t window) {
  // An end record of two values (the first above 90000), then a record of
  // one value or more; both past `from`.
  constexpr std::size_t kEnd = 10;
  const std::size_t last = std::min(size, from + window);
  for (std::size_t o = from + kEnd; o + 2 <= last; ++o) {
    const std::size_t n = bytes[o];
    if (bytes[o - 1] != 8 || bytes[o - kEnd] != 8 || n < 4 || n > 128 || o + n + 1 >= size ||
        bytes[o + n + 1] != n) {
      continue;
    }
    const std::uint32_t w = word_at(bytes + o - 9);
    const float s = std::bit_cast<float>(w);
    if ((w & 0x7f800000u) != 0x7f800000u && s > 90000.0f) return o;
  }
  return kNoStart;
}

PieceScan scan_piece(FramedBytes& in, bool y_file, std::size_t until) {
  PieceScan p;
  p.from = in.offset();
  NotePiece notes{p, until};
  p.last_flat = kNoFlatYet;
  p.result = scan_records(in, y_file, notes, p.last_flat);
  p.bad = in.bad();
  return p;
}

bool join_pieces(std::vector<PieceScan>& pieces, const unsigned char* bytes, std::size_t size, bool y_file,
                 ScanResult& result, std::vector<SectionStart>& starts) {
  result = ScanResult{};
  starts.clear();
  float last_flat = kNoFlatYet;   // as the scan of the whole file has it where each piece starts
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    PieceScan& p = pieces[k];
    if (p.bad) return false;
    if (p.has_flat && k > 0 && (std::abs(p.result.flat_spots[p.flat_begin] - kNoFlatYet) > 0.01f) !=
                                   (std::abs(p.result.flat_spots[p.flat_begin] - last_flat) > 0.01f)) {
      // Its first section with a flat spot again, after the true last one.
      FramedBytes in(bytes, size, p.first_flat_section);
      PieceScan one;
      NotePiece notes{one, p.first_flat_section + 1};
      float from_flat = last_flat;
      const ScanResult again = scan_records(in, y_file, notes, from_flat);
      if (in.bad() || !one.has_flat) return false;
      auto& spots = p.result.flat_spots;
      spots.erase(spots.begin() + static_cast<std::ptrdiff_t>(p.flat_begin),
                  spots.begin() + static_cast<std::ptrdiff_t>(p.flat_end));
      spots.insert(spots.begin() + static_cast<std::ptrdiff_t>(p.flat_begin),
                   again.flat_spots.begin() + static_cast<std::ptrdiff_t>(one.flat_begin),
                   again.flat_spots.begin() + static_cast<std::ptrdiff_t>(one.flat_end));
    }
    if (p.has_flat) last_flat = p.last_flat;
    const ScanResult& r = p.result;
    result.zmin = std::min(result.zmin, r.zmin);
    result.zmax = std::max(result.zmax, r.zmax);
    result.pmin = std::min(result.pmin, r.pmin);
    result.pmax = std::max(result.pmax, r.pmax);
    result.run_ends.insert(result.run_ends.end(), r.run_ends.begin(), r.run_ends.end());
    result.flat_spots.insert(result.flat_spots.end(), r.flat_spots.begin(), r.flat_spots.end());
    starts.insert(starts.end(), p.starts.begin(), p.starts.end());
    if (p.ended) return true;   // where the whole file's scan ends too
    if (k + 1 == pieces.size() || p.stopped_at != pieces[k + 1].from) return false;
  }
  return false;
}

HeightRanks::HeightRanks(std::vector<float> sorted) : h_(std::move(sorted)) {
  if (h_.empty()) return;
  for (float v : h_) {
    if (!std::isfinite(v)) return;   // searched by halves
  }
  lo_ = h_.front();
  hi_ = h_.back();
  const float span = hi_ - lo_;
  if (!(span > 0.0f) || !std::isfinite(span)) return;
  const std::size_t bands = 4 * h_.size();
  per_unit_ = static_cast<float>(bands) / span;
  if (!std::isfinite(per_unit_)) return;
  last_band_ = static_cast<float>(bands - 1);
  banded_ = true;
  // The band of a height never decreases with the height, so every height of
  // a lower band than z's is below z, and every height of a higher band is
  // above it.
  band_first_.assign(bands + 1, 0);
  for (float v : h_) ++band_first_[static_cast<std::size_t>(first_of_band(v)) + 1];
  for (std::size_t b = 0; b < bands; ++b) band_first_[b + 1] += band_first_[b];
}

// The band of z, for lo_ <= z < hi_ (finite).
std::int32_t HeightRanks::first_of_band(float z) const {
  return static_cast<std::int32_t>(std::min((z - lo_) * per_unit_, last_band_));
}

std::int32_t HeightRanks::below(float z) const {
  const auto n = static_cast<std::int32_t>(h_.size());
  if (!banded_) {
    return static_cast<std::int32_t>(std::lower_bound(h_.begin(), h_.end(), z) - h_.begin());
  }
  if (!(z > lo_)) return 0;   // at or under the lowest height, or not a number
  if (z > hi_) return n;
  std::int32_t i = band_first_[static_cast<std::size_t>(first_of_band(std::min(z, hi_)))];
  while (i < n && h_[static_cast<std::size_t>(i)] < z) ++i;
  return i;
}

std::int32_t HeightRanks::at_or_below(float z) const {
  const auto n = static_cast<std::int32_t>(h_.size());
  if (!banded_) {
    return static_cast<std::int32_t>(std::upper_bound(h_.begin(), h_.end(), z) - h_.begin());
  }
  if (z < lo_) return 0;
  if (!(z < hi_)) return n;   // at or over the highest height, or not a number
  std::int32_t i = band_first_[static_cast<std::size_t>(first_of_band(z))];
  while (i < n && !(z < h_[static_cast<std::size_t>(i)])) ++i;
  return i;
}

bool HeightRanks::any_within(float lo, float hi) const {
  const std::int32_t i = below(lo);
  return i < static_cast<std::int32_t>(h_.size()) && h_[static_cast<std::size_t>(i)] <= hi;
}

void PointStore::put(std::int32_t i, const Point3& p) {
  const auto at = static_cast<std::size_t>(i);
  if (at >= points_.size()) {
    points_.resize(at + 1);
  }
  points_[at] = p;
  if (i > kInMemory) {
    if (spill_) spill_(i, p);
    if (spill_run_) spill_run_(i, &p, 1);
  }
}

void PointStore::append(const Point3* p, std::size_t n) {
  const auto first = static_cast<std::int32_t>(points_.size());
  points_.insert(points_.end(), p, p + n);
  if (spill_run_) {
    // The points past those kept in memory only, as one run.
    const std::size_t skip =
        first > kInMemory ? 0 : std::min(n, static_cast<std::size_t>(kInMemory + 1 - first));
    if (skip < n) spill_run_(first + static_cast<std::int32_t>(skip), p + skip, n - skip);
    return;
  }
  if (!spill_) return;
  for (std::size_t k = 0; k < n; ++k) {
    const std::int32_t i = first + static_cast<std::int32_t>(k);
    if (i > kInMemory) spill_(i, p[k]);
  }
}

std::vector<Point3> thin_section(const std::vector<Point3>& raw, const std::vector<float>& cut_heights) {
  return thin_section(raw, HeightRanks(cut_heights));
}

std::vector<Point3> thin_section(const std::vector<Point3>& raw, const HeightRanks& cut_heights) {
  std::vector<Point3> work;
  std::vector<Point3> kept;
  thin_section(raw, cut_heights, work, kept);
  return kept;
}

void thin_section(const std::vector<Point3>& raw, const HeightRanks& cut_heights, std::vector<Point3>& work,
                  std::vector<Point3>& kept) {
  // Angle thinning: a point on the straight line between its neighbours is
  // replaced by the next one. Breaks are never dropped, and no angle is taken
  // across a break: that would join the runs on either side of it.
  work.clear();
  work.reserve(raw.size());
  for (const Point3& np : raw) {
    const std::size_t n = work.size();
    if (n > 1) {
      const Point3& a = work[n - 2];
      const Point3& b = work[n - 1];
      if ((std::abs(np.z - a.z) > 0.1f || std::abs(np.z - b.z) > 0.1f) && !is_break(a) && !is_break(b) &&
          !is_break(np)) {
        float angle = 0.0f;
        calclib::angseg(a.x, a.y, a.z, b.x, b.y, b.z, b.x, b.y, b.z, np.x, np.y, np.z, angle);
        if (angle < 0.00017f) {
          work.pop_back();
        }
      }
    }
    work.push_back(np);
  }
  // Level thinning: an interior point is kept only when a level comes near
  // one of its two segments (measured on the unthinned neighbours).
  const std::size_t n = work.size();
  if (n <= 5) {
    kept.insert(kept.end(), work.begin(), work.end());
    return;
  }
  if (kept.capacity() < kept.size() + n) kept.reserve(std::max(kept.size() + n, 2 * kept.capacity()));
  // Whether a level comes near segment (i - 1, i), kept for the next point.
  auto near_level = [&](std::size_t i) {
    const float za = work[i - 1].z;
    const float zb = work[i].z;
    return cut_heights.any_within(std::min(za, zb) - 0.01f, std::max(za, zb) + 0.01f);
  };
  std::size_t known = 0;   // the segment whose answer is kept, 0 for none
  bool known_near = false;
  for (std::size_t i = 0; i < n; ++i) {
    bool keep = true;
    if (i >= 2 && i + 2 < n && work[i].z > -99990.0f && work[i].z < 99990.0f) {
      keep = known == i ? known_near : near_level(i);
      if (!keep) {
        known = i + 1;
        known_near = near_level(i + 1);
        keep = known_near;
      }
    }
    if (keep) {
      kept.push_back(work[i]);
    }
  }
}

void load_sections(RecordReader& in, bool y_file, const std::vector<float>& cut_heights, PointStore& store,
                   SectionIndex& index) {
  store.clear();
  index.start.clear();
  index.end.clear();
  std::int32_t k = 0;
  std::int32_t next_first = 1;
  const HeightRanks ranks(cut_heights);
  std::vector<Point3> work;
  for (;;) {
    float P = 0.0f;
    if (!in.read(&P, 1)) {
      break;
    }
    work.clear();
    bool ended = false;
    if (P <= 90000.0f) {
      for (;;) {
        float v[2];
        if (!in.read(v, 2)) {
          ended = true;  // the partial section is still stored
          break;
        }
        if (v[0] > 90000.0f) {
          break;
        }
        work.push_back({P, v[0], v[1]});
      }
    }
    for (const Point3& w : thin_section(work, ranks)) {
      ++k;
      store.put(k, y_file ? Point3{w.y, w.x, w.z} : w);
    }
    index.start.push_back(next_first);
    index.end.push_back(k);
    next_first = k + 1;
    if (ended) {
      break;
    }
  }
}

namespace {

// Above this many (event, level) entries in all the runs of a direction the
// index is not built: a run whose entries pass its share of them (by its
// events, or its bytes as it is loaded) is cut section by section, passing
// over those wholly above a level.
constexpr std::int64_t kMaxIndexEntries = 64LL * 1024 * 1024;

// The point records of one section, from its start, into `work`; false when
// the reading ended inside them (the section is still stored, and is the last).
bool read_section(FramedBytes& in, float P, std::vector<Point3>& work) {
  work.clear();
  if (P > 90000.0f) return true;
  for (;;) {
    float v[2];
    if (!in.read(v, 2)) return false;
    if (v[0] > 90000.0f) return true;
    work.push_back({P, v[0], v[1]});
  }
}

// The thinned points of one section as the store takes them.
void thinned_section(const std::vector<Point3>& raw, const HeightRanks& ranks, bool y_file,
                     std::vector<Point3>& work, std::vector<Point3>& out) {
  const std::size_t from = out.size();
  thin_section(raw, ranks, work, out);
  if (y_file) {
    for (std::size_t i = from; i < out.size(); ++i) std::swap(out[i].x, out[i].y);
  }
}

}  // namespace

void load_sections(const unsigned char* bytes, std::size_t size, const std::vector<SectionStart>& starts,
                   bool y_file, const std::vector<float>& cut_heights, PointStore& store, SectionIndex& index,
                   const std::function<void()>& on_bad, std::vector<IndexBlock>* blocks) {
  store.clear();
  index.start.clear();
  index.end.clear();
  if (blocks != nullptr) blocks->clear();
  const HeightRanks ranks(cut_heights);
  const auto sections = static_cast<std::int64_t>(starts.size());
  // Sections of about kChunkPoints raw points (10 bytes each) make one
  // item; the first item is smaller, for the calling thread to start early.
  constexpr std::size_t kChunkPoints = 32 * 1024;
  std::vector<std::int64_t> chunk_first{0};
  for (std::int64_t s = 1; s < sections; ++s) {
    const std::size_t from = starts[static_cast<std::size_t>(chunk_first.back())].points_at;
    const std::size_t points = chunk_first.size() == 1 ? kChunkPoints / 8 : kChunkPoints;
    if (starts[static_cast<std::size_t>(s)].points_at - from >= points * 10) chunk_first.push_back(s);
  }
  chunk_first.push_back(sections);
  const auto chunks = static_cast<std::int64_t>(chunk_first.size()) - 1;
  // A chunk's share of the index entries goes by its bytes.
  auto byte_at = [&](std::int64_t s) { return s < sections ? starts[static_cast<std::size_t>(s)].points_at : size; };
  const std::size_t all_bytes = sections > 0 ? size - byte_at(0) : 0;
  auto share = [&](std::int64_t item) {
    const std::size_t b = byte_at(chunk_first[static_cast<std::size_t>(item) + 1]) -
                          byte_at(chunk_first[static_cast<std::size_t>(item)]);
    return all_bytes > 0 ? static_cast<std::int64_t>(static_cast<double>(kMaxIndexEntries) *
                                                     static_cast<double>(b) / static_cast<double>(all_bytes))
                         : 0;
  };
  store.reserve(size / 10);
  const std::int32_t threads = services::worker_threads();
  // Thinning and indexing a chunk take several times as long as storing it;
  // at most fourteen chunks ahead, as workers waiting for room are woken a
  // few slots at a time (more threads gain nothing on a busy machine).
  const std::int64_t ahead = std::min<std::int64_t>(threads, 8) + 6;
  struct alignas(64) Slot {   // filled by a worker each, a cache line apart
    std::vector<Point3> points;
    std::vector<std::int32_t> counts;
    IndexBlock block;
  };
  std::vector<Slot> slots(static_cast<std::size_t>(ahead));
  // Tables of each worker, and of the calling thread when it does a chunk
  // itself; a cache line apart, since they grow as they are filled.
  struct alignas(64) Scratch {
    std::vector<Point3> raw;
    std::vector<Point3> angle;
    IndexScratch index;
  };
  std::vector<Scratch> scratch(static_cast<std::size_t>(threads));
  Scratch own;
  std::int32_t k = 0;
  bool ended = false;   // a value no coordinate has ended the reading
  std::vector<Point3> one;
  auto store_section = [&](const Point3* p, std::size_t n) {
    store.append(p, n);
    index.start.push_back(k + 1);
    k += static_cast<std::int32_t>(n);
    index.end.push_back(k);
  };
  // The index of a chunk's points, laid out by section in `points`.
  auto build = [&](std::int64_t item, const Point3* points, const std::vector<std::int32_t>& counts,
                   IndexBlock& block, IndexScratch& tables) {
    std::vector<const Point3*> pts;
    for (const std::int32_t n : counts) {
      pts.push_back(points);
      points += n;
    }
    build_index_block(static_cast<std::int32_t>(chunk_first[static_cast<std::size_t>(item)]), pts, counts, ranks,
                      share(item), block, tables);
  };
  services::ordered_parallel(
      chunks, ahead,
      [&](std::int64_t item, std::int32_t worker) {
        Slot& slot = slots[static_cast<std::size_t>(item % ahead)];
        slot.points.clear();
        slot.counts.clear();
        Scratch& mine = scratch[static_cast<std::size_t>(worker)];
        std::vector<Point3>& w = mine.raw;
        for (std::int64_t s = chunk_first[static_cast<std::size_t>(item)];
             s < chunk_first[static_cast<std::size_t>(item) + 1]; ++s) {
          const SectionStart& at = starts[static_cast<std::size_t>(s)];
          FramedBytes in(bytes, size, at.points_at);
          (void)read_section(in, at.P, w);
          if (in.bad()) return false;
          const std::size_t before = slot.points.size();
          thinned_section(w, ranks, y_file, mine.angle, slot.points);
          slot.counts.push_back(static_cast<std::int32_t>(slot.points.size() - before));
        }
        if (blocks != nullptr) {
          build(item, slot.points.data(), slot.counts, slot.block, mine.index);
        }
        return true;
      },
      [&](std::int64_t item, bool done) {
        const std::int64_t first = chunk_first[static_cast<std::size_t>(item)];
        const std::int64_t last = chunk_first[static_cast<std::size_t>(item) + 1];
        if (ended) return;
        if (done) {
          Slot& slot = slots[static_cast<std::size_t>(item % ahead)];
          std::size_t at = 0;
          for (const std::int32_t n : slot.counts) {
            store_section(slot.points.data() + at, static_cast<std::size_t>(n));
            at += static_cast<std::size_t>(n);
          }
          if (blocks != nullptr) blocks->push_back(std::move(slot.block));
          return;
        }
        // In turn, section by section, as the plain loader reads them.
        const std::int32_t first_point = k + 1;
        std::vector<std::int32_t> counts;
        std::vector<Point3>& w = own.raw;
        for (std::int64_t s = first; s < last && !ended; ++s) {
          const SectionStart& at = starts[static_cast<std::size_t>(s)];
          FramedBytes in(bytes, size, at.points_at);
          in.set_on_bad(on_bad);
          (void)read_section(in, at.P, w);
          one.clear();
          thinned_section(w, ranks, y_file, own.angle, one);
          store_section(one.data(), one.size());
          counts.push_back(static_cast<std::int32_t>(one.size()));
          ended = in.bad();
        }
        if (blocks != nullptr) {
          blocks->emplace_back();
          build(item, store.data() + first_point, counts, blocks->back(), own.index);
        }
      });
}

void interz(const float& x1, const float& y1, const float& z1, const float& x2, const float& y2, const float& z2,
            float& x, float& y, const float& z) {
  // t is the share of the way from point 1 to point 2. From height 0 to 10 at z = 4 it is 0.4, so
  // x going from 0 to 5 gives 2.
  const float t = (z - z1) / (z2 - z1);
  x = x1 + t * (x2 - x1);
  y = y1 + t * (y2 - y1);
}

// An X section with heights 0, 10, 0 at y = 0, 1, 2, cut at 5 without nobord, gives code 1 at y =
// -0.02, code 2 at 0.5, code 1 at 1.5 and code 2 at 2.02. With nobord only the middle two remain.
void cut_section(const Point3* pts, std::int32_t n, float Z, bool nobord, bool y_section,
                 std::vector<Crossing>& out) {
  if (n <= 0) {
    return;
  }
  CutState st;
  Point3 p = pts[0];
  first_point(p, Z, nobord, y_section, st, out);
  p.z = nudged_first(p.z, Z);
  for (std::int32_t i = 1; i < n; ++i) {
    Point3 q = pts[i];
    q.z = nudged(q.z, Z);
    segment(p, q, Z, nobord, y_section, st, out);
    p = q;
  }
  last_point(pts[n - 1], Z, nobord, y_section, st, out);
}

// ---- the indexed cutter ------------------------------------------------------

namespace {

// Runs of about this many events.
constexpr std::int64_t kBlockEvents = 32 * 1024;

}  // namespace

void build_index_block(std::int32_t first, const std::vector<const Point3*>& pts,
                       const std::vector<std::int32_t>& counts, const HeightRanks& ranks, std::int64_t share,
                       IndexBlock& block) {
  IndexScratch scratch;
  build_index_block(first, pts, counts, ranks, share, block, scratch);
}

void build_index_block(std::int32_t first, const std::vector<const Point3*>& pts,
                       const std::vector<std::int32_t>& counts, const HeightRanks& ranks, std::int64_t share,
                       IndexBlock& block, IndexScratch& scratch) {
  const auto levels = static_cast<std::int32_t>(ranks.heights().size());
  const auto sections = static_cast<std::int32_t>(counts.size());
  block.first_section = first;
  block.end_section = first + sections;
  block.sorted_heights = ranks.heights();
  block.rank_start.clear();
  block.events.clear();
  block.event_base.assign(static_cast<std::size_t>(sections) + 1, 0);
  std::int64_t events = 0;
  for (std::int32_t s = 0; s < sections; ++s) {
    block.event_base[static_cast<std::size_t>(s)] = static_cast<std::int32_t>(events);
    const std::int32_t n = counts[static_cast<std::size_t>(s)];
    if (n > 0) events += n + 1;
    if (events > INT32_MAX / 2) return;
  }
  block.event_base[static_cast<std::size_t>(sections)] = static_cast<std::int32_t>(events);
  // First rank whose height is above z.
  auto above = [&](float z) { return ranks.at_or_below(z); };
  std::vector<std::int32_t>& lo_rank = scratch.lo_rank;
  std::vector<std::int32_t>& hi_rank = scratch.hi_rank;
  lo_rank.resize(static_cast<std::size_t>(events));
  hi_rank.resize(static_cast<std::size_t>(events));
  for (std::int32_t s = 0; s < sections; ++s) {
    const std::int32_t n = counts[static_cast<std::size_t>(s)];
    if (n <= 0) {
      continue;
    }
    const Point3* p = pts[static_cast<std::size_t>(s)];
    const auto base = static_cast<std::size_t>(block.event_base[static_cast<std::size_t>(s)]);
    // A point makes an end record only at a level above it.
    lo_rank[base] = above(p[0].z);
    hi_rank[base] = levels;
    for (std::int32_t k = 1; k < n; ++k) {
      // A segment can cross only a level above its lower end and not far
      // above its upper end (a point within 0.001 under a level counts as above).
      const float lo = std::min(p[k - 1].z, p[k].z);
      const float hi = std::max(p[k - 1].z, p[k].z);
      const std::int32_t from = above(lo);
      lo_rank[base + static_cast<std::size_t>(k)] = from;
      hi_rank[base + static_cast<std::size_t>(k)] = std::max(from, above(hi + 0.01f + std::abs(hi) * 1e-5f));
    }
    lo_rank[base + static_cast<std::size_t>(n)] = above(p[n - 1].z);
    hi_rank[base + static_cast<std::size_t>(n)] = levels;
  }
  std::int64_t entries = 0;
  for (std::size_t e = 0; e < lo_rank.size(); ++e) entries += hi_rank[e] - lo_rank[e];
  if (entries > share) return;
  // Events per rank from the changes of the count at each range's ends.
  std::vector<std::int64_t>& change = scratch.change;
  change.assign(static_cast<std::size_t>(levels) + 1, 0);
  for (std::size_t e = 0; e < lo_rank.size(); ++e) {
    if (lo_rank[e] < hi_rank[e]) {
      ++change[static_cast<std::size_t>(lo_rank[e])];
      --change[static_cast<std::size_t>(hi_rank[e])];
    }
  }
  block.rank_start.assign(static_cast<std::size_t>(levels) + 1, 0);
  std::int64_t open = 0;
  for (std::int32_t r = 0; r < levels; ++r) {
    open += change[static_cast<std::size_t>(r)];
    block.rank_start[static_cast<std::size_t>(r) + 1] = block.rank_start[static_cast<std::size_t>(r)] + open;
  }
  block.events.resize(static_cast<std::size_t>(entries));
  std::vector<std::int64_t>& at = scratch.at;
  at.assign(block.rank_start.begin(), block.rank_start.end() - 1);
  for (std::size_t e = 0; e < lo_rank.size(); ++e) {
    for (std::int32_t r = lo_rank[e]; r < hi_rank[e]; ++r) {
      block.events[static_cast<std::size_t>(at[static_cast<std::size_t>(r)]++)] = static_cast<std::int32_t>(e);
    }
  }
}

void DirectionCutter::rank_levels() {
  const std::int32_t levels = static_cast<std::int32_t>(heights_.size());
  sorted_ = heights_;
  std::sort(sorted_.begin(), sorted_.end());
  std::vector<std::int32_t> order(static_cast<std::size_t>(levels));
  for (std::int32_t i = 0; i < levels; ++i) {
    order[static_cast<std::size_t>(i)] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    return heights_[static_cast<std::size_t>(a)] < heights_[static_cast<std::size_t>(b)];
  });
  rank_of_level_.assign(static_cast<std::size_t>(levels), 0);
  for (std::int32_t r = 0; r < levels; ++r) {
    rank_of_level_[static_cast<std::size_t>(order[static_cast<std::size_t>(r)])] = r;
  }
}

DirectionCutter::DirectionCutter(const PointStore& store, const SectionIndex& index,
                                 const std::vector<float>& cut_heights, bool nobord, bool y_section)
    : store_(store), index_(index), heights_(cut_heights), nobord_(nobord), y_section_(y_section) {
  rank_levels();
  build();
}

DirectionCutter::DirectionCutter(const PointStore& store, const SectionIndex& index,
                                 const std::vector<float>& cut_heights, bool nobord, bool y_section,
                                 std::vector<IndexBlock> blocks)
    : store_(store), index_(index), heights_(cut_heights), nobord_(nobord), y_section_(y_section) {
  rank_levels();
  if (covers(blocks)) {
    blocks_ = std::move(blocks);
  } else {
    build();
  }
}

namespace {

// The points of section s and their count (0 for a section without points).
std::int32_t section_points(const PointStore& store, const SectionIndex& index, std::int32_t s, const Point3*& p) {
  const std::int32_t start = index.start[static_cast<std::size_t>(s)];
  p = store.data() + start;
  return std::max(index.end[static_cast<std::size_t>(s)] - start + 1, 0);
}

}  // namespace

bool DirectionCutter::covers(const std::vector<IndexBlock>& blocks) const {
  std::int32_t s = 0;
  for (const IndexBlock& b : blocks) {
    if (b.first_section != s || b.end_section < s || b.end_section > index_.count() ||
        b.event_base.size() != static_cast<std::size_t>(b.end_section - s) + 1 ||
        !std::equal(b.sorted_heights.begin(), b.sorted_heights.end(), sorted_.begin(), sorted_.end(),
                    [](float x, float y) { return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y); })) {
      return false;
    }
    for (; s < b.end_section; ++s) {
      const Point3* p = nullptr;
      const std::int32_t n = section_points(store_, index_, s, p);
      const std::size_t k = static_cast<std::size_t>(s - b.first_section);
      if (b.event_base[k + 1] - b.event_base[k] != (n > 0 ? n + 1 : 0)) return false;
    }
    if (!b.rank_start.empty() && b.rank_start.size() != sorted_.size() + 1) return false;
  }
  return s == index_.count();
}

void DirectionCutter::build() {
  blocks_.clear();
  const std::int32_t sections = index_.count();
  std::vector<std::int32_t> first{0};
  std::int64_t events = 0;
  std::int64_t in_block = 0;
  for (std::int32_t s = 0; s < sections; ++s) {
    if (in_block >= kBlockEvents) {
      first.push_back(s);
      in_block = 0;
    }
    const Point3* p = nullptr;
    const std::int32_t n = section_points(store_, index_, s, p);
    if (n > 0) {
      events += n + 1;
      in_block += n + 1;
    }
  }
  first.push_back(sections);
  const auto count = static_cast<std::int64_t>(first.size()) - 1;
  blocks_.resize(static_cast<std::size_t>(count));
  const HeightRanks ranks(sorted_);
  auto make = [&](std::int64_t item) {
    const std::int32_t from = first[static_cast<std::size_t>(item)];
    const std::int32_t to = first[static_cast<std::size_t>(item) + 1];
    std::vector<const Point3*> pts;
    std::vector<std::int32_t> counts;
    std::int64_t block_events = 0;
    for (std::int32_t s = from; s < to; ++s) {
      const Point3* p = nullptr;
      counts.push_back(section_points(store_, index_, s, p));
      pts.push_back(p);
      if (counts.back() > 0) block_events += counts.back() + 1;
    }
    const std::int64_t share =
        events > 0 ? static_cast<std::int64_t>(static_cast<double>(kMaxIndexEntries) *
                                               static_cast<double>(block_events) / static_cast<double>(events))
                   : 0;
    build_index_block(from, pts, counts, ranks, share, blocks_[static_cast<std::size_t>(item)]);
  };
  services::ordered_parallel(
      count, count,
      [&](std::int64_t item, std::int32_t) {
        make(item);
        return true;
      },
      [&](std::int64_t item, bool done) {
        if (!done) make(item);
      });
}

void DirectionCutter::cut_events(std::int32_t section, std::int32_t base, const std::int32_t* events,
                                 std::size_t count, const std::int32_t* level_end, float Z,
                                 std::vector<Crossing>& out) const {
  const std::int32_t start = index_.start[static_cast<std::size_t>(section)];
  const std::int32_t n = index_.end[static_cast<std::size_t>(section)] - start + 1;
  const Point3* pts = store_.data() + start;
  // The events of a level are far apart in the store: the points of the one
  // some events ahead are asked for early. Their place is taken as if they
  // were in this section, a few points off when they are in a later one.
  constexpr std::ptrdiff_t kAhead = 12;
  const std::int64_t store_end = store_.size();
  CutState st;
  for (std::size_t i = 0; i < count; ++i) {
    if (level_end - (events + i) > kAhead) {
      const std::int64_t ahead = std::clamp<std::int64_t>(
          static_cast<std::int64_t>(start) + events[i + kAhead] - base - 1, 0, store_end);
      __builtin_prefetch(store_.data() + ahead);
    }
    const std::int32_t k = events[i] - base;
    if (k == 0) {
      first_point(pts[0], Z, nobord_, y_section_, st, out);
    } else if (k < n) {
      Point3 p = pts[k - 1];
      p.z = k == 1 ? nudged_first(p.z, Z) : nudged(p.z, Z);
      Point3 q = pts[k];
      q.z = nudged(q.z, Z);
      segment(p, q, Z, nobord_, y_section_, st, out);
    } else {
      last_point(pts[n - 1], Z, nobord_, y_section_, st, out);
    }
  }
}

std::int32_t DirectionCutter::section_of(const IndexBlock& b, std::int32_t e, std::int32_t from) {
  // Mostly a step or two ahead; else found by halves. `from` and the result
  // count from the block's first section.
  constexpr std::int32_t kSteps = 4;
  std::int32_t s = from;
  for (std::int32_t step = 0; step < kSteps && b.event_base[static_cast<std::size_t>(s) + 1] <= e; ++step) ++s;
  if (b.event_base[static_cast<std::size_t>(s) + 1] <= e) {
    s = static_cast<std::int32_t>(std::upper_bound(b.event_base.begin() + s, b.event_base.end(), e) -
                                  b.event_base.begin() - 1);
  }
  return s;
}

template <class Sink>
void DirectionCutter::cut_block(const IndexBlock& b, std::int32_t first, std::int32_t count, Sink&& sink) const {
  struct Cursor {
    const std::int32_t* at;
    const std::int32_t* end;
  };
  constexpr std::int32_t kMaxCursors = 64;
  Cursor cursors[kMaxCursors];
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t rank = rank_of_level_[static_cast<std::size_t>(first + i - 1)];
    cursors[i] = {b.events.data() + b.rank_start[static_cast<std::size_t>(rank)],
                  b.events.data() + b.rank_start[static_cast<std::size_t>(rank) + 1]};
  }
  std::int32_t s = 0;
  for (;;) {
    // The first section that some level still has events in.
    std::int32_t next = INT32_MAX;
    for (std::int32_t i = 0; i < count; ++i) {
      if (cursors[i].at != cursors[i].end) next = std::min(next, *cursors[i].at);
    }
    if (next == INT32_MAX) break;
    s = section_of(b, next, s);
    const std::int32_t base = b.event_base[static_cast<std::size_t>(s)];
    const std::int32_t next_base = b.event_base[static_cast<std::size_t>(s) + 1];
    for (std::int32_t i = 0; i < count; ++i) {
      Cursor& c = cursors[i];
      const std::int32_t* run_end = c.at;
      while (run_end != c.end && *run_end < next_base) ++run_end;
      if (run_end != c.at) {
        sink(i, b.first_section + s, base, c.at, static_cast<std::size_t>(run_end - c.at), c.end);
      }
      c.at = run_end;
    }
  }
}

void DirectionCutter::cut_sections(std::int32_t first_section, std::int32_t end_section, float Z,
                                   std::vector<Crossing>& out) const {
  for (std::int32_t s = first_section; s < end_section; ++s) {
    const std::int32_t start = index_.start[static_cast<std::size_t>(s)];
    const std::int32_t n = index_.end[static_cast<std::size_t>(s)] - start + 1;
    cut_section(store_.data() + start, n, Z, nobord_, y_section_, out);
  }
}

void DirectionCutter::cut_levels(std::int32_t first, std::int32_t count, std::vector<Crossing>* out) const {
  constexpr std::int32_t kMaxCursors = 64;
  if (count > kMaxCursors) {
    cut_levels(first, kMaxCursors, out);
    cut_levels(first + kMaxCursors, count - kMaxCursors, out + kMaxCursors);
    return;
  }
  for (const IndexBlock& b : blocks_) {
    if (b.rank_start.empty()) {
      for (std::int32_t i = 0; i < count; ++i) {
        cut_sections(b.first_section, b.end_section, heights_[static_cast<std::size_t>(first + i - 1)], out[i]);
      }
      continue;
    }
    cut_block(b, first, count,
              [&](std::int32_t i, std::int32_t s, std::int32_t base, const std::int32_t* events, std::size_t n,
                  const std::int32_t* end) {
                cut_events(s, base, events, n, end, heights_[static_cast<std::size_t>(first + i - 1)], out[i]);
              });
  }
}

void DirectionCutter::cut_level(std::int32_t level, std::vector<Crossing>& out) const { cut_levels(level, 1, &out); }

}  // namespace zlslice
