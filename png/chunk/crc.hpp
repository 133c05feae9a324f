// CRC-32 as the PNG standard prescribes it (section 5.5; the CRC of ISO 3309 and ITU-T V.42,
// catalogued as CRC-32/ISO-HDLC): reflected polynomial 0xEDB88320, register preset to
// 0xFFFFFFFF, result inverted. Check value: crc32("123456789") == 0xCBF43926.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace chunkveil {

// The standard 256-entry table: entry i is what eight steps make of i, where one step shifts
// right by one bit and, if the bit shifted out was 1, XORs with 0xEDB88320.
inline constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    for (int step = 0; step < 8; ++step) {
      value = (value & 1u) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    }
    table[i] = value;
  }
  return table;
}();

// The register after feeding `bytes` in order, starting from `crc`; no preset and no final
// inversion. Split input gives the same register: crc_update(crc_update(r, a), b) equals
// crc_update(r, a followed by b). The result is always that of the byte-wise update through
// kCrcTable; longer inputs take a faster path (png/chunk/internal/crc_paths.hpp) with identical
// results.
[[nodiscard]] std::uint32_t crc_update(std::uint32_t crc,
                                       std::span<const std::uint8_t> bytes) noexcept;

// Copies `from` to `to` and returns crc_update(crc, from). `to` has from.size() bytes and does not
// overlap `from`. Where a folding path runs (64 bytes and more on x86-64 with PCLMULQDQ), each
// byte is read once, into the register that both sums it and stores it.
[[nodiscard]] std::uint32_t crc_update_copy(std::uint32_t crc, std::span<const std::uint8_t> from,
                                            std::span<std::uint8_t> to) noexcept;

// The CRC-32 of `bytes`: crc_update from 0xFFFFFFFF, inverted.
[[nodiscard]] std::uint32_t crc32(std::span<const std::uint8_t> bytes) noexcept;

// True when crc32(covered) equals `stored` read as a big-endian unsigned 32-bit value.
[[nodiscard]] bool crc_matches(std::span<const std::uint8_t, 4> stored,
                               std::span<const std::uint8_t> covered) noexcept;

}  // namespace chunkveil
