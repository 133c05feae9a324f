#include "tests/support/made_image.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "common/byte_order.hpp"
#include "png/image_layout.hpp"
#include "tests/support/output_checker.hpp"
#include "tests/support/zlib_stream.hpp"

namespace chunkveil_testing {
namespace {

using chunkveil::ImageLayout;

// The Paeth predictor (PNG standard, section 9.4), written out as the standard gives it.
std::uint8_t paeth_predictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc)
    return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Scanlines for `layout` of a picture-like image: smooth waves with a little noise, each row
// filtered (PNG standard, section 9.2) by the filter types 0 to 4 in turn, so that deflate finds
// both matches and literals and the rows decode to an image, as a real encoder's do.
Bytes scanlines(const ImageLayout& layout, std::uint32_t seed, std::uint32_t grain) {
  std::mt19937 noise(seed);
  Bytes raw;
  const std::size_t step = layout.filter_step();
  std::uint64_t row_number = 0;
  for (const ImageLayout::Pass& pass : layout.passes()) {
    const auto length = static_cast<std::size_t>(pass.row_length - 1);
    Bytes above(length, 0), here(length);
    for (std::uint64_t row = 0; row < pass.rows; ++row, ++row_number) {
      for (std::size_t i = 0; i < length; ++i)
        here[i] = static_cast<std::uint8_t>(
            128 + 60 * std::sin(static_cast<double>(i) / 17 + static_cast<double>(row) / 11) +
            static_cast<double>(noise() % grain));
      const auto filter = static_cast<std::uint8_t>(row_number % 5);
      raw.push_back(filter);
      filter_row(filter, here, above, step, raw);
      above.swap(here);
    }
  }
  return raw;
}

// Stored deflate blocks of `raw`, each `block` bytes of input but the last.
Bytes stored_zlib(const Bytes& raw, std::size_t block) {
  const std::size_t whole = raw.empty() ? 0 : (raw.size() - 1) / block;
  return stored_zlib_stream(raw, std::vector<std::size_t>(whole, block));
}

struct Rgba {
  int r, g, b, a;
};

// A pseudo-random bit for `key`: the glyphs' ink, the text lines' lengths.
bool hashed_bit(std::uint32_t key) {
  key ^= key >> 16;
  key *= 0x7FEB352Du;
  key ^= key >> 15;
  key *= 0x846CA68Bu;
  key ^= key >> 16;
  return (key & 1) != 0;
}

// The screenshot's pixel at (x, y) of a `width` by `height` window.
Rgba screenshot_pixel(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  const Rgba line{90, 90, 90, 255};
  if (x == 0 || x + 1 == width || y == 12 || y + 1 == height)
    return line;
  if (y < 12)  // the title bar: a horizontal gradient
    return {static_cast<int>(40 + x * 80 / width), static_cast<int>(70 + x * 60 / width), 160, 255};
  if (y + 17 >= height)  // the status bar: a vertical gradient
    return {static_cast<int>(250 - (height - y) * 4), static_cast<int>(250 - (height - y) * 4), 240,
            255};
  if (x < 30)  // the sidebar, flat, with one line of ink for every text line
    return (y - 13) % 10 == 5 && x > 4 && x < 24 ? Rgba{120, 120, 130, 255}
                                                 : Rgba{225, 228, 232, 255};
  if (x == 30)
    return {180, 180, 180, 255};
  // Text: lines of glyphs 5 pixels wide and 7 high with one blank column, each line of its own
  // length.
  const std::uint32_t band = (y - 13) / 10, row = (y - 13) % 10, glyph = (x - 34) / 6;
  const std::uint32_t column = (x - 34) % 6;
  const std::uint32_t line_length = 6 + (band * 7) % 17;
  const bool ink = x >= 34 && row >= 2 && row < 9 && column < 5 && glyph < line_length &&
                   (glyph + 1) % 6 != 0 && hashed_bit((band * 131 + glyph) * 64 + column * 8 + row);
  return ink ? Rgba{30, 30, 30, 255} : Rgba{255, 255, 255, 255};
}

// The icon's pixel: a disc with a soft edge and a radial shade, transparent around it.
Rgba icon_pixel(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  const double dx = x - width / 2.0 + 0.5, dy = y - height / 2.0 + 0.5;
  const double radius = std::min(width, height) * 0.35, distance = std::hypot(dx, dy);
  if (distance > radius + 1)
    return {0, 0, 0, 0};
  const int alpha = static_cast<int>(255 * std::clamp(radius + 1 - distance, 0.0, 1.0));
  return {static_cast<int>(220 - distance * 3), static_cast<int>(120 + x), static_cast<int>(60 + y),
          alpha};
}

// The unfiltered bytes of the kind image's row `y`, `colour` 0 (grey), 2 (RGB) or 6 (RGBA).
Bytes picture_row(const KindImage& made, std::uint32_t y) {
  Bytes row;
  for (std::uint32_t x = 0; x < made.width; ++x) {
    const Rgba pixel = made.picture == Picture::screenshot
                           ? screenshot_pixel(x, y, made.width, made.height)
                           : icon_pixel(x, y, made.width, made.height);
    if (made.colour == 0) {
      row.push_back(
          static_cast<std::uint8_t>((pixel.r * 299 + pixel.g * 587 + pixel.b * 114) / 1000));
      continue;
    }
    for (const int channel : {pixel.r, pixel.g, pixel.b})
      row.push_back(static_cast<std::uint8_t>(channel));
    if (made.colour == 6)
      row.push_back(static_cast<std::uint8_t>(pixel.a));
  }
  return row;
}

// libpng's adaptive choice: the filter type whose filtered bytes, taken as signed, have the
// smallest sum of magnitudes.
std::uint8_t cheapest_filter(std::span<const std::uint8_t> here,
                             std::span<const std::uint8_t> above, std::size_t step) {
  std::uint8_t best = 0;
  long best_sum = -1;
  Bytes filtered;
  for (std::uint8_t filter = 0; filter < 5; ++filter) {
    filtered.clear();
    filter_row(filter, here, above, step, filtered);
    long sum = 0;
    for (const std::uint8_t byte : filtered)
      sum += std::abs(static_cast<int>(static_cast<std::int8_t>(byte)));
    if (best_sum < 0 || sum < best_sum) {
      best = filter;
      best_sum = sum;
    }
  }
  return best;
}

}  // namespace

void filter_row(std::uint8_t filter, std::span<const std::uint8_t> here,
                std::span<const std::uint8_t> above, std::size_t step, Bytes& out) {
  for (std::size_t i = 0; i < here.size(); ++i) {
    const int a = i >= step ? here[i - step] : 0, b = above[i];
    const int c = i >= step ? above[i - step] : 0;
    const int predicted = filter == 0   ? 0
                          : filter == 1 ? a
                          : filter == 2 ? b
                          : filter == 3 ? (a + b) / 2
                                        : paeth_predictor(a, b, c);
    out.push_back(static_cast<std::uint8_t>(here[i] - predicted));
  }
}

using chunkveil::append;
using chunkveil::store_be32;

Bytes header_data(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                  std::uint8_t colour, std::uint8_t interlace) {
  Bytes data(13, 0);
  store_be32(width, std::span<std::uint8_t>(data).subspan<0, 4>());
  store_be32(height, std::span<std::uint8_t>(data).subspan<4, 4>());
  data[8] = depth;
  data[9] = colour;
  data[12] = interlace;
  return data;
}

// The inflated data of `png`'s IDAT chunks in stream order; empty when it does not inflate.
Bytes inflated_image_data(std::span<const std::uint8_t> png_bytes) {
  const auto read = read_strictly(png_bytes);
  if (!read)
    return {};
  Bytes stream;
  for (const Record& chunk : *read)
    if (chunk.type == "IDAT")
      stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
  Bytes out;
  z_stream z{};
  inflateInit(&z);
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  std::uint8_t buffer[4096];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  }
  inflateEnd(&z);
  return status == Z_STREAM_END ? out : Bytes{};
}

Image make_image(const MadeImage& made) {
  Image image;
  const Bytes header =
      header_data(made.width, made.height, made.depth, made.colour, made.interlace);
  const auto layout = ImageLayout::of_header(header);
  EXPECT_TRUE(layout.has_value());
  image.raw = scanlines(*layout, made.width * 7 + made.height, made.grain);
  Bytes stream;
  if (made.repeat_chunks) {
    // Every row alike, in stored blocks as long as a chunk's worth of rows: the chunks that
    // hold only row bytes are identical.
    for (std::size_t i = 0; i < image.raw.size(); ++i)
      image.raw[i] = i % layout->passes().front().row_length == 0 ? 0 : 9;
    stream = stored_zlib(image.raw, layout->passes().front().row_length * 4);
  } else {
    stream = zlib_stream(image.raw, {.flush_every = made.flush_every});
  }
  image.chunks.push_back(serialize(RawChunk{"IHDR", header}));
  if (made.palette) {
    image.chunks.push_back(serialize(RawChunk{"gAMA", {0, 0, 0xB1, 0x8F}}));
    Bytes palette;
    for (int i = 0; i < 3 << made.depth; ++i)
      palette.push_back(static_cast<std::uint8_t>(i * 37));
    image.chunks.push_back(serialize(RawChunk{"PLTE", palette}));
    image.chunks.push_back(serialize(RawChunk{"tRNS", {0, 128, 255}}));
    image.chunks.push_back(serialize(RawChunk{"bKGD", {1}}));
  }
  image.chunks.push_back(serialize(
      RawChunk{"tEXt", chunkveil_testing::bytes_of_text(std::string_view("Comment\0made", 12))}));
  for (std::size_t at = 0, index = 0; at < stream.size(); ++index) {
    const std::size_t size =
        made.one_byte_every != 0 && index % made.one_byte_every == 1 ? 1 : made.chunk_size;
    const std::size_t n = std::min(size, stream.size() - at);
    image.chunks.push_back(
        serialize(RawChunk{"IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                         stream.begin() + static_cast<std::ptrdiff_t>(at + n))}));
    at += n;
  }
  return image;
}

Image make_kind_image(const KindImage& made) {
  Image image;
  const std::size_t step = made.colour == 6 ? 4 : made.colour == 2 ? 3 : 1;
  Bytes above(made.width * step, 0);
  for (std::uint32_t y = 0; y < made.height; ++y) {
    const Bytes here = picture_row(made, y);
    const std::uint8_t filter = cheapest_filter(here, above, step);
    image.raw.push_back(filter);
    filter_row(filter, here, above, step, image.raw);
    above = here;
  }
  const Bytes stream = zlib_stream(image.raw, {.level = made.level});
  image.chunks.push_back(
      serialize(RawChunk{"IHDR", header_data(made.width, made.height, 8, made.colour, 0)}));
  for (std::size_t at = 0; at < stream.size(); at += made.chunk_size) {
    const std::size_t n = std::min(made.chunk_size, stream.size() - at);
    image.chunks.push_back(
        serialize(RawChunk{"IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                         stream.begin() + static_cast<std::ptrdiff_t>(at + n))}));
  }
  return image;
}

// Shown in test listings by name, not by bytes.
void PrintTo(const MadeImage& image, std::ostream* out) {
  *out << image.name;
}

void PrintTo(const KindImage& image, std::ostream* out) {
  *out << image.name;
}

}  // namespace chunkveil_testing
