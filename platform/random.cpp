#include "platform/random.hpp"

#include <array>
#include <cstring>

#include "common/fatal.hpp"

namespace chunkveil {
namespace {

class ThreadGenerator {
 public:
  std::uint64_t next_u64() {
    if (used_ + sizeof(std::uint64_t) > pool_.size())
      refill();
    std::uint64_t value;
    std::memcpy(&value, pool_.data() + used_, sizeof value);
    used_ += sizeof value;
    return value;
  }

 private:
  void refill() {
    if (auto filled = os_random_bytes(pool_); !filled) {
      fatal_stop("Random generator could not be seeded: " + describe(filled.error()));
    }
    used_ = 0;
  }

  std::array<std::uint8_t, 512> pool_{};
  std::size_t used_ = pool_.size();
};

ThreadGenerator& thread_generator() {
  thread_local ThreadGenerator generator;
  return generator;
}

}  // namespace

std::uint64_t random_below(std::uint64_t bound) {
  // Values below `threshold` would make small results more likely: 2^64 mod bound of them.
  const std::uint64_t threshold = (0 - bound) % bound;
  for (;;) {
    const std::uint64_t value = thread_generator().next_u64();
    if (value >= threshold)
      return value % bound;
  }
}

}  // namespace chunkveil
