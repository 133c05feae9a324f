// Which chunk follows which, guessed for all chunks at once where a chunk's bytes are its pixels:
// in stored blocks of unfiltered scanlines (deflate's stored blocks, RFC 1951 section 3.2.4; PNG
// filter type None, PNG standard section 9.2), the bytes that start a chunk lie one scanline's
// length below the bytes that end the chunk before it (or, in chunks shorter than a scanline, below
// those of a chunk a few places before it), whatever the place of the two, and how well they match
// is known without inflating anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace chunkveil {

inline constexpr std::size_t kNoSuccessor = std::numeric_limits<std::size_t>::max();

// The most groups whose successors are guessed, and the most bytes compared to cost their pairs:
// the assignment takes time cubic in the groups (a few hundred million steps at most), the costs
// their square times a scanline.
inline constexpr std::size_t kMostHintedGroups = 1024;
inline constexpr std::uint64_t kMostHintCompares = std::uint64_t{1} << 30;

// The assignment of least cost (the Hungarian method, Kuhn 1955, with potentials, O(n^3)): for
// each row of the n x n `costs` (row-major, costs[i * n + j] the cost of giving row i column j),
// its column, each column given to one row. Costs at or over kForbidden are never chosen where an
// assignment without them exists. Empty for n == 0.
inline constexpr std::int64_t kForbidden = std::int64_t{1} << 40;
[[nodiscard]] std::vector<std::size_t> least_cost_assignment(std::span<const std::int64_t> costs,
                                                             std::size_t n);

// `bytes` without the stored blocks' headers of `block_length` bytes that they hold whole, each as
// zlib writes it (stored_header, of a last block or another); none (nullopt) where they hold no
// such header, and `bytes` are the data themselves. Every five such bytes are taken for a header,
// wherever they stand.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> without_stored_headers(
    std::span<const std::uint8_t> bytes, std::uint16_t block_length);

// The work of least_cost_assignment counted for each of n^3 steps of n nodes, in bytes inflated
// (see SearchOptions::max_work): an upper bound, about a nanosecond a step on the development
// machine, where a search inflates one to four bytes a nanosecond.
inline constexpr std::uint64_t kAssignmentWork = 1;

// The chunks' successors at a distance, as unfiltered_successors guesses them.
struct SuccessorHints {
  // How many places after a group its successor stands: 1 where the chunks hold a scanline or
  // more, more where they are shorter; 0 for no hints.
  std::size_t lag = 0;
  // For each group, the group `lag` places after it, or kNoSuccessor for none.
  std::vector<std::size_t> successor;
};

// The successors of the groups (the distinct chunk contents, `groups` of `chunks`) as far as the
// chunks' bytes tell: none (lag 0) unless the stream is stored blocks of unfiltered scanlines of
// `row_length` bytes (the filter byte included) as far as group `first` shows (its blocks stored,
// every scanline it starts of filter type None), there are 3 to kMostHintedGroups groups, their
// pairs take at most kMostHintCompares bytes compared, and either every group but `tail`
// (kNoSuccessor: none is known) holds at least `row_length` bytes, or every group but `tail`
// holds as many bytes as `first`, fewer than `row_length`, and the lag below is less than the
// number of groups.
//
// Each byte lies one scanline below the byte `row_length` before it. Where the chunks hold a
// scanline or more, a chunk's first scanline of bytes lies below the end of the chunk before it
// (lag 1); where they hold L < row_length bytes, its bytes lie below those of the chunks q and
// q + 1 places before it (q = row_length / L), and the hints take the larger of the two parts
// (lag q or q + 1). The cost of a pair is the number of those bytes that differ from the bytes
// above them (the headers of stored blocks of the first block's size taken out of every chunk:
// one inside would shift the bytes after it); each group is given one successor and one
// predecessor at the lag, as the assignment of least cost (least_cost_assignment), but `first` no
// predecessor, `tail`, where known, no successor, and `lag` groups each no predecessor and no
// successor: the ends of the lag's interleaved chains. `work` grows by the bytes compared and
// kAssignmentWork for each step of the assignment (the groups and the chains' ends, cubed).
[[nodiscard]] SuccessorHints unfiltered_successors(
    const std::vector<std::span<const std::uint8_t>>& chunks,
    const std::vector<std::vector<std::size_t>>& groups, std::size_t first, std::size_t tail,
    std::uint64_t row_length, std::uint64_t& work);

}  // namespace chunkveil
