// A walk through the deflate symbols of a zlib stream (RFC 1950, RFC 1951) that inflates nothing:
// it follows the blocks, literals and matches, and where each stands in the output, so that the
// search can tell how the encoder chose its matches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace chunkveil {

// The stream's output as far as a walk checks it: `bytes` are the output bytes from position
// `first` on.
struct WalkHistory {
  std::span<const std::uint8_t> bytes;
  std::uint64_t first = 0;
};

// The matches a walk checked: those shorter than 258 bytes (the longest, RFC 1951, section 3.2.5)
// whose next output byte it saw in the history, and of them the extendable ones, whose next byte
// equals the byte at the match's distance before it, so that the match could have been one byte
// longer. zlib, at every level and strategy, makes each match as long as the data at its distance
// allows (deflate.c, longest_match), up to the last bytes of the stream: in its streams, a match
// that could be longer shows data out of its place.
//
// The nearer matches: zlib at levels 4 to 9 (deflate.c, deflate_slow) walks a match's candidates
// nearest first and takes a farther one only when it is longer, so no distance below a match's
// holds as many of its bytes; a match whose bytes a distance of at most kNearerChecked below its
// own holds as well is a nearer one. At levels 1 to 3 zlib leaves some places out of its chains,
// and other encoders choose otherwise: their streams show nearer matches.
inline constexpr std::uint32_t kNearerChecked = 32;

// The blocks: zlib ends a block of codes when its buffer of symbols is full (deflate.c, _tr_tally
// and sym_end), after lit_bufsize - 1 literals and matches, lit_bufsize being 1 << (memLevel + 6)
// for memLevel 1 to 9; libpng and the other programs measured that use zlib never flush the stream
// before its end. So in their streams every block but the last holds exactly one number of
// symbols, 2^k - 1 for k from 7 to 15, and the last at most as many: a wrong chunk that ends a
// block elsewhere, or carries a block past it, shows data out of its place. zopfli, 7-Zip's deflate
// and other encoders cut their blocks elsewhere.
inline constexpr std::uint32_t kMostZlibBlock = 32767;
// A WalkCount::block_symbols that holds the first block to a size of zlib's (zlib_block_size),
// where the path has not shown one yet.
inline constexpr std::uint32_t kAnyZlibBlock = 0xFFFFFFFFu;
// Whether a block of `symbols` literals and matches is full for zlib at some memLevel.
constexpr bool zlib_block_size(std::uint64_t symbols) noexcept {
  return symbols >= 127 && symbols <= kMostZlibBlock && ((symbols + 1) & symbols) == 0;
}

struct WalkCount {
  std::uint64_t checked = 0;
  std::uint64_t extendable = 0;
  std::uint64_t nearer = 0;
  // The walk stops once it has counted this many extendable matches, or this many nearer ones.
  std::uint64_t enough = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t enough_nearer = std::numeric_limits<std::uint64_t>::max();
  // The distances below a match's own that it is held against, at most kNearerChecked; 0 to count
  // no nearer matches (where they would tell nothing, so as not to spend the time).
  std::uint32_t nearer_below = kNearerChecked;
  // The blocks of codes (fixed or dynamic) that hold another number of symbols than
  // `block_symbols`, 0 to count none: a block ended before the last with another number, and a
  // block that runs past it. kAnyZlibBlock: the first block ended before the last with a number
  // that is no zlib_block_size, or any block past kMostZlibBlock. The walk stops once it has
  // counted enough_odd of them.
  std::uint32_t block_symbols = 0;
  std::uint64_t odd_blocks = 0;
  std::uint64_t enough_odd = std::numeric_limits<std::uint64_t>::max();
  [[nodiscard]] bool has_enough() const noexcept {
    return extendable >= enough || nearer >= enough_nearer || odd_blocks >= enough_odd;
  }
};

// The code lengths of the block a walk stands in (RFC 1951, sections 3.2.6 and 3.2.7), and the
// codes built from them; both shared by the copies of a walk.
struct WalkLengths;
struct WalkCodes;

// The walk's place in a stream, kept between pieces of data: a piece may end anywhere, even in
// the middle of a symbol or a block's header, which the next piece then completes. Copying a walk
// is cheap: the bytes it keeps pending are a few (a symbol's, or a block header's), and the codes
// are shared.
class DeflateWalk {
 public:
  // Walks `data`, the next bytes of the stream, until its end, until the output reaches `stop_at`
  // bytes or until `count` has enough. It stops between steps: a match may take the output past
  // `stop_at`, and so may the bytes of a stored block, which are taken as far as `data` and the
  // block hold them (a screen of a stored chunk sees every scanline start in it). Counts into
  // `count` the matches it can check against `history`. Data that breaks a rule of either format,
  // or follows the stream's end, leaves the walk broken(): it walks no further.
  void walk(std::span<const std::uint8_t> data,
            std::uint64_t stop_at = std::numeric_limits<std::uint64_t>::max(),
            const WalkHistory& history = {}, WalkCount* count = nullptr);

  // What a look found: the matches it counted, and whether the data broke a rule of either format
  // or followed the stream's end before the look stopped; whether it walked the whole of the data
  // (did not stop at `stop_at`, on enough matches or before a match that reaches before `first`),
  // and whether the stream ended with it, its Adler-32 walked; and what it cost: the bytes of data
  // it walked, those of them it copied from stored blocks (each read once and made once) and the
  // codes it built (for blocks with codes of their own).
  struct Look {
    WalkCount count;
    bool broken = false;
    bool whole = false;
    bool ended = false;
    std::size_t read = 0;
    std::size_t stored = 0;
    std::uint64_t codes_built = 0;
  };

  // Walks `data` from here as walk() would, without moving the walk, making the output itself:
  // `made` must hold the stream's output from position `first` up to output(), and receives the
  // output of every symbol walked after it; the matches are checked against it and counted from
  // `bounds`, whose counts are 0 and whose bounds (enough, enough_nearer, nearer_below) rule the
  // look. Stops where walk() would, and before a match that reaches before `first`.
  Look look(std::span<const std::uint8_t> data, std::uint64_t stop_at,
            std::vector<std::uint8_t>& made, std::uint64_t first, WalkCount bounds = {}) const;

  // Frees the codes built for the block the walk stands in (a few KiB); a walk or look builds
  // them again from the block's code lengths when it needs them.
  void drop_codes() noexcept { state_.codes.reset(); }
  // Builds the codes dropped, so that looks from here share them.
  void keep_codes();

  [[nodiscard]] bool broken() const noexcept { return state_.mode == Mode::Broken; }
  // Whether the stream has ended (its Adler-32 walked too).
  [[nodiscard]] bool ended() const noexcept { return state_.mode == Mode::Ended; }
  // The output bytes of the symbols walked in full.
  [[nodiscard]] std::uint64_t output() const noexcept { return state_.output; }
  // Whether a block has ended, and the symbols of the first if it was one of codes and not the
  // stream's last (0 otherwise).
  [[nodiscard]] bool block_ended() const noexcept { return state_.block_ended; }
  [[nodiscard]] std::uint32_t first_block_symbols() const noexcept { return state_.first_block; }

 private:
  enum class Mode : std::uint8_t {
    ZlibHeader,
    BlockHeader,
    StoredHeader,
    Stored,
    Codes,
    Trailer,
    Ended,
    Broken,
  };

  // Everything of the walk's place but the pending bytes.
  struct State {
    Mode mode = Mode::ZlibHeader;
    bool last_block = false;
    std::uint64_t output = 0;
    std::uint32_t stored_left = 0;
    // The literals and matches of the block so far, whether a block has ended, and the symbols
    // of the first (see first_block_symbols).
    std::uint64_t block_symbols = 0;
    bool block_ended = false;
    std::uint32_t first_block = 0;  // at most UINT32_MAX
    // The block's code lengths, in Mode::Codes, and its codes unless dropped.
    std::shared_ptr<const WalkLengths> lengths;
    std::shared_ptr<const WalkCodes> codes;
    // The output position where the last match ended and its distance (0: none to check).
    std::uint64_t check_at = 0;
    std::uint32_t check_distance = 0;
    // The codes built so far, to tell what a look cost.
    std::uint64_t codes_built = 0;
  };

  // The stream's bits from the walk's place: the pending bytes, then a piece of data.
  class Bits;
  // Walks from `state` through `in`; returns the bit position in `in` of the last whole step's
  // end. `output` (see deflate_walk.cpp) reads or makes the output.
  template <class Output>
  static std::size_t run(State& state, Bits& in, std::uint64_t stop_at, Output& output,
                         WalkCount* count);

  State state_;
  // The bytes not walked in full: from the byte of the last whole step's end, whose first
  // pending_bit_ bits are walked.
  std::vector<std::uint8_t> pending_;
  unsigned pending_bit_ = 0;
};

}  // namespace chunkveil
