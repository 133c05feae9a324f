// Big-endian integers, the byte order of every multi-byte field of the PNG format
// (PNG standard, section 7.1: "network byte order").
#pragma once

#include <cstdint>
#include <span>

namespace chunkveil {

constexpr std::uint32_t load_be32(std::span<const std::uint8_t, 4> bytes) noexcept {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

constexpr void store_be32(std::uint32_t value, std::span<std::uint8_t, 4> out) noexcept {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

}  // namespace chunkveil
