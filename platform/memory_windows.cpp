#include <new>

#include "platform/memory.hpp"
#include "platform/out_of_memory.hpp"

namespace chunkveil {

// Large pages on Windows need a privilege that ordinary accounts lack: plain memory here.
void* map_region(std::size_t bytes) {
  if (void* region = ::operator new (bytes == 0 ? 1 : bytes, std::align_val_t{4096}, std::nothrow))
    return region;
  throw OutOfMemory(bytes);
}

void unmap_region(void* region, std::size_t bytes) noexcept {
  ::operator delete (region, bytes == 0 ? 1 : bytes, std::align_val_t{4096});
}

}  // namespace chunkveil
