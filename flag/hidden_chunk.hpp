// The hidden chunk format: how one piece of a flag is stored in a PNG stream.
//
//   length  4 bytes  q, the piece size; the same in every hidden chunk of one file
//   type    4 bytes  "qoV" followed by the piece's letter: "a" for piece 0, "b" for piece 1, ...
//   data    q bytes  the piece, padded to q bytes with 0xAA, then masked
//   CRC     4 bytes  CRC-32 of type and data
//
// The type is ancillary, private, reserved-bit clear and safe to copy by the PNG naming rules
// (PNG standard, section 5.4). The mask XORs data byte j with type byte (j mod 4); applying it
// again undoes it. A flag of L bytes is cut into pieces of q = L / 7 bytes (rounded down), which
// gives 7 to 13 pieces; the file stores neither L nor the piece count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace chunkveil {

inline constexpr std::string_view kHiddenTypePrefix = "qoV";
inline constexpr std::size_t kPieceDivisor = 7;
inline constexpr std::uint8_t kPadByte = 0xAA;
// The most pieces a flag can make: 13, for a 13-byte flag (q = 1); letters "a" to "m".
inline constexpr std::size_t kMaxPieces = 2 * kPieceDivisor - 1;

// The serialized size of the hidden chunks of a flag of `flag_length` bytes: P chunks of q + 12
// bytes (q = flag_length / 7, P = flag_length / q rounded up); 0 for a flag shorter than 7 bytes,
// which makes no pieces.
constexpr std::size_t hidden_chunks_size(std::size_t flag_length) noexcept {
  const std::size_t piece_size = flag_length / kPieceDivisor;
  if (piece_size == 0)
    return 0;
  const std::size_t pieces = flag_length / piece_size + (flag_length % piece_size != 0 ? 1 : 0);
  return pieces * (piece_size + 12);
}

// The type code of piece `piece` (0 to 25): "qoV" followed by letter `piece` ("a" for 0).
constexpr std::array<std::uint8_t, 4> hidden_type(std::size_t piece) noexcept {
  return {static_cast<std::uint8_t>(kHiddenTypePrefix[0]),
          static_cast<std::uint8_t>(kHiddenTypePrefix[1]),
          static_cast<std::uint8_t>(kHiddenTypePrefix[2]), static_cast<std::uint8_t>('a' + piece)};
}

// The piece number (0 to 12) of a hidden chunk's type, "qoVa" to "qoVm"; nothing for every other
// type, including "qoV" followed by a later letter, which no flag produces.
constexpr std::optional<std::size_t> hidden_piece(std::string_view type) noexcept {
  if (type.size() != 4 || !type.starts_with(kHiddenTypePrefix) || type[3] < 'a' ||
      type[3] >= static_cast<char>('a' + kMaxPieces))
    return std::nullopt;
  return static_cast<std::size_t>(type[3] - 'a');
}

// XORs data byte j with type[j % 4]; its own inverse.
constexpr void apply_mask(std::span<std::uint8_t> data,
                          std::span<const std::uint8_t, 4> type) noexcept {
  for (std::size_t j = 0; j < data.size(); ++j)
    data[j] ^= type[j % 4];
}

}  // namespace chunkveil
