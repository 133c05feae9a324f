/*
 * Checks the length first and then the bytes in order, returning the first failure as an error
 * value instead of throwing it.
 */
#include "png/chunk/chunk_type.hpp"

#include <string>

namespace chunkveil {

std::expected<void, IoError> validate_chunk_type(std::span<const std::uint8_t> type) {
  if (type.size() != kChunkTypeLength) {
    return std::unexpected(
        IoError(ErrorKind::InvalidData, "Chunk type is not 4 bytes long. Invalid Chunk type."));
  }
  for (const std::uint8_t byte : type) {
    if (!is_ascii_letter(byte)) {
      // std::to_string takes the byte promoted to int, so 0xC3 is reported as 195.
      return std::unexpected(
          IoError(ErrorKind::InvalidData,
                  "Chunk type contains invalid character. " + std::to_string(byte)));
    }
  }
  return {};
}

}  // namespace chunkveil
