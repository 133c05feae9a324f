// The ways crc_update can run, for crc.cpp, the per-instruction-set files beside it, the tests
// that hold every path against the byte-wise reference and the benchmarks that time each. Not
// part of the PNG library's interface. Every path returns exactly what the byte-wise table update
// returns for the same register and bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace chunkveil::crc_paths {

using Update = std::uint32_t (*)(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept;
// Copies `from` to `to` (from.size() bytes, not overlapping) and returns the update over `from`.
using UpdateCopy = std::uint32_t (*)(std::uint32_t crc, std::span<const std::uint8_t> from,
                                     std::span<std::uint8_t> to) noexcept;

struct Path {
  std::string_view name;
  Update update;
  UpdateCopy update_copy;
  // Whether this processor can run the path.
  bool available;
};

// The reference: one lookup in kCrcTable per byte.
[[nodiscard]] std::uint32_t bytewise(std::uint32_t crc,
                                     std::span<const std::uint8_t> bytes) noexcept;

// Slicing-by-16: sixteen bytes per step through sixteen derived tables. Runs everywhere.
[[nodiscard]] std::uint32_t slicing16(std::uint32_t crc,
                                      std::span<const std::uint8_t> bytes) noexcept;

// memcpy, then slicing16: the copying update where no faster path runs.
[[nodiscard]] std::uint32_t copy_and_slice(std::uint32_t crc, std::span<const std::uint8_t> from,
                                           std::span<std::uint8_t> to) noexcept;

// Every path that this build holds, slicing16 first, then those of the instruction-set files
// (x86-64: "folding", carry-less multiplication with PCLMULQDQ), each marked with whether this
// processor can run it. crc_update and crc_update_copy use the last available one, picked once.
[[nodiscard]] std::span<const Path> all() noexcept;

#if defined(__x86_64__)
// crc_x86.cpp: carry-less multiplication folding with PCLMULQDQ (Intel, "Fast CRC Computation
// for Generic Polynomials Using PCLMULQDQ Instruction", 2009), slicing16 for what is left over.
// Call folding and folding_copy only where folding_available() is true.
[[nodiscard]] bool folding_available() noexcept;
[[nodiscard]] std::uint32_t folding(std::uint32_t crc,
                                    std::span<const std::uint8_t> bytes) noexcept;
[[nodiscard]] std::uint32_t folding_copy(std::uint32_t crc, std::span<const std::uint8_t> from,
                                         std::span<std::uint8_t> to) noexcept;
#endif

}  // namespace chunkveil::crc_paths
