#include "tools/reveal/deflate_walk.hpp"

#if defined(__SSE2__)
#include "tools/reveal/nearer_hits_sse2.hpp"
#endif

#include <algorithm>
#include <bit>
#include <cstring>

namespace chunkveil {
namespace {

constexpr std::size_t kMaxBits = 15;

// A canonical Huffman code (RFC 1951, section 3.2.2) of up to `Symbols` symbols: the number of
// codes of each length and the symbols in code order, decoded a bit at a time as zlib's
// contrib/puff does, and a table of the codes of up to `FastBits` bits, indexed by the next
// `FastBits` bits of the stream: the symbol times 16 plus the code's length, 0 where a longer code
// begins. Kept small: a search keeps the codes of every block along its path.
template <std::size_t Symbols, unsigned FastBits>
struct Huffman {
  std::array<std::uint16_t, 16> count{};
  std::array<std::uint16_t, Symbols> symbol{};
  std::array<std::uint16_t, std::size_t{1} << FastBits> fast{};
};
// The literal/length code (288 symbols with the fixed codes' two unused ones), the distance code
// (32 with the fixed codes' two unused ones) and the code-length code (RFC 1951, section 3.2.7).
using LiteralCode = Huffman<288, 10>;
using DistanceCode = Huffman<32, 8>;
using CodeLengthCode = Huffman<19, 7>;

// Builds `code` from the code lengths of its symbols. False where zlib refuses the lengths
// (inftrees.c): they over-subscribe the code, or leave it incomplete where only a single code of
// one bit may be (`complete`: the code-length code, which must be complete). A code of no lengths
// at all is built; no symbol decodes with it.
template <std::size_t Symbols, unsigned FastBits>
bool build(Huffman<Symbols, FastBits>& code, std::span<const std::uint8_t> lengths, bool complete) {
  if (lengths.size() > Symbols)
    return false;
  code.count.fill(0);
  for (const std::uint8_t length : lengths)
    ++code.count[length];
  int left = 1;
  std::size_t longest = 0;
  for (std::size_t length = 1; length <= kMaxBits; ++length) {
    left = 2 * left - code.count[length];
    if (left < 0)
      return false;
    if (code.count[length] != 0)
      longest = length;
  }
  if (longest == 0)
    return true;
  if (left > 0 && (complete || longest != 1))
    return false;
  std::array<std::uint16_t, kMaxBits + 2> offset{};
  for (std::size_t length = 1; length <= kMaxBits; ++length)
    offset[length + 1] = static_cast<std::uint16_t>(offset[length] + code.count[length]);
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol)
    if (lengths[symbol] != 0)
      code.symbol[offset[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
  // The canonical codes in order, each entered with its bits reversed: the stream holds Huffman
  // codes most significant bit first (RFC 1951, section 3.1.1).
  code.fast.fill(0);
  unsigned next = 0;
  std::size_t index = 0;
  for (unsigned length = 1; length <= FastBits; ++length) {
    for (unsigned i = 0; i < code.count[length]; ++i, ++index, ++next) {
      unsigned reversed = 0;
      for (unsigned bit = 0; bit < length; ++bit)
        reversed |= ((next >> bit) & 1u) << (length - 1 - bit);
      const auto entry = static_cast<std::uint16_t>(unsigned{code.symbol[index]} << 4 | length);
      for (unsigned at = reversed; at < code.fast.size(); at += 1u << length)
        code.fast[at] = entry;
    }
    next <<= 1;
  }
  return true;
}

constexpr int kNeedMore = -1;
constexpr int kNoCode = -2;

// The next symbol of `code`, kNeedMore when the bits end first, kNoCode for bits that no code of
// it begins.
template <class Bits, class Code>
int decode_slowly(Bits& in, const Code& code);

// Inlined for the codes the table holds, the most of every block.
template <class Bits, class Code>
[[gnu::always_inline]] inline int decode(Bits& in, const Code& code) {
  const std::uint16_t entry = code.fast[in.peek() & (code.fast.size() - 1)];
  if (entry != 0 && (entry & 15u) <= in.remaining()) {
    in.skip(entry & 15u);
    return entry >> 4;
  }
  return decode_slowly(in, code);
}

// A bit at a time, as zlib's contrib/puff does.
template <class Bits, class Code>
int decode_slowly(Bits& in, const Code& code) {
  int value = 0, first = 0, index = 0;
  for (std::size_t length = 1; length <= kMaxBits; ++length) {
    std::uint32_t bit = 0;
    if (!in.take(1, bit))
      return kNeedMore;
    value |= static_cast<int>(bit);
    const int count = code.count[length];
    if (value - count < first)
      return code.symbol[static_cast<std::size_t>(index + value - first)];
    index += count;
    first = (first + count) << 1;
    value <<= 1;
  }
  return kNoCode;
}

// RFC 1951, section 3.2.5.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint32_t kLongestMatch = 258;
// The order of the code-length code's lengths (RFC 1951, section 3.2.7).
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

}  // namespace

// The code lengths of a block: of its literal/length symbols, then of its distance symbols.
struct WalkLengths {
  std::array<std::uint8_t, 320> lengths{};
  std::size_t literal_codes = 0;
  std::size_t distance_codes = 0;
};

// The codes of a block: its literal/length code and its distance code.
struct WalkCodes {
  LiteralCode literals;
  DistanceCode distances;
};

namespace {

// The codes built from `lengths`; null when zlib refuses them.
std::shared_ptr<const WalkCodes> build_codes(const WalkLengths& lengths) {
  const auto all = std::span(lengths.lengths);
  auto codes = std::make_shared<WalkCodes>();
  if (!build(codes->literals, all.first(lengths.literal_codes), false) ||
      !build(codes->distances, all.subspan(lengths.literal_codes, lengths.distance_codes), false))
    return nullptr;
  return codes;
}

// The fixed codes (RFC 1951, section 3.2.6), built once; distance codes 30 and 31 decode and are
// refused where they are used.
struct FixedCodes {
  std::shared_ptr<const WalkLengths> lengths;
  std::shared_ptr<const WalkCodes> codes;
};

const FixedCodes& fixed_codes() {
  static const FixedCodes fixed = [] {
    auto lengths = std::make_shared<WalkLengths>();
    std::fill_n(lengths->lengths.begin(), 144, std::uint8_t{8});
    std::fill_n(lengths->lengths.begin() + 144, 112, std::uint8_t{9});
    std::fill_n(lengths->lengths.begin() + 256, 24, std::uint8_t{7});
    std::fill_n(lengths->lengths.begin() + 280, 8, std::uint8_t{8});
    std::fill_n(lengths->lengths.begin() + 288, 32, std::uint8_t{5});
    lengths->literal_codes = 288;
    lengths->distance_codes = 32;
    return FixedCodes{lengths, build_codes(*lengths)};
  }();
  return fixed;
}

}  // namespace

// Bits of the pending bytes and then of a piece of data, least significant first (RFC 1951,
// section 3.1.1).
class DeflateWalk::Bits {
 public:
  Bits(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
       std::size_t bit) noexcept
      : head_(head), tail_(tail), at_(bit) {
    hold();
  }

  // The next `n` bits (at most 32), or false when fewer remain.
  bool take(unsigned n, std::uint32_t& value) noexcept {
    if (n > remaining())
      return false;
    value = static_cast<std::uint32_t>(peek() & ((std::uint64_t{1} << n) - 1));
    at_ += n;
    return true;
  }
  // The next 32 bits at least, the bits past the end 0.
  [[nodiscard]] std::uint64_t peek() noexcept {
    if (at_ - held_at_ > 32)
      hold();
    return held_ >> (at_ - held_at_);
  }
  void skip(unsigned n) noexcept { at_ += n; }
  void to_byte() noexcept { at_ = (at_ + 7) / 8 * 8; }
  // Appends the next `n` whole bytes to `into` (the bit position is a byte's start).
  void take_bytes(std::size_t n, std::vector<std::uint8_t>& into) {
    std::size_t byte = at_ >> 3;
    at_ += 8 * n;
    if (byte < head_.size()) {
      const std::size_t from_head = std::min(n, head_.size() - byte);
      into.insert(into.end(), head_.begin() + static_cast<std::ptrdiff_t>(byte),
                  head_.begin() + static_cast<std::ptrdiff_t>(byte + from_head));
      n -= from_head;
      byte = head_.size();
    }
    const auto from = tail_.subspan(byte - head_.size(), n);
    into.insert(into.end(), from.begin(), from.end());
  }
  void skip_bytes(std::size_t n) noexcept { at_ += 8 * n; }
  [[nodiscard]] std::size_t remaining() const noexcept { return 8 * size() - at_; }
  [[nodiscard]] std::size_t position() const noexcept { return at_; }
  // The bytes from byte `from` on, into `into`, which may be the pending bytes themselves.
  void keep_from(std::size_t from, std::vector<std::uint8_t>& into) const {
    if (from >= head_.size()) {
      const auto rest = tail_.subspan(from - head_.size());
      into.assign(rest.begin(), rest.end());
      return;
    }
    std::vector<std::uint8_t> kept(head_.begin() + static_cast<std::ptrdiff_t>(from), head_.end());
    kept.insert(kept.end(), tail_.begin(), tail_.end());
    into = std::move(kept);
  }

 private:
  [[nodiscard]] std::size_t size() const noexcept { return head_.size() + tail_.size(); }
  [[nodiscard]] std::uint8_t at(std::size_t byte) const noexcept {
    return byte < head_.size() ? head_[byte] : tail_[byte - head_.size()];
  }

  // Takes into held_ the 8 bytes from the one at_ stands in, the bytes past the end 0.
  void hold() noexcept {
    const std::size_t byte = at_ >> 3;
    held_ = 0;
    if (byte >= head_.size() && tail_.size() - (byte - head_.size()) >= 8) {
      std::memcpy(&held_, tail_.data() + (byte - head_.size()), sizeof held_);
      if constexpr (std::endian::native == std::endian::big)
        held_ = std::byteswap(held_);
    } else {
      const std::size_t n = std::min<std::size_t>(8, size() - std::min(byte, size()));
      for (std::size_t i = 0; i < n; ++i)
        held_ |= std::uint64_t{at(byte + i)} << (8 * i);
    }
    held_at_ = byte * 8;
  }

  std::span<const std::uint8_t> head_, tail_;
  std::size_t at_;
  // The stream's bits from bit held_at_ on (a byte's start), 64 of them, which hold the next 32
  // at least while at_ is no more than 32 bits past held_at_.
  std::uint64_t held_ = 0;
  std::size_t held_at_ = 0;
};

namespace {

// Whether the `n` bytes at `a` and at `b` are the same: eight at a time, then one at a time.
bool same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) noexcept {
  for (; n >= 8; n -= 8, a += 8, b += 8) {
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    if (x != y)
      return false;
  }
  for (; n != 0; --n, ++a, ++b)
    if (*a != *b)
      return false;
  return true;
}

// Whether `bytes`, the output from position `first` on, holds the `length` bytes at `at` also at
// a distance from 1 to `nearest` before them; false when it does not hold them all.
bool holds_nearer(std::span<const std::uint8_t> bytes, std::uint64_t first, std::uint64_t at,
                  std::uint32_t nearest, std::uint32_t length) noexcept {
  if (at < first || at - first > bytes.size() || length > bytes.size() - (at - first))
    return false;
  const auto here = static_cast<std::size_t>(at - first);
  const std::size_t below_most = std::min<std::size_t>({nearest, here, kNearerChecked});
  // A match is at least 3 bytes long (RFC 1951, section 3.2.5), and most distances differ within
  // its first four: those (three in a match of three) are compared for every distance at once,
  // with SSE2 where all kNearerChecked distances are there, and only the distances that hold them
  // all are compared further: in smooth pictures, whose filtered bytes are mostly small, many
  // distances hold a match's first two bytes.
  const std::uint8_t* const match = bytes.data() + here;
  const std::uint8_t* const from = match - below_most;  // from[k]: the distance below_most - k
  const std::size_t compared = length > 3 ? 4 : 3;
  // Bit k: whether from[k] holds the match's first `compared` bytes.
  std::uint32_t hits = 0;
#if defined(__SSE2__)
  if (below_most == kNearerChecked) {
    static_assert(kNearerChecked == 32);
    hits = nearer_hits_sse2(match, compared);
  } else
#endif
  {
    for (std::size_t k = 0; k < below_most; ++k) {
      bool held = true;
      for (std::size_t i = 0; i < compared; ++i)
        held = held && from[k + i] == match[i];
      hits |= static_cast<std::uint32_t>(held) << k;
    }
  }
  for (; hits != 0; hits &= hits - 1) {
    const auto k = static_cast<std::size_t>(std::countr_zero(hits));
    if (same_bytes(from + k + compared, match + compared, length - compared))
      return true;
  }
  return false;
}

// The output of a walk that a history holds already (DeflateWalk::walk).
class SeenOutput {
 public:
  explicit SeenOutput(const WalkHistory& history) noexcept : history_(history) {}
  static void literal(std::uint8_t) noexcept {}
  static bool copy(std::uint64_t, std::uint32_t, std::uint32_t) noexcept { return true; }
  template <class Bits>
  static void stored(Bits& in, std::size_t n) noexcept {
    in.skip_bytes(n);
  }
  // The output byte at `at`, when the history holds it.
  bool byte(std::uint64_t at, std::uint8_t& value) const noexcept {
    if (at < history_.first || at - history_.first >= history_.bytes.size())
      return false;
    value = history_.bytes[at - history_.first];
    return true;
  }
  bool holds_nearer(std::uint64_t at, std::uint32_t nearest, std::uint32_t length) const noexcept {
    return chunkveil::holds_nearer(history_.bytes, history_.first, at, nearest, length);
  }

 private:
  const WalkHistory& history_;
};

// The output of a walk that makes it (DeflateWalk::look): `made` holds the output from `first`
// up to the walk's position.
class MadeOutput {
 public:
  MadeOutput(std::vector<std::uint8_t>& made, std::uint64_t first) noexcept
      : made_(made), first_(first) {}
  void literal(std::uint8_t value) { made_.push_back(value); }
  // Appends a match of `length` bytes at `distance` before `at`, the output's end; false when it
  // reaches before `first`.
  bool copy(std::uint64_t at, std::uint32_t distance, std::uint32_t length) {
    if (distance > at - first_) {
      blind_ = true;
      return false;
    }
    const std::size_t start = made_.size();
    made_.resize(start + length);
    std::uint8_t* const out = made_.data() + start;
    const std::uint8_t* const in = out - distance;
    // A match may copy bytes it makes itself (RFC 1951, section 3.2.3): then byte by byte.
    if (distance >= length) {
      std::memcpy(out, in, length);
    } else {
      for (std::size_t i = 0; i < length; ++i)
        out[i] = in[i];
    }
    return true;
  }
  template <class Bits>
  void stored(Bits& in, std::size_t n) {
    in.take_bytes(n, made_);
    stored_ += n;
  }
  bool byte(std::uint64_t at, std::uint8_t& value) const noexcept {
    if (at < first_ || at - first_ >= made_.size())
      return false;
    value = made_[at - first_];
    return true;
  }
  bool holds_nearer(std::uint64_t at, std::uint32_t nearest, std::uint32_t length) const noexcept {
    return chunkveil::holds_nearer(made_, first_, at, nearest, length);
  }
  // Whether a match reached before `first`, where the walk had to stop.
  [[nodiscard]] bool blind() const noexcept { return blind_; }
  // The bytes made from stored blocks.
  [[nodiscard]] std::size_t stored() const noexcept { return stored_; }

 private:
  std::vector<std::uint8_t>& made_;
  std::uint64_t first_;
  bool blind_ = false;
  std::size_t stored_ = 0;
};

}  // namespace

template <class Output>
std::size_t DeflateWalk::run(State& state, Bits& in, std::uint64_t stop_at, Output& output,
                             WalkCount* count) {
  // The symbol that begins at `at` has made its output: the match before it, if it ended there,
  // is checked against it.
  const auto check = [&](std::uint64_t at) {
    std::uint8_t next = 0, before = 0;
    if (state.check_distance != 0 && at == state.check_at && count != nullptr &&
        output.byte(at, next) && output.byte(at - state.check_distance, before)) {
      ++count->checked;
      if (next == before)
        ++count->extendable;
    }
    state.check_distance = 0;
  };
  // The last match walked, of `length` bytes at `distance`, starting at `at`, its bytes made:
  // counted nearer when a distance below its own, up to count->nearer_below, holds all of them
  // too. It is held only once the symbol after it has been checked, or when the walk returns
  // (held_at_return): most wrong chunks soon show a match that could be longer, which check()
  // finds at its next symbol for less than the nearer distances cost, and a walk that has enough
  // then holds it no more.
  struct {
    std::uint64_t at = 0;
    std::uint32_t distance = 0;
    std::uint32_t length = 0;  // 0: none
  } unheld;
  const auto hold_nearer = [&] {
    if (unheld.length != 0 && count != nullptr && count->nearer_below != 0 &&
        !count->has_enough() &&
        output.holds_nearer(unheld.at, std::min(unheld.distance - 1, count->nearer_below),
                            unheld.length))
      ++count->nearer;
    unheld.length = 0;
  };
  struct HoldAtReturn {
    decltype(hold_nearer)& hold;
    ~HoldAtReturn() { hold(); }
  } held_at_return{hold_nearer};
  const auto end_block = [&] {
    state.block_ended = true;
    state.mode = state.last_block ? Mode::Trailer : Mode::BlockHeader;
  };
  // Counts a literal or match walked in full, and the block that it takes past the symbols that
  // count->block_symbols allows.
  const auto one_symbol = [&] {
    if (count != nullptr && count->block_symbols != 0 &&
        state.block_symbols ==
            (count->block_symbols == kAnyZlibBlock ? kMostZlibBlock : count->block_symbols))
      ++count->odd_blocks;
    ++state.block_symbols;
  };
  const auto broken = [&] {
    state.mode = Mode::Broken;
    return in.position();
  };
  bool more = true;  // whether the data may hold another whole step
  std::size_t clean = in.position();
  while (more && state.output < stop_at && (count == nullptr || !count->has_enough())) {
    switch (state.mode) {
      case Mode::ZlibHeader: {
        // RFC 1950, section 2.2: deflate, a window of at most 32 KiB, no preset dictionary. The
        // window size itself is not held against the distances: zlib's inflate does not either
        // (only built with INFLATE_STRICT), and distances reach 32 KiB at most.
        std::uint32_t cmf = 0, flg = 0;
        if (!in.take(8, cmf) || !in.take(8, flg)) {
          more = false;
          break;
        }
        if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0 || (flg & 0x20) != 0)
          return broken();
        state.mode = Mode::BlockHeader;
        break;
      }
      case Mode::BlockHeader: {
        std::uint32_t last = 0, type = 0;
        if (!in.take(1, last) || !in.take(2, type)) {
          more = false;
          break;
        }
        state.block_symbols = 0;
        if (type == 0) {
          state.last_block = last != 0;
          state.mode = Mode::StoredHeader;
        } else if (type == 1) {
          state.lengths = fixed_codes().lengths;
          state.codes = fixed_codes().codes;
          state.last_block = last != 0;
          state.mode = Mode::Codes;
        } else if (type == 2) {
          std::uint32_t hlit = 0, hdist = 0, hclen = 0;
          if (!in.take(5, hlit) || !in.take(5, hdist) || !in.take(4, hclen)) {
            more = false;
            break;
          }
          const std::size_t nlit = hlit + 257, ndist = hdist + 1, ncode = hclen + 4;
          if (nlit > 286 || ndist > 30)
            return broken();
          std::array<std::uint8_t, 19> code_lengths{};
          for (std::size_t i = 0; i < ncode && more; ++i) {
            std::uint32_t length = 0;
            more = in.take(3, length);
            code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(length);
          }
          if (!more)
            break;
          CodeLengthCode code_length_code;
          if (!build(code_length_code, code_lengths, true))
            return broken();
          std::array<std::uint8_t, 320> lengths{};
          for (std::size_t at = 0; at < nlit + ndist && more;) {
            const int symbol = decode(in, code_length_code);
            if (symbol == kNeedMore) {
              more = false;
              break;
            }
            if (symbol == kNoCode)
              return broken();
            if (symbol < 16) {
              lengths[at++] = static_cast<std::uint8_t>(symbol);
              continue;
            }
            std::uint32_t extra = 0;
            const unsigned bits = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
            if (!in.take(bits, extra)) {
              more = false;
              break;
            }
            const std::size_t repeat = extra + (symbol == 18 ? 11 : 3);
            if ((symbol == 16 && at == 0) || repeat > nlit + ndist - at)
              return broken();
            const std::uint8_t value = symbol == 16 ? lengths[at - 1] : 0;
            std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(at), repeat, value);
            at += repeat;
          }
          if (!more)
            break;
          if (lengths[256] == 0)
            return broken();
          auto block = std::make_shared<WalkLengths>();
          block->lengths = lengths;
          block->literal_codes = nlit;
          block->distance_codes = ndist;
          state.codes = build_codes(*block);
          ++state.codes_built;
          if (state.codes == nullptr)
            return broken();
          state.lengths = std::move(block);
          state.last_block = last != 0;
          state.mode = Mode::Codes;
        } else {
          return broken();
        }
        break;
      }
      case Mode::StoredHeader: {
        // RFC 1951, section 3.2.4.
        in.to_byte();
        std::uint32_t length = 0, complement = 0;
        if (!in.take(16, length) || !in.take(16, complement)) {
          more = false;
          break;
        }
        if ((length ^ 0xFFFF) != complement)
          return broken();
        state.stored_left = length;
        state.mode = Mode::Stored;
        if (length == 0)
          end_block();
        break;
      }
      case Mode::Stored: {
        const std::size_t n = std::min<std::size_t>(in.remaining() / 8, state.stored_left);
        if (n == 0) {
          more = false;
          break;
        }
        output.stored(in, n);
        check(state.output);
        hold_nearer();
        state.output += n;
        state.stored_left -= static_cast<std::uint32_t>(n);
        if (state.stored_left == 0)
          end_block();
        break;
      }
      case Mode::Codes: {
        if (state.codes == nullptr) {
          state.codes = build_codes(*state.lengths);
          ++state.codes_built;
        }
        const WalkCodes& codes = *state.codes;
        const int symbol = decode(in, codes.literals);
        if (symbol == kNeedMore) {
          more = false;
          break;
        }
        if (symbol == kNoCode || symbol > 285)
          return broken();
        if (symbol < 256) {
          output.literal(static_cast<std::uint8_t>(symbol));
          check(state.output);
          hold_nearer();
          ++state.output;
          one_symbol();
          break;
        }
        if (symbol == 256) {
          if (!state.last_block) {
            if (count != nullptr && count->block_symbols != 0 &&
                (count->block_symbols == kAnyZlibBlock
                     ? !state.block_ended && !zlib_block_size(state.block_symbols)
                     : state.block_symbols != count->block_symbols))
              ++count->odd_blocks;
            if (!state.block_ended)
              state.first_block = static_cast<std::uint32_t>(
                  std::min<std::uint64_t>(state.block_symbols, UINT32_MAX));
          }
          state.lengths = nullptr;
          state.codes = nullptr;
          end_block();
          break;
        }
        const auto length_code = static_cast<std::size_t>(symbol - 257);
        std::uint32_t length_extra = 0, distance_extra = 0;
        if (!in.take(kLengthExtra[length_code], length_extra)) {
          more = false;
          break;
        }
        const int distance_code = decode(in, codes.distances);
        if (distance_code == kNeedMore) {
          more = false;
          break;
        }
        if (distance_code == kNoCode || distance_code >= 30)
          return broken();
        const auto d = static_cast<std::size_t>(distance_code);
        if (!in.take(kDistanceExtra[d], distance_extra)) {
          more = false;
          break;
        }
        const std::uint32_t length = kLengthBase[length_code] + length_extra;
        const std::uint32_t distance = kDistanceBase[d] + distance_extra;
        if (distance > state.output)
          return broken();
        if (!output.copy(state.output, distance, length))
          return clean;
        check(state.output);
        hold_nearer();
        unheld = {state.output, distance, length};
        if (length < kLongestMatch) {
          state.check_at = state.output + length;
          state.check_distance = distance;
        }
        state.output += length;
        one_symbol();
        break;
      }
      case Mode::Trailer: {
        // The Adler-32 (RFC 1950, section 2.2), not checked here.
        in.to_byte();
        std::uint32_t adler = 0;
        if (!in.take(32, adler)) {
          more = false;
          break;
        }
        state.mode = in.remaining() == 0 ? Mode::Ended : Mode::Broken;
        return in.position();
      }
      case Mode::Ended:
      case Mode::Broken:
        return in.position();
    }
    if (more)
      clean = in.position();
  }
  return clean;
}

void DeflateWalk::keep_codes() {
  if (state_.mode == Mode::Codes && state_.codes == nullptr)
    state_.codes = build_codes(*state_.lengths);
}

void DeflateWalk::walk(std::span<const std::uint8_t> data, std::uint64_t stop_at,
                       const WalkHistory& history, WalkCount* count) {
  if (state_.mode == Mode::Broken)
    return;
  if (state_.mode == Mode::Ended) {
    if (!data.empty())
      state_.mode = Mode::Broken;
    return;
  }
  Bits in(pending_, data, pending_bit_);
  SeenOutput output(history);
  const std::size_t clean = run(state_, in, stop_at, output, count);
  if (state_.mode == Mode::Ended || state_.mode == Mode::Broken) {
    pending_.clear();
    pending_bit_ = 0;
    return;
  }
  // Keeps the bytes from the end of the last whole step on.
  in.keep_from(clean / 8, pending_);
  pending_bit_ = static_cast<unsigned>(clean % 8);
}

DeflateWalk::Look DeflateWalk::look(std::span<const std::uint8_t> data, std::uint64_t stop_at,
                                    std::vector<std::uint8_t>& made, std::uint64_t first,
                                    WalkCount bounds) const {
  Look result{.count = bounds};
  State state = state_;
  if (state.mode == Mode::Ended && !data.empty())
    state.mode = Mode::Broken;
  if (state.mode != Mode::Broken && state.mode != Mode::Ended) {
    Bits in(pending_, data, pending_bit_);
    MadeOutput output(made, first);
    const std::size_t end = (run(state, in, stop_at, output, &result.count) + 7) / 8;
    result.read = end > pending_.size() ? end - pending_.size() : 0;
    result.stored = output.stored();
    result.whole = state.mode != Mode::Broken && !output.blind() && state.output < stop_at &&
                   !result.count.has_enough();
  }
  result.codes_built = state.codes_built - state_.codes_built;
  result.broken = state.mode == Mode::Broken;
  result.ended = state.mode == Mode::Ended;
  return result;
}

}  // namespace chunkveil
