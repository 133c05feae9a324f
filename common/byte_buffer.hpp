// ByteBuffer: the owned, growable byte sequence of the system (the input file's bytes, a chunk's
// serialized form, the output stream).
//
// Its memory comes from the memory resource that is the default (std::pmr::get_default_resource)
// when the buffer is created, and goes back to that resource when the buffer is released. By
// default that is operator new; the command installs a run-long resource for its large buffers.
// Moving a buffer keeps its memory; moving it into a buffer of another resource copies the bytes.
//
// Growing a buffer without a value (resize(n), or the size constructor) leaves the new bytes
// unset: that is for bytes that are written right after, such as a file read into the buffer or
// an append(). Give a value (resize(n, 0)) where the bytes must start as zero.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <new>
#include <span>
#include <vector>

namespace chunkveil {

// A std::pmr::polymorphic_allocator that constructs elements without arguments by
// default-initialization (for bytes: no write at all) instead of value-initialization.
template <class T>
class ByteAllocator : public std::pmr::polymorphic_allocator<T> {
 public:
  using std::pmr::polymorphic_allocator<T>::polymorphic_allocator;
  ByteAllocator() noexcept = default;
  template <class U>
  ByteAllocator(const ByteAllocator<U>& other) noexcept  // NOLINT: converting, as the base's
      : std::pmr::polymorphic_allocator<T>(other.resource()) {}

  // A copied buffer takes its memory from the default resource, as a std::pmr container does.
  ByteAllocator select_on_container_copy_construction() const noexcept { return ByteAllocator(); }

  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  using std::pmr::polymorphic_allocator<T>::construct;

  // Hides the base's destroy, which C++20 deprecates.
  template <class U>
  void destroy(U* at) noexcept {
    at->~U();
  }
};

using ByteBuffer = std::vector<std::uint8_t, ByteAllocator<std::uint8_t>>;

// Appends `bytes` to `buffer` with one memcpy. (vector::insert copies through the allocator one
// byte at a time for any allocator but std::allocator, several times slower on long ranges.)
// `bytes` must not be part of `buffer`.
inline void append(ByteBuffer& buffer, std::span<const std::uint8_t> bytes) {
  if (bytes.empty())
    return;
  const std::size_t at = buffer.size();
  buffer.resize(at + bytes.size());
  std::memcpy(buffer.data() + at, bytes.data(), bytes.size());
}

}  // namespace chunkveil
