// The channel runtime.
//
// Divisions: the channel table and its exit handler, byte access through a
// read cache, text records, framed records, direct records, value encoding,
// and the entry points (open and close, inquiries, positioning, text,
// formatted, free-format and binary I/O, statuses without a branch).
//
// Invariants:
// (1) A framed file opened for writing ends with the byte 130 after the open
//     and after every write, as this process sees the file (see (4)); `pos`
//     then stands on that byte.
// (2) `size` is the file's length as this process made it; writes extend or
//     (for a write before the end of a sequential file) cut the file to the
//     end of the record written.
// (3) The read cache holds the file's bytes as they are: writes patch the
//     part of it they cover, and a cut file cuts it.
// (4) Writes go into one write-behind run of bytes per channel (`wb`, from
//     `wb_off`), which the file receives at flush: before any read, rewind or
//     back-step of the channel, when a write does not join the run, when the
//     run is full, at close and in the exit handler. The file as this process
//     sees it (`size`, the read cache) is the file on disk (`disk_size`) with
//     the run laid over it; a framed file's end byte is the run's last byte,
//     so it reaches the disk once per flush.
#include "services/channels.h"

#include "services/bytes.h"
#include "services/console.h"
#include "services/exits.h"
#include "services/platform.h"

#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

namespace services {

namespace {

constexpr unsigned char kFramedStart = 75;
constexpr unsigned char kFramedContinued = 129;
constexpr unsigned char kFramedEnd = 130;
constexpr std::size_t kBlock = 128;
constexpr std::size_t kCacheSize = 64 * 1024;        // sequential files read ahead
constexpr std::size_t kDirectCacheSize = 4 * 1024;   // direct files are read here and there
constexpr std::size_t kWriteBehind = 128 * 1024;     // bytes kept back before a flush
constexpr std::int64_t kWriteAheadRun = 1024 * 1024;   // bytes handed to the disk at once

struct Channel {
  ChannelKind kind = ChannelKind::None;
  std::string name;
  os::File file;
  std::int64_t pos = 0;
  std::int64_t size = 0;
  bool at_end = false;            // the last read met the end of the file
  bool line_start = true;         // text: pos is 0 or follows a line feed
  std::int32_t record_length = 0; // direct files
  std::int64_t cache_off = 0;
  std::string cache;
  // Write-behind run: bytes for [wb_off, wb_off + wb.size()); when `wb_cut`
  // the file ends with the run once it is flushed.
  std::string wb;
  std::int64_t wb_off = 0;
  bool wb_cut = false;
  std::int64_t disk_size = 0;     // the file's length on disk
  bool written = false;           // a write reached the run since the open
  bool read_only = false;         // opened as an existing file: writes fail
  bool lost = false;              // a flush failed: bytes written before are not in the file
  bool reported = false;          // the run-time failure has named the file
  bool write_ahead = false;       // the runs flushed are handed to the disk a MiB at a time
  std::int64_t ahead_from = 0;    // [ahead_from, ahead_to): flushed, not handed yet
  std::int64_t ahead_to = 0;
  std::string block;              // a framed block being read, kept between reads
};

struct Table {
  std::map<std::int32_t, std::unique_ptr<Channel>> open;
  // The channel found last: programs read and write one channel many times in a row.
  std::int32_t last_number = 0;
  Channel* last = nullptr;
  // Scratch bytes of a record being encoded and framed, kept between calls.
  std::string encoded;
  std::string framed;
  std::string record;   // a framed record read
  bool handler_registered = false;
  std::size_t write_behind = kWriteBehind;      // 0: every write goes to the file at once
  bool direct_records = true;                   // records that fit go straight between the run, cache and values
  std::map<std::int32_t, std::string> failed;   // channel -> name of a file whose write failed
};

// Leaked on purpose: the exit handler uses it after static destructors may have run.
constinit Table* g_table = nullptr;
inline Table& table() {
  if (g_table == nullptr) [[unlikely]] g_table = new Table;
  return *g_table;
}

void close_all_at_exit() { channel_close_all(); }

Channel* find(std::int32_t channel) {
  Table& t = table();
  if (t.last != nullptr && t.last_number == channel) return t.last;
  const auto it = t.open.find(channel);
  if (it == t.open.end()) return nullptr;
  t.last_number = channel;
  t.last = it->second.get();
  return t.last;
}

// Takes a channel out of the table (the caller closes it).
std::unique_ptr<Channel> take(std::map<std::int32_t, std::unique_ptr<Channel>>::iterator it) {
  Table& t = table();
  if (t.last == it->second.get()) t.last = nullptr;
  std::unique_ptr<Channel> c = std::move(it->second);
  t.open.erase(it);
  return c;
}

bool valid_number(std::int32_t channel) { return channel >= 1 && channel <= kMaxChannel; }

// ---- byte access ----------------------------------------------------------

// Writes the write-behind run to the file (then cuts the file after it when
// the run ends it). On failure the run is dropped and the file's state is
// taken from the disk again.
IoStatus flush(Channel& c) {
  if (c.wb.empty()) return IoStatus::Done;
  const std::int64_t end = c.wb_off + static_cast<std::int64_t>(c.wb.size());
  std::error_code ec = os::write_at(c.file, c.wb_off, c.wb.data(), c.wb.size());
  if (!ec && c.wb_cut && c.disk_size > end) ec = os::truncate_file(c.file, end);
  c.wb.clear();
  c.wb_cut = false;
  if (ec) {
    // The file misses what was held back: later writes would leave a hole
    // or a file that reads as whole, so they fail too, and the close reports.
    c.lost = true;
    c.cache.clear();   // what reached the file is not known
    std::int64_t size = 0;
    if (!os::file_size(c.file, size)) c.disk_size = size;
    c.size = c.disk_size;
    return IoStatus::WriteFailed;
  }
  if (c.write_ahead) {
    if (c.ahead_to <= c.ahead_from) {
      c.ahead_from = c.wb_off;
      c.ahead_to = end;
    } else {
      c.ahead_from = std::min(c.ahead_from, c.wb_off);
      c.ahead_to = std::max(c.ahead_to, end);
    }
    // A MiB or more at a time: each hand-over is a request to the device.
    if (c.ahead_to - c.ahead_from >= kWriteAheadRun) {
      os::start_writeback(c.file, c.ahead_from, static_cast<std::size_t>(c.ahead_to - c.ahead_from));
      c.ahead_from = c.ahead_to;
    }
  }
  c.disk_size = c.size;
  return IoStatus::Done;
}

// Reads n bytes at off through the cache into out; fewer at the end of the file.
IoStatus fetch(Channel& c, std::int64_t off, std::size_t n, std::string& out) {
  out.clear();
  if (const IoStatus st = flush(c); st != IoStatus::Done) return st;
  while (out.size() < n) {
    const std::int64_t at = off + static_cast<std::int64_t>(out.size());
    const std::int64_t cache_end = c.cache_off + static_cast<std::int64_t>(c.cache.size());
    if (at >= c.cache_off && at < cache_end) {
      const auto k = static_cast<std::size_t>(at - c.cache_off);
      out.append(c.cache, k, std::min(n - out.size(), c.cache.size() - k));
      continue;
    }
    const std::size_t chunk = c.kind == ChannelKind::Direct ? kDirectCacheSize : kCacheSize;
    c.cache.resize(chunk);
    std::size_t got = 0;
    if (os::read_at(c.file, at, c.cache.data(), chunk, got)) {
      c.cache.clear();
      return IoStatus::ReadFailed;
    }
    c.cache.resize(got);
    c.cache_off = at;
    if (got == 0) break;
  }
  return IoStatus::Done;
}

// One byte at off: Done, End when the file ends before it, or ReadFailed.
IoStatus byte_at(Channel& c, std::int64_t off, unsigned char& b) {
  if (c.wb.empty() && off >= c.cache_off && off < c.cache_off + static_cast<std::int64_t>(c.cache.size())) {
    b = static_cast<unsigned char>(c.cache[static_cast<std::size_t>(off - c.cache_off)]);
    return IoStatus::Done;
  }
  std::string one;
  const IoStatus st = fetch(c, off, 1, one);
  if (st != IoStatus::Done) return st;
  if (one.empty()) return IoStatus::End;
  b = static_cast<unsigned char>(one[0]);
  return IoStatus::Done;
}

// Keeps the cache equal to the file after bytes were written at off.
void patch_cache(Channel& c, std::int64_t off, std::string_view bytes) {
  const std::int64_t cs = c.cache_off;
  const std::int64_t ce = cs + static_cast<std::int64_t>(c.cache.size());
  // Only the overlap of the cached range and the written range is copied. With 100 to 199 cached,
  // 20 bytes written at 190 change the cached bytes 190 to 199; bytes 200 to 209 stay uncached and
  // come from the file when needed.
  const std::int64_t s = std::max(cs, off);
  const std::int64_t e = std::min(ce, off + static_cast<std::int64_t>(bytes.size()));
  if (s < e) {
    std::memcpy(c.cache.data() + (s - cs), bytes.data() + (s - off), static_cast<std::size_t>(e - s));
  }
}

std::size_t write_behind_limit() { return table().write_behind; }

// Writes bytes at off; then the file ends there when `last` (a sequential
// write). The bytes join the write-behind run when they start inside it or
// just after it; otherwise the run is flushed first.
IoStatus put_bytes(Channel& c, std::int64_t off, std::string_view bytes, bool last) {
  if (c.read_only || c.lost) return IoStatus::WriteFailed;
  const std::int64_t run_end = c.wb_off + static_cast<std::int64_t>(c.wb.size());
  if (!c.wb.empty() && (off < c.wb_off || off > run_end)) {
    if (const IoStatus st = flush(c); st != IoStatus::Done) return st;
  }
  if (c.wb.empty()) {
    c.wb_off = off;
    c.wb_cut = false;
  }
  const auto k = static_cast<std::size_t>(off - c.wb_off);
  const std::size_t n = bytes.size();
  if (last) {
    c.wb.resize(k);
    c.wb.append(bytes);
    c.wb_cut = true;
  } else {
    if (c.wb.size() < k + n) c.wb.resize(k + n);
    c.wb.replace(k, n, bytes);
  }
  c.written = true;
  patch_cache(c, off, bytes);
  const std::int64_t end = off + static_cast<std::int64_t>(n);
  if (last && c.size > end) {
    c.size = end;
    if (c.cache_off + static_cast<std::int64_t>(c.cache.size()) > end) {
      c.cache.resize(end > c.cache_off ? static_cast<std::size_t>(end - c.cache_off) : 0);
    }
  }
  c.size = std::max(c.size, end);
  if (c.wb.size() >= write_behind_limit()) return flush(c);
  return IoStatus::Done;
}

// ---- text records -----------------------------------------------------------

IoStatus text_read(Channel& c, std::string& line) {
  line.clear();
  if (c.pos >= c.size) {
    // pos does not move at the end; the flag alone records it, and text_backspace relies on that.
    c.at_end = true;
    return IoStatus::End;
  }
  std::int64_t p = c.pos;
  bool ended = false;
  while (p < c.size) {
    const std::int64_t cache_end = c.cache_off + static_cast<std::int64_t>(c.cache.size());
    if (p < c.cache_off || p >= cache_end) {
      std::string dummy;
      // The fetch of one byte is made for its side effect: it fills the cache from p on, and the
      // next pass scans that directly. The byte itself only shows whether anything was there.
      const IoStatus st = fetch(c, p, 1, dummy);
      if (st != IoStatus::Done) return st;
      if (dummy.empty()) break;   // the file is shorter than it was
      continue;
    }
    const char* b = c.cache.data() + (p - c.cache_off);
    // Limited by size as well as by the cache, so the scan stops at the length this channel knows.
    const auto avail = static_cast<std::size_t>(std::min(cache_end, c.size) - p);
    const void* nl = std::memchr(b, '\n', avail);
    if (nl != nullptr) {
      const auto k = static_cast<std::size_t>(static_cast<const char*>(nl) - b);
      line.append(b, k);
      p += static_cast<std::int64_t>(k) + 1;
      ended = true;
      break;
    }
    // No line feed in this stretch: keep it and go on behind it, so a line may span several cache
    // fills.
    line.append(b, avail);
    p += static_cast<std::int64_t>(avail);
  }
  // Stored only now, so a read failure on the way leaves the position at the start of the line.
  c.pos = p;
  // False after a last line without a line feed. text_write needs this to know that the line is
  // still open.
  c.line_start = ended;
  c.at_end = false;
  // Takes off one carriage return, so lines ending in CR LF and in LF alone read the same.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return IoStatus::Done;
}

IoStatus text_write(Channel& c, std::string_view line) {
  thread_local std::string out;   // kept between lines: a line written allocates nothing
  out.clear();
  // After a last line without its line end, end that line first rather than
  // joining the new one to it.
  if (c.pos > 0 && !c.line_start) out = "\r\n";
  out.append(line);
  out += "\r\n";
  const IoStatus st = put_bytes(c, c.pos, out, true);
  if (st != IoStatus::Done) return st;
  c.pos += static_cast<std::int64_t>(out.size());
  c.line_start = true;
  c.at_end = false;
  return IoStatus::Done;
}

// The offset just after the last line feed before `before`, or 0.
IoStatus line_start_before(Channel& c, std::int64_t before, std::int64_t& start) {
  std::int64_t end = before;
  char buf[4096];
  while (end > 0) {
    // Walks back in blocks of at most 4096 bytes, read straight from the file, so the forward
    // cache is not thrown away by a backspace.
    const std::int64_t from = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(sizeof buf));
    const auto n = static_cast<std::size_t>(end - from);
    std::size_t got = 0;
    if (os::read_at(c.file, from, buf, n, got) || got != n) return IoStatus::ReadFailed;
    for (std::size_t i = n; i > 0; --i) {
      if (buf[i - 1] == '\n') {
        start = from + static_cast<std::int64_t>(i);
        return IoStatus::Done;
      }
    }
    end = from;
  }
  start = 0;
  return IoStatus::Done;
}

IoStatus text_backspace(Channel& c) {
  // Reading past the end counts as one step: the first backspace after End only clears the flag,
  // and the next one moves back over the last record.
  if (c.at_end) {
    c.at_end = false;
    return IoStatus::Done;
  }
  if (c.pos == 0) return IoStatus::Done;
  std::int64_t start = 0;
  // Starts at pos - 1 to leave out the line feed that ends the record just passed. In "ab\ncd\n"
  // at position 6, bytes 0 to 4 are searched, the line feed at 2 is found and the start is 3.
  const IoStatus st = line_start_before(c, c.pos - 1, start);
  if (st != IoStatus::Done) return st;
  c.pos = start;
  c.line_start = true;
  return IoStatus::Done;
}

// ---- framed records -----------------------------------------------------------

// Steps over the start byte when the position is the start of the file.
// False in `empty` when the file has no byte at all.
IoStatus framed_begin(Channel& c, bool& empty) {
  empty = false;
  if (c.pos != 0) return IoStatus::Done;
  unsigned char b = 0;
  const IoStatus st = byte_at(c, 0, b);
  // A file without bytes leaves pos at 0. framed_read turns this into End, and framed_write puts
  // the start byte in front of its record.
  if (st == IoStatus::End) {
    empty = true;
    return IoStatus::Done;
  }
  if (st != IoStatus::Done) return st;
  if (b != kFramedStart) return IoStatus::Corrupt;
  c.pos = 1;
  return IoStatus::Done;
}

IoStatus framed_read(Channel& c, std::string& rec) {
  rec.clear();
  bool empty = false;
  IoStatus st = framed_begin(c, empty);
  if (st != IoStatus::Done) return st;
  if (empty) {
    c.at_end = true;
    return IoStatus::End;
  }
  std::int64_t p = c.pos;
  std::string& block = c.block;
  for (bool first = true;; first = false) {
    unsigned char len = 0;
    st = byte_at(c, p, len);
    if (st == IoStatus::End) return IoStatus::Corrupt;   // cut short: no end byte
    if (st != IoStatus::Done) return st;
    if (first && len == kFramedEnd) {
      c.at_end = true;
      return IoStatus::End;
    }
    if (len > kFramedContinued) return IoStatus::Corrupt;
    const std::size_t n = len == kFramedContinued ? kBlock : len;
    st = fetch(c, p + 1, n + 1, block);
    if (st != IoStatus::Done) return st;
    if (block.size() != n + 1 || static_cast<unsigned char>(block[n]) != len) return IoStatus::Corrupt;
    rec.append(block, 0, n);
    p += static_cast<std::int64_t>(n) + 2;
    if (len != kFramedContinued) break;
  }
  c.pos = p;
  c.at_end = false;
  return IoStatus::Done;
}

// Appends the blocks of one record to out.
void framed_blocks(std::string_view data, std::string& out) {
  if (data.empty()) {
    out.push_back('\0');
    out.push_back('\0');
    return;
  }
  while (!data.empty()) {
    const std::size_t n = std::min(kBlock, data.size());
    const auto len = static_cast<char>(data.size() > kBlock ? kFramedContinued : static_cast<unsigned char>(n));
    out.push_back(len);
    out.append(data.substr(0, n));
    out.push_back(len);
    data.remove_prefix(n);
  }
}

IoStatus framed_write(Channel& c, std::string_view data) {
  bool empty = false;
  IoStatus st = framed_begin(c, empty);
  if (st != IoStatus::Done) return st;
  std::string& out = table().framed;
  out.clear();
  std::int64_t at = c.pos;
  if (empty) {
    out.push_back(static_cast<char>(kFramedStart));
    at = 0;
  }
  framed_blocks(data, out);
  out.push_back(static_cast<char>(kFramedEnd));
  st = put_bytes(c, at, out, true);
  if (st != IoStatus::Done) return st;
  c.pos = at + static_cast<std::int64_t>(out.size()) - 1;
  c.at_end = false;
  return IoStatus::Done;
}

IoStatus framed_backspace(Channel& c) {
  if (c.at_end) {
    c.at_end = false;
    return IoStatus::Done;
  }
  // Positions 0 and 1 both lie before the first record, so there is nothing to step over.
  if (c.pos <= 1) return IoStatus::Done;
  unsigned char len = 0;
  IoStatus st = byte_at(c, c.pos - 1, len);
  if (st == IoStatus::End) return IoStatus::Corrupt;
  if (st != IoStatus::Done) return st;
  if (len > kBlock) return IoStatus::Corrupt;   // a record's last block holds at most 128 bytes
  // Two length bytes and the data lie before pos. After a 200-byte record written at 1, pos is 205
  // and the last length 72, so its last block starts at 131.
  std::int64_t start = c.pos - 2 - len;
  for (;;) {
    unsigned char lead = 0;
    if (start < 1) return IoStatus::Corrupt;
    st = byte_at(c, start, lead);
    if (st != IoStatus::Done) return st == IoStatus::End ? IoStatus::Corrupt : st;
    // The leading byte has to repeat the closing one; a mismatch means that pos or the file is not
    // on a block boundary.
    if (lead != len) return IoStatus::Corrupt;
    // Offset 1 is where the first block starts; the byte before it is the file's start byte and
    // not a length.
    if (start == 1) break;
    // The block before belongs to the same record when its length byte is 129.
    st = byte_at(c, start - 1, len);
    if (st != IoStatus::Done) return st == IoStatus::End ? IoStatus::Corrupt : st;
    if (len != kFramedContinued) break;
    // Steps over a full block with its two length bytes, 130 in all: in the 200-byte example from
    // 131 to 1, the start of the record.
    start -= static_cast<std::int64_t>(kBlock) + 2;
  }
  c.pos = start;
  return IoStatus::Done;
}

// ---- value encoding ---------------------------------------------------------

// The number of bytes the values take in a binary record.
std::size_t encoded_size(std::span<const Out> values) {
  std::size_t n = 0;
  for (const Out& v : values) {
    switch (v.type()) {
      case Out::Type::Int:
      case Out::Type::Real: n += 4; break;
      case Out::Type::Double: n += 8; break;
      case Out::Type::Text: n += v.text().size(); break;
    }
  }
  return n;
}

// Writes the bytes of the values at p (encoded_size(values) of them).
void encode_into(std::span<const Out> values, unsigned char* p) {
  for (const Out& v : values) {
    switch (v.type()) {
      case Out::Type::Int: put_i32le(p, v.int_value()); p += 4; break;
      case Out::Type::Real: put_f32le(p, v.real_value()); p += 4; break;
      case Out::Type::Double: {
        const auto u = std::bit_cast<std::uint64_t>(v.double_value());
        put_u32le(p, static_cast<std::uint32_t>(u));
        put_u32le(p + 4, static_cast<std::uint32_t>(u >> 32));
        p += 8;
        break;
      }
      case Out::Type::Text: {
        const std::string_view t = v.text();
        if (!t.empty()) std::memcpy(p, t.data(), t.size());
        p += t.size();
        break;
      }
    }
  }
}

// The bytes of the values, in the table's scratch (valid until the next encode).
const std::string& encode(std::span<const Out> values) {
  std::string& out = table().encoded;
  out.resize(encoded_size(values));
  encode_into(values, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

IoStatus decode(std::string_view bytes, std::span<const In> targets);

// ---- records without the scratch copies -------------------------------------
// The common cases of the binary entry points, taken straight between the
// values, the write-behind run and the read cache. Each gives the bytes,
// state and statuses of the general path (framed_write, framed_read,
// put_bytes, fetch), which takes every other case.

// True when nothing is held back and the read cache holds [off, off + n).
bool cached(const Channel& c, std::int64_t off, std::size_t n) {
  return c.wb.empty() && off >= c.cache_off &&
         off + static_cast<std::int64_t>(n) <= c.cache_off + static_cast<std::int64_t>(c.cache.size());
}

// True when a non-empty run ends the file at `end` and bytes written from
// `from` (at most `end`) touch nothing that the read cache holds.
bool appends_to_run(const Channel& c, std::int64_t from, std::int64_t end) {
  return !c.read_only && !c.lost && !c.wb.empty() && c.wb_off + static_cast<std::int64_t>(c.wb.size()) == end &&
         c.size == end && (c.cache.empty() || c.cache_off + static_cast<std::int64_t>(c.cache.size()) <= from);
}

// Bytes at `off` continue the write-behind run, wherever it lies in the file.
bool extends_run(const Channel& c, std::int64_t off) {
  return !c.read_only && !c.lost && !c.wb.empty() && c.wb_off + static_cast<std::int64_t>(c.wb.size()) == off;
}

// A record of one block written at the end of a framed file whose end byte
// closes the run: the block replaces the end byte, which follows it.
bool framed_append_block(Channel& c, std::string_view data, IoStatus& st) {
  const std::size_t n = data.size();
  if (n > kBlock || c.pos < 1 || !appends_to_run(c, c.pos, c.pos + 1)) return false;
  unsigned char block[kBlock + 3];
  block[0] = static_cast<unsigned char>(n);
  if (n > 0) std::memcpy(block + 1, data.data(), n);
  block[n + 1] = static_cast<unsigned char>(n);
  block[n + 2] = kFramedEnd;
  c.wb.pop_back();
  c.wb.append(reinterpret_cast<const char*>(block), n + 3);
  c.wb_cut = true;
  c.written = true;
  c.size = c.wb_off + static_cast<std::int64_t>(c.wb.size());
  c.pos = c.size - 1;
  c.at_end = false;
  st = c.wb.size() >= write_behind_limit() ? flush(c) : IoStatus::Done;
  return true;
}

// The same for values that take at most one block.
bool framed_write_direct(Channel& c, std::span<const Out> values, IoStatus& st) {
  const std::size_t n = encoded_size(values);
  if (n > kBlock) return false;
  unsigned char data[kBlock];
  encode_into(values, data);
  return framed_append_block(c, std::string_view(reinterpret_cast<const char*>(data), n), st);
}

// A record of one block that the read cache holds whole, read in place.
// The next record of a framed channel when it is one block that the read
// cache holds whole (its bytes), else null: what reads without the general
// path may take.
const char* cached_block(const Channel& c, std::size_t& n) {
  if (c.pos < 1 || !cached(c, c.pos, 2)) return nullptr;
  const auto* b = reinterpret_cast<const unsigned char*>(c.cache.data()) + (c.pos - c.cache_off);
  n = b[0];
  if (n > kBlock || !cached(c, c.pos, n + 2) || b[n + 1] != n) return nullptr;
  return reinterpret_cast<const char*>(b + 1);
}

// Moves past the record cached_block gave, as a read of it does.
void pass_block(Channel& c, std::size_t n) {
  c.pos += static_cast<std::int64_t>(n) + 2;
  c.at_end = false;
}

bool framed_read_direct(Channel& c, std::span<const In> targets, IoStatus& st) {
  std::size_t n = 0;
  const char* rec = cached_block(c, n);
  if (rec == nullptr) return false;
  pass_block(c, n);
  st = decode(std::string_view(rec, n), targets);
  return true;
}

// A direct record written just after the run that ends the file.
bool direct_write_direct(Channel& c, std::int64_t off, std::span<const Out> values, IoStatus& st) {
  if (!appends_to_run(c, off, off)) return false;
  const std::size_t n = encoded_size(values);
  const auto len = static_cast<std::size_t>(c.record_length);
  if (n > len) return false;
  const std::size_t k = c.wb.size();
  c.wb.resize(k + len, '\0');
  encode_into(values, reinterpret_cast<unsigned char*>(c.wb.data()) + k);
  c.written = true;
  c.size = off + static_cast<std::int64_t>(len);
  st = c.wb.size() >= write_behind_limit() ? flush(c) : IoStatus::Done;
  return true;
}

IoStatus decode(std::string_view bytes, std::span<const In> targets) {
  // The first pass only adds up the sizes, so a record that is too short is refused before any
  // target has changed. Bytes beyond the need are ignored.
  std::size_t need = 0;
  for (const In& t : targets) {
    switch (t.type()) {
      case In::Type::Int:
      case In::Type::Real: need += 4; break;
      case In::Type::Double: need += 8; break;
      case In::Type::Field: need += static_cast<std::size_t>(t.field_length()); break;
      case In::Type::String: return IoStatus::BadValue;   // a binary text needs its length
    }
  }
  if (need > bytes.size()) return IoStatus::ShortRecord;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (const In& t : targets) {
    switch (t.type()) {
      case In::Type::Int: t.int_ref() = get_i32le(p); p += 4; break;
      case In::Type::Real: t.real_ref() = get_f32le(p); p += 4; break;
      case In::Type::Double: {
        const std::uint64_t u = get_u32le(p) | (static_cast<std::uint64_t>(get_u32le(p + 4)) << 32);
        t.double_ref() = std::bit_cast<double>(u);
        p += 8;
        break;
      }
      case In::Type::Field: {
        const auto n = static_cast<std::size_t>(t.field_length());
        if (n > 0) std::memcpy(t.field(), p, n);
        p += n;
        break;
      }
      // Not reached, because the first pass already returned for this type.
      case In::Type::String: break;
    }
  }
  return IoStatus::Done;
}

// ---- helpers of the entry points --------------------------------------------

IoStatus text_channel(std::int32_t channel, Channel*& c) {
  c = find(channel);
  if (c == nullptr) return IoStatus::NotOpen;
  if (c->kind != ChannelKind::Text) return IoStatus::WrongKind;
  return IoStatus::Done;
}

IoStatus write_lines(std::int32_t channel, const std::vector<std::string>& lines) {
  // The console has no entry in the table, so it is handled before the lookup.
  if (channel == kConsoleOutput) {
    for (const std::string& l : lines) console_record(l);
    return IoStatus::Done;
  }
  if (channel == kConsoleInput) return IoStatus::WrongKind;
  Channel* c = nullptr;
  IoStatus st = text_channel(channel, c);
  if (st != IoStatus::Done) return st;
  for (const std::string& l : lines) {
    st = text_write(*c, l);
    // Stops at the first failure; the lines already written stay in the file.
    if (st != IoStatus::Done) return st;
  }
  return IoStatus::Done;
}

RecordSource line_source(std::int32_t channel) {
  // The source keeps the number and not a Channel pointer, so each line asked for looks the
  // channel up again.
  return [channel](std::string& line) { return read_line(channel, line); };
}

std::error_code open_channel(std::int32_t channel, ChannelKind kind, std::string_view name, OpenAs how,
                             std::int32_t record_length) {
  if (!valid_number(channel)) return std::make_error_code(std::errc::bad_file_descriptor);
  (void)channel_close(channel);
  // The file may be open on another channel too: what was written there must
  // be in it before it is opened again.
  channel_flush_all();
  if (kind == ChannelKind::Direct && record_length < 1) return std::make_error_code(std::errc::invalid_argument);
  os::File f;
  std::error_code ec;
  switch (how) {
    case OpenAs::Existing: ec = os::open_file(name, os::OpenMode::Read, f); break;
    case OpenAs::New: ec = os::open_file(name, os::OpenMode::Create, f); break;
    case OpenAs::Keep: ec = os::open_file(name, os::OpenMode::Keep, f); break;
    case OpenAs::Exclusive: ec = os::create_exclusive(name, f); break;
  }
  if (ec) return ec;
  auto c = std::make_unique<Channel>();
  c->kind = kind;
  c->name = std::string(name);
  c->file = std::move(f);
  c->record_length = record_length;
  c->read_only = how == OpenAs::Existing;
  if (auto e = os::file_size(c->file, c->size)) return e;
  c->disk_size = c->size;
  if (kind == ChannelKind::Framed && how != OpenAs::Existing && c->size == 0) {
    const char empty[2] = {static_cast<char>(kFramedStart), static_cast<char>(kFramedEnd)};
    if (auto e = os::write_at(c->file, 0, empty, 2)) return e;
    c->size = 2;
    c->disk_size = 2;
    c->pos = 1;
  }
  Table& t = table();
  if (!t.handler_registered) {
    t.handler_registered = true;
    exit_register(close_all_at_exit);
  }
  if (t.last_number == channel) t.last = nullptr;
  t.open[channel] = std::move(c);
  return {};
}

std::string channel_words(std::int32_t channel) { return "on channel " + std::to_string(channel) + ": "; }

// The failure text of a write, flush or close that failed on the channel:
// it names the file.
std::string write_failure_words(std::int32_t channel, std::string_view name) {
  return channel_words(channel) + std::string(io_status_text(IoStatus::WriteFailed)) + " on file " +
         std::string(name);
}

// A flush or close that failed where the caller seldom looks (the close of a
// written file, the exit handler): its run-time failure message at once, and
// the process ends with status 1 where it would have ended with 0, whatever
// the caller does next.
void report_lost_write(std::int32_t channel, std::string_view name) {
  exit_report_failure(write_failure_words(channel, name));
}

// Flushes and closes a channel taken out of the table.
IoStatus close_channel(std::int32_t channel, Channel& c) {
  const bool flushed = flush(c) == IoStatus::Done && !c.lost;
  const bool closed = !os::close_file(c.file);
  if (flushed && closed) return IoStatus::Done;
  table().failed[channel] = c.name;
  if (c.written && !c.reported) report_lost_write(channel, c.name);
  return IoStatus::WriteFailed;
}

}  // namespace

// ---- opening and closing ----------------------------------------------------

std::error_code channel_open_text(std::int32_t channel, std::string_view name, OpenAs how) {
  return open_channel(channel, ChannelKind::Text, name, how, 0);
}

std::error_code channel_open_framed(std::int32_t channel, std::string_view name, OpenAs how) {
  return open_channel(channel, ChannelKind::Framed, name, how, 0);
}

std::error_code channel_open_direct(std::int32_t channel, std::string_view name, std::int32_t record_length,
                                    OpenAs how) {
  return open_channel(channel, ChannelKind::Direct, name, how, record_length);
}

IoStatus channel_close(std::int32_t channel) {
  Table& t = table();
  const auto it = t.open.find(channel);
  if (it == t.open.end()) return IoStatus::Done;
  std::unique_ptr<Channel> c = take(it);
  return close_channel(channel, *c);
}

IoStatus channel_close_delete(std::int32_t channel) {
  Table& t = table();
  const auto it = t.open.find(channel);
  if (it == t.open.end()) return IoStatus::NotOpen;
  std::unique_ptr<Channel> c = take(it);
  // The file goes: what is still held back for it is dropped.
  c->wb.clear();
  const bool closed = !os::close_file(c->file);
  const bool removed = !os::remove_file(c->name);
  return closed && removed ? IoStatus::Done : IoStatus::WriteFailed;
}

void channel_close_all() {
  Table& t = table();
  while (!t.open.empty()) (void)channel_close(t.open.begin()->first);
}

void channel_flush_all() {
  // No caller of these channels hears of a failure here: their close does.
  for (auto& entry : table().open) (void)flush(*entry.second);
}

IoStatus channel_flush(std::int32_t channel) {
  Channel* c = find(channel);
  if (c == nullptr) return IoStatus::NotOpen;
  return flush(*c);
}

IoStatus channel_write_ahead(std::int32_t channel) {
  Channel* c = find(channel);
  if (c == nullptr) return IoStatus::NotOpen;
  c->write_ahead = true;
  return IoStatus::Done;
}

// ---- inquiries ----------------------------------------------------------------

bool channel_is_open(std::int32_t channel) {
  return channel == kConsoleInput || channel == kConsoleOutput || find(channel) != nullptr;
}

ChannelKind channel_kind(std::int32_t channel) {
  if (channel == kConsoleInput || channel == kConsoleOutput) return ChannelKind::Text;
  const Channel* c = find(channel);
  return c == nullptr ? ChannelKind::None : c->kind;
}

std::string channel_name(std::int32_t channel) {
  const Channel* c = find(channel);
  return c == nullptr ? std::string() : c->name;
}

std::int32_t channel_first_free() {
  // Nothing is reserved: two calls without an open between them return the same number. -1 means
  // that every number from 3 to kMaxChannel is taken.
  for (std::int32_t n = 3; n <= kMaxChannel; ++n) {
    if (find(n) == nullptr) return n;
  }
  return -1;
}

// ---- positioning --------------------------------------------------------------

IoStatus channel_rewind(std::int32_t channel) {
  Channel* c = find(channel);
  if (c == nullptr) return IoStatus::NotOpen;
  if (c->kind == ChannelKind::Direct) return IoStatus::WrongKind;
  if (const IoStatus st = flush(*c); st != IoStatus::Done) return st;
  c->pos = 0;
  c->at_end = false;
  c->line_start = true;
  return IoStatus::Done;
}

IoStatus channel_backspace(std::int32_t channel) {
  Channel* c = find(channel);
  if (c == nullptr) return IoStatus::NotOpen;
  if (c->kind == ChannelKind::Text || c->kind == ChannelKind::Framed) {
    if (const IoStatus st = flush(*c); st != IoStatus::Done) return st;
  }
  switch (c->kind) {
    case ChannelKind::Text: return text_backspace(*c);
    case ChannelKind::Framed: return framed_backspace(*c);
    default: return IoStatus::WrongKind;
  }
}

// ---- text records -------------------------------------------------------------

IoStatus read_line(std::int32_t channel, std::string& line) {
  if (channel == kConsoleInput) return console_read_line(line) ? IoStatus::Done : IoStatus::End;
  Channel* c = nullptr;
  // Console output is refused before the lookup; other numbers must be open as text.
  const IoStatus st = channel == kConsoleOutput ? IoStatus::WrongKind : text_channel(channel, c);
  if (st != IoStatus::Done) return st;
  return text_read(*c, line);
}

IoStatus channel_peek_text(std::int32_t channel, std::size_t most, std::string& bytes, std::size_t after) {
  Channel* c = nullptr;
  IoStatus st = channel == kConsoleOutput || channel == kConsoleInput ? IoStatus::WrongKind : text_channel(channel, c);
  if (st == IoStatus::Done) st = flush(*c);
  if (st != IoStatus::Done || c->pos >= c->size || static_cast<std::uint64_t>(c->size - c->pos) <= after) {
    bytes.clear();
    return st;
  }
  const std::int64_t from = c->pos + static_cast<std::int64_t>(after);
  const auto left = static_cast<std::uint64_t>(c->size - from);
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, most));
  // The bytes are read over what `bytes` held: a string of the size already
  // is not filled with zeros first (a MiB for every chunk read ahead).
  bytes.resize(n);
  std::size_t have = 0;
  // What the read cache holds, as the reads would take it, then the file.
  const std::int64_t cache_end = c->cache_off + static_cast<std::int64_t>(c->cache.size());
  if (from >= c->cache_off && from < cache_end) {
    const auto k = static_cast<std::size_t>(from - c->cache_off);
    have = std::min(n, c->cache.size() - k);
    std::memcpy(bytes.data(), c->cache.data() + k, have);
  }
  while (have < n) {
    std::size_t got = 0;
    if (os::read_at(c->file, from + static_cast<std::int64_t>(have), bytes.data() + have, n - have, got)) {
      bytes.clear();
      return IoStatus::ReadFailed;
    }
    if (got == 0) break;   // the file is shorter than it was
    have += got;
  }
  bytes.resize(have);
  return IoStatus::Done;
}

IoStatus channel_skip_text(std::int32_t channel, std::size_t bytes) {
  Channel* c = nullptr;
  const IoStatus st =
      channel == kConsoleOutput || channel == kConsoleInput ? IoStatus::WrongKind : text_channel(channel, c);
  if (st != IoStatus::Done) return st;
  if (bytes == 0) return IoStatus::Done;
  if (bytes > static_cast<std::uint64_t>(std::max<std::int64_t>(c->size - c->pos, 0))) return IoStatus::BadValue;
  const std::int64_t end = c->pos + static_cast<std::int64_t>(bytes);
  unsigned char last = 0;
  if (const IoStatus b = byte_at(*c, end - 1, last); b != IoStatus::Done) {
    return b == IoStatus::End ? IoStatus::BadValue : b;
  }
  if (last != '\n') return IoStatus::BadValue;
  c->pos = end;
  c->line_start = true;
  c->at_end = false;
  return IoStatus::Done;
}

IoStatus write_line(std::int32_t channel, std::string_view line) {
  if (channel == kConsoleOutput || channel == kConsoleInput) return write_lines(channel, {std::string(line)});
  Channel* c = nullptr;
  const IoStatus st = text_channel(channel, c);
  if (st != IoStatus::Done) return st;
  return text_write(*c, line);
}

IoStatus write_formatted(std::int32_t channel, std::string_view format, std::span<const Out> values) {
  std::vector<std::string> lines;
  // All lines are formatted before the first is written, so a bad format or value leaves the file
  // untouched.
  const IoStatus st = format_records(format, values, lines);
  if (st != IoStatus::Done) return st;
  return write_lines(channel, lines);
}

IoStatus write_formatted(std::int32_t channel, std::string_view format, std::initializer_list<Out> values) {
  return write_formatted(channel, format, std::span<const Out>(values.begin(), values.size()));
}

IoStatus read_formatted(std::int32_t channel, std::string_view format, std::span<const In> targets) {
  return read_by_format(format, targets, line_source(channel));
}

IoStatus read_formatted(std::int32_t channel, std::string_view format, std::initializer_list<In> targets) {
  return read_formatted(channel, format, std::span<const In>(targets.begin(), targets.size()));
}

IoStatus write_free(std::int32_t channel, std::span<const Out> values) {
  return write_lines(channel, free_format_lines(values));
}

IoStatus write_free(std::int32_t channel, std::initializer_list<Out> values) {
  return write_free(channel, std::span<const Out>(values.begin(), values.size()));
}

IoStatus read_free(std::int32_t channel, std::span<const In> targets) {
  // A line that stands whole in the read cache is read in place when the
  // shortcut of the free read decides it; the channel then moves past it as
  // text_read does.
  Channel* c = find(channel);
  if (c != nullptr && c->kind == ChannelKind::Text && c->pos >= c->cache_off && c->pos < c->size) {
    const std::int64_t cache_end = std::min(c->cache_off + static_cast<std::int64_t>(c->cache.size()), c->size);
    if (c->pos < cache_end) {
      const char* b = c->cache.data() + (c->pos - c->cache_off);
      const auto avail = static_cast<std::size_t>(cache_end - c->pos);
      if (const void* nl = std::memchr(b, '\n', avail)) {
        const auto k = static_cast<std::size_t>(static_cast<const char*>(nl) - b);
        std::string_view line(b, k);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        IoStatus st = IoStatus::Done;
        if (formats::read_free_line(line, targets, st)) {
          c->pos += static_cast<std::int64_t>(k) + 1;
          c->line_start = true;
          c->at_end = false;
          return st;
        }
      }
    }
  }
  return read_free(targets, line_source(channel));
}

IoStatus read_free(std::int32_t channel, std::initializer_list<In> targets) {
  return read_free(channel, std::span<const In>(targets.begin(), targets.size()));
}

// ---- binary records -----------------------------------------------------------

IoStatus write_record(std::int32_t channel, std::span<const Out> values) {
  Channel* c = find(channel);
  if (c == nullptr) return IoStatus::NotOpen;
  if (c->kind != ChannelKind::Framed) return IoStatus::WrongKind;
  IoStatus st = IoStatus::Done;
  if (table().direct_records && framed_write_direct(*c, values, st)) return st;
  return framed_write(*c, encode(values));
}

IoStatus write_record(std::int32_t channel, std::initializer_list<Out> values) {
  return write_record(channel, std::span<const Out>(values.begin(), values.size()));
}

namespace {

// Frames `count` records of `len` bytes from `r` at `w` (length byte, the
// record, length byte); returns where the next record goes.
unsigned char* frame_records(unsigned char* w, const char* r, std::size_t count, std::size_t len) {
  const auto mark = static_cast<unsigned char>(len);
  for (std::size_t k = 0; k < count; ++k, r += len, w += len + 2) {
    w[0] = mark;
    std::memcpy(w + 1, r, len);
    w[len + 1] = mark;
  }
  return w;
}

template <std::size_t Len>
unsigned char* frame_records(unsigned char* w, const char* r, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k, r += Len, w += Len + 2) {
    w[0] = static_cast<unsigned char>(Len);
    std::memcpy(w + 1, r, Len);
    w[Len + 1] = static_cast<unsigned char>(Len);
  }
  return w;
}

}  // namespace

IoStatus write_records(std::int32_t channel, std::string_view bytes, std::size_t record_bytes) {
  Channel* c = find(channel);
  if (c == nullptr) return IoStatus::NotOpen;
  if (c->kind != ChannelKind::Framed) return IoStatus::WrongKind;
  if (record_bytes == 0 || bytes.size() % record_bytes != 0) return IoStatus::BadValue;
  const bool straight = table().direct_records && record_bytes <= kBlock;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (straight && c->pos >= 1 && appends_to_run(*c, c->pos, c->pos + 1)) {
      // As many records as go in before the run reaches its flush, framed in
      // place of the end byte, which follows them.
      const std::size_t step = record_bytes + 2;
      const std::size_t limit = write_behind_limit();
      const std::size_t kept = c->wb.size();   // with the end byte
      std::size_t count = (bytes.size() - at) / record_bytes;
      if (kept + count * step >= limit) {
        count = std::min(count, limit <= kept ? 1 : (limit - kept + step - 1) / step);
      }
      c->wb.resize(kept + count * step);
      auto* w = reinterpret_cast<unsigned char*>(c->wb.data()) + kept - 1;
      const char* r = bytes.data() + at;
      // The usual record sizes get a copy of known size, which the compiler
      // makes a few moves instead of a call per record.
      switch (record_bytes) {
        case 4: w = frame_records<4>(w, r, count); break;
        case 8: w = frame_records<8>(w, r, count); break;
        case 12: w = frame_records<12>(w, r, count); break;
        case 16: w = frame_records<16>(w, r, count); break;
        default: w = frame_records(w, r, count, record_bytes); break;
      }
      at += count * record_bytes;
      *w = kFramedEnd;
      c->wb_cut = true;
      c->written = true;
      c->size = c->wb_off + static_cast<std::int64_t>(c->wb.size());
      c->pos = c->size - 1;
      c->at_end = false;
      if (c->wb.size() >= limit) {
        if (const IoStatus st = flush(*c); st != IoStatus::Done) return st;
      }
      continue;
    }
    const IoStatus st = framed_write(*c, bytes.substr(at, record_bytes));
    if (st != IoStatus::Done) return st;
    at += record_bytes;
  }
  return IoStatus::Done;
}

IoStatus read_record(std::int32_t channel, std::span<const In> targets) {
  Channel* c = find(channel);
  if (c == nullptr) return IoStatus::NotOpen;
  if (c->kind != ChannelKind::Framed) return IoStatus::WrongKind;
  IoStatus st = IoStatus::Done;
  if (table().direct_records && framed_read_direct(*c, targets, st)) return st;
  std::string& rec = table().record;
  st = framed_read(*c, rec);
  if (st != IoStatus::Done) return st;
  return decode(rec, targets);
}

IoStatus read_record(std::int32_t channel, std::initializer_list<In> targets) {
  return read_record(channel, std::span<const In>(targets.begin(), targets.size()));
}

std::size_t read_record_run(std::int32_t channel, const std::function<RunStep(std::string_view)>& step) {
  Channel* c = find(channel);
  if (c == nullptr || c->kind != ChannelKind::Framed || !table().direct_records) return 0;
  std::size_t taken = 0;
  // Each record as framed_read_direct takes it.
  std::size_t n = 0;
  for (const char* rec = cached_block(*c, n); rec != nullptr; rec = cached_block(*c, n)) {
    const RunStep next = step(std::string_view(rec, n));
    if (next == RunStep::Leave) break;
    pass_block(*c, n);
    ++taken;
    if (next == RunStep::TakeLast) break;
  }
  return taken;
}

IoStatus write_direct(std::int32_t channel, std::int32_t record, std::span<const Out> values) {
  Channel* c = find(channel);
  if (c == nullptr) return IoStatus::NotOpen;
  if (c->kind != ChannelKind::Direct) return IoStatus::WrongKind;
  if (record < 1) return IoStatus::NoRecord;
  const std::int64_t off = static_cast<std::int64_t>(record - 1) * c->record_length;
  IoStatus st = IoStatus::Done;
  if (table().direct_records && direct_write_direct(*c, off, values, st)) return st;
  std::string& bytes = table().encoded;
  (void)encode(values);
  const auto len = static_cast<std::size_t>(c->record_length);
  if (bytes.size() > len) return IoStatus::ShortRecord;
  bytes.resize(len, '\0');
  return put_bytes(*c, off, bytes, false);
}

IoStatus write_direct(std::int32_t channel, std::int32_t record, std::initializer_list<Out> values) {
  return write_direct(channel, record, std::span<const Out>(values.begin(), values.size()));
}

IoStatus write_direct_records(std::int32_t channel, std::int32_t first_record, std::string_view bytes,
                              std::size_t record_bytes) {
  Channel* c = find(channel);
  if (c == nullptr) return IoStatus::NotOpen;
  if (c->kind != ChannelKind::Direct) return IoStatus::WrongKind;
  if (record_bytes == 0 || bytes.size() % record_bytes != 0) return IoStatus::BadValue;
  if (bytes.empty()) return IoStatus::Done;
  if (first_record < 1) return IoStatus::NoRecord;
  const auto len = static_cast<std::size_t>(c->record_length);
  if (record_bytes > len) return IoStatus::ShortRecord;
  const bool straight = table().direct_records;
  const std::size_t records = bytes.size() / record_bytes;
  std::size_t done = 0;
  while (done < records) {
    const std::int64_t record = static_cast<std::int64_t>(first_record) + static_cast<std::int64_t>(done);
    if (record > std::numeric_limits<std::int32_t>::max()) return IoStatus::NoRecord;
    const std::int64_t off = (record - 1) * static_cast<std::int64_t>(len);
    if (straight && extends_run(*c, off)) {
      // As many records as go in before the run reaches its flush, each
      // filled with zeros to the record length. They may lie over records
      // the file already holds (a file written again from its start).
      const std::size_t limit = write_behind_limit();
      const std::size_t kept = c->wb.size();
      std::size_t count = std::min(records - done, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - record) + 1);
      if (kept + count * len >= limit) {
        count = std::min(count, limit <= kept ? 1 : (limit - kept + len - 1) / len);
      }
      c->wb.resize(kept + count * len, '\0');
      char* w = c->wb.data() + kept;
      const char* r = bytes.data() + done * record_bytes;
      if (record_bytes == len) {
        std::memcpy(w, r, count * len);
      } else {
        for (std::size_t k = 0; k < count; ++k) std::memcpy(w + k * len, r + k * record_bytes, record_bytes);
      }
      done += count;
      c->written = true;
      patch_cache(*c, off, std::string_view(w, count * len));
      c->size = std::max(c->size, c->wb_off + static_cast<std::int64_t>(c->wb.size()));
      if (c->wb.size() >= limit) {
        if (const IoStatus st = flush(*c); st != IoStatus::Done) return st;
      }
      continue;
    }
    std::string& one = table().encoded;
    one.assign(bytes.substr(done * record_bytes, record_bytes));
    one.resize(len, '\0');
    if (const IoStatus st = put_bytes(*c, off, one, false); st != IoStatus::Done) return st;
    ++done;
  }
  return IoStatus::Done;
}

IoStatus read_direct(std::int32_t channel, std::int32_t record, std::span<const In> targets) {
  Channel* c = find(channel);
  if (c == nullptr) return IoStatus::NotOpen;
  if (c->kind != ChannelKind::Direct) return IoStatus::WrongKind;
  if (record < 1) return IoStatus::NoRecord;
  const std::int64_t off = static_cast<std::int64_t>(record - 1) * c->record_length;
  if (off + c->record_length > c->size) return IoStatus::NoRecord;
  const auto len = static_cast<std::size_t>(c->record_length);
  if (table().direct_records && cached(*c, off, len)) {
    return decode(std::string_view(c->cache.data() + (off - c->cache_off), len), targets);
  }
  std::string bytes;
  const IoStatus st = fetch(*c, off, static_cast<std::size_t>(c->record_length), bytes);
  if (st != IoStatus::Done) return st;
  if (bytes.size() != static_cast<std::size_t>(c->record_length)) return IoStatus::NoRecord;
  return decode(bytes, targets);
}

IoStatus read_direct(std::int32_t channel, std::int32_t record, std::initializer_list<In> targets) {
  return read_direct(channel, record, std::span<const In>(targets.begin(), targets.size()));
}

// ---- statuses without a branch of their own -----------------------------------

std::string_view io_status_text(IoStatus status) {
  switch (status) {
    case IoStatus::Done: return "done";
    case IoStatus::End: return "end of file";
    case IoStatus::NotOpen: return "channel not open";
    case IoStatus::WrongKind: return "operation not allowed on this file";
    case IoStatus::ReadFailed: return "read error";
    case IoStatus::WriteFailed: return "write error";
    case IoStatus::BadValue: return "bad value";
    case IoStatus::ShortRecord: return "record too short";
    case IoStatus::Corrupt: return "damaged file";
    case IoStatus::NoRecord: return "no such record";
    case IoStatus::BadFormat: return "bad format";
  }
  // Reached only by a value outside the enumeration.
  return "error";
}

void io_must(IoStatus status, std::int32_t channel) {
  if (status == IoStatus::Done) return;
  if (status == IoStatus::WriteFailed) {
    // The file is the channel's, or the one whose close failed there.
    std::string name = channel_name(channel);
    if (Channel* c = find(channel)) c->reported = true;   // its close says no more
    if (name.empty()) {
      const auto it = table().failed.find(channel);
      if (it != table().failed.end()) name = it->second;
    }
    if (!name.empty()) runtime_failure(write_failure_words(channel, name));
  }
  runtime_failure(channel_words(channel) + std::string(io_status_text(status)));
}

bool io_end(IoStatus status, std::int32_t channel) {
  // Meant for read loops: End gives true, Done gives false, and other statuses go to io_must as
  // failures.
  if (status == IoStatus::End) return true;
  io_must(status, channel);
  return false;
}

}  // namespace services

namespace services::channels {
void reset_for_tests() {
  // A test that made a flush fail has checked what it wanted: no report.
  for (auto& entry : table().open) entry.second->reported = true;
  channel_close_all();
  table().failed.clear();
  table().write_behind = kWriteBehind;
  table().direct_records = true;
}

void set_write_behind_for_tests(std::size_t bytes) { table().write_behind = bytes; }
void set_direct_records_for_tests(bool on) { table().direct_records = on; }
}  // namespace services::channels
