// Zone file and tool journal: every key read back from a damaged file,
// directly and through the caches, and one put that reuses a record (the
// update path reads the file's counts too). The first part of the input is
// zone.inf, the second outil1.inf.
#include <cstdint>
#include <string>

#include "records/journal.h"
#include "records/journalcache.h"
#include "records/zone.h"
#include "records/zonecache.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const std::int32_t kZoneKeys[] = {101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 5, 41, 99, 1234};
const std::int32_t kJournalKeys[] = {101, 102, 103, 104, 105, 106, 107, 5, 41, 99};

template <typename Get>
void walk(Get get) {
  char buf[300];
  std::int32_t record = 0;
  for (int n = 0; n < 100; ++n) {
    get(record, buf, static_cast<std::int32_t>(sizeof buf));
    if (record <= 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_files(data, size, {fuzz::zone_file("zone.inf"), fuzz::zone_file("outil1.inf")}, [&] {
    const std::int32_t tool = 1;
    for (std::int32_t key : kZoneKeys) {
      walk([&](std::int32_t& r, char* b, std::int32_t s) { (void)records::zone_get(r, key, b, s); });
    }
    for (std::int32_t key : kJournalKeys) {
      walk([&](std::int32_t& r, char* b, std::int32_t s) { (void)records::journal_get(tool, r, key, b, s); });
    }
    std::int32_t st = 0;
    records::zone_cache_load(st);
    for (std::int32_t key : kZoneKeys) {
      walk([&](std::int32_t& r, char* b, std::int32_t s) { (void)records::zone_cache_get(r, key, b, s); });
    }
    records::zone_cache_free(st);
    st = 0;
    records::journal_cache_load(tool, st);
    for (std::int32_t key : kJournalKeys) {
      walk([&](std::int32_t& r, char* b, std::int32_t s) { (void)records::journal_cache_get(r, key, b, s); });
    }
    records::journal_cache_free(st);
    std::int32_t record = -1;
    records::zone_put_c(record, 103, "comment");
    record = -1;
    records::journal_put_c(tool, record, 102, "value");
    records::journal_end();
    records::zone_end();
  });
}
