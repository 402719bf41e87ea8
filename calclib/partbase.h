// The part base: the part's entity model in the zone directory, read by the
// programs and built by the host.
//
// Files (direct record files of reals in $KVLZONE):
//   basepart.bas  "12R"  record 1 header, 2 settings, 3-9 reserved, 10.. entities
//   8  basevisu.bas " 3R" visualisation points     9  baseusib.bas " 3R" points
//   10 baseusis.bas " 3R" points                   11 baseface.bas " 3R" face pieces
//   12 basedim.bas  " 6R" the box of entity e in record e
// Header words: 1 record count, 2 and 3 the type-1 and type-2 counts, 8, 9,
// 11 the lengths of bases 8, 9, 11, 10 and 12 the length of base 10 as an
// encoded pair. Entity words: 1 type, 3 state, 4 and 6 attributes, 5 code
// (div 1000 the group), 7 a value, 8, 9, 11 the first record of the
// entity's sequence in bases 8, 9, 11, 10 and 12 that of base 10 (a pair).
// Point sequences (bases 8-10) run up to the next record whose x is 99998;
// a record with x or z of at least 90000 is a pen-up separator. Piece
// sequences (base 11) are grids (kind 1: n, m, then m rows of n points) and
// counted polylines (any other kind: count records, 0 ends), up to a kind
// record of 99998.
//
// Status values: 0 done; 1 a record beyond the record count, a base missing
// in read-only mode, or an argument out of range; a negative record-file code.
// Integers stored as reals are read back rounded (half away from zero).
//
// The open mode starts read-only (1); `modpart` alone changes it. Nothing
// here creates a file in read-only mode.
#pragma once

#include <cstdint>

namespace calclib {

/// First and last companion base numbers.
inline constexpr std::int32_t kFirstCompanion = 8;
inline constexpr std::int32_t kLastCompanion = 12;
/// x of the record that ends a point or piece sequence.
inline constexpr float kSequenceEnd = 99998.0f;
/// x or z from which a sequence record is a separator, not a point.
inline constexpr float kSeparator = 90000.0f;
/// |xmin| above which a stored box means "no box".
inline constexpr float kNoBox = 90000.0f;
/// The accumulator after `accraz`: the empty box that points widen.
inline constexpr float kAccumulatorMin = 9999999.0f;
inline constexpr float kAccumulatorMax = -9999999.0f;
/// Words of an entity record.
inline constexpr std::int32_t kEntityWords = 12;

// ---- opening and closing ------------------------------------------------

/// Sets the open mode of later openings: 1 read-only, 3 update.
void modpart(const std::int32_t& mode);
/// Opens basepart.bas (created with 9 records in update mode); nothing when open.
void ouvpart(std::int32_t& status);
/// Opens companion base b (8 to 12), created in update mode when missing.
void ouvcomp(const std::int32_t& b, std::int32_t& status);
void ouvvisu(std::int32_t& status);
void ouvusib(std::int32_t& status);
void ouvusis(std::int32_t& status);
void ouvface(std::int32_t& status);
void ouvdim(std::int32_t& status);
/// Close companion base 8, 9, 10, 11 or 12 when it is marked open.
void fervisu(std::int32_t& status);
void ferusib(std::int32_t& status);
void ferusis(std::int32_t& status);
void ferface(std::int32_t& status);
void ferdim(std::int32_t& status);
/// Closes basepart.bas when open.
void ferbase();
/// Closes bases 8 to 12, then basepart.bas.
void fermpart();

// ---- entity records -----------------------------------------------------

/// Reads record n of basepart.bas (12 reals), opening the base when needed.
void lipart(const std::int32_t& n, float* rec, std::int32_t& status);
/// Writes record n of basepart.bas (n up to the record count).
void ecpart(const std::int32_t& n, const float* rec, std::int32_t& status);
/// Appends an entity of type 1 or 2 (words 2 to 12 zero) and updates the header.
void crepart(const std::int32_t& type, std::int32_t& n, std::int32_t& status);
/// Record number of entity e, opening the base first (n 0 when it cannot be opened).
void numpart(const std::int32_t& e, std::int32_t& n, std::int32_t& status);
/// Word k of entity e as a real and rounded; k = 10 gives the decoded pair of words 10 and 12.
void liatt(const std::int32_t& e, const std::int32_t& k, std::int32_t& iv, float& rv, std::int32_t& status);
/// Sets word k of entity e.
void ecatt(const std::int32_t& e, const std::int32_t& k, const float& v, std::int32_t& status);
/// Sets words 10 and 12 of entity e (an encoded pair).
void ecpaire(const std::int32_t& e, const float& a, const float& c, std::int32_t& status);
/// Header word k rounded (k = 10: the decoded pair of words 10 and 12).
void lientet(const std::int32_t& k, std::int32_t& iv, std::int32_t& status);
/// State of entity e (word 3).
void ecetat(const std::int32_t& e, const std::int32_t& v, std::int32_t& status);
void lietat(const std::int32_t& e, std::int32_t& v, std::int32_t& status);
/// Integer attribute of word 4.
void ecatt4(const std::int32_t& e, const std::int32_t& v, std::int32_t& status);
void liatt4(const std::int32_t& e, std::int32_t& v, std::int32_t& status);
/// Code of entity e (word 5; div 1000 its group).
void eccode(const std::int32_t& e, const std::int32_t& v, std::int32_t& status);
void licode(const std::int32_t& e, std::int32_t& v, std::int32_t& status);
/// Integer attribute of word 6 (3 leaves the entity out of the mode-1 queries).
void ecatt6(const std::int32_t& e, const std::int32_t& v, std::int32_t& status);
void liatt6(const std::int32_t& e, std::int32_t& v, std::int32_t& status);
/// Real value of word 7.
void ecval(const std::int32_t& e, const float& v, std::int32_t& status);
void lival(const std::int32_t& e, float& v, std::int32_t& status);
/// First record of entity e's sequence in base 8, 9, 10 (decoded pair) or 11.
void lideb8(const std::int32_t& e, std::int32_t& v, std::int32_t& status);
void lideb9(const std::int32_t& e, std::int32_t& v, std::int32_t& status);
void lideb10(const std::int32_t& e, std::int32_t& v, std::int32_t& status);
void lideb11(const std::int32_t& e, std::int32_t& v, std::int32_t& status);

// ---- companion bases ----------------------------------------------------

/// Current length of base b (8 to 11; 0 for any other b).
void lgbase(const std::int32_t& b, std::int32_t& len);
/// Adds 1 to the length of base b and gives the new length.
void incbase(const std::int32_t& b, std::int32_t& len);
/// Record unit of base b (8 to 12; 0 for any other b).
void unibase(const std::int32_t& b, std::int32_t& unit);
/// Appends a point record to base b (8 to 11), opening it when needed.
void ajpoint(const std::int32_t& b, const float& x, const float& y, const float& z);
void ajvisu(const float& x, const float& y, const float& z);
void ajusib(const float& x, const float& y, const float& z);
void ajusis(const float& x, const float& y, const float& z);
void ajface(const float& x, const float& y, const float& z);
/// Starts a sequence of entity e in base b: an end record, then the entity
/// points at the record after it.
void debseq(const std::int32_t& e, const std::int32_t& b, std::int32_t& status);
void debvisu(const std::int32_t& e, std::int32_t& status);
void debusib(const std::int32_t& e, std::int32_t& status);
void debusis(const std::int32_t& e, std::int32_t& status);
void debface(const std::int32_t& e, std::int32_t& status);
/// Stores the length of base b in the header.
void savlg(const std::int32_t& b);
void savvisu();
void savusib();
void savusis();
void savface();
/// Reads record i of base b, which must be open.
void lipbase(const std::int32_t& b, const std::int32_t& i, float& x, float& y, float& z, std::int32_t& status);
void livisu(const std::int32_t& i, float& x, float& y, float& z, std::int32_t& status);
void liusib(const std::int32_t& i, float& x, float& y, float& z, std::int32_t& status);
void liusis(const std::int32_t& i, float& x, float& y, float& z, std::int32_t& status);
void liface(const std::int32_t& i, float& x, float& y, float& z, std::int32_t& status);
/// Stored box of entity e (6 reals), opening base 12 when needed.
void libox(const std::int32_t& e, float* box, std::int32_t& status);
/// Stores the box of entity e; a box without extent (|xmin| > 90000) sets its state to 2.
void ecbox(const std::int32_t& e, const float* box, std::int32_t& status);

// ---- queries and group operations ---------------------------------------

/// Box in the calculation frame of the points of the selected entities (mode
/// 1 leaves out those whose word 6 is 3); closes every base. A header that
/// cannot be read gives the empty accumulator box and its status; otherwise
/// status 0 (the box stays empty when no point was found).
void boitpart(const std::int32_t& mode, float* box, std::int32_t& status);
/// The same without the status.
void boitpart(const std::int32_t& mode, float* box);
/// Box in the calculation frame of the points of entity e; the bases stay open.
void boitent(const std::int32_t& e, float* box);
/// Box in the calculation frame of the stored boxes of the selected entities;
/// closes basepart.bas and base 12.
void boitsel(const std::int32_t& mode, float* box);
/// Range of word 7 over the selected entities (99999 and -99999 when none).
void minmaxv(float& vmin, float& vmax);
/// Sets word 7 of every entity of group g.
void ecvalgr(const std::int32_t& g, const float& v);
/// Sets the state of every entity of group g.
void ecetagr(const std::int32_t& g, const std::int32_t& s);
/// State 3, and state 1, for every entity of group g.
void etagr3(const std::int32_t& g);
void etagr1(const std::int32_t& g);
/// The part-base settings from zone key 32 and record 2 of the base.
void liregl(std::int32_t& a, std::int32_t& b, std::int32_t& c, std::int32_t& d);
/// Stores the part-base settings in zone key 32 and record 2 of the base.
void ecregl(const std::int32_t& a, const std::int32_t& b, const std::int32_t& c, const std::int32_t& d);
/// An integer as an encoded pair: (v, 0) below 5000000, else (-(v div 1000), v mod 1000).
void codatt(const std::int32_t& v, float& a, float& c);
/// The integer of an encoded pair.
void decatt(const float& a, const float& c, std::int32_t& v);
/// Resets the box accumulator to the empty box.
void accraz();
/// Widens the accumulator to hold the point.
void accpt(const float& x, const float& y, const float& z);
/// Copies the accumulator (6 floats).
void accbox(float* box);
/// Adds the base-8 points of entity e, mapped from axis system g, to the accumulator.
void boitvis(const std::int32_t& e, const std::int32_t& g);
/// Adds the base-11 piece points of entity e, mapped from axis system g, to the accumulator.
void boitfac(const std::int32_t& e, const std::int32_t& g);

namespace partbase {
/// Test only: forgets the state (units are not closed) and the accumulator.
void reset_for_tests();
}  // namespace partbase

}  // namespace calclib
