// SHA-256 (FIPS 180-4), for the manifest's file hashes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace chunkveil {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of `bytes`. Where the processor has the SHA extensions (x86-64), they do the
// compression; everywhere else portable code does, with the same result.
[[nodiscard]] Sha256Digest sha256(std::span<const std::uint8_t> bytes) noexcept;

// `digest` as 64 lower-case hexadecimal digits, as sha256sum prints it.
[[nodiscard]] std::string lower_hex(const Sha256Digest& digest);

}  // namespace chunkveil
