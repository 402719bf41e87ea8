// Tagged heap blocks: each carries its size, a tag (permanent, temporary or
// given back) and a serial number, so that misuse ends with a fatal message
// instead of corrupting the heap. Permanent blocks count against a budget.
//
// Head layout, directly before the address handed out: size (4-byte
// unsigned, the size asked for), tag, serial (4-byte integer). The physical
// head is padded to 16 bytes in front of those fields so that the address
// handed out keeps the heap's 16-byte alignment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace services {

inline constexpr std::uint32_t kTagPermanent = 0xA5A5A5A5u;
inline constexpr std::uint32_t kTagTemporary = 0xFC0DCAB4u;
inline constexpr std::uint32_t kTagGivenBack = 0xFD0ECBB5u;
/// Budget in bytes until it is set or measured.
inline constexpr std::uint32_t kInitialMemoryBudget = 0x100000u;
/// Permanent requests (and growths) up to this size skip the budget test.
inline constexpr std::uint32_t kUnbudgetedBytes = 1024u;

/// New permanent block of `size` bytes (tested against the budget above 1,024 bytes), or null.
void* Kmallocp(std::uint32_t size);
/// Permanent block resized to `size` bytes, or null (the old block then stays valid).
void* Kreallocp(void* block, std::uint32_t size);
/// New temporary block, or null.
void* Kmalloc(std::uint32_t size);
/// Temporary block resized, or null (the old block then stays valid).
void* Krealloc(void* block, std::uint32_t size);
/// Gives a block back: 0, or a fatal message when it is not a live block.
std::int32_t Kfree(void* block);

/// Bytes held by the live permanent blocks.
std::uint32_t memory_in_use();
/// Sets the budget; 0 asks for a measurement of the free memory at its next use.
void memory_budget_set(std::uint32_t bytes);
/// The budget, measured first (70 % of the free memory) when it is 0.
std::uint32_t memory_budget();
/// Budget minus the permanent bytes in use (negative once small requests went past it).
std::int64_t memory_budget_rest();
/// Free memory of the machine in bytes, capped at 2,147,483,647; allocates nothing.
std::uint32_t memory_free_measure();
/// Writes "data base memory : <permanent>/<all>, rest : <free>" into the
/// buffer of `size` bytes (cut to fit, always terminated) and returns it.
char* memory_report(char* buffer, std::size_t size);

namespace tagged_memory {

/// The system heap under the tagged blocks; tests replace it to make it fail.
struct SystemHeap {
  void* (*allocate)(std::size_t bytes);
  void* (*resize)(void* block, std::size_t bytes);
  void (*release)(void* block);
};

/// Test only: gives every live block back to the heap, forgets them all and
/// restores counters, serials, budget, heap and free-memory source.
void reset_for_tests();
/// Test only: the heap used from now on.
void system_heap_for_tests(const SystemHeap& heap);
/// Test only: where the free memory is measured from (bytes).
void free_memory_source_for_tests(std::uint64_t (*source)());

}  // namespace tagged_memory

}  // namespace services
