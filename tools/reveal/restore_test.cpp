/*
 * Builds small PNG images in memory, scrambles their chunks and checks what restore_png makes of
 * them: either the stream as it stood before, or a refusal with an exact message. A test takes the
 * serialized chunks of a made image, may damage them, and passes them through shuffled, which also
 * adds two foreign chunks. Damage is done by index, so it has to come before the shuffle. Seeds
 * are fixed and std::mt19937 gives the same numbers on every platform, so a failure repeats. The
 * last tests look at the image layout and at the progress reports.
 */
#include "tools/reveal/restore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/byte_order.hpp"
#include "png/palette_levels.hpp"
#include "png/png.hpp"
#include "tests/support/expect_error.hpp"
#include "tests/support/made_image.hpp"
#include "tests/support/png_fixtures.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::header_data;
using chunkveil_testing::Image;
using chunkveil_testing::inflated_image_data;
using chunkveil_testing::MadeImage;
using chunkveil_testing::make_image;
using chunkveil_testing::png_stream_of_serialized;
using chunkveil_testing::RawChunk;

// The chunks after the header shuffled (a fixed seed), with two hidden chunks among them, as
// chunkveil writes them.
Bytes shuffled(std::vector<Bytes> chunks, std::uint32_t seed) {
  // These two are in no expected stream, so a comparison with the original also proves that the
  // restore drops them.
  chunks.push_back(serialize(RawChunk{"qoVb", {1, 2}}));
  chunks.push_back(serialize(RawChunk{"qoVa", {3, 4}}));
  std::mt19937 random(seed);
  // A Fisher-Yates shuffle that leaves index 0 alone: 1 + random() % i lies in 1 .. i. With 5
  // chunks, i runs over 4, 3 and 2. The two chunks pushed above keep size() - 1 from wrapping,
  // even for an empty list.
  for (std::size_t i = chunks.size() - 1; i > 1; --i)
    std::swap(chunks[i], chunks[1 + random() % i]);
  return png_stream_of_serialized(chunks);
}

class RestoreMadeImage : public ::testing::TestWithParam<MadeImage> {};

// Shuffled, then restored: the original stream byte for byte, since it stood in the order the
// restore chooses; its image data inflates to the scanlines made.
TEST_P(RestoreMadeImage, GivesBackTheOriginal) {
  const Image image = make_image(GetParam());
  const Bytes original = png_stream_of_serialized(image.chunks);
  // Checks the made image itself first, so that a fault in the fixture is not taken for one in the
  // restore.
  ASSERT_EQ(inflated_image_data(original), image.raw);
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("shuffle " + std::to_string(seed));
    const auto restored = restore_png(shuffled(image.chunks, seed));
    ASSERT_TRUE(restored.has_value()) << restored.error().message;
    // Compared apart from the whole stream: if only the next check fails, the image data is in
    // order and the difference lies in other chunks or in how the data is split.
    EXPECT_EQ(inflated_image_data(*restored), image.raw);
    EXPECT_EQ(*restored, original);
  }
}

// Three pixels are too narrow for Adam7's second pass, which starts at column 4, so that pass has
// no scanlines at all. Identical chunks may change places without changing the stream, so the byte
// comparison holds for them too. The names become test names: they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Images, RestoreMadeImage,
    ::testing::Values(MadeImage{"grey_in_one_chunk", 40, 30, 8, 0, 0, 100000, 0},
                      MadeImage{"interlaced_grey1_narrower_than_a_pass", 3, 9, 1, 0, 1, 7, 0},
                      MadeImage{"palette_with_trns_and_bkgd", 50, 40, 4, 3, 0, 50, 0, true},
                      MadeImage{"palette8_in_small_chunks", 64, 48, 8, 3, 0, 120, 0, true},
                      MadeImage{"identical_chunks", 100, 120, 8, 0, 0, 802, 0, false, true},
                      MadeImage{"hundreds_of_small_chunks", 160, 120, 8, 2, 0, 100, 0},
                      MadeImage{"chunks_of_one_byte_among_others", 80, 60, 8, 0, 0, 150, 0, false,
                                false, 5, 4},
                      MadeImage{"sync_flushed_rgb", 64, 48, 8, 2, 0, 300, 97},
                      MadeImage{"interlaced_rgba16", 33, 17, 16, 6, 1, 64, 0},
                      MadeImage{"interlaced_palette", 45, 31, 2, 3, 1, 20, 0, true}),
    [](const auto& case_info) { return case_info.param.name; });

// An empty IDAT adds nothing to the compressed data, so it would decode at any place; this pins
// the choice to the end. The parameterised tests run as Images/RestoreMadeImage, so this plain
// test can share the name.
TEST(RestoreMadeImage, ChunksOfNoBytesStandLastAmongTheImageData) {
  Image image = make_image({"grey", 10, 10, 8, 0, 0, 30, 0});
  image.chunks.push_back(serialize(RawChunk{"IDAT", {}}));
  const auto restored = restore_png(shuffled(image.chunks, 5));
  ASSERT_TRUE(restored.has_value()) << restored.error().message;
  EXPECT_EQ(*restored, png_stream_of_serialized(image.chunks));
}

// The first image data chunk of `chunks` (after IHDR and tEXt): its index.
constexpr std::size_t kFirstImageData = 2;

// One way to spoil a good file and the error it must lead to. The damage edits the serialized
// chunks in their original order, before they are shuffled.
struct Refusal {
  std::string name;
  std::function<void(std::vector<Bytes>&)> damage;
  std::string message;
  // Cases that leave this out search with the default bound; only the one that tests the bound
  // sets it.
  std::uint64_t max_trials = SearchOptions{}.max_trials;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal.
void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class RestoreRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(RestoreRefuses, WithItsMessage) {
  // The header cases below are variations of this image's 60 x 50 pixels of 8 bit grey; change
  // them together.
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

// A height of 49 is a valid header, but the data holds 50 scanlines of 61 bytes, 3050 instead of
// 2989, and so runs past the last one. The trial bound case damages nothing: 5 trials are too few
// for 11 chunks.
INSTANTIATE_TEST_SUITE_P(
    Files, RestoreRefuses,
    ::testing::Values(
        Refusal{"damaged_image_data",
                [](auto& chunks) {
                  // Index 5, the fourth IDAT chunk.
                  Bytes& idat = chunks[kFirstImageData + 3];
                  // Skips the 4 bytes of length and 4 of type, then flips one bit in byte 20 of
                  // the data.
                  idat[8 + 20] ^= 0x40;
                  // Serialized anew from the data alone, without the 8 bytes before it and the CRC
                  // of 4 bytes after it, so that the CRC fits the damaged data and the refusal
                  // comes from decoding.
                  idat = serialize(RawChunk{"IDAT", Bytes(idat.begin() + 8, idat.end() - 4)});
                },
                "The IDAT chunks decode in no order: the image data is damaged or incomplete"},
        Refusal{"a_chunk_missing",
                [](auto& chunks) {
                  // Index 4, the third IDAT chunk: the start and the end of the compressed data
                  // both remain, and the gap is in the middle.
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
                  // 2147483648, one more than the largest height PNG allows, 2^31 - 1.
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
                  // Bytes 10 and 11 of IHDR are the compression and filter methods, for which
                  // header_data has no argument; interlace 2 came in through its last one.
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

// The layout that the search is given: a palette image's indices of 8 bits get the grey levels of
// its PLTE chunk; indices of 4 bits, and an RGB image's suggested palette, none.
TEST(ImageLayoutOf, TakesThePaletteLevelsOfEightBitIndicesOnly) {
  // At 4 bits a byte packs two indices, so a table looked up by whole bytes could not give it one
  // level.
  const struct {
    MadeImage made;
    bool levels;
  } cases[] = {
      {{"palette8", 8, 6, 8, 3, 0, 1000, 0, true}, true},
      {{"palette4", 8, 6, 4, 3, 0, 1000, 0, true}, false},
      {{"rgb_with_a_suggested_palette", 8, 6, 8, 2, 0, 1000, 0, true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.made.name);
    const Bytes stream = png_stream_of_serialized(make_image(c.made).chunks);
    const auto png = Png::parse(stream);
    ASSERT_TRUE(png.has_value()) << png.error().message;
    std::optional<ChunkRef> header, palette;
    std::vector<ChunkRef> others;
    ChunkIter walk = png->chunks();
    while (const auto chunk = walk.next()) {
      if (chunk->chunk_type() == "IHDR")
        header = *chunk;
      else
        others.push_back(*chunk);
      // PLTE goes into `others` as well, where image_layout_of has to find it; this copy serves
      // only the expected levels.
      if (chunk->chunk_type() == "PLTE")
        palette = *chunk;
    }
    // All three images carry a PLTE chunk, so missing levels in the last two are a decision of the
    // layout, not the lack of a palette.
    ASSERT_TRUE(header && palette);
    const auto layout = image_layout_of(header->data(), others);
    ASSERT_TRUE(layout.has_value()) << layout.error().message;
    // Must stop the test on a mismatch, since the levels are dereferenced next.
    ASSERT_EQ(layout->index_levels() != nullptr, c.levels);
    if (c.levels) {
      EXPECT_EQ(*layout->index_levels(), palette_levels(palette->data()));
    }
  }
  chunkveil_testing::expect_error(
      image_layout_of(header_data(0, 6, 8, 3, 0), {}), ErrorKind::InvalidData,
      "IHDR chunk has impossible values: width 0, height 6, bit depth 8, "
      "colour type 3, compression 0, filter 0, interlace 0");
}

TEST(RestoreProgress, ReportsEveryNewDepthUpToTheTotal) {
  const Image image = make_image({"grey", 60, 50, 8, 0, 0, 200, 0});
  std::vector<std::size_t> placed;
  SearchOptions options;
  options.progress = [&](std::size_t now, std::size_t total) {
    // The total counts IDAT chunks only: 11 here, without IHDR, tEXt and the two chunks that
    // shuffled adds.
    EXPECT_EQ(total, image.chunks.size() - kFirstImageData);
    placed.push_back(now);
  };
  ASSERT_TRUE(restore_png(shuffled(image.chunks, 4), options).has_value());
  ASSERT_FALSE(placed.empty());
  EXPECT_EQ(placed.back(), image.chunks.size() - kFirstImageData);
  // Sorted allows equal neighbours, so a depth reported twice would pass; a step back would not.
  EXPECT_TRUE(std::is_sorted(placed.begin(), placed.end()));
}

}  // namespace
}  // namespace chunkveil
