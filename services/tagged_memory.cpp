// The tagged allocator: permanent and temporary blocks with their heads, the
// byte counts, the memory budget and the report.
//
// Divisions: the module table and the registry of blocks; heads; the budget;
// allocation; resizing; giving back; the queries and the report.
//
// (1) No head is read before the registry says that its address is a live
//     block: a block given back belongs to the heap again, so telling
//     "previously freed" from "not allocated" is the registry's job.
// (2) A moved block never copies more than the smaller of its old and new
//     sizes.
// (3) Size and byte-count arithmetic never wraps: a request whose head or
//     counts would not fit in 32 bits fails like an exhausted heap.
#include "services/tagged_memory.h"

#include "services/platform.h"
#include "services/printers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

namespace services {

namespace {

// Physical head: 4 bytes of padding, then size, tag and serial directly
// before the caller's address.
constexpr std::size_t kHeadBytes = 16;
constexpr std::size_t kSizeAt = 12;
constexpr std::size_t kTagAt = 8;
constexpr std::size_t kSerialAt = 4;
static_assert(alignof(std::max_align_t) >= 16, "the heap must hand out 16-byte aligned blocks");

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxMeasure = std::numeric_limits<std::int32_t>::max();

enum class Kind { Permanent, Temporary, GivenBack };

struct Entry {
  Kind kind;
  std::uint32_t size;
  std::int32_t serial;
};

void* default_allocate(std::size_t n) { return std::malloc(n); }
void* default_resize(void* p, std::size_t n) { return std::realloc(p, n); }
void default_release(void* p) { std::free(p); }

constexpr tagged_memory::SystemHeap kDefaultHeap{default_allocate, default_resize, default_release};

struct Memory {
  // Every address ever handed out and not handed out again: live blocks and
  // blocks given back or moved (addresses the heap reuses are overwritten).
  std::unordered_map<const void*, Entry> blocks;
  std::int32_t serial = 0;
  std::uint64_t permanent = 0;  // never above kMaxCount
  std::uint64_t all = 0;        // never above kMaxCount
  std::uint32_t budget = kInitialMemoryBudget;
  tagged_memory::SystemHeap heap = kDefaultHeap;
  std::uint64_t (*free_source)() = os::free_memory_bytes;
};

Memory& mem() {
  static Memory* m = new Memory;
  return *m;
}

// ---- heads ------------------------------------------------------------------

unsigned char* base_of(void* block) { return static_cast<unsigned char*>(block) - kHeadBytes; }
void* block_of(void* base) { return static_cast<unsigned char*>(base) + kHeadBytes; }

std::uint32_t head_word(const void* block, std::size_t back) {
  std::uint32_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(block) - back, sizeof v);
  return v;
}

void write_head(void* base, std::uint32_t size, std::uint32_t tag, std::int32_t serial) {
  unsigned char* b = static_cast<unsigned char*>(base);
  std::memset(b, 0, kHeadBytes - 12);
  std::memcpy(b + kHeadBytes - kSizeAt, &size, 4);
  std::memcpy(b + kHeadBytes - kTagAt, &tag, 4);
  std::memcpy(b + kHeadBytes - kSerialAt, &serial, 4);
}

std::uint32_t tag_of(Kind k) { return k == Kind::Permanent ? kTagPermanent : kTagTemporary; }

// A live block whose head no longer matches what was handed out has been
// overwritten by a stray write.
bool head_intact(const void* block, const Entry& e) {
  return head_word(block, kTagAt) == tag_of(e.kind) && head_word(block, kSizeAt) == e.size &&
         static_cast<std::int32_t>(head_word(block, kSerialAt)) == e.serial;
}

[[noreturn]] void fatal_serial(const char* format, std::int32_t serial) {
  char text[128];
  std::snprintf(text, sizeof text, format, static_cast<int>(serial));
  fatal(text);
}

void warn_sizes(const char* format, std::uint32_t from, std::uint32_t to) {
  char text[128];
  std::snprintf(text, sizeof text, format, static_cast<int>(static_cast<std::int32_t>(from)),
                static_cast<int>(static_cast<std::int32_t>(to)));
  warn(text);
}

// ---- budget -----------------------------------------------------------------

std::uint32_t measure() {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(mem().free_source(), kMaxMeasure));
}

std::uint32_t current_budget() {
  Memory& m = mem();
  if (m.budget == 0) m.budget = static_cast<std::uint32_t>(0.7 * static_cast<double>(measure()));
  return m.budget;
}

bool budget_allows(std::uint32_t n) { return mem().permanent + n < current_budget(); }

// ---- allocation ---------------------------------------------------------------

bool counts_fit(Kind kind, std::uint64_t grow) {
  const Memory& m = mem();
  if (m.all + grow > kMaxCount) return false;
  return kind != Kind::Permanent || m.permanent + grow <= kMaxCount;
}

void add_counts(Kind kind, std::uint32_t add, std::uint32_t sub) {
  Memory& m = mem();
  m.all = m.all + add - sub;
  if (kind == Kind::Permanent) m.permanent = m.permanent + add - sub;
}

// New block with its head and registry entry, or null when the heap (or the
// registry) has no room.
void* new_block(std::uint32_t n, Kind kind) {
  Memory& m = mem();
  if (!counts_fit(kind, n)) return nullptr;
  void* base = m.heap.allocate(std::size_t{n} + kHeadBytes);
  if (base == nullptr) return nullptr;
  void* block = block_of(base);
  try {
    m.blocks.insert_or_assign(block, Entry{kind, n, m.serial});
  } catch (const std::bad_alloc&) {
    m.heap.release(base);
    return nullptr;
  }
  write_head(base, n, tag_of(kind), m.serial);
  ++m.serial;
  add_counts(kind, n, 0);
  return block;
}

// ---- resizing -----------------------------------------------------------------

// Resizes a live, checked block to n bytes: in place or moved by the heap,
// else into a new block holding the head and the first min(old, n) bytes.
// Null when neither works; the block then stays as it was.
void* resize_block(void* block, std::uint32_t n) {
  Memory& m = mem();
  const Entry e = m.blocks.find(block)->second;
  if (n > e.size && !counts_fit(e.kind, n - e.size)) return nullptr;
  try {
    m.blocks.reserve(m.blocks.size() + 2);  // no rehash left once the block has moved
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  const auto it = m.blocks.find(block);  // reserve may have rehashed
  void* base = m.heap.resize(base_of(block), std::size_t{n} + kHeadBytes);
  if (base == nullptr) {
    base = m.heap.allocate(std::size_t{n} + kHeadBytes);
    if (base == nullptr) return nullptr;
    std::memcpy(base, base_of(block), kHeadBytes + std::min(e.size, n));
    m.heap.release(base_of(block));
  }
  void* moved = block_of(base);
  if (moved != block) {
    // The entry's node moves to the new address; the old one is remembered as given back.
    // The new address may still be remembered as given back from an earlier
    // free: that stale entry is dropped first, or the insert would keep it.
    auto node = m.blocks.extract(it);
    m.blocks.erase(moved);
    node.key() = moved;
    m.blocks.insert(std::move(node));
    try {
      m.blocks.insert_or_assign(block, Entry{Kind::GivenBack, e.size, e.serial});
    } catch (const std::bad_alloc&) {
      // Only the "previously freed" wording is lost for the old address.
    }
  }
  Entry& live = m.blocks.find(moved)->second;
  live.size = n;
  write_head(base, n, tag_of(e.kind), e.serial);
  add_counts(e.kind, n, e.size);
  return moved;
}

}  // namespace

// ---- the allocator's routines -----------------------------------------------------

void* Kmallocp(std::uint32_t size) {
  if (size > kUnbudgetedBytes && !budget_allows(size)) return nullptr;
  void* block = new_block(size, Kind::Permanent);
  if (block == nullptr) warn("Kmallocp: No more memory !");
  return block;
}

void* Kmalloc(std::uint32_t size) {
  void* block = new_block(size, Kind::Temporary);
  if (block == nullptr) {
    char text[64];
    std::snprintf(text, sizeof text, "Kmalloc(%d) : No more memory !",
                  static_cast<int>(static_cast<std::int32_t>(size)));
    warn(text);
  }
  return block;
}

void* Kreallocp(void* block, std::uint32_t size) {
  if (block == nullptr) return Kmallocp(size);
  Memory& m = mem();
  const auto it = m.blocks.find(block);
  if (it == m.blocks.end()) fatal_serial("Trying to reallocp not allocated or corrupted memory #%d", -1);
  const Entry e = it->second;
  if (e.kind == Kind::GivenBack) fatal_serial("Trying to reallocp previously freed memory #%d", e.serial);
  const auto serial = static_cast<std::int32_t>(head_word(block, kSerialAt));
  if (!head_intact(block, e)) fatal_serial("Trying to reallocp not allocated or corrupted memory #%d", serial);
  if (e.kind == Kind::Temporary) fatal_serial("Trying to reallocp temporary allocated memory#%d", serial);

  if (size > e.size && size > kUnbudgetedBytes && !budget_allows(size - e.size)) return nullptr;
  void* moved = resize_block(block, size);
  if (moved == nullptr) warn_sizes("Kreallocp: unable to increase size from %d to %d.", e.size, size);
  return moved;
}

void* Krealloc(void* block, std::uint32_t size) {
  if (block == nullptr) return Kmalloc(size);
  Memory& m = mem();
  const auto it = m.blocks.find(block);
  if (it == m.blocks.end()) fatal("Trying to realloc (tmp) not allocated or corrupted memory");
  const Entry e = it->second;
  if (e.kind == Kind::GivenBack) fatal("Trying to realloc previously freed memory");
  if (!head_intact(block, e)) fatal("Trying to realloc (tmp) not allocated or corrupted memory");
  if (e.kind == Kind::Permanent) fatal("Trying to realloc (tmp) permanently allocated memory");

  void* moved = resize_block(block, size);
  if (moved == nullptr) warn_sizes("Krealloc: unable to increase size from %d to %d.", e.size, size);
  return moved;
}

std::int32_t Kfree(void* block) {
  Memory& m = mem();
  const auto it = m.blocks.find(block);
  if (it == m.blocks.end()) fatal("Trying to free not allocated or corrupted memory");
  Entry& e = it->second;
  if (e.kind == Kind::GivenBack) fatal("Trying to free previously freed memory");
  if (!head_intact(block, e)) fatal("Trying to free not allocated or corrupted memory");
  add_counts(e.kind, 0, e.size);
  e.kind = Kind::GivenBack;
  const std::uint32_t given_back = kTagGivenBack;
  std::memcpy(static_cast<unsigned char*>(block) - kTagAt, &given_back, 4);
  m.heap.release(base_of(block));
  return 0;
}

// ---- queries and report ---------------------------------------------------------

std::uint32_t memory_in_use() { return static_cast<std::uint32_t>(mem().permanent); }

void memory_budget_set(std::uint32_t bytes) { mem().budget = bytes; }

std::uint32_t memory_budget() { return current_budget(); }

std::int64_t memory_budget_rest() {
  const std::uint32_t budget = current_budget();
  return static_cast<std::int64_t>(budget) - static_cast<std::int64_t>(mem().permanent);
}

std::uint32_t memory_free_measure() { return measure(); }

char* memory_report(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  const Memory& m = mem();
  std::snprintf(buffer, size, "data base memory : %d/%d, rest : %d",
                static_cast<int>(static_cast<std::int32_t>(m.permanent)),
                static_cast<int>(static_cast<std::int32_t>(m.all)),
                static_cast<int>(static_cast<std::int32_t>(measure())));
  return buffer;
}

namespace tagged_memory {

void reset_for_tests() {
  Memory& m = mem();
  for (const auto& [block, e] : m.blocks) {
    if (e.kind != Kind::GivenBack) m.heap.release(base_of(const_cast<void*>(block)));
  }
  m.blocks.clear();
  m.serial = 0;
  m.permanent = 0;
  m.all = 0;
  m.budget = kInitialMemoryBudget;
  m.heap = kDefaultHeap;
  m.free_source = os::free_memory_bytes;
}

void system_heap_for_tests(const SystemHeap& heap) { mem().heap = heap; }

void free_memory_source_for_tests(std::uint64_t (*source)()) { mem().free_source = source; }

}  // namespace tagged_memory

}  // namespace services
