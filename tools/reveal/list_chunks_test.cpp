/*
 * Compares whole listings, and the errors for bad signatures, with exact expected text, on streams
 * put together in memory from chunk descriptions and, where a walk has to stop early, raw bytes
 * appended behind them.
 */
#include "tools/reveal/list_chunks.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "flag/hidden_chunk.hpp"
#include "tests/support/expect_error.hpp"
#include "tests/support/png_fixtures.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;

// A hidden chunk typed `type` whose unmasked data is `plain`.
chunkveil_testing::RawChunk piece(std::string_view type, Bytes plain) {
  const std::array<std::uint8_t, 4> bytes{
      static_cast<std::uint8_t>(type[0]), static_cast<std::uint8_t>(type[1]),
      static_cast<std::uint8_t>(type[2]), static_cast<std::uint8_t>(type[3])};
  // The mask depends on the chunk's type, so the same four bytes go into it as into the chunk;
  // `type` must have at least four characters.
  apply_mask(plain, bytes);
  return {type, std::move(plain)};
}

// The IDAT is given a CRC that does not match its data, and is listed all the same. qoVn is masked
// like qoVc but gets no piece number. The tEXt chunk is whole, yet the walk ends at IEND, so its
// 12 bytes (4 length, 4 type, 4 CRC, no data) are only counted.
TEST(ListChunks, OneLinePerWalkedChunk) {
  const Bytes stream = chunkveil_testing::png_stream({
      {"IHDR", chunkveil_testing::ihdr_data()},
      piece("qoVc", {'x', 'y'}),
      {"IDAT", Bytes(0x2000, 0), 0x12ABCD},
      piece("qoVn", {'z'}),
      {"qoVm", {}},
      {"IEND", {}},
      {"tEXt", {}},
  });
  EXPECT_EQ(list_chunks(stream),
            "#0 IHDR, 13 bytes, CRC sound\n"
            "#1 qoVc, 2 bytes, CRC sound, hidden piece 2\n"
            "#2 IDAT, 8192 bytes, CRC wrong\n"
            "#3 qoVn, 1 byte, CRC sound\n"
            "#4 qoVm, 0 bytes, CRC sound, hidden piece 12\n"
            "#5 IEND, 0 bytes, CRC sound\n"
            "12 bytes after chunk #5 not read\n");
}

TEST(ListChunks, SignatureErrorsAndEmptyStreams) {
  chunkveil_testing::expect_error(list_chunks(chunkveil_testing::bytes_of_text("\x89PNG")),
                                  ErrorKind::InvalidData,
                                  "Buffer is shorter than PNG signature length: 8 buffer len: 4");
  // Sixteen bytes, enough to get past the length check and reach the comparison with the
  // signature.
  chunkveil_testing::expect_error(list_chunks(chunkveil_testing::bytes_of_text("GIF89a..........")),
                                  ErrorKind::InvalidData,
                                  "Buffer does not start with a valid PNG signature");
  EXPECT_EQ(list_chunks(chunkveil_testing::png_stream({})), "");
}

// Where the walk stops before the end, one line counts the bytes it left: none at the end of a
// sound stream, one or more after a cut chunk, a bad type or the end chunk, or right after the
// signature.
TEST(ListChunks, CountsTheBytesTheWalkLeft) {
  using chunkveil_testing::png_stream;
  const chunkveil_testing::RawChunk header{"IHDR", chunkveil_testing::ihdr_data()};
  const chunkveil_testing::RawChunk end{"IEND", {}};
  const std::string header_line = "#0 IHDR, 13 bytes, CRC sound\n";
  const std::string end_line = "#1 IEND, 0 bytes, CRC sound\n";
  struct Case {
    std::string_view name;
    Bytes stream;
    std::string listing;
  };
  // The cut chunk announces 5 bytes of data but ends within its type, leaving 4 + 2 = 6 bytes.
  // After the type of digits the walk does not resume at the sound IEND: both empty chunks are
  // left, 12 + 12 = 24 bytes.
  const Case cases[] = {
      {"sound to the end", png_stream({header, end}), header_line + end_line},
      {"one byte after the end chunk", png_stream({header, end}, Bytes{0}),
       header_line + end_line + "1 byte after chunk #1 not read\n"},
      {"a cut chunk", png_stream({header}, Bytes{0, 0, 0, 5, 'I', 'D'}),
       header_line + "6 bytes after chunk #0 not read\n"},
      {"a type of digits", png_stream({header, {"1234", {}}, end}),
       header_line + "24 bytes after chunk #0 not read\n"},
      {"nothing walked", png_stream({}, Bytes{1, 2, 3}), "3 bytes after the signature not read\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(list_chunks(c.stream), c.listing) << c.name;
}

}  // namespace
}  // namespace chunkveil
