// The keyed-file engine's own rules: text padding, numeric key digits, the
// room a put asks for, and the cache core's entry protocol.
#include "records/keyfile.h"

#include <gtest/gtest.h>

#include <string>

using namespace records::keyfile;
using services::Status;

namespace {

// The padded length is the next multiple of 80 above the text's length, never equal to it, so at
// least one fill byte follows the text: 79 gives 80, but 80 gives 160.
TEST(KeyedFilePadding, PaddedLengthsAndFill) {
  const struct {
    std::int32_t n;
    std::int32_t padded;
  } cases[] = {{0, 80}, {1, 80}, {79, 80}, {80, 160}, {159, 160}, {160, 240}, {239, 240}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(padded_length(c.n), c.padded);
    std::string out;
    ASSERT_EQ(pad_text(std::string(static_cast<std::size_t>(c.n), 'a'), out), Status::Ok);
    EXPECT_EQ(out, std::string(static_cast<std::size_t>(c.n), 'a') +
                       std::string(static_cast<std::size_t>(c.padded - c.n), '\x01'));
  }
  // Length 239 is the longest accepted. With 240 the next step would be 320, and the call answers
  // TooLong.
  std::string out = "unchanged";
  EXPECT_EQ(pad_text(std::string(240, 'a'), out), Status::TooLong);
  EXPECT_EQ(pad_text(std::string(100000, 'a'), out), Status::TooLong);
}

// A text slot asks for the padded length plus one length byte: 239 characters pad to 240 and need
// 241. The pair and entry-point slots ask for their fixed size, so the length 99 given for the
// pair changes nothing.
TEST(KeyedFilePadding, RoomAskedOfTheFreeRecordSearch) {
  const KeySlot text{{'P', 'J'}, "001C 002C 001S ", ValueKind::Text, 256};
  const KeySlot pair{{'C', 'B'}, "001C 002C 002I ", ValueKind::Pair, 8};
  const KeySlot entry{{'P', 'P'}, "003C 001I 004R ", ValueKind::EntryPoint, 20};
  EXPECT_EQ(room_for(text, 0), 81);
  EXPECT_EQ(room_for(text, 80), 161);
  EXPECT_EQ(room_for(text, 239), 241);
  EXPECT_EQ(room_for(pair, 99), 8);
  EXPECT_EQ(room_for(entry, 0), 20);
}

// Codes that differ by a multiple of 100 share their digits: 0 and 100 both give "00". Small codes
// keep a leading zero, as 7 gives "07".
TEST(KeyedFileKeys, NumericDigitsAreTheLastTwo) {
  const struct {
    std::int32_t code;
    const char* digits;
  } cases[] = {{0, "00"}, {7, "07"}, {31, "31"}, {99, "99"}, {100, "00"}, {232, "32"}, {20041, "41"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    char d[2];
    numeric_digits(c.code, d);
    EXPECT_EQ(std::string(d, 2), c.digits);
  }
}

CacheCore core_of(std::initializer_list<CacheEntry> entries) {
  CacheCore c;
  c.entries = entries;
  return c;
}

CacheEntry live(std::int32_t code, std::int32_t size) { return CacheEntry{code, size, -1, true, "v"}; }
CacheEntry free_entry(std::int32_t size) { return CacheEntry{-1, size, -1, false, ""}; }

// The record number counts from 1 and goes both in and out: the search starts after it. From 0 the
// first 101 is entry 1, from 1 it is entry 3, and from 3 nothing is left, which gives -23.
TEST(KeyedFileCache, FindFromAnIndex) {
  const CacheCore c = core_of({live(101, 81), live(105, 4), live(101, 81)});
  std::int32_t r = 0;
  c.find(r, 101);
  EXPECT_EQ(r, 1);
  c.find(r, 101);
  EXPECT_EQ(r, 3);
  c.find(r, 101);
  EXPECT_EQ(r, -23);
  r = -4;   // a negative record counts as 0
  c.find(r, 105);
  EXPECT_EQ(r, 2);
}

// Room also goes in and out, and comes back as the size of the entry found. For text, 81 skips the
// entry of 4 and takes the first that is large enough, 161. Room 0 asks for the largest, and 300
// fits nowhere, so both values become 0.
TEST(KeyedFileCache, FreeSearchFirstFitOrLargest) {
  const CacheCore c = core_of({free_entry(4), free_entry(161), live(101, 81), free_entry(241), free_entry(81)});
  std::int32_t room = 81;
  std::int32_t r = 0;
  c.free_search(true, false, room, r);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(room, 161);
  room = 81;
  c.free_search(false, false, room, r);   // not a text slot: the room must match
  EXPECT_EQ(r, 5);
  room = 0;
  c.free_search(true, false, room, r);
  EXPECT_EQ(r, 4);
  EXPECT_EQ(room, 241);
  room = 300;
  c.free_search(true, false, room, r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(room, 0);
}

// Removal checks the entry against the code: entry 2 holds 105, not 101, so it gives -33. A free
// entry gives 0 and a number past the end gives -25. A removed entry keeps its old code in state,
// and record 0 sets delete_first.
TEST(KeyedFileCache, RemoveAndTheDeleteFirstFlag) {
  CacheCore c = core_of({live(101, 81), live(105, 4), free_entry(81)});
  std::int32_t r = 2;
  c.remove(r, 101);
  EXPECT_EQ(r, -33);
  r = 3;
  c.remove(r, 101);
  EXPECT_EQ(r, 0);
  r = 4;
  c.remove(r, 101);
  EXPECT_EQ(r, -25);
  r = 1;
  c.remove(r, 101);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c.entries[0].code, -1);
  EXPECT_EQ(c.entries[0].state, 101);
  EXPECT_TRUE(c.modified);
  EXPECT_FALSE(c.delete_first);
  r = 0;
  c.remove(r, 105);
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(c.delete_first);
  std::int32_t size = 0;
  r = 0;
  c.value_size(r, size);
  EXPECT_EQ(size, 81);
  r = 9;
  c.value_size(r, size);
  EXPECT_EQ(size, -25);
  EXPECT_EQ(r, -25);
}

}  // namespace
