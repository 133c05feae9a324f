// The ways SHA-256 compresses whole 64-byte blocks into its state (FIPS 180-4, section 6.2.2),
// for sha256.cpp, the instruction-set file beside it and the tests that hold every way to the
// known answers. Not part of the batch library's interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace chunkveil::sha256_blocks {

using State = std::array<std::uint32_t, 8>;

// The round constants K0 to K63 (FIPS 180-4, section 4.2.2).
extern const std::array<std::uint32_t, 64> kRoundConstants;

// Compresses `blocks` (a multiple of 64 bytes) into `state`.
using Compress = void (*)(State& state, std::span<const std::uint8_t> blocks) noexcept;

struct Way {
  std::string_view name;
  Compress compress;
  // Whether this processor can run it.
  bool available;
};

// The portable compression: runs everywhere.
void portable(State& state, std::span<const std::uint8_t> blocks) noexcept;

#if defined(__x86_64__) || defined(_M_X64)
// The x86-64 SHA extensions (SHA256RNDS2, SHA256MSG1, SHA256MSG2, with SSSE3 and SSE4.1), and
// whether this processor has them. sha256_x86.cpp.
void extensions(State& state, std::span<const std::uint8_t> blocks) noexcept;
[[nodiscard]] bool extensions_available() noexcept;
#endif

// Every way this build holds, the portable one first; sha256 uses the last available one.
[[nodiscard]] std::span<const Way> ways() noexcept;

}  // namespace chunkveil::sha256_blocks
