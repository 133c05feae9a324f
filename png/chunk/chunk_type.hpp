// Chunk type codes: four ASCII letters (PNG standard, section 5.4). The case of a letter carries
// the standard's property bits (ancillary, private, reserved, safe-to-copy); chunkveil neither
// reads nor enforces them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "common/io_error.hpp"

namespace chunkveil {

inline constexpr std::size_t kChunkTypeLength = 4;

constexpr bool is_ascii_letter(std::uint8_t byte) noexcept {
  return (byte >= 0x41 && byte <= 0x5A) || (byte >= 0x61 && byte <= 0x7A);
}

// Succeeds when `type` is exactly four ASCII letters. Otherwise an InvalidData error:
//   - "Chunk type is not 4 bytes long. Invalid Chunk type." for any other length (no byte looked
//   at);
//   - "Chunk type contains invalid character. " followed by the first non-letter byte's value
//     in decimal ("... 49" for the digit one); later bytes are not examined.
[[nodiscard]] std::expected<void, IoError> validate_chunk_type(std::span<const std::uint8_t> type);

// Byte-for-byte, case-sensitive comparison of a type code with a text; a text of another length
// never equals it.
constexpr bool type_equals(std::span<const std::uint8_t> type, std::string_view text) noexcept {
  if (type.size() != text.size())
    return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    if (type[i] != static_cast<std::uint8_t>(text[i]))
      return false;
  }
  return true;
}

// The bytes of `text`, for passing a type code written as text ("IEND") where bytes are taken.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace chunkveil
