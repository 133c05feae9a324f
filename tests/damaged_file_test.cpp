// The command on damaged and hostile input files: the one table of them. Damaged length fields,
// cut images, bad type codes, wrong CRCs, missing or misplaced headers, files that are not images
// at all. Each file is built here and named after what is wrong with it. Every case has one exact
// outcome: either a fatal stop with its message and no file written, or an output that holds
// exactly the chunks that the walk reads (checked by the independent reader of
// output_checker.hpp) with the hidden chunks; in neither case does anything else appear beside
// the input.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/byte_order.hpp"
#include "common/text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/output_checker.hpp"
#include "tests/support/png_fixtures.hpp"
#include "tests/support/system/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::bytes_of_text;
using chunkveil_testing::png_stream;
using chunkveil_testing::RawChunk;
using chunkveil_testing::Records;
using chunkveil_testing::records;
using chunkveil_testing::reference_crc;
using chunkveil_testing::serialize;

constexpr std::string_view kFlag = "flag{malformed}";
constexpr std::string_view kInput = "image.png";
constexpr std::string_view kOutput = "encoded image.png";
const std::string kNoHeader = "A value that must be present was absent: the input's IHDR chunk";

const RawChunk kHeader{"IHDR", chunkveil_testing::ihdr_data()};
const RawChunk kData1{"IDAT", {0x78, 0x01, 0x63, 0xA8}};
const RawChunk kData2{"IDAT", {0x07, 0x00, 0x00, 0x81, 0x00, 0x80}};
const RawChunk kText{"tEXt", bytes_of_text("Comment")};
const RawChunk kEnd{"IEND", {}};

Bytes cut(Bytes bytes, std::size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

// The CRC that a sound chunk of `chunk`'s type and data carries.
std::uint32_t sound_crc(const RawChunk& chunk) {
  const Bytes bytes = serialize({chunk.type, chunk.data});
  return reference_crc(std::span(bytes).subspan(4, bytes.size() - 8));
}

// What one run must end in: a fatal stop with `stop`, or, without one, an output made of
// `walked`, the chunks the command reads from the input, in stream order (see expect_encoded).
struct Outcome {
  std::optional<std::string> stop;
  Records walked;
};

Outcome stops_with(std::string message) {
  return {std::move(message), {}};
}

Outcome writes(Records walked) {
  return {std::nullopt, std::move(walked)};
}

// Runs the command on `input` saved as kInput in a fresh folder and checks `outcome`.
void expect_run(const Bytes& input, const Outcome& outcome) {
  chunkveil_testing::TempDir dir;
  chunkveil_testing::write_file(dir.path() / kInput, input);
  const chunkveil_testing::ProcessResult result = chunkveil_testing::run_process(
      CHUNKVEIL_EXE, {std::string(kInput), std::string(kFlag)}, dir.path());
  if (outcome.stop) {
    chunkveil_testing::expect_fatal_stop(result, *outcome.stop);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{std::string(kInput)});
    return;
  }
  chunkveil_testing::expect_silent_success(result);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{std::string(kOutput), std::string(kInput)}));
  chunkveil_testing::expect_encoded(
      outcome.walked, chunkveil_testing::read_file_bytes(dir.path() / kOutput), kFlag);
}

struct DamagedCase {
  std::string name;
  Bytes file;
  Outcome outcome;
};

// A header chunk whose length field claims one byte more than the file holds after the type.
Bytes header_one_byte_past_the_end() {
  Bytes chunk = serialize(kHeader);
  store_be32(static_cast<std::uint32_t>(chunk.size() - 8 + 1), std::span(chunk).first<4>());
  return chunk;
}

std::vector<DamagedCase> damaged_cases() {
  Bytes bad_signature = png_stream({kHeader, kData1, kEnd});
  bad_signature[7] = 0x0B;
  const RawChunk second_header{"IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, 0, 0, 0, 0}};
  const std::string crc_errors = "InvalidData: Chunk Validation Errors:\n";
  return {
      // Not an image at all.
      {"EmptyFile",
       {},
       stops_with("InvalidData: Buffer is shorter than PNG signature length: 8 buffer len: 0")},
      {"NotAPng", bytes_of_text("GIF89a, not a PNG at all"),
       stops_with("InvalidData: Buffer does not start with a valid PNG signature")},
      {"SignatureWrongInItsLastByte", bad_signature,
       stops_with("InvalidData: Buffer does not start with a valid PNG signature")},
      // Wrong CRCs: every one is reported, numbered from 0, and nothing is written.
      {"WrongCrcs",
       png_stream({kHeader, {"IDAT", kData1.data, 0x12AB}, kData2, {"tEXt", kText.data, 0}, kEnd}),
       stops_with(crc_errors +
                  "CRC failed. Chunk #: 1 Chunk type: IDAT, Chunk length: 4, Chunk crc: 12AB, "
                  "Calculated crc: D3B716FD\n"
                  "CRC failed. Chunk #: 3 Chunk type: tEXt, Chunk length: 7, Chunk crc: 0, "
                  "Calculated crc: " +
                  to_hex(sound_crc(kText)) + "\n")},
      {"BadCrcInTheHeader", png_stream({{"IHDR", kHeader.data, 0x1234}, kText, kEnd}),
       stops_with(crc_errors +
                  "CRC failed. Chunk #: 0 Chunk type: IHDR, Chunk length: D, Chunk crc: 1234, "
                  "Calculated crc: " +
                  to_hex(sound_crc(kHeader)) + "\n")},
      // No header where the walk reads.
      {"NoHeader", png_stream({kData1, kData2, kText, kEnd}), stops_with(kNoHeader)},
      {"HeaderOnlyAfterTheEnd", png_stream({kData1, kEnd, kHeader}), stops_with(kNoHeader)},
      {"HeaderTypeInSmallLetters", png_stream({{"ihdr", kHeader.data}, kData1, kEnd}),
       stops_with(kNoHeader)},
      {"HeaderTypeWithADigit", png_stream({{"IHD1", kHeader.data}, kEnd}), stops_with(kNoHeader)},
      {"LengthFFFFFFFFInFirstChunk",
       png_stream({{"IHDR", kHeader.data, std::nullopt, 0xFFFFFFFF}, kEnd}), stops_with(kNoHeader)},
      {"LengthOneBytePastTheEnd", png_stream({}, header_one_byte_past_the_end()),
       stops_with(kNoHeader)},
      // The walk ends early: the chunks before that point are kept, nothing after it is read.
      {"LengthFFFFFFFFAfterHeader",
       png_stream({kHeader, {"IDAT", {1, 2, 3}, std::nullopt, 0xFFFFFFFF}, kText, kEnd}),
       writes(records({kHeader}))},
      {"CrcCutShort", png_stream({kHeader, kText}, cut(serialize({"tEXt", {'C', 'u', 't'}}), 1)),
       writes(records({kHeader, kText}))},
      {"LastChunkCutNoEnd", cut(png_stream({kHeader, kData1, kData2, kText}), 3),
       writes(records({kHeader, kData1, kData2}))},
      {"LengthFieldCutNoEnd", png_stream({kHeader, kData1, kData2}, Bytes{0, 0, 0}),
       writes(records({kHeader, kData1, kData2}))},
      {"TypeWithAByteAbove0x7F", png_stream({kHeader, {"tEX\xF4", {'x'}}, kText, kEnd}),
       writes(records({kHeader}))},
      {"TypeWithABlank", png_stream({kHeader, kText, {"tE t", {}}, kText, kEnd}),
       writes(records({kHeader, kText}))},
      {"TypeWithADigitMidStream",
       png_stream({kHeader, kData1, {"ID4T", {1, 2}, 0}, kData2, kText, kEnd}),
       writes(records({kHeader, kData1}))},
      // Nothing after the end chunk is read, not even its CRC.
      {"ChunksAfterTheEnd",
       png_stream({kHeader, kData1, kData2, kEnd, kText, {"IDAT", {1}, 0}},
                  bytes_of_text("trailing junk")),
       writes(records({kHeader, kData1, kData2, kEnd}))},
      // Sound streams that break the PNG standard's rules: the command applies none of them.
      {"TwoHeaders", png_stream({kHeader, kData1, second_header, kData2, kEnd}),
       writes(records({kHeader, kData1, second_header, kData2, kEnd}))},
      {"HeaderNotFirst", png_stream({kText, kData1, kHeader, kData2, kEnd}),
       writes(records({kText, kData1, kHeader, kData2, kEnd}))},
      {"LookAlikeTypesAreOrdinaryChunks",
       png_stream({kHeader, {"iend", {1}}, {"Ihdr", {2}}, {"IEnD", {}}, kData1, kEnd}),
       writes(records({kHeader, {"iend", {1}}, {"Ihdr", {2}}, {"IEnD", {}}, kData1, kEnd}))},
  };
}

void PrintTo(const DamagedCase& test, std::ostream* out) {
  *out << test.name;
}

class DamagedFile : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedFile, HasItsExactOutcome) {
  expect_run(GetParam().file, GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(Command, DamagedFile, ::testing::ValuesIn(damaged_cases()),
                         [](const auto& test) { return test.param.name; });

// Every prefix of a sound image, from the empty file to the whole image less its last byte.
// A cut inside the signature is a short buffer; a cut inside the header leaves no header; a
// later cut keeps exactly the chunks that end before it.
TEST(CutImage, EveryCutHasItsExactOutcome) {
  const std::vector<RawChunk> chunks = {kHeader, kData1, kData2, kText, kEnd};
  const Bytes image = png_stream(chunks);
  constexpr std::size_t kSignatureSize = 8;

  for (std::size_t length = 0; length < image.size(); ++length) {
    SCOPED_TRACE("cut after " + std::to_string(length) + " bytes");
    Outcome outcome;
    if (length < kSignatureSize) {
      outcome =
          stops_with("InvalidData: Buffer is shorter than PNG signature length: 8 buffer len: " +
                     std::to_string(length));
    } else {
      std::size_t end = kSignatureSize;
      Records walked;
      for (const RawChunk& chunk : chunks) {
        end += 12 + chunk.data.size();
        if (end > length)
          break;
        walked.push_back({std::string(chunk.type), chunk.data});
      }
      outcome = walked.empty() ? stops_with(kNoHeader) : writes(walked);
    }
    expect_run(Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length)), outcome);
    if (::testing::Test::HasFailure())
      break;
  }
}

}  // namespace
}  // namespace chunkveil
