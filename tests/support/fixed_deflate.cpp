/*
 * Packs symbols into bytes_ one bit at a time, with bit_ counting the bits written so far. The
 * constructor writes the headers, literal() and match() append symbols, and finish() closes the
 * stream. Call finish() once and last, since it appends to the same buffer. Arguments are not
 * checked.
 */
#include "tests/support/fixed_deflate.hpp"

#include <zlib.h>

#include <array>

namespace chunkveil_testing {
namespace {

// RFC 1951, section 3.2.5.
constexpr std::array<unsigned, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<unsigned, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<unsigned, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

// The last code whose base is at most `value`.
template <std::size_t N>
unsigned code_of(const std::array<unsigned, N>& bases, unsigned value) {
  // Length 20 stops at index 12, as 19 <= 20 < 23.
  unsigned code = 0;
  while (code + 1 < N && bases[code + 1] <= value)
    ++code;
  return code;
}

}  // namespace

// Counting starts after the two header bytes, so the first bits() call opens a third byte.
FixedDeflate::FixedDeflate() : bytes_{0x78, 0x01}, bit_(16) {
  bits(1, 1);  // the last block
  bits(1, 2);  // fixed codes
}

void FixedDeflate::literal(std::uint8_t value) {
  if (value < 144)
    code(0x30u + value, 8);
  else
    code(0x190u + value - 144u, 9);
}

void FixedDeflate::match(unsigned length, unsigned distance) {
  const unsigned length_code = code_of(kLengthBase, length);
  const unsigned symbol = 257 + length_code;
  if (symbol < 280)
    code(symbol - 256, 7);
  else
    code(0xC0u + symbol - 280u, 8);
  // Length 20 leaves 20 - 19 = 1 in 2 extra bits; 258 has its own code with none.
  bits(length - kLengthBase[length_code], kLengthExtra[length_code]);
  const unsigned distance_code = code_of(kDistanceBase, distance);
  code(distance_code, 5);
  // Distance 6 has code 4 and sends 6 - 5 = 1 in one bit. Without the guard, codes 0 and 1 would
  // wrap below zero.
  bits(distance - kDistanceBase[distance_code], distance_code < 4 ? 0 : distance_code / 2 - 1);
}

std::vector<std::uint8_t> FixedDeflate::finish(std::span<const std::uint8_t> output) {
  code(0, 7);  // the end of the block
  // Rounds up to a whole byte, 19 to 24 for instance; the padding bits are already zero.
  bit_ = (bit_ + 7) / 8 * 8;
  const uLong adler =
      adler32(adler32(0, nullptr, 0), output.data(), static_cast<uInt>(output.size()));
  // The checksum goes out most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes_.push_back(static_cast<std::uint8_t>(adler >> shift));
  return bytes_;
}

void FixedDeflate::code(unsigned value, unsigned length) {
  for (unsigned i = length; i-- > 0;)
    bits((value >> i) & 1u, 1);
}

void FixedDeflate::bits(unsigned value, unsigned n) {
  for (unsigned i = 0; i < n; ++i, ++bit_) {
    // A byte is added only at a boundary, so bytes_.back() holds the bit being set.
    if (bit_ % 8 == 0)
      bytes_.push_back(0);
    bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | ((value >> i) & 1u) << (bit_ % 8));
  }
}

}  // namespace chunkveil_testing
