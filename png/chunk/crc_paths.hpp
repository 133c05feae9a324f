// The ways crc_update can run, exposed so that tests can hold every one against the byte-wise
// reference and benchmarks can time each. All of them return exactly what the byte-wise table
// update returns for the same register and bytes; crc_update picks the fastest one available.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "png/chunk/crc.hpp"

namespace chunkveil::crc_paths {

// The reference: one lookup in kCrcTable per byte.
[[nodiscard]] std::uint32_t bytewise(std::uint32_t crc,
                                     std::span<const std::uint8_t> bytes) noexcept;

// Slicing-by-16: sixteen bytes per step through the tables below.
[[nodiscard]] std::uint32_t slicing16(std::uint32_t crc,
                                      std::span<const std::uint8_t> bytes) noexcept;

// Copies `from` to `to` (from.size() bytes, not overlapping) with memcpy, then slicing16: the
// copying update where no folding runs.
[[nodiscard]] std::uint32_t copy_and_slice(std::uint32_t crc, std::span<const std::uint8_t> from,
                                           std::span<std::uint8_t> to) noexcept;

// True when this build and this processor can run `folding` (x86-64 with PCLMULQDQ).
[[nodiscard]] bool folding_available() noexcept;

// Carry-less multiplication folding with PCLMULQDQ (Intel, "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction", 2009), slicing16 for what is left over. Call it only
// when folding_available() is true.
[[nodiscard]] std::uint32_t folding(std::uint32_t crc,
                                    std::span<const std::uint8_t> bytes) noexcept;

// `folding` that also copies `from` to `to` (from.size() bytes, not overlapping) as it reads it.
// Call it only when folding_available() is true.
[[nodiscard]] std::uint32_t folding_copy(std::uint32_t crc, std::span<const std::uint8_t> from,
                                         std::span<std::uint8_t> to) noexcept;

// True when this build and this processor can run the wide paths (x86-64 with AVX-512F and
// VPCLMULQDQ, besides PCLMULQDQ).
[[nodiscard]] bool wide_folding_available() noexcept;

// `folding` over 512-bit registers, 256 bytes per step; the 128-bit folding for the rest. Call
// them only when wide_folding_available() is true.
[[nodiscard]] std::uint32_t wide_folding(std::uint32_t crc,
                                         std::span<const std::uint8_t> bytes) noexcept;
[[nodiscard]] std::uint32_t wide_folding_copy(std::uint32_t crc, std::span<const std::uint8_t> from,
                                              std::span<std::uint8_t> to) noexcept;

// kSlicingTables[k][i] is the register contribution of byte value i followed by k zero bytes:
// table 0 is kCrcTable, and each further table feeds one more zero byte through kCrcTable.
inline constexpr std::array<std::array<std::uint32_t, 256>, 16> kSlicingTables = [] {
  std::array<std::array<std::uint32_t, 256>, 16> tables{};
  tables[0] = kCrcTable;
  for (std::size_t k = 1; k < tables.size(); ++k) {
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint32_t previous = tables[k - 1][i];
      tables[k][i] = (previous >> 8) ^ kCrcTable[previous & 0xFFu];
    }
  }
  return tables;
}();

// x^n mod P in the bit-reflected form of the CRC register (bit 31 holds x^0): the register
// contribution of a 1 bit n places before the register's end. Each step multiplies by x; the
// x^32 that leaves the register comes back as the reflected polynomial 0xEDB88320.
constexpr std::uint32_t x_pow_mod(unsigned n) noexcept {
  std::uint32_t value = 0x80000000u;
  for (unsigned step = 0; step < n; ++step)
    value = (value & 1u) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
  return value;
}

// A folding multiplier: x^n mod P, reflected and shifted left by one bit (the product of two
// reflected 64-bit values comes out of PCLMULQDQ one bit short of the reflected 128-bit result).
constexpr std::uint64_t fold_constant(unsigned n) noexcept {
  return std::uint64_t{x_pow_mod(n)} << 1;
}

// Folding 128-bit lanes forward by 2048 bits (the wide paths' sixteen lanes at a time), by 512
// bits (four lanes) and by 128 bits (one lane): the low 64 bits of a lane move by
// distance + 32, the high 64 bits by distance - 32.
inline constexpr std::uint64_t kFold2048Low = fold_constant(16 * 128 + 32);
inline constexpr std::uint64_t kFold2048High = fold_constant(16 * 128 - 32);
inline constexpr std::uint64_t kFold512Low = fold_constant(4 * 128 + 32);
inline constexpr std::uint64_t kFold512High = fold_constant(4 * 128 - 32);
inline constexpr std::uint64_t kFold128Low = fold_constant(128 + 32);
inline constexpr std::uint64_t kFold128High = fold_constant(128 - 32);

// The same constants as published with the white paper's method for this polynomial (and as
// used by the Linux kernel's crc32-pclmul and zlib's crc32_simd).
static_assert(kFold512Low == 0x154442BD4u && kFold512High == 0x1C6E41596u);
static_assert(kFold128Low == 0x1751997D0u && kFold128High == 0x0CCAA009Eu);

}  // namespace chunkveil::crc_paths
