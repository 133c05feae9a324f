// make_png OUT SIZE CHUNK [photo]: writes a valid PNG of about SIZE bytes whose image data is
// split into IDAT chunks of CHUNK data bytes (the last one shorter), for the benchmarks.
//
// By default the image is 8-bit greyscale. Its zlib stream (RFC 1950) holds the filtered rows in
// stored (uncompressed) deflate blocks (RFC 1951, section 3.2.4), so it decodes to a real image
// and costs nothing to make.
//
// With `photo`, the image is 8-bit RGB, 1024 pixels wide, of photograph-like content: smooth
// colour gradients with a grain of four levels and hard-edged bands, each row filtered as libpng
// does by default (of the five filters, the one whose residuals, taken as signed bytes, sum to
// the least magnitude) and compressed by zlib at its default level; rows are added until the
// compressed stream reaches SIZE bytes (about a third of the raw rows). Built with the project's
// own PngBuilder.
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// The PNG standard's Paeth predictor (section 9.4).
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Row `y` of the photo image: `width` RGB pixels.
void photo_row(std::uint32_t y, std::uint32_t width, std::uint32_t& noise,
               std::vector<std::uint8_t>& row) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const double u = x / 240.0, v = y / 170.0;
    const bool band = ((x / 97 + y / 61) % 7) == 0;
    for (std::uint32_t c = 0; c < 3; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double base = 128 + 90 * std::sin(u * (1 + c * 0.3) + v) * std::cos(v * 0.7 - c);
      const int grain = static_cast<int>(noise >> 30) - 2;
      const int value = static_cast<int>(base) + grain + (band ? 60 : 0);
      row[3 * x + c] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
    }
  }
}

// The zlib stream of a photo image of `width` pixels: rows are added until the stream holds
// about `size` bytes; `height` receives their number.
std::vector<std::uint8_t> zlib_photo(std::uint32_t width, std::size_t size, std::uint32_t& height) {
  z_stream stream{};
  deflateInit(&stream, Z_DEFAULT_COMPRESSION);
  std::vector<std::uint8_t> out(size + (1u << 20));
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const std::size_t stride = std::size_t{width} * 3;
  std::vector<std::uint8_t> previous(stride, 0), row(stride), filtered(stride + 1),
      candidate(stride + 1);
  std::uint32_t noise = 12345;
  height = 0;
  while (stream.total_out + stride / 2 < size) {
    photo_row(height, width, noise, row);
    std::uint64_t best_cost = UINT64_MAX;
    for (std::uint8_t type = 0; type <= 4; ++type) {
      candidate[0] = type;
      std::uint64_t cost = 0;
      for (std::size_t i = 0; i < stride; ++i) {
        const int a = i >= 3 ? row[i - 3] : 0, b = previous[i], c = i >= 3 ? previous[i - 3] : 0;
        const int predicted = type == 0   ? 0
                              : type == 1 ? a
                              : type == 2 ? b
                              : type == 3 ? (a + b) / 2
                                          : paeth(a, b, c);
        const auto residual = static_cast<std::uint8_t>(row[i] - predicted);
        candidate[i + 1] = residual;
        cost += residual < 128 ? residual : 256u - residual;
      }
      if (cost < best_cost) {
        best_cost = cost;
        filtered.swap(candidate);
      }
    }
    stream.next_in = filtered.data();
    stream.avail_in = static_cast<uInt>(filtered.size());
    deflate(&stream, Z_NO_FLUSH);
    previous.swap(row);
    ++height;
  }
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool photo = argc == 5 && std::string_view(argv[4]) == "photo";
  if (argc != 4 && !photo) {
    std::fprintf(stderr, "usage: make_png OUT SIZE CHUNK [photo]\n");
    return 2;
  }
  const std::size_t size = parse_size(argv[2]);
  const std::size_t chunk = parse_size(argv[3]);

  // Fixed cost: signature, IHDR and IEND (45 bytes), zlib header and Adler-32 (6 bytes). Each
  // stored block adds 5 bytes per 65535, each IDAT 12 bytes per `chunk`.
  std::uint32_t width = photo ? 1024 : size >= (1u << 20) ? 4096 : 32;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> stream;
  if (photo) {
    stream = zlib_photo(width, size, height);
  } else {
    const double per_byte = 1.0 + 5.0 / 65535 + 12.0 / static_cast<double>(chunk);
    const double raw = static_cast<double>(size > 51 ? size - 51 : 1) / per_byte;
    height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(raw / (width + 1) + 0.5));
    stream = zlib_stored(width, height);
  }

  std::vector<std::uint8_t> header;
  append_be32(header, width);
  append_be32(header, height);
  // Bit depth 8, greyscale or RGB, deflate, adaptive filtering, no interlace.
  header.insert(header.end(), {8, static_cast<std::uint8_t>(photo ? 2 : 0), 0, 0, 0});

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
