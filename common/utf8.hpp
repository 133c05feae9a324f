// UTF-8 validity (RFC 3629): no overlong forms, no surrogates (U+D800 to U+DFFF), nothing above
// U+10FFFF, no truncated sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace chunkveil {

// The number of bytes (1 to 4) of the valid UTF-8 sequence that `bytes` starts with; 0 when
// `bytes` is empty or does not start with one.
[[nodiscard]] std::size_t utf8_sequence_length(std::span<const std::uint8_t> bytes) noexcept;

[[nodiscard]] bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace chunkveil
