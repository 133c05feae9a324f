#include "tests/support/zlib_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace chunkveil_testing {

Bytes zlib_stream(std::span<const std::uint8_t> data, const ZlibSettings& settings) {
  z_stream stream{};
  EXPECT_EQ(
      deflateInit2(&stream, settings.level, Z_DEFLATED, 15, settings.mem_level, settings.strategy),
      Z_OK);
  const std::size_t step = settings.flush_every == 0 ? data.size() : settings.flush_every;
  const std::size_t flushes = settings.flush_every == 0 ? 0 : data.size() / settings.flush_every;
  // Each flush adds an empty stored block (5 bytes) and up to a byte of padding.
  Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + 6 * flushes + 64);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  for (std::size_t at = 0; at < data.size(); at += step) {
    stream.next_in = const_cast<Bytef*>(data.data() + at);
    stream.avail_in = static_cast<uInt>(std::min(step, data.size() - at));
    EXPECT_EQ(deflate(&stream, settings.flush_every == 0 ? Z_NO_FLUSH : Z_SYNC_FLUSH), Z_OK);
  }
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace chunkveil_testing
