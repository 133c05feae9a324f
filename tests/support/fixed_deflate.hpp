// Hand-written zlib streams: one deflate block of fixed codes, symbol by symbol, for tests that
// need matches an encoder would not choose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace chunkveil_testing {

// A zlib stream (RFC 1950) of one last deflate block with the fixed codes (RFC 1951, section
// 3.2.6).
class FixedDeflate {
 public:
  FixedDeflate();
  void literal(std::uint8_t value);
  // A match of 3 to 258 bytes at a distance of 1 to 32768 (RFC 1951, section 3.2.5).
  void match(unsigned length, unsigned distance);
  // The stream: the symbols written, the end of the block and the Adler-32 of `output`, what the
  // symbols inflate to.
  [[nodiscard]] std::vector<std::uint8_t> finish(std::span<const std::uint8_t> output);

 private:
  // Huffman codes, most significant bit first.
  void code(unsigned value, unsigned length);
  // Other fields, least significant bit first (RFC 1951, section 3.1.1).
  void bits(unsigned value, unsigned n);

  std::vector<std::uint8_t> bytes_;
  std::size_t bit_ = 0;
};

}  // namespace chunkveil_testing
