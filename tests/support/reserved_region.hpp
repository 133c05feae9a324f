// Views of gigabytes over reserved address space that is never backed by memory: for testing
// length checks that must reject a view before touching any of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace chunkveil_testing {

class ReservedRegion {
 public:
  // Reserves `size` bytes of inaccessible address space; any read of them faults.
  explicit ReservedRegion(std::size_t size);
  ~ReservedRegion();
  ReservedRegion(const ReservedRegion&) = delete;
  ReservedRegion& operator=(const ReservedRegion&) = delete;

  [[nodiscard]] bool ok() const { return base_ != nullptr; }
  [[nodiscard]] std::span<const std::uint8_t> view(std::size_t n) const {
    return {static_cast<const std::uint8_t*>(base_), n};
  }

 private:
  void* base_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace chunkveil_testing
