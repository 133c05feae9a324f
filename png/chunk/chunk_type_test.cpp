/*
 * Pins down which byte sequences validate_chunk_type accepts, which error it gives for the others,
 * and how type_equals compares. Expected messages are spelled out here rather than taken from the
 * validator, and a bad byte's decimal value is appended where one is reported. Tables and loops
 * drive the validator cases, with the input traced or streamed so that a failure can be placed.
 */
#include "png/chunk/chunk_type.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/expect_error.hpp"
#include "tests/support/png_fixtures.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::expect_error;

constexpr std::string_view kNotFourBytes = "Chunk type is not 4 bytes long. Invalid Chunk type.";
// Only the fixed start of the message; each test appends the decimal value of the byte it expects
// to be named.
constexpr std::string_view kInvalidCharacter = "Chunk type contains invalid character. ";

TEST(ValidateChunkType, WrongLengthIsRefusedWhateverTheBytes) {
  const Bytes cases[] = {
      {},
      {'I'},
      {'I', 'H', 'D'},
      {'I', 'H', 'D', 'R', 'X'},
      {'1', '2', '3', '4', '5'},  // the length message, not the character one
      {'I', 'H', 'D', 'R', 'I', 'H', 'D', 'R'},
  };
  for (const Bytes& type : cases) {
    SCOPED_TRACE(type.size());
    expect_error(validate_chunk_type(type), ErrorKind::InvalidData, kNotFourBytes);
  }
}

TEST(ValidateChunkType, LettersOfBothCasesInAnyMixAreAccepted) {
  for (const std::string_view type :
       {"IHDR", "IEND", "ihdr", "iHdR", "tEXt", "qoVa", "qoVz", "AZaz", "zaZA", "ZZZZ", "aaaa"}) {
    EXPECT_TRUE(validate_chunk_type(bytes_of(type)).has_value()) << type;
  }
}

// Every byte value at every position: a letter passes; anything else (digits, blanks,
// punctuation such as the neighbours of the letter ranges 0x40, 0x5B, 0x60, 0x7B, control bytes,
// bytes above 0x7F) is reported with its decimal value.
TEST(ValidateChunkType, EveryByteAtEveryPosition) {
  for (std::size_t position = 0; position < 4; ++position) {
    // The counter is wider than a byte on purpose: a uint8_t would wrap from 255 to 0 and the loop
    // would never end.
    for (unsigned value = 0; value <= 0xFF; ++value) {
      // Rebuilt for every value, so the other three positions hold letters and only the byte under
      // test can cause a refusal.
      std::array<std::uint8_t, 4> type{'A', 'b', 'C', 'd'};
      type[position] = static_cast<std::uint8_t>(value);
      // Worked out without is_ascii_letter, so an error in that function cannot also hide in the
      // expectation.
      const bool letter = (value >= 'A' && value <= 'Z') || (value >= 'a' && value <= 'z');
      const auto result = validate_chunk_type(type);
      SCOPED_TRACE("position " + std::to_string(position) + " byte " + std::to_string(value));
      if (letter) {
        EXPECT_TRUE(result.has_value());
      } else {
        expect_error(result, ErrorKind::InvalidData,
                     std::string(kInvalidCharacter) + std::to_string(value));
      }
    }
  }
}

TEST(ValidateChunkType, BoundariesOfTheLetterRanges) {
  struct Case {
    std::uint8_t byte;
    bool letter;
  };
  const Case cases[] = {
      {0x40, false}, {0x41, true},  {0x5A, true},  {0x5B, false},
      {0x60, false}, {0x61, true},  {0x7A, true},  {0x7B, false},
      {0x7F, false}, {0x80, false}, {0xC1, false}, {0xE1, false},  // 0x41/0x61 with a high bit
  };
  for (const Case& c : cases) {
    const std::array<std::uint8_t, 4> type{'I', 'D', c.byte, 'T'};
    const auto result = validate_chunk_type(type);
    // Widened to int so that the trace shows a number; a uint8_t would be streamed as a character.
    SCOPED_TRACE(int{c.byte});
    if (c.letter) {
      EXPECT_TRUE(result.has_value());
    } else {
      expect_error(result, ErrorKind::InvalidData,
                   std::string(kInvalidCharacter) + std::to_string(c.byte));
    }
  }
}

// Only the first offending byte is named; the bytes after it are not looked at.
TEST(ValidateChunkType, ReportsOnlyTheFirstBadByte) {
  struct Case {
    std::array<std::uint8_t, 4> type;
    // The value of the byte, not its index: {'I', 'H', ' ', '1'} expects 32, the space, although
    // the space stands at index 2.
    int first_bad;
  };
  const Case cases[] = {
      {{'1', ' ', 0xC3, '!'}, 49},
      {{'I', '1', ' ', 0xC3}, 49},
      {{'I', 'H', ' ', '1'}, 32},
      {{'I', 'H', 'D', 0xC3}, 195},
      {{0xC3, 0xA9, 'a', 'b'}, 195},  // a UTF-8 sequence: its lead
                                      // byte
      {{0x00, 0xFF, 'A', 'B'}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_bad);
    expect_error(validate_chunk_type(c.type), ErrorKind::InvalidData,
                 std::string(kInvalidCharacter) + std::to_string(c.first_bad));
  }
}

TEST(TypeEquals, WholeSequenceCaseSensitive) {
  const auto iend = bytes_of("IEND");
  EXPECT_TRUE(type_equals(iend, "IEND"));
  EXPECT_FALSE(type_equals(iend, "iend"));
  EXPECT_FALSE(type_equals(iend, "IENd"));
  EXPECT_FALSE(type_equals(iend, "IEN"));
  EXPECT_FALSE(type_equals(iend, "IENDX"));
  EXPECT_FALSE(type_equals(iend, ""));
  // The explicit length keeps the trailing NUL. Without it the view would end after "IEN" and fail
  // on length, never reaching the comparison of 'D' with 0.
  EXPECT_FALSE(type_equals(iend, std::string_view("IEN\0", 4)));
  EXPECT_FALSE(type_equals(bytes_of("IENDX"), "IEND"));
  EXPECT_FALSE(type_equals(bytes_of("IEN"), "IEND"));
  EXPECT_FALSE(type_equals(bytes_of("iend"), "IEND"));
}

}  // namespace
}  // namespace chunkveil
