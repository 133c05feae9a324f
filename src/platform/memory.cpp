#include "src/platform/memory.hpp"

#include <algorithm>
#include <new>

namespace chunkveil {
namespace {

// The arena's first region: one huge page. Later regions grow geometrically.
constexpr std::size_t kFirstArenaRegion = std::size_t{2} << 20;

// Room to spare in a large region: an output stream a little larger than the input it replaces
// (by the hidden chunks) still fits. Untouched room costs address space only.
constexpr std::size_t with_room(std::size_t bytes) noexcept {
  return bytes + bytes / 16 + (std::size_t{4} << 20);
}

// Alignment that every region of map_region has at least.
constexpr std::size_t kRegionAlignment = 4096;

}  // namespace

void* RunMemory::Regions::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (alignment > kRegionAlignment)
    throw std::bad_alloc();
  return map_region(bytes);
}

void RunMemory::Regions::do_deallocate(void* region, std::size_t bytes, std::size_t) {
  unmap_region(region, bytes);
}

RunMemory::RunMemory()
    : arena_(kFirstArenaRegion, &regions_), previous_(std::pmr::set_default_resource(this)) {}

RunMemory::~RunMemory() {
  std::pmr::set_default_resource(previous_);
  for (const Region& region : large_)
    unmap_region(region.start, region.capacity);
}

void* RunMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (bytes < kLargeRequest)
    return arena_.allocate(bytes, alignment);
  if (alignment > kRegionAlignment || bytes > with_room(bytes))
    throw std::bad_alloc();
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
  return best->start;
}

void RunMemory::do_deallocate(void* memory, std::size_t bytes, std::size_t alignment) {
  if (bytes < kLargeRequest) {
    arena_.deallocate(memory, bytes, alignment);
    return;
  }
  const auto region = std::find_if(large_.begin(), large_.end(),
                                   [memory](const Region& r) { return r.start == memory; });
  if (region != large_.end())
    region->in_use = false;
}

}  // namespace chunkveil
