/*
 * Passes each piece of the flag through one reused buffer, padding and masking it there before it
 * becomes a chunk.
 */
#include "flag/encode_flag.hpp"

#include <algorithm>
#include <array>

#include "common/fatal.hpp"
#include "flag/hidden_chunk.hpp"

namespace chunkveil {

std::vector<Chunk> encode_flag(std::span<const std::uint8_t> flag, std::source_location where) {
  const std::size_t piece_size = flag.size() / kPieceDivisor;
  // A step of zero would never advance the loop below.
  if (piece_size == 0)
    fatal_stop("chunk size must be non-zero", where);

  std::vector<Chunk> chunks;
  chunks.reserve(kMaxPieces);
  std::vector<std::uint8_t> data;
  data.reserve(piece_size);
  for (std::size_t start = 0, letter = 0; start < flag.size(); start += piece_size, ++letter) {
    const auto piece = flag.subspan(start, std::min(piece_size, flag.size() - start));
    data.assign(piece.begin(), piece.end());
    // Grows only a short last piece: 15 bytes give size 2, so piece 7 gets one pad byte.
    data.resize(piece_size, kPadByte);
    const std::array<std::uint8_t, 4> type = hidden_type(letter);
    // Must follow the padding, so that pad bytes are masked too, and precede the CRC, which covers
    // masked data.
    apply_mask(data, type);
    chunks.push_back(value_or_stop(Chunk::create(type, data), where));
  }
  return chunks;
}

}  // namespace chunkveil
