#include "tools/reveal/chunk_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "png/png.hpp"
#include "tests/support/png_fixtures.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::RawChunk;

// A chunk written as its type, or as type:n for an fcTL or fdAT chunk of sequence number n
// (four data bytes), and the other chunks of one row told apart by a data byte, "tEXt.2".
struct OrderCase {
  std::string name;
  std::vector<std::string> others;    // in FILE's order
  std::vector<std::string> arranged;  // the others as arranged, with "IDAT" for the image data
};

void PrintTo(const OrderCase& order_case, std::ostream* out) {
  *out << order_case.name;
}

// The chunk of `label`, whose type it views: `label` must outlive it.
RawChunk raw_chunk(const std::string& label) {
  const std::string_view type = std::string_view(label).substr(0, 4);
  Bytes data;
  if (label.size() > 5 && label[4] == ':')
    data = {0, 0, 0, static_cast<std::uint8_t>(std::stoi(label.substr(5)))};
  else if (label.size() > 5 && label[4] == '.')
    data = {static_cast<std::uint8_t>(std::stoi(label.substr(5)))};
  return RawChunk{type, data};
}

// The label of `chunk`, as raw_chunk reads it.
std::string label_of(const ChunkRef& chunk) {
  std::string label(chunk.chunk_type());
  const auto data = chunk.data();
  if (label == "fcTL" || label == "fdAT")
    return data.size() == 4 ? label + ":" + std::to_string(data[3]) : label;
  return data.size() == 1 ? label + "." + std::to_string(data[0]) : label;
}

class StandardOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(StandardOrder, ArrangesTheChunksAsTheStandardAllows) {
  std::vector<RawChunk> raw = {{"IDAT", {1}}, {"IDAT", {2}}};
  for (const std::string& label : GetParam().others)
    raw.push_back(raw_chunk(label));
  const Bytes stream = chunkveil_testing::png_stream(raw);
  const auto png = Png::parse(stream);
  ASSERT_TRUE(png.has_value());
  std::vector<ChunkRef> image_data, others;
  ChunkIter walk = png->chunks();
  while (const auto chunk = walk.next())
    (chunk->chunk_type() == "IDAT" ? image_data : others).push_back(*chunk);

  std::vector<std::string> arranged;
  for (const ChunkRef& chunk : standard_order(others, image_data))
    arranged.push_back(chunk.chunk_type() == "IDAT" ? "IDAT" : label_of(chunk));
  std::vector<std::string> expected;
  for (const std::string& label : GetParam().arranged)
    expected.push_back(label);
  // The image data stands as one run, in the order given.
  const auto first = std::find(expected.begin(), expected.end(), "IDAT");
  ASSERT_NE(first, expected.end());
  expected.insert(first, "IDAT");
  EXPECT_EQ(arranged, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, StandardOrder,
    ::testing::Values(
        OrderCase{"palette_and_its_neighbours_by_type",
                  {"bKGD", "tEXt", "PLTE", "hIST", "sBIT", "tRNS", "cHRM", "gAMA"},
                  {"gAMA", "sBIT", "cHRM", "PLTE", "tRNS", "bKGD", "hIST", "tEXt", "IDAT"}},
        OrderCase{"colour_space_chunks_in_one_order",
                  {"mDCV", "cLLI", "cICP", "sRGB", "iCCP", "gAMA"},
                  {"gAMA", "iCCP", "sRGB", "cICP", "cLLI", "mDCV", "IDAT"}},
        OrderCase{"text_and_unknown_chunks_keep_their_order",
                  {"zzUn", "tEXt.2", "iTXt", "tEXt.1", "pHYs", "tIME", "abCd"},
                  {"zzUn", "tEXt.2", "iTXt", "tEXt.1", "pHYs", "tIME", "abCd", "IDAT"}},
        OrderCase{"chunks_of_one_type_keep_their_order",
                  {"sBIT.2", "gAMA.3", "sBIT.1", "gAMA.1"},
                  {"gAMA.3", "gAMA.1", "sBIT.2", "sBIT.1", "IDAT"}},
        OrderCase{"animation_by_sequence_number",
                  {"fdAT:4", "fcTL:3", "acTL", "fcTL:0", "fdAT:2", "fcTL:1"},
                  {"acTL", "fcTL:0", "IDAT", "fcTL:1", "fdAT:2", "fcTL:3", "fdAT:4"}},
        OrderCase{"default_image_outside_the_animation",
                  {"fdAT:2", "fcTL:0", "fdAT:1", "acTL"},
                  {"acTL", "IDAT", "fcTL:0", "fdAT:1", "fdAT:2"}},
        OrderCase{"frame_chunks_without_a_sequence_number_last",
                  {"fdAT", "fcTL:1", "fcTL:0"},
                  {"fcTL:0", "IDAT", "fcTL:1", "fdAT"}}),
    [](const auto& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace chunkveil
