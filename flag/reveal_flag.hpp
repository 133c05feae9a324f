// Reading a hidden flag back out of a PNG stream: the solver's side of the hidden chunk format
// (flag/hidden_chunk.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "common/io_error.hpp"
#include "png/png.hpp"

namespace chunkveil {

// The pad counts that a flag may have left in the last of `pieces` hidden chunks of `piece_size`
// bytes each: every count from `least` to `most` belongs to some flag length.
struct PadRange {
  std::uint64_t least;
  std::uint64_t most;

  friend bool operator==(const PadRange&, const PadRange&) = default;
};

// The exact pad range of `pieces` chunks of `piece_size` bytes, or nothing when no flag length
// yields that combination (fewer than 7 pieces, an empty piece size, or too many pieces for it).
[[nodiscard]] std::optional<PadRange> pad_range(std::size_t pieces,
                                                std::uint64_t piece_size) noexcept;

// The flag hidden in `png`: the chunks typed "qoVa" to "qoVm", in letter order, unmasked,
// concatenated, without their pad bytes. Exact for every UTF-8 flag that encode_flag can hide.
// Every other walked chunk, "qoV" followed by a later letter included, is ignored.
// InvalidData errors:
//   - "No hidden chunks found";
//   - "Two hidden chunks qoVc: the file holds more than one flag" (the first letter found twice);
//   - "Hidden chunk qoVb is missing" (the first absent letter below the last one present);
//   - "Hidden chunks differ in length (3 and 4 bytes)" (qoVa's length, then the first other);
//   - "No flag of 5 pieces of 3 bytes can exist" (pad_range gives nothing);
//   - "The last hidden chunk does not end in 4 pad bytes 0xAA" (fewer than the least pad count);
//   - "The hidden flag is not valid UTF-8" (no pad count in range leaves UTF-8 text).
[[nodiscard]] std::expected<std::string, IoError> reveal_flag(const Png& png);

}  // namespace chunkveil
