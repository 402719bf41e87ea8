/*
 * Assembles a record file in memory and hands it over as one string. Value calls append encoded
 * bytes to values_, a closing call moves them into records_ or free_block_, and bytes() puts the
 * header in front. Values must therefore be put before the call that closes them, and bytes()
 * leaves out whatever is still pending. Header overrides are only stored until bytes() runs, so
 * they may come before or after the records.
 */
#include "tests/support/record_builder.h"

#include <bit>
#include <stdexcept>

namespace testsupport {

RecordFileBuilder::RecordFileBuilder(ByteOrder order, bool sequential, bool typed)
    : order_(order), sequential_(sequential), typed_(typed) {}

RecordFileBuilder RecordFileBuilder::sequential(ByteOrder order, bool typed) {
  return RecordFileBuilder(order, true, typed);
}

RecordFileBuilder RecordFileBuilder::direct(std::string_view descriptor, std::int32_t record_length,
                                            ByteOrder order) {
  RecordFileBuilder b(order, false, !descriptor.empty());
  b.descriptor_ = std::string(descriptor);
  b.record_length_ = record_length;
  return b;
}

std::string RecordFileBuilder::word32(std::uint32_t v) const {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) {
    // The big-endian shift mirrors the little-endian one: 0x4C56524B comes out as 4B 52 56 4C when
    // Little and 4C 56 52 4B when Big.
    const int shift = order_ == ByteOrder::Little ? 8 * i : 8 * (3 - i);
    s[static_cast<std::size_t>(i)] = static_cast<char>((v >> shift) & 0xFFu);
  }
  return s;
}

std::string RecordFileBuilder::word16(std::uint16_t v) const {
  std::string s(2, '\0');
  const char lo = static_cast<char>(v & 0xFFu);
  const char hi = static_cast<char>(v >> 8);
  s[0] = order_ == ByteOrder::Little ? lo : hi;
  s[1] = order_ == ByteOrder::Little ? hi : lo;
  return s;
}

RecordFileBuilder& RecordFileBuilder::u8(std::uint8_t v) {
  values_.push_back(static_cast<char>(v));
  return *this;
}
RecordFileBuilder& RecordFileBuilder::i16(std::int16_t v) {
  values_ += word16(static_cast<std::uint16_t>(v));
  return *this;
}
RecordFileBuilder& RecordFileBuilder::i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
RecordFileBuilder& RecordFileBuilder::u32(std::uint32_t v) {
  values_ += word32(v);
  return *this;
}
RecordFileBuilder& RecordFileBuilder::f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
RecordFileBuilder& RecordFileBuilder::f64(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  const auto lo = static_cast<std::uint32_t>(bits);
  const auto hi = static_cast<std::uint32_t>(bits >> 32);
  // u32 orders the bytes within a half only, so the halves must swap too. 1.0 is
  // 0x3FF0000000000000, which ends in F0 3F when Little and starts with 3F F0 when Big.
  if (order_ == ByteOrder::Little) {
    u32(lo);
    u32(hi);
  } else {
    u32(hi);
    u32(lo);
  }
  return *this;
}
RecordFileBuilder& RecordFileBuilder::chars(std::string_view s) {
  values_ += s;
  return *this;
}
RecordFileBuilder& RecordFileBuilder::counted(std::string_view s) {
  // The length takes a single byte, so the text must be at most 255 characters.
  values_.push_back(static_cast<char>(s.size()));
  values_ += s;
  return *this;
}

RecordFileBuilder& RecordFileBuilder::end_record(std::string_view descriptor) {
  if (sequential_) {
    std::string body;
    if (typed_) {
      body += descriptor;
      body.push_back('\0');
    }
    body += values_;
    values_.clear();
    // last_body_ goes in by value before raw_record replaces it, which links each record to its
    // predecessor. A typed record with a one-character descriptor and one i32 has a body of 1 + 1
    // + 4 = 6 bytes, and the next record then carries 6 as its previous length. The body must fit
    // in an int16.
    return raw_record(static_cast<std::int16_t>(body.size()), last_body_, body);
  }
  // Direct records have no framing, so their offsets hold only if each has exactly record_length_
  // bytes. The descriptor argument is not used here.
  if (static_cast<std::int32_t>(values_.size()) != record_length_) {
    throw std::logic_error("direct record of the wrong length");
  }
  records_ += values_;
  values_.clear();
  ++records_count_;
  return *this;
}

RecordFileBuilder& RecordFileBuilder::raw_record(std::int16_t body_length, std::int16_t previous,
                                                 std::string_view body) {
  // Taken before the frame is appended, so it points at this record's own header. The 160 is the
  // file header: 24 bytes of words, 128 of title, 4 flags and 4 zeros.
  last_offset_ = 160 + static_cast<std::int32_t>(records_.size());
  records_ += word16(static_cast<std::uint16_t>(body_length));
  records_ += word16(static_cast<std::uint16_t>(previous));
  records_ += body;
  // Keeps the stated length, not body.size(), so a deliberately wrong length also reaches the next
  // end_record.
  last_body_ = body_length;
  ++records_count_;
  return *this;
}

RecordFileBuilder& RecordFileBuilder::end_free_block() {
  if (values_.size() > 128) throw std::logic_error("free block over 128 bytes");
  free_block_ = values_ + std::string(128 - values_.size(), '\0');
  values_.clear();
  return *this;
}

RecordFileBuilder& RecordFileBuilder::tag(std::uint32_t v) {
  tag_ = v;
  return *this;
}
RecordFileBuilder& RecordFileBuilder::end_word(std::int32_t v) {
  end_word_ = v;
  return *this;
}
RecordFileBuilder& RecordFileBuilder::first_word(std::int32_t v) {
  first_word_ = v;
  return *this;
}
RecordFileBuilder& RecordFileBuilder::count(std::int32_t v) {
  count_ = v;
  return *this;
}
RecordFileBuilder& RecordFileBuilder::header_byte(int offset, std::uint8_t v) {
  header_bytes_.emplace_back(offset, v);
  return *this;
}

std::string RecordFileBuilder::bytes() const {
  std::int32_t first = 160;
  std::int32_t end = 160;
  if (sequential_) {
    // The sequential end word is the offset of the last record's header, not the end of the file.
    end = records_count_ == 0 ? 160 : last_offset_;
  } else {
    // For direct files the first word is the offset of the free block, after the descriptor and
    // its zero byte. With a two-character descriptor and two 8-byte records, first is 160 + 2 + 1
    // = 163 and end is 163 + 128 + 16 = 307.
    first = typed_ ? 160 + static_cast<std::int32_t>(descriptor_.size()) + 1 : 160;
    end = first + 128 + records_count_ * record_length_;
  }
  std::string h;
  h += word32(tag_.value_or(0x4C56524Bu));
  h += word32(0xFFFFFFFFu);
  h += word32(static_cast<std::uint32_t>(end_word_.value_or(end)));
  h += word32(static_cast<std::uint32_t>(first_word_.value_or(first)));
  h += word32(static_cast<std::uint32_t>(count_.value_or(records_count_)));
  h += word32(0);
  h += std::string(128, '\0');
  h.push_back(1);
  h.push_back(1);
  h.push_back(sequential_ ? 1 : 0);
  h.push_back(typed_ ? 1 : 0);
  h += std::string(4, '\0');
  // Applied last, so these win over the computed header and the word overrides, and a later call
  // wins at the same offset. Offsets must lie in 0 to 159; the organisation flag, for example, is
  // at 154.
  for (const auto& [offset, v] : header_bytes_) h[static_cast<std::size_t>(offset)] = static_cast<char>(v);
  if (sequential_) return h + records_;
  std::string out = h;
  if (typed_) {
    out += descriptor_;
    out.push_back('\0');
  }
  return out + free_block_ + records_;
}

}  // namespace testsupport
