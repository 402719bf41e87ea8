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
    while (item_ < used_ && at_ >= items_[item_].rows.size()) {
      ++item_;
      at_ = 0;
    }
    if (item_ >= used_ && !refill()) return nullptr;
    const Item& it = items_[item_];
    passed_ = it.ends[at_];
    return &it.rows[at_++];
  }

  /// Moves the channel past the lines handed out and forgets the rest.
  void settle() {
    if (channel_ != 0 && passed_ > 0) (void)channel_skip_text(channel_, passed_);
    forget_lines();
  }

  /// Forgets what was read ahead of `channel` without moving it (it was
  /// rewound, or is closed or opened again); its next line is tried ahead
  /// again. Nothing to do for another channel.
  void forget(std::int32_t channel) {
    if (channel != channel_) return;
    forget_lines();
    channel_ = 0;
  }

 private:
  static constexpr std::size_t kChunk = 512 * 1024;
  static constexpr std::size_t kItemBytes = 16 * 1024;
  // A chunk that hands out fewer lines before one the caller must read
  // turns the reading ahead off for the channel.
  static constexpr std::size_t kFewest = 64;

  struct Item {
    std::vector<Row> rows;
    std::vector<std::size_t> ends;   // offset in the chunk past each row's line end
    bool whole = true;               // every line that starts in the item was decided
  };

  void forget_lines() {
    for (Item& it : items_) {
      it.rows.clear();
      it.ends.clear();
    }
    item_ = 0;
    at_ = 0;
    passed_ = 0;
    used_ = 0;
  }

  // The lines that start in [from, to) of the chunk whose line ends lie in
  // it, decided until the first that is not; false when one is not.
  bool read_item(Item& it, std::size_t from, std::size_t to) {
    it.rows.clear();
    it.ends.clear();
    const char* const b = bytes_.data();
    std::size_t p = from;
    if (p > 0) {
      // A line starts after the line end before it.
      const void* nl = std::memchr(b + p - 1, '\n', bytes_.size() - (p - 1));
      if (nl == nullptr) return true;
      p = static_cast<std::size_t>(static_cast<const char*>(nl) - b) + 1;
    }
    while (p < to) {
      const void* nl = std::memchr(b + p, '\n', bytes_.size() - p);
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

  // The next chunk after the lines handed out, read ahead; false when the
  // caller must read the next line.
  bool refill() {
    settle();
    if (off_) return false;
    if (channel_peek_text(channel_, kChunk, bytes_) != IoStatus::Done || bytes_.empty()) return false;
    const std::size_t count = (bytes_.size() + kItemBytes - 1) / kItemBytes;
    if (items_.size() < count) items_.resize(count);
    used_ = count;
    std::size_t handed = 0;
    bool cut = false;   // a line was left to the caller
    const std::thread::id caller = std::this_thread::get_id();
    services::ordered_parallel(
        static_cast<std::int64_t>(count), static_cast<std::int64_t>(count),
        [&](std::int64_t k, std::int32_t) {
          // Lines are read ahead on the workers alone: on the calling thread
          // a trapped exception would end the run before the lines before.
          if (std::this_thread::get_id() == caller) return false;
          const auto i = static_cast<std::size_t>(k);
          Item& it = items_[i];
          it.whole = read_item(it, i * kItemBytes, std::min(bytes_.size(), (i + 1) * kItemBytes));
          return true;
        },
        [&](std::int64_t k, bool done) {
          Item& it = items_[static_cast<std::size_t>(k)];
          if (cut || !done) {
            // Lines after one the caller reads (or lost to a trapped
            // exception) are read again after it.
            it.rows.clear();
            it.ends.clear();
            cut = true;
            return;
          }
          handed += it.rows.size();
          if (!it.whole) cut = true;
        });
    // A line the caller reads soon after the start: lines here are seldom
    // decided, or longer than a chunk.
    if (cut && handed < kFewest) off_ = true;
    item_ = 0;
    at_ = 0;
    while (item_ < used_ && items_[item_].rows.empty()) ++item_;
    return item_ < used_;
  }

  Decide decide_;
  std::int32_t channel_ = 0;
  bool off_ = false;
  std::string bytes_;
  std::vector<Item> items_;
  std::size_t used_ = 0;     // items of the chunk
  std::size_t item_ = 0;     // the item handed out from
  std::size_t at_ = 0;       // its next row
  std::size_t passed_ = 0;   // bytes of the chunk handed out
};

}  // namespace services
