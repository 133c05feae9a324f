// ChunkIter: a forward-only walk over the chunks that follow a PNG signature.
//
// The walk ends, without an error, at the first of:
//   - the end of a chunk of type "IEND" (that chunk is yielded);
//   - a chunk whose type bytes are not all ASCII letters (that chunk is not yielded);
//   - a chunk that the remaining bytes cannot hold: fewer than 8 bytes for length and type,
//     fewer than `length` bytes for the data, or fewer than 4 for the CRC (not yielded).
// Bytes after that point are never looked at. CRCs are not checked here (Png::parse does that).
// The length field is bounded only by the bytes that remain.
//
// Lifetime: borrows the buffer it walks; the buffer must outlive the walk and every ChunkRef.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "cursor/velloc.hpp"
#include "png/chunk/chunk_ref.hpp"

namespace chunkveil {

class ChunkIter {
 public:
  // A walk over `chunk_bytes`: the bytes after the 8-byte signature.
  explicit ChunkIter(std::span<const std::uint8_t> chunk_bytes) noexcept : reader_(chunk_bytes) {}

  // The next chunk, or nothing once the walk has ended; every call after the end also returns
  // nothing. Never fails and never allocates on success.
  [[nodiscard]] std::optional<ChunkRef> next();

 private:
  Velloc reader_;
  // Type of the most recently read chunk head; zero bytes before the first.
  std::array<std::uint8_t, 4> last_type_{};
  bool ended_ = false;
};

}  // namespace chunkveil
