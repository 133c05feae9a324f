/*
 * Admits a buffer in two stages, signature first and chunk CRCs second, and wraps it in a Png only
 * when both pass. The order matters: the CRC walk and later chunks() skip the first 8 bytes
 * without testing the size, which is sound only after check_signature has succeeded. Nothing is
 * copied along the way.
 */
#include "png/png.hpp"

#include <algorithm>
#include <string>

#include "png/chunk/chunk_type.hpp"

namespace chunkveil {

std::expected<void, IoError> check_signature(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < PNG_SIGNATURE.size()) {
    return std::unexpected(IoError(
        ErrorKind::InvalidData,
        "Buffer is shorter than PNG signature length: " + std::to_string(PNG_SIGNATURE.size()) +
            " buffer len: " + std::to_string(bytes.size())));
  }
  if (!std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), bytes.begin())) {
    return std::unexpected(
        IoError(ErrorKind::InvalidData, "Buffer does not start with a valid PNG signature"));
  }
  return {};
}

std::expected<void, IoError> validate_crcs(std::span<const std::uint8_t> bytes) {
  std::string report;
  // Exactly 8 bytes give an empty walk and so success; fewer would put the subspan offset past the
  // end, which is undefined.
  ChunkIter walk(bytes.subspan(PNG_SIGNATURE.size()));
  std::size_t number = 0;
  while (const auto chunk = walk.next()) {
    if (auto line = crc_report_line(number, *chunk))
      report += *line;
    // Counts passing chunks too, so a report line gives the chunk's place in the stream.
    ++number;
  }
  if (report.empty())
    return {};
  return std::unexpected(IoError(ErrorKind::InvalidData, "Chunk Validation Errors:\n" + report));
}

std::expected<Png, IoError> Png::parse(std::span<const std::uint8_t> bytes) {
  if (auto signature = check_signature(bytes); !signature) {
    return std::unexpected(std::move(signature.error()));
  }
  if (auto crcs = validate_crcs(bytes); !crcs)
    return std::unexpected(std::move(crcs.error()));
  return Png(bytes);
}

std::optional<ChunkRef> Png::find_chunk(std::string_view type) const {
  ChunkIter walk = chunks();
  while (const auto chunk = walk.next()) {
    if (type_equals(chunk->type_bytes(), type))
      return chunk;
  }
  return std::nullopt;
}

}  // namespace chunkveil
