/*
 * Carves typed blocks out of one table of 5001 words and gives them back to it. Allocation walks
 * the chain from block 1 and takes the first free block that is large enough; release flips the
 * sign in the header and merges the block with free neighbours. On top of that, alltyp sizes and
 * tags a block, and the release routines read the tag to free owned blocks before their owner. An
 * owner reaches its blocks through offsets from its own address, stored as floats. All callers
 * share the one table, and there is no locking.
 */
#include "surface/heap.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "services/channels.h"
#include "services/errfuns.h"
#include "services/exits.h"
#include "services/field.h"

namespace surface {

namespace {

constexpr std::int32_t kTypeSlots = 101;  // size table entries 0..100

struct HeapTable {
  std::array<std::uint32_t, kHeapLast + 1> words{};
  std::array<std::int32_t, kTypeSlots> sizes{};  // entry 0: filled flag
};

// Created on first use and never deleted, so the table can be used from constructors and
// destructors of other static objects, whatever their order.
HeapTable& table() {
  static HeapTable* t = new HeapTable;
  return *t;
}

[[noreturn]] void fatal(std::string_view routine, std::string_view message,
                        std::initializer_list<std::int32_t> values) {
  services::fatal_report(routine, message, std::span<const std::int32_t>(values.begin(), values.size()));
}

void check_index(std::int32_t i) {
  if (i < 0 || i > kHeapLast) fatal("srfrtab", "Invalid address: %", {i});
}

// An address that can hold a block with a type word: 1..4999.
bool block_address(std::int32_t h) { return h >= 1 && h < kHeapLast; }

// Each link is narrowed to 16 bits before the halves are joined, so the sign bits of a negative
// prev cannot spill into next. For example pack(1, -5000) gives 0xEC780001: low half 1, high half
// 0xEC78, which is -5000 in 16 bits.
std::uint32_t pack(std::int32_t prev, std::int32_t next) {
  const auto lo = static_cast<std::uint16_t>(static_cast<std::int16_t>(prev));
  const auto hi = static_cast<std::uint16_t>(static_cast<std::int16_t>(next));
  return static_cast<std::uint32_t>(lo) | (static_cast<std::uint32_t>(hi) << 16);
}

bool initialised() { return rtab(0) != 0.0f; }

// True when h is a block of a well-formed stretch of the chain: its links
// point forward and back to blocks that point at it.
bool chained_block(std::int32_t h) {
  if (!block_address(h)) return false;
  std::int32_t p = 0;
  std::int32_t c = 0;
  get_link_magnitudes(h, p, c);
  // c is used as an index just below, and an index outside the table is fatal, so it is bounded
  // here first.
  if (c <= h || c > kHeapLast || p >= h) return false;
  std::int32_t pc = 0;
  std::int32_t cc = 0;
  get_link_magnitudes(c, pc, cc);
  if (pc != h) return false;
  // Block 1 is the one block with no predecessor. In a fresh heap its links are 0 and 5000 and the
  // header at 5000 points back to 1, so it passes.
  if (p == 0) return h == 1;
  std::int32_t pp = 0;
  std::int32_t pn = 0;
  get_link_magnitudes(p, pp, pn);
  return pn == h;
}

void block_line(std::int32_t h) {
  std::int32_t p = 0;
  std::int32_t c = 0;
  get_link_magnitudes(h, p, c);
  // The leading blank is the console's carriage control, so that the
  // address shows in its four columns.
  (void)services::write_formatted(services::kConsoleOutput, "(1X,I4,A,2I6,A)",
                                  {h, " :", p, c, is_free_block(h) ? " " : "*"});
}

void word_lines(std::int32_t h) {
  if (is_free_block(h)) return;
  std::int32_t p = 0;
  std::int32_t c = 0;
  get_link_magnitudes(h, p, c);
  // Stops short of the next header, which is a pair of links and not a float. For the sentinel c
  // is 0, so nothing is printed.
  for (std::int32_t w = h + 1; w < c && w <= kHeapLast; ++w) {
    (void)services::write_formatted(services::kConsoleOutput, "(1X,I4,A,F10.2)", {w, " :", rtab(w)});
  }
}

// The number of data words of the block image of h.
std::int32_t image_size(std::int32_t h, std::int32_t type) {
  // The component count sits in word h+4, so the size is known only from the block itself: two
  // components give 3 * 2 + 4 = 10 words.
  if (type == 15) return 3 * static_cast<std::int32_t>(rtab(h + 4)) + 4;
  return block_size(type);
}

}  // namespace

// ---- words ------------------------------------------------------------------

float rtab(std::int32_t i) { return std::bit_cast<float>(rtab_bits(i)); }

// Copies the bit pattern without converting the value, so a word written here and read with
// rtab_bits gives the same 4 bytes.
void set_rtab(std::int32_t i, float v) { set_rtab_bits(i, std::bit_cast<std::uint32_t>(v)); }

std::uint32_t rtab_bits(std::int32_t i) {
  check_index(i);
  return table().words[static_cast<std::size_t>(i)];
}

void set_rtab_bits(std::int32_t i, std::uint32_t bits) {
  check_index(i);
  table().words[static_cast<std::size_t>(i)] = bits;
}

// ---- links ------------------------------------------------------------------

void get_links(std::int32_t h, std::int32_t& prev, std::int32_t& next) {
  const std::uint32_t w = rtab_bits(h);
  // The cast through int16_t restores the sign: a half of 0xEC78 comes out as -5000 and not as
  // 60536.
  prev = static_cast<std::int16_t>(static_cast<std::uint16_t>(w & 0xFFFFu));
  next = static_cast<std::int16_t>(static_cast<std::uint16_t>(w >> 16));
}

void get_link_magnitudes(std::int32_t h, std::int32_t& prev, std::int32_t& next) {
  get_links(h, prev, next);
  if (prev < 0) prev = -prev;
  if (next < 0) next = -next;
}

bool is_free_block(std::int32_t h) {
  std::int32_t p = 0;
  std::int32_t c = 0;
  get_links(h, p, c);
  // A next link of 0 counts as in use, which keeps the sentinel from being allocated or merged.
  return c > 0;
}

void set_block_state(std::int32_t h, bool free) {
  std::int32_t p = 0;
  std::int32_t c = 0;
  get_link_magnitudes(h, p, c);
  // The state is just the sign of the next link. On the sentinel, -0 is 0, so it stays in use
  // whichever state is asked for.
  set_rtab_bits(h, pack(p, free ? c : -c));
}

void set_links(std::int32_t h, std::int32_t prev, std::int32_t next) {
  // The state comes from the header already in place, so it must be read before the word is
  // overwritten. A header being made from old data words has no valid state yet and needs pack
  // instead.
  const bool free = is_free_block(h);
  if (prev < 0) prev = -prev;
  if (next < 0) next = -next;
  set_rtab_bits(h, pack(prev, free ? next : -next));
}

// ---- heap -------------------------------------------------------------------

void inipil() {
  for (std::int32_t i = 1; i <= kHeapLast; ++i) set_rtab_bits(i, 0u);
  set_rtab_bits(1, pack(0, kHeapLast));
  set_rtab_bits(kHeapLast, pack(1, 0));
  // The flag goes last and lies outside the cleared range. Every earlier block address becomes
  // invalid here.
  set_rtab(0, 1.0f);
}

// First fit from the low end of the heap. The data words are not cleared, so a new block holds
// whatever was there before until the caller fills it.
void allpil(const std::int32_t& n, std::int32_t& h) {
  if (!initialised()) inipil();
  h = 0;
  if (n < 0) return;
  std::int32_t b = 1;
  // Every step moves forward, so the walk ends after at most 5000 blocks.
  while (b >= 1 && b <= kHeapLast) {
    std::int32_t p = 0;
    std::int32_t c = 0;
    get_links(b, p, c);
    if (c > 0) {
      if (c <= b || c > kHeapLast) return;
      const std::int32_t room = c - b - 1;
      if (room >= n) {
        // The rest is split off only when it has at least 4 words, a header and 3 data words. With
        // n = 8 in a fresh heap, room is 4998, so block 1 gets words 2 to 9 and a free block
        // starts at 10. A rest of 3 or less stays with the block.
        if (room - n > 3) {
          const std::int32_t s = b + n + 1;
          // Word s was a data word, so its header is written directly as free; set_links would
          // take the state from leftover bits.
          set_rtab_bits(s, pack(b, c));
          // Only the back link of the following block changes. Its next link is passed through and
          // set_links keeps its state.
          set_links(c, s, [&] {
            std::int32_t cp = 0;
            std::int32_t cn = 0;
            get_links(c, cp, cn);
            return cn;
          }());
          set_links(b, p, s);
        }
        set_block_state(b, false);
        h = b;
        return;
      }
      b = c;
    } else {
      if (c == 0) return;
      if (-c <= b) return;
      b = -c;
    }
  }
}

void libpil(const std::int32_t& h) {
  if (!chained_block(h)) fatal("libpil", "Invalid address: %", {h});
  set_block_state(h, true);
  std::int32_t p = 0;
  std::int32_t c = 0;
  get_link_magnitudes(h, p, c);
  // The next block is merged first while h is still a header. Merging into p first would make h an
  // ordinary data word, and the second merge would then fail the adjacency test.
  if (is_free_block(c)) CATBLC(h, c);
  if (p != 0 && is_free_block(p)) CATBLC(p, h);
}

void CATBLC(const std::int32_t& i, const std::int32_t& j) {
  if (i == j) return;
  const std::int32_t lo = i < j ? i : j;
  const std::int32_t hi = i < j ? j : i;
  bool adjacent = lo >= 1 && hi <= kHeapLast;
  std::int32_t after = 0;
  if (adjacent) {
    std::int32_t lp = 0;
    std::int32_t ln = 0;
    std::int32_t hp = 0;
    get_link_magnitudes(lo, lp, ln);
    // Both directions must agree, so a stale address inside a merged block is caught unless its
    // old links still match. The call also leaves in after the link past the upper block.
    get_link_magnitudes(hi, hp, after);
    // The sentinel (next link 0) ends the chain and is never merged.
    adjacent = ln == hi && hp == lo && after != 0;
  }
  if (!adjacent) {
    (void)services::write_free(services::kConsoleOutput, {"CATBLC - blocs ", i, j, " non-contiguous"});
    services::stop();
  }
  std::int32_t lp = 0;
  std::int32_t ln = 0;
  get_link_magnitudes(lo, lp, ln);
  // The lower block keeps its own state and takes over the upper one's next link. The header word
  // of the upper block becomes one more data word.
  set_links(lo, lp, after);
  std::int32_t ap = 0;
  std::int32_t an = 0;
  get_links(after, ap, an);
  set_links(after, lo, an);
}

void dmppil(const char* title, std::int32_t title_len) {
  const std::string_view t = services::trimmed(services::field_view(title, title_len));
  const bool brief = !t.empty() && t.front() == '*';
  (void)services::write_free(services::kConsoleOutput, {"Pile ", t, " :"});
  std::int32_t b = 1;
  while (b >= 1 && b <= kHeapLast) {
    if (!brief) (void)services::write_free(services::kConsoleOutput, {"************"});
    block_line(b);
    if (!brief) word_lines(b);
    std::int32_t p = 0;
    std::int32_t c = 0;
    get_link_magnitudes(b, p, c);
    // The sentinel is printed too before its zero link ends the walk. A link that does not move
    // forward ends it as well, so a damaged chain cannot loop.
    if (c == 0 || c <= b) break;
    b = c;
  }
  (void)services::write_free(services::kConsoleOutput, {"Fin de pile"});
}

void dmpcrt() {
  // The leading star is what selects the brief form in dmppil.
  constexpr std::string_view t = "* dbx";
  dmppil(t.data(), static_cast<std::int32_t>(t.size()));
}

void dmpful() {
  constexpr std::string_view t = "dbx";
  dmppil(t.data(), static_cast<std::int32_t>(t.size()));
}

void dmpblc(const std::int32_t& h) {
  if (h < 1 || h > kHeapLast) fatal("dmpblc", "Invalid address: %", {h});
  block_line(h);
  word_lines(h);
}

// ---- typed blocks -----------------------------------------------------------

void inifmt() {
  auto& s = table().sizes;
  // Entry 0 works as the filled flag because no type is numbered 0; block_size refuses it. Type 15
  // has no entry since its size depends on its component count.
  if (s[0] != 0) return;
  s[11] = 41;
  s[13] = 10;
  s[14] = 8;
  s[27] = 9;
  s[40] = 13;
  s[0] = 1;
}

std::int32_t block_size(std::int32_t type) {
  inifmt();
  if (type < 1 || type >= kTypeSlots) return 0;
  return table().sizes[static_cast<std::size_t>(type)];
}

void alltyp(const std::int32_t& type, std::int32_t& h) {
  const std::int32_t size = block_size(type);
  if (size <= 0) fatal("alltyp", "Type % cannot be allocated", {type});
  allpil(size, h);
  if (h == 0) fatal("alltyp", "Not enough memory for type % (%)", {type, size});
  // Only the type word is set. The reader of each type must fill the remaining words.
  set_rtab(h + 1, static_cast<float>(type));
}

std::int32_t btbtyp(const std::int32_t& h) {
  if (!block_address(h)) fatal("btbtyp", "Invalid address: %", {h});
  // Checks the range of the address and not the chain, so any word after a valid address is taken
  // as a type.
  return static_cast<std::int32_t>(rtab(h + 1));
}

std::int32_t typblc(const std::int32_t& g) {
  if (!block_address(g)) fatal("typblc", "Invalid address: %", {g});
  return static_cast<std::int32_t>(rtab(g + 1));
}

void chktpb(const std::int32_t& g, const std::int32_t& type) {
  const std::int32_t found = typblc(g);
  if (found != type) fatal("chktpb", "Bloc type % <> %", {found, type});
}

void libblc(const std::int32_t& h) {
  if (!block_address(h)) fatal("libblc", "Invalid address: %", {h});
  if (is_free_block(h)) return;
  const std::int32_t type = btbtyp(h);
  switch (type) {
    case 11: libsrv(h); break;
    case 13: libsrr(h); break;
    case 14: libarc(h); break;
    case 15: lbccmp(h); break;
    case 40: librep(h); break;
    default: fatal("libblc", "type % unknown @%", {type, h});
  }
}

void libsrv(const std::int32_t& h) {
  // A positive offset names a profile block owned by this surface. Zero or less means the curve is
  // held outside the heap and there is nothing to free.
  const auto rel = static_cast<std::int32_t>(rtab(h + 41));
  if (rel > 0) libcrb(h + rel);
  libpil(h);
}

void libsrr(const std::int32_t& h) {
  const auto rel1 = static_cast<std::int32_t>(rtab(h + 7));
  if (rel1 > 0) libcrb(h + rel1);
  // Freeing the first curve leaves h in use with its words intact, so the second offset can still
  // be read.
  const auto rel2 = static_cast<std::int32_t>(rtab(h + 8));
  if (rel2 > 0) libcrb(h + rel2);
  libpil(h);
}

void libcrb(const std::int32_t& h) {
  if (btbtyp(h) == 15) {
    lbccmp(h);
  } else {
    lbcsmp(h);
  }
}

void lbcsmp(const std::int32_t& h) {
  const std::int32_t type = btbtyp(h);
  switch (type) {
    case 14: libarc(h); break;
    case 27: libseg(h); break;
    default: fatal("lbcsmp", "Unknown simple curve type: %", {type});
  }
}

void libarc(const std::int32_t& h) {
  // There is no sign test, since read_arc gives every arc a frame above it. librep checks for type
  // 40 before it frees anything.
  librep(h + static_cast<std::int32_t>(rtab(h + 8)));
  libpil(h);
}

void libseg(const std::int32_t& h) { libpil(h); }

void librep(const std::int32_t& h) {
  chktpb(h, 40);
  libpil(h);
}

void lbccmp(const std::int32_t& h) {
  const auto n = static_cast<std::int32_t>(rtab(h + 4));
  for (std::int32_t k = 1; k <= n; ++k) {
    // Components take three words each, starting at h+5: the offset of component 1 is in h+5, that
    // of component 2 in h+8.
    const auto rel = static_cast<std::int32_t>(rtab(h + 3 * k + 2));
    if (rel <= 0) continue;  // a file curve
    const std::int32_t c = h + rel;
    if (btbtyp(c) == 15) fatal("lbccmp", "Composite curve @% in a composite curve @%", {k, h});
    lbcsmp(c);
  }
  libpil(h);
}

void ecrblc(const std::int32_t& channel, const std::int32_t& h) {
  const std::int32_t type = btbtyp(h);
  const std::int32_t size = image_size(h, type);
  std::int32_t p = 0;
  std::int32_t c = 0;
  get_link_magnitudes(h, p, c);
  // Checked before the first write, so a refused block leaves no partial image on the channel.
  if (size < 1 || size > c - h - 1) fatal("ecrblc", "No room for % words in block @%", {size, h});
  services::io_must(services::write_free(channel, {type}), channel);
  std::vector<services::Out> values;
  values.reserve(static_cast<std::size_t>(size));
  for (std::int32_t w = h + 1; w <= h + size; ++w) values.emplace_back(rtab(w));
  services::io_must(services::write_free(channel, values), channel);
}

void libloc(const std::int32_t& channel, const std::int32_t& h, const std::int32_t& type) {
  if (!chained_block(h)) fatal("libloc", "Invalid address: %", {h});
  std::int32_t size = 0;
  if (type == 15) {
    // The component count is the fourth value of the image's first line.
    float t = 0.0f;
    float u0 = 0.0f;
    float u1 = 0.0f;
    float count = 0.0f;
    services::io_must(services::read_free(channel, {t, u0, u1, count}), channel);
    // Steps back over the line just read, so that the full read below starts again from the type
    // value.
    services::io_must(services::channel_backspace(channel), channel);
    // The negated test also catches a NaN, and it keeps the conversion to an integer in range. A
    // count of 10000 gives 30004 words, more than any block holds, so the room check below stops
    // it.
    if (!(std::abs(count) < 10000.0f)) count = 10000.0f;
    size = 3 * static_cast<std::int32_t>(count) + 4;
  } else {
    size = block_size(type);
    if (size <= 0) fatal("libloc", "type % unknown @%", {type, h});
  }
  std::int32_t p = 0;
  std::int32_t c = 0;
  get_link_magnitudes(h, p, c);
  if (size < 1 || size > c - h - 1) fatal("libloc", "No room for % words in block @%", {size, h});
  // Values go to a buffer first, so the block is written only once the whole image has been read.
  std::vector<float> words(static_cast<std::size_t>(size), 0.0f);
  std::vector<services::In> targets;
  targets.reserve(words.size());
  for (float& w : words) targets.emplace_back(w);
  services::io_must(services::read_free(channel, targets), channel);
  for (std::int32_t k = 0; k < size; ++k) set_rtab(h + 1 + k, words[static_cast<std::size_t>(k)]);
  const float read = rtab(h + 1);
  if (read != static_cast<float>(type)) {
    fatal("libloc", "Expected type %, read %", {type, static_cast<std::int32_t>(read)});
  }
}

}  // namespace surface

namespace surface::heap {
void reset_for_tests() {
  // Zeroing word 0 makes the next allpil call inipil, and zeroing sizes[0] makes inifmt fill the
  // sizes again.
  surface::table().words.fill(0u);
  surface::table().sizes.fill(0);
}
}  // namespace surface::heap
