// Record files written byte by byte from the format, in either byte order,
// for tests of the record-file reader and writer (never through them).
//
// Header: tag "KRVL" (0x4C56524B), -1, end word, first word, count, 0, 128
// zero bytes of title, 1, 1, organisation (1 sequential, 0 direct), typed,
// closed-at-exit, 3 bytes of padding. Sequential records: int16 body length,
// int16 previous body length, body (typed: descriptor, zero byte, values).
// Direct: descriptor and a zero byte (typed), 128-byte free block, records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

enum class ByteOrder { Little, Big };

class RecordFileBuilder {
 public:
  /// A sequential file, typed unless said otherwise.
  static RecordFileBuilder sequential(ByteOrder order = ByteOrder::Little, bool typed = true);
  /// A direct file with its normalised descriptor (empty: untyped) and record length.
  static RecordFileBuilder direct(std::string_view descriptor, std::int32_t record_length,
                                  ByteOrder order = ByteOrder::Little);

  // Values of the record being built, in the file's byte order.
  RecordFileBuilder& u8(std::uint8_t v);
  RecordFileBuilder& i16(std::int16_t v);
  RecordFileBuilder& i32(std::int32_t v);
  RecordFileBuilder& u32(std::uint32_t v);
  RecordFileBuilder& f32(float v);
  RecordFileBuilder& f64(double v);
  /// Characters as they stand (C values).
  RecordFileBuilder& chars(std::string_view s);
  /// Counted string: length byte and characters (S value).
  RecordFileBuilder& counted(std::string_view s);

  /// Sequential: ends the record; a typed one carries the descriptor text and
  /// a zero byte before the values. Direct: the values become the next record.
  RecordFileBuilder& end_record(std::string_view descriptor = {});
  /// Sequential record with the given lengths and body bytes, as they stand.
  RecordFileBuilder& raw_record(std::int16_t body_length, std::int16_t previous, std::string_view body);
  /// Direct: the values put so far become the free block (zero-filled to 128).
  RecordFileBuilder& end_free_block();

  // Overrides of the computed header.
  RecordFileBuilder& tag(std::uint32_t v);
  RecordFileBuilder& end_word(std::int32_t v);
  RecordFileBuilder& first_word(std::int32_t v);
  RecordFileBuilder& count(std::int32_t v);
  RecordFileBuilder& header_byte(int offset, std::uint8_t v);

  /// The whole file.
  std::string bytes() const;

  /// The same words in the file's byte order (for expected values).
  std::string word32(std::uint32_t v) const;
  std::string word16(std::uint16_t v) const;

 private:
  RecordFileBuilder(ByteOrder order, bool sequential, bool typed);

  ByteOrder order_;
  bool sequential_;
  bool typed_;
  std::string descriptor_;
  std::int32_t record_length_ = 0;
  std::string values_;
  std::string records_;           // sequential: framed records; direct: records
  std::int32_t records_count_ = 0;
  std::int32_t last_offset_ = 160;  // sequential: offset of the last record's header
  std::int16_t last_body_ = 0;
  std::string free_block_ = std::string(128, '\0');
  std::optional<std::uint32_t> tag_;
  std::optional<std::int32_t> end_word_, first_word_, count_;
  std::vector<std::pair<int, std::uint8_t>> header_bytes_;
};

}  // namespace testsupport
