/*
 * Reads a finished PNG stream back into records and compares it with what a test expects.
 * read_strictly walks the bytes and checks each chunk with reference_crc, hidden_records builds
 * the chunks a flag must turn into, and expect_encoded joins the two: first and last chunk by
 * position, the rest as sorted lists.
 */
#include "tests/support/output_checker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace chunkveil_testing {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Each shifted byte is widened to 32 bits first; as a plain int, a top byte of 0x80 or more would
// reach the sign bit. The bytes 00 00 01 02 give 258.
std::uint32_t big_endian(std::span<const std::uint8_t> four) {
  return std::uint32_t{four[0]} << 24 | std::uint32_t{four[1]} << 16 | std::uint32_t{four[2]} << 8 |
         four[3];
}

}  // namespace

std::uint32_t reference_crc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return crc ^ 0xFFFFFFFF;
}

Records records(std::initializer_list<RawChunk> chunks) {
  Records out;
  for (const RawChunk& chunk : chunks)
    out.push_back({std::string(chunk.type), chunk.data});
  return out;
}

std::optional<Records> read_strictly(std::span<const std::uint8_t> stream) {
  if (stream.size() < kSignature.size() ||
      !std::equal(kSignature.begin(), kSignature.end(), stream.begin())) {
    ADD_FAILURE() << "no PNG signature";
    return std::nullopt;
  }
  Records chunks;
  std::span<const std::uint8_t> rest = stream.subspan(kSignature.size());
  while (!rest.empty()) {
    // The size test comes first, so that size - 12 cannot wrap. The 12 bytes are length, type and
    // CRC: with 20 bytes left, a length of 8 passes and 9 is a cut chunk.
    if (rest.size() < 12 || big_endian(rest.first(4)) > rest.size() - 12) {
      ADD_FAILURE() << "cut chunk after " << chunks.size() << " chunks";
      return std::nullopt;
    }
    const std::size_t length = big_endian(rest.first(4));
    const auto covered = rest.subspan(4, length + 4);
    Record record{std::string(covered.begin(), covered.begin() + 4),
                  Bytes(covered.begin() + 4, covered.end())};
    if (big_endian(rest.subspan(length + 8, 4)) != reference_crc(covered)) {
      ADD_FAILURE() << "wrong CRC in chunk " << chunks.size() << " (" << record.type << ")";
      return std::nullopt;
    }
    chunks.push_back(std::move(record));
    rest = rest.subspan(length + 12);
  }
  if (chunks.empty() || chunks.back().type != "IEND") {
    ADD_FAILURE() << "the stream does not end with IEND";
    return std::nullopt;
  }
  return chunks;
}

Records hidden_records(std::string_view flag) {
  Records out;
  const std::size_t piece = flag.size() / 7;
  if (piece == 0)
    return out;
  // A flag of 15 bytes gives pieces of 2 bytes, 8 of them, the last with one flag byte and one
  // 0xAA. The remainder of the division is at most 6, so there are at most 13 pieces, 'a' to 'm'.
  for (std::size_t start = 0, index = 0; start < flag.size(); start += piece, ++index) {
    const std::string type = "qoV" + std::string(1, static_cast<char>('a' + index));
    Record record{type, Bytes(piece, 0xAA)};
    for (std::size_t j = 0; j < piece && start + j < flag.size(); ++j)
      record.data[j] = static_cast<std::uint8_t>(flag[start + j]);
    // The padding is masked too, so this runs after the copy.
    for (std::size_t j = 0; j < piece; ++j)
      record.data[j] ^= static_cast<std::uint8_t>(type[j % 4]);
    out.push_back(std::move(record));
  }
  return out;
}

void expect_encoded(const Records& walked, std::span<const std::uint8_t> output,
                    std::string_view flag) {
  const auto chunks = read_strictly(output);
  ASSERT_TRUE(chunks.has_value());
  ASSERT_GE(chunks->size(), 2u);
  const auto header =
      std::find_if(walked.begin(), walked.end(), [](const Record& r) { return r.type == "IHDR"; });
  ASSERT_NE(header, walked.end());
  EXPECT_EQ(chunks->front(), *header);
  EXPECT_EQ(chunks->back(), (Record{"IEND", {}}));

  Records middle(chunks->begin() + 1, chunks->end() - 1);
  Records expected = hidden_records(flag);
  ASSERT_GE(expected.size(), 7u) << "no flag of " << flag.size() << " bytes can be hidden";
  for (const Record& r : walked) {
    if (r.type != "IHDR" && r.type != "IEND")
      expected.push_back(r);
  }
  // Sorting drops the order but keeps duplicates, so a chunk lost or written twice still shows, as
  // does a stray IHDR or IEND in the middle.
  std::sort(middle.begin(), middle.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(middle, expected);
}

}  // namespace chunkveil_testing
