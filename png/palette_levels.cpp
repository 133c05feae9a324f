#include "png/palette_levels.hpp"

#include <algorithm>

namespace chunkveil {

PaletteLevels palette_levels(std::span<const std::uint8_t> plte_data) noexcept {
  PaletteLevels levels{};
  const std::size_t entries = std::min(plte_data.size() / 3, levels.size());
  for (std::size_t i = 0; i < entries; ++i) {
    const unsigned luma =
        77u * plte_data[3 * i] + 150u * plte_data[3 * i + 1] + 29u * plte_data[3 * i + 2];
    levels[i] = static_cast<std::uint8_t>((luma + 128u) >> 8);
  }
  return levels;
}

}  // namespace chunkveil
