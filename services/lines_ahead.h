// Lines of a text channel read ahead on the worker threads: the bytes that
// follow are taken a chunk at a time (channel_peek_text), the lines in it
// read by the workers, and handed to the calling thread one by one; the
// channel is moved past the lines handed out (channel_skip_text) before
// anything else reads it.
//
// A line is handed out only when `decide` read it as the channel's read
// would, to the end with status Done (a free read's shortcut, for instance).
// The first line that is not (a value the shortcut leaves to the general
// read, a failure, a trapped floating-point exception on the worker, a line
// cut at the end of the file) is left to the caller, who reads it from the
// channel as before: so values, statuses and failures come as a reading line
// by line gives them. A channel where lines are seldom decided ahead is read
// by the caller alone until it is rewound; so is every channel when the
// loops run on one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "services/channels.h"
#include "services/workers.h"

namespace services {

template <class Row>
class LinesAhead {
 public:
  /// decide(line, row): true when the line (without its end) was read into
  /// row as the channel's read reads it, with status Done. Called on the
  /// worker threads: it must touch nothing but the line and the row.
  using Decide = std::function<bool(std::string_view line, Row& row)>;

  explicit LinesAhead(Decide decide) : decide_(std::move(decide)) {}

  /// The next line of `channel`, read ahead: null when the caller reads it
  /// itself (the channel is then where that read starts). A call for another
  /// channel first settles the one read ahead.
  const Row* next(std::int32_t channel) {
    if (channel != channel_) {
      settle();
      channel_ = channel;
      off_ = services::worker_threads() <= 1;
    }
    for (;;) {
      const Chunk& c = chunks_[cur_];
      if (held_ && at_ < c.items[item_].rows.size()) {
        const Item& it = c.items[item_];
        passed_ = it.ends[at_];
        return &it.rows[at_++];
      }
      if (held_ && !cut_ && item_ + 1 < c.used) {
        take(item_ + 1);
        continue;
      }
      if (c.used > 0 && (cut_ || handed_ == 0)) {
        // The next line is the caller's: one the workers left, or one that
        // does not end within a chunk. Reading ahead goes on after it.
        settle();
        return nullptr;
      }
      if (!refill()) return nullptr;
    }
  }

  /// The next line of `channel` and the rest of the lines read ahead with
  /// it (those of its item), all handed out at once; empty when the caller
  /// reads the next line itself, as for next().
  std::span<const Row> next_run(std::int32_t channel) {
    const Row* first = next(channel);
    if (first == nullptr) return {};
    const Item& it = chunks_[cur_].items[item_];
    const std::size_t from = at_ - 1;
    at_ = it.rows.size();
    passed_ = it.ends[at_ - 1];
    return {first, at_ - from};
  }

  /// Moves the channel past the lines handed out and forgets the rest.
  void settle() {
    close_loops();
    if (channel_ != 0 && passed_ > 0) (void)channel_skip_text(channel_, passed_);
    forget_lines();
  }

  /// Forgets what was read ahead of `channel` without moving it (it was
  /// rewound, or is closed or opened again); its next line is tried ahead
  /// again. Nothing to do for another channel.
  void forget(std::int32_t channel) {
    if (channel != channel_) return;
    close_loops();
    forget_lines();
    channel_ = 0;
  }

 private:
  static constexpr std::size_t kChunk = 1024 * 1024;
  static constexpr std::size_t kItemBytes = 16 * 1024;
  // A chunk that hands out fewer lines before one the caller must read
  // turns the reading ahead off for the channel.
  static constexpr std::size_t kFewest = 64;

  // Where item k starts in the chunk. The first items are small (1, 2, 4
  // and 8 KiB), so that the calling thread has its first lines soon after
  // the workers start; the others are kItemBytes.
  static std::size_t item_start(std::size_t k) {
    constexpr std::size_t kRamp = 4;
    const std::size_t ramp = (std::size_t{1} << std::min(k, kRamp)) - 1;
    return ramp * 1024 + (k > kRamp ? (k - kRamp) * kItemBytes : 0);
  }

  struct Item {
    std::vector<Row> rows;
    std::vector<std::size_t> ends;   // offset in the chunk past each row's line end
    bool whole = true;               // every line that starts in the item was decided
  };

  // The bytes of a chunk and the lines of its items, read by a loop of
  // their own on the workers.
  struct Chunk {
    std::string bytes;
    std::vector<Item> items;
    std::size_t used = 0;    // items of the chunk; 0 when none is read
    std::size_t start = 0;   // the next chunk: where it starts in the one handed out
    std::optional<services::AheadLoop> loop;
  };

  void close_loops() {
    chunks_[1 - cur_].loop.reset();   // the loop on the workers, when the next chunk is read
    chunks_[cur_].loop.reset();
  }

  void forget_lines() {
    chunks_[0].used = 0;
    chunks_[1].used = 0;
    begin_chunk();
  }

  void begin_chunk() {
    item_ = 0;
    held_ = false;
    at_ = 0;
    passed_ = 0;
    handed_ = 0;
    cut_ = false;
  }

  // The lines that start in [from, to) of the chunk whose line ends lie in
  // it, decided until the first that is not; false when one is not.
  bool read_item(const std::string& bytes, Item& it, std::size_t from, std::size_t to) {
    it.rows.clear();
    it.ends.clear();
    const char* const b = bytes.data();
    std::size_t p = from;
    if (p > 0) {
      // A line starts after the line end before it.
      const void* nl = std::memchr(b + p - 1, '\n', bytes.size() - (p - 1));
      if (nl == nullptr) return true;
      p = static_cast<std::size_t>(static_cast<const char*>(nl) - b) + 1;
    }
    while (p < to) {
      const void* nl = std::memchr(b + p, '\n', bytes.size() - p);
      if (nl == nullptr) return true;   // cut by the chunk's end: the next chunk starts there
      const auto e = static_cast<std::size_t>(static_cast<const char*>(nl) - b);
      std::string_view line(b + p, e - p);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      it.rows.emplace_back();
      if (!decide_(line, it.rows.back())) {
        it.rows.pop_back();
        return false;
      }
      it.ends.push_back(e + 1);
      p = e + 1;
    }
    return true;
  }

  // Starts the loop that reads the chunk's items on the workers (the loop
  // of the chunk before is first finished there).
  void launch(Chunk& c) {
    std::size_t count = 1;
    while (item_start(count) < c.bytes.size()) ++count;
    if (c.items.size() < count) c.items.resize(count);
    c.used = count;
    const std::thread::id caller = std::this_thread::get_id();
    Chunk* const chunk = &c;
    c.loop.emplace(static_cast<std::int64_t>(count), [this, chunk, caller](std::int64_t k, std::int32_t) {
      // Lines are read ahead on the workers alone: on the calling thread a
      // trapped exception would end the run before the lines before.
      if (std::this_thread::get_id() == caller) return false;
      const auto i = static_cast<std::size_t>(k);
      Item& it = chunk->items[i];
      it.whole = read_item(chunk->bytes, it, item_start(i), std::min(chunk->bytes.size(), item_start(i + 1)));
      return true;
    });
  }

  // The next item of the chunk, once the workers have read it. Lines after
  // one the caller reads (or after an item lost to a trapped exception) are
  // not handed out: they are read again after it.
  void take(std::size_t k) {
    Chunk& c = chunks_[cur_];
    const bool done = c.loop->take(static_cast<std::int64_t>(k));
    item_ = k;
    at_ = 0;
    held_ = true;
    Item& it = c.items[k];
    if (!done) {
      it.rows.clear();
      it.ends.clear();
      cut_ = true;
    } else {
      handed_ += it.rows.size();
      if (!it.whole) cut_ = true;
    }
    // A line the caller reads soon after the start: lines here are seldom
    // decided, or longer than a chunk.
    if (cut_ && handed_ < kFewest) off_ = true;
    // Halfway through a whole chunk the workers, long done with it, start
    // on the next one: it is ready when the calling thread gets there.
    if (!cut_ && k == c.used / 2 && c.bytes.size() == kChunk) read_next();   // each item is taken once
  }

  // The chunk after the one handed out, read from its last line end on:
  // where the channel is once every line of this one is handed out.
  void read_next() {
    const Chunk& c = chunks_[cur_];
    const std::size_t last = c.bytes.rfind('\n');
    if (last == std::string::npos) return;
    Chunk& n = chunks_[1 - cur_];
    if (channel_peek_text(channel_, kChunk, n.bytes, last + 1) != IoStatus::Done || n.bytes.empty()) return;
    n.start = last + 1;
    launch(n);
  }

  // Goes on to the next chunk after the lines handed out; false when the
  // caller must read the next line. The calling thread takes the chunk's
  // items in turn while the workers read the next ones.
  bool refill() {
    Chunk& n = chunks_[1 - cur_];
    if (chunks_[cur_].used > 0 && n.used > 0 && !cut_ && passed_ == n.start) {
      // Every line of the chunk was handed out, and the next one is read
      // from there.
      chunks_[cur_].loop.reset();
      chunks_[cur_].used = 0;
      if (channel_skip_text(channel_, passed_) != IoStatus::Done) {
        settle();
        return false;
      }
      cur_ = 1 - cur_;
      begin_chunk();
      take(0);
      return true;
    }
    settle();
    if (off_) return false;
    Chunk& c = chunks_[cur_];
    if (channel_peek_text(channel_, kChunk, c.bytes) != IoStatus::Done || c.bytes.empty()) return false;
    launch(c);
    take(0);
    return true;
  }

  Decide decide_;
  std::int32_t channel_ = 0;
  bool off_ = false;
  Chunk chunks_[2];
  std::size_t cur_ = 0;          // the chunk handed out
  std::size_t item_ = 0;         // its item handed out from
  bool held_ = false;            // item_ was taken
  std::size_t at_ = 0;           // its next row
  std::size_t passed_ = 0;       // bytes of the chunk handed out
  std::size_t handed_ = 0;       // lines of the chunk handed out or to be
  bool cut_ = false;             // after the item held, the next line is the caller's
};

}  // namespace services
