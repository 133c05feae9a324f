#include "tools/reveal/list_chunks.hpp"

#include "flag/hidden_chunk.hpp"
#include "png/chunk/crc.hpp"
#include "png/chunk_iter.hpp"
#include "png/png.hpp"

namespace chunkveil {

std::expected<std::string, IoError> list_chunks(std::span<const std::uint8_t> bytes) {
  if (auto checked = check_signature(bytes); !checked)
    return std::unexpected(std::move(checked.error()));
  std::string listing;
  ChunkIter walk(bytes.subspan(PNG_SIGNATURE.size()));
  for (std::size_t number = 0; const auto chunk = walk.next(); ++number) {
    listing += '#';
    listing += std::to_string(number);
    listing += ' ';
    listing += chunk->chunk_type();
    listing += ", ";
    listing += std::to_string(chunk->length()) + (chunk->length() == 1 ? " byte" : " bytes");
    listing +=
        crc_matches(chunk->crc_bytes(), chunk->crc_covered()) ? ", CRC sound" : ", CRC wrong";
    if (const auto piece = hidden_piece(chunk->chunk_type()))
      listing += ", hidden piece " + std::to_string(*piece);
    listing += "\n";
  }
  return listing;
}

}  // namespace chunkveil
