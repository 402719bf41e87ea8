// A face base and its part base written byte by byte from the format:
// base.dim ("15R"), base.res ("1R") and basepart.bas ("12R") in a
// temporary zone directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "calclib/partbase.h"
#include "calclib/units.h"
#include "programs/zlclose/dropbase.h"
#include "programs/zlclose/facebase.h"
#include "records/recfile.h"
#include "services/reperes.h"
#include "tests/support/env_fixture.h"
#include "tests/support/record_builder.h"
#include "tests/support/temp_dir.h"

namespace zlclose::testing {

using V3 = std::array<float, 3>;

// In base.res a polygon takes 4 + 3n words: the vertex count, the normal, then x, y, z of n
// vertices. The count includes the repeated closing vertex, so a rectangle has n = 5 and takes 19
// words.
struct Polygon {
  V3 normal{0.0f, 0.0f, 1.0f};
  std::vector<V3> vertices;   // closed: the last repeats the first
};

struct Element {
  // Record number in basepart.bas. The first of entity_states lands on record 10, so the default
  // refers to it.
  std::int32_t entity = 10;
  float offset = 0.0f;
  std::vector<Polygon> polygons;
  bool encoded = false;   // word indices as encoded pairs
  float value10 = 0.0f;
};

/// A closed rectangle [x0, x1] x [y0, y1] at height z, normal up.
inline Polygon rectangle(float x0, float x1, float y0, float y1, float z) {
  return Polygon{{0.0f, 0.0f, 1.0f}, {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {x0, y0, z}}};
}

/// The three files. Element words start at word `first_word` (earlier words
/// are zero); entity states give the part-base entities 10, 11, ...
struct FaceBaseFiles {
  std::vector<Element> elements;
  std::vector<float> entity_states{1.0f};
  std::int32_t first_word = 1;
  // Zero is written as given, so a test can state an empty base while elements are present.
  float header_count = -1.0f;   // record 1 word 1; below 0: the element count + 1

  std::string dim, res, part;

  void build() {
    // first_word must be 1 or more: at 0 the cast would turn -1 into a huge size.
    std::vector<float> words(static_cast<std::size_t>(first_word - 1), 0.0f);
    std::vector<std::array<float, 15>> recs;
    for (const Element& e : elements) {
      // Word indices count from 1, hence the + 1 on the number of words so far.
      const auto first = static_cast<std::int32_t>(words.size() + 1);
      // The bounds start inverted so that the first counted vertex sets both. An element with no
      // counted vertex keeps 1e9 and -1e9 in its record.
      V3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
      for (const Polygon& p : e.polygons) {
        words.push_back(static_cast<float>(p.vertices.size()));
        words.insert(words.end(), p.normal.begin(), p.normal.end());
        for (const V3& v : p.vertices) {
          words.insert(words.end(), v.begin(), v.end());
          // A vertex with x above 90000 is still written to the words and the vertex count, but
          // does not widen the bounds.
          if (v[0] > 90000.0f) continue;
          for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], v[k]);
            hi[k] = std::max(hi[k], v[k]);
          }
        }
      }
      // One past the element's last word, which is also where the next element starts. A single
      // rectangle from word 1 has first = 1 and end = 20.
      const auto end = static_cast<std::int32_t>(words.size() + 1);
      std::array<float, 15> r{};
      // An index is split into negated thousands and a remainder: 12345 becomes -12 in r[0] and
      // 345 in r[11]. Below 1000 the thousands part is a negative zero, which compares equal to 0.
      if (e.encoded) {
        r[0] = -static_cast<float>(first / 1000);
        r[11] = static_cast<float>(first % 1000);
        r[1] = -static_cast<float>(end / 1000);
        r[12] = static_cast<float>(end % 1000);
      } else {
        r[0] = static_cast<float>(first);
        r[1] = static_cast<float>(end);
      }
      r[2] = lo[0], r[3] = hi[0], r[4] = lo[1], r[5] = hi[1], r[6] = lo[2], r[7] = hi[2];
      r[8] = e.offset;
      r[9] = e.value10;
      r[10] = static_cast<float>(e.entity);
      recs.push_back(r);
    }
    auto d = testsupport::RecordFileBuilder::direct("015R ", 60);
    // Record 1 is this header, so the default count is the number of the last record: 3 for two
    // elements.
    d.f32(header_count >= 0.0f ? header_count : static_cast<float>(elements.size() + 1));
    for (int k = 1; k < 15; ++k) d.f32(0.0f);
    d.end_record();
    for (const auto& r : recs) {
      for (float v : r) d.f32(v);
      d.end_record();
    }
    dim = d.bytes();
    auto w = testsupport::RecordFileBuilder::direct("001R ", 4);
    // Each word is a record of its own, 4 bytes long, so a word index is also a record number in
    // base.res.
    for (float v : words) w.f32(v).end_record();
    res = w.bytes();
    auto p = testsupport::RecordFileBuilder::direct("012R ", 48);
    const auto count = static_cast<float>(9 + entity_states.size());
    p.f32(count);
    for (int k = 1; k < 12; ++k) p.f32(0.0f);
    p.end_record();
    // Zero records fill 2 to 9, so that the entity states begin at record 10.
    for (int i = 2; i <= 9; ++i) {
      for (int k = 0; k < 12; ++k) p.f32(0.0f);
      p.end_record();
    }
    for (float st : entity_states) {
      p.f32(1.0f).f32(0.0f).f32(st);
      for (int k = 3; k < 12; ++k) p.f32(0.0f);
      p.end_record();
    }
    part = p.bytes();
  }
};

class FaceBaseTest : public testsupport::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    std::filesystem::create_directories(dir.file("zone"));
    set("KVLZONE", dir.file("zone"));
    services::env::reset_for_tests();
    services::reperes::reset_for_tests();
    records::recfile::reset_for_tests();
    calclib::partbase::reset_for_tests();
    calclib::units::reset_for_tests();
    facebase::reset_for_tests();
    dropbase::reset_for_tests();
  }
  void TearDown() override {
    calclib::fermpart();
    calclib::partbase::reset_for_tests();
    records::recfile::reset_for_tests();
    services::reperes::reset_for_tests();
    facebase::reset_for_tests();
    dropbase::reset_for_tests();
    EnvTest::TearDown();
  }

  std::string zone(const std::string& name) const { return dir.file("zone/" + name); }

  // Takes a non-const reference because build() stores the bytes in f. Each build starts from
  // empty buffers, so a test may change f and write it again.
  void write(FaceBaseFiles& f) {
    f.build();
    testsupport::write_file(zone("base.dim"), f.dim);
    testsupport::write_file(zone("base.res"), f.res);
    testsupport::write_file(zone("basepart.bas"), f.part);
  }

  std::int32_t open_base() {
    // The status starts at a value other than 0, so a call that leaves it untouched does not pass
    // for a success.
    std::int32_t u1 = 0, u2 = 0, st = -7;
    ouvbase(u1, u2, st);
    return st;
  }

  /// Writes a base of these elements and opens it.
  void base(const std::vector<Element>& elements) {
    FaceBaseFiles f;
    f.elements = elements;
    write(f);
    // A failed ASSERT returns from this helper and not from the test that called it, which goes on
    // running.
    ASSERT_EQ(open_base(), 0);
  }
};

}  // namespace zlclose::testing
