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
// buffers; throws std::bad_alloc when the system has no memory. Windows: plain memory.
[[nodiscard]] void* map_region(std::size_t bytes);

// Gives back a region from map_region with the `bytes` it was asked for.
void unmap_region(void* region, std::size_t bytes) noexcept;

// The memory resource of one run. While it lives it is the default memory resource
// (std::pmr::set_default_resource), so every ByteBuffer and Chunk of the run takes its memory
// here; the previous default comes back when it ends. It must be created before, and outlive,
// every buffer of the run; everything it handed out is given back to the system when it ends.
//
//   - Large requests (kLargeRequest bytes or more: the input and the output stream) get a region
//     of their own, with some room to spare. A region that is deallocated is kept and serves a
//     later large request that fits, so the output stream can take over the memory of the
//     input bytes once they are released.
//   - Smaller requests (the chunks) are carved one after another out of regions that grow
//     geometrically (std::pmr::monotonic_buffer_resource); their memory comes back only when the
//     run ends.
class RunMemory final : public std::pmr::memory_resource {
 public:
  static constexpr std::size_t kLargeRequest = std::size_t{32} << 20;

  RunMemory();
  ~RunMemory() override;
  RunMemory(const RunMemory&) = delete;
  RunMemory& operator=(const RunMemory&) = delete;

 private:
  // The upstream of the arena: map_region and unmap_region as a memory resource.
  class Regions final : public std::pmr::memory_resource {
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* region, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const memory_resource& other) const noexcept override {
      return this == &other;
    }
  };

  struct Region {
    void* start;
    std::size_t capacity;
    bool in_use;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* memory, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  Regions regions_;
  std::pmr::monotonic_buffer_resource arena_;
  std::vector<Region> large_;
  std::pmr::memory_resource* previous_;
};

}  // namespace chunkveil
