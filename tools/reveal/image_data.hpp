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
#include <functional>
#include <span>
#include <vector>

#include "common/io_error.hpp"

namespace chunkveil {

// The scanlines that the decoded image data holds, from the IHDR chunk's fields: for each pass
// (one pass, or the seven of Adam7; PNG standard, section 8.2), its rows, each one filter-type
// byte followed by the pass's row bytes. Passes without pixels hold no rows.
class ImageLayout {
 public:
  struct Pass {
    std::uint64_t row_length;  // the filter-type byte and the row's bytes
    std::uint64_t rows;
  };

  // The layout of the IHDR chunk's 13 data bytes. InvalidData errors:
  //   - another data length: "IHDR chunk holds <n> bytes, not 13";
  //   - values the PNG standard (section 11.2.1) does not allow (a width or height of 0 or over
  //     2^31 - 1, a bit depth that the colour type does not allow, a compression, filter or
  //     interlace method other than those defined):
  //     "IHDR chunk has impossible values: width <w>, height <h>, bit depth <d>, colour type
  //     <c>, compression <m>, filter <f>, interlace <i>".
  [[nodiscard]] static std::expected<ImageLayout, IoError> of_header(
      std::span<const std::uint8_t> ihdr_data);

  [[nodiscard]] const std::vector<Pass>& passes() const noexcept { return passes_; }

  // The distance in bytes between a byte and the one it is predicted from on its left: the bytes
  // of a complete pixel, at least 1 (PNG standard, section 9.2).
  [[nodiscard]] std::size_t filter_step() const noexcept { return filter_step_; }

  // The number of bytes the image data inflates to; saturates at UINT64_MAX, a size that no
  // stream reaches.
  [[nodiscard]] std::uint64_t total_bytes() const noexcept;

 private:
  std::vector<Pass> passes_;
  std::size_t filter_step_ = 1;
};

// Limits and reports of one search.
struct SearchOptions {
  // The most chunk trials (one chunk's data inflated, in part or in full, from the state after
  // the chunks placed) that the search makes before it gives up. Restoring an image of about
  // 1,280 chunks of 8 KiB takes about 900,000 trials (about 16 s on the development machine,
  // bench/run); a hopeless search of such chunks ends within about 40 s.
  std::uint64_t max_trials = 2'000'000;
  // Called now and then with the number of chunks placed so far (the deepest the search has
  // reached) and the total; may be empty.
  std::function<void(std::size_t placed, std::size_t total)> progress;
};

// The order of `chunks` (each an IDAT chunk's data) that decodes to `layout`'s image data: a
// permutation of the indices 0 .. chunks.size() - 1, first chunk first. Chunks of no bytes are
// placed last, in their given order. Chunks with identical data are interchangeable: among them,
// the one given first is placed first. InvalidData errors:
//   - no chunks: "The file has no IDAT chunk";
//   - no order decodes: "The IDAT chunks decode in no order: the image data is damaged or
//     incomplete";
//   - the search reached options.max_trials: "No order of the <n> IDAT chunks found within
//     <max_trials> chunk trials".
// Memory: a few inflate states and a small output window, whatever the image's size.
[[nodiscard]] std::expected<std::vector<std::size_t>, IoError> order_image_data(
    const std::vector<std::span<const std::uint8_t>>& chunks, const ImageLayout& layout,
    const SearchOptions& options = {});

}  // namespace chunkveil
