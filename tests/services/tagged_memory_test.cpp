// The tagged allocator: heads and serials, the budget, resizing, exhausted
// heaps and misuse.
#include "services/tagged_memory.h"

#include "services/printers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace sv = services;
namespace tm_ = services::tagged_memory;

namespace {

// A copy of the three fields, so a Head taken before a resize or a give-back does not follow later
// changes.
struct Head {
  std::uint32_t size;
  std::uint32_t tag;
  std::int32_t serial;
};

// The 12 bytes of fields directly before a live block.
Head head_of(const void* block) {
  // Size, tag and serial lie 12, 8 and 4 bytes before the block. Copying them bytewise avoids
  // reading through a cast pointer. The block must still be live, since the head goes back to the
  // heap together with it.
  Head h;
  const auto* p = static_cast<const unsigned char*>(block);
  std::memcpy(&h.size, p - 12, 4);
  std::memcpy(&h.tag, p - 8, 4);
  std::memcpy(&h.serial, p - 4, 4);
  return h;
}

// A system heap that fails on demand and counts its calls.
struct FakeHeap {
  // The state is static because the three functions are handed over as plain functions and have no
  // object to carry it.
  static inline int allocations = 0;
  static inline int resizes = 0;
  static inline bool fail_allocate = false;
  static inline bool fail_resize = false;
  static void* allocate(std::size_t n) {
    ++allocations;
    return fail_allocate ? nullptr : std::malloc(n);
  }
  static void* resize(void* p, std::size_t n) {
    ++resizes;
    // Like a failed realloc, the refusal leaves p valid and unchanged, so its bytes can still be
    // copied or kept.
    return fail_resize ? nullptr : std::realloc(p, n);
  }
  static void release(void* p) { std::free(p); }
  // Zeroes the counts as well, so requests made before the call do not show in them. A failing
  // resize with a working allocate forces a block to move, while failing both stands for an
  // exhausted heap.
  static void install(bool no_allocate, bool no_resize) {
    allocations = resizes = 0;
    fail_allocate = no_allocate;
    fail_resize = no_resize;
    tm_::system_heap_for_tests({allocate, resize, release});
  }
};

struct FreeSource {
  static inline std::uint64_t bytes = 0;
  static inline int calls = 0;
  // The count lets a test tell a remembered budget from one that was measured again.
  static std::uint64_t measure() {
    ++calls;
    return bytes;
  }
  static void install(std::uint64_t b) {
    bytes = b;
    calls = 0;
    tm_::free_memory_source_for_tests(measure);
  }
};

// Each test starts from a reset allocator, which the fixed serials and byte counts below rely on:
// the first block of a test is expected to have serial 0 and the in-use count to start at 0.
class TaggedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tm_::reset_for_tests();
    // The value returned here is passed back in TearDown. The tests that compare warnings need the
    // printer set this way first.
    quiet_ = sv::printer_quiet_set(0);
  }
  void TearDown() override {
    // Tests leave FakeHeap and FreeSource installed when they end, so this reset and the one in
    // SetUp are the only clean-up between tests.
    tm_::reset_for_tests();
    sv::printer_quiet_set(quiet_);
  }
  std::int32_t quiet_ = 0;
};

// The pattern runs 3, 10, 17 and so on, wrapping after byte 36 (255) to 6 at byte 37. As 7 is odd,
// it repeats only after 256 bytes, so a copy shifted by a few bytes is noticed.
void fill(void* block, std::size_t n) {
  auto* p = static_cast<unsigned char*>(block);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(i * 7 + 3);
}

// Checks a prefix, so n can be less than what fill wrote: the new size after shrinking, the old
// size after growing.
bool filled(const void* block, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != static_cast<unsigned char>(i * 7 + 3)) return false;
  }
  return true;
}

// ---- heads and serials ----------------------------------------------------------

TEST_F(TaggedMemoryTest, SerialsRunOverBothKindsAndResizingKeepsThem) {
  void* a = sv::Kmallocp(10);
  void* b = sv::Kmalloc(20);
  void* c = sv::Kmallocp(2000);
  ASSERT_TRUE(a && b && c);
  const struct {
    void* block;
    std::uint32_t size, tag;
    std::int32_t serial;
  } expected[] = {{a, 10, sv::kTagPermanent, 0}, {b, 20, sv::kTagTemporary, 1}, {c, 2000, sv::kTagPermanent, 2}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.serial);
    const Head h = head_of(e.block);
    EXPECT_EQ(h.size, e.size);
    EXPECT_EQ(h.tag, e.tag);
    EXPECT_EQ(h.serial, e.serial);
    // The caller's address is what has to be a multiple of 16, not the start of the head in front
    // of it.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e.block) % 16, 0u);
  }
  // One block grows and the other shrinks; both must come back with the serial and kind they were
  // created with.
  a = sv::Kreallocp(a, 5000);
  b = sv::Krealloc(b, 1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(head_of(a).serial, 0);
  EXPECT_EQ(head_of(a).size, 5000u);
  EXPECT_EQ(head_of(b).serial, 1);
  EXPECT_EQ(head_of(b).tag, sv::kTagTemporary);
  // A request for zero bytes still gives a real block with its own head. Its serial is 3, right
  // after c, which shows that the two resizes used up none.
  void* d = sv::Kmalloc(0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(head_of(d).serial, 3);
  for (void* p : {a, b, c, d}) EXPECT_EQ(sv::Kfree(p), 0);
}

TEST_F(TaggedMemoryTest, CountsFollowPermanentAndTemporaryBlocks) {
  FreeSource::install(123456);
  void* p = sv::Kmallocp(300);
  void* t = sv::Kmalloc(200);
  // Only permanent bytes count as in use. The report's second figure adds the temporary ones: 300
  // + 200 = 500, and after the resizes 100 + 250 = 350.
  EXPECT_EQ(sv::memory_in_use(), 300u);
  char text[80];
  EXPECT_STREQ(sv::memory_report(text, sizeof text), "data base memory : 300/500, rest : 123456");
  p = sv::Kreallocp(p, 100);
  t = sv::Krealloc(t, 250);
  EXPECT_STREQ(sv::memory_report(text, sizeof text), "data base memory : 100/350, rest : 123456");
  EXPECT_EQ(sv::Kfree(t), 0);
  EXPECT_EQ(sv::Kfree(p), 0);
  EXPECT_STREQ(sv::memory_report(text, sizeof text), "data base memory : 0/0, rest : 123456");
  char small[10];
  // Ten bytes hold nine characters and the terminator, so the report is cut short rather than
  // written past the buffer.
  EXPECT_STREQ(sv::memory_report(small, sizeof small), "data base");
}

// ---- the budget -----------------------------------------------------------------

TEST_F(TaggedMemoryTest, TwoThousandBytesPassWhileInUseStaysBelow1046576) {
  ::testing::internal::CaptureStderr();
  std::vector<void*> blocks;
  std::uint32_t in_use_before = 0;
  for (;;) {
    // Read before each request, so that when the loop breaks it holds the amount in use at the
    // refusal.
    in_use_before = sv::memory_in_use();
    void* p = sv::Kmallocp(2000);
    if (p == nullptr) break;
    blocks.push_back(p);
  }
  // With 523 blocks, 1,046,000 + 2,000 = 1,048,000 is below the initial budget of 1,048,576, so
  // block 524 passes. The next sum, 1,050,000, does not.
  EXPECT_EQ(blocks.size(), 524u);
  EXPECT_GE(in_use_before, 1046576u);
  EXPECT_LT(in_use_before - 2000, 1046576u);
  EXPECT_EQ(sv::Kmallocp(2000), nullptr);
  void* small = sv::Kmallocp(1000);
  EXPECT_NE(small, nullptr);
  // A refusal by the budget is silent; the warnings belong to requests that the heap itself cannot
  // meet.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(sv::Kfree(small), 0);
  for (void* p : blocks) EXPECT_EQ(sv::Kfree(p), 0);
}

// A tested request passes only if held + request is below 1,048,576. 1,046,575 + 2,000 is one byte
// under and passes, while 1,047,551 + 1,025 hits it exactly and fails. 1,048,000 + 1,024 is over
// it, yet passes because of its size.
TEST_F(TaggedMemoryTest, BudgetTestIsStrictAndSkipsSmallRequests) {
  const struct {
    const char* what;
    std::uint32_t held, request;
    bool passes;
  } cases[] = {
      {"last byte below the budget", 1046575, 2000, true},
      {"reaches the budget", 1046576, 2000, false},
      {"1,024 bytes are never tested", 1048000, 1024, true},
      {"1,025 bytes reaching the budget", 1047551, 1025, false},
      {"1,025 bytes below the budget", 1047550, 1025, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case needs an empty count, otherwise the held block would be added to what an earlier
    // case left in use.
    tm_::reset_for_tests();
    void* held = sv::Kmallocp(c.held);
    ASSERT_NE(held, nullptr);
    void* p = sv::Kmallocp(c.request);
    EXPECT_EQ(p != nullptr, c.passes);
    // A refused request must leave the count at the held bytes alone.
    EXPECT_EQ(sv::memory_in_use(), c.held + (c.passes ? c.request : 0));
    if (p != nullptr) {
      EXPECT_EQ(sv::Kfree(p), 0);
    }
    EXPECT_EQ(sv::Kfree(held), 0);
  }
}

TEST_F(TaggedMemoryTest, SmallAndTemporaryRequestsPassOverTheBudget) {
  // The budget is raised just long enough to get the large block through. Lowering it afterwards
  // leaves that block in place, already past the limit.
  sv::memory_budget_set(10'000'000);
  void* big = sv::Kmallocp(2'000'000);
  sv::memory_budget_set(sv::kInitialMemoryBudget);
  // The rest is signed and goes negative here, to -951,424, instead of wrapping to a large
  // positive number.
  EXPECT_EQ(sv::memory_budget_rest(), 1048576 - 2000000);
  EXPECT_EQ(sv::Kmallocp(2000), nullptr);
  void* small = sv::Kmallocp(1000);
  void* temp = sv::Kmalloc(5000);
  void* grown = sv::Krealloc(sv::Kmalloc(10), 100000);
  EXPECT_TRUE(small && temp && grown);
  // Only the 2,000,000 and 1,000 permanent bytes count; the temporary 5,000 and 100,000 do not.
  EXPECT_EQ(sv::memory_in_use(), 2'001'000u);
  for (void* p : {big, small, temp, grown}) EXPECT_EQ(sv::Kfree(p), 0);
}

TEST_F(TaggedMemoryTest, GrowthIsTestedForTheAddedBytesOnly) {
  void* p = sv::Kmallocp(100);
  fill(p, 100);
  sv::memory_budget_set(2000);  // 100 + 1900 is not below 2000
  // The result is not assigned to p, because on refusal the old block stays valid and p is still
  // needed to reach it.
  EXPECT_EQ(sv::Kreallocp(p, 2000), nullptr);
  EXPECT_EQ(head_of(p).size, 100u);
  EXPECT_TRUE(filled(p, 100));
  EXPECT_EQ(sv::memory_in_use(), 100u);
  void* same = sv::Kreallocp(p, 1000);  // not above 1,024: never tested
  ASSERT_NE(same, nullptr);
  // Now 1,000 bytes are in use and 1,000 are added, giving 2,000, just below 2,001. Charging the
  // whole new size would give 3,000 and refuse the growth.
  sv::memory_budget_set(2001);
  p = sv::Kreallocp(same, 2000);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(filled(p, 100));
  EXPECT_EQ(sv::memory_in_use(), 2000u);
  EXPECT_EQ(sv::Kfree(p), 0);
}

TEST_F(TaggedMemoryTest, ShrinkingIsNeverTestedAndKeepsContents) {
  void* p = sv::Kmallocp(5000);
  fill(p, 5000);
  // A budget of 1 is already exceeded by the block itself, so the resize could not pass if it were
  // tested.
  sv::memory_budget_set(1);
  p = sv::Kreallocp(p, 3000);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(filled(p, 3000));
  EXPECT_EQ(sv::memory_in_use(), 3000u);
  EXPECT_EQ(sv::memory_budget_rest(), 1 - 3000);
  EXPECT_EQ(sv::Kfree(p), 0);
}

// A heap that cannot resize makes the block move: only the bytes the smaller
// block holds are copied (the sanitizer build catches a longer copy).
TEST_F(TaggedMemoryTest, MovedBlockCopiesTheSmallerSize) {
  void* p = sv::Kmallocp(2000);
  void* t = sv::Kmalloc(50);
  fill(p, 2000);
  fill(t, 50);
  // The blocks are filled before the switch. From here resize fails but allocate works, so each
  // resize has to take a new block, copy, and carry the kind and serial over.
  FakeHeap::install(false, true);
  void* shrunk = sv::Kreallocp(p, 100);
  void* grown = sv::Krealloc(t, 3000);
  ASSERT_TRUE(shrunk && grown);
  // The old block must stay allocated while its bytes are copied, so the new one cannot share its
  // address.
  EXPECT_NE(shrunk, p);
  EXPECT_TRUE(filled(shrunk, 100));
  EXPECT_TRUE(filled(grown, 50));
  EXPECT_EQ(head_of(shrunk).size, 100u);
  EXPECT_EQ(head_of(shrunk).serial, 0);
  EXPECT_EQ(head_of(grown).tag, sv::kTagTemporary);
  EXPECT_EQ(head_of(grown).serial, 1);
  EXPECT_EQ(sv::memory_in_use(), 100u);
  EXPECT_EQ(sv::Kfree(shrunk), 0);
  EXPECT_EQ(sv::Kfree(grown), 0);
}

// A block that moves onto an address given back earlier is live there: the
// system heap hands freed addresses out again all the time.
TEST_F(TaggedMemoryTest, BlockMovedOntoAFreedAddressStaysLive) {
  // Whether an address is reused is up to the heap, so many rounds make it likely. If a reused
  // address were still noted as freed, the next Kfree or resize of it would end the process with a
  // misuse text.
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    void* t = sv::Kmalloc(16);
    void* p = sv::Kmallocp(24);
    ASSERT_TRUE(t && p);
    t = sv::Krealloc(t, 4000);
    p = sv::Kreallocp(p, 900);
    ASSERT_TRUE(t && p);
    ASSERT_EQ(sv::Kfree(t), 0);
    ASSERT_EQ(sv::Kfree(p), 0);
  }
  EXPECT_EQ(sv::memory_in_use(), 0u);
}

TEST_F(TaggedMemoryTest, MeasuredBudgetIsSeventyPercentMeasuredOnce) {
  FreeSource::install(10000);
  // Setting 0 asks for a measured budget but does not measure yet; the first call that needs the
  // figure does, and later calls reuse it.
  sv::memory_budget_set(0);
  EXPECT_EQ(FreeSource::calls, 0);
  EXPECT_EQ(sv::memory_budget(), 7000u);
  EXPECT_EQ(sv::memory_budget(), 7000u);
  EXPECT_EQ(FreeSource::calls, 1);

  sv::memory_budget_set(0);  // the next budget test measures too
  void* p = sv::Kmallocp(2000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(FreeSource::calls, 2);
  EXPECT_EQ(sv::Kmallocp(5000), nullptr);  // 2000 + 5000 is not below 7000
  // 7,000 less the 2,000 held. The refused 5,000 is not charged.
  EXPECT_EQ(sv::memory_budget_rest(), 5000);
  EXPECT_EQ(sv::Kfree(p), 0);

  FreeSource::install(std::uint64_t{64} << 30);  // capped as a 32-bit process would see it
  EXPECT_EQ(sv::memory_free_measure(), 2147483647u);
  sv::memory_budget_set(0);
  // The product is cut, not rounded: 0.7 * 2,147,483,647 gives 1,503,238,552.
  EXPECT_EQ(sv::memory_budget(), static_cast<std::uint32_t>(0.7 * 2147483647.0));
}

TEST_F(TaggedMemoryTest, FreeMemoryOfTheMachineIsMeasuredWithoutAllocating) {
  // This heap works normally and is there only for its counter. No FreeSource is installed, so the
  // amount depends on the machine and can only be checked as above zero.
  FakeHeap::install(false, false);
  EXPECT_GT(sv::memory_free_measure(), 0u);
  EXPECT_EQ(FakeHeap::allocations, 0);
}

// ---- exhausted heap and sizes that do not fit ------------------------------------------

TEST_F(TaggedMemoryTest, ExhaustedHeapWarnsAndLeavesBlocksValid) {
  void* p = sv::Kmallocp(100);
  void* t = sv::Kmalloc(50);
  fill(p, 100);
  // Both blocks must exist before this line, since no request succeeds after it. Failing resize
  // alone would not do: growth would then fall back to a new block.
  FakeHeap::install(true, true);
  const struct {
    const char* what;
    std::function<void*()> call;
    const char* warning;
  } cases[] = {
      {"permanent", [] { return sv::Kmallocp(10); }, "Kmallocp: No more memory !\n"},
      {"temporary", [] { return sv::Kmalloc(77); }, "Kmalloc(77) : No more memory !\n"},
      {"permanent growth", [&] { return sv::Kreallocp(p, 200); },
       "Kreallocp: unable to increase size from 100 to 200.\n"},
      {"temporary growth", [&] { return sv::Krealloc(t, 60); }, "Krealloc: unable to increase size from 50 to 60.\n"},
      {"null block as new permanent", [] { return sv::Kreallocp(nullptr, 5); }, "Kmallocp: No more memory !\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
  }
  // Five failed calls later, the block still has its kind, size, bytes and place in the count.
  EXPECT_EQ(head_of(p).tag, sv::kTagPermanent);
  EXPECT_EQ(head_of(p).size, 100u);
  EXPECT_TRUE(filled(p, 100));
  EXPECT_EQ(sv::memory_in_use(), 100u);
  char text[80];
  FreeSource::install(1);
  // 100 permanent plus 50 temporary bytes: none of the failed requests was added to either figure.
  EXPECT_STREQ(sv::memory_report(text, sizeof text), "data base memory : 100/150, rest : 1");
  EXPECT_EQ(sv::Kfree(p), 0);
  EXPECT_EQ(sv::Kfree(t), 0);
}

// Counts that would pass 32 bits fail before the heap is asked, and the
// budget sum is not allowed to wrap below the budget.
TEST_F(TaggedMemoryTest, SizesThatDoNotFitFailWithoutTouchingTheHeap) {
  // With the largest possible budget, a wrapped sum of 84 would pass the test, so only a sum kept
  // from wrapping can refuse the first request.
  sv::memory_budget_set(0xFFFFFFFFu);
  void* p = sv::Kmallocp(100);
  void* t = sv::Kmalloc(10);
  // Installed after the two blocks are made, so the counts start at zero and cover only the
  // oversized requests.
  FakeHeap::install(false, false);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sv::Kmallocp(0xFFFFFFF0u), nullptr);  // 100 + n wraps to 84 in 32 bits
  EXPECT_EQ(sv::Kmalloc(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(sv::Krealloc(t, 0xFFFFFFFFu), nullptr);
  // The permanent request adds no text because the budget refuses it. The sizes print as signed
  // numbers, so 0xFFFFFFFF reads -1.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Kmalloc(-1) : No more memory !\nKrealloc: unable to increase size from 10 to -1.\n");
  EXPECT_EQ(FakeHeap::allocations + FakeHeap::resizes, 0);
  EXPECT_EQ(sv::memory_in_use(), 100u);
  EXPECT_EQ(sv::Kfree(p), 0);
  EXPECT_EQ(sv::Kfree(t), 0);
}

// ---- misuse ------------------------------------------------------------------------

std::string exact(const std::string& text) {
  std::string re = "^";
  for (char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) re += '\\';
    re += c;
  }
  return re + "\n$";
}

using TaggedMemoryDeathTest = TaggedMemoryTest;

// The misuse is told from the registry, never from the head of a block given
// back, so the sanitizer build sees no access to freed memory.
TEST_F(TaggedMemoryDeathTest, MisuseIsFatalWithItsText) {
  // The number after # is the block's serial. Some cases allocate throwaway blocks first, so that
  // the expected number is not simply 0.
  const struct {
    const char* what;
    std::function<void()> misuse;
    const char* text;
  } cases[] = {
      {"second give-back",
       [] {
         void* p = sv::Kmallocp(10);
         (void)sv::Kfree(p);
         (void)sv::Kfree(p);
       },
       "Trying to free previously freed memory"},
      {"give-back of a stray pointer",
       [] {
         int local = 0;
         (void)sv::Kfree(&local);
       },
       "Trying to free not allocated or corrupted memory"},
      {"give-back inside a block",
       [] { (void)sv::Kfree(static_cast<char*>(sv::Kmalloc(64)) + 16); },
       "Trying to free not allocated or corrupted memory"},
      {"give-back of an overwritten head",
       [] {
         auto* p = static_cast<unsigned char*>(sv::Kmallocp(10));
         // The first byte of the tag, going by the offsets in head_of.
         p[-8] = 0;
         (void)sv::Kfree(p);
       },
       "Trying to free not allocated or corrupted memory"},
      {"temporary resize of a permanent block", [] { (void)sv::Krealloc(sv::Kmallocp(10), 20); },
       "Trying to realloc (tmp) permanently allocated memory"},
      {"temporary resize of a given-back block",
       [] {
         void* p = sv::Kmalloc(10);
         (void)sv::Kfree(p);
         (void)sv::Krealloc(p, 20);
       },
       "Trying to realloc previously freed memory"},
      {"temporary resize of a stray pointer",
       [] {
         int local = 0;
         (void)sv::Krealloc(&local, 20);
       },
       "Trying to realloc (tmp) not allocated or corrupted memory"},
      {"permanent resize of a temporary block",
       [] {
         (void)sv::Kmallocp(1);
         (void)sv::Kreallocp(sv::Kmalloc(10), 20);
       },
       "Trying to reallocp temporary allocated memory#1"},
      {"permanent resize of a given-back block",
       [] {
         (void)sv::Kmalloc(1);
         // Serial 1, as the throwaway block before it took 0.
         void* p = sv::Kmallocp(10);
         (void)sv::Kfree(p);
         (void)sv::Kreallocp(p, 20);
       },
       "Trying to reallocp previously freed memory #1"},
      {"permanent resize of a moved block's old address",
       [] {
         // Forces the resize to move the block, so p is left holding an address that was given
         // back by the allocator and not by the caller.
         FakeHeap::install(false, true);
         void* p = sv::Kmallocp(10);
         (void)sv::Kreallocp(p, 20);
         (void)sv::Kreallocp(p, 30);
       },
       "Trying to reallocp previously freed memory #0"},
      {"permanent resize of an overwritten head",
       [] {
         (void)sv::Kmalloc(1);
         (void)sv::Kmalloc(1);
         auto* p = static_cast<unsigned char*>(sv::Kmallocp(10));
         // The first byte of the size field, so the head no longer says 10. The message still
         // names serial 2.
         p[-12] = 99;
         (void)sv::Kreallocp(p, 20);
       },
       "Trying to reallocp not allocated or corrupted memory #2"},
      {"permanent resize of a stray pointer",
       [] {
         // A local variable never had a serial, hence the -1 in the text.
         int local = 0;
         (void)sv::Kreallocp(&local, 20);
       },
       "Trying to reallocp not allocated or corrupted memory #-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The misuse runs in a child process that must exit with 255. The parent's serials, blocks and
    // heap functions stay as they were, so one case cannot disturb the next.
    EXPECT_EXIT(c.misuse(), ::testing::ExitedWithCode(255), exact(c.text));
  }
}

}  // namespace
