#include "calclib/partbase.h"

// Divisions: the part-base state, opening and closing, entity records, the
// companion bases, the encoded pairs and the accumulator, the boxes and the
// group operations. The settings of zone key 32 are in partbase_settings.cpp.
//
// (1) Every record-file call reports into the module's own status word, never
//     into a caller's variable: the record unit keeps a pointer to the status
//     of its last call, which must outlive the call.
// (2) Walks of a sequence stop at its end record, at the base's length and at
//     the first record that cannot be read, so a truncated or damaged base
//     ends the walk.

#include "calclib/maths.h"
#include "calclib/transfo.h"
#include "records/recfile.h"
#include "records/recvalues.h"
#include "services/console.h"
#include "services/expand.h"
#include "services/fichfuns.h"
#include "services/reperes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace calclib {

namespace {

constexpr std::int32_t kReadOnly = 1;
constexpr std::int32_t kCreate = 2;
// A new base gets this many records before its first entity: the header and eight zero records.
// kFirstEntity must stay one above it, because crepart numbers an entity by adding one to the
// record count.
constexpr std::int32_t kNewBaseRecords = 9;
constexpr std::int32_t kFirstEntity = 10;
// Integers from here up are split over two words by codatt. A float holds whole numbers exactly up
// to 16777216, so values below this limit fit one word without loss.
constexpr std::int32_t kPairLimit = 5000000;
constexpr std::int32_t kNameRoom = 512;
constexpr std::int32_t kCompanions = kLastCompanion - kFirstCompanion + 1;

// Descriptors as "(i2,1a)" writes them.
constexpr const char* kEntityDescriptor = "12R";
// The counts in the descriptors must agree with the number of reals passed to read_reals and
// write_reals: 3 for a point, 6 for a box.
constexpr const char* kPointDescriptor = " 3R";
constexpr const char* kBoxDescriptor = " 6R";

// Indexed by base number less kFirstCompanion, so the order of the names is the order of the base
// numbers.
constexpr const char* kCompanionFile[kCompanions] = {"basevisu.bas", "baseusib.bas", "baseusis.bas",
                                                      "baseface.bas", "basedim.bas"};

// The length is the number of the last record appended, kept in memory and ahead of the header
// until savlg runs. The open flag says that an opening was tried, not that it succeeded.
struct Companion {
  std::int32_t length = 0;
  std::int32_t unit = 0;
  std::int32_t open = 0;
};

// The mode is read only while a file is being opened, so changing it does not affect files already
// open. The accumulator holds minimum and maximum in turn for x, y and z.
struct PartBase {
  std::int32_t base_open = 0;
  std::int32_t base_unit = 0;
  std::int32_t record_count = 0;
  Companion comp[kCompanions];
  std::int32_t mode = kReadOnly;
  std::int32_t type1 = 0;
  std::int32_t type2 = 0;
  float acc[6] = {kAccumulatorMin, kAccumulatorMax, kAccumulatorMin,
                  kAccumulatorMax, kAccumulatorMin, kAccumulatorMax};
  // Status word of every record-file call (see (1)).
  std::int32_t io = 0;
};

// Allocated once and never freed, so the address of the io word stays valid for as long as the
// record unit may hold a pointer to it.
PartBase& state() {
  static PartBase* s = new PartBase;
  return *s;
}

bool is_companion(std::int32_t b) { return b >= kFirstCompanion && b <= kLastCompanion; }
// The last companion has no stored length: header word 12 is already taken by the second half of
// the pair that holds the length of base 10.
bool is_sequence_base(std::int32_t b) { return b >= kFirstCompanion && b < kLastCompanion; }
Companion& comp(std::int32_t b) { return state().comp[b - kFirstCompanion]; }

// "$KVLZONE/" and the file name, expanded; false when the expansion fails.
bool zone_name(const char* file, std::string& out) {
  const std::string src = std::string("$KVLZONE/") + file;
  // The expansion fills a blank-padded buffer, so the trailing blanks are cut off afterwards; a
  // result of blanks alone counts as a failure.
  std::string dst(kNameRoom, ' ');
  std::int32_t st = 0;
  services::expand_normalise_f(src.data(), static_cast<std::int32_t>(src.size()), dst.data(), kNameRoom, st);
  if (st != 0) return false;
  const std::size_t end = dst.find_last_not_of(' ');
  out = end == std::string::npos ? std::string() : dst.substr(0, end + 1);
  return !out.empty();
}

bool exists(const std::string& name) {
  std::int32_t flag = 0;
  services::fexist(name, flag);
  return flag == 1;
}

// Opens a direct file on the unit; 0 or the record-file code.
std::int32_t open_direct(std::int32_t& unit, const std::string& name, std::int32_t mode, const char* descriptor) {
  PartBase& s = state();
  s.io = 0;
  const auto name_len = static_cast<std::int32_t>(name.size());
  const auto desc_len = static_cast<std::int32_t>(std::strlen(descriptor));
  records::kfbopend(unit, name.data(), name_len, mode, descriptor, desc_len, s.io);
  return s.io;
}

// Reads n reals of record i on the unit; 0 or the record-file code.
std::int32_t read_reals(std::int32_t unit, std::int32_t i, std::int32_t n, float* out) {
  // The numbered read loads the record and the second call takes the values out of it, so out is
  // left unfilled when the read fails.
  PartBase& s = state();
  s.io = 0;
  records::record_read_numbered(unit, i, s.io);
  if (s.io == 0) records::record_get_reals(n, out);
  return s.io;
}

// Writes n reals as record i on the unit; 0 or the record-file code.
std::int32_t write_reals(std::int32_t unit, std::int32_t i, std::int32_t n, const float* values) {
  PartBase& s = state();
  s.io = 0;
  records::record_begin_numbered(unit, i, s.io);
  if (s.io == 0) records::record_put_reals(n, values);
  return s.io;
}

// Records the file of an open unit holds: reads stop there, since a read
// past them would leave the unit's failure code on every later read.
std::int32_t file_records(std::int32_t unit) {
  const std::int32_t n = records::record_file_count(unit);
  return n > 0 ? n : 0;
}

// Opens basepart.bas when it is not open; 0 when it is open afterwards.
std::int32_t ensure_base() {
  // The status is preset to 0 because ouvpart does not assign it on every path.
  if (state().base_open == 1) return 0;
  std::int32_t st = 0;
  ouvpart(st);
  return st;
}

// Closing does not store the length. Points appended since the last savlg are not counted when the
// base is opened again, since ouvcomp reloads the length from the header.
void close_companion(std::int32_t b, std::int32_t& status) {
  Companion& c = comp(b);
  status = 0;
  if (c.open == 0) return;
  records::record_file_close_f(c.unit, status);
  c.open = 0;
}

// Reads the entity and gives word k (1 to 12); false on failure.
bool entity_word(std::int32_t e, std::int32_t k, float& word, std::int32_t& status) {
  float rec[kEntityWords];
  if (k < 1 || k > kEntityWords) {
    status = 1;
    return false;
  }
  lipart(e, rec, status);
  if (status != 0) return false;
  word = rec[k - 1];
  return true;
}

void set_integer_word(std::int32_t e, std::int32_t k, std::int32_t v, std::int32_t& status) {
  ecatt(e, k, static_cast<float>(v), status);
}

// Goes through liatt, so word 10 comes back decoded from its pair. On failure v keeps the caller's
// value.
void get_integer_word(std::int32_t e, std::int32_t k, std::int32_t& v, std::int32_t& status) {
  std::int32_t iv = 0;
  float rv = 0.0f;
  liatt(e, k, iv, rv, status);
  if (status == 0) v = iv;
}

bool is_separator(float x, float z) { return x >= kSeparator || z >= kSeparator; }

// Maps a point of axis system g into the calculation frame and adds it.
void add_mapped(std::int32_t g, float x, float y, float z) {
  const float in[3] = {x, y, z};
  // Starts as the input point, so if the call leaves it unchanged the point is accumulated
  // unmapped.
  float out[3] = {x, y, z};
  std::int32_t st = 0;
  services::axis_point_to_calc_f(g, in, out, st);
  accpt(out[0], out[1], out[2]);
}

// Reads record i of a sequence base for a walk: false past the base's
// length or when the record cannot be read (see (2)).
bool walk_read(std::int32_t b, std::int32_t i, float* p) {
  // Both limits are needed: the length comes from a header that may claim more records than the
  // file holds, and a read past the file would spoil the later reads on the unit.
  if (i < 1 || i > comp(b).length || i > file_records(comp(b).unit)) return false;
  std::int32_t st = 0;
  lipbase(b, i, p[0], p[1], p[2], st);
  return st == 0;
}

// The entity records of the base for the queries: the header's word 1 truncated.
bool header_count(std::int32_t& count, std::int32_t& status) {
  float head[kEntityWords];
  lipart(1, head, status);
  if (status != 0) return false;
  count = trunc_int(head[0]);
  return true;
}

// Sets the value (word 7) or the state (word 3) of every readable entity of group g, then closes
// the entity and box bases. Mode 3 is set first so that a closed base is opened for writing, and
// it stays set afterwards.
void store_in_group(std::int32_t g, bool value, float v, std::int32_t s) {
  modpart(3);
  std::int32_t count = 0;
  std::int32_t st = 0;
  float rec[kEntityWords];
  lipart(1, rec, st);
  if (st != 0) return;
  count = state().record_count;
  for (std::int32_t e = kFirstEntity; e <= count; ++e) {
    lipart(e, rec, st);
    if (st != 0) break;   // a damaged base ends the pass
    // The group is the code in word 5 without its last three digits: code 12045 belongs to group
    // 12. Rounding comes before the division so that a stored 11999.999 still counts as 12000.
    if (round_int(rec[4]) / 1000 != g) continue;
    if (value) {
      ecval(e, v, st);
    } else {
      ecetat(e, s, st);
    }
  }
  ferbase();
  ferdim(st);
}

}  // namespace

// ---- opening and closing ------------------------------------------------------

void modpart(const std::int32_t& mode) { state().mode = mode; }

// Opens or creates the entity file, then brings the counters in line with it. A missing file is an
// error in read-only mode; in other modes it is created with its header.
void ouvpart(std::int32_t& status) {
  PartBase& s = state();
  // Leaves status as it was, so a caller must pass in 0 to recognise success.
  if (s.base_open == 1) return;
  std::string name;
  if (!zone_name("basepart.bas", name)) {
    status = 1;
    return;
  }
  const bool present = exists(name);
  std::int32_t st = 0;
  records::record_unit_free_f(s.base_unit, st);
  if (st != 0) {
    status = st;
    return;
  }
  s.type1 = 0;
  s.type2 = 0;
  if (!present) {
    s.record_count = kNewBaseRecords;
    if (s.mode == kReadOnly) {
      status = 1;
      return;
    }
    if (std::int32_t r = open_direct(s.base_unit, name, kCreate, kEntityDescriptor); r != 0) {
      status = r;
      return;
    }
    s.base_open = 1;
    // These writes go straight to write_reals and not through ecpart; the records are filled in
    // order and the header is then written over record 1.
    const float zeros[kEntityWords] = {};
    for (std::int32_t n = 1; n <= kNewBaseRecords; ++n) {
      if (std::int32_t r = write_reals(s.base_unit, n, kEntityWords, zeros); r != 0) {
        status = r;
        return;
      }
    }
    float head[kEntityWords] = {};
    // Word 1 of the header is the number of the last record, header included, not the number of
    // entities. It is 9 for an empty base, and the first crepart makes it 10.
    head[0] = static_cast<float>(kNewBaseRecords);
    status = write_reals(s.base_unit, 1, kEntityWords, head);
    return;
  }
  if (std::int32_t r = open_direct(s.base_unit, name, s.mode, kEntityDescriptor); r != 0) {
    status = r;
    return;
  }
  s.base_open = 1;
  s.record_count = 1;
  float rec[kEntityWords];
  if (std::int32_t r = read_reals(s.base_unit, 1, kEntityWords, rec); r != 0) {
    // No header: no entity can be reached, and every access reports the unit's code.
    s.record_count = 0;
    status = r;
    return;
  }
  // A count beyond the records the file holds is cut to them (see (2)).
  s.record_count = std::min(round_int(rec[0]), file_records(s.base_unit));
  // The type counts are rebuilt from the records rather than taken from header words 2 and 3. An
  // unreadable record ends the count, so later entities are not included.
  for (std::int32_t n = kFirstEntity; n <= s.record_count; ++n) {
    if (read_reals(s.base_unit, n, kEntityWords, rec) != 0) break;
    const std::int32_t type = round_int(rec[0]);
    if (type == 1) ++s.type1;
    if (type == 2) ++s.type2;
  }
  status = 0;
}

void ouvcomp(const std::int32_t& b, std::int32_t& status) {
  status = 0;
  if (!is_companion(b)) {
    status = 1;
    return;
  }
  PartBase& s = state();
  Companion& c = comp(b);
  if (c.open == 1) return;
  std::int32_t st = 0;
  records::record_unit_free_f(c.unit, st);
  if (st != 0) {
    status = st;
    return;
  }
  const char* descriptor = b == kLastCompanion ? kBoxDescriptor : kPointDescriptor;
  // Marked open from here on, whatever follows: later openings return 0 and
  // reads of a base that did not open report the record-file code.
  c.open = 1;
  std::string name;
  if (!zone_name(kCompanionFile[b - kFirstCompanion], name)) {
    status = 1;
    return;
  }
  if (!exists(name)) {
    if (s.mode == kReadOnly) {
      status = 1;
      return;
    }
    if (std::int32_t r = open_direct(c.unit, name, kCreate, descriptor); r != 0) {
      status = r;
      return;
    }
    if (is_sequence_base(b)) {
      c.length = 0;
      ajpoint(b, kSequenceEnd, kSequenceEnd, kSequenceEnd);
      savlg(b);
    }
    status = 0;
    return;
  }
  if (std::int32_t r = open_direct(c.unit, name, s.mode, descriptor); r != 0) {
    status = r;
    return;
  }
  if (is_sequence_base(b)) {
    std::int32_t len = 0;
    lientet(b, len, st);
    // A length beyond the records the base holds is cut to them (see (2)),
    // so that appending never leaps past the end of the file.
    c.length = st == 0 ? std::clamp(len, 0, file_records(c.unit)) : 0;
    // A last sequence left without its end record gets one (update mode
    // only); a last record that cannot be read is left alone.
    float p[3];
    if (walk_read(b, c.length, p) && p[0] != kSequenceEnd && s.mode != kReadOnly) {
      ajpoint(b, kSequenceEnd, kSequenceEnd, kSequenceEnd);
      savlg(b);
    }
  }
  status = 0;
}

void ouvvisu(std::int32_t& status) { ouvcomp(8, status); }
void ouvusib(std::int32_t& status) { ouvcomp(9, status); }
void ouvusis(std::int32_t& status) { ouvcomp(10, status); }
void ouvface(std::int32_t& status) { ouvcomp(11, status); }
void ouvdim(std::int32_t& status) { ouvcomp(12, status); }

void fervisu(std::int32_t& status) { close_companion(8, status); }
void ferusib(std::int32_t& status) { close_companion(9, status); }
void ferusis(std::int32_t& status) { close_companion(10, status); }
void ferface(std::int32_t& status) { close_companion(11, status); }
void ferdim(std::int32_t& status) { close_companion(12, status); }

// The counters stay in memory, but the next access through lipart or ecpart opens the file again
// and rebuilds them.
void ferbase() {
  PartBase& s = state();
  if (s.base_open == 0) return;
  records::record_file_close_f(s.base_unit, s.io);
  s.base_open = 0;
}

// Closes the companions and then the entity file. Lengths are not saved here, so savlg must have
// run for each sequence base that grew.
void fermpart() {
  std::int32_t st = 0;
  for (std::int32_t b = kFirstCompanion; b <= kLastCompanion; ++b) close_companion(b, st);
  ferbase();
}

// ---- entity records -----------------------------------------------------------

void lipart(const std::int32_t& n, float* rec, std::int32_t& status) {
  // Opens the base when needed, so callers can read an entity without opening anything first. The
  // record is filled only when status returns 0.
  if (std::int32_t r = ensure_base(); r != 0) {
    status = r;
    return;
  }
  PartBase& s = state();
  // Record 0 is the file's free block, not a record of the base.
  if (n < 1 || n > s.record_count) {
    status = 1;
    return;
  }
  status = read_reals(s.base_unit, n, kEntityWords, rec);
}

void ecpart(const std::int32_t& n, const float* rec, std::int32_t& status) {
  (void)ensure_base();
  PartBase& s = state();
  // Only existing records can be written, which is why crepart raises the count before it calls
  // this.
  if (n < 1 || n > s.record_count) {
    status = 1;
    return;
  }
  // The write's own status: a base that did not open, or opened read-only,
  // reports its code rather than 0.
  status = write_reals(s.base_unit, n, kEntityWords, rec);
}

// Appends an entity whose words are zero except for its type, and returns its number in n. Status
// starts at 1, which is what an unknown type returns.
void crepart(const std::int32_t& type, std::int32_t& n, std::int32_t& status) {
  status = 1;
  PartBase& s = state();
  if (s.base_open == 0) {
    modpart(3);
    std::int32_t st = 0;
    ouvpart(st);
    if (st != 0) {
      status = st;
      return;
    }
  }
  if (type != 1 && type != 2) {
    services::console_line("Unknown entity type");
    return;
  }
  ++s.record_count;
  if (type == 1) ++s.type1;
  if (type == 2) ++s.type2;
  n = s.record_count;
  float rec[kEntityWords] = {};
  rec[0] = static_cast<float>(type);
  std::int32_t st = 0;
  ecpart(n, rec, st);
  if (st != 0) {
    status = st;
    return;
  }
  float head[kEntityWords];
  // The header is read again and only words 1 to 3 are replaced, because the other words hold the
  // lengths of the sequence bases and must survive.
  lipart(1, head, st);
  if (st != 0) {
    status = st;
    return;
  }
  head[0] = static_cast<float>(s.record_count);
  head[1] = static_cast<float>(s.type1);
  head[2] = static_cast<float>(s.type2);
  ecpart(1, head, st);
  status = st;
}

void numpart(const std::int32_t& e, std::int32_t& n, std::int32_t& status) {
  status = 1;
  n = 0;
  status = ensure_base();
  if (status == 0) n = e;
}

// Gives word k both as a real and rounded to an integer. Word 10 is the exception: it is decoded
// together with word 12, and the real is returned as 0.
void liatt(const std::int32_t& e, const std::int32_t& k, std::int32_t& iv, float& rv, std::int32_t& status) {
  float rec[kEntityWords];
  if (k < 1 || k > kEntityWords) {
    status = 1;
    return;
  }
  lipart(e, rec, status);
  if (status != 0) return;
  if (k == 10) {
    decatt(rec[9], rec[11], iv);
    rv = 0.0f;
    return;
  }
  rv = rec[k - 1];
  iv = round_int(rv);
}

// Reads the record, changes one word and writes it back, so the other eleven are kept. Word 10 is
// only half of a pair; use ecpaire to store a pair.
void ecatt(const std::int32_t& e, const std::int32_t& k, const float& v, std::int32_t& status) {
  float rec[kEntityWords];
  if (k < 1 || k > kEntityWords) {
    status = 1;
    return;
  }
  lipart(e, rec, status);
  if (status != 0) return;
  rec[k - 1] = v;
  ecpart(e, rec, status);
}

// Both halves go out in one write, so the record never holds the new half of a pair beside an old
// one.
void ecpaire(const std::int32_t& e, const float& a, const float& c, std::int32_t& status) {
  float rec[kEntityWords];
  lipart(e, rec, status);
  if (status != 0) return;
  rec[9] = a;
  rec[11] = c;
  ecpart(e, rec, status);
}

// The header is read as record 1, so asking for word 10 gives the decoded length of base 10.
void lientet(const std::int32_t& k, std::int32_t& iv, std::int32_t& status) {
  float rv = 0.0f;
  liatt(1, k, iv, rv, status);
}

void ecetat(const std::int32_t& e, const std::int32_t& v, std::int32_t& status) { set_integer_word(e, 3, v, status); }
void lietat(const std::int32_t& e, std::int32_t& v, std::int32_t& status) { get_integer_word(e, 3, v, status); }
void ecatt4(const std::int32_t& e, const std::int32_t& v, std::int32_t& status) { set_integer_word(e, 4, v, status); }
void liatt4(const std::int32_t& e, std::int32_t& v, std::int32_t& status) { get_integer_word(e, 4, v, status); }
void eccode(const std::int32_t& e, const std::int32_t& v, std::int32_t& status) { set_integer_word(e, 5, v, status); }
void licode(const std::int32_t& e, std::int32_t& v, std::int32_t& status) { get_integer_word(e, 5, v, status); }
void ecatt6(const std::int32_t& e, const std::int32_t& v, std::int32_t& status) { set_integer_word(e, 6, v, status); }
void liatt6(const std::int32_t& e, std::int32_t& v, std::int32_t& status) { get_integer_word(e, 6, v, status); }

void ecval(const std::int32_t& e, const float& v, std::int32_t& status) { ecatt(e, 7, v, status); }

void lival(const std::int32_t& e, float& v, std::int32_t& status) {
  float word = 0.0f;
  if (entity_word(e, 7, word, status)) v = word;
}

void lideb8(const std::int32_t& e, std::int32_t& v, std::int32_t& status) { get_integer_word(e, 8, v, status); }
void lideb9(const std::int32_t& e, std::int32_t& v, std::int32_t& status) { get_integer_word(e, 9, v, status); }
void lideb10(const std::int32_t& e, std::int32_t& v, std::int32_t& status) { get_integer_word(e, 10, v, status); }
void lideb11(const std::int32_t& e, std::int32_t& v, std::int32_t& status) { get_integer_word(e, 11, v, status); }

// ---- companion bases ----------------------------------------------------------

void lgbase(const std::int32_t& b, std::int32_t& len) { len = is_sequence_base(b) ? comp(b).length : 0; }

void incbase(const std::int32_t& b, std::int32_t& len) {
  if (!is_sequence_base(b)) {
    len = 0;
    return;
  }
  // A base of 2^31 - 1 records has no next record.
  if (comp(b).length == std::numeric_limits<std::int32_t>::max()) {
    len = 0;
    return;
  }
  len = ++comp(b).length;
}

void unibase(const std::int32_t& b, std::int32_t& unit) { unit = is_companion(b) ? comp(b).unit : 0; }

void ajpoint(const std::int32_t& b, const float& x, const float& y, const float& z) {
  if (!is_sequence_base(b)) return;
  if (comp(b).open == 0) {
    std::int32_t st = 0;
    ouvcomp(b, st);
  }
  std::int32_t len = 0;
  incbase(b, len);
  if (len < 1) return;
  const float p[3] = {x, y, z};
  PartBase& s = state();
  s.io = 0;
  records::record_begin_numbered(comp(b).unit, len, s.io);
  if (s.io != 0) return;
  for (const float v : p) records::record_put_real(v);
}

void ajvisu(const float& x, const float& y, const float& z) { ajpoint(8, x, y, z); }
void ajusib(const float& x, const float& y, const float& z) { ajpoint(9, x, y, z); }
void ajusis(const float& x, const float& y, const float& z) { ajpoint(10, x, y, z); }
void ajface(const float& x, const float& y, const float& z) { ajpoint(11, x, y, z); }

// Starts a new sequence for entity e: closes the previous one with an end record and stores where
// the next point will go. With length 20, the end record is 21 and the entity receives 22.
void debseq(const std::int32_t& e, const std::int32_t& b, std::int32_t& status) {
  if (!is_sequence_base(b)) {
    status = 1;
    return;
  }
  ajpoint(b, kSequenceEnd, kSequenceEnd, kSequenceEnd);
  // Taken after ajpoint, which may have had to open the base and load its length, and which has
  // itself added a record.
  const std::int32_t first = comp(b).length + 1;
  if (b == 10) {
    float a = 0.0f;
    float c = 0.0f;
    codatt(first, a, c);
    // Base 10 keeps its start in words 10 and 12 as a pair; the other sequence bases use the
    // single word numbered like the base.
    ecpaire(e, a, c, status);
  } else {
    ecatt(e, b, static_cast<float>(first), status);
  }
}

void debvisu(const std::int32_t& e, std::int32_t& status) { debseq(e, 8, status); }
void debusib(const std::int32_t& e, std::int32_t& status) { debseq(e, 9, status); }
void debusis(const std::int32_t& e, std::int32_t& status) { debseq(e, 10, status); }
void debface(const std::int32_t& e, std::int32_t& status) { debseq(e, 11, status); }

// Writes the length into the header word numbered like the base, or into the pair 10 and 12 for
// base 10. Without it the appended points lie beyond the length that the next opening reads.
void savlg(const std::int32_t& b) {
  if (!is_sequence_base(b)) return;
  float head[kEntityWords];
  std::int32_t st = 0;
  lipart(1, head, st);
  if (st != 0) return;
  const std::int32_t len = comp(b).length;
  if (b == 10) {
    codatt(len, head[9], head[11]);
  } else {
    head[b - 1] = static_cast<float>(len);
  }
  ecpart(1, head, st);
}

void savvisu() { savlg(8); }
void savusib() { savlg(9); }
void savusis() { savlg(10); }
void savface() { savlg(11); }

// Does not open the base or compare i with its length; walk_read adds the length check. On failure
// x, y and z are left unchanged.
void lipbase(const std::int32_t& b, const std::int32_t& i, float& x, float& y, float& z, std::int32_t& status) {
  // Record 0 is the file's free block, not a point.
  if (!is_sequence_base(b) || i < 1) {
    status = 1;
    return;
  }
  float p[3];
  status = read_reals(comp(b).unit, i, 3, p);
  if (status != 0) return;
  x = p[0];
  y = p[1];
  z = p[2];
}

void livisu(const std::int32_t& i, float& x, float& y, float& z, std::int32_t& status) { lipbase(8, i, x, y, z, status); }
void liusib(const std::int32_t& i, float& x, float& y, float& z, std::int32_t& status) { lipbase(9, i, x, y, z, status); }
void liusis(const std::int32_t& i, float& x, float& y, float& z, std::int32_t& status) { lipbase(10, i, x, y, z, status); }
void liface(const std::int32_t& i, float& x, float& y, float& z, std::int32_t& status) { lipbase(11, i, x, y, z, status); }

void libox(const std::int32_t& e, float* box, std::int32_t& status) {
  ouvcomp(kLastCompanion, status);
  if (status != 0) return;
  if (e < 1) {
    status = 1;
    return;
  }
  status = read_reals(comp(kLastCompanion).unit, e, 6, box);
}

// Stores the box of entity e as record e of the box base, so both files share their numbering.
void ecbox(const std::int32_t& e, const float* box, std::int32_t& status) {
  ouvcomp(kLastCompanion, status);
  if (status != 0) return;
  if (e < 1) {
    status = 1;
    return;
  }
  // A first bound beyond kNoBox marks an entity without a box. Its state becomes 2, which leaves
  // it out of the queries that ask for state 1; the box is still written, and boitsel skips it by
  // the same test.
  if (std::abs(box[0]) > kNoBox) {
    std::int32_t st = 0;
    ecetat(e, 2, st);
  }
  status = write_reals(comp(kLastCompanion).unit, e, 6, box);
}

// ---- encoded pairs and the accumulator ----------------------------------------

void codatt(const std::int32_t& v, float& a, float& c) {
  // Splits v into thousands and remainder for large values, with the thousands negated as the mark
  // of a pair. 5000123 becomes a = -5000 and c = 123, while 4999999 stays whole in a with c = 0.
  const std::int32_t q = v / 1000;
  if (v < kPairLimit) {
    a = static_cast<float>(v);
    c = 0.0f;
  } else {
    a = static_cast<float>(-q);
    c = static_cast<float>(v - 1000 * q);
  }
}

void decatt(const float& a, const float& c, std::int32_t& v) {
  // The sign of a tells the two forms apart. For a = -5000 and c = 123 the result is 5000 * 1000 +
  // 123 = 5000123.
  if (a >= 0.0f) {
    v = trunc_int(a);
    return;
  }
  // Computed in 64 bits and saturated: a damaged pair gives no overflow.
  const std::int64_t big = static_cast<std::int64_t>(trunc_int(-a)) * 1000 + trunc_int(c);
  v = static_cast<std::int32_t>(std::clamp<std::int64_t>(big, std::numeric_limits<std::int32_t>::min(),
                                                          std::numeric_limits<std::int32_t>::max()));
}

// Must run before a new box is gathered, as accpt only ever widens the bounds.
void accraz() {
  float* a = state().acc;
  a[0] = kAccumulatorMin;
  a[1] = kAccumulatorMax;
  a[2] = kAccumulatorMin;
  a[3] = kAccumulatorMax;
  a[4] = kAccumulatorMin;
  a[5] = kAccumulatorMax;
}

void accpt(const float& x, const float& y, const float& z) {
  float* a = state().acc;
  const float p[3] = {x, y, z};
  for (int k = 0; k < 3; ++k) {
    // Two separate tests, not an else: the first point after accraz has to set both the minimum
    // and the maximum.
    if (p[k] < a[2 * k]) a[2 * k] = p[k];
    if (p[k] > a[2 * k + 1]) a[2 * k + 1] = p[k];
  }
}

void accbox(float* box) { std::copy(state().acc, state().acc + 6, box); }

// Adds the points of the entity's sequence in base 8 to the accumulator, starting at the record in
// word 8; 0 there means no sequence. Separator records are skipped and the end record stops the
// walk.
void boitvis(const std::int32_t& e, const std::int32_t& g) {
  std::int32_t st = 0;
  ouvcomp(8, st);
  float rec[kEntityWords];
  lipart(e, rec, st);
  if (st != 0) return;
  std::int32_t i = trunc_int(rec[7]);
  if (i == 0) return;
  float p[3];
  for (; walk_read(8, i, p); ++i) {
    if (p[0] == kSequenceEnd) break;
    if (is_separator(p[0], p[2])) continue;
    add_mapped(g, p[0], p[1], p[2]);
  }
}

// Walks the entity's faces in base 11 from the record in word 11. Each face opens with a kind
// record, and the kind decides how the points after it are counted.
void boitfac(const std::int32_t& e, const std::int32_t& g) {
  std::int32_t st = 0;
  ouvcomp(11, st);
  float rec[kEntityWords];
  lipart(e, rec, st);
  if (st != 0) return;
  std::int32_t i = trunc_int(rec[10]);
  if (i == 0) return;
  float p[3];
  // Every read moves i on by one and fails past the base's length, so the
  // counts read from the file cannot carry the walk beyond the base.
  auto point = [&](std::int32_t& at) {
    if (!walk_read(11, at, p)) return false;
    ++at;
    if (p[0] < kSeparator && p[2] < kSeparator) add_mapped(g, p[0], p[1], p[2]);
    return true;
  };
  while (walk_read(11, i, p)) {
    const std::int32_t kind = trunc_int(p[0]);
    if (kind == 99998) return;
    ++i;
    if (kind == 1) {
      if (!walk_read(11, i, p)) return;
      ++i;
      // Kind 1 is a grid of n by m points. With n = 4 and m = 3, twelve points follow the count
      // record, and the next kind record comes right after them.
      const std::int32_t n = trunc_int(p[0]);
      const std::int32_t m = trunc_int(p[1]);
      for (std::int32_t r = 0; r < m; ++r) {
        for (std::int32_t k = 0; k < n; ++k) {
          if (!point(i)) return;
        }
      }
    } else {
      // Other kinds are a list of runs, each a count and that many points, closed by a count of 0.
      // The counts 4, 3 and 0 therefore take ten records after the kind.
      for (;;) {
        if (!walk_read(11, i, p)) return;
        ++i;
        const std::int32_t count = trunc_int(p[0]);
        if (count == 0) break;
        for (std::int32_t k = 0; k < count; ++k) {
          if (!point(i)) return;
        }
      }
    }
  }
}

// ---- boxes and value range ----------------------------------------------------

void boitpart(const std::int32_t& mode, float* box, std::int32_t& status) {
  std::int32_t count = 0;
  if (!header_count(count, status)) {
    // No header: the empty box, never what an earlier query left behind.
    accraz();
    accbox(box);
    fermpart();
    return;
  }
  std::int32_t st = 0;
  ouvcomp(11, st);
  // Cleared after the openings and once for the whole pass, so the box covers all the entities
  // together. If none adds a point, the result is the cleared accumulator.
  accraz();
  constexpr std::int32_t cad = 1;
  float rec[kEntityWords];
  for (std::int32_t e = kFirstEntity; e <= count; ++e) {
    lipart(e, rec, st);
    if (st != 0) break;   // a damaged base ends the pass
    if (trunc_int(rec[2]) != 1) continue;
    // Mode 1 leaves out entities whose word 6 is 3; other modes keep them.
    if (mode == 1 && round_int(rec[5]) == 3) continue;
    boitvis(e, cad);
    boitfac(e, cad);
  }
  accbox(box);
  fermpart();
  status = 0;
}

void boitpart(const std::int32_t& mode, float* box) {
  std::int32_t status = 0;
  boitpart(mode, box, status);
}

// Box of a single entity whatever its state. Unlike boitpart it leaves the files open, so it can
// be called repeatedly without opening them each time.
void boitent(const std::int32_t& e, float* box) {
  constexpr std::int32_t cad = 1;
  accraz();
  boitvis(e, cad);
  boitfac(e, cad);
  accbox(box);
}

// Merges the stored boxes instead of walking the points. The box is set to the empty one first, so
// it is defined even when the header cannot be read.
void boitsel(const std::int32_t& mode, float* box) {
  const float empty[6] = {kEmptyBoxMin, kEmptyBoxMax, kEmptyBoxMin, kEmptyBoxMax, kEmptyBoxMin, kEmptyBoxMax};
  std::copy(empty, empty + 6, box);
  std::int32_t count = 0;
  std::int32_t st = 0;
  if (!header_count(count, st)) return;
  constexpr std::int32_t cad = 1;
  float rec[kEntityWords];
  for (std::int32_t e = kFirstEntity; e <= count; ++e) {
    lipart(e, rec, st);
    if (st != 0) break;
    if (round_int(rec[2]) != 1 || round_int(rec[7]) == 0) continue;
    if (mode == 1 && round_int(rec[5]) == 3) continue;
    float stored[6];
    libox(e, stored, st);
    // An entity whose box cannot be read or is marked as missing is passed over; it does not end
    // the pass.
    if (st != 0 || std::abs(stored[0]) > kNoBox) continue;
    float mapped[6];
    boitrep(stored, mapped, cad);
    for (int k = 0; k < 3; ++k) {
      box[2 * k] = std::min(box[2 * k], mapped[2 * k]);
      box[2 * k + 1] = std::max(box[2 * k + 1], mapped[2 * k + 1]);
    }
  }
  ferbase();
  ferdim(st);
}

// Range of word 7 over entities in state 1 that have a sequence in base 8 and whose word 6 is not
// 3. If none qualifies, vmin stays at 99999 and vmax at -99999, so vmin above vmax means no value
// was found.
void minmaxv(float& vmin, float& vmax) {
  vmin = 99999.0f;
  vmax = -99999.0f;
  std::int32_t st = 0;
  float rec[kEntityWords];
  lipart(1, rec, st);
  if (st != 0) return;
  ouvcomp(11, st);
  const std::int32_t count = state().record_count;
  for (std::int32_t e = kFirstEntity; e <= count; ++e) {
    lipart(e, rec, st);
    if (st != 0) break;
    if (round_int(rec[2]) != 1 || round_int(rec[5]) == 3 || round_int(rec[7]) == 0) continue;
    vmin = std::min(vmin, rec[6]);
    vmax = std::max(vmax, rec[6]);
  }
}

// ---- group operations ---------------------------------------------------------

void ecvalgr(const std::int32_t& g, const float& v) { store_in_group(g, true, v, 0); }
void ecetagr(const std::int32_t& g, const std::int32_t& s) { store_in_group(g, false, 0.0f, s); }
void etagr3(const std::int32_t& g) { ecetagr(g, 3); }
void etagr1(const std::int32_t& g) { ecetagr(g, 1); }

// Assigns in place, so the address of the status word does not change. It closes no file; call
// fermpart first if bases are open.
void partbase::reset_for_tests() { state() = PartBase{}; }

}  // namespace calclib
