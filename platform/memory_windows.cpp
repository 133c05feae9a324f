#include <new>

#include "platform/memory.hpp"

namespace chunkveil {

// Large pages on Windows need a privilege that ordinary accounts lack: plain memory here.
void* map_region(std::size_t bytes) {
  return ::operator new (bytes == 0 ? 1 : bytes, std::align_val_t{4096});
}

void unmap_region(void* region, std::size_t bytes) noexcept {
  ::operator delete (region, bytes == 0 ? 1 : bytes, std::align_val_t{4096});
}

}  // namespace chunkveil
