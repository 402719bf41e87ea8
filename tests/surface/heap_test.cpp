// The block heap: first fit with splitting, freeing with merging, the chain's
// invariants, typed blocks and their recursive frees, block images, dumps.
#include "surface/heap.h"

#include "services/channels.h"
#include "tests/support/stdio_capture.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using surface::rtab;
using surface::set_rtab;

// For use inside EXPECT_EXIT, which matches the stderr of its child process, while the heap
// reports on stdout. Called in the child, it leaves the output of the test program itself alone.
void console_to_stderr() { ::dup2(2, 1); }

::testing::Matcher<const std::string&> exactly(const std::string& text) {
  // A matcher made from a string tests for equality. A bare string passed to EXPECT_EXIT would be
  // taken as a regular expression, in which the parentheses and dots of these messages have a
  // meaning of their own, and it could match a mere part of the output.
  return ::testing::Matcher<const std::string&>(text);
}

// The complete text of a fatal stop, so that comparing with exactly() also proves nothing else was
// printed.
std::string fatal_text(const std::string& routine, const std::string& message) {
  return "Fatal error in " + routine + " : \n" + message +
         "\nProgram terminated.\nStop - Program terminated.\n";
}

// One entry of the chain as both checked_chain and Model report it. No size is stored: the data
// words of a block are the next address minus its own minus 1, the 1 being the header word.
struct Block {
  std::int32_t addr;
  bool free;
  bool operator==(const Block&) const = default;
};

// Walks the chain and checks every invariant: blocks tile 1..5000, links are
// symmetric, no two neighbours are free, the sentinel ends the chain.
std::vector<Block> checked_chain() {
  std::vector<Block> chain;
  std::int32_t b = 1;
  std::int32_t before = 0;
  bool last_free = false;
  // The chain climbs through addresses up to 5000, so 5001 steps are enough for a sound one, and a
  // damaged chain that runs in a circle cannot hang the test.
  for (int steps = 0; steps < 5001; ++steps) {
    std::int32_t p = 0;
    std::int32_t n = 0;
    surface::get_links(b, p, n);
    EXPECT_GE(p, 0) << "block " << b;
    EXPECT_EQ(p, before) << "previous link of " << b;
    // The sign of the next link carries the state: positive for a free block, negative for a used
    // one. Zero ends the chain, so the sentinel is reported as not free.
    const bool free = n > 0;
    EXPECT_FALSE(free && last_free) << "two free blocks at " << before << " and " << b;
    chain.push_back({b, free});
    if (n == 0) {
      EXPECT_EQ(b, 5000) << "the chain ends at the sentinel";
      return chain;
    }
    const std::int32_t next = n > 0 ? n : -n;
    EXPECT_GT(next, b);
    // The expectation above records the failure but does not stop the walk, so the function has to
    // leave by itself before following a link backward.
    if (next <= b) return chain;
    before = b;
    last_free = free;
    b = next;
  }
  ADD_FAILURE() << "chain does not end";
  return chain;
}

// A reference allocator over a list of blocks with the same rules.
class Model {
 public:
  // Starts like a fresh heap: one free block at 1 and the sentinel at 5000. The list stays sorted
  // by address with the sentinel last, and since the sentinel is never free it is neither handed
  // out nor merged.
  Model() : blocks_{{1, true}, {5000, false}} {}
  // First fit: the lowest free block with at least n data words wins, even when a later one fits
  // better. Address 0 can mean "no room" because blocks start at 1. n must not be negative.
  std::int32_t alloc(std::int32_t n) {
    for (std::size_t i = 0; i + 1 < blocks_.size(); ++i) {
      if (!blocks_[i].free) continue;
      const std::int32_t room = blocks_[i + 1].addr - blocks_[i].addr - 1;
      if (room < n) continue;
      const std::int32_t b = blocks_[i].addr;
      // Splits when more than 3 words are left, one of which becomes the header of the new free
      // block. With room 14 and n = 10, block 1 keeps 10 words and a free block of 3 starts at 12;
      // with room 13 the three spare words stay in the block.
      if (room - n > 3) blocks_.insert(blocks_.begin() + static_cast<long>(i) + 1, {b + n + 1, true});
      blocks_[i].free = false;
      return b;
    }
    return 0;
  }
  // h must be the address of a block in the list, as the search has no end test.
  void free(std::int32_t h) {
    std::size_t i = 0;
    while (blocks_[i].addr != h) ++i;
    blocks_[i].free = true;
    // The right neighbour is absorbed first, while index i still names the freed block; then that
    // block, grown or not, goes into a free left neighbour. The sentinel guarantees that entry i +
    // 1 exists.
    if (blocks_[i + 1].free) blocks_.erase(blocks_.begin() + static_cast<long>(i) + 1);
    if (i > 0 && blocks_[i - 1].free) blocks_.erase(blocks_.begin() + static_cast<long>(i));
  }
  const std::vector<Block>& blocks() const { return blocks_; }

 private:
  std::vector<Block> blocks_;
};

// The heap is one table shared by the whole program, so it is reset around each test. Channels are
// reset too, since the image tests leave channel 8 open; this happens in TearDown, before the
// temporary directory is destroyed with the fixture.
class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override { surface::heap::reset_for_tests(); }
  void TearDown() override {
    surface::heap::reset_for_tests();
    services::channels::reset_for_tests();
  }
  static std::int32_t alloc(std::int32_t n) {
    // Starts at -1, an address no block has, so a request that wrote nothing would not pass for
    // the 0 of a failed one.
    std::int32_t h = -1;
    surface::allpil(n, h);
    return h;
  }
  // Data words of a block, from its own address and the next one without the state sign, so it
  // works for free and used blocks. A block at 1 followed by one at 12 has 12 - 1 - 1 = 10.
  static std::int32_t room(std::int32_t h) {
    std::int32_t p = 0;
    std::int32_t n = 0;
    surface::get_link_magnitudes(h, p, n);
    return n - h - 1;
  }
  testsupport::TempDir dir;
};

// ---- allocation and freeing ---------------------------------------------------

TEST_F(HeapTest, FirstAllocationInitialisesTheHeap) {
  // Word 0 tells whether the heap is set up. The first request turns it to 1 even if that request
  // fails, as this one does: of the words 1 to 4999 one is the header, which leaves 4998.
  EXPECT_EQ(rtab(0), 0.0f);
  EXPECT_EQ(alloc(4999), 0) << "4998 words is the largest block";
  EXPECT_EQ(rtab(0), 1.0f);
  EXPECT_EQ(checked_chain(), (std::vector<Block>{{1, true}, {5000, false}}));
  EXPECT_EQ(alloc(4998), 1);
  EXPECT_EQ(room(1), 4998);
  EXPECT_EQ(checked_chain(), (std::vector<Block>{{1, false}, {5000, false}}));
  // With no free block in the chain, even a request for zero words finds nothing.
  EXPECT_EQ(alloc(0), 0) << "nothing left";
}

TEST_F(HeapTest, InipilEmptiesAUsedHeap) {
  alloc(10);
  alloc(20);
  surface::inipil();
  EXPECT_EQ(checked_chain(), (std::vector<Block>{{1, true}, {5000, false}}));
  EXPECT_EQ(rtab(0), 1.0f);
}

TEST_F(HeapTest, SplitsOnlyWhenMoreThanThreeWordsAreLeft) {
  struct Case {
    const char* what;
    std::int32_t hole;  // data words of the free block made first
    std::int32_t ask;
    std::int32_t got_room;
    bool split;
  };
  const Case cases[] = {
      {"n + 3 words: taken whole", 13, 10, 13, false},
      {"n + 4 words: split off a 3-word free block", 14, 10, 10, true},
      {"exact fit", 10, 10, 10, false},
      {"zero words from a 3-word hole", 3, 0, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    surface::inipil();
    const std::int32_t a = alloc(c.hole);
    // Separates the hole from the free rest of the heap. Without it libpil would merge the two and
    // the hole would not have the size under test.
    const std::int32_t guard = alloc(5);
    ASSERT_EQ(a, 1);
    surface::libpil(a);
    const std::int32_t h = alloc(c.ask);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(room(h), c.got_room);
    const auto chain = checked_chain();
    if (c.split) {
      ASSERT_GE(chain.size(), 2u);
      // For a hole of 14 the new block starts at 1 + 10 + 1 = 12 and the guard at 16, which leaves
      // 16 - 12 - 1 = 3 data words.
      EXPECT_EQ(chain[1], (Block{h + c.ask + 1, true}));
      EXPECT_EQ(room(chain[1].addr), 3);
    } else {
      EXPECT_EQ(chain[1], (Block{guard, false}));
    }
  }
}

TEST_F(HeapTest, FreeMergesWithFreeNeighbours) {
  struct Case {
    const char* what;
    std::vector<int> frees;  // indexes of blocks a, b, c, d (in that order)
    std::vector<Block> want;
  };
  // a = 1 (10 words), b = 12 (10), c = 23 (10), d = 34 (10), rest free at 45.
  const std::vector<Case> cases = {
      {"between two free blocks: one block spans all three", {0, 2, 1},
       {{1, true}, {34, false}, {45, true}, {5000, false}}},
      {"the first block merges forward only", {1, 0}, {{1, true}, {23, false}, {34, false}, {45, true},
                                                         {5000, false}}},
      {"the last block merges with the free rest", {3}, {{1, false}, {12, false}, {23, false}, {34, true},
                                                          {5000, false}}},
      {"everything freed: back to one block", {3, 1, 0, 2}, {{1, true}, {5000, false}}},
      {"a lone block stays apart", {1}, {{1, false}, {12, true}, {23, false}, {34, false}, {45, true},
                                         {5000, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    surface::inipil();
    // A braced list is evaluated from left to right, so the four calls run in order and the
    // addresses are 1, 12, 23 and 34. The expected chains depend on that.
    const std::int32_t blocks[4] = {alloc(10), alloc(10), alloc(10), alloc(10)};
    ASSERT_EQ(blocks[3], 34);
    for (int i : c.frees) surface::libpil(blocks[i]);
    EXPECT_EQ(checked_chain(), c.want);
  }
}

// Runs the heap and Model side by side and compares the whole chain after each step, so a wrong
// split or merge is reported at the step that caused it. The generator's sequence is fixed by its
// seed, which makes a reported seed and step repeatable.
TEST_F(HeapTest, RandomSequencesMatchTheReferenceAllocator) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    surface::inipil();
    Model model;
    std::mt19937 rng(seed);
    std::vector<std::int32_t> live;
    for (int step = 0; step < 400; ++step) {
      if (live.empty() || rng() % 3 != 0) {
        // Even seeds ask for up to 59 words and build long chains of small blocks. Odd seeds ask
        // for up to 699, where some 14 average blocks fill the heap, so refusals are compared as
        // well.
        const auto n = static_cast<std::int32_t>(rng() % (seed % 2 == 0 ? 60 : 700));
        const std::int32_t want = model.alloc(n);
        const std::int32_t h = alloc(n);
        // Stops at the first difference, because from then on the two sides hold different blocks
        // and later mismatches would say nothing.
        ASSERT_EQ(h, want) << "step " << step << " n=" << n;
        if (h != 0) {
          EXPECT_GE(room(h), n);
          live.push_back(h);
        }
      } else {
        const std::size_t i = rng() % live.size();
        surface::libpil(live[i]);
        model.free(live[i]);
        live.erase(live.begin() + static_cast<long>(i));
      }
      ASSERT_EQ(checked_chain(), model.blocks()) << "step " << step;
    }
  }
}

TEST_F(HeapTest, ExhaustionReturnsZeroAndLeavesTheHeapAsItWas) {
  std::int32_t count = 0;
  std::int32_t last = 0;
  for (std::int32_t h = alloc(10); h != 0; h = alloc(10)) {
    ++count;
    last = h;
  }
  // Blocks of 11 words from word 1; the last split leaves a free tail of 4
  // words at 4995, too small for another block of 10.
  EXPECT_EQ(count, 454);
  EXPECT_EQ(last, 1 + 453 * 11);
  // Bit patterns are kept rather than floats: a word that happens to hold a NaN pattern would not
  // equal itself, and 0 would equal -0.
  std::array<std::uint32_t, 5001> before{};
  for (std::int32_t i = 0; i <= 5000; ++i) before[static_cast<std::size_t>(i)] = surface::rtab_bits(i);
  EXPECT_EQ(alloc(10), 0);
  for (std::int32_t i = 0; i <= 5000; ++i) EXPECT_EQ(surface::rtab_bits(i), before[static_cast<std::size_t>(i)]);
  EXPECT_EQ(alloc(5), 0);
  // The tail at 4995 has 5000 - 4995 - 1 = 4 data words, so 5 fails and 4 takes the block whole.
  EXPECT_EQ(alloc(4), last + 11) << "the tail still serves a small request";
  checked_chain();
}

TEST_F(HeapTest, NegativeRequestGivesNoBlock) {
  EXPECT_EQ(alloc(-5), 0);
  // The refused request has still set up the heap, and nothing was split off.
  EXPECT_EQ(checked_chain(), (std::vector<Block>{{1, true}, {5000, false}}));
}

TEST_F(HeapTest, CatblcMergesAdjacentBlocksKeepingTheLowerState) {
  const std::int32_t a = alloc(10);
  const std::int32_t b = alloc(10);
  const std::int32_t c = alloc(10);
  // The order of the arguments does not matter; the merged block keeps the lower address. The
  // header of b turns into a data word, so the room becomes 10 + 1 + 10 = 21, as checked after the
  // next call.
  surface::CATBLC(b, a);
  EXPECT_EQ(checked_chain(), (std::vector<Block>{{a, false}, {c, false}, {c + 11, true}, {5000, false}}));
  // Merging a block with itself changes nothing.
  surface::CATBLC(a, a);
  EXPECT_EQ(room(a), 21);
}

TEST_F(HeapTest, CatblcOfBlocksThatDoNotTouchStops) {
  const std::int32_t a = alloc(10);
  alloc(10);
  const std::int32_t c = alloc(10);
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::CATBLC(a, c);
      },
      ::testing::ExitedWithCode(0),
      exactly("CATBLC - blocs           1          23 non-contiguous\nStop - Program terminated.\n"));
}

TEST_F(HeapTest, CatblcNeverMergesTheSentinel) {
  // This block fills the heap and so does touch the sentinel at 5000. Being adjacent is not
  // enough: without the sentinel the chain would have no end.
  const std::int32_t a = alloc(4998);
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::CATBLC(a, 5000);
      },
      ::testing::ExitedWithCode(0), ::testing::HasSubstr("non-contiguous"));
}

TEST_F(HeapTest, FreeingAnAddressThatIsNoBlockIsFatal) {
  const std::int32_t a = alloc(10);
  alloc(10);
  struct Case {
    const char* what;
    std::int32_t h;
  };
  // The first address lies among the data words of a; 5000 is part of the chain but cannot be
  // freed, and 0 and 6000 are outside the range of block addresses.
  const Case cases[] = {{"inside a block", a + 3}, {"the sentinel", 5000}, {"zero", 0}, {"past the table", 6000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          console_to_stderr();
          surface::libpil(c.h);
        },
        ::testing::ExitedWithCode(0),
        exactly(fatal_text("libpil", "Invalid address: " + std::to_string(c.h))));
  }
}

TEST_F(HeapTest, FreeingAMergedAwayBlockIsFatal) {
  const std::int32_t a = alloc(10);
  const std::int32_t b = alloc(10);
  // Keeps b from merging with the free rest as well, so that freeing a and b leaves a single hole
  // starting at a.
  alloc(10);
  surface::libpil(a);
  surface::libpil(b);  // b merged into a: its header is now a data word
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::libpil(b);
      },
      ::testing::ExitedWithCode(0), exactly(fatal_text("libpil", "Invalid address: 12")));
}

// ---- typed blocks -------------------------------------------------------------

TEST_F(HeapTest, AlltypSizesEachTypeAndWritesItsType) {
  const std::int32_t sizes[][2] = {{11, 41}, {13, 10}, {14, 8}, {27, 9}, {40, 13}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s[0]);
    EXPECT_EQ(surface::block_size(s[0]), s[1]);
    std::int32_t h = 0;
    surface::alltyp(s[0], h);
    ASSERT_GT(h, 0);
    EXPECT_GE(room(h), s[1]);
    // A block is taken whole when at most 3 words are left over, so up to 3 words above the size
    // are allowed.
    EXPECT_LE(room(h), s[1] + 3);
    EXPECT_EQ(surface::btbtyp(h), s[0]);
    EXPECT_EQ(surface::typblc(h), s[0]);
    // Returns nothing to check: a wrong type would end the program, so coming back is the result.
    surface::chktpb(h, s[0]);
  }
  EXPECT_EQ(surface::block_size(15), 0) << "a composite is sized by its reader";
  EXPECT_EQ(surface::block_size(12), 0);
}

// Each run function executes inside the child process of EXPECT_EXIT, set-up included. The heap of
// the test process stays untouched, so each case starts from an empty one, which is why the
// segment is reported at @1.
TEST_F(HeapTest, TypedFatalErrors) {
  struct Case {
    const char* what;
    void (*run)();
    std::string want;
  };
  const Case cases[] = {
      {"no room",
       [] {
         std::int32_t h = 0;
         // Leaves a free block at 4992 with 7 data words, too few for the 41 of type 11.
         surface::allpil(4990, h);
         surface::alltyp(11, h);
       },
       fatal_text("alltyp", "Not enough memory for type 11 (41)")},
      {"a type the table does not size",
       [] {
         std::int32_t h = 0;
         surface::alltyp(15, h);
       },
       fatal_text("alltyp", "Type 15 cannot be allocated")},
      {"btbtyp of address 0", [] { (void)surface::btbtyp(0); }, fatal_text("btbtyp", "Invalid address: 0")},
      {"btbtyp of the sentinel", [] { (void)surface::btbtyp(5000); },
       fatal_text("btbtyp", "Invalid address: 5000")},
      {"chktpb of another type",
       [] {
         std::int32_t h = 0;
         surface::alltyp(14, h);
         surface::chktpb(h, 40);
       },
       fatal_text("chktpb", "Bloc type 14 <> 40")},
      {"libblc of a segment alone",
       [] {
         std::int32_t h = 0;
         surface::alltyp(27, h);
         surface::libblc(h);
       },
       fatal_text("libblc", "type 27 unknown @1")},
      {"lbcsmp of a frame",
       [] {
         std::int32_t h = 0;
         surface::alltyp(40, h);
         surface::lbcsmp(h);
       },
       fatal_text("lbcsmp", "Unknown simple curve type: 40")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          console_to_stderr();
          c.run();
        },
        ::testing::ExitedWithCode(0), exactly(c.want));
  }
}

// Builds an arc with its frame; returns the arc.
std::int32_t make_arc() {
  std::int32_t arc = 0;
  std::int32_t frame = 0;
  surface::alltyp(14, arc);
  surface::alltyp(40, frame);
  // Blocks refer to what they own by an address relative to their own, stored as a float; word 8
  // of an arc leads to its frame. Addresses up to 5000 are exact in a float.
  set_rtab(arc + 8, static_cast<float>(frame - arc));
  return arc;
}

// Allocates a composite of n components; the reader allocates the owner
// first, so its heap components lie above it.
std::int32_t new_composite(std::int32_t n) {
  std::int32_t h = 0;
  // Four words of head and three per component: type, a zero, the count twice, then the triples
  // from word 5 on. For n = 3 that makes 13 words.
  surface::allpil(3 * n + 4, h);
  set_rtab(h + 1, 15.0f);
  set_rtab(h + 2, 0.0f);
  set_rtab(h + 3, static_cast<float>(n));
  set_rtab(h + 4, static_cast<float>(n));
  return h;
}

// Stores component k: a heap block as its address relative to h, a file
// curve (part <= 0) as minus its file type.
void set_component(std::int32_t h, std::int32_t k, std::int32_t part, std::int32_t type) {
  // k counts from 1, so component 1 takes words 5 to 7. The sign tells the two kinds apart, which
  // works only if a heap component lies above its owner: allocated below it, the difference would
  // be negative and read as a file curve.
  set_rtab(h + 3 * k + 2, static_cast<float>(part > 0 ? part - h : part));
  set_rtab(h + 3 * k + 3, static_cast<float>(type));
  set_rtab(h + 3 * k + 4, static_cast<float>(k));
}

std::int32_t new_segment() {
  std::int32_t seg = 0;
  surface::alltyp(27, seg);
  return seg;
}

TEST_F(HeapTest, LibblcFreesEachKindWithEverythingItOwns) {
  struct Case {
    const char* what;
    std::int32_t (*build)();
  };
  const Case cases[] = {
      {"ruled surface with a segment and an arc",
       [] {
         std::int32_t s = 0;
         std::int32_t seg = 0;
         surface::alltyp(13, s);
         surface::alltyp(27, seg);
         const std::int32_t arc = make_arc();
         // Words 7 and 8 of a ruled surface are its two boundary curves, each with the same sign
         // rule as a component: the next case puts negative file types here, and nothing beyond
         // the surface itself is to be freed.
         set_rtab(s + 7, static_cast<float>(seg - s));
         set_rtab(s + 8, static_cast<float>(arc - s));
         return s;
       }},
      {"ruled surface between two file curves",
       [] {
         std::int32_t s = 0;
         surface::alltyp(13, s);
         set_rtab(s + 7, -5.0f);
         set_rtab(s + 8, -22.0f);
         return s;
       }},
      {"surface of revolution with an arc profile",
       [] {
         std::int32_t s = 0;
         surface::alltyp(11, s);
         const std::int32_t arc = make_arc();
         // A surface of revolution keeps the type of its profile in word 40 and the relative
         // address in word 41, so the profile can be an arc or a composite with components of its
         // own.
         set_rtab(s + 40, 14.0f);
         set_rtab(s + 41, static_cast<float>(arc - s));
         return s;
       }},
      {"surface of revolution with a composite profile",
       [] {
         std::int32_t s = 0;
         surface::alltyp(11, s);
         const std::int32_t comp = new_composite(3);
         set_component(comp, 1, new_segment(), 27);
         set_component(comp, 2, make_arc(), 14);
         set_component(comp, 3, -9, 9);
         set_rtab(s + 40, 15.0f);
         set_rtab(s + 41, static_cast<float>(comp - s));
         return s;
       }},
      {"composite with a file curve: only the heap parts go", [] {
         const std::int32_t comp = new_composite(3);
         set_component(comp, 1, -1, 1);
         set_component(comp, 2, new_segment(), 27);
         set_component(comp, 3, -22, 22);
         return comp;
       }},
      {"frame", [] {
         std::int32_t f = 0;
         surface::alltyp(40, f);
         return f;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    surface::inipil();
    std::int32_t keep = 0;
    surface::alltyp(27, keep);  // a block of someone else, before
    const std::int32_t h = c.build();
    std::int32_t after = 0;
    surface::alltyp(40, after);  // and after
    surface::libblc(h);
    const auto chain = checked_chain();
    // What is left: the two foreign blocks, the free space between and after.
    std::vector<Block> used;
    // The sentinel counts as not free, so it ends the expected list too.
    for (const Block& b : chain) {
      if (!b.free) used.push_back(b);
    }
    EXPECT_EQ(used, (std::vector<Block>{{keep, false}, {after, false}, {5000, false}}));
    // The five are keep, one hole, after, the free rest and the sentinel. A single hole shows that
    // the owner and its parts were freed and merged with nothing left between them.
    EXPECT_EQ(chain.size(), 5u);
    surface::libblc(h);  // already free: nothing happens
    EXPECT_EQ(checked_chain(), chain);
  }
}

TEST_F(HeapTest, CompositeInACompositeIsFatal) {
  const std::int32_t outer = new_composite(2);
  set_component(outer, 1, -1, 1);
  const std::int32_t inner = new_composite(1);
  set_component(inner, 1, new_segment(), 27);
  // The owner may hold simple curves only. The message names the component by its number from 1,
  // hence @2, and the composite by its heap address.
  set_component(outer, 2, inner, 15);
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::libblc(outer);
      },
      ::testing::ExitedWithCode(0),
      exactly(fatal_text("lbccmp", "Composite curve @2 in a composite curve @" + std::to_string(outer))));
}

TEST_F(HeapTest, ArcWhoseFrameIsNotAFrameIsFatal) {
  std::int32_t arc = 0;
  std::int32_t seg = 0;
  surface::alltyp(14, arc);
  surface::alltyp(27, seg);
  // Points the arc's frame word at a segment. The type of the owned block is checked when the arc
  // is freed, so the mistake stops the program with both type numbers.
  set_rtab(arc + 8, static_cast<float>(seg - arc));
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::libblc(arc);
      },
      ::testing::ExitedWithCode(0), exactly(fatal_text("chktpb", "Bloc type 27 <> 40")));
}

// ---- block images -------------------------------------------------------------

TEST_F(HeapTest, BlockImagesReadBackWordForWord) {
  const std::string file = dir.file("blocks.txt");
  std::vector<std::int32_t> written;
  std::vector<std::int32_t> types = {11, 13, 14, 27, 40, 15};
  ASSERT_FALSE(services::channel_open_text(7, file, services::OpenAs::New));
  for (std::int32_t type : types) {
    std::int32_t h = 0;
    if (type == 15) {
      h = new_composite(3);
      set_component(h, 1, -1, 1);
      set_component(h, 2, -22, 22);
      set_component(h, 3, -5, 5);
    } else {
      surface::alltyp(type, h);
      // Word 1 holds the type and is left alone. The formula yields values with many significant
      // digits, so an image written with too few would not read back to the same bits.
      for (std::int32_t w = 2; w <= surface::block_size(type); ++w) {
        set_rtab(h + w, static_cast<float>(w) * -1.37f + 1.0e-3f / static_cast<float>(w));
      }
    }
    if (type == 11) surface::set_rtab_bits(h + 2, 0x00000005u);  // an attribute of 5: a subnormal
    surface::ecrblc(7, h);
    written.push_back(h);
  }
  // The file has to be closed before it is read below and opened again on channel 8.
  ASSERT_EQ(services::channel_close(7), services::IoStatus::Done);

  // Each line of the file holds at most 79 characters.
  const std::string text = testsupport::read_file(file);
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    EXPECT_LE(end - start, 80u);
    start = end + 1;
  }

  ASSERT_FALSE(services::channel_open_text(8, file, services::OpenAs::Existing));
  for (std::size_t i = 0; i < types.size(); ++i) {
    SCOPED_TRACE(types[i]);
    std::int32_t type = 0;
    // An image is preceded by its type on a line of its own. The reader takes that first, because
    // it has to allocate a block of the right size before libloc can fill it.
    ASSERT_EQ(services::read_free(8, {type}), services::IoStatus::Done);
    EXPECT_EQ(type, types[i]);
    // The type alone does not size a composite; 13 is 3 * 3 + 4 for the three components written
    // above.
    const std::int32_t size = types[i] == 15 ? 13 : surface::block_size(type);
    std::int32_t h = 0;
    surface::allpil(size, h);
    ASSERT_NE(h, 0);
    surface::libloc(8, h, type);
    for (std::int32_t w = 1; w <= size; ++w) {
      // The written blocks are still allocated, so the copies get addresses of their own.
      // Comparing bits also covers the attribute stored as an integer pattern, which as a float is
      // a tiny subnormal.
      EXPECT_EQ(surface::rtab_bits(h + w), surface::rtab_bits(written[i] + w)) << "word " << w;
    }
  }
}

TEST_F(HeapTest, LiblocOfAnotherTypeIsFatal) {
  const std::string file = dir.file("seg.txt");
  // The first line is the type read ahead of the image; the image then repeats it as the first of
  // its nine words, and that is the word libloc compares with the type it was asked for.
  testsupport::write_file(file, " 27\n 27. 0. 1. 0. 0. 0. 1. 1. 1.\n");
  ASSERT_FALSE(services::channel_open_text(8, file, services::OpenAs::Existing));
  std::int32_t type = 0;
  ASSERT_EQ(services::read_free(8, {type}), services::IoStatus::Done);
  std::int32_t h = 0;
  surface::allpil(9, h);
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::libloc(8, h, 14);
      },
      ::testing::ExitedWithCode(0), exactly(fatal_text("libloc", "Expected type 14, read 27")));
}

TEST_F(HeapTest, LiblocNeverWritesPastTheBlock) {
  // A composite image of 4 components (16 words) into a block of 7 words.
  const std::string file = dir.file("comp.txt");
  // No type line comes first here, as libloc is called straight away. The count of 4 in the head
  // asks for 3 * 4 + 4 = 16 words.
  testsupport::write_file(file, " 15.0 0.0 4.0 4.0\n -1 1 1 -1 1 2 -1 1 3 -1 1 4\n");
  ASSERT_FALSE(services::channel_open_text(8, file, services::OpenAs::Existing));
  std::int32_t h = 0;
  surface::allpil(7, h);
  std::int32_t next = 0;
  // This block starts at word 9, right behind the 7 data words of h, so a write past h would hit
  // its header.
  surface::allpil(7, next);
  EXPECT_EXIT(
      {
        console_to_stderr();
        surface::libloc(8, h, 15);
      },
      ::testing::ExitedWithCode(0), exactly(fatal_text("libloc", "No room for 16 words in block @1")));
  checked_chain();
}

// ---- dumps --------------------------------------------------------------------

TEST_F(HeapTest, DumpsShowTheChain) {
  std::int32_t h = 0;
  surface::alltyp(27, h);  // 1, 9 words
  // Quarters are exact in binary, so the two decimals of the dump show the stored values without
  // rounding. Word 1 keeps the type and prints as 27.00.
  for (std::int32_t w = 2; w <= 9; ++w) set_rtab(h + w, static_cast<float>(w) + 0.25f);
  std::int32_t g = 0;
  surface::allpil(1, g);  // 11
  const std::string brief = testsupport::capture_stdout(dir, [] { surface::dmpcrt(); });
  // Each line gives a block's address, its previous and its next link; the star marks a block in
  // use, the sentinel included.
  EXPECT_EQ(brief,
            "Pile * dbx :\n"
            "   1 :     0    11*\n"
            "  11 :     1    13*\n"
            "  13 :    11  5000 \n"
            "5000 :    13     0*\n"
            "Fin de pile\n");
  const std::string full = testsupport::capture_stdout(dir, [] { surface::dmpful(); });
  // The full dump adds the data words of used blocks, numbered by their address in the table. The
  // free block at 13 shows only its links, which keeps its nearly 5000 unused words out of the
  // output.
  EXPECT_EQ(full,
            "Pile dbx :\n"
            "************\n"
            "   1 :     0    11*\n"
            "   2 :     27.00\n"
            "   3 :      2.25\n"
            "   4 :      3.25\n"
            "   5 :      4.25\n"
            "   6 :      5.25\n"
            "   7 :      6.25\n"
            "   8 :      7.25\n"
            "   9 :      8.25\n"
            "  10 :      9.25\n"
            "************\n"
            "  11 :     1    13*\n"
            "  12 :      0.00\n"
            "************\n"
            "  13 :    11  5000 \n"
            "************\n"
            "5000 :    13     0*\n"
            "Fin de pile\n");
  const std::string one = testsupport::capture_stdout(dir, [] {
    const std::int32_t b = 11;
    surface::dmpblc(b);
  });
  // A single block prints without the title and the rows of stars, in the same line format as the
  // full dump.
  EXPECT_EQ(one, "  11 :     1    13*\n  12 :      0.00\n");
}

}  // namespace
