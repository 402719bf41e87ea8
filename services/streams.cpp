// The text streams module: the table of 100 slots, opening by mode, line
// reads and writes, closing.
//
// Reads go through a read-ahead buffer, but a stream behaves as if it read
// one byte at a time: before a write the unread part of the buffer is given
// back to the file (the offset moves back), so a write lands right after the
// last byte a read returned, and a read after a write starts where the file
// offset is.
#include "services/streams.h"

#include "services/channels.h"
#include "services/field.h"
#include "services/platform.h"
#include "services/status.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace services {

namespace {

constexpr std::size_t kReadAhead = 4096;

struct Stream {
  os::File file;
  std::array<char, kReadAhead> ahead;
  std::size_t pos = 0;  // next unread byte of `ahead`
  std::size_t len = 0;  // bytes held in `ahead`
};

struct StreamTable {
  std::array<std::unique_ptr<Stream>, kStreamSlots> slots;
};

StreamTable& table() {
  static StreamTable* t = new StreamTable;
  return *t;
}

Stream* stream_at(std::int32_t slot) {
  if (slot < 0 || slot >= kStreamSlots) return nullptr;
  return table().slots[static_cast<std::size_t>(slot)].get();
}

// One byte of the stream; false when the read fails (end of file or error).
bool next_byte(Stream& s, char& c) {
  if (s.pos == s.len) {
    std::size_t got = 0;
    s.pos = s.len = 0;
    if (os::read_file(s.file, s.ahead.data(), s.ahead.size(), got) || got == 0) return false;
    s.len = got;
  }
  c = s.ahead[s.pos++];
  return true;
}

// Moves the file offset back over the bytes read ahead but not returned.
bool give_back_read_ahead(Stream& s) {
  const std::size_t unread = s.len - s.pos;
  s.pos = s.len = 0;
  if (unread == 0) return true;
  std::int64_t at = 0;
  return !os::seek_file(s.file, -static_cast<std::int64_t>(unread), os::Whence::Current, at);
}

// Reads one line into buf[0 .. size-2] and terminates it; `n` is its length.
Status read_line(Stream& s, char* buf, std::size_t size, std::size_t& n) {
  const std::size_t cap = size - 1;
  bool line_feed = false;
  bool failed = false;
  n = 0;
  while (n < cap) {
    char c;
    if (!next_byte(s, c)) {
      failed = true;
      break;
    }
    buf[n++] = c;
    if (c == '\n') {
      line_feed = true;
      break;
    }
  }
  Status st = Status::Ok;
  if (!line_feed && !failed) {
    st = Status::TooLong;  // cut: the rest of the line stays in the stream
  } else if (n == 0) {
    st = Status::EndOfFile;
  } else if (!line_feed) {
    st = Status::ReadError;  // last line without a line end
  }
  if (line_feed) --n;
  while (n > 0 && buf[n - 1] == '\r') --n;
  buf[n] = '\0';
  return st;
}

Status write_line(Stream& s, std::string_view text) {
  if (!give_back_read_ahead(s)) return Status::WriteError;
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");
  if (os::write_file(s.file, line.data(), line.size())) return Status::WriteError;
  return Status::Ok;
}

Status open_stream(std::string_view name, std::int32_t mode, std::int32_t& slot) {
  slot = -1;
  const std::int64_t m = mode < 0 ? -static_cast<std::int64_t>(mode) : mode;
  if (m >= 4) return Status::BadMode;
  StreamTable& t = table();
  std::size_t free_slot = t.slots.size();
  for (std::size_t i = 0; i < t.slots.size(); ++i) {
    if (!t.slots[i]) {
      free_slot = i;
      break;
    }
  }
  // Checked before the open, so that a full table leaves the file untouched.
  if (free_slot == t.slots.size()) return Status::NoUnit;
  const Status cannot = m == 2 ? Status::CannotCreate : Status::NotOpen;
  if (is_blank(name) || name.size() > static_cast<std::size_t>(kStreamNameMax)) return cannot;
  static constexpr os::OpenMode kModes[] = {os::OpenMode::ReadWrite, os::OpenMode::Read, os::OpenMode::Create,
                                            os::OpenMode::Append};
  auto s = std::make_unique<Stream>();
  // A file being written on a channel holds all its bytes before it is opened here.
  channel_flush_all();
  if (os::open_file(name, kModes[m], s->file)) return cannot;
  t.slots[free_slot] = std::move(s);
  slot = static_cast<std::int32_t>(free_slot);
  return Status::Ok;
}

}  // namespace

void stream_open(std::int32_t& slot, const char* name, std::int32_t name_len, const std::int32_t& mode,
                 std::int32_t& status) {
  std::string_view text = trimmed(field_view(name, name_len));
  if (text.empty()) text = " ";  // at least one character is kept
  status = code(open_stream(text, mode, slot));
}

void stream_open_c(std::int32_t& slot, const char* name, const std::int32_t& mode, std::int32_t& status) {
  status = code(open_stream(name != nullptr ? std::string_view(name) : std::string_view(), mode, slot));
}

void stream_read_line(const std::int32_t& slot, char* text, std::int32_t text_len, std::int32_t& status) {
  char buf[kStreamLineBuffer];
  std::size_t n = 0;
  Stream* s = stream_at(slot);
  if (s == nullptr) {
    status = code(Status::NotOpen);
  } else {
    status = code(read_line(*s, buf, sizeof buf, n));
  }
  field_set(text, text_len, std::string_view(buf, n));
}

void stream_read_line_c(const std::int32_t& slot, char* buffer, const std::int32_t& size,
                        std::int32_t& status) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  Stream* s = stream_at(slot);
  if (s == nullptr) {
    status = code(Status::NotOpen);
    return;
  }
  if (buffer == nullptr || size <= 0) {
    status = code(Status::TooLong);  // no room even for the terminator
    return;
  }
  std::size_t n = 0;
  status = code(read_line(*s, buffer, static_cast<std::size_t>(size), n));
}

void stream_write_line(const std::int32_t& slot, const char* text, std::int32_t text_len,
                       std::int32_t& status) {
  const std::string_view field = field_view(text, text_len).substr(0, kStreamNameMax);
  std::string_view line = trimmed(field);
  if (line.empty()) line = field.substr(0, 1);
  Stream* s = stream_at(slot);
  status = code(s == nullptr ? Status::NotOpen : write_line(*s, line));
}

void stream_write_line_c(const std::int32_t& slot, const char* text, std::int32_t& status) {
  Stream* s = stream_at(slot);
  const std::string_view line = text != nullptr ? std::string_view(text) : std::string_view();
  status = code(s == nullptr ? Status::NotOpen : write_line(*s, line));
}

void stream_close_c(const std::int32_t& slot, std::int32_t& status) {
  Stream* s = stream_at(slot);
  if (s == nullptr || os::close_file(s->file)) {
    status = code(Status::NotOpen);
    return;
  }
  table().slots[static_cast<std::size_t>(slot)].reset();
  status = code(Status::Ok);
}

void stream_close(const std::int32_t& slot, std::int32_t& status) { stream_close_c(slot, status); }

namespace streams {

void reset_for_tests() {
  for (auto& s : table().slots) {
    if (s) (void)os::close_file(s->file);
    s.reset();
  }
}

}  // namespace streams

}  // namespace services
