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

Bytes stored_zlib_stream(std::span<const std::uint8_t> data,
                         const std::vector<std::size_t>& lengths) {
  Bytes out = {0x78, 0x01};
  std::size_t at = 0;
  for (std::size_t i = 0; i <= lengths.size(); ++i) {
    const bool last = i == lengths.size();
    const std::size_t length = last ? data.size() - at : lengths[i];
    EXPECT_LE(length, 0xFFFFu) << "a stored block holds at most 65,535 bytes";
    EXPECT_LE(length, data.size() - at) << "the blocks hold more than the data";
    const auto len = static_cast<std::uint16_t>(length);
    out.push_back(last ? 1 : 0);
    for (const std::uint16_t field : {len, static_cast<std::uint16_t>(~len)}) {
      out.push_back(static_cast<std::uint8_t>(field));
      out.push_back(static_cast<std::uint8_t>(field >> 8));
    }
    const auto block = data.subspan(at, std::min(length, data.size() - at));
    out.insert(out.end(), block.begin(), block.end());
    at += block.size();
  }
  const uLong adler = adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

}  // namespace chunkveil_testing
