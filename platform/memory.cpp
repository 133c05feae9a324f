#include "platform/memory.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

#include "platform/out_of_memory.hpp"

namespace chunkveil {
namespace {

// The first arena region: one huge page. Each later one is twice as large as the one before.
constexpr std::size_t kFirstArenaRegion = std::size_t{2} << 20;

// Room to spare in a large region: an output stream a little larger than the input it replaces
// (by the hidden chunks) still fits. Untouched room costs address space only.
constexpr std::size_t with_room(std::size_t bytes) noexcept {
  return bytes + bytes / 16 + (std::size_t{4} << 20);
}

// Alignment that every region of map_region has at least.
constexpr std::size_t kRegionAlignment = 4096;

}  // namespace

Arena::~Arena() {
  for (const Region& region : regions_)
    unmap_region(region.start, region.capacity);
}

void* Arena::allocate(std::size_t bytes, std::size_t alignment) {
  if (alignment > kRegionAlignment)
    throw OutOfMemory(bytes);
  // Padding that aligns the next free byte; regions start aligned to kRegionAlignment.
  std::size_t padding =
      (alignment - reinterpret_cast<std::uintptr_t>(next_) % alignment) % alignment;
  if (next_ == nullptr || padding > left_ || bytes > left_ - padding) {
    reserve(bytes);
    padding = 0;
  }
  std::byte* const block = next_ + padding;
  next_ = block + bytes;
  left_ -= padding + bytes;
  return block;
}

void Arena::reserve(std::size_t bytes) {
  const std::size_t capacity = std::max(bytes, growth_);
  regions_.reserve(regions_.size() + 1);
  auto* const start = static_cast<std::byte*>(map_region(capacity));
  regions_.push_back(Region{start, capacity});
  next_ = start;
  left_ = capacity;
  growth_ = capacity <= SIZE_MAX / 2 ? capacity * 2 : capacity;
}

RunMemory::RunMemory() : arena_(kFirstArenaRegion) {}

RunMemory::~RunMemory() {
  for (const Region& region : large_)
    unmap_region(region.start, region.capacity);
}

void* RunMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (bytes < kLargeRequest)
    return arena_.allocate(bytes, alignment);
  return allocate_large(bytes, alignment);
}

void* RunMemory::allocate_large(std::size_t bytes, std::size_t alignment) {
  if (alignment > kRegionAlignment || bytes > with_room(bytes))
    throw OutOfMemory(bytes);
  // The smallest free region that fits, else a new one.
  Region* best = nullptr;
  for (Region& region : large_) {
    if (!region.in_use && region.capacity >= bytes && (!best || region.capacity < best->capacity))
      best = &region;
  }
  if (best == nullptr) {
    large_.reserve(large_.size() + 1);
    const std::size_t capacity = with_room(bytes);
    best = &large_.emplace_back(Region{map_region(capacity), capacity, false});
  }
  best->in_use = true;
  if (!reserved_) {
    reserved_ = true;
    arena_.reserve(bytes);
  }
  return best->start;
}

void RunMemory::do_deallocate(void* memory, std::size_t bytes, std::size_t) {
  // Small requests come back with the arena, when the run ends.
  if (bytes < kLargeRequest)
    return;
  const auto region = std::find_if(large_.begin(), large_.end(),
                                   [memory](const Region& r) { return r.start == memory; });
  if (region != large_.end())
    region->in_use = false;
}

}  // namespace chunkveil
