// The block headers of a zlib stream of stored blocks cut into chunks of one size: where zlib puts
// them, and the chunks that alone can hold them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace chunkveil {

// The zlib header's bytes, CMF and FLG (RFC 1950, section 2.2; PNG allows no preset dictionary),
// and a stored block's header's as zlib writes it (RFC 1951, section 3.2.4).
inline constexpr std::size_t kZlibHeader = 2;
inline constexpr std::size_t kStoredHeader = 5;
using StoredHeader = std::array<std::uint8_t, kStoredHeader>;

// The header zlib writes for a stored block of `length` bytes (less than 65,536): a byte of its
// own, 1 for the last block and 0 for the others, then LEN and NLEN, its complement, least
// significant byte first.
[[nodiscard]] StoredHeader stored_header(std::uint64_t length, bool last);
// Whether `bytes` are such a header (of any length).
[[nodiscard]] bool is_stored_header(std::span<const std::uint8_t, kStoredHeader> bytes);
// The block length, LEN, that header `bytes` give.
[[nodiscard]] std::uint64_t stored_length(std::span<const std::uint8_t, kStoredHeader> bytes);

// A group that holds no stored block's header at a place of its own (see pin_stored_headers).
inline constexpr std::size_t kNotPinned = std::numeric_limits<std::size_t>::max();

// The places that the stored blocks' headers pin groups to, for chunks whose groups (see
// group_identical) all have one size but `tail`, the stream's last (kNoShortLast: none), and
// whose group `first` starts the stream: a zlib header (RFC 1950), then a stored block (RFC 1951,
// section 3.2.4). Each stored block's header gives the offset of the next one, and zlib writes
// each on a byte of its own (0, or 1 for the last block), then LEN and its complement, least
// significant byte first; it writes a stored stream in blocks of one length for each image
// (deflate.c, deflate_stored; 32,784 to 37,807 bytes in ImageMagick's and Pillow's files, a few of
// them in pairs of other lengths) and the rest in the last block, or in one before an empty last
// block. So the headers are followed from the first, each looked for where the one before it
// says, among the chunks that can stand at that place (the first chunk only at the first, a chunk
// pinned only at its place): the stored headers that could stand there (of the data left at most,
// of all of it if last), which the right chunk holds and every chunk that holds one must agree on;
// or, where a header falls across two places, the bytes of one of zlib's lengths (the one before,
// or the rest) while every block so far held the first one's length. Where one group of one chunk
// holds the header's bytes at its place (each of the two groups, where it falls across two
// places), that group can stand at no other place of such a stream. Neither the first place nor
// the tail's is pinned. The headers are followed as far as they are found so. Gives for each group
// its place, or kNotPinned; none when the chunks do not have that form. `image_bytes` is the size
// of the image data (ImageLayout::total_bytes()).
//
// The work is a look at every group's bytes for each header and length looked for: where it would
// look more than `most_looks` times (a stream of many small blocks in many chunks), it stops
// following them.
struct StoredPins {
  std::vector<std::size_t> places;  // for each group; empty: none pinned
  std::uint64_t looks = 0;          // the groups' bytes looked at, once for each header
};
[[nodiscard]] StoredPins pin_stored_headers(
    const std::vector<std::span<const std::uint8_t>>& chunks,
    const std::vector<std::vector<std::size_t>>& groups, std::size_t first, std::size_t tail,
    std::uint64_t image_bytes,
    std::uint64_t most_looks = std::numeric_limits<std::uint64_t>::max());

}  // namespace chunkveil
