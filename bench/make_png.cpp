// make_png OUT SIZE CHUNK: writes a valid PNG of about SIZE bytes whose image data is split into
// IDAT chunks of CHUNK data bytes (the last one shorter), for the benchmarks.
//
// The image is 8-bit greyscale. Its zlib stream (RFC 1950) holds the filtered rows in stored
// (uncompressed) deflate blocks (RFC 1951, section 3.2.4), so it decodes to a real image and
// costs nothing to make. Built with the project's own PngBuilder.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include "common/byte_order.hpp"
#include "png/builder.hpp"
#include "png/chunk/chunk_type.hpp"

namespace {

using chunkveil::bytes_of;
using chunkveil::Chunk;

std::size_t parse_size(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value == 0) {
    std::fprintf(stderr, "make_png: not a positive number: %.*s\n", static_cast<int>(text.size()),
                 text.data());
    std::exit(2);
  }
  return value;
}

void append_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::uint8_t bytes[4];
  chunkveil::store_be32(value, bytes);
  out.insert(out.end(), bytes, bytes + 4);
}

// The zlib stream of `height` rows of `width` bytes, each row led by filter type 0 (None).
std::vector<std::uint8_t> zlib_stored(std::uint32_t width, std::uint32_t height) {
  constexpr std::size_t kBlock = 65535;  // the largest stored block
  const std::size_t raw_size = std::size_t{width + 1} * height;
  std::vector<std::uint8_t> raw(raw_size);
  for (std::size_t i = 0; i < raw_size; ++i)
    raw[i] = i % (width + 1) == 0 ? 0 : static_cast<std::uint8_t>(i * 7 / 3);

  std::vector<std::uint8_t> out;
  out.reserve(raw_size + raw_size / kBlock * 5 + 16);
  out.push_back(0x78);  // CMF: deflate, 32 KiB window
  out.push_back(0x01);  // FLG: fastest, check bits make 0x7801 a multiple of 31
  for (std::size_t at = 0; at < raw_size || at == 0; at += kBlock) {
    const auto len = static_cast<std::uint16_t>(std::min(kBlock, raw_size - at));
    out.push_back(at + len == raw_size ? 1 : 0);  // BFINAL, BTYPE 00
    out.push_back(static_cast<std::uint8_t>(len));
    out.push_back(static_cast<std::uint8_t>(len >> 8));
    out.push_back(static_cast<std::uint8_t>(~len));
    out.push_back(static_cast<std::uint8_t>(~len >> 8));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
               raw.begin() + static_cast<std::ptrdiff_t>(at + len));
    if (len == 0)
      break;
  }
  // Adler-32 (RFC 1950, section 8), reduced often enough that the sums cannot overflow.
  std::uint32_t a = 1, b = 0;
  for (std::size_t at = 0; at < raw_size; at += 5552) {
    for (std::size_t i = at; i < std::min(raw_size, at + 5552); ++i) {
      a += raw[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  append_be32(out, (b << 16) | a);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_png OUT SIZE CHUNK\n");
    return 2;
  }
  const std::size_t size = parse_size(argv[2]);
  const std::size_t chunk = parse_size(argv[3]);

  // Fixed cost: signature, IHDR and IEND (45 bytes), zlib header and Adler-32 (6 bytes). Each
  // stored block adds 5 bytes per 65535, each IDAT 12 bytes per `chunk`.
  const std::uint32_t width = size >= (1u << 20) ? 4096 : 32;
  const double per_byte = 1.0 + 5.0 / 65535 + 12.0 / static_cast<double>(chunk);
  const double raw = static_cast<double>(size > 51 ? size - 51 : 1) / per_byte;
  const auto height =
      std::max<std::uint32_t>(1, static_cast<std::uint32_t>(raw / (width + 1) + 0.5));

  std::vector<std::uint8_t> header;
  append_be32(header, width);
  append_be32(header, height);
  header.insert(header.end(), {8, 0, 0, 0, 0});  // bit depth 8, greyscale, deflate, no interlace

  const std::vector<std::uint8_t> stream = zlib_stored(width, height);
  std::vector<Chunk> idats;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    const std::span<const std::uint8_t> part =
        std::span(stream).subspan(at, std::min(chunk, stream.size() - at));
    idats.push_back(*Chunk::create(bytes_of("IDAT"), part));
  }
  auto png = chunkveil::PngBuilder{}
                 .with_chunk(*Chunk::create(bytes_of("IHDR"), header))
                 .with_chunks(std::move(idats))
                 .build();
  if (!png) {
    std::fprintf(stderr, "make_png: %s\n", png.error().message.c_str());
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_png: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
