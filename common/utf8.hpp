// UTF-8 validity (RFC 3629): no overlong forms, no surrogates (U+D800 to U+DFFF), nothing above
// U+10FFFF, no truncated sequence.
#pragma once

#include <cstdint>
#include <span>

namespace chunkveil {

[[nodiscard]] bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace chunkveil
