// The command on hostile input files: damaged length fields, cut images, bad type codes, a bad
// header CRC, files that are not images at all. Each file is built here and named after what is
// wrong with it. Every case has one exact outcome: either a fatal stop with its message and no
// file written, or an output that holds the image's sound chunks (and only those) with the
// hidden chunks; in neither case does anything else appear beside the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/byte_order.hpp"
#include "common/text.hpp"
#include "flag/encode_flag.hpp"
#include "png/chunk/chunk_type.hpp"
#include "png/png.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/files.hpp"
#include "tests/support/png_fixtures.hpp"
#include "tests/support/system/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace chunkveil {
using namespace chunkveil_testing;
namespace {

constexpr std::string_view kFlag = "flag{malformed}";
constexpr std::string_view kInput = "image.png";
constexpr std::string_view kOutput = "encoded image.png";
const std::string kNoHeader = "A value that must be present was absent: the input's IHDR chunk";

Bytes header_chunk() {
  return serialize({"IHDR", ihdr_data()});
}

Bytes text_chunk() {
  return serialize({"tEXt", bytes_of_text("Comment")});
}

Bytes end_chunk() {
  return serialize({"IEND", {}});
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
  for (const Bytes& part : parts)
    append(out, part);
  return out;
}

// What one run must end in: a fatal stop with `stop`, or, without one, an output whose chunks
// after the header are `kept` (input chunks, in any order) and the flag's hidden chunks.
struct Outcome {
  std::optional<std::string> stop;
  std::vector<Bytes> kept;
};

Outcome stops_with(std::string message) {
  return {std::move(message), {}};
}

Outcome writes(std::vector<Bytes> kept) {
  return {std::nullopt, std::move(kept)};
}

// Checks an output file: signature, the input's header, `kept` and the hidden chunks of kFlag in
// any order, then a fresh end chunk, and nothing after it.
void expect_output(const Bytes& output, const std::vector<Bytes>& kept) {
  const auto png = Png::parse(output);
  ASSERT_TRUE(png) << png.error().message;
  std::vector<Bytes> walked;
  ChunkIter walk = png->chunks();
  while (const auto chunk = walk.next())
    walked.emplace_back(chunk->bytes().begin(), chunk->bytes().end());
  ASSERT_GE(walked.size(), 2u);
  EXPECT_EQ(walked.front(), header_chunk());
  EXPECT_EQ(walked.back(), end_chunk());
  std::size_t walked_bytes = PNG_SIGNATURE.size();
  for (const Bytes& chunk : walked)
    walked_bytes += chunk.size();
  EXPECT_EQ(walked_bytes, output.size()) << "bytes after the end chunk";

  std::vector<Bytes> middle(walked.begin() + 1, walked.end() - 1);
  std::vector<Bytes> expected = kept;
  for (const Chunk& hidden : encode_flag(bytes_of(kFlag)))
    expected.emplace_back(hidden.bytes().begin(), hidden.bytes().end());
  EXPECT_TRUE(std::is_permutation(middle.begin(), middle.end(), expected.begin(), expected.end()))
      << "the chunks between header and end are not the kept and the hidden chunks";
}

// Runs the command on `input` saved as kInput in a fresh folder and checks `outcome`.
void expect_run(const Bytes& input, const Outcome& outcome) {
  TempDir dir;
  write_file(dir.path() / kInput, input);
  const ProcessResult result =
      run_process(CHUNKVEIL_EXE, {std::string(kInput), std::string(kFlag)}, dir.path());
  if (outcome.stop) {
    expect_fatal_stop(result, *outcome.stop);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{std::string(kInput)});
    return;
  }
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{std::string(kOutput), std::string(kInput)}));
  expect_output(read_file_bytes(dir.path() / kOutput), outcome.kept);
}

struct MalformedCase {
  std::string name;
  Bytes file;
  Outcome outcome;
};

Bytes header_with_crc(std::uint32_t crc) {
  return serialize({"IHDR", ihdr_data(), crc});
}

std::string crc_failure_of_header(std::uint32_t stored) {
  const Bytes chunk = header_chunk();
  const std::uint32_t calculated = load_be32(std::span<const std::uint8_t>(chunk).last<4>());
  return "InvalidData: Chunk Validation Errors:\nCRC failed. Chunk #: 0 Chunk type: IHDR, Chunk "
         "length: D, Chunk crc: " +
         to_hex(stored) + ", Calculated crc: " + to_hex(calculated) + "\n";
}

// A header chunk whose length field claims one byte more than the file holds after the type.
Bytes header_one_byte_past_the_end() {
  Bytes chunk = header_chunk();
  store_be32(static_cast<std::uint32_t>(chunk.size() - 8 + 1), std::span(chunk).first<4>());
  return chunk;
}

// A sound text chunk without the last byte of its CRC.
Bytes text_without_last_crc_byte() {
  Bytes chunk = serialize({"tEXt", bytes_of_text("Cut")});
  chunk.pop_back();
  return chunk;
}

std::vector<MalformedCase> malformed_cases() {
  return {
      {"LengthFFFFFFFFInFirstChunk",
       concat({serialize({"IHDR", ihdr_data(), std::nullopt, 0xFFFFFFFF}), end_chunk()}),
       stops_with(kNoHeader)},
      {"LengthFFFFFFFFAfterHeader",
       concat({header_chunk(), serialize({"IDAT", {1, 2, 3}, std::nullopt, 0xFFFFFFFF}),
               text_chunk(), end_chunk()}),
       writes({})},
      {"LengthOneBytePastTheEnd", concat({header_one_byte_past_the_end()}), stops_with(kNoHeader)},
      {"CrcCutShort", concat({header_chunk(), text_chunk(), text_without_last_crc_byte()}),
       writes({text_chunk()})},
      {"TypeWithAByteAbove0x7F",
       concat(
           {header_chunk(), serialize({"tEX\xF4", bytes_of_text("x")}), text_chunk(), end_chunk()}),
       writes({})},
      {"TypeWithABlank",
       concat({header_chunk(), text_chunk(), serialize({"tE t", {}}), text_chunk(), end_chunk()}),
       writes({text_chunk()})},
      {"TypeWithADigit", concat({serialize({"IHD1", ihdr_data()}), end_chunk()}),
       stops_with(kNoHeader)},
      {"BadCrcInTheHeader", concat({header_with_crc(0x1234), text_chunk(), end_chunk()}),
       stops_with(crc_failure_of_header(0x1234))},
  };
}

void PrintTo(const MalformedCase& test, std::ostream* out) {
  *out << test.name;
}

class MalformedFile : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedFile, HasItsExactOutcome) {
  expect_run(GetParam().file, GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(Command, MalformedFile, ::testing::ValuesIn(malformed_cases()),
                         [](const auto& test) { return test.param.name; });

// Every prefix of a sound image, from the empty file to the whole image less its last byte.
// A cut inside the signature is a short buffer; a cut inside the header leaves no header; a
// later cut keeps exactly the chunks that end before it.
TEST(CutImage, EveryCutHasItsExactOutcome) {
  const std::vector<Bytes> chunks = {header_chunk(), serialize({"IDAT", {0x78, 0x01, 0x63, 0xA8}}),
                                     serialize({"IDAT", {0x07, 0x00, 0x00, 0x81, 0x00, 0x80}}),
                                     text_chunk(), end_chunk()};
  Bytes image(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
  for (const Bytes& chunk : chunks)
    append(image, chunk);

  for (std::size_t cut = 0; cut < image.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    Outcome outcome;
    if (cut < PNG_SIGNATURE.size()) {
      outcome = stops_with(
          "InvalidData: Buffer is shorter than PNG signature length: 8 buffer "
          "len: " +
          std::to_string(cut));
    } else {
      std::size_t end = PNG_SIGNATURE.size();
      std::size_t complete = 0;
      while (complete < chunks.size() && end + chunks[complete].size() <= cut)
        end += chunks[complete++].size();
      if (complete == 0)
        outcome = stops_with(kNoHeader);
      else
        outcome = writes(std::vector<Bytes>(
            chunks.begin() + 1, chunks.begin() + static_cast<std::ptrdiff_t>(complete)));
    }
    expect_run(Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut)), outcome);
    if (::testing::Test::HasFailure())
      break;
  }
}

}  // namespace
}  // namespace chunkveil
