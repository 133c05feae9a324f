#include "tools/reveal/deflate_walk.hpp"

#include <algorithm>

namespace chunkveil {
namespace {

constexpr std::size_t kMaxBits = 15;
// The code length up to which a code is decoded by one table lookup.
constexpr unsigned kFastBits = 10;

// A canonical Huffman code (RFC 1951, section 3.2.2): the number of codes of each length and the
// symbols in code order, decoded a bit at a time as zlib's contrib/puff does, and a table of the
// codes of up to kFastBits bits, indexed by the next kFastBits bits of the stream: the symbol
// times 16 plus the code's length, 0 where a longer code begins.
struct Huffman {
  std::array<std::uint16_t, 16> count{};
  std::array<std::uint16_t, 320> symbol{};
  std::array<std::uint16_t, std::size_t{1} << kFastBits> fast{};
};

// Builds `code` from the code lengths of its symbols. False where zlib refuses the lengths
// (inftrees.c): they over-subscribe the code, or leave it incomplete where only a single code of
// one bit may be (`complete`: the code-length code, which must be complete). A code of no lengths
// at all is built; no symbol decodes with it.
bool build(Huffman& code, std::span<const std::uint8_t> lengths, bool complete) {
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
  for (unsigned length = 1; length <= kFastBits; ++length) {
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

// Bits of a byte sequence, least significant first (RFC 1951, section 3.1.1).
class Bits {
 public:
  Bits(std::span<const std::uint8_t> bytes, std::size_t bit) noexcept : bytes_(bytes), at_(bit) {}

  // The next `n` bits (at most 32), or false when fewer remain.
  bool take(unsigned n, std::uint32_t& value) noexcept {
    if (n > remaining())
      return false;
    value = static_cast<std::uint32_t>(peek() & ((std::uint64_t{1} << n) - 1));
    at_ += n;
    return true;
  }
  // The next 32 bits at least, the bits past the end 0.
  [[nodiscard]] std::uint64_t peek() const noexcept {
    const std::size_t byte = at_ >> 3;
    std::uint64_t bits = 0;
    const std::size_t n = std::min<std::size_t>(8, bytes_.size() - byte);
    for (std::size_t i = 0; i < n; ++i)
      bits |= std::uint64_t{bytes_[byte + i]} << (8 * i);
    return bits >> (at_ & 7);
  }
  void skip(unsigned n) noexcept { at_ += n; }
  void to_byte() noexcept { at_ = (at_ + 7) / 8 * 8; }
  void skip_bytes(std::size_t n) noexcept { at_ += 8 * n; }
  [[nodiscard]] std::size_t remaining() const noexcept { return 8 * bytes_.size() - at_; }
  [[nodiscard]] std::size_t position() const noexcept { return at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_;
};

constexpr int kNeedMore = -1;
constexpr int kNoCode = -2;

// The next symbol of `code`, kNeedMore when the bits end first, kNoCode for bits that no code of
// it begins.
int decode(Bits& in, const Huffman& code) {
  const std::uint16_t entry = code.fast[in.peek() & (code.fast.size() - 1)];
  if (entry != 0 && (entry & 15u) <= in.remaining()) {
    in.skip(entry & 15u);
    return entry >> 4;
  }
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

void DeflateWalk::walk(std::span<const std::uint8_t> data, std::uint64_t stop_at,
                       const WalkHistory& history, WalkCount* count) {
  if (mode_ == Mode::Broken)
    return;
  if (mode_ == Mode::Ended) {
    if (!data.empty())
      mode_ = Mode::Broken;
    return;
  }
  pending_.insert(pending_.end(), data.begin(), data.end());
  Bits in(pending_, pending_bit_);
  Huffman literals, distances;
  const auto use_lengths = [&] {
    const auto lengths = std::span<const std::uint8_t>(lengths_);
    return build(literals, lengths.first(literal_codes_), false) &&
           build(distances, lengths.subspan(literal_codes_, distance_codes_), false);
  };
  if (mode_ == Mode::Codes)
    (void)use_lengths();
  // The byte at `at` begins the next symbol's output: the match before it, if it ended there, is
  // checked against the history.
  const auto check = [&](std::uint64_t at) {
    if (check_distance_ != 0 && at == check_at_ && count != nullptr && at >= check_distance_ &&
        at - check_distance_ >= history.first && at - history.first < history.bytes.size()) {
      ++count->checked;
      if (history.bytes[at - history.first] == history.bytes[at - check_distance_ - history.first])
        ++count->extendable;
    }
    check_distance_ = 0;
  };
  const auto end_block = [&] { mode_ = last_block_ ? Mode::Trailer : Mode::BlockHeader; };
  bool more = true;  // whether the data may hold another whole step
  std::size_t clean = in.position();
  while (more && output_ < stop_at && (count == nullptr || count->extendable < count->enough)) {
    switch (mode_) {
      case Mode::ZlibHeader: {
        // RFC 1950, section 2.2: deflate, a window of at most 32 KiB, no preset dictionary.
        std::uint32_t cmf = 0, flg = 0;
        if (!in.take(8, cmf) || !in.take(8, flg)) {
          more = false;
          break;
        }
        if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0 || (flg & 0x20) != 0) {
          mode_ = Mode::Broken;
          return;
        }
        window_ = std::uint32_t{1} << ((cmf >> 4) + 8);
        mode_ = Mode::BlockHeader;
        break;
      }
      case Mode::BlockHeader: {
        std::uint32_t last = 0, type = 0;
        if (!in.take(1, last) || !in.take(2, type)) {
          more = false;
          break;
        }
        if (type == 0) {
          last_block_ = last != 0;
          mode_ = Mode::StoredHeader;
        } else if (type == 1) {
          // The fixed codes (RFC 1951, section 3.2.6); distance codes 30 and 31 decode and are
          // refused where they are used.
          std::fill_n(lengths_.begin(), 144, std::uint8_t{8});
          std::fill_n(lengths_.begin() + 144, 112, std::uint8_t{9});
          std::fill_n(lengths_.begin() + 256, 24, std::uint8_t{7});
          std::fill_n(lengths_.begin() + 280, 8, std::uint8_t{8});
          std::fill_n(lengths_.begin() + 288, 32, std::uint8_t{5});
          literal_codes_ = 288;
          distance_codes_ = 32;
          (void)use_lengths();
          last_block_ = last != 0;
          mode_ = Mode::Codes;
        } else if (type == 2) {
          std::uint32_t hlit = 0, hdist = 0, hclen = 0;
          if (!in.take(5, hlit) || !in.take(5, hdist) || !in.take(4, hclen)) {
            more = false;
            break;
          }
          const std::size_t nlit = hlit + 257, ndist = hdist + 1, ncode = hclen + 4;
          if (nlit > 286 || ndist > 30) {
            mode_ = Mode::Broken;
            return;
          }
          std::array<std::uint8_t, 19> code_lengths{};
          for (std::size_t i = 0; i < ncode && more; ++i) {
            std::uint32_t length = 0;
            more = in.take(3, length);
            code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(length);
          }
          if (!more)
            break;
          Huffman code_length_code;
          if (!build(code_length_code, code_lengths, true)) {
            mode_ = Mode::Broken;
            return;
          }
          std::array<std::uint8_t, 320> lengths{};
          for (std::size_t at = 0; at < nlit + ndist && more;) {
            const int symbol = decode(in, code_length_code);
            if (symbol == kNeedMore) {
              more = false;
              break;
            }
            if (symbol == kNoCode) {
              mode_ = Mode::Broken;
              return;
            }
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
            if ((symbol == 16 && at == 0) || repeat > nlit + ndist - at) {
              mode_ = Mode::Broken;
              return;
            }
            const std::uint8_t value = symbol == 16 ? lengths[at - 1] : 0;
            std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(at), repeat, value);
            at += repeat;
          }
          if (!more)
            break;
          lengths_ = lengths;
          literal_codes_ = static_cast<std::uint16_t>(nlit);
          distance_codes_ = static_cast<std::uint16_t>(ndist);
          if (lengths_[256] == 0 || !use_lengths()) {
            mode_ = Mode::Broken;
            return;
          }
          last_block_ = last != 0;
          mode_ = Mode::Codes;
        } else {
          mode_ = Mode::Broken;
          return;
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
        if ((length ^ 0xFFFF) != complement) {
          mode_ = Mode::Broken;
          return;
        }
        stored_left_ = length;
        mode_ = Mode::Stored;
        if (length == 0)
          end_block();
        break;
      }
      case Mode::Stored: {
        const std::size_t n = std::min<std::size_t>(in.remaining() / 8, stored_left_);
        if (n == 0) {
          more = false;
          break;
        }
        check(output_);
        in.skip_bytes(n);
        output_ += n;
        stored_left_ -= static_cast<std::uint32_t>(n);
        if (stored_left_ == 0)
          end_block();
        break;
      }
      case Mode::Codes: {
        const int symbol = decode(in, literals);
        if (symbol == kNeedMore) {
          more = false;
          break;
        }
        if (symbol == kNoCode || symbol > 285) {
          mode_ = Mode::Broken;
          return;
        }
        if (symbol < 256) {
          check(output_);
          ++output_;
          break;
        }
        if (symbol == 256) {
          end_block();
          break;
        }
        const auto length_code = static_cast<std::size_t>(symbol - 257);
        std::uint32_t length_extra = 0, distance_extra = 0;
        if (!in.take(kLengthExtra[length_code], length_extra)) {
          more = false;
          break;
        }
        const int distance_code = decode(in, distances);
        if (distance_code == kNeedMore) {
          more = false;
          break;
        }
        if (distance_code == kNoCode || distance_code >= 30) {
          mode_ = Mode::Broken;
          return;
        }
        const auto d = static_cast<std::size_t>(distance_code);
        if (!in.take(kDistanceExtra[d], distance_extra)) {
          more = false;
          break;
        }
        const std::uint32_t length = kLengthBase[length_code] + length_extra;
        const std::uint32_t distance = kDistanceBase[d] + distance_extra;
        if (distance > output_ || distance > window_) {
          mode_ = Mode::Broken;
          return;
        }
        check(output_);
        if (length < kLongestMatch) {
          check_at_ = output_ + length;
          check_distance_ = distance;
        }
        output_ += length;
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
        mode_ = in.remaining() == 0 ? Mode::Ended : Mode::Broken;
        pending_.clear();
        pending_bit_ = 0;
        return;
      }
      case Mode::Ended:
      case Mode::Broken:
        return;
    }
    if (more)
      clean = in.position();
  }
  // Keeps the bytes from the end of the last whole step on, in a vector of their size: walks are
  // kept for every place of a search.
  pending_ = std::vector<std::uint8_t>(pending_.begin() + static_cast<std::ptrdiff_t>(clean / 8),
                                       pending_.end());
  pending_bit_ = static_cast<unsigned>(clean % 8);
}

}  // namespace chunkveil
