#include "tools/reveal/stored_headers.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tests/support/zlib_stream.hpp"
#include "tools/reveal/order_search.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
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
struct Shuffled {
  std::vector<Bytes> data;
  std::vector<std::size_t> place;  // of each chunk (each its own group)
  std::vector<std::span<const std::uint8_t>> chunks;
  std::vector<std::vector<std::size_t>> groups;
  std::size_t first = 0;  // the group at place 0
  std::size_t tail = kNoShortLast;

  Shuffled(const Bytes& stream, std::size_t size, std::uint32_t seed) {
    std::vector<Bytes> cut;
    for (std::size_t at = 0; at < stream.size(); at += size)
      cut.emplace_back(
          stream.begin() + static_cast<std::ptrdiff_t>(at),
          stream.begin() + static_cast<std::ptrdiff_t>(std::min(at + size, stream.size())));
    std::vector<std::size_t> order(cut.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    for (const std::size_t at : order) {
      data.push_back(cut[at]);
      place.push_back(at);
    }
    chunks.assign(data.begin(), data.end());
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

// zlib's stored blocks of noise, cut into chunks of several sizes (where a header falls across two
// chunks, both are pinned) and handed over shuffled: every chunk that holds a header's byte is
// pinned to its place, and no other. zlib ends a stream with the last of its data, or with an
// empty block after it.
TEST(StoredHeaders, PinTheChunksThatHoldThemToTheirPlaces) {
  for (const std::size_t image_bytes : {std::size_t{400000}, std::size_t{300000}}) {
    const Bytes raw = noise(image_bytes, 1);
    const Bytes stream = zlib_stream(raw, {.level = Z_NO_COMPRESSION});
    const std::vector<std::size_t> headers = later_headers(stream);
    ASSERT_GE(headers.size(), 4u);
    const bool empty_last =
        stream.at(headers.back() + 1) == 0 && stream.at(headers.back() + 2) == 0;
    SCOPED_TRACE(empty_last ? "an empty last block" : "the last block holds data");
    // And a size near 700 at which a header falls across two chunks.
    std::size_t across = 700;
    while (std::none_of(headers.begin(), headers.end(), [&](std::size_t header) {
      return header % across > across - kHeaderBytes;
    }))
      ++across;
    for (const std::size_t size : {std::size_t{65536}, std::size_t{8192}, std::size_t{2048},
                                   std::size_t{700}, across, std::size_t{256}, std::size_t{64}}) {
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

// Where the chunks or the stream have another form than zlib's stored streams cut into chunks of
// one size, nothing is pinned.
TEST(StoredHeaders, PinNothingWhereTheStreamIsNotZlibsStoredForm) {
  const Bytes raw = noise(200000, 2);
  const Bytes stored = zlib_stream(raw, {.level = Z_NO_COMPRESSION});
  // Two blocks of other sizes than the first's, then the rest.
  Bytes uneven = {0x78, 0x01};
  std::size_t at = 0;
  for (const std::size_t length : {std::size_t{1000}, std::size_t{3000}, raw.size() - 4000}) {
    const bool final = at + length == raw.size();
    const auto len = static_cast<std::uint16_t>(length), nlen = static_cast<std::uint16_t>(~len);
    uneven.insert(uneven.end(),
                  {static_cast<std::uint8_t>(final ? 1 : 0), static_cast<std::uint8_t>(len & 0xFF),
                   static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(nlen & 0xFF),
                   static_cast<std::uint8_t>(nlen >> 8)});
    uneven.insert(uneven.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                  raw.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  const std::uint32_t adler = static_cast<std::uint32_t>(
      ::adler32(::adler32(0, nullptr, 0), raw.data(), static_cast<uInt>(raw.size())));
  for (int shift = 24; shift >= 0; shift -= 8)
    uneven.push_back(static_cast<std::uint8_t>(adler >> shift));
  ASSERT_EQ(uneven.size(), raw.size() + 2 + 3 * kHeaderBytes + 4);
  struct Case {
    const char* name;
    Bytes stream;
    std::uint64_t image_bytes;
  };
  const std::vector<Case> cases = {
      {"codes", zlib_stream(raw, {.level = 6}), raw.size()},
      {"blocks_of_other_sizes", uneven, raw.size()},
      {"an_image_of_another_size", stored, raw.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Shuffled(c.stream, 4096, 3).pins(c.image_bytes), std::vector<std::size_t>{});
  }
  // Chunks of two sizes.
  Shuffled two_sizes(stored, 4096, 4);
  for (std::size_t i = 0; i < two_sizes.data.size(); ++i)
    if (two_sizes.place[i] == 5)
      two_sizes.data[i].pop_back();
  two_sizes.chunks.assign(two_sizes.data.begin(), two_sizes.data.end());
  EXPECT_EQ(pin_stored_headers(two_sizes.chunks, two_sizes.groups, two_sizes.first,
                               short_last_group(two_sizes.chunks, two_sizes.groups), raw.size())
                .places,
            std::vector<std::size_t>{});
}

// The looks at the chunks' bytes are the work: one for each group and header, and where they would
// pass the limit given, nothing is pinned.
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
  ASSERT_FALSE(all.places.empty());
  // Each header but the first is looked for once, in the one place it falls in (1,024 bytes hold
  // no header across two of them here).
  EXPECT_EQ(all.looks, (headers)*shuffled.groups.size());
  EXPECT_EQ(pin(all.looks).places, all.places);
  const StoredPins short_of = pin(all.looks - 1);
  EXPECT_TRUE(short_of.places.empty());
  EXPECT_LE(short_of.looks, all.looks - 1);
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
  shuffled.chunks.assign(shuffled.data.begin(), shuffled.data.end());
  EXPECT_EQ(shuffled.pins(raw.size()), expected);
}

}  // namespace
}  // namespace chunkveil
