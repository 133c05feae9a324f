// Restoring an image that chunkveil has shuffled: a PNG stream that viewers and checkers accept
// again, for chunkveil-reveal --restore.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "common/byte_buffer.hpp"
#include "common/io_error.hpp"
#include "png/chunk/chunk_ref.hpp"
#include "png/image_layout.hpp"
#include "tools/reveal/image_data.hpp"

namespace chunkveil {

// The PNG stream of `file` put back in order: the signature, `file`'s IHDR chunk, every other
// chunk of `file` but the hidden ones ("qoVa" to "qoVm") and the IEND chunks, in the order of
// standard_order (chunk_order.hpp) with the IDAT chunks in the order of order_image_data, then
// one IEND chunk. Every chunk is copied byte for byte; the chunks after the walk's end (see
// ChunkIter) are left out. Errors, all InvalidData, in this order:
//   - those of Png::parse, unchanged (signature, CRC report);
//   - no IHDR chunk: "The file has no IHDR chunk";
//   - more than one: "The file holds more than one IHDR chunk";
//   - those of ImageLayout::of_header and of order_image_data, unchanged.
// Memory: the returned stream, about the size of `file`, and the search's few inflate states.
[[nodiscard]] std::expected<ByteBuffer, IoError> restore_png(std::span<const std::uint8_t> file,
                                                             const SearchOptions& options = {});

// The layout of the image data that `header_data` (an IHDR chunk's data) gives, with the grey
// levels of the first PLTE chunk among `others` where the samples are 8-bit palette indices
// (ImageLayout::take_index_levels): the search scores a palette image by the levels its indices
// stand for. Errors: those of ImageLayout::of_header, unchanged.
[[nodiscard]] std::expected<ImageLayout, IoError> image_layout_of(
    std::span<const std::uint8_t> header_data, const std::vector<ChunkRef>& others);

// The same stream as the pieces that make it up, one after another: views of `file` (which must
// outlive them) and of constants, so that it is written without a copy (the signature, each
// chunk kept, the IEND chunk). Memory: a view a chunk, and the search's.
[[nodiscard]] std::expected<std::vector<std::span<const std::uint8_t>>, IoError> restore_pieces(
    std::span<const std::uint8_t> file, const SearchOptions& options = {});

}  // namespace chunkveil
