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
#include <thread>
#include <vector>

namespace chunkveil {

// A region of `bytes` (rounded up to whole huge pages where the system has them) for large
// buffers, aligned to 4096 bytes at least; throws OutOfMemory (out_of_memory.hpp) with `bytes` when
// the system has no memory. Windows: plain memory.
[[nodiscard]] void* map_region(std::size_t bytes);

// Gives back a region from map_region with the `bytes` it was asked for.
void unmap_region(void* region, std::size_t bytes) noexcept;

// Makes the system back `bytes` of a region from map_region, starting at `start` (a multiple of
// 4096 bytes from the region's start), with memory of its own now rather than at first touch,
// without changing any byte. Safe while other threads use the same memory. Returns false when
// the system cannot do this (Linux before 5.14, Windows); the memory then stays as it was.
bool populate_region(void* start, std::size_t bytes) noexcept;

// The memory resource of one run. While it lives it is the default memory resource
// (std::pmr::set_default_resource), so every ByteBuffer and Chunk of the run takes its memory
// here; the previous default comes back when it ends. It must be created before, and outlive,
// every buffer of the run; everything it handed out is given back to the system when it ends.
// One thread allocates; a helper thread of its own may populate memory meanwhile.
//
//   - Large requests (kLargeRequest bytes or more: the input and the output stream) get a region
//     of their own, with some room to spare. A region that is deallocated is kept and serves a
//     later large request that fits, so the output stream can take over the memory of the
//     input bytes once they are released.
//   - Smaller requests (the chunks) are carved one after another out of arena regions that grow
//     geometrically; their memory comes back only when the run ends.
//   - The first large request is the input file's bytes, and the chunks cut from them will take
//     about as much again. So it also maps an arena region of that size, which a helper thread
//     populates while the caller fills the input: the chunks then land in memory that is already
//     there instead of faulting it in page by page on the run's one busy thread.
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
  void* allocate_small(std::size_t bytes, std::size_t alignment);
  // Maps an arena region of at least `bytes` and carves the next small requests out of it.
  // Returns its start.
  void* add_arena_region(std::size_t bytes);

  std::vector<Region> large_;
  std::vector<Region> arena_;
  // The unused rest of the newest arena region.
  std::byte* arena_next_ = nullptr;
  std::size_t arena_left_ = 0;
  std::size_t arena_growth_;
  // Whether the arena region for the chunks is prepared (once, at the first large request).
  bool prepared_ = false;
  // Populates that region; stopped and joined before any region is given back.
  std::jthread populate_;
  std::pmr::memory_resource* previous_;
};

}  // namespace chunkveil
