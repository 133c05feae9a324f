#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "platform/memory.hpp"
#include "platform/out_of_memory.hpp"

namespace chunkveil {
namespace {

// The transparent huge page size of x86-64 (and of most Linux configurations).
constexpr std::size_t kHugePage = std::size_t{2} << 20;

constexpr std::size_t round_up(std::size_t bytes) noexcept {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* map_region(std::size_t bytes) {
  if (bytes > SIZE_MAX - 2 * kHugePage)
    throw OutOfMemory(bytes);
  const std::size_t size = round_up(bytes == 0 ? 1 : bytes);
  // One huge page more than needed, whose ends are unmapped again so that the region starts on
  // a 2 MiB boundary: only aligned 2 MiB ranges can be backed by huge pages.
  const std::size_t span = size + kHugePage;
  void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED)
    throw OutOfMemory(bytes);
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t end = aligned + size;
  if (aligned > start)
    ::munmap(mapped, aligned - start);
  if (start + span > end)
    ::munmap(reinterpret_cast<void*>(end), start + span - end);
  void* region = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Advice only: where the system refuses it, the region works in ordinary pages.
  ::madvise(region, size, MADV_HUGEPAGE);
#endif
  return region;
}

void unmap_region(void* region, std::size_t bytes) noexcept {
  ::munmap(region, round_up(bytes == 0 ? 1 : bytes));
}

}  // namespace chunkveil
