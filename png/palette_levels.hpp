// The grey level that each entry of a PNG palette stands for: what a palette image's index bytes
// look like, where the indices themselves stand for colours in no order.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace chunkveil {

// The grey levels of a palette image's indices, one for each of the 256 an 8-bit index can take.
using PaletteLevels = std::array<std::uint8_t, 256>;

// The luma of each entry of `plte_data`, a PLTE chunk's data (an entry's red, green and blue bytes
// in turn, PNG standard, section 11.2.3), with the weights of ITU-R BT.601 (0.299, 0.587, 0.114)
// in 256ths: 77, 150 and 29, which add up to 256, so that an entry of grey keeps its level. An
// index past the entries (an error in the image data, which the standard leaves to the decoder),
// and an entry that the data holds only in part, stand for 0.
[[nodiscard]] PaletteLevels palette_levels(std::span<const std::uint8_t> plte_data) noexcept;

}  // namespace chunkveil
