/*
 * Serves random numbers from a 512-byte pool in each thread, so that one request to the system
 * covers 64 values. Both public functions draw from the same pool, which needs no lock because no
 * other thread uses it.
 */
#include "platform/random.hpp"

#include <array>
#include <cstring>

#include "common/fatal.hpp"

namespace chunkveil {
namespace {

class ThreadGenerator {
 public:
  std::expected<std::uint64_t, IoError> next_u64() {
    if (used_ + sizeof(std::uint64_t) > pool_.size()) {
      // A failed fill leaves used_ as it was, so the next call tries again.
      if (auto filled = os_random_bytes(pool_); !filled)
        return std::unexpected(std::move(filled.error()));
      used_ = 0;
    }
    std::uint64_t value;
    std::memcpy(&value, pool_.data() + used_, sizeof value);
    used_ += sizeof value;
    return value;
  }

 private:
  std::array<std::uint8_t, 512> pool_{};
  // Starts as used up, so that the first draw fills the pool.
  std::size_t used_ = pool_.size();
};

ThreadGenerator& thread_generator() {
  thread_local ThreadGenerator generator;
  return generator;
}

}  // namespace

std::expected<std::uint64_t, IoError> random_u64() {
  return thread_generator().next_u64();
}

std::uint64_t random_below(std::uint64_t bound) {
  // Values below `threshold` would make small results more likely: 2^64 mod bound of them.
  const std::uint64_t threshold = (0 - bound) % bound;
  for (;;) {
    const auto value = thread_generator().next_u64();
    if (!value)
      fatal_stop("Random generator could not be seeded: " + describe(value.error()));
    // For a bound of 6 the threshold is 4: the 2^64 - 4 values left are a multiple of 6.
    if (*value >= threshold)
      return *value % bound;
  }
}

}  // namespace chunkveil
