// Memory for a run's large buffers: the input file's bytes, the owned chunks, the output stream.
//
// Fresh memory is costly to touch: the system must clear every page before handing it over, and
// faulting hundreds of MiB in 4 KiB pages takes longer than reading the file. So the run's memory
// is taken in few large regions that are advised for huge pages where the system offers them
// (Linux: anonymous mappings aligned to 2 MiB, madvise MADV_HUGEPAGE; one fault brings in
// 2 MiB), and a large region that is given back is kept and handed out again rather than
// returned to the system.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <vector>

namespace chunkveil {

// A region of `bytes` (rounded up to whole huge pages where the system has them) for large
// buffers, aligned to 4096 bytes at least; throws OutOfMemory (out_of_memory.hpp) with `bytes` when
// the system has no memory. Windows: plain memory.
[[nodiscard]] void* map_region(std::size_t bytes);

// Gives back a region from map_region with the `bytes` it was asked for.
void unmap_region(void* region, std::size_t bytes) noexcept;

// A bump allocator over regions of map_region: each block is carved right after the one before,
// at the alignment asked for, out of the newest region; a block that does not fit there starts a
// new region, at least twice the size of the one before. Blocks are never given back one by one:
// every region goes back to the system when the arena ends.
class Arena {
 public:
  struct Region {
    std::byte* start;
    std::size_t capacity;
  };

  // The first region gets `first_region` bytes, unless reserve() or a larger block asks for more.
  explicit Arena(std::size_t first_region) noexcept : growth_(first_region) {}
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // A block of `bytes` at a multiple of `alignment` (a power of two, at most 4096) that lies
  // wholly inside one region and overlaps no other block. Throws OutOfMemory with `bytes` when
  // the system has no memory, or for an alignment above 4096.
  [[nodiscard]] void* allocate(std::size_t bytes, std::size_t alignment);

  // Starts a new region of at least `bytes`, so that that many bytes of later blocks lie one after
  // another. Throws OutOfMemory when the system has no memory.
  void reserve(std::size_t bytes);

  // Every region mapped so far, oldest first.
  [[nodiscard]] const std::vector<Region>& regions() const noexcept { return regions_; }

 private:
  std::vector<Region> regions_;
  // The unused rest of the newest region.
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t growth_;
};

// The memory resource of one run: every ByteBuffer and Chunk of the run takes its memory here
// while a DefaultResourceScope names it. It must outlive every buffer it handed out; everything
// it handed out goes back to the system when it ends. Not thread-safe: one thread allocates.
//
//   - Large requests (kLargeRequest bytes or more: the input and the output stream, a very long
//     chunk) get a region of their own, with some room to spare. A region that is deallocated is
//     kept and serves a later large request that fits, so the output stream can take over the
//     memory of the input bytes once they are released.
//   - Smaller requests (the chunks) come from an Arena; their memory comes back only when the run
//     ends.
//   - The first large request is the input file's bytes, and the chunks cut from it will take
//     about as much again: the arena reserves a region of that size at once, so that the chunks
//     lie one after another instead of in regions that double from 2 MiB. Untouched, the region
//     costs address space only; a run whose input is one long chunk never touches it.
class RunMemory final : public std::pmr::memory_resource {
 public:
  static constexpr std::size_t kLargeRequest = std::size_t{32} << 20;

  RunMemory();
  ~RunMemory() override;
  RunMemory(const RunMemory&) = delete;
  RunMemory& operator=(const RunMemory&) = delete;

 private:
  struct Region {
    void* start;
    std::size_t capacity;
    bool in_use;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* memory, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  void* allocate_large(std::size_t bytes, std::size_t alignment);

  std::vector<Region> large_;
  Arena arena_;
  // Whether the arena has reserved room for the chunks (once, at the first large request).
  bool reserved_ = false;
};

// Makes `resource` the default memory resource (std::pmr::set_default_resource) while it lives,
// and brings the previous one back when it ends. `resource` must outlive the scope.
class DefaultResourceScope {
 public:
  explicit DefaultResourceScope(std::pmr::memory_resource& resource) noexcept
      : previous_(std::pmr::set_default_resource(&resource)) {}
  ~DefaultResourceScope() { std::pmr::set_default_resource(previous_); }
  DefaultResourceScope(const DefaultResourceScope&) = delete;
  DefaultResourceScope& operator=(const DefaultResourceScope&) = delete;

 private:
  std::pmr::memory_resource* previous_;
};

}  // namespace chunkveil
