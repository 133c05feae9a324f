// Turns a flag into its hidden chunks (format in hidden_chunk.hpp).
#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <vector>

#include "png/chunk/chunk.hpp"

namespace chunkveil {

// The hidden chunks of `flag` (its bytes, whatever they hold), in piece order: piece i is typed
// "qoV" followed by letter i, carries q = flag.size() / 7 bytes, the last one padded with 0xAA,
// and is masked with its own type bytes. Returns 7 to 13 chunks.
// Fatal stops at `where`: "chunk size must be non-zero" for a flag shorter than 7 bytes; the
// error of Chunk::create for pieces of 2^31 bytes or more (flags of 7 * 2^31 bytes, 14 GiB, and
// more).
[[nodiscard]] std::vector<Chunk> encode_flag(
    std::span<const std::uint8_t> flag,
    std::source_location where = std::source_location::current());

}  // namespace chunkveil
