#include "tools/reveal/restore.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/byte_order.hpp"
#include "png/png.hpp"
#include "tests/support/expect_error.hpp"
#include "tests/support/png_fixtures.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::RawChunk;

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
      for (std::size_t i = 0; i < length; ++i) {
        const int a = i >= step ? here[i - step] : 0, b = above[i];
        const int c = i >= step ? above[i - step] : 0;
        const int predicted = filter == 0   ? 0
                              : filter == 1 ? a
                              : filter == 2 ? b
                              : filter == 3 ? (a + b) / 2
                                            : paeth_predictor(a, b, c);
        raw.push_back(static_cast<std::uint8_t>(here[i] - predicted));
      }
      above.swap(here);
    }
  }
  return raw;
}

// `raw` compressed by zlib, with a Z_SYNC_FLUSH after every `flush_every` input bytes (0: none).
Bytes deflated(const Bytes& raw, std::size_t flush_every) {
  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, Z_DEFAULT_COMPRESSION), Z_OK);
  Bytes out(raw.size() * 2 + 1024);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const std::size_t step = flush_every == 0 ? raw.size() : flush_every;
  for (std::size_t at = 0; at < raw.size(); at += step) {
    stream.next_in = const_cast<Bytef*>(raw.data() + at);
    stream.avail_in = static_cast<uInt>(std::min(step, raw.size() - at));
    EXPECT_EQ(deflate(&stream, flush_every == 0 ? Z_NO_FLUSH : Z_SYNC_FLUSH), Z_OK);
  }
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The inflated data of `png`'s IDAT chunks in stream order; empty when it does not inflate.
Bytes inflated_image_data(std::span<const std::uint8_t> png_bytes) {
  Bytes stream;
  const auto png = Png::parse(png_bytes);
  if (!png)
    return {};
  ChunkIter walk = png->chunks();
  while (const auto chunk = walk.next())
    if (chunk->chunk_type() == "IDAT")
      append(stream, chunk->data());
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

// Stored deflate blocks (RFC 1951, section 3.2.4) of `raw`, each `block` bytes of input.
Bytes stored_zlib(const Bytes& raw, std::size_t block) {
  Bytes out = {0x78, 0x01};
  for (std::size_t at = 0; at < raw.size(); at += block) {
    const auto length = static_cast<std::uint16_t>(std::min(block, raw.size() - at));
    out.push_back(at + length == raw.size() ? 1 : 0);
    for (const std::uint16_t field : {length, static_cast<std::uint16_t>(~length)}) {
      out.push_back(static_cast<std::uint8_t>(field));
      out.push_back(static_cast<std::uint8_t>(field >> 8));
    }
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
               raw.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  const uLong adler = adler32(adler32(0, nullptr, 0), raw.data(), static_cast<uInt>(raw.size()));
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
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
    stream = deflated(image.raw, made.flush_every);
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

Bytes stream_of(const std::vector<Bytes>& chunks, bool with_end = true) {
  Bytes out(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
  for (const Bytes& chunk : chunks)
    append(out, chunk);
  if (with_end)
    append(out, serialize(RawChunk{"IEND", {}}));
  return out;
}

// The chunks after the header shuffled (a fixed seed), with two hidden chunks among them, as
// chunkveil writes them.
Bytes shuffled(std::vector<Bytes> chunks, std::uint32_t seed) {
  chunks.push_back(serialize(RawChunk{"qoVb", {1, 2}}));
  chunks.push_back(serialize(RawChunk{"qoVa", {3, 4}}));
  std::mt19937 random(seed);
  for (std::size_t i = chunks.size() - 1; i > 1; --i)
    std::swap(chunks[i], chunks[1 + random() % i]);
  return stream_of(chunks);
}

// Shown in test listings by name, not by bytes.
void PrintTo(const MadeImage& image, std::ostream* out) {
  *out << image.name;
}

class RestoreMadeImage : public ::testing::TestWithParam<MadeImage> {};

// Shuffled, then restored: the original stream byte for byte, since it stood in the order the
// restore chooses; its image data inflates to the scanlines made.
TEST_P(RestoreMadeImage, GivesBackTheOriginal) {
  const Image image = make_image(GetParam());
  const Bytes original = stream_of(image.chunks);
  ASSERT_EQ(inflated_image_data(original), image.raw);
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("shuffle " + std::to_string(seed));
    const auto restored = restore_png(shuffled(image.chunks, seed));
    ASSERT_TRUE(restored.has_value()) << restored.error().message;
    EXPECT_EQ(inflated_image_data(*restored), image.raw);
    EXPECT_EQ(*restored, original);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, RestoreMadeImage,
    ::testing::Values(MadeImage{"grey_in_one_chunk", 40, 30, 8, 0, 0, 100000, 0},
                      MadeImage{"interlaced_grey1_narrower_than_a_pass", 3, 9, 1, 0, 1, 7, 0},
                      MadeImage{"palette_with_trns_and_bkgd", 50, 40, 4, 3, 0, 50, 0, true},
                      MadeImage{"identical_chunks", 100, 120, 8, 0, 0, 802, 0, false, true},
                      MadeImage{"hundreds_of_small_chunks", 160, 120, 8, 2, 0, 100, 0},
                      MadeImage{"chunks_of_one_byte_among_others", 80, 60, 8, 0, 0, 150, 0, false,
                                false, 5, 4},
                      MadeImage{"sync_flushed_rgb", 64, 48, 8, 2, 0, 300, 97},
                      MadeImage{"interlaced_rgba16", 33, 17, 16, 6, 1, 64, 0},
                      MadeImage{"interlaced_palette", 45, 31, 2, 3, 1, 20, 0, true}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(RestoreMadeImage, ChunksOfNoBytesStandLastAmongTheImageData) {
  Image image = make_image({"grey", 10, 10, 8, 0, 0, 30, 0});
  image.chunks.push_back(serialize(RawChunk{"IDAT", {}}));
  const auto restored = restore_png(shuffled(image.chunks, 5));
  ASSERT_TRUE(restored.has_value()) << restored.error().message;
  EXPECT_EQ(*restored, stream_of(image.chunks));
}

// The first image data chunk of `chunks` (after IHDR and tEXt): its index.
constexpr std::size_t kFirstImageData = 2;

struct Refusal {
  std::string name;
  std::function<void(std::vector<Bytes>&)> damage;
  std::string message;
  std::uint64_t max_trials = SearchOptions{}.max_trials;
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class RestoreRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(RestoreRefuses, WithItsMessage) {
  Image image = make_image({"grey", 60, 50, 8, 0, 0, 200, 0});
  GetParam().damage(image.chunks);
  SearchOptions options;
  options.max_trials = GetParam().max_trials;
  chunkveil_testing::expect_error(restore_png(shuffled(image.chunks, 9), options),
                                  ErrorKind::InvalidData, GetParam().message);
}

Bytes header_chunk(Bytes data) {
  return serialize(RawChunk{"IHDR", std::move(data)});
}

INSTANTIATE_TEST_SUITE_P(
    Files, RestoreRefuses,
    ::testing::Values(
        Refusal{"damaged_image_data",
                [](auto& chunks) {
                  Bytes& idat = chunks[kFirstImageData + 3];
                  idat[8 + 20] ^= 0x40;
                  idat = serialize(RawChunk{"IDAT", Bytes(idat.begin() + 8, idat.end() - 4)});
                },
                "The IDAT chunks decode in no order: the image data is damaged or incomplete"},
        Refusal{"a_chunk_missing",
                [](auto& chunks) {
                  chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(kFirstImageData) + 2);
                },
                "The IDAT chunks decode in no order: the image data is damaged or incomplete"},
        Refusal{"no_image_data", [](auto& chunks) { chunks.resize(kFirstImageData); },
                "The file has no IDAT chunk"},
        Refusal{"no_header", [](auto& chunks) { chunks.erase(chunks.begin()); },
                "The file has no IHDR chunk"},
        Refusal{"two_headers", [](auto& chunks) { chunks.push_back(chunks.front()); },
                "The file holds more than one IHDR chunk"},
        Refusal{"header_of_12_bytes",
                [](auto& chunks) { chunks.front() = header_chunk(Bytes(12, 1)); },
                "IHDR chunk holds 12 bytes, not 13"},
        Refusal{"width_0",
                [](auto& chunks) { chunks.front() = header_chunk(header_data(0, 50, 8, 0, 0)); },
                "IHDR chunk has impossible values: width 0, height 50, bit depth 8, colour type "
                "0, compression 0, filter 0, interlace 0"},
        Refusal{"height_over_2_to_31",
                [](auto& chunks) {
                  chunks.front() = header_chunk(header_data(60, 0x80000000u, 8, 0, 0));
                },
                "IHDR chunk has impossible values: width 60, height 2147483648, bit depth 8, "
                "colour type 0, compression 0, filter 0, interlace 0"},
        Refusal{"rgb_of_4_bits",
                [](auto& chunks) { chunks.front() = header_chunk(header_data(60, 50, 4, 2, 0)); },
                "IHDR chunk has impossible values: width 60, height 50, bit depth 4, colour type "
                "2, compression 0, filter 0, interlace 0"},
        Refusal{"colour_type_5",
                [](auto& chunks) { chunks.front() = header_chunk(header_data(60, 50, 8, 5, 0)); },
                "IHDR chunk has impossible values: width 60, height 50, bit depth 8, colour type "
                "5, compression 0, filter 0, interlace 0"},
        Refusal{"methods_undefined",
                [](auto& chunks) {
                  Bytes data = header_data(60, 50, 8, 0, 2);
                  data[10] = 1;
                  data[11] = 1;
                  chunks.front() = header_chunk(data);
                },
                "IHDR chunk has impossible values: width 60, height 50, bit depth 8, colour type "
                "0, compression 1, filter 1, interlace 2"},
        Refusal{"another_image_size",
                [](auto& chunks) { chunks.front() = header_chunk(header_data(60, 49, 8, 0, 0)); },
                "The IDAT chunks decode in no order: the image data is damaged or incomplete"},
        Refusal{"past_the_trial_bound", [](auto&) {},
                "No order of the 11 IDAT chunks found within 5 chunk trials", 5}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(RestoreRefuses, WhatIsNoPngAsPngParseDoes) {
  const Bytes text = chunkveil_testing::bytes_of_text("not a PNG file");
  chunkveil_testing::expect_error(restore_png(text), ErrorKind::InvalidData,
                                  "Buffer does not start with a valid PNG signature");
}

TEST(RestoreProgress, ReportsEveryNewDepthUpToTheTotal) {
  const Image image = make_image({"grey", 60, 50, 8, 0, 0, 200, 0});
  std::vector<std::size_t> placed;
  SearchOptions options;
  options.progress = [&](std::size_t now, std::size_t total) {
    EXPECT_EQ(total, image.chunks.size() - kFirstImageData);
    placed.push_back(now);
  };
  ASSERT_TRUE(restore_png(shuffled(image.chunks, 4), options).has_value());
  ASSERT_FALSE(placed.empty());
  EXPECT_EQ(placed.back(), image.chunks.size() - kFirstImageData);
  EXPECT_TRUE(std::is_sorted(placed.begin(), placed.end()));
}

}  // namespace
}  // namespace chunkveil
