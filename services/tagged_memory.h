// Tagged heap blocks: each carries its size, a tag (permanent, temporary or
// given back) and a serial number, so that misuse ends with a fatal message
// instead of corrupting the heap. Permanent blocks count against a budget.
#pragma once

#include <cstdint>

namespace services {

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

}  // namespace services
