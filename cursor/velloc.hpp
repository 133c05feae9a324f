// Velloc: a forward-only cursor over a borrowed byte buffer.
//
// It hands out consecutive, non-overlapping views of the buffer from front to back and never
// copies a byte. A request for more bytes than remain fails with ErrorKind::UnexpectedEof and
// changes nothing, so a later, smaller request can still succeed; there is no partial advance.
//
// Lifetime: the cursor owns no bytes. The caller's buffer must outlive the cursor and every view
// it hands out. Views point into the caller's buffer, so they stay valid after later advances
// and after the cursor is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "common/io_error.hpp"

namespace chunkveil {

class Velloc {
 public:
  constexpr explicit Velloc(std::span<const std::uint8_t> bytes) noexcept : remaining_(bytes) {}

  // The next `n` bytes, after which the cursor stands `n` bytes further on. Fails when `n` is
  // greater than remaining().size(); n == remaining().size() succeeds and empties the cursor.
  // Never forms a sum of a position and `n`, so no value of `n` can wrap around.
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, IoError> advance(std::size_t n) {
    if (n > remaining_.size())
      return std::unexpected(out_of_bounds());
    const auto taken = remaining_.first(n);
    remaining_ = remaining_.subspan(n);
    return taken;
  }

  // The fixed-size form of advance(N): same test, same error, same movement; the result's length
  // is part of its type, so fixed fields can be taken out of it without a further check.
  template <std::size_t N>
  [[nodiscard]] std::expected<std::span<const std::uint8_t, N>, IoError> advance_array() {
    if (N > remaining_.size())
      return std::unexpected(out_of_bounds());
    const auto taken = remaining_.template first<N>();
    remaining_ = remaining_.subspan(N);
    return taken;
  }

  // The bytes not yet handed out.
  [[nodiscard]] constexpr std::span<const std::uint8_t> remaining() const noexcept {
    return remaining_;
  }

 private:
  static IoError out_of_bounds() {
    return IoError(ErrorKind::UnexpectedEof,
                   "Velloc advance would result in an index that is out of bounds");
  }

  std::span<const std::uint8_t> remaining_;
};

}  // namespace chunkveil
