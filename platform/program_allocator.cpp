// The programs' global allocation functions: compiled into each program alone (through
// chunkveil_program_options, cmake/ProjectOptions.cmake), never into a library, so that tests and
// other users of the libraries keep the standard ones.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/out_of_memory.hpp"

#ifdef _WIN32
#include <malloc.h>
#endif

// The replaceable global allocation functions ([new.delete] of the C++ standard), so that a
// failed allocation throws chunkveil::OutOfMemory with its size. They take memory where the
// library's own ones do (malloc; aligned: aligned_alloc, or _aligned_malloc on Windows) and every
// matching deallocation function is replaced with them; the array forms call these. No new
// handler is called: the programs install none.
namespace {

void* allocate(std::size_t bytes) noexcept {
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void* allocate_aligned(std::size_t bytes, std::align_val_t alignment) noexcept {
  const auto align = static_cast<std::size_t>(alignment);
#ifdef _WIN32
  return _aligned_malloc(bytes == 0 ? 1 : bytes, align);
#else
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t size = bytes == 0 ? align : bytes;
  if (size % align != 0 && size > SIZE_MAX - align)
    return nullptr;
  return std::aligned_alloc(align, (size + align - 1) / align * align);
#endif
}

void release_aligned(void* memory) noexcept {
#ifdef _WIN32
  _aligned_free(memory);
#else
  std::free(memory);
#endif
}

}  // namespace

void* operator new(std::size_t bytes) {
  if (void* memory = allocate(bytes))
    return memory;
  throw chunkveil::OutOfMemory(bytes);
}

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return allocate(bytes);
}

void* operator new(std::size_t bytes, std::align_val_t alignment) {
  if (void* memory = allocate_aligned(bytes, alignment))
    return memory;
  throw chunkveil::OutOfMemory(bytes);
}

void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(bytes, alignment);
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::align_val_t) noexcept {
  release_aligned(memory);
}

void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
  release_aligned(memory);
}

void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  release_aligned(memory);
}
