#include "png/builder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "png/chunk/chunk_type.hpp"
#include "png/png.hpp"
#include "tests/support/expect_error.hpp"
#include "tests/support/fatal_stop_matcher.hpp"
#include "tests/support/png_fixtures.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::expect_error;
using chunkveil_testing::RawChunk;
using chunkveil_testing::serialize;

// The end chunk that build() writes after the listed chunks.
const RawChunk kEnd{"IEND", {}};

Chunk make(std::string_view type, Bytes data = {}) {
  return Chunk::create(bytes_of(type), data).value();
}

Chunk header() {
  return make("IHDR", chunkveil_testing::ihdr_data());
}

std::vector<Chunk> list_of(std::vector<std::pair<std::string_view, Bytes>> specs) {
  std::vector<Chunk> chunks;
  for (auto& [type, data] : specs)
    chunks.push_back(make(type, std::move(data)));
  return chunks;
}

TEST(PngBuilder, HeaderOnly) {
  auto out = PngBuilder{}.with_chunk(header()).build();
  ASSERT_TRUE(out.has_value());
  Bytes expected(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
  append(expected, Bytes{0x00, 0x00, 0x00, 0x0D, 'I', 'H', 'D', 'R', 0,    0,    0,    1,   0,
                         0,    0,    1,    8,    0,   0,   0,   0,   0x3A, 0x7E, 0x9B, 0x55});
  append(expected, chunkveil_testing::kEndChunk);
  EXPECT_EQ(*out, expected);
}

// Chunks keep the order in which they were added, across with_chunk and with_chunks calls;
// same-type chunks are neither merged nor dropped.
TEST(PngBuilder, KeepsOrderAcrossCalls) {
  auto out = PngBuilder{}
                 .with_chunk(header())
                 .with_chunks(list_of({{"tEXt", {1}}, {"IDAT", {2, 3}}}))
                 .with_chunk(make("qoVb", {4}))
                 .with_chunks({})
                 .with_chunks(list_of({{"IDAT", {5}}, {"qoVa", {6}}, {"tEXt", {1}}}))
                 .build();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, chunkveil_testing::png_stream({{"IHDR", chunkveil_testing::ihdr_data()},
                                                 {"tEXt", {1}},
                                                 {"IDAT", {2, 3}},
                                                 {"qoVb", {4}},
                                                 {"IDAT", {5}},
                                                 {"qoVa", {6}},
                                                 {"tEXt", {1}},
                                                 kEnd}));
}

// 8 signature bytes, 12 + n for every chunk, 12 for the end chunk; the result reads back.
TEST(PngBuilder, OutputSizeAndReadBack) {
  const std::vector<std::size_t> sizes = {13, 0, 1, 1000, 65537};
  std::vector<Chunk> rest;
  for (std::size_t i = 1; i < sizes.size(); ++i)
    rest.push_back(make("ruSt", Bytes(sizes[i], static_cast<std::uint8_t>(i))));
  auto out = PngBuilder{}.with_chunk(header()).with_chunks(std::move(rest)).build();
  ASSERT_TRUE(out.has_value());
  std::size_t expected = 8 + 12;
  for (const std::size_t n : sizes)
    expected += 12 + n;
  EXPECT_EQ(out->size(), expected);

  auto png = Png::parse(*out);
  ASSERT_TRUE(png.has_value()) << png.error().message;
  const auto refs = chunkveil_testing::walk_all(png->chunks());
  ASSERT_EQ(refs.size(), sizes.size() + 1);
  for (std::size_t i = 0; i < sizes.size(); ++i)
    EXPECT_EQ(refs[i].length(), sizes[i]);
  EXPECT_EQ(refs.back().chunk_type(), "IEND");
}

// The first chunk must be "IHDR", byte for byte; a header later in the list does not count.
TEST(PngBuilder, FirstChunkNotAHeaderFails) {
  struct Case {
    std::string_view name;
    std::vector<Chunk> chunks;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"text first", list_of({{"tEXt", {1}}, {"IHDR", chunkveil_testing::ihdr_data()}})});
  cases.push_back({"lower-case header", list_of({{"ihdr", chunkveil_testing::ihdr_data()}})});
  cases.push_back({"mixed-case header", list_of({{"IHDr", chunkveil_testing::ihdr_data()}})});
  cases.push_back({"data first", list_of({{"IDAT", {}}})});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(PngBuilder{}.with_chunks(std::move(c.chunks)).build(), ErrorKind::InvalidData,
                 "Valid IHDR chunk not provided");
  }
  expect_error(PngBuilder{}.with_chunk(make("tEXt")).with_chunk(header()).build(),
               ErrorKind::InvalidData, "Valid IHDR chunk not provided");
}

// Only the header's type is tested: its data is not looked at.
TEST(PngBuilder, HeaderDataIsNotChecked) {
  auto out = PngBuilder{}.with_chunk(make("IHDR", {0xFF})).build();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, chunkveil_testing::png_stream({{"IHDR", {0xFF}}, kEnd}));
}

TEST(PngBuilder, HeaderTwiceIsWrittenTwice) {
  auto out =
      PngBuilder{}.with_chunk(header()).with_chunk(make("IDAT", {1})).with_chunk(header()).build();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, chunkveil_testing::png_stream({{"IHDR", chunkveil_testing::ihdr_data()},
                                                 {"IDAT", {1}},
                                                 {"IHDR", chunkveil_testing::ihdr_data()},
                                                 kEnd}));
}

// End chunks given to the builder are left out, with or without data, wherever they stand;
// the output ends with exactly one end chunk, the builder's own. Only upper-case "IEND" is an
// end chunk.
TEST(PngBuilder, GivenEndChunksAreLeftOut) {
  auto out = PngBuilder{}
                 .with_chunk(header())
                 .with_chunk(make("IEND"))
                 .with_chunk(make("IEND", {1, 2, 3}))
                 .with_chunks(list_of(
                     {{"IEND", {}}, {"tEXt", {1}}, {"IEND", {9}}, {"iend", {2}}, {"IEND", {}}}))
                 .with_chunk(make("IDAT", {3}))
                 .with_chunk(make("IEND"))
                 .build();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, chunkveil_testing::png_stream({{"IHDR", chunkveil_testing::ihdr_data()},
                                                 {"tEXt", {1}},
                                                 {"iend", {2}},
                                                 {"IDAT", {3}},
                                                 kEnd}));
}

// A first chunk that is an end chunk is dropped, so the next one becomes the first.
TEST(PngBuilder, DroppedFirstEndChunkLetsTheNextBeFirst) {
  auto out = PngBuilder{}.with_chunk(make("IEND")).with_chunk(header()).build();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, chunkveil_testing::png_stream({{"IHDR", chunkveil_testing::ihdr_data()}, kEnd}));

  auto listed = PngBuilder{}
                    .with_chunks(list_of({{"IEND", {5}}, {"IHDR", chunkveil_testing::ihdr_data()}}))
                    .build();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed,
            chunkveil_testing::png_stream({{"IHDR", chunkveil_testing::ihdr_data()}, kEnd}));
}

// A header taken from the input buffer keeps its length, type and data; its CRC is computed
// afresh, so a wrong stored CRC does not reach the output.
TEST(PngBuilder, HeaderFromAChunkRefGetsAFreshCrc) {
  const Bytes input = serialize({"IHDR", chunkveil_testing::ihdr_data(), 0xDEADBEEFu});
  const auto ref = ChunkIter(input).next();
  ASSERT_TRUE(ref.has_value());
  auto out = PngBuilder{}.with_chunk(*ref).with_chunk(make("IDAT", {7})).build();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, chunkveil_testing::png_stream(
                      {{"IHDR", chunkveil_testing::ihdr_data()}, {"IDAT", {7}}, kEnd}));
}

// The header of a real image goes through unchanged.
TEST(PngBuilder, HeaderFromAParsedImage) {
  const Bytes input = chunkveil_testing::small_png();
  auto png = Png::parse(input);
  ASSERT_TRUE(png.has_value());
  const auto ref = png->find_chunk("IHDR");
  ASSERT_TRUE(ref.has_value());
  auto out = PngBuilder{}.with_chunk(*ref).build();
  ASSERT_TRUE(out.has_value());
  Bytes expected(input.begin(), input.begin() + 8 + 25);
  append(expected, chunkveil_testing::kEndChunk);
  EXPECT_EQ(*out, expected);
}

// An end chunk handed over as a ChunkRef is left out as well.
TEST(PngBuilder, EndChunkRefIsLeftOut) {
  const Bytes input =
      chunkveil_testing::chunk_bytes({{"IHDR", chunkveil_testing::ihdr_data()}, {"IEND", {}}});
  const auto refs = chunkveil_testing::walk_all(ChunkIter(input));
  ASSERT_EQ(refs.size(), 2u);
  auto out = PngBuilder{}.with_chunk(refs[0]).with_chunk(refs[1]).with_chunk(refs[1]).build();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, chunkveil_testing::png_stream({{"IHDR", chunkveil_testing::ihdr_data()}, kEnd}));
}

// Building without any chunk is a caller error that stops the process with an absent-value
// report; so is a builder whose only chunks were end chunks, all left out.
TEST(PngBuilderDeathTest, BuildWithoutChunksStops) {
  EXPECT_EXIT((void)PngBuilder{}.build(), ::testing::ExitedWithCode(101),
              chunkveil_testing::IsFatalStopAt(
                  "builder_test.cpp",
                  "A value that must be present was absent: the header chunk of the PNG builder"));
  EXPECT_EXIT(
      (void)PngBuilder{}.with_chunk(make("IEND")).with_chunks(list_of({{"IEND", {}}})).build(),
      ::testing::ExitedWithCode(101), "A value that must be present was absent: .+\n$");
}

}  // namespace
}  // namespace chunkveil
