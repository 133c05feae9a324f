// An independent reader and checker of the streams that chunkveil writes, for end-to-end tests.
// It shares no code with the product: its own CRC-32, its own chunk walk and its own hiding of a
// flag, written from the PNG standard and the hidden chunk format.
#pragma once

#include <compare>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/png_fixtures.hpp"

namespace chunkveil_testing {

// CRC-32 of the PNG standard (section 5.5), bit by bit.
std::uint32_t reference_crc(std::span<const std::uint8_t> bytes);

// One chunk as read: its type and data.
struct Record {
  std::string type;
  Bytes data;
  friend auto operator<=>(const Record&, const Record&) = default;
};
using Records = std::vector<Record>;

Records records(std::initializer_list<RawChunk> chunks);

// A whole PNG stream read strictly: the signature, then chunks with sound CRCs back to back up to
// the last byte, the last one IEND. Fails the calling test and returns nothing otherwise.
std::optional<Records> read_strictly(std::span<const std::uint8_t> stream);

// The hidden chunks of `flag`, in piece order: q = L / 7 bytes each (L the flag's length in
// bytes), the last piece padded with 0xAA, each typed "qoV" + letter and masked with its type.
Records hidden_records(std::string_view flag);

// Expects that `output` is what a run with `flag` makes of an input whose walk yields `walked`
// (the chunks the command reads, in stream order): the signature, the first walked IHDR, then
// exactly the walked chunks other than IHDR and IEND and the flag's hidden chunks, in any order,
// then one IEND, and nothing after it.
void expect_encoded(const Records& walked, std::span<const std::uint8_t> output,
                    std::string_view flag);

}  // namespace chunkveil_testing
