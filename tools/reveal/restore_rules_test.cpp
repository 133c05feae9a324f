#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tests/support/case_name.hpp"
#include "tests/support/expect_error.hpp"
#include "tests/support/made_image.hpp"
#include "tools/reveal/image_data.hpp"

// The rules an order of image data chunks must meet, one broken at a time: a small real image
// whose zlib stream is cut into a few chunks, refused with its exact error once one rule is
// broken, and accepted with the same chunks when none is.
namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::header_data;

constexpr std::string_view kNoOrder =
    "The IDAT chunks decode in no order: the image data is damaged or incomplete";

// An 8x8 RGB image of 8-bit samples: 3 bytes a pixel.
constexpr std::uint32_t kSide = 8;

// One pass of scanlines: the bytes of each row (its filter-type byte included) and the rows.
struct PassShape {
  std::size_t row_length;
  std::size_t rows;
  friend bool operator==(const PassShape&, const PassShape&) = default;
};

// The scanlines of the 8x8 RGB image, written out from the PNG standard (section 8.2) rather
// than taken from the layout under test: one pass of 8 rows of 1 + 24 bytes, or the seven Adam7
// passes of 1x1, 1x1, 2x1, 2x2, 4x2, 4x4 and 8x4 pixels.
const std::vector<PassShape> kPlainPasses = {{25, 8}};
const std::vector<PassShape> kInterlacedPasses = {{4, 1},  {4, 1},  {7, 1}, {7, 2},
                                                  {13, 2}, {13, 4}, {25, 4}};

// Where each pass starts among the interlaced image's 207 bytes.
constexpr std::size_t kPass4Start = 4 + 4 + 7;
constexpr std::size_t kPass7Start = kPass4Start + 14 + 26 + 52;

// Filtered scanlines of a smooth picture with some noise, with the filter types 0 to 4 taking
// turns, as an encoder writes them; the filters are not undone here, so any byte under 5 will do
// as the filter type.
Bytes scanlines(const std::vector<PassShape>& passes) {
  std::mt19937 noise(7);
  Bytes raw;
  std::size_t row_number = 0;
  for (const PassShape& pass : passes) {
    for (std::size_t row = 0; row < pass.rows; ++row, ++row_number) {
      raw.push_back(static_cast<std::uint8_t>(row_number % 5));
      for (std::size_t i = 1; i < pass.row_length; ++i)
        raw.push_back(static_cast<std::uint8_t>(100 +
                                                40 * std::sin(static_cast<double>(i + row) / 5) +
                                                static_cast<double>(noise() % 9)));
    }
  }
  return raw;
}

// `raw` as one zlib stream (RFC 1950), compressed by zlib.
Bytes zlib_stream(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

// `stream` cut into 4 chunks of nearly equal size.
std::vector<Bytes> cut(const Bytes& stream) {
  std::vector<Bytes> chunks;
  const std::size_t size = (stream.size() + 3) / 4;
  for (std::size_t at = 0; at < stream.size(); at += size) {
    const std::size_t n = std::min(size, stream.size() - at);
    chunks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return chunks;
}

// The chunks in the order they are given to the search: the first one last.
std::vector<std::span<const std::uint8_t>> given_order(const std::vector<Bytes>& chunks) {
  std::vector<std::span<const std::uint8_t>> given(chunks.begin(), chunks.end());
  std::rotate(given.begin(), given.begin() + 1, given.end());
  return given;
}

// One rule broken: in the scanlines before they are compressed, in the zlib stream, or in the
// chunks cut from it. Steps left empty change nothing.
struct Break {
  std::string name;
  bool interlaced = false;
  void (*scanlines)(Bytes& raw) = nullptr;
  void (*stream)(Bytes& zlib) = nullptr;
  void (*chunks)(std::vector<Bytes>& chunks) = nullptr;
};

void PrintTo(const Break& broken, std::ostream* out) {
  *out << broken.name;
}

// The image's chunks, with `broken`'s steps applied when `apply` is set.
std::vector<Bytes> image_chunks(const Break& broken, bool apply) {
  Bytes raw = scanlines(broken.interlaced ? kInterlacedPasses : kPlainPasses);
  if (apply && broken.scanlines != nullptr)
    broken.scanlines(raw);
  Bytes stream = zlib_stream(raw);
  if (apply && broken.stream != nullptr)
    broken.stream(stream);
  std::vector<Bytes> chunks = cut(stream);
  if (apply && broken.chunks != nullptr)
    broken.chunks(chunks);
  return chunks;
}

class OrderRules : public ::testing::TestWithParam<Break> {
 protected:
  static ImageLayout layout() {
    const auto layout =
        ImageLayout::of_header(header_data(kSide, kSide, 8, 2, GetParam().interlaced ? 1 : 0));
    EXPECT_TRUE(layout.has_value());
    return *layout;
  }
};

TEST_P(OrderRules, TheSameImageUnbrokenIsAccepted) {
  const std::vector<Bytes> chunks = image_chunks(GetParam(), false);
  ASSERT_EQ(chunks.size(), 4u);
  const auto order = order_image_data(given_order(chunks), layout());
  ASSERT_TRUE(order.has_value()) << order.error().message;
  // Given as chunks 1, 2, 3, 0 (see given_order): chunk 0 is the last given, and so on.
  EXPECT_EQ(*order, (std::vector<std::size_t>{3, 0, 1, 2}));
}

TEST_P(OrderRules, TheBreakIsRefused) {
  const std::vector<Bytes> chunks = image_chunks(GetParam(), true);
  chunkveil_testing::expect_error(order_image_data(given_order(chunks), layout()),
                                  ErrorKind::InvalidData, kNoOrder);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, OrderRules,
    ::testing::Values(
        // Every scanline starts with a filter type from 0 to 4.
        Break{"FilterType5OnTheFirstRow", false, [](Bytes& raw) { raw[0] = 5; }},
        Break{"FilterType5OnAMiddleRow", false, [](Bytes& raw) { raw[4 * 25] = 5; }},
        Break{"FilterType5OnTheLastRow", false, [](Bytes& raw) { raw[7 * 25] = 5; }},
        Break{"FilterType255OnAMiddleRow", false, [](Bytes& raw) { raw[3 * 25] = 255; }},
        Break{"FilterType5StartingAnInterlacedPass", true,
              [](Bytes& raw) { raw[kPass4Start] = 5; }},
        Break{"FilterType5OnTheLastPassSecondRow", true,
              [](Bytes& raw) { raw[kPass7Start + 25] = 5; }},
        // The stream ends exactly at the end of the last chunk.
        Break{"OneByteAfterTheAdler32", false, nullptr, nullptr,
              [](std::vector<Bytes>& chunks) { chunks.back().push_back(0); }},
        Break{"BytesAfterTheAdler32", false, nullptr, nullptr,
              [](std::vector<Bytes>& chunks) {
                chunks.back().insert(chunks.back().end(), {0x78, 0x9C, 0x03, 0x00});
              }},
        Break{"AnExtraChunkOfGarbage", false, nullptr, nullptr,
              [](std::vector<Bytes>& chunks) {
                chunks.push_back({0x13, 0x57, 0x9B, 0xDF});
              }},
        Break{"AnExtraChunkOfOneByte", false, nullptr, nullptr,
              [](std::vector<Bytes>& chunks) { chunks.push_back({0}); }},
        // The last chunk is consumed whole by a stream that has not ended.
        Break{"Adler32CutShort", false, nullptr, [](Bytes& zlib) { zlib.resize(zlib.size() - 2); }},
        Break{"Adler32Missing", false, nullptr, [](Bytes& zlib) { zlib.resize(zlib.size() - 4); }},
        Break{"DeflateDataCutShort", false, nullptr,
              [](Bytes& zlib) { zlib.resize(zlib.size() - 8); }},
        // The stream gives exactly the image's bytes.
        Break{"StreamEndsOneByteBeforeTheImageIsFull", false, [](Bytes& raw) { raw.pop_back(); }},
        Break{"StreamEndsARowBeforeTheImageIsFull", false,
              [](Bytes& raw) { raw.resize(raw.size() - 25); }},
        Break{"InterlacedStreamEndsBeforeTheLastPass", true,
              [](Bytes& raw) { raw.resize(kPass7Start); }},
        Break{"StreamGivesOneByteMore", false, [](Bytes& raw) { raw.push_back(0); }},
        Break{"StreamGivesARowMore", false,
              [](Bytes& raw) { raw.insert(raw.end(), raw.begin(), raw.begin() + 25); }},
        // The Adler-32 matches the inflated bytes.
        Break{"WrongAdler32", false, nullptr, [](Bytes& zlib) { zlib.back() ^= 1; }},
        Break{"WrongAdler32Interlaced", true, nullptr,
              [](Bytes& zlib) { zlib[zlib.size() - 4] ^= 0x80; }}),
    chunkveil_testing::CaseName{});

// ---- The header ---------------------------------------------------------------------------------

struct HeaderCase {
  std::string name;
  Bytes ihdr_data;
  std::string message;  // empty: accepted
};

void PrintTo(const HeaderCase& header, std::ostream* out) {
  *out << header.name;
}

// `data` with its compression (byte 10) and filter (byte 11) methods set.
Bytes with_methods(Bytes data, std::uint8_t compression, std::uint8_t filter) {
  data[10] = compression;
  data[11] = filter;
  return data;
}

class HeaderRules : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderRules, RefusesEveryImpossibleValue) {
  const auto layout = ImageLayout::of_header(GetParam().ihdr_data);
  if (GetParam().message.empty())
    EXPECT_TRUE(layout.has_value()) << layout.error().message;
  else
    chunkveil_testing::expect_error(layout, ErrorKind::InvalidData, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Values, HeaderRules,
    ::testing::Values(
        HeaderCase{"Interlace2", header_data(8, 8, 8, 2, 2),
                   "IHDR chunk has impossible values: width 8, height 8, bit depth 8, colour type "
                   "2, compression 0, filter 0, interlace 2"},
        HeaderCase{"Interlace1", header_data(8, 8, 8, 2, 1), ""},
        HeaderCase{"Palette16Bit", header_data(8, 8, 16, 3, 0),
                   "IHDR chunk has impossible values: width 8, height 8, bit depth 16, colour "
                   "type 3, compression 0, filter 0, interlace 0"},
        HeaderCase{"Palette8Bit", header_data(8, 8, 8, 3, 0), ""},
        HeaderCase{"Palette1Bit", header_data(8, 8, 1, 3, 0), ""},
        HeaderCase{"Grey16Bit", header_data(8, 8, 16, 0, 0), ""},
        HeaderCase{"Width0", header_data(0, 8, 8, 2, 0),
                   "IHDR chunk has impossible values: width 0, height 8, bit depth 8, colour type "
                   "2, compression 0, filter 0, interlace 0"},
        HeaderCase{"Height0", header_data(8, 0, 8, 2, 0),
                   "IHDR chunk has impossible values: width 8, height 0, bit depth 8, colour type "
                   "2, compression 0, filter 0, interlace 0"},
        HeaderCase{"Height2To31", header_data(8, 0x80000000u, 8, 2, 0),
                   "IHDR chunk has impossible values: width 8, height 2147483648, bit depth 8, "
                   "colour type 2, compression 0, filter 0, interlace 0"},
        HeaderCase{"Width2To31", header_data(0x80000000u, 8, 8, 2, 0),
                   "IHDR chunk has impossible values: width 2147483648, height 8, bit depth 8, "
                   "colour type 2, compression 0, filter 0, interlace 0"},
        HeaderCase{"Width2To31Less1", header_data(0x7FFFFFFFu, 1, 8, 2, 0), ""},
        HeaderCase{"ColourType1", header_data(8, 8, 8, 1, 0),
                   "IHDR chunk has impossible values: width 8, height 8, bit depth 8, colour type "
                   "1, compression 0, filter 0, interlace 0"},
        HeaderCase{"ColourType7", header_data(8, 8, 8, 7, 0),
                   "IHDR chunk has impossible values: width 8, height 8, bit depth 8, colour type "
                   "7, compression 0, filter 0, interlace 0"},
        HeaderCase{"Grey3Bit", header_data(8, 8, 3, 0, 0),
                   "IHDR chunk has impossible values: width 8, height 8, bit depth 3, colour type "
                   "0, compression 0, filter 0, interlace 0"},
        HeaderCase{"Rgb4Bit", header_data(8, 8, 4, 2, 0),
                   "IHDR chunk has impossible values: width 8, height 8, bit depth 4, colour type "
                   "2, compression 0, filter 0, interlace 0"},
        HeaderCase{"Compression1", with_methods(header_data(8, 8, 8, 2, 0), 1, 0),
                   "IHDR chunk has impossible values: width 8, height 8, bit depth 8, colour type "
                   "2, compression 1, filter 0, interlace 0"},
        HeaderCase{"Filter1", with_methods(header_data(8, 8, 8, 2, 0), 0, 1),
                   "IHDR chunk has impossible values: width 8, height 8, bit depth 8, colour type "
                   "2, compression 0, filter 1, interlace 0"},
        HeaderCase{"Of12Bytes", Bytes(12, 1), "IHDR chunk holds 12 bytes, not 13"},
        HeaderCase{"Of14Bytes", Bytes(14, 1), "IHDR chunk holds 14 bytes, not 13"}),
    chunkveil_testing::CaseName{});

// The passes the layout gives the 8x8 image are the ones its streams above are made of.
TEST(HeaderRules, TheTestImagesLayout) {
  for (const bool interlaced : {false, true}) {
    const auto layout = ImageLayout::of_header(header_data(kSide, kSide, 8, 2, interlaced ? 1 : 0));
    ASSERT_TRUE(layout.has_value());
    std::vector<PassShape> passes;
    for (const ImageLayout::Pass& pass : layout->passes())
      passes.push_back(
          {static_cast<std::size_t>(pass.row_length), static_cast<std::size_t>(pass.rows)});
    EXPECT_EQ(passes, interlaced ? kInterlacedPasses : kPlainPasses);
    EXPECT_EQ(layout->total_bytes(), interlaced ? 207u : 200u);
    EXPECT_EQ(layout->filter_step(), 3u);
  }
}

}  // namespace
}  // namespace chunkveil
