// The block headers of a zlib stream of stored blocks cut into chunks of one size: where zlib puts
// them, and the chunks that alone can hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace chunkveil {

// A group that holds no stored block's header at a place of its own (see pin_stored_headers).
inline constexpr std::size_t kNotPinned = std::numeric_limits<std::size_t>::max();

// The places that the stored blocks' headers pin groups to, for chunks whose groups (see
// group_identical) all have one size but `tail`, the stream's last (kNoShortLast: none), and
// whose group `first` starts the stream: a zlib header (RFC 1950), then a stored block (RFC 1951,
// section 3.2.4) of some LEN bytes. zlib writes the data of a stored stream in blocks of one size
// (deflate.c, deflate_stored; 33,566 bytes in ImageMagick's and Pillow's files) and the rest in
// the last block, or in a block of its own before an empty last one; each header starts a byte (0,
// or 1 for the last block), then LEN and its complement, least significant byte first. So the
// headers stand at known offsets of the stream, and their bytes are known: where a single group of
// one chunk holds a header's bytes at the offsets of the place it falls in (each of the two groups,
// where it falls across two places), that group can stand at no other place of such a stream.
// Neither the first place nor the tail's is pinned. Gives for each group its place, or
// kNotPinned; none when the chunks do not have that form, or some header's bytes are in no chunk
// (the stream was written otherwise). `image_bytes` is the size of the image data
// (ImageLayout::total_bytes()).
//
// The work is a look at every group's bytes for each header: where it would look more than
// `most_looks` times (a stream of many small blocks in many chunks), it stops and pins none.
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
