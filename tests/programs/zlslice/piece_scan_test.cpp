// A section file scanned in pieces at once and joined gives what the scan of
// the whole file gives (the plain scan is the oracle): over seeded random
// files with flat stretches, breaks, sections without points, long records,
// cut-short files and values no coordinate has, split at random places; a
// join it cannot make is refused, never made wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "programs/zlslice/sections.h"
#include "tests/support/zone_fixture.h"

namespace zlslice {
namespace {

using testsupport::le_float;
using testsupport::le_int;

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

const unsigned char* data(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

struct FileShape {
  int sections = 60;
  int max_points = 40;
  bool long_records = false;   // some records hold more values than the scan reads
  bool bad_value = false;      // a NaN somewhere
  bool cut = false;            // the file ends inside its records
};

// Sections whose points are 6 apart, so that level stretches make flat
// spots; the heights come from a few close values, so that a flat spot is
// often within 0.01 of the one before, in the same section or the last one.
std::string random_file(std::mt19937& rng, const FileShape& shape, bool y_file) {
  std::uniform_int_distribution<int> kind(0, 19);
  const float heights[] = {3.0f, 3.004f, 3.008f, 3.02f, 5.0f, 5.006f};
  std::vector<std::string> recs{le_float(0.0f) + le_int(y_file ? 1 : 0)};
  auto extra = [&] { return shape.long_records && kind(rng) == 0 ? le_float(7.0f) : std::string(); };
  for (int s = 0; s < shape.sections; ++s) {
    if (kind(rng) == 0) {
      recs.push_back(le_float(99999.0f));   // a section without point records
      continue;
    }
    recs.push_back(le_float(static_cast<float>(s) * 0.5f - 10.0f) + extra());
    const int n = std::uniform_int_distribution<int>(0, shape.max_points)(rng);
    float z = heights[0];
    for (int i = 0; i < n; ++i) {
      const int k = kind(rng);
      if (k == 0) {
        z = 99999.0f;   // a break
      } else if (k < 5) {
        z = heights[static_cast<std::size_t>(kind(rng)) % std::size(heights)];
      } else if (k < 7) {
        z = std::uniform_real_distribution<float>(-1.0f, 11.0f)(rng);
      } else if (z > 90000.0f) {
        z = heights[1];
      }
      recs.push_back(le_float(static_cast<float>(i) * 6.0f) + le_float(z) + extra());
    }
    recs.push_back(le_float(99999.0f) + le_float(99999.0f) + extra());
  }
  if (shape.bad_value) {
    const std::size_t at = std::uniform_int_distribution<std::size_t>(1, recs.size() - 1)(rng);
    recs[at] = le_float(1.0f) + le_float(std::numeric_limits<float>::quiet_NaN());
  }
  std::string bytes = testsupport::framed_bytes(recs);
  if (shape.cut) bytes.resize(std::uniform_int_distribution<std::size_t>(12, bytes.size())(rng));
  return bytes;
}

struct Whole {
  ScanResult result;
  std::vector<SectionStart> starts;
  bool bad = false;
};

Whole scan_whole(const std::string& bytes, bool y_file) {
  Whole w;
  FramedBytes in(data(bytes), bytes.size(), 11);
  w.result = scan_sections(in, y_file, w.starts);
  w.bad = in.bad();
  return w;
}

// The pieces as the slicer makes them: the first from the first section,
// each next from the first section that plausibly starts past its cut.
std::vector<PieceScan> scan_in_pieces(const std::string& bytes, bool y_file, const std::vector<std::size_t>& cuts,
                                      std::size_t window) {
  std::vector<std::size_t> from{11};
  for (std::size_t c : cuts) from.push_back(plausible_section_start(data(bytes), bytes.size(), c, window));
  std::vector<PieceScan> pieces;
  for (std::size_t k = 0; k < from.size(); ++k) {
    if (from[k] == kNoStart) {
      pieces.emplace_back();
      pieces.back().from = kNoStart;
      continue;
    }
    FramedBytes in(data(bytes), bytes.size(), from[k]);
    pieces.push_back(scan_piece(in, y_file, k + 1 < from.size() ? from[k + 1] : kNoStart));
  }
  return pieces;
}

void expect_same(const Whole& w, const ScanResult& r, const std::vector<SectionStart>& starts) {
  EXPECT_EQ(bits(w.result.zmin), bits(r.zmin));
  EXPECT_EQ(bits(w.result.zmax), bits(r.zmax));
  EXPECT_EQ(bits(w.result.pmin), bits(r.pmin));
  EXPECT_EQ(bits(w.result.pmax), bits(r.pmax));
  ASSERT_EQ(w.result.run_ends.size(), r.run_ends.size());
  for (std::size_t i = 0; i < r.run_ends.size(); ++i) {
    EXPECT_EQ(bits(w.result.run_ends[i].x), bits(r.run_ends[i].x)) << i;
    EXPECT_EQ(bits(w.result.run_ends[i].y), bits(r.run_ends[i].y)) << i;
    EXPECT_EQ(bits(w.result.run_ends[i].z), bits(r.run_ends[i].z)) << i;
  }
  ASSERT_EQ(w.result.flat_spots.size(), r.flat_spots.size());
  for (std::size_t i = 0; i < r.flat_spots.size(); ++i) {
    EXPECT_EQ(bits(w.result.flat_spots[i]), bits(r.flat_spots[i])) << i;
  }
  ASSERT_EQ(w.starts.size(), starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    EXPECT_EQ(bits(w.starts[i].P), bits(starts[i].P)) << i;
    EXPECT_EQ(w.starts[i].points_at, starts[i].points_at) << i;
  }
}

TEST(PieceScan, JoinedPiecesGiveTheScanOfTheWholeFile) {
  const struct {
    const char* name;
    FileShape shape;
    int min_joined_percent;   // of the splits: the pieces join that often at least
  } cases[] = {
      {"plain", {}, 90},
      {"short sections", {200, 6, false, false, false}, 90},
      {"long records", {60, 40, true, false, false}, 0},
      {"cut short", {60, 40, false, false, true}, 50},
      {"a bad value", {60, 40, false, true, false}, 0},
  };
  std::mt19937 rng(90210);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int joins = 0;
    int splits = 0;
    for (int file = 0; file < 40; ++file) {
      const bool y_file = file % 2 == 1;
      const std::string bytes = random_file(rng, c.shape, y_file);
      const Whole whole = scan_whole(bytes, y_file);
      for (int split = 0; split < 8; ++split) {
        SCOPED_TRACE(file * 100 + split);
        std::vector<std::size_t> cuts;
        const int pieces = std::uniform_int_distribution<int>(2, 6)(rng);
        for (int k = 1; k < pieces; ++k) {
          cuts.push_back(std::uniform_int_distribution<std::size_t>(11, bytes.size())(rng));
        }
        std::sort(cuts.begin(), cuts.end());
        std::vector<PieceScan> parts = scan_in_pieces(bytes, y_file, cuts, 1 << 20);
        ScanResult joined;
        std::vector<SectionStart> starts;
        ++splits;
        if (!join_pieces(parts, data(bytes), bytes.size(), y_file, joined, starts)) continue;
        ++joins;
        EXPECT_FALSE(whole.bad);
        expect_same(whole, joined, starts);
      }
    }
    EXPECT_GE(joins * 100, c.min_joined_percent * splits) << joins << " of " << splits;
  }
}

// A flat spot of a piece's first section within 0.01 of the last one of the
// piece before: the second spot close to it is not written again, as in the
// scan of the whole file.
TEST(PieceScan, AFlatSpotNearTheLastOneOfThePieceBeforeIsJoinedAsInTheWholeScan) {
  std::vector<std::string> recs{le_float(0.0f) + le_int(0)};
  auto section = [&](float P, std::vector<float> zs) {
    recs.push_back(le_float(P));
    for (std::size_t i = 0; i < zs.size(); ++i) recs.push_back(le_float(6.0f * static_cast<float>(i)) + le_float(zs[i]));
    recs.push_back(le_float(99999.0f) + le_float(99999.0f));
  };
  section(1.0f, {2.0f, 5.0f, 5.0f});             // its last flat spot at 5
  section(2.0f, {1.0f, 5.005f, 5.006f, 5.007f});  // 5.006 near 5: 5.007 is then not a spot
  section(3.0f, {4.0f, 4.0f});
  const std::string bytes = testsupport::framed_bytes(recs);
  const Whole whole = scan_whole(bytes, false);
  ASSERT_EQ(whole.result.flat_spots, (std::vector<float>{5.0f, 5.006f, 4.0f}));
  // Cut inside the first section's end record: the second piece starts at the second section.
  const std::size_t second = whole.starts[1].points_at - 6;
  std::vector<PieceScan> parts = scan_in_pieces(bytes, false, {second - 10}, 1 << 20);
  ASSERT_EQ(parts[1].from, second);
  ScanResult joined;
  std::vector<SectionStart> starts;
  ASSERT_TRUE(join_pieces(parts, data(bytes), bytes.size(), false, joined, starts));
  expect_same(whole, joined, starts);
}

// Pieces that do not meet are not joined: a piece that starts elsewhere
// than where the one before stopped, and a piece without a start.
TEST(PieceScan, PiecesThatDoNotMeetAreNotJoined) {
  std::mt19937 rng(31337);
  const std::string bytes = random_file(rng, FileShape{}, false);
  const Whole whole = scan_whole(bytes, false);
  ASSERT_GT(whole.starts.size(), 20u);
  const std::size_t third = whole.starts[3].points_at - 6;
  const std::size_t tenth = whole.starts[10].points_at - 6;
  {
    std::vector<PieceScan> parts = scan_in_pieces(bytes, false, {third - 1, tenth - 1}, 1 << 20);
    ScanResult joined;
    std::vector<SectionStart> starts;
    ASSERT_TRUE(join_pieces(parts, data(bytes), bytes.size(), false, joined, starts));
    ASSERT_EQ(parts.size(), 3u);
    ASSERT_FALSE(parts[1].ended);
    parts[1].stopped_at = parts[2].from + 1;   // as if the second had stopped elsewhere
    EXPECT_FALSE(join_pieces(parts, data(bytes), bytes.size(), false, joined, starts));
  }
  {
    // A piece without a start: the one before stopped at a section.
    std::vector<PieceScan> parts = scan_in_pieces(bytes, false, {third - 1, tenth - 1}, 1 << 20);
    parts[1] = PieceScan{};
    parts[1].from = kNoStart;
    ScanResult joined;
    std::vector<SectionStart> starts;
    EXPECT_FALSE(join_pieces(parts, data(bytes), bytes.size(), false, joined, starts));
  }
  {
    // A search window too short to find the second piece's start: the
    // first piece then runs to the end, and is the whole scan.
    std::vector<PieceScan> parts = scan_in_pieces(bytes, false, {third + 1}, 4);
    ASSERT_EQ(parts[1].from, kNoStart);
    ScanResult joined;
    std::vector<SectionStart> starts;
    ASSERT_TRUE(join_pieces(parts, data(bytes), bytes.size(), false, joined, starts));
    expect_same(whole, joined, starts);
  }
}

}  // namespace
}  // namespace zlslice
