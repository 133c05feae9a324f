#include "png/chunk/crc.hpp"

#include "common/byte_order.hpp"

namespace chunkveil {

std::uint32_t crc_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  for (const std::uint8_t byte : bytes) {
    crc = kCrcTable[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
  }
  return crc;
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) noexcept {
  return crc_update(0xFFFFFFFFu, bytes) ^ 0xFFFFFFFFu;
}

bool crc_matches(std::span<const std::uint8_t, 4> stored,
                 std::span<const std::uint8_t> covered) noexcept {
  return crc32(covered) == load_be32(stored);
}

}  // namespace chunkveil
