// The per-thread random generator: bytes from the operating system's cryptographically strong
// generator (getrandom on Linux, BCryptGenRandom on Windows), fetched in blocks and handed out
// in order. It is created on first use in a thread. If the system cannot deliver random bytes,
// random_u64 returns the system's error, and random_below (and so shuffle) ends the run with a
// fatal stop reporting the seeding failure.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "common/io_error.hpp"

namespace chunkveil {

// Fills `out` from the operating system's generator; an error when the system refuses.
[[nodiscard]] std::expected<void, IoError> os_random_bytes(std::span<std::uint8_t> out);

// A uniformly distributed 64-bit value, or the error of the system's generator when the pool is
// empty and the system cannot fill it.
[[nodiscard]] std::expected<std::uint64_t, IoError> random_u64();

// A uniformly distributed value in [0, bound); bound must be non-zero. Rejection sampling: no
// value is more likely than another.
[[nodiscard]] std::uint64_t random_below(std::uint64_t bound);

// Shuffles `items` in place into a uniformly random order (Fisher-Yates with unbiased draws).
template <typename T>
void shuffle(std::span<T> items) {
  for (std::size_t i = items.size(); i > 1; --i) {
    const auto j = static_cast<std::size_t>(random_below(i));
    if (j != i - 1)
      std::swap(items[i - 1], items[j]);
  }
}

}  // namespace chunkveil
