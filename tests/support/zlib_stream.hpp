// zlib streams made by zlib's own deflate, with the settings that real encoders choose.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>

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

}  // namespace chunkveil_testing
