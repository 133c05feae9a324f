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
// refused. When the walk stops before the end of the stream (after the end chunk, at a cut chunk
// or a type that is not four letters), one more line says how many bytes it left:
//   "12 bytes after chunk #5 not read"
//   "3 bytes after the signature not read" (no chunk walked)
// A stream of the signature alone gives the empty text.
[[nodiscard]] std::expected<std::string, IoError> list_chunks(std::span<const std::uint8_t> bytes);

}  // namespace chunkveil
