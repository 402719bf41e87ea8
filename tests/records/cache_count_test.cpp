// A record count in the header of a keyed file that its records do not back:
// the cache load fails as for a file cut short, whatever the count, and never
// sizes its table from the count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "records/journalcache.h"
#include "records/zonecache.h"
#include "tests/records/keyed_fixture.h"

namespace {

using testsupport::RecordFileBuilder;
using testsupport::text_value;

class CacheCount : public testsupport::KeyedTest {};

TEST_F(CacheCount, ACountPastTheRecordsFailsAsAShortFileDoes) {
  auto zone_with_count = [](std::int32_t count) {
    return RecordFileBuilder::sequential()
        .chars(" PJ").chars(text_value("project", 80)).end_record("001C 002C 001S ")
        .chars(" CN").i32(7).end_record("001C 002C 001I ")
        .count(count)
        .bytes();
  };
  std::int32_t short_file = 0;
  {
    testsupport::write_file(zone_path(), zone_with_count(3));
    records::zone_cache_load(short_file);
    records::zonecache::reset_for_tests();
    records::zone::reset_for_tests();
    records::recfile::reset_for_tests();
  }
  ASSERT_NE(short_file, 0);
  for (std::int32_t count : {2147483647, 40000000, -5}) {
    SCOPED_TRACE(count);
    const std::string bytes = zone_with_count(count);
    testsupport::write_file(zone_path(), bytes);
    std::int32_t status = 0;
    records::zone_cache_load(status);
    EXPECT_EQ(status, short_file);
    EXPECT_FALSE(records::zonecache::valid());
    EXPECT_EQ(testsupport::read_file(zone_path()), bytes);
    records::zonecache::reset_for_tests();
    records::zone::reset_for_tests();
    records::recfile::reset_for_tests();
  }
}

}  // namespace
