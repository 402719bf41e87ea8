// Record files: the same bytes opened as a sequential file (plain record
// values, then typed records of the descriptors the library uses) and as a
// direct file of a typed descriptor; a failed open is the reader's answer.
#include <cstring>
#include <string>

#include "records/recfile.h"
#include "records/recvalues.h"
#include "records/seqrec.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Reads one input file as a sequential record file and then as a direct file under three
// descriptors. Both walkers open it through a name brought to exactly 200 characters, padded with
// blanks or cut, and pass that length along. A failed open returns at once, so the next walk still
// gets its turn.
void open_name(std::string& name, const std::string& file) {
  name = file;
  name.resize(200, ' ');
}

// Reads forward until the first nonzero status or 200 records, then asks for records 1 to 59 by
// number on the same unit, wherever the first pass stopped.
void sequential(const std::string& file) {
  std::string name;
  open_name(name, file);
  std::int32_t unit = 0, status = 0;
  records::fbopens(unit, name.data(), static_cast<std::int32_t>(name.size()), 1, status);
  if (status != 0) return;
  for (int r = 0; r < 200; ++r) {
    std::int32_t st = 0;
    records::record_read_next(unit, st);
    if (st != 0) break;
    std::int32_t i = 0;
    float f = 0.0f;
    double d = 0.0;
    char field[32];
    std::int16_t w = 0;
    // The record's position alone picks the getters, not its content, so a value is often asked
    // for as a type it was not written with. Record 7, for example, gets a double and a short.
    switch (r % 5) {
      case 0: records::record_get_int(i); records::record_get_real(f); break;
      case 1: records::record_get_string(field, 32); break;
      case 2: records::record_get_double(d); records::record_get_short(w); break;
      case 3: records::record_get_chars(field, 32); break;
      default: {
        float v[12];
        records::record_get_reals(12, v);
        break;
      }
    }
  }
  for (std::int32_t n = 1; n < 60; ++n) {
    using namespace records;
    std::int32_t st = 0;
    char s = 0, k0 = 0, k1 = 0;
    char buf[300];
    std::int32_t v = 0, room = 0;
    // The outputs must match the descriptor in number, order and type: three single characters,
    // then the string. The status is cleared before each call so that one failure does not carry
    // into the next.
    record_read(unit, n, "001C 001C 001C 001S ", st, {out_char(s), out_char(k0), out_char(k1), out_string(buf, sizeof buf)});
    st = 0;
    record_read(unit, n, "001C 001C 001C 001I ", st, {out_char(s), out_char(k0), out_char(k1), out_int(v)});
    record_value_room(unit, n, room);
    st = 0;
    record_seek(unit, n, st);
  }
  (void)records::record_file_close(unit);
}

void direct(const std::string& file, const char* descriptor) {
  std::string name;
  open_name(name, file);
  std::int32_t unit = 0, status = 0;
  records::fbopend(unit, name.data(), static_cast<std::int32_t>(name.size()), 1, descriptor,
                   static_cast<std::int32_t>(std::strlen(descriptor)), status);
  if (status != 0) return;
  // Starts at 0, one below the first number used in the sequential walk, and a failed read moves
  // on to the next number instead of ending the loop.
  for (std::int32_t n = 0; n < 100; ++n) {
    std::int32_t st = 0;
    records::record_read_numbered(unit, n, st);
    if (st != 0) continue;
    // Sized for the widest descriptor, 15R; the same 15 reals are requested under 1R and 12R too.
    float v[15];
    records::record_get_reals(15, v);
  }
  (void)records::record_file_close(unit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = fuzz::tmp_file("in.kvl");
  return fuzz::run_files(data, size, {file}, [&] {
    sequential(file);
    direct(file, "15R");
    direct(file, "1R");
    direct(file, "12R");
  });
}
