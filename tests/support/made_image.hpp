// Images made for the restore's tests: picture-like scanlines, filtered as a real encoder
// filters them, compressed by zlib and cut into IDAT chunks of a chosen size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "tests/support/png_fixtures.hpp"

namespace chunkveil_testing {

// The 13 data bytes of an IHDR chunk with these fields (methods 0).
Bytes header_data(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                  std::uint8_t colour, std::uint8_t interlace);

// The filtered bytes of row `here` (PNG standard, section 9.2) by filter type `filter` (0 to 4),
// `above` the row before it (zeros for the first), `step` bytes per complete pixel (at least 1),
// appended to `out` without the filter-type byte.
void filter_row(std::uint8_t filter, std::span<const std::uint8_t> here,
                std::span<const std::uint8_t> above, std::size_t step, Bytes& out);

struct MadeImage {
  std::string name;
  std::uint32_t width, height;
  std::uint8_t depth, colour, interlace;
  std::size_t chunk_size;          // data bytes per IDAT chunk
  std::size_t flush_every;         // Z_SYNC_FLUSH every so many input bytes; 0: none
  bool palette = false;            // PLTE, tRNS and bKGD chunks
  bool repeat_chunks = false;      // stored blocks of one repeated pattern: identical IDAT chunks
  std::uint32_t grain = 5;         // the noise's levels
  std::size_t one_byte_every = 0;  // every so many IDAT chunks, one of a single byte; 0: none
};

// The image's chunks, in the order the restore chooses, from IHDR to the last IDAT.
struct Image {
  Bytes raw;
  std::vector<Bytes> chunks;
};

// The image's scanlines, compressed and cut into chunks; a palette image gets PLTE, tRNS and bKGD
// chunks (in libpng's order), every image one tEXt chunk before its image data.
Image make_image(const MadeImage& made);

// The inflated data of `png_bytes`'s IDAT chunks in stream order, read by the independent
// reader (read_strictly, which fails the test on a stream that is not sound) and inflated by
// zlib; empty when it does not inflate to its end.
Bytes inflated_image_data(std::span<const std::uint8_t> png_bytes);

// The kinds of real pictures that are hard to put back in order: what a kind image shows.
enum class Picture {
  // A window: flat fills, one-pixel frame lines, rows of text-like strokes, a gradient bar.
  screenshot,
  // A shape with a soft edge in the middle, and a fully transparent margin around it (RGBA).
  icon,
};

// An 8-bit, non-interlaced picture of one kind, its rows filtered as libpng's encoder chooses
// (per row, the filter whose bytes have the smallest sum taken as signed), compressed by zlib at
// `level` (0: stored blocks only) and cut into IDAT chunks of `chunk_size` bytes.
struct KindImage {
  std::string name;
  Picture picture;
  std::uint32_t width, height;
  std::uint8_t colour;  // 0 grey, 2 RGB, 6 RGBA
  int level;            // zlib's compression level, 0 to 9
  std::size_t chunk_size;
};

// The kind image's chunks, IHDR then the IDAT chunks, and its scanlines.
Image make_kind_image(const KindImage& made);

// Shown in test listings by name, not by bytes.
void PrintTo(const MadeImage& image, std::ostream* out);
void PrintTo(const KindImage& image, std::ostream* out);

}  // namespace chunkveil_testing
