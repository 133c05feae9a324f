// Listing a PNG stream's chunks, for chunkveil-reveal --list.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "common/io_error.hpp"

namespace chunkveil {

// One line per walked chunk of the PNG stream `bytes`, numbered from 0 as in the CRC report:
//   "#0 IHDR, 13 bytes, CRC sound"
//   "#4 IDAT, 8192 bytes, CRC wrong"
//   "#5 qoVc, 2 bytes, CRC sound, hidden piece 2"
// Only the signature is checked (its errors as check_signature's); a wrong CRC is listed, not
// refused. A stream without chunks gives the empty text.
[[nodiscard]] std::expected<std::string, IoError> list_chunks(std::span<const std::uint8_t> bytes);

}  // namespace chunkveil
