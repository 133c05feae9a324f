/*
 * Builds the listing in one pass over the stream, keeping a byte count beside the walk so that
 * whatever the walk leaves shows as a difference from the stream's size.
 */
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
  // The signature check has already refused streams too short for this subspan.
  ChunkIter walk(bytes.subspan(PNG_SIGNATURE.size()));
  // The walk reads chunks back to back from the signature on: `read` bytes so far.
  std::size_t read = PNG_SIGNATURE.size();
  std::size_t number = 0;
  for (; const auto chunk = walk.next(); ++number) {
    // Length, type and CRC count as well as the data: a 13-byte IHDR takes `read` from 8 to 33.
    read += chunk->bytes().size();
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
  if (read < bytes.size()) {
    const std::size_t left = bytes.size() - read;
    // `number` is one past the last chunk walked, so zero is handled apart: `number - 1` would
    // wrap around.
    listing +=
        std::to_string(left) + (left == 1 ? " byte" : " bytes") + " after " +
        (number == 0 ? std::string("the signature") : "chunk #" + std::to_string(number - 1)) +
        " not read\n";
  }
  return listing;
}

}  // namespace chunkveil
