#include "platform/memory.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <system_error>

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

// The helper thread populates a prepared region in slices of this size and looks between two
// slices whether the run has ended.
constexpr std::size_t kPopulateSlice = std::size_t{8} << 20;

}  // namespace

RunMemory::RunMemory()
    : arena_growth_(kFirstArenaRegion), previous_(std::pmr::set_default_resource(this)) {}

RunMemory::~RunMemory() {
  populate_.request_stop();
  if (populate_.joinable())
    populate_.join();
  std::pmr::set_default_resource(previous_);
  for (const Region& region : arena_)
    unmap_region(region.start, region.capacity);
  for (const Region& region : large_)
    unmap_region(region.start, region.capacity);
}

void* RunMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (bytes < kLargeRequest)
    return allocate_small(bytes, alignment);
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

  if (!prepared_) {
    prepared_ = true;
    void* const region = add_arena_region(bytes);
    try {
      populate_ = std::jthread([region, bytes](std::stop_token stop) {
        auto* const start = static_cast<std::byte*>(region);
        for (std::size_t done = 0; done < bytes && !stop.stop_requested(); done += kPopulateSlice) {
          if (!populate_region(start + done, std::min(kPopulateSlice, bytes - done)))
            break;
        }
      });
    } catch (const std::system_error&) {
      // No thread to spare: the region is faulted in as the chunks touch it.
    }
  }
  return best->start;
}

void* RunMemory::allocate_small(std::size_t bytes, std::size_t alignment) {
  if (alignment > kRegionAlignment)
    throw OutOfMemory(bytes);
  // Padding that aligns the next free byte; regions start aligned to kRegionAlignment.
  std::size_t padding =
      (alignment - reinterpret_cast<std::uintptr_t>(arena_next_) % alignment) % alignment;
  if (arena_next_ == nullptr || padding > arena_left_ || bytes > arena_left_ - padding) {
    add_arena_region(bytes);
    padding = 0;
  }
  std::byte* const memory = arena_next_ + padding;
  arena_next_ = memory + bytes;
  arena_left_ -= padding + bytes;
  return memory;
}

void* RunMemory::add_arena_region(std::size_t bytes) {
  const std::size_t capacity = std::max(bytes, arena_growth_);
  arena_.reserve(arena_.size() + 1);
  void* const start = map_region(capacity);
  arena_.push_back(Region{start, capacity, true});
  arena_next_ = static_cast<std::byte*>(start);
  arena_left_ = capacity;
  arena_growth_ = capacity <= SIZE_MAX / 2 ? capacity * 2 : capacity;
  return start;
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
