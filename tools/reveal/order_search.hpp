// The search for the order of a shuffled image's IDAT chunks: the one order in which their data
// forms the image's zlib stream (see order_image_data, image_data.hpp, for the rules an order
// must meet).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "png/image_layout.hpp"
#include "tools/reveal/path_turn.hpp"

namespace chunkveil {

// The work of one chunk trial besides the bytes it inflates, in bytes inflated: the copy of the
// inflate state and window that the trial starts from costs about as much as inflating this many
// bytes.
inline constexpr std::uint64_t kTrialWork = 2048;

// The whole orders a search lets fail on the stream's Adler-32 alone before it gives up (see
// SearchOptions::max_checksum_misses).
inline constexpr std::uint64_t kMaxChecksumMisses = 64;

// The memory a search keeps its rankings in by default (SearchOptions::first_tiers_memory).
inline constexpr std::size_t kFirstTiersMemory = std::size_t{32} << 20;

// The places after a place at which a chunk placed there and undone is ranked lower by default
// (SearchOptions::undone_ranked_lower).
inline constexpr std::size_t kUndoneRankedLower = 32;

// The discrepancies that placing a chunk which breaks the match rules its path has kept costs by
// default (SearchOptions::rule_break_cost).
inline constexpr std::uint64_t kRuleBreakCost = 3;

// The places a pass that reached deeper than every pass before it may back up from there by
// default (SearchOptions::deepest_leads).
inline constexpr std::size_t kDeepestLeads = 32;

// Limits and reports of one search.
struct SearchOptions {
  // The most chunk trials (one chunk's data inflated, in part or in full, from the state after
  // the chunks placed) that the search makes before it gives up; by default no bound of its own.
  std::uint64_t max_trials = std::numeric_limits<std::uint64_t>::max();
  // The most work, in bytes inflated (each trial counting kTrialWork more): the search gives up
  // with the trial that takes its work past this; 0 takes default_work_bound of the image.
  std::uint64_t max_work = 0;
  // The most whole orders that inflate to the image in full but fail the stream's Adler-32
  // (InflateState::failed_checksum) before the search gives up; at least 1. Where the data is in
  // stored blocks, every order of the chunks inflates in full, and the Adler-32 (RFC 1950) is a
  // weak check of an order: its first sum is the same for every order, and an order that swaps two
  // chunks of one size passes it whenever their bytes add up to the same sum modulo 65,521, which
  // chunks of similar content often do. A search that goes on trying such orders accepts a wrong
  // one sooner or later (on rows of noise in stored blocks, after some thousand misses); one that
  // has met few misses is rarely wrong.
  std::uint64_t max_checksum_misses = kMaxChecksumMisses;
  // The states the search keeps after the last chunks placed, so that undoing them replays
  // nothing (2 to 64); 0 keeps as many as about 2 MiB holds, at most 64. Changes only the
  // work: what a search tries, and finds, is the same.
  std::size_t recent_states = 0;
  // The memory for the rankings of the places that the search keeps across its passes, so that a
  // later pass ranks a place again only where its path is new (at most 112 bytes a place); 0 keeps
  // none. Changes only the work: what a search tries, and finds, is the same.
  std::size_t first_tiers_memory = kFirstTiersMemory;
  // For how many places after a place, on the same path, a chunk placed there and undone (no
  // order followed it within the pass's discrepancies) is ranked one lower in the first tier:
  // behind the first chunk after it that was not undone so; 0 ranks none lower. Changes which
  // chunk is tried first, not which orders can be found.
  std::size_t undone_ranked_lower = kUndoneRankedLower;
  // The discrepancies, on top of the chunks undone at its place, that placing a chunk costs whose
  // matches break a rule that the path to its place kept from its first chunk on (the longest or
  // the nearest matches, see order_search.cpp): such a chunk is wrong but where the encoder
  // breaks the rule for the first time. 0: it costs nothing more. Changes which orders a pass
  // tries, not which orders can be found.
  std::uint64_t rule_break_cost = kRuleBreakCost;
  // Whether a chunk placed and undone costs a discrepancy where no chunk could be placed after it:
  // at the next place every chunk failed, or broke the match rules by more than the budget left.
  // By default it costs none: the stream shows it wrong at its place as it shows a chunk that fails
  // there (or the rules do), and the place's next choice is the first that this evidence leaves.
  // Changes which orders a pass tries, not which orders can be found.
  bool dead_ends_cost = false;
  // Each pass ranks first, at each place of the deepest path reached so far, the chunk that path
  // placed there, as long as it follows that path; a pass that reaches deeper than every pass
  // before it ends once it backs up more than this many places from its deepest, and the next
  // pass keeps its budget. 0: neither, and each pass allows one discrepancy more. Changes which
  // orders a pass tries first, not which orders can be found.
  std::size_t deepest_leads = kDeepestLeads;
  // Where the deepest path reached so far turns worse (worst_turn over this many places on each
  // side), a pass follows it up to there and tries another chunk there first; each turn once
  // (with the same path up to it, within this many places). A wrong chunk that continues the
  // stream often leads the search hundreds of places deeper, through chunks that continue the
  // picture worse, and the deepest path is then a wrong one. 0: no turns. Changes which orders a
  // pass tries first, not which orders can be found.
  std::size_t turn_window = kTurnWindow;
  // Whether, in a stream of stored blocks, a chunk that alone holds the bytes of the block header
  // that zlib would write at some place (see pin_stored_headers) is left out of the first tier at
  // every other place: it can stand at no other place of a stream that zlib wrote so, and placed
  // elsewhere it leaves its own place without a chunk, many places on. Changes which orders a pass
  // tries first, not which orders can be found.
  bool stored_headers_pinned = true;
  // Whether, in a stream of stored blocks of unfiltered palette indices, the group that the
  // successor hints (unfiltered_successors) give the chunk placed before a place (their lag
  // before it) is ranked first there: chunks whose bytes are their pixels are joined best for all
  // at once, each to one successor. Changes which orders a pass tries first, not which orders can
  // be found.
  bool successor_hints = true;
  // Called now and then with the number of chunks placed so far (the deepest the search has
  // reached) and the total; may be empty.
  std::function<void(std::size_t placed, std::size_t total)> progress;
};

// The work bound of a search over an image of `layout` when none is given: kWorkPerImageByte
// times the image data's size, at least kMinWork and at most kMaxWork. On the development
// machine a search works through 250 MB to 1 GB a second (more where the data is stored blocks or
// long runs): the bound ends a hopeless search within about a minute, and gives the right path of
// an image of a few MiB in chunks of 2 KiB and more, and of many screenshots and icons in chunks of
// 700 bytes, room enough.
inline constexpr std::uint64_t kWorkPerImageByte = 512;
inline constexpr std::uint64_t kMinWork = std::uint64_t{8} << 30;
inline constexpr std::uint64_t kMaxWork = std::uint64_t{16} << 30;
[[nodiscard]] std::uint64_t default_work_bound(const ImageLayout& layout) noexcept;

// The chunks' distinct contents: for each, the indices of the chunks that hold it, in order.
// Groups stand in the order of their first chunk; chunks of no bytes are left out.
[[nodiscard]] std::vector<std::vector<std::size_t>> group_identical(
    const std::vector<std::span<const std::uint8_t>>& chunks);

// The group that a search takes for the stream's end: where the chunks of all groups but one
// have one size and that one group's chunk is shorter (encoders cut a stream into chunks of one
// size and a shorter last one), that group; otherwise, and with fewer than 3 groups,
// kNoShortLast.
inline constexpr std::size_t kNoShortLast = std::numeric_limits<std::size_t>::max();
[[nodiscard]] std::size_t short_last_group(const std::vector<std::span<const std::uint8_t>>& chunks,
                                           const std::vector<std::vector<std::size_t>>& groups);

// How a search ended.
struct SearchOutcome {
  enum class End {
    Found,           // `order` holds it
    NoOrder,         // the whole search space was tried: no order decodes
    OutOfTrials,     // options.max_trials reached
    OutOfWork,       // the work bound reached
    ChecksumMisses,  // options.max_checksum_misses whole orders failed on the Adler-32 alone
  };
  End end = End::NoOrder;
  // The order of the groups, first first, when Found.
  std::vector<std::size_t> order;
  // The work bound the search ran under, the trials it made, the work it did and the whole orders
  // that failed on the Adler-32 alone.
  std::uint64_t work_bound = 0;
  std::uint64_t trials = 0;
  std::uint64_t work = 0;
  std::uint64_t checksum_misses = 0;
  // The passes it made (see order_search.cpp): 1 when the first choice at each place led to the
  // order; and the discrepancies from the ranking its last pass allowed.
  std::uint64_t passes = 0;
  std::uint64_t budget = 0;
  // The passes that turned off the deepest path where its scores turn worse (see
  // SearchOptions::turn_window).
  std::uint64_t turns = 0;
  // When Found, the matches of the order's data that the search checked (the first MiB each
  // chunk inflates to), those that could be longer, and whether any could be nearer (see
  // WalkCount: counted up to the chunk that holds the first); none past 65,536 chunks.
  std::uint64_t checked_matches = 0;
  std::uint64_t extendable_matches = 0;
  bool nearer_matches = false;
};

// Searches an order of `groups` (group_identical of `chunks`) whose data decodes to `layout`'s
// image data. At a place before the last, the short_last_group is ranked only in the second
// tier, once the chunks ranked first there lead to no order. Memory: a few inflate states, the
// recent states (SearchOptions::recent_states), a checkpoint state every 64 chunks placed, a few
// bytes per chunk at each place, the rankings kept (SearchOptions::first_tiers_memory) and, for a
// search of up to 65,536 chunks, a walk of the stream's symbols (some hundred bytes) at each place
// and the first MiB a chunk placed inflates to.
[[nodiscard]] SearchOutcome search_order(const std::vector<std::span<const std::uint8_t>>& chunks,
                                         const std::vector<std::vector<std::size_t>>& groups,
                                         const ImageLayout& layout, const SearchOptions& options);

}  // namespace chunkveil
