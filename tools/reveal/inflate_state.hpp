// One point of the search through a shuffled image's zlib stream: zlib's inflate state after some
// chunks' data, with the position and score of what it has produced among the image's scanlines.
#pragma once

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "png/image_layout.hpp"
#include "tools/reveal/scanline_score.hpp"

namespace chunkveil {

// How a feed of one chunk's data ended.
enum class Fed {
  Fails,      // the data does not continue the stream under the rules of order_image_data
  Continues,  // it does, all of it
  Stopped,    // no fault so far, but the feed stopped early (see InflateState::feed)
};

// The bytes scored before a feed may stop on a bad mean, unless its limits say more.
inline constexpr std::uint64_t kJudgedAfter = 64;

// Where a feed may stop before the end of its data. A feed under any limit is a look: it does not
// keep the stream's Adler-32 (see InflateState::feed).
struct FeedLimits {
  // Stop once this many bytes are scored.
  std::uint64_t score_bytes = std::numeric_limits<std::uint64_t>::max();
  // Stop once judged_after bytes are scored and their mean distance, in 1/256 units, exceeds
  // this: the data continues the image too badly to be worth inflating in full now.
  std::uint64_t mean_over = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t judged_after = kJudgedAfter;
};
// The bytes of data a feed takes in at its first step; each further step takes twice as many.
inline constexpr std::size_t kFirstInput = 32;
// The bytes a feed inflates before the limits are first judged; each next judgement comes after
// twice as many more, up to the window's size.
inline constexpr std::size_t kFirstJudgement = 128;

// The scoring of a look's output under its limits. The output is scored in order and the limits
// are judged at fixed points of it: kFirstJudgement bytes in, then twice as many more each time,
// in steps of at most `window` bytes. So where a look stops does not depend on the pieces its
// output comes in: a feed through zlib and a walk that makes the bytes itself stop at the same
// byte. The first scanline's length of bytes taken count score.seam_weight() times, in
// `distance_sum` and in `scored`. `score`, `distance_sum` and `scored` must outlive it; it adds to
// the last two.
class JudgedScore {
 public:
  JudgedScore(ScanlineScore& score, std::uint64_t& distance_sum, std::uint64_t& scored,
              const FeedLimits& limits, std::size_t window) noexcept;

  // Scores `bytes`, the next output (ScanlineScore::consume). Fails when they break a scanline's
  // rules; Stopped when a judgement point within them, not at their end, finds the limits
  // reached, the bytes after it unscored; Continues otherwise.
  Fed take(std::span<const std::uint8_t> bytes);
  // Whether the output taken so far ends at a judgement point that finds the limits reached.
  // Each point is judged once: here, or by the next take.
  bool stops_here();
  // The output until the next judgement point.
  [[nodiscard]] std::uint64_t to_next() const noexcept { return next_ - through_; }

 private:
  bool passes();

  ScanlineScore& score_;
  std::uint64_t& distance_sum_;
  std::uint64_t& scored_;
  const FeedLimits& limits_;
  std::size_t window_;
  std::size_t step_;
  std::uint64_t next_;
  std::uint64_t through_ = 0;  // the bytes scored so far
  // The bytes still to take whose distances, and count, weigh score_.seam_weight() times.
  std::uint64_t seam_left_;
};
// The least output room a look gives zlib at a call, so that it inflates at most this much past
// the judgement point it may stop at: zlib's fast loop runs while 258 bytes, the longest match
// (RFC 1951, section 3.2.5), fit in the output (zlib's inffast.c).
inline constexpr std::size_t kLookRoom = 512;
// The size of the window that every feed inflates through.
inline constexpr std::size_t kFeedWindow = 4096;

// About the bytes of one zlib inflate state with its window of 32 KiB.
inline constexpr std::size_t kZlibFootprint = std::size_t{40} << 10;

// Blocks of memory for zlib's inflate states, kept for reuse: a search copies states hundreds of
// thousands of times, each copy a state of some kilobytes and a 32 KiB window. Must outlive every
// InflateState that draws from it.
class InflatePool {
 public:
  // A pool that hands out at most `limit` bytes at once (blocks taken and not given back); a take
  // beyond it fails as when the system has no memory.
  explicit InflatePool(std::size_t limit = SIZE_MAX) noexcept : limit_(limit) {}
  InflatePool(const InflatePool&) = delete;
  InflatePool& operator=(const InflatePool&) = delete;
  ~InflatePool();

  // A block of `bytes`, or null when the system has no memory for it (then last_failed() gives
  // its size).
  void* take(std::size_t bytes) noexcept;
  void give_back(void* block) noexcept;
  [[nodiscard]] std::size_t last_failed() const noexcept { return last_failed_; }

 private:
  struct Block {
    void* address;
    std::size_t bytes;
  };
  std::vector<Block> free_;  // blocks given back, to be taken again
  std::size_t limit_;
  std::size_t taken_ = 0;  // the bytes of the blocks out now
  std::size_t last_failed_ = 0;
};

// An inflate state together with the scanline position and score of what it has produced.
// zlib's state points back at its z_stream, so an InflateState never moves.
//
// Every zlib memory failure (Z_MEM_ERROR of inflateInit, inflateCopy or inflate) throws
// OutOfMemory (platform/out_of_memory.hpp) with the size asked for, so that the program reports
// it as for any allocation.
class InflateState {
 public:
  // `layout` and `pool` must outlive the state.
  InflateState(const ImageLayout& layout, InflatePool& pool);
  InflateState(const InflateState&) = delete;
  InflateState& operator=(const InflateState&) = delete;
  ~InflateState();

  // Becomes a copy of `other` (inflateCopy: state and window).
  void copy_from(const InflateState& other);

  // Inflates `data` as the next part of the stream, the bytes produced going through `window`,
  // and scores them (see distance_sum()). Continues when all of `data` continues the stream
  // under the rules of order_image_data: with `last`, the stream must end exactly at the end of
  // `data`, with every scanline complete; otherwise it must not end within `data`. Stopped when
  // `limits` end the feed first, with no fault found so far.
  //
  // The Adler-32 of the stream (RFC 1950) is kept, and checked where the stream ends, only by
  // feeds without limits from states that only such feeds have led to; a look (a feed under a
  // limit) leaves it unkept, and may continue to a stream end whose Adler-32 does not match. A
  // state that a look led to must not be fed further without limits: a stream end it reaches
  // there Fails.
  //
  // With `record`, the first `record_limit` bytes that the feed inflates are appended to it.
  Fed feed(std::span<const std::uint8_t> data, bool last, std::span<std::uint8_t> window,
           const FeedLimits& limits = {}, std::vector<std::uint8_t>* record = nullptr,
           std::size_t record_limit = 0);

  // Appends to `into` the bytes that zlib's window holds: before the stream's end, the last bytes
  // inflated, as many as the stream's window size at most (RFC 1950), oldest first.
  void window_bytes(std::vector<std::uint8_t>& into) const;

  // About the bytes a state holds once it has inflated something: zlib's state, its window
  // (32 KiB at most, RFC 1950) and the rows of the score.
  [[nodiscard]] std::size_t footprint() const noexcept {
    return kZlibFootprint + score_.footprint();
  }

  // How badly the bytes of the last feed continue the image: the sum of the distances of its
  // reconstructed bytes to what their neighbours predict, and the number of bytes scored.
  [[nodiscard]] std::uint64_t distance_sum() const noexcept { return distance_sum_; }
  [[nodiscard]] std::uint64_t scored() const noexcept { return scored_; }
  // The bytes the last feed inflated.
  [[nodiscard]] std::uint64_t inflated() const noexcept { return inflated_; }
  // Whether the last feed Failed only on the stream's Adler-32: its data ended the stream where
  // `last` asked, with every scanline complete, from a state that kept the Adler-32, but the
  // Adler-32 stored there is another. Where the data is in stored blocks, every order of the
  // chunks inflates in full, and this check is all that tells a wrong order from the right one.
  [[nodiscard]] bool failed_checksum() const noexcept { return failed_checksum_; }
  // The position and rows of what the state has produced among the image's scanlines.
  [[nodiscard]] const ScanlineScore& scanlines() const noexcept { return score_; }

 private:
  [[noreturn]] void out_of_memory() const;
  // Takes the last bytes of `data`, fed whole, into tail_.
  void keep_tail(std::span<const std::uint8_t> data) noexcept;
  // The Adler-32 that tail_ holds, where the stream has ended.
  [[nodiscard]] std::uint32_t stored_adler() const noexcept;

  InflatePool& pool_;
  mutable z_stream stream_{};
  ScanlineScore score_;
  std::uint64_t distance_sum_ = 0;
  std::uint64_t scored_ = 0;
  std::uint64_t inflated_ = 0;
  bool failed_checksum_ = false;
  // The Adler-32 of the bytes inflated so far, and whether only feeds without limits led here
  // (zlib's own check is off: most feeds are looks, which need none).
  std::uint32_t adler_ = 1;
  bool adler_kept_ = true;
  // The last four bytes of data fed: where the stream ends, its Adler-32.
  std::array<std::uint8_t, 4> tail_{};
};

}  // namespace chunkveil
