// zlib streams made by zlib's own deflate, with the settings that real encoders choose; and streams
// of stored blocks written by hand, with block lengths of a test's choosing.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tests/support/png_fixtures.hpp"

namespace chunkveil_testing {

// deflateInit2's settings (a window of 32 KiB), and a Z_SYNC_FLUSH after every `flush_every`
// input bytes (0: none). zlib ends each block but the last after 2^(mem_level + 6) - 1 symbols
// unless a flush ends it first.
struct ZlibSettings {
  int level = Z_DEFAULT_COMPRESSION;
  int strategy = Z_DEFAULT_STRATEGY;
  int mem_level = 8;
  std::size_t flush_every = 0;
};

// The zlib stream (RFC 1950) of `data`; a test failure where zlib reports one.
Bytes zlib_stream(std::span<const std::uint8_t> data, const ZlibSettings& settings = {});

// The zlib stream of `data` in stored blocks (RFC 1951, section 3.2.4) of `lengths` bytes, then a
// last block of the rest, each header as zlib writes it (a byte of its own, 1 for the last block,
// then LEN and NLEN); a test failure where a length passes 65,535 or the data.
Bytes stored_zlib_stream(std::span<const std::uint8_t> data,
                         const std::vector<std::size_t>& lengths);

}  // namespace chunkveil_testing
