// The block heap of the surface model: one fixed table of 5001 words that
// holds every surface, curve and frame read, as typed blocks.
//
// Word 0 is the initialised flag (0.0, then 1.0). Words 1 to 5000 form a
// doubly linked chain of blocks; a block is named by the number of its header
// word. The header packs two signed 16-bit links: the previous block (low
// half, kept non-negative) and the next block (high half, positive for a free
// block, negative for a block in use). The data words of block h are h+1 up to
// the word before the next header. The sentinel at 5000 is in use with next
// link 0. Data words are single floats; a surface's attribute word (h+2) is
// kept as raw bits, so every word is stored as 4 bytes and read either way.
//
// A typed block holds its type in word h+1: 11 surface of revolution (41
// words), 13 ruled surface (10), 14 arc (8), 27 segment (9), 40 frame (13) and
// 15 composite curve (3n + 4 for n components, sized by its reader).
#pragma once

#include <cstdint>

namespace surface {

/// Number of the last word of the heap (the sentinel's address).
inline constexpr std::int32_t kHeapLast = 5000;
/// Largest block the heap can give (data words 2 to 4999 of block 1).
inline constexpr std::int32_t kHeapLargest = 4998;

// ---- words ------------------------------------------------------------------

/// Word i (0 to 5000) as a float; an index outside the table is fatal.
float rtab(std::int32_t i);
/// Stores a float into word i.
void set_rtab(std::int32_t i, float v);
/// Word i as its raw 4 bytes (attribute words).
std::uint32_t rtab_bits(std::int32_t i);
/// Stores raw bits into word i.
void set_rtab_bits(std::int32_t i, std::uint32_t bits);

// ---- heap -------------------------------------------------------------------

/// Empties the heap: block 1 free up to the sentinel at 5000; word 0 = 1.0.
void inipil();
/// Allocates a block of at least n data words (up to 3 more when the rest
/// would be too small to make a block); h = its address, or 0 when no free
/// block is large enough or n is negative. Initialises the heap when needed.
void allpil(const std::int32_t& n, std::int32_t& h);
/// Frees block h and merges it with free neighbours. An address that is not
/// a block of the chain is fatal (routine "libpil").
void libpil(const std::int32_t& h);
/// Merges two adjacent blocks into the lower one; stops with the line
/// "CATBLC - blocs <i> <j> non-contiguous" when they are not adjacent.
void CATBLC(const std::int32_t& i, const std::int32_t& j);

// Link access of the heap: the raw links of a header, their magnitudes, the
// free test, and the two setters.
void get_links(std::int32_t h, std::int32_t& prev, std::int32_t& next);
void get_link_magnitudes(std::int32_t h, std::int32_t& prev, std::int32_t& next);
bool is_free_block(std::int32_t h);
void set_block_state(std::int32_t h, bool free);
void set_links(std::int32_t h, std::int32_t prev, std::int32_t next);

/// Prints the chain on the console under the title; a title beginning with
/// "*" prints one line per block and no separators or words.
void dmppil(const char* title, std::int32_t title_len);
/// Short dump (title "* dbx").
void dmpcrt();
/// Full dump (title "dbx").
void dmpful();
/// Prints one block: its line and, when it is in use, its words.
void dmpblc(const std::int32_t& h);

// ---- typed blocks -----------------------------------------------------------

/// Fills the table of block sizes by type when it is not filled yet.
void inifmt();
/// Data words of a block of the type (0 for a type the table does not size).
std::int32_t block_size(std::int32_t type);
/// Allocates a block of the type's size, writes the type into word h+1.
/// No room is fatal ("Not enough memory for type % (%)"), so is a type the
/// size table does not size ("Type % cannot be allocated").
void alltyp(const std::int32_t& type, std::int32_t& h);
/// The type of block h; an address outside 1..4999 is fatal.
std::int32_t btbtyp(const std::int32_t& h);
/// The type stored in the word after heap word g.
std::int32_t typblc(const std::int32_t& g);
/// Stops ("Bloc type % <> %") unless the block at g has the type.
void chktpb(const std::int32_t& g, const std::int32_t& type);

/// Frees a surface, curve or frame block with every block it owns; nothing
/// when it is already free.
void libblc(const std::int32_t& h);
/// Frees a curve block of any type.
void libcrb(const std::int32_t& h);
/// Frees an arc or a segment.
void lbcsmp(const std::int32_t& h);
/// Frees a composite curve and its heap components.
void lbccmp(const std::int32_t& h);
/// Frees a surface of revolution and its profile.
void libsrv(const std::int32_t& h);
/// Frees a ruled surface and its two curves.
void libsrr(const std::int32_t& h);
/// Frees an arc and its frame.
void libarc(const std::int32_t& h);
/// Frees a segment.
void libseg(const std::int32_t& h);
/// Frees a frame.
void librep(const std::int32_t& h);

/// Writes the image of block h on a text channel: its type on one
/// free-format line, then its data words as reals.
void ecrblc(const std::int32_t& channel, const std::int32_t& h);
/// Reads the data words of a block image (whose type line the caller has
/// read) into block h, already allocated, and checks its type.
void libloc(const std::int32_t& channel, const std::int32_t& h, const std::int32_t& type);

}  // namespace surface

namespace surface::heap {
/// Test only: the heap back to its uninitialised state, the size table empty.
void reset_for_tests();
}  // namespace surface::heap
