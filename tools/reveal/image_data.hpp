// Finding the order of a PNG image's IDAT chunks: the one order in which their data forms the
// image's zlib stream.
//
// The concatenated data of the IDAT chunks is one zlib stream (RFC 1950) of deflate data
// (RFC 1951) that inflates to the image's filtered scanlines (PNG standard, sections 7.3, 8 and
// 10). An order is accepted when, taken in that order, the data
//   - starts with a valid zlib header and inflates without error,
//   - ends exactly at the end of the last chunk, with a matching Adler-32,
//   - gives exactly the number of bytes that the header implies (ImageLayout), and
//   - has a filter-type byte from 0 to 4 at the start of every scanline of every pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "common/io_error.hpp"
#include "png/image_layout.hpp"
#include "tools/reveal/order_search.hpp"

namespace chunkveil {

// The order of `chunks` (each an IDAT chunk's data) that decodes to `layout`'s image data: a
// permutation of the indices 0 .. chunks.size() - 1, first chunk first. Chunks of no bytes are
// placed last, in their given order. Chunks with identical data are interchangeable: among them,
// the one given first is placed first. InvalidData errors:
//   - no chunks: "The file has no IDAT chunk";
//   - no order decodes: "The IDAT chunks decode in no order: the image data is damaged or
//     incomplete";
//   - the search reached options.max_trials: "No order of the <n> IDAT chunks found within
//     <max_trials> chunk trials";
//   - the search reached its work bound (SearchOptions::max_work): "No order of the <n> IDAT
//     chunks found within the search's bound of <bound> inflated bytes";
//   - options.max_checksum_misses whole orders decoded but failed the Adler-32 (stored blocks,
//     where every order decodes): "No order of the <n> IDAT chunks found within <misses> orders
//     that decode in full but fail the Adler-32 check".
// A lack of memory throws OutOfMemory (see InflateState).
[[nodiscard]] std::expected<std::vector<std::size_t>, IoError> order_image_data(
    const std::vector<std::span<const std::uint8_t>>& chunks, const ImageLayout& layout,
    const SearchOptions& options = {});

}  // namespace chunkveil
