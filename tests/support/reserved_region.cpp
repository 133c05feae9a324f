/*
 * Holds address space from construction to destruction. A failed reservation on either platform
 * ends as a null base_, which ok() reports and the destructor skips.
 */
#include "tests/support/reserved_region.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace chunkveil_testing {

ReservedRegion::ReservedRegion(std::size_t size) : size_(size) {
#ifdef _WIN32
  base_ = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
#else
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  base_ = p == MAP_FAILED ? nullptr : p;
#endif
}

ReservedRegion::~ReservedRegion() {
  if (base_ == nullptr)
    return;
#ifdef _WIN32
  // MEM_RELEASE requires size 0 and frees the whole reservation.
  VirtualFree(base_, 0, MEM_RELEASE);
#else
  munmap(base_, size_);
#endif
}

}  // namespace chunkveil_testing
