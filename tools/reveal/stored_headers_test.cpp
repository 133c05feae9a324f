#include "tools/reveal/stored_headers.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tests/support/shuffled_chunks.hpp"
#include "tests/support/zlib_stream.hpp"
#include "tools/reveal/order_search.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::stored_zlib_stream;
using chunkveil_testing::zlib_stream;

constexpr std::size_t kHeaderBytes = 5;

Bytes noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (std::uint8_t& byte : out)
    byte = static_cast<std::uint8_t>(random());
  return out;
}

// The stream offsets of the stored blocks' headers after the first, read from the stream itself:
// each header's LEN leads to the next (RFC 1951, section 3.2.4).
std::vector<std::size_t> later_headers(const Bytes& stream) {
  std::vector<std::size_t> out;
  for (std::size_t at = 2;;) {
    const bool final = (stream.at(at) & 1) != 0;
    const std::size_t length = stream.at(at + 1) | std::size_t{stream.at(at + 2)} << 8;
    at += kHeaderBytes + length;
    if (final)
      return out;
    out.push_back(at);
  }
}

// A stream cut into chunks of `size` bytes and a shorter last one, handed over shuffled, with the
// groups a search would make of them.
struct Shuffled : chunkveil_testing::ShuffledChunks {
  std::vector<std::vector<std::size_t>> groups;
  std::size_t first = 0;  // the group at place 0
  std::size_t tail = kNoShortLast;

  Shuffled(const Bytes& stream, std::size_t size, std::uint32_t seed)
      : ShuffledChunks(chunkveil_testing::shuffle_chunks(
            chunkveil_testing::cut_into_chunks(stream, size), seed)) {
    groups = group_identical(chunks);
    for (std::size_t g = 0; g < groups.size(); ++g)
      if (place[groups[g].front()] == 0)
        first = g;
    tail = short_last_group(chunks, groups);
  }

  std::vector<std::size_t> pins(std::uint64_t image_bytes) const {
    return pin_stored_headers(chunks, groups, first, tail, image_bytes).places;
  }

  // The pins the headers at `headers` of `stream` give: at each place but the first and the last,
  // the chunk that holds the header's bytes there, if no other chunk of the place's size holds
  // them at the same offset.
  std::vector<std::size_t> expected(const Bytes& stream, const std::vector<std::size_t>& headers,
                                    std::size_t size) const {
    std::vector<std::size_t> out(groups.size(), kNotPinned);
    const std::size_t last = data.size() - 1;
    for (const std::size_t header : headers) {
      for (std::size_t at = header; at < header + kHeaderBytes; at = (at / size + 1) * size) {
        const std::size_t here = at / size, offset = at % size;
        const std::size_t end = std::min(header + kHeaderBytes, (here + 1) * size);
        const std::span<const std::uint8_t> bytes(stream.data() + at, end - at);
        std::vector<std::size_t> holders;
        for (std::size_t g = 0; g < groups.size(); ++g) {
          const Bytes& chunk = data[groups[g].front()];
          if (chunk.size() == size &&
              std::equal(bytes.begin(), bytes.end(),
                         chunk.begin() + static_cast<std::ptrdiff_t>(offset)))
            holders.push_back(g);
        }
        if (here != 0 && here != last && holders.size() == 1)
          out[holders.front()] = here;
      }
    }
    return out;
  }
};

// Stored blocks of noise, cut into chunks of several sizes (where a header falls across two chunks,
// both are pinned) and handed over shuffled: every chunk that holds a header's byte is pinned to
// its place, and no other. zlib ends a stream with the last of its data, or with an empty block
// after it; and a stream of blocks of other lengths is followed by the lengths its headers give.
TEST(StoredHeaders, PinTheChunksThatHoldThemToTheirPlaces) {
  const Bytes noise_400k = noise(400000, 1), noise_300k = noise(300000, 1);
  const struct {
    const char* name;
    const Bytes& raw;
    Bytes stream;
    bool zlib;
  } cases[] = {
      {"zlib, the last block holds data", noise_400k,
       zlib_stream(noise_400k, {.level = Z_NO_COMPRESSION}), true},
      {"zlib, an empty last block", noise_300k,
       zlib_stream(noise_300k, {.level = Z_NO_COMPRESSION}), true},
      {"blocks of other lengths", noise_300k,
       stored_zlib_stream(noise_300k, {33553, 33351, 33755, 1000, 64000, 33553, 40000}), false},
  };
  for (const auto& [name, raw, stream, zlib] : cases) {
    SCOPED_TRACE(name);
    const std::vector<std::size_t> headers = later_headers(stream);
    ASSERT_GE(headers.size(), 4u);
    // And a size near 700 at which a header falls across two chunks. (Only zlib's lengths are
    // looked for across two chunks: the length before, or the rest.)
    std::size_t across = 700;
    while (std::none_of(headers.begin(), headers.end(), [&](std::size_t header) {
      return header % across > across - kHeaderBytes;
    }))
      ++across;
    std::vector<std::size_t> sizes = {65536, 8192, 2048, 700, 256, 64};
    if (zlib)
      sizes.push_back(across);
    for (const std::size_t size : sizes) {
      SCOPED_TRACE("chunks of " + std::to_string(size) + " bytes");
      const Shuffled shuffled(stream, size, static_cast<std::uint32_t>(size));
      const std::vector<std::size_t> pins = shuffled.pins(raw.size());
      EXPECT_EQ(pins, shuffled.expected(stream, headers, size));
      EXPECT_GE(std::count_if(pins.begin(), pins.end(),
                              [](std::size_t place) { return place != kNotPinned; }),
                3);
    }
  }
}

// Where the chunks or the stream have another form than stored blocks cut into chunks of one size,
// nothing is pinned; and the headers are followed only as far as they agree with the image's size.
TEST(StoredHeaders, PinNothingWhereTheStreamIsNotStoredBlocks) {
  const Bytes raw = noise(200000, 2);
  const Bytes stored = zlib_stream(raw, {.level = Z_NO_COMPRESSION});
  // zlib keeps noise of all 256 levels in stored blocks at every level; noise of 4 levels it codes.
  Bytes low_noise = raw;
  for (std::uint8_t& byte : low_noise)
    byte &= 3;
  const Bytes coded = zlib_stream(low_noise, {.level = 6});
  ASSERT_GT(coded.size(), 8000u);
  EXPECT_EQ(Shuffled(coded, 4000, 3).pins(raw.size()), std::vector<std::size_t>{});
  // Chunks of two sizes.
  Shuffled two_sizes(stored, 4096, 4);
  for (std::size_t i = 0; i < two_sizes.data.size(); ++i)
    if (two_sizes.place[i] == 5)
      two_sizes.data[i].pop_back();
  two_sizes.view_data();
  EXPECT_EQ(pin_stored_headers(two_sizes.chunks, two_sizes.groups, two_sizes.first,
                               short_last_group(two_sizes.chunks, two_sizes.groups), raw.size())
                .places,
            std::vector<std::size_t>{});
  // An image of a byte more or less than the blocks hold: the last block's header, which holds the
  // rest, is no header that could stand there, and only those before it are pinned. (In chunks of
  // 4,000 bytes no header falls across two.)
  std::vector<std::size_t> headers = later_headers(stored);
  const Shuffled shuffled(stored, 4000, 5);
  const std::vector<std::size_t> all = shuffled.expected(stored, headers, 4000);
  headers.pop_back();
  const std::vector<std::size_t> all_but_last = shuffled.expected(stored, headers, 4000);
  ASSERT_NE(all, all_but_last);
  EXPECT_EQ(shuffled.pins(raw.size()), all);
  EXPECT_EQ(shuffled.pins(raw.size() - 1), all_but_last);
  EXPECT_EQ(shuffled.pins(raw.size() + 1), all_but_last);
}

// Stored streams of every shape, each cut and shuffled: blocks of one length with some of other
// lengths, chunks of any size (some of the blocks' length and a header's, so that the headers fall
// at one offset of their places), data of noise, of three levels or of zeros, with and without an
// empty last block. Every chunk pinned stands at the place it is pinned to.
TEST(StoredHeaders, EveryPinIsRight) {
  std::mt19937 random(12345);
  std::size_t pinned = 0;
  for (int round = 0; round < 400; ++round) {
    const std::size_t image_bytes = 1 + random() % 200000;
    const auto levels = std::array<std::uint32_t, 3>{256, 3, 1}[random() % 3];
    Bytes raw(image_bytes);
    for (std::uint8_t& byte : raw)
      byte = static_cast<std::uint8_t>(random() % levels);
    const std::size_t common = 1 + random() % 65535;
    std::vector<std::size_t> lengths;
    for (std::size_t at = 0; at < image_bytes;) {
      const std::size_t length = std::min<std::size_t>(
          random() % 4 == 0 ? 1 + random() % 65535 : common, image_bytes - at);
      at += length;
      if (at < image_bytes)
        lengths.push_back(length);
    }
    Bytes stream = stored_zlib_stream(raw, lengths);
    if (random() % 2 == 0) {
      // The last block's data in a block of its own, then an empty last block.
      const std::size_t last =
          stream.size() - 4 -
          (image_bytes - std::accumulate(lengths.begin(), lengths.end(), std::size_t{0})) -
          kHeaderBytes;
      stream[last] = 0;
      const Bytes empty = {1, 0, 0, 0xFF, 0xFF};
      stream.insert(stream.end() - 4, empty.begin(), empty.end());
    }
    const std::size_t size = random() % 4 == 0 ? common + kHeaderBytes : 7 + random() % 20000;
    const Shuffled shuffled(stream, size, static_cast<std::uint32_t>(random()));
    const std::vector<std::size_t> pins = shuffled.pins(image_bytes);
    for (std::size_t g = 0; g < pins.size(); ++g) {
      if (pins[g] == kNotPinned)
        continue;
      ++pinned;
      ASSERT_EQ(shuffled.groups[g].size(), 1u);
      EXPECT_EQ(pins[g], shuffled.place[shuffled.groups[g].front()])
          << "round " << round << ", chunks of " << size << " bytes";
    }
  }
  EXPECT_GT(pinned, 500u);
}

// The looks at the chunks' bytes are the work: at least one for each group and header, and no
// more than the limit given, where the headers are followed only as far as it allows.
TEST(StoredHeaders, StopAtTheLooksGiven) {
  const Bytes raw = noise(400000, 7);
  const Bytes stream = zlib_stream(raw, {.level = Z_NO_COMPRESSION});
  const std::size_t headers = later_headers(stream).size();
  const Shuffled shuffled(stream, 1024, 8);
  const auto pin = [&](std::uint64_t most_looks) {
    return pin_stored_headers(shuffled.chunks, shuffled.groups, shuffled.first, shuffled.tail,
                              raw.size(), most_looks);
  };
  const StoredPins all = pin(std::numeric_limits<std::uint64_t>::max());
  ASSERT_EQ(all.places, shuffled.expected(stream, later_headers(stream), 1024));
  EXPECT_GE(all.looks, headers * shuffled.groups.size());
  EXPECT_EQ(pin(all.looks).places, all.places);
  const StoredPins short_of = pin(all.looks - 1);
  EXPECT_NE(short_of.places, all.places);
  EXPECT_LE(short_of.looks, all.looks - 1);
  EXPECT_EQ(pin(0).looks, 0u);
}

// A header's bytes that another chunk holds at the same offset could stand in either place:
// neither chunk is pinned, and every other header still pins its own.
TEST(StoredHeaders, AHeaderThatTwoChunksHoldPinsNeither) {
  const Bytes raw = noise(300000, 5);
  const Bytes stream = zlib_stream(raw, {.level = Z_NO_COMPRESSION});
  const std::vector<std::size_t> headers = later_headers(stream);
  constexpr std::size_t kSize = 1000;
  const std::size_t header = headers.at(1);
  ASSERT_LE(header % kSize, kSize - kHeaderBytes);
  Shuffled shuffled(stream, kSize, 6);
  std::vector<std::size_t> expected = shuffled.expected(stream, headers, kSize);
  const std::size_t holder = header / kSize;
  for (std::size_t i = 0; i < shuffled.data.size(); ++i) {
    if (shuffled.place[i] == holder + 2) {
      // A chunk two places on takes the header's bytes at the header's offset.
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(header), kHeaderBytes,
                  shuffled.data[i].begin() + static_cast<std::ptrdiff_t>(header % kSize));
    }
  }
  for (std::size_t g = 0; g < shuffled.groups.size(); ++g)
    if (shuffled.place[shuffled.groups[g].front()] == holder)
      expected[g] = kNotPinned;
  shuffled.view_data();
  EXPECT_EQ(shuffled.pins(raw.size()), expected);
}

}  // namespace
}  // namespace chunkveil
