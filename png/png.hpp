// Png: a PNG byte buffer whose signature and chunk CRCs have been checked, with borrowed access
// to its chunks.
//
// Stream layout (PNG standard, sections 5.2 and 5.3): the 8-byte signature, then chunks back
// to back, each laid out as in chunk/chunk.hpp. Only the signature and the CRCs are checked:
// chunk order, the header's place, duplicates and critical/ancillary types are not looked at.
//
// Lifetime: a Png borrows its buffer and owns nothing. The buffer must outlive, unchanged, the
// Png, every ChunkIter made from it and every ChunkRef taken from it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "common/io_error.hpp"
#include "png/chunk/chunk_ref.hpp"
#include "png/chunk_iter.hpp"

namespace chunkveil {

// PNG standard, section 5.2.
inline constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE = {0x89, 0x50, 0x4E, 0x47,
                                                              0x0D, 0x0A, 0x1A, 0x0A};

// Succeeds when `bytes` starts with PNG_SIGNATURE. InvalidData errors:
//   - fewer than 8 bytes: "Buffer is shorter than PNG signature length: 8 buffer len: <len>"
//     (tested first, whatever the bytes are);
//   - otherwise a differing byte: "Buffer does not start with a valid PNG signature".
[[nodiscard]] std::expected<void, IoError> check_signature(std::span<const std::uint8_t> bytes);

// Walks the chunks after the signature (which must have passed check_signature) and checks every
// yielded chunk's stored CRC. Succeeds when all match; otherwise one InvalidData error,
// "Chunk Validation Errors:\n" followed by one crc_report_line per failing chunk, in stream order,
// chunks numbered from 0.
[[nodiscard]] std::expected<void, IoError> validate_crcs(std::span<const std::uint8_t> bytes);

class Png {
 public:
  // check_signature, then validate_crcs; the first error is returned unchanged.
  [[nodiscard]] static std::expected<Png, IoError> parse(std::span<const std::uint8_t> bytes);

  // The whole buffer, signature included.
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

  // A new walk from the first chunk.
  [[nodiscard]] ChunkIter chunks() const noexcept {
    return ChunkIter(bytes_.subspan(PNG_SIGNATURE.size()));
  }

  // The first walked chunk whose type equals `type` byte for byte (case-sensitive; a text whose
  // length is not 4 never matches), or nothing. Chunks after the match are not read.
  [[nodiscard]] std::optional<ChunkRef> find_chunk(std::string_view type) const;

 private:
  explicit Png(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  std::span<const std::uint8_t> bytes_;
};

}  // namespace chunkveil
