// The slicer's section files read whole and its work spread over worker
// threads give what the plain reading through channels gives and what one
// thread gives: the framed reader against the channel, the scan, loader and
// level index against the plain ones, and the whole chain of file-bound
// steps run in process with 1 and with several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "programs/zlslice/flatlevels.h"
#include "programs/zlslice/sections.h"
#include "programs/zlslice/slicer_files.h"
#include "services/channels.h"
#include "services/dirfuns.h"
#include "services/environ.h"
#include "services/fichfuns.h"
#include "services/platform.h"
#include "services/progress.h"
#include "services/workers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace zlslice {
namespace {

using services::In;
using services::IoStatus;
using testsupport::le_float;
using testsupport::le_int;

// Comparing bit patterns lets a NaN equal itself and tells 0.0 from -0.0, which a comparison of
// floats would not do.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Fixes the thread count of the loops for a scope.
struct Threads {
  explicit Threads(std::int32_t n) { services::workers::set_threads_for_tests(n); }
  ~Threads() { services::workers::set_threads_for_tests(0); }
};

// What one read gives: done or not, the values, and whether a value was no
// coordinate.
struct ReadResult {
  bool ok = false;
  bool bad = false;
  std::uint32_t v[2] = {0, 0};
  // After a read that is not done the values mean nothing, so they are compared only when both
  // sides read something.
  bool operator==(const ReadResult& o) const {
    return ok == o.ok && bad == o.bad && (!ok || (v[0] == o.v[0] && v[1] == o.v[1]));
  }
};

// The plain reading of a section file's records: one channel read each,
// stopping at the first that is not done, values checked as the slicer does.
class ChannelReader : public RecordReader {
 public:
  explicit ChannelReader(std::int32_t channel) : channel_(channel) {}
  bool read(float* v, int count) override {
    // Once a read has failed, all later ones fail too without touching the channel. FramedBytes is
    // held to the same rule.
    if (ended_) return false;
    const IoStatus st = count == 1 ? services::read_record(channel_, {In(v[0])})
                                   : services::read_record(channel_, {In(v[0]), In(v[1])});
    if (st != IoStatus::Done) {
      ended_ = true;
      return false;
    }
    for (int k = 0; k < count; ++k) {
      // A value that is not finite ends the reading just as the end of the file does; the bad flag
      // is what tells the two apart. Only the values asked for are looked at, so with a count of 1
      // a NaN in the second place of the record goes unnoticed.
      if (!std::isfinite(v[k])) {
        bad = true;
        ended_ = true;
        return false;
      }
    }
    return true;
  }
  bool bad = false;

 private:
  std::int32_t channel_;
  bool ended_ = false;
};

std::int32_t open_existing(const std::string& path) {
  const std::int32_t ch = services::channel_first_free();
  EXPECT_FALSE(services::channel_open_framed(ch, path, services::OpenAs::Existing));
  return ch;
}

// Random framed records of 0 to 300 bytes (records of more than one block
// among them), values NaN and infinite now and then, the bytes then cut or
// spoilt here and there.
std::string random_framed(std::mt19937& rng) {
  std::vector<std::string> records;
  const int n = std::uniform_int_distribution<int>(0, 60)(rng);
  std::uniform_int_distribution<int> kind(0, 29);
  for (int r = 0; r < n; ++r) {
    const int k = kind(rng);
    std::string rec;
    // Out of 30 kinds one gives an empty record, one a single value and one 33 to 75 values, which
    // is 132 to 300 bytes. The others give the usual pair of 8 bytes.
    const int words = k == 0 ? 0 : k == 1 ? 1 : k == 2 ? std::uniform_int_distribution<int>(33, 75)(rng) : 2;
    for (int w = 0; w < words; ++w) {
      const int v = kind(rng);
      const float f = v == 0   ? std::numeric_limits<float>::quiet_NaN()
                      : v == 1 ? -std::numeric_limits<float>::infinity()
                               : std::uniform_real_distribution<float>(-100.0f, 100.0f)(rng);
      rec += le_float(f);
    }
    // The two letters follow a pair of floats, so this record has 10 bytes.
    if (k == 3) rec += "xy";   // a record of a length no value has
    records.push_back(rec);
  }
  std::string bytes = testsupport::framed_bytes(records);
  switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
    case 0:   // cut short
      // At least the start byte is kept. The draw may also be the full size, which leaves the
      // bytes whole.
      bytes.resize(std::uniform_int_distribution<std::size_t>(1, bytes.size())(rng));
      break;
    case 1: {  // a byte spoilt after the start byte
      if (bytes.size() > 1) {
        // Place 0 is left out of the draw: FramedBytes is set to begin at offset 1 and never looks
        // at the start byte, while the channel works from the file as a whole.
        const std::size_t at = std::uniform_int_distribution<std::size_t>(1, bytes.size() - 1)(rng);
        bytes[at] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
      }
      break;
    }
    default:
      break;
  }
  return bytes;
}

TEST(FramedBytes, ReadsRecordsAsTheChannelReadsThem) {
  testsupport::TempDir dir;
  const std::string path = dir.file("records.bin");
  std::mt19937 rng(20270102);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const std::string bytes = random_framed(rng);
    testsupport::write_file(path, bytes);
    const std::int32_t ch = open_existing(path);
    ChannelReader plain(ch);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    FramedBytes fast(p, bytes.size(), 1);
    // The count is drawn apart from the record's length, so one value is asked of a record of two,
    // two of a record of one, and either of an empty or long record.
    std::uniform_int_distribution<int> count(1, 2);
    // At most 60 records are written, so 70 reads carry on past the end and also check that both
    // readers keep answering false there.
    for (int r = 0; r < 70; ++r) {
      const int c = count(rng);
      // Both start from zero for each read, so nothing left by the last one can hide a value that
      // was not set.
      float want[2] = {0.0f, 0.0f}, got[2] = {0.0f, 0.0f};
      ReadResult a, b;
      a.ok = plain.read(want, c);
      a.bad = plain.bad;
      b.ok = fast.read(got, c);
      b.bad = fast.bad();
      for (int k = 0; k < c; ++k) {
        a.v[k] = bits(want[k]);
        b.v[k] = bits(got[k]);
      }
      ASSERT_TRUE(a == b) << "read " << r << " of " << c << ": channel " << a.ok << a.bad << " bytes " << b.ok
                          << b.bad;
    }
    (void)services::channel_close(ch);
  }
}

TEST(FramedBytes, AValueNoCoordinateHasCallsTheStopBeforeAnythingIsReturned) {
  const std::string bytes = testsupport::framed_bytes(
      {le_float(1.0f), le_float(2.0f) + le_float(std::numeric_limits<float>::infinity()), le_float(3.0f)});
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  FramedBytes in(p, bytes.size(), 1);
  int calls = 0;
  in.set_on_bad([&] { ++calls; });
  float v[2] = {0.0f, 0.0f};
  EXPECT_TRUE(in.read(v, 1));
  EXPECT_EQ(calls, 0);
  // The infinity is the second value of the second record. The read gives false, although the 2.0
  // before it is a good value, and the callback has run by the time it returns.
  EXPECT_FALSE(in.read(v, 2));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(in.bad());
  // The third record holds a good 3.0, yet it is not given and the callback is not run a second
  // time.
  EXPECT_FALSE(in.read(v, 1));   // nothing is read after a false
  EXPECT_EQ(calls, 1);
}

// ---- scan and loading ---------------------------------------------------------

// A section file's records after its header: sections of random points with
// breaks, flat stretches, points near the levels, sections without points
// and, now and then, a file that ends inside a section.
std::vector<std::string> random_sections(std::mt19937& rng, const std::vector<float>& levels, int sections,
                                         int max_points) {
  std::vector<std::string> recs;
  // Heights from -1 to 11 reach past both ends of the usual level lists, so some points lie below
  // or above every level.
  std::uniform_real_distribution<float> zd(-1.0f, 11.0f);
  std::uniform_int_distribution<int> kind(0, 19);
  for (int s = 0; s < sections; ++s) {
    const float P = static_cast<float>(s) * 0.5f;
    // One section in 20 consists of the single value 99999 in place of its position, with no
    // points and no closing pair.
    if (kind(rng) == 0) {
      recs.push_back(le_float(99999.0f));   // a section without point records
      continue;
    }
    recs.push_back(le_float(P));
    const int n = std::uniform_int_distribution<int>(0, max_points)(rng);
    float z = zd(rng);
    for (int i = 0; i < n; ++i) {
      // Of 20 kinds one makes a break, one a point just under a level, six repeat the last height
      // and the other twelve draw a new one. Without levels, kind 1 falls through to the flat
      // stretch.
      const int k = kind(rng);
      if (k == 0) {
        z = 99999.0f;
      } else if (k == 1 && !levels.empty()) {
        // A point 0.0005 under a level is near enough to bring out any difference in how the two
        // ways treat points close to a height.
        z = levels[static_cast<std::size_t>(i) % levels.size()] - 0.0005f;
      } else if (k < 8) {
        // After a break z still holds 99999, and repeating it would only make more breaks, so the
        // stretch starts again at 3.
        z = z > 90000.0f ? 3.0f : z;   // a flat stretch
      } else {
        z = zd(rng);
      }
      recs.push_back(le_float(static_cast<float>(i) * 6.0f) + le_float(z));
    }
    // A pair of 99999 closes the section; a break inside it has 99999 only as its height.
    recs.push_back(le_float(99999.0f) + le_float(99999.0f));
  }
  return recs;
}

std::string section_file(const std::vector<std::string>& recs, bool y_file, std::size_t keep_records) {
  // The header holds a float and an integer, the integer being 1 for the y file and 0 for the x
  // file. It is not counted in keep_records, so a keep of 0 still leaves a file with its header.
  std::vector<std::string> all{le_float(0.0f) + le_int(y_file ? 1 : 0)};
  all.insert(all.end(), recs.begin(), recs.begin() + static_cast<std::ptrdiff_t>(std::min(keep_records, recs.size())));
  std::string bytes = testsupport::framed_bytes(all);
  if (keep_records < recs.size()) bytes.pop_back();   // no end byte: the file was cut
  return bytes;
}

// The ASSERT checks of the sizes come before the loops that index both lists. A failed ASSERT
// leaves only this helper, not the test that called it.
void expect_same_scan(const ScanResult& a, const ScanResult& b) {
  EXPECT_EQ(bits(a.zmin), bits(b.zmin));
  EXPECT_EQ(bits(a.zmax), bits(b.zmax));
  EXPECT_EQ(bits(a.pmin), bits(b.pmin));
  EXPECT_EQ(bits(a.pmax), bits(b.pmax));
  ASSERT_EQ(a.run_ends.size(), b.run_ends.size());
  for (std::size_t i = 0; i < a.run_ends.size(); ++i) {
    EXPECT_EQ(bits(a.run_ends[i].x), bits(b.run_ends[i].x));
    EXPECT_EQ(bits(a.run_ends[i].y), bits(b.run_ends[i].y));
    EXPECT_EQ(bits(a.run_ends[i].z), bits(b.run_ends[i].z));
  }
  ASSERT_EQ(a.flat_spots.size(), b.flat_spots.size());
  for (std::size_t i = 0; i < a.flat_spots.size(); ++i) EXPECT_EQ(bits(a.flat_spots[i]), bits(b.flat_spots[i]));
}

struct Spilled {
  // The number of the point in the store, counted from 1, as the store passes it to the spill
  // callback.
  std::int32_t i;
  Point3 p;
};

void expect_same_store(const PointStore& a, const SectionIndex& ai, const PointStore& b, const SectionIndex& bi) {
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(ai.start, bi.start);
  ASSERT_EQ(ai.end, bi.end);
  // Points are numbered from 1 to size() inclusive, hence the bounds of the loop.
  for (std::int32_t i = 1; i <= a.size(); ++i) {
    ASSERT_EQ(bits(a.get(i).x), bits(b.get(i).x)) << "point " << i;
    ASSERT_EQ(bits(a.get(i).y), bits(b.get(i).y)) << "point " << i;
    ASSERT_EQ(bits(a.get(i).z), bits(b.get(i).z)) << "point " << i;
  }
}

void expect_same_spills(const std::vector<Spilled>& a, const std::vector<Spilled>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    ASSERT_EQ(a[k].i, b[k].i);
    ASSERT_EQ(bits(a[k].p.x), bits(b[k].p.x));
    ASSERT_EQ(bits(a[k].p.z), bits(b[k].p.z));
  }
}

// The levels go down from top, which is included, to bottom, which is not, and are then turned
// ascending. For 10.2, 0.9 and -0.5 this gives 12 levels, the lowest near 0.3.
std::vector<float> sorted_levels(float top, float step, float bottom) {
  std::vector<float> v;
  for (float z = top; z > bottom; z -= step) v.push_back(z);
  std::sort(v.begin(), v.end());
  return v;
}

// Everything the loading of one file gives, read through the channel or
// from its bytes.
struct Loaded {
  ScanResult scan;
  PointStore store;
  SectionIndex index;
  std::vector<Spilled> spills;
  std::vector<IndexBlock> blocks;
};

void load_plain(const std::string& path, bool y_file, const std::vector<float>& levels, Loaded& out) {
  out.store.set_spill([&](std::int32_t i, const Point3& p) { out.spills.push_back({i, p}); });
  // A channel is read from front to back, so the scan and the loading each open the file anew and
  // pass the header first.
  for (int pass = 0; pass < 2; ++pass) {
    const std::int32_t ch = open_existing(path);
    float header[2];
    ChannelReader in(ch);
    // Only the first value of the header is asked for; the integer after it stays unread, and
    // header[1] is not set.
    ASSERT_TRUE(in.read(header, 1));   // the header
    if (pass == 0) {
      out.scan = scan_sections(in, y_file);
    } else {
      load_sections(in, y_file, levels, out.store, out.index);
    }
    (void)services::channel_close(ch);
  }
}

void load_fast(const std::string& bytes, bool y_file, const std::vector<float>& levels, Loaded& out) {
  out.store.set_spill([&](std::int32_t i, const Point3& p) { out.spills.push_back({i, p}); });
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  FramedBytes header(p, bytes.size(), 1);
  // Skipping the header with one reader gives the offset at which the next one starts, so the scan
  // sees nothing but sections.
  ASSERT_TRUE(header.skip());
  FramedBytes in(p, bytes.size(), header.offset());
  std::vector<SectionStart> starts;
  // The scan has to come first: it notes in starts where the sections begin, and the loader works
  // from that list instead of reading through the file in order.
  out.scan = scan_sections(in, y_file, starts);
  load_sections(p, bytes.size(), starts, y_file, levels, out.store, out.index, {}, &out.blocks);
}

TEST(SectionsReadWhole, ScanAndLoadGiveWhatTheChannelReadingGives) {
  testsupport::TempDir dir;
  const std::string path = dir.file("usi.x");
  std::mt19937 rng(5150);
  const std::vector<float> levels = sorted_levels(10.2f, 0.7f, -0.5f);
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    const bool y_file = round % 2 == 1;
    const std::vector<std::string> recs = random_sections(rng, levels, 400, 120);
    // Rounds 3, 7, 11 and 15 cut the file at a random record, often inside a section. These are
    // all y files, as their numbers are odd.
    const std::size_t keep =
        round % 4 == 3 ? std::uniform_int_distribution<std::size_t>(0, recs.size())(rng) : recs.size();
    const std::string bytes = section_file(recs, y_file, keep);
    testsupport::write_file(path, bytes);
    Loaded plain;
    load_plain(path, y_file, levels, plain);
    for (const std::int32_t threads : {1, 4}) {
      SCOPED_TRACE(threads);
      Threads t(threads);
      Loaded fast;
      load_fast(bytes, y_file, levels, fast);
      expect_same_scan(plain.scan, fast.scan);
      expect_same_store(plain.store, plain.index, fast.store, fast.index);
      // There are at most 400 sections of 120 points, 48000 in all, far below the number the store
      // holds in memory.
      EXPECT_TRUE(fast.spills.empty());
    }
  }
}

TEST(SectionsReadWhole, PointsPast800000SpillInTheOrderThePlainLoaderSpillsThem) {
  testsupport::TempDir dir;
  const std::string path = dir.file("usi.y");
  std::mt19937 rng(99);
  // Dense levels keep nearly every point.
  const std::vector<float> levels = sorted_levels(11.0f, 0.05f, -1.0f);
  // Sections have 110 points on average and about one in 20 has none, so some 920000 points are
  // written. The check on the size below makes sure that enough of them are kept to spill.
  const std::vector<std::string> recs = random_sections(rng, levels, 8800, 220);
  const std::string bytes = section_file(recs, true, recs.size());
  testsupport::write_file(path, bytes);
  Loaded plain;
  load_plain(path, true, levels, plain);
  ASSERT_GT(plain.store.size(), PointStore::kInMemory + 1000);
  // The plain loading is done by now; the four threads are for the fast one, whose spills must
  // still come out in the same order.
  Threads t(4);
  Loaded fast;
  load_fast(bytes, true, levels, fast);
  expect_same_store(plain.store, plain.index, fast.store, fast.index);
  expect_same_spills(plain.spills, fast.spills);
}

// ---- the level index ------------------------------------------------------------

std::vector<Crossing> literal_level(const Loaded& d, float Z, bool nobord, bool y_section) {
  std::vector<Crossing> want;
  for (std::int32_t s = 0; s < d.index.count(); ++s) {
    const std::int32_t st = d.index.start[static_cast<std::size_t>(s)];
    // Start and end are both inclusive, so the count is end - start + 1, and a section with its
    // end one before its start has 0 points.
    cut_section(d.store.data() + st, d.index.end[static_cast<std::size_t>(s)] - st + 1, Z, nobord, y_section,
                want);
  }
  return want;
}

void expect_same_crossings(const std::vector<Crossing>& got, const std::vector<Crossing>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(bits(got[i].x), bits(want[i].x)) << i;
    ASSERT_EQ(bits(got[i].y), bits(want[i].y)) << i;
    ASSERT_EQ(bits(got[i].z), bits(want[i].z)) << i;
    ASSERT_EQ(got[i].code, want[i].code) << i;
  }
}

// The runs of the loaded sections built again over `sorted` heights, with
// at most `share` entries each.
std::vector<IndexBlock> runs_again(const Loaded& d, const std::vector<float>& sorted, std::int64_t share) {
  std::vector<IndexBlock> runs;
  const HeightRanks ranks(sorted);
  for (const IndexBlock& b : d.blocks) {
    std::vector<const Point3*> pts;
    std::vector<std::int32_t> counts;
    for (std::int32_t s = b.first_section; s < b.end_section; ++s) {
      const std::int32_t st = d.index.start[static_cast<std::size_t>(s)];
      pts.push_back(d.store.data() + st);
      // The loader's index may describe a section without points; the count handed on is never
      // negative.
      counts.push_back(std::max(d.index.end[static_cast<std::size_t>(s)] - st + 1, 0));
    }
    runs.emplace_back();
    build_index_block(b.first_section, pts, counts, ranks, share, runs.back());
  }
  return runs;
}

TEST(LevelIndexRuns, ManyRunsBuiltOnWorkersOrAsLoadedCutAsTheLiteralLoop) {
  std::mt19937 rng(31337);
  // Levels in any order, one repeated.
  std::vector<float> levels = sorted_levels(10.2f, 0.45f, -0.5f);
  // The cutter is given the levels out of order and with one twice, while the loader below gets
  // them sorted. Results must still come by the place in the unsorted list.
  std::shuffle(levels.begin(), levels.end(), rng);
  levels.push_back(levels[3]);
  std::vector<float> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const bool nobord = round == 2;
    const bool y = round % 2 == 1;
    // Over 100000 events: several runs.
    const std::vector<std::string> recs = random_sections(rng, sorted, 2500, 90);
    const std::string bytes = section_file(recs, y, recs.size());
    // Rounds 0 and 1 load and cut with four threads, rounds 2 and 3 with one. Round 2 is also the
    // only one with nobord set.
    Threads t(round < 2 ? 4 : 1);
    Loaded d;
    load_fast(bytes, y, sorted, d);
    ASSERT_GT(d.blocks.size(), 2u);
    // Runs with no room for an index.
    const std::vector<IndexBlock> unindexed = runs_again(d, sorted, 0);
    // A share of 0 leaves no room for entries, so rank_start stays empty. This confirms that the
    // third cutter really works without an index.
    for (const IndexBlock& b : unindexed) EXPECT_TRUE(b.rank_start.empty());
    const DirectionCutter built(d.store, d.index, levels, nobord, y);
    const DirectionCutter loaded(d.store, d.index, levels, nobord, y, d.blocks);
    const DirectionCutter plain(d.store, d.index, levels, nobord, y, unindexed);
    // The three cutters differ only in their runs: the first is given none, the second has those
    // of the loader and the third those without an index. All must agree with the literal loop.
    for (const DirectionCutter* cutter : {&built, &loaded, &plain}) {
      std::vector<std::vector<Crossing>> got(16);
      // Levels are numbered from 1 and asked for 16 at a time. The 25 levels here give a batch of
      // 16 and, from level 17, one of 9. The lists are cleared in between, so crossings of the
      // first batch cannot enter the comparison of the second.
      for (std::int32_t first = 1; first <= static_cast<std::int32_t>(levels.size()); first += 16) {
        const std::int32_t count = std::min<std::int32_t>(16, static_cast<std::int32_t>(levels.size()) - first + 1);
        for (auto& g : got) g.clear();
        cutter->cut_levels(first, count, got.data());
        for (std::int32_t k = 0; k < count; ++k) {
          SCOPED_TRACE(first + k);
          expect_same_crossings(got[static_cast<std::size_t>(k)],
                                literal_level(d, levels[static_cast<std::size_t>(first + k - 1)], nobord, y));
        }
      }
    }
  }
}

TEST(LevelIndexRuns, RunsThatDoNotFitTheSectionsOrTheHeightsAreBuiltAgain) {
  std::mt19937 rng(8);
  const std::vector<float> levels = sorted_levels(10.2f, 0.9f, -0.5f);
  const std::vector<std::string> recs = random_sections(rng, levels, 1500, 40);
  const std::string bytes = section_file(recs, false, recs.size());
  Loaded d;
  load_fast(bytes, false, levels, d);
  ASSERT_GE(d.blocks.size(), 2u);
  // Runs of the same sections built for as many other heights.
  const std::vector<float> shifted = sorted_levels(9.8f, 0.9f, -0.9f);
  ASSERT_EQ(shifted.size(), levels.size());
  std::vector<IndexBlock> other_heights = runs_again(d, shifted, 1 << 30);
  std::vector<IndexBlock> last_dropped = d.blocks;
  // Without the last run the sections at the end are covered by none.
  last_dropped.pop_back();
  std::vector<IndexBlock> gap = d.blocks;
  // The first run now ends one section early while the second starts where it did, which leaves
  // one section between them uncovered. One entry is taken off event_base as well, so that the run
  // agrees with its own shorter range.
  gap.front().end_section -= 1;
  gap.front().event_base.pop_back();
  for (const std::vector<IndexBlock>* blocks : {&last_dropped, &gap, &other_heights}) {
    // How a cutter deals with such runs cannot be seen from here; the test rests on the crossings,
    // which would be lost or misplaced if the runs were used.
    const DirectionCutter cutter(d.store, d.index, levels, false, false, *blocks);
    for (std::int32_t L = 1; L <= static_cast<std::int32_t>(levels.size()); ++L) {
      std::vector<Crossing> got;
      cutter.cut_level(L, got);
      expect_same_crossings(got, literal_level(d, levels[static_cast<std::size_t>(L - 1)], false, false));
    }
  }
}

TEST(CutDirection, GivesEveryLevelWithItsEndInOrderWithAnyThreads) {
  std::mt19937 rng(4711);
  std::vector<float> levels = sorted_levels(10.2f, 0.3f, -0.5f);
  std::shuffle(levels.begin(), levels.end(), rng);
  const std::vector<std::string> recs = random_sections(rng, levels, 600, 60);
  Loaded d;
  std::vector<float> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  load_fast(section_file(recs, true, recs.size()), true, sorted, d);
  std::string want;
  for (std::size_t L = 1; L <= levels.size(); ++L) {
    std::vector<Crossing> level = literal_level(d, levels[L - 1], false, true);
    // Each level ends with a closing entry of 99999 and code 999, also when it has no crossings.
    // cut_direction has to add these itself, as the cutter's own lists do not hold them.
    level.push_back({99999.0f, 99999.0f, 99999.0f, 999});
    encode_crossings(level, want);
  }
  for (const std::int32_t threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    Threads t(threads);
    const DirectionCutter cutter(d.store, d.index, levels, false, true, d.blocks);
    std::string got;
    std::int32_t next = 1;
    cut_direction(cutter, static_cast<std::int32_t>(levels.size()), [&](std::int32_t level, std::string_view b) {
      // Counting along with the calls proves the order: level 1 first, each number once, and after
      // the last call next is one past the number of levels.
      EXPECT_EQ(level, next++);
      got.append(b);
    });
    EXPECT_EQ(next, static_cast<std::int32_t>(levels.size()) + 1);
    EXPECT_TRUE(got == want);
  }
}

// ---- the file-bound steps in process ------------------------------------------------

// The zone's environment in this process for a scope.
class InProcessZone {
 public:
  InProcessZone() {
    for (const auto& [name, value] : fixture.environment()) {
      // The process keeps its own PATH; the fixture's is passed over and so is not saved either.
      if (name == "PATH") continue;
      std::string old;
      // A variable that was not set is saved as nullopt, so that the destructor removes it again
      // instead of leaving it behind with some value.
      saved_.emplace_back(name, services::os::get_env(name, old) ? std::optional<std::string>(old) : std::nullopt);
      services::os::set_env(name, value);
    }
    // State the services took from the earlier environment must go, which is why this follows the
    // setting of the variables.
    reset();
  }
  // State is cleared once before the old variables return and once after, so nothing gathered
  // under either environment is carried on. The fixture is a member and is destroyed only after
  // this body has run.
  ~InProcessZone() {
    reset();
    for (const auto& [name, value] : saved_) {
      if (value) {
        services::os::set_env(name, *value);
      } else {
        services::os::unset_env(name);
      }
    }
    reset();
  }
  static void reset() {
    services::channels::reset_for_tests();
    services::env::reset_for_tests();
    services::dirfuns::reset_for_tests();
    services::progress::reset_for_tests();
    slicer_files::reset_for_tests();
    flatlevels::reset_for_tests();
  }
  testsupport::ZoneFixture fixture;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// These files are removed before a run and compared after it. A file that a step comes to write in
// addition is checked only if it is named here.
const char* const kWritten[] = {"usict.tmp", "zplat.x", "zplat.y", "dx.x", "dy.y", "kvlfic.tmp"};

// Scans both files, loads and cuts each direction into its crossing file,
// as the slicer's run does; the files written.
std::map<std::string, std::string> run_steps(InProcessZone& z, const std::vector<float>& V, bool nobord) {
  // Runs in one zone follow each other, so state and files of the last one are cleared first.
  // Otherwise a file that a step failed to write could pass as the one left by the earlier run.
  InProcessZone::reset();
  for (const char* name : kWritten) (void)services::os::remove_file(z.fixture.tmp(name));
  std::int32_t usict = services::freeunit();
  std::int32_t status = 0;
  services::openuf(usict, "$TMP/usict.tmp", 2, status);
  float zmin[2], zmax[2], pmin[2], pmax[2];
  scan_both(zmin, zmax, usict, pmin, pmax, [](std::int32_t) {});
  (void)services::channel_close(usict);
  SlicerLevels& lv = slicer_levels();
  lv.V = V;
  lv.c = 0.25f;
  const std::vector<float> heights = lv.cut_heights();
  // Direction 1 is x and 2 is y. Both use the one shared point store, index and list of blocks, so
  // a direction is loaded, cut and closed before the next begins.
  for (std::int32_t d = 1; d <= 2; ++d) {
    std::int32_t store = 0, crossing = 0, sect = 0, sections = 0;
    open_point_store(store);
    ouvcoup(d, crossing, sect);
    // lisect fills the store, the section index and the blocks which the cutter takes just below,
    // so it must come before the cutter is made.
    lisect(sections, lv.c, store, sect);
    const DirectionCutter cutter(point_store(), section_index(), heights, nobord, d == 2,
                                 std::move(index_blocks()));
    cut_direction(cutter, static_cast<std::int32_t>(V.size()), [&](std::int32_t, std::string_view bytes) {
      // The bytes of a level go out as records of 16 bytes each, and a status that is not good is
      // left to io_must with the channel it belongs to.
      services::io_must(services::write_records(crossing, bytes, 16), crossing);
    });
    (void)services::channel_close(crossing);
    (void)services::channel_close(store);
  }
  // The files are read only after the channels written to have been closed.
  std::map<std::string, std::string> files;
  for (const char* name : kWritten) files[name] = testsupport::read_file(z.fixture.tmp(name));
  return files;
}

TEST(SlicerStepsInProcess, FilesReadWholeOnSeveralThreadsAreThoseOfThePlainReadingOnOne) {
  std::mt19937 rng(271828);
  std::vector<float> V;
  for (float v = 10.0f; v > -0.8f; v -= 0.35f) V.push_back(v);
  std::vector<float> sorted = V;
  // The shift equals the 0.25 that run_steps sets as lv.c, so the points made near a level lie
  // near the shifted heights and not near V itself.
  for (float& h : sorted) h += 0.25f;
  std::sort(sorted.begin(), sorted.end());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    InProcessZone z;
    for (const bool y : {false, true}) {
      const std::vector<std::string> recs = random_sections(rng, sorted, 700, 150);
      testsupport::write_file(z.fixture.tmp(y ? "usi.y" : "usi.x"), section_file(recs, y, recs.size()));
    }
    const bool nobord = round == 2;
    // Plain reading is switched on for the reference only. Were it not switched off again before
    // the loop, the plain way would be compared with itself.
    slicer_files::set_plain_reading_for_tests(true);
    std::map<std::string, std::string> plain;
    {
      Threads t(1);
      plain = run_steps(z, V, nobord);
    }
    slicer_files::set_plain_reading_for_tests(false);
    for (const std::int32_t threads : {1, 2, 6}) {
      SCOPED_TRACE(threads);
      Threads t(threads);
      const std::map<std::string, std::string> got = run_steps(z, V, nobord);
      for (const char* name : kWritten) {
        // The point store's file stays empty: no direction has 800000 points.
        EXPECT_EQ(plain.at(name).empty(), name == std::string("kvlfic.tmp")) << name;
        EXPECT_TRUE(got.at(name) == plain.at(name)) << name;
      }
    }
  }
}

}  // namespace
}  // namespace zlslice
