#include "tools/reveal/order_search.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/byte_order.hpp"
#include "png/image_layout.hpp"
#include "png/palette_levels.hpp"
#include "tests/support/expect_error.hpp"
#include "tests/support/fixed_deflate.hpp"
#include "tests/support/made_image.hpp"
#include "tests/support/shuffled_chunks.hpp"
#include "tests/support/zlib_stream.hpp"
#include "tools/reveal/image_data.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::cut_into_chunks;
using chunkveil_testing::shuffle_chunks;
using Shuffled = chunkveil_testing::ShuffledChunks;

// An 8-bit grey image of `width` by `height` pixels whose rows (filter type 0) are given by
// `row_value(y, x)`, compressed by zlib at `level` and cut into chunks of `chunk_size` bytes.
struct CutImage {
  ImageLayout layout;
  std::vector<Bytes> chunks;
};

// The image data of such an image: each row's filter-type byte (0) and bytes.
template <typename RowValue>
Bytes raw_rows(std::uint32_t width, std::uint32_t height, RowValue row_value) {
  Bytes raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < width; ++x)
      raw.push_back(row_value(y, x));
  }
  return raw;
}

// The layout of an 8-bit image of `width` by `height` pixels of colour type `colour` (0 grey, 3
// palette indices), not interlaced.
ImageLayout layout_of(std::uint32_t width, std::uint32_t height, std::uint8_t colour = 0) {
  std::array<std::uint8_t, 13> header{};
  store_be32(width, std::span(header).subspan<0, 4>());
  store_be32(height, std::span(header).subspan<4, 4>());
  header[8] = 8;
  header[9] = colour;
  return *ImageLayout::of_header(header);
}

// The layout of an 8-bit grey image of `width` by `height` pixels, not interlaced.
ImageLayout grey_layout(std::uint32_t width, std::uint32_t height) {
  return layout_of(width, height);
}

template <typename RowValue>
CutImage cut_image(std::uint32_t width, std::uint32_t height, std::size_t chunk_size,
                   RowValue row_value, int level = 9) {
  const Bytes raw = raw_rows(width, height, row_value);
  uLongf compressed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes stream(compressed_size);
  EXPECT_EQ(
      compress2(stream.data(), &compressed_size, raw.data(), static_cast<uLong>(raw.size()), level),
      Z_OK);
  stream.resize(compressed_size);
  return {grey_layout(width, height), cut_into_chunks(stream, chunk_size)};
}

// A square image of `size` pixels a side.
template <typename RowValue>
CutImage cut_image(std::uint32_t size, std::size_t chunk_size, RowValue row_value, int level = 9) {
  return cut_image(size, size, chunk_size, row_value, level);
}

// A grainy picture: a gradient with noise of a few levels.
CutImage grainy_image() {
  std::mt19937 random(7);
  return cut_image(48, 100, [&](std::uint32_t y, std::uint32_t x) {
    return static_cast<std::uint8_t>(x * 2 + y + random() % 4);
  });
}

// The chunks of `image` in an order shuffled by `seed`, and where each one stood.
Shuffled shuffled(const CutImage& image, std::uint32_t seed) {
  return shuffle_chunks(image.chunks, seed);
}

// A drawing of squares and lines.
std::uint8_t squares_and_lines(std::uint32_t y, std::uint32_t x) {
  return static_cast<std::uint8_t>(x % 16 == 0 || y % 12 == 0 ? 20 : ((x / 8 + y / 8) % 3) * 90);
}

// The order found must put every chunk back where it stood.
void expect_restored(const Shuffled& shuffled,
                     const std::expected<std::vector<std::size_t>, IoError>& order) {
  ASSERT_TRUE(order.has_value()) << order.error().message;
  for (std::size_t place = 0; place < order->size(); ++place)
    EXPECT_EQ(shuffled.place[(*order)[place]], place);
}

// A search of `image` shuffled with `seed`, under `options`: its input, groups and outcome.
struct ShuffledSearch {
  Shuffled input;
  std::vector<std::vector<std::size_t>> groups;
  SearchOutcome outcome;
};

ShuffledSearch search_shuffled(const CutImage& image, std::uint32_t seed,
                               const SearchOptions& options = {}) {
  ShuffledSearch search{shuffled(image, seed), {}, {}};
  search.groups = group_identical(search.input.chunks);
  search.outcome = search_order(search.input.chunks, search.groups, image.layout, options);
  return search;
}

// The order `search` found (of `image`) must put back at each place the data that stood there
// (chunks of identical data are interchangeable).
void expect_found_in_order(const CutImage& image, const ShuffledSearch& search) {
  ASSERT_EQ(search.outcome.end, SearchOutcome::End::Found);
  ASSERT_EQ(search.outcome.order.size(), image.chunks.size());
  std::vector<std::size_t> used(search.groups.size(), 0);
  for (std::size_t place = 0; place < search.outcome.order.size(); ++place) {
    const std::size_t g = search.outcome.order[place];
    EXPECT_TRUE(
        std::ranges::equal(search.input.chunks[search.groups[g][used[g]++]], image.chunks[place]))
        << "place " << place;
  }
}

// For `image` shuffled with seeds 1 to 3: the search finds the order, and with `option` off the
// orders it reaches decode in full but fail the Adler-32, until it gives up at their limit.
void expect_found_only_with(const CutImage& image, bool SearchOptions::*option) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    expect_found_in_order(image, search_shuffled(image, seed));
    SearchOptions off;
    off.*option = false;
    EXPECT_EQ(search_shuffled(image, seed, off).outcome.end, SearchOutcome::End::ChecksumMisses);
  }
}

// The group taken for the stream's end: the one group shorter than all the others, which share
// one size. Each case gives the sizes of its groups' chunks, in group order.
TEST(ShortLastGroup, IsTheOneShorterThanAllOthersOfOneSize) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {"short_last", {8, 8, 8, 3}, 3},
      {"short_in_the_middle", {8, 3, 8, 8}, 1},
      {"short_first", {3, 8, 8, 8}, 0},
      {"short_first_of_three", {3, 8, 8}, 0},
      {"all_of_one_size", {8, 8, 8, 8}, kNoShortLast},
      {"two_short", {8, 8, 3, 3}, kNoShortLast},
      {"two_short_sizes", {8, 8, 3, 2}, kNoShortLast},
      {"one_longer", {8, 8, 9, 8}, kNoShortLast},
      {"first_longer", {9, 8, 8, 8}, kNoShortLast},
      {"two_groups", {8, 3}, kNoShortLast},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> data;
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
      data.push_back(Bytes(c.sizes[i], static_cast<std::uint8_t>(i)));
    std::vector<std::span<const std::uint8_t>> chunks(data.begin(), data.end());
    const auto groups = group_identical(chunks);
    ASSERT_EQ(groups.size(), c.sizes.size());
    EXPECT_EQ(short_last_group(chunks, groups), c.expected);
  }
}

// A short chunk that is not the stream's last is still put in its place, first or in the middle:
// the second tier offers it there.
TEST(ShortLastGroup, AShortChunkThatIsNotLastIsStillPlaced) {
  const CutImage image = grainy_image();
  Bytes stream;
  for (const Bytes& chunk : image.chunks)
    stream.insert(stream.end(), chunk.begin(), chunk.end());
  const std::size_t rest = stream.size() % 100;
  ASSERT_NE(rest, 0u);
  for (const std::size_t short_at : {std::size_t{0}, std::size_t{3}}) {
    SCOPED_TRACE("the short chunk at place " + std::to_string(short_at));
    CutImage recut{image.layout, {}};
    for (std::size_t at = 0, i = 0; at < stream.size(); ++i) {
      const std::size_t n = i == short_at ? rest : 100;
      recut.chunks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                stream.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    }
    const Shuffled input = shuffled(recut, 5);
    ASSERT_NE(short_last_group(input.chunks, group_identical(input.chunks)), kNoShortLast);
    expect_restored(input, order_image_data(input.chunks, recut.layout));
  }
}

// Both bounds hold exactly: a search that needs T trials and W work succeeds with max_trials T and
// max_work W, and gives up with one less of either, with the bound's message.
TEST(SearchBounds, HoldAtTheExactWorkAndTrialsARestoreNeeds) {
  const CutImage image = grainy_image();
  const Shuffled input = shuffled(image, 3);
  const auto groups = group_identical(input.chunks);
  const SearchOutcome free_run = search_order(input.chunks, groups, image.layout, {});
  ASSERT_EQ(free_run.end, SearchOutcome::End::Found);
  ASSERT_GT(free_run.trials, 1u);

  SearchOptions exact;
  exact.max_trials = free_run.trials;
  exact.max_work = free_run.work;
  expect_restored(input, order_image_data(input.chunks, image.layout, exact));

  SearchOptions short_of_trials = exact;
  short_of_trials.max_trials = free_run.trials - 1;
  chunkveil_testing::expect_error(
      order_image_data(input.chunks, image.layout, short_of_trials), ErrorKind::InvalidData,
      "No order of the " + std::to_string(input.chunks.size()) + " IDAT chunks found within " +
          std::to_string(free_run.trials - 1) + " chunk trials");

  SearchOptions short_of_work = exact;
  short_of_work.max_work = free_run.work - 1;
  chunkveil_testing::expect_error(order_image_data(input.chunks, image.layout, short_of_work),
                                  ErrorKind::InvalidData,
                                  "No order of the " + std::to_string(input.chunks.size()) +
                                      " IDAT chunks found within the search's bound of " +
                                      std::to_string(free_run.work - 1) + " inflated bytes");
}

// In stored blocks every order of the chunks inflates in full, and only the stream's Adler-32 tells
// a wrong one: the search gives up once max_checksum_misses whole orders have failed on it alone,
// with its message, rather than go on until a wrong one passes. Rows of noise, 65 bytes each, in
// chunks of a row, so that every chunk but the first and the last may stand anywhere between
// them: with no limit, the search of 12 rows accepts a wrong order after some thousand misses.
TEST(SearchBounds, WholeOrdersThatFailOnlyTheAdler32AreLimited) {
  const auto noise_rows = [](std::uint32_t rows, std::uint32_t seed) {
    std::mt19937 random(seed);
    return cut_image(
        64, rows, 65,
        [&](std::uint32_t, std::uint32_t) { return static_cast<std::uint8_t>(random()); }, 0);
  };
  const CutImage image = noise_rows(8, 5);
  const Shuffled input = shuffled(image, 2);
  const auto groups = group_identical(input.chunks);
  for (const std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{3}}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    SearchOptions options;
    options.max_checksum_misses = limit;
    const SearchOutcome outcome = search_order(input.chunks, groups, image.layout, options);
    EXPECT_EQ(outcome.end, SearchOutcome::End::ChecksumMisses);
    EXPECT_EQ(outcome.checksum_misses, limit);
    chunkveil_testing::expect_error(
        order_image_data(input.chunks, image.layout, options), ErrorKind::InvalidData,
        "No order of the " + std::to_string(input.chunks.size()) + " IDAT chunks found within " +
            std::to_string(limit) + " orders that decode in full but fail the Adler-32 check");
  }
  SearchOptions unlimited;
  unlimited.max_checksum_misses = UINT64_MAX;
  const SearchOutcome found = search_order(input.chunks, groups, image.layout, unlimited);
  ASSERT_EQ(found.end, SearchOutcome::End::Found);
  EXPECT_GT(found.checksum_misses, 3u);
  std::vector<std::size_t> order;
  for (const std::size_t g : found.order)
    order.push_back(groups[g].front());
  expect_restored(input, order);

  const CutImage longer = noise_rows(12, 13);
  const Shuffled longer_input = shuffled(longer, 13);
  const auto longer_groups = group_identical(longer_input.chunks);
  const SearchOutcome wrong =
      search_order(longer_input.chunks, longer_groups, longer.layout, unlimited);
  ASSERT_EQ(wrong.end, SearchOutcome::End::Found);
  std::size_t misplaced = 0;
  for (std::size_t place = 0; place < wrong.order.size(); ++place)
    misplaced += longer_input.place[longer_groups[wrong.order[place]].front()] != place;
  EXPECT_NE(misplaced, 0u) << "the search without a limit no longer shows the fault";
  EXPECT_EQ(search_order(longer_input.chunks, longer_groups, longer.layout, {}).end,
            SearchOutcome::End::ChecksumMisses);
}

TEST(SearchBounds, DefaultWorkScalesWithTheImageBetweenItsLimits) {
  const auto layout_of = [](std::uint32_t width, std::uint32_t height) {
    std::array<std::uint8_t, 13> header{};
    for (int i = 0; i < 4; ++i) {
      header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
      header[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    header[8] = 8;
    return *ImageLayout::of_header(header);
  };
  EXPECT_EQ(default_work_bound(layout_of(1, 1)), kMinWork);
  // 5000 rows of 5001 bytes, about 24 MiB: between the limits.
  const std::uint64_t mid = 5000ull * 5001;
  EXPECT_EQ(default_work_bound(layout_of(5000, 5000)), mid * kWorkPerImageByte);
  EXPECT_EQ(default_work_bound(layout_of(0x7FFFFFFF, 0x7FFFFFFF)), kMaxWork);
}

// Flat in its top half and noisy in its bottom half: at the seam the right chunk scores far worse
// than the flat one before it, so only the second tier of candidates holds it.
TEST(SearchTiers, TheSecondTierRestoresAPictureThatTurnsFromFlatToNoisy) {
  std::mt19937 random(11);
  const CutImage image = cut_image(64, 64, [&](std::uint32_t y, std::uint32_t x) {
    return static_cast<std::uint8_t>(y < 32 ? 90 : 2 * x + y + random() % 32);
  });
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("shuffle " + std::to_string(seed));
    const Shuffled input = shuffled(image, seed);
    expect_restored(input, order_image_data(input.chunks, image.layout));
  }
}

// A grainy square in a plain margin, in stored blocks cut into 17 chunks of 256 bytes: the chunks
// of the margin continue any row as well as the right chunk, and outscore it at place after place.
CutImage margined_square() {
  std::mt19937 random(5);
  return cut_image(
      64, 64, 256,
      [&](std::uint32_t y, std::uint32_t x) {
        const bool margin = x < 12 || x >= 52 || y < 12 || y >= 52;
        return static_cast<std::uint8_t>(margin ? 0 : 2 * x + y + random() % 16);
      },
      0);
}

// A chunk placed and undone at a place is ranked one lower at the next places of its path.
// Ranking the margin's chunks lower where they were undone just before, the search finds the
// square's order within its third pass (the chunks of zeros are alike, so each place is checked to
// hold the data that stood there); ranking none lower, it meets orders that fail only the
// Adler-32 until it gives up.
TEST(SearchUndone, ChunksUndoneJustBeforeAreRankedLower) {
  const CutImage image = margined_square();
  ASSERT_EQ(image.chunks.size(), 17u);
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("shuffle " + std::to_string(seed));
    const ShuffledSearch search = search_shuffled(image, seed);
    expect_found_in_order(image, search);
    EXPECT_LE(search.outcome.passes, 3u);

    SearchOptions none_lower;
    none_lower.undone_ranked_lower = 0;
    EXPECT_EQ(search_shuffled(image, seed, none_lower).outcome.end,
              SearchOutcome::End::ChecksumMisses);
  }
}

// A picture that is grainy but for a flat band, where the search backtracks; its 77 chunks pass a
// checkpoint (every 64 places).
CutImage banded_image() {
  std::mt19937 random(11);
  return cut_image(72, 56, [&](std::uint32_t y, std::uint32_t x) {
    return static_cast<std::uint8_t>(y >= 36 && y < 48 ? 90 : 2 * x + y + random() % 32);
  });
}

// The searches of `image`, shuffled by the seeds 1, 2 and 3, under `base` and under each of
// `variants` (`base` with one option set by `vary`), which must change only which orders a pass
// tries first: each checked to find the order that `base` finds. The outcomes of each shuffle,
// `base`'s first.
template <typename Value, typename Vary>
std::vector<std::vector<SearchOutcome>> found_alike(const CutImage& image,
                                                    const SearchOptions& base,
                                                    std::initializer_list<Value> variants,
                                                    Vary vary) {
  std::vector<std::vector<SearchOutcome>> shuffles;
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("shuffle " + std::to_string(seed));
    const auto [input, groups, kept] = search_shuffled(image, seed, base);
    EXPECT_EQ(kept.end, SearchOutcome::End::Found);
    std::vector<SearchOutcome>& outcomes = shuffles.emplace_back(1, kept);
    for (const Value value : variants) {
      SCOPED_TRACE("option " + std::to_string(value));
      SearchOptions options = base;
      vary(options, value);
      outcomes.push_back(search_order(input.chunks, groups, image.layout, options));
      EXPECT_EQ(outcomes.back().end, SearchOutcome::End::Found);
      EXPECT_EQ(outcomes.back().order, kept.order);
    }
  }
  return shuffles;
}

// Each pass follows the deepest path so far, and a pass that reached deeper than every pass
// before it ends once it backs up more than SearchOptions::deepest_leads places from there: the
// next pass keeps its budget. The grainy picture with a flat band, where the search backtracks,
// is found in the same order whether the deepest path leads or not; where it leads with a back-up
// of a single place, the backtrack ends a pass early and the next, with the same budget, finds
// the order, and where nothing leads, each pass allows one discrepancy more. (A back-up of SIZE_MAX
// never ends a pass early.)
TEST(SearchPasses, TheDeepestPathLeadsThePassesAfterIt) {
  SearchOptions unled;
  unled.deepest_leads = 0;
  const auto lead = [](SearchOptions& options, std::size_t back_up) {
    options.deepest_leads = back_up;
  };
  for (const auto& outcomes :
       found_alike(banded_image(), unled, {std::size_t{1}, kDeepestLeads, SIZE_MAX}, lead)) {
    EXPECT_EQ(outcomes[0].passes, outcomes[0].budget + 1);
    EXPECT_GT(outcomes[1].passes, outcomes[1].budget + 1);
  }
}

// A chunk that no chunk can follow is shown wrong at its place as one that fails there is, and
// undoing it costs no discrepancy. In the drawing of squares and lines in 7 chunks of 8 bytes, a
// wrong chunk ranks first at a place and nothing continues the stream after it: the search finds
// the order in its first pass, with no discrepancy; where such a chunk costs one as any other, in
// its third, and the same order.
TEST(SearchPasses, AChunkThatNothingFollowsCostsNoDiscrepancy) {
  const CutImage image = cut_image(32, 8, squares_and_lines);
  ASSERT_EQ(image.chunks.size(), 7u);
  SearchOptions dead_ends_cost;
  dead_ends_cost.dead_ends_cost = true;
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("shuffle " + std::to_string(seed));
    const ShuffledSearch search = search_shuffled(image, seed);
    expect_found_in_order(image, search);
    EXPECT_EQ(search.outcome.passes, 1u);
    EXPECT_EQ(search.outcome.budget, 0u);

    const SearchOutcome costly =
        search_order(search.input.chunks, search.groups, image.layout, dead_ends_cost);
    EXPECT_EQ(costly.end, SearchOutcome::End::Found);
    EXPECT_EQ(costly.order, search.outcome.order);
    EXPECT_EQ(costly.passes, 3u);
    EXPECT_EQ(costly.budget, 1u);
  }
}

// Where the deepest path's scores turn worse, a pass follows it up to the turn and tries another
// chunk there first: that changes which orders are tried first, not the order found. In the
// stored square in its margin every order decodes to the end; with turns judged over a few
// places, its deepest paths turn worse where a margin's chunk took the square's place, passes
// take those turns, and every search finds the order found without them. Its 17 places are too
// few for the default window (3 * 16 at least): none there.
TEST(SearchPasses, TurnsOfTheDeepestPathChangeNotTheOrderFound) {
  SearchOptions unturned;
  unturned.turn_window = 0;
  const auto turn = [](SearchOptions& options, std::size_t window) {
    options.turn_window = window;
  };
  const std::initializer_list<std::size_t> windows{1, 2, 4, kTurnWindow};
  for (const auto& outcomes : found_alike(margined_square(), unturned, windows, turn)) {
    EXPECT_EQ(outcomes[0].turns, 0u);
    for (std::size_t i = 1; i <= 3; ++i)
      EXPECT_GT(outcomes[i].turns, 0u) << "window " << windows.begin()[i - 1];
    EXPECT_EQ(outcomes[4].turns, 0u);
  }
}

// The search of `input` under `options`, which must change only its work from `kept`, the search
// under the default options: checked to find the same order in as many passes, with more work.
SearchOutcome only_more_work(const Shuffled& input,
                             const std::vector<std::vector<std::size_t>>& groups,
                             const ImageLayout& layout, const SearchOutcome& kept,
                             const SearchOptions& options) {
  const SearchOutcome outcome = search_order(input.chunks, groups, layout, options);
  EXPECT_EQ(outcome.end, SearchOutcome::End::Found);
  EXPECT_EQ(outcome.order, kept.order);
  EXPECT_EQ(outcome.passes, kept.passes);
  EXPECT_GT(outcome.work, kept.work);
  return outcome;
}

// The states kept after the last places change only the work. With 2 or 3 of them, backtracks
// that go back further rebuild their state from the checkpoint below; with the default, they take
// a kept state. Every search makes the same trials and finds the same order.
TEST(SearchStates, RecentStatesSaveWorkAndChangeNothingElse) {
  const CutImage image = banded_image();
  ASSERT_GT(image.chunks.size(), 64u);
  const auto [input, groups, kept] = search_shuffled(image, 1);
  ASSERT_EQ(kept.end, SearchOutcome::End::Found);
  for (const std::size_t recent : {2u, 3u}) {
    SCOPED_TRACE(std::to_string(recent) + " recent states");
    SearchOptions options;
    options.recent_states = recent;
    EXPECT_EQ(only_more_work(input, groups, image.layout, kept, options).trials, kept.trials);
  }
  expect_restored(input, order_image_data(input.chunks, image.layout));
}

// The rankings kept across passes change only the work: a search that keeps none, or too few for
// all of its places, makes the same passes and finds the same order, ranking again the places that
// its earlier passes ranked, with more work. The grainy square in a plain margin, whose search
// takes some passes.
TEST(SearchStates, RankingsKeptAcrossPassesSaveWorkAndChangeNothingElse) {
  const CutImage image = margined_square();
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("shuffle " + std::to_string(seed));
    const auto [input, groups, kept] = search_shuffled(image, seed);
    ASSERT_EQ(kept.end, SearchOutcome::End::Found);
    ASSERT_GT(kept.passes, 1u);
    for (const std::size_t memory : {std::size_t{0}, std::size_t{1000}}) {
      SCOPED_TRACE(std::to_string(memory) + " bytes for the rankings");
      SearchOptions options;
      options.first_tiers_memory = memory;
      only_more_work(input, groups, image.layout, kept, options);
    }
  }
}

// A zlib stream of `raw` in one fixed-code block, greedy: at each place the longest match of up to
// `longest` bytes at one of `distances`, the nearest of the longest (distances in increasing
// order), else a literal; the first match at or after output position `short_at` that is 4 bytes or
// longer is made one byte short.
Bytes greedy_stream(const Bytes& raw, const std::vector<std::size_t>& distances,
                    std::size_t longest, std::size_t short_at = SIZE_MAX) {
  chunkveil_testing::FixedDeflate stream;
  for (std::size_t at = 0; at < raw.size();) {
    std::size_t length = 0, distance = 0;
    for (const std::size_t back : distances) {
      std::size_t n = 0;
      while (back <= at && n < longest && at + n < raw.size() && raw[at + n] == raw[at + n - back])
        ++n;
      if (n >= 3 && n > length) {
        length = n;
        distance = back;
      }
    }
    if (length == 0) {
      stream.literal(raw[at++]);
      continue;
    }
    if (at >= short_at && length >= 4) {
      short_at = SIZE_MAX;
      --length;
    }
    stream.match(static_cast<unsigned>(length), static_cast<unsigned>(distance));
    at += length;
  }
  const std::vector<std::uint8_t> made = stream.finish(raw);
  return Bytes(made.begin(), made.end());
}

// A zlib stream of `raw` in one fixed-code block whose matches repeat the byte before or the row
// above (`stride` bytes back) and stop at 16 bytes, as an encoder that settles for a match long
// enough might: its runs are cut into matches that could be longer.
Bytes short_match_stream(const Bytes& raw, std::size_t stride) {
  return greedy_stream(raw, {1, stride}, 16);
}

// The search checks the matches of each chunk it places: none of zlib's could be longer or
// nearer, and it restores a picture from an encoder that leaves many that could be longer, and
// takes the row above where a nearer distance holds the bytes too (both checks off).
TEST(SearchMatches, NoneOfZlibsCouldBeLongerOrNearerAndAnotherEncoderIsRestoredToo) {
  const CutImage zlib_image = cut_image(64, 64, squares_and_lines);
  const Shuffled zlib_input = shuffled(zlib_image, 4);
  const SearchOutcome zlib_made =
      search_order(zlib_input.chunks, group_identical(zlib_input.chunks), zlib_image.layout, {});
  ASSERT_EQ(zlib_made.end, SearchOutcome::End::Found);
  EXPECT_GT(zlib_made.checked_matches, 0u);
  EXPECT_EQ(zlib_made.extendable_matches, 0u);
  EXPECT_FALSE(zlib_made.nearer_matches);

  const Bytes raw = raw_rows(64, 64, squares_and_lines);
  const Bytes stream = short_match_stream(raw, 65);
  Bytes check(raw.size());
  uLongf check_size = static_cast<uLongf>(check.size());
  ASSERT_EQ(uncompress(check.data(), &check_size, stream.data(), static_cast<uLong>(stream.size())),
            Z_OK);
  ASSERT_EQ(check, raw);
  const CutImage short_image{zlib_image.layout, cut_into_chunks(stream, 64)};
  const Shuffled short_input = shuffled(short_image, 4);
  const SearchOutcome short_made =
      search_order(short_input.chunks, group_identical(short_input.chunks), short_image.layout, {});
  ASSERT_EQ(short_made.end, SearchOutcome::End::Found);
  EXPECT_GT(short_made.extendable_matches, 0u);
  EXPECT_TRUE(short_made.nearer_matches);
  expect_restored(short_input, order_image_data(short_input.chunks, short_image.layout));
}

// A zlib stream of `raw` in one fixed-code block whose matches are zlib's (each the longest at
// any distance up to 1,024, the nearest of the longest) but one: the first match at or after
// output position `short_at` that is 4 bytes or longer is made one byte short, as an encoder that
// breaks the rule just once would.
Bytes longest_match_stream(const Bytes& raw, std::size_t short_at) {
  std::vector<std::size_t> distances(1024);
  std::iota(distances.begin(), distances.end(), 1);
  return greedy_stream(raw, distances, 258, short_at);
}

// A chunk whose matches break a rule the path has kept costs SearchOptions::rule_break_cost
// discrepancies. A stream of zlib's matches but one that could be longer, half way: the chunk
// that holds it is left out of the first tier at its place, and placed from the second only by a
// pass that allows the cost; the order is found all the same, with the cost or without, and the
// search with the cost ends with a budget of just the cost more.
TEST(SearchMatches, AChunkThatBreaksTheRulesKeptCostsDiscrepancies) {
  std::mt19937 random(5);
  const auto grainy_squares = [&](std::uint32_t y, std::uint32_t x) {
    return static_cast<std::uint8_t>(squares_and_lines(y, x) + random() % 2);
  };
  const Bytes raw = raw_rows(64, 64, grainy_squares);
  const Bytes stream = longest_match_stream(raw, raw.size() / 2);
  const CutImage image{grey_layout(64, 64), cut_into_chunks(stream, 32)};
  ASSERT_GT(image.chunks.size(), 10u);
  const auto search_costing = [&](std::uint64_t cost) {
    SCOPED_TRACE("cost " + std::to_string(cost));
    SearchOptions options;
    options.rule_break_cost = cost;
    ShuffledSearch search = search_shuffled(image, 2, options);
    expect_found_in_order(image, search);
    EXPECT_EQ(search.outcome.extendable_matches, 1u);
    return search.outcome.budget;
  };
  EXPECT_EQ(search_costing(kRuleBreakCost), search_costing(0) + kRuleBreakCost);
  // A cost no budget reaches leaves the chunk out of every pass, until the bound.
  SearchOptions never;
  never.rule_break_cost = UINT64_MAX;
  never.max_work = std::uint64_t{1} << 26;
  EXPECT_EQ(search_shuffled(image, 2, never).outcome.end, SearchOutcome::End::OutOfWork);
}

// A picture that starts with a plain margin: its first chunks hold only matches of the longest
// length, which prove nothing of the encoder, and every chunk of the drawing continues the margin
// as plausibly as the right one. The rule that leaves out a chunk with a match that could be
// longer holds from the first chunk on, so the search finds the drawing's first chunk at once.
TEST(SearchMatches, HoldFromThePlainMarginThatStartsAPicture) {
  std::mt19937 random(5);
  const CutImage image = cut_image(120, 120, 64, [&](std::uint32_t y, std::uint32_t x) {
    if (y < 30)
      return std::uint8_t{0};
    return static_cast<std::uint8_t>(
        x % 16 == 0 || y % 12 == 0 ? 20 : (x / 8 + y / 8) % 3 * 90 + random() % 2);
  });
  const std::size_t n = image.chunks.size();
  const Shuffled input = shuffled(image, 4);
  SearchOptions options;
  options.max_work = std::uint64_t{1} << 30;
  const SearchOutcome outcome =
      search_order(input.chunks, group_identical(input.chunks), image.layout, options);
  ASSERT_EQ(outcome.end, SearchOutcome::End::Found);
  EXPECT_LT(outcome.trials, 16 * n) << n << " chunks";
  expect_restored(input, order_image_data(input.chunks, image.layout));
}

// A drawing between two plain margins, in codes of literals alone: every chunk decodes anywhere,
// and each chunk of a margin continues the other margin's as well as its own. Held to the size of
// zlib's blocks, a chunk that ends a block, or holds the last, stands only where the blocks before
// it add up, and the search finds an order that inflates to the image within a small part of its
// bound (without the rule, in about a quarter of it). A stream whose first block is of another
// size (flushed every 1,000 bytes, as other encoders cut theirs elsewhere) turns the rule off, and
// is restored too.
TEST(SearchMatches, BlocksOfZlibsSizePlaceThePlainMargins) {
  std::mt19937 random(3);
  const Bytes raw = raw_rows(96, 120, [&](std::uint32_t y, std::uint32_t x) {
    if (y < 30 || y >= 96)
      return std::uint8_t{0};
    return static_cast<std::uint8_t>(squares_and_lines(y, x) + random() % 2);
  });
  for (const std::size_t flush_every : {std::size_t{0}, std::size_t{1000}}) {
    SCOPED_TRACE("flushed every " + std::to_string(flush_every));
    const auto made = chunkveil_testing::zlib_stream(
        raw, {.level = 9, .strategy = Z_HUFFMAN_ONLY, .mem_level = 1, .flush_every = flush_every});
    const CutImage image{grey_layout(96, 120), cut_into_chunks(made, 64)};
    SearchOptions options;
    options.max_work = std::uint64_t{1} << 30;
    const auto [input, groups, outcome] = search_shuffled(image, 6, options);
    ASSERT_EQ(outcome.end, SearchOutcome::End::Found);
    if (flush_every == 0) {
      EXPECT_LT(outcome.work, options.max_work / 16);
    }
    // The groups' chunks in the order found (identical ones in any order), inflated.
    Bytes stream;
    std::vector<std::size_t> used(groups.size(), 0);
    for (const std::size_t g : outcome.order) {
      const std::span<const std::uint8_t> chunk = input.chunks[groups[g][used[g]++]];
      stream.insert(stream.end(), chunk.begin(), chunk.end());
    }
    Bytes inflated(raw.size());
    uLongf inflated_size = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &inflated_size, stream.data(),
                         static_cast<uLong>(stream.size())),
              Z_OK);
    EXPECT_EQ(inflated, raw);
  }
}

// Every chunk is first walked from the place without zlib, making its bytes itself: a wrong one
// soon starts a scanline with a byte over 4 or, once the path shows zlib's longest matches, shows
// a match that could be longer, and is not inflated at all. So a grainy picture in many chunks
// needs a few trials a place, not one for every chunk left: in stored blocks, where the scanlines
// tell, and compressed, where most chunks hold no scanline's start and the matches tell. Where
// nothing tells (stored blocks of scanlines longer than a chunk, a third of the chunks holding no
// scanline's start), the screen scores the bytes it made as a probe would, and only the best are
// inflated.
TEST(SearchScreens, AWalkSparesTheWrongChunksAnInflate) {
  const struct {
    const char* name;
    std::uint32_t width, height;
    int level;
    std::size_t chunk_size;
    std::uint32_t grain;
    // Whether each column is up to 7 levels brighter: else each row is the one above it moved
    // 16 pixels, and in stored blocks only the scanlines' starts tell a chunk from the one that
    // holds the same bytes a row lower.
    bool textured;
    std::uint64_t trials_per_chunk;  // the most, on average
  } cases[] = {
      {"stored", 200, 200, 0, 400, 4, false, 16},
      {"compressed", 2000, 100, 6, 200, 2, false, 16},
      // A probe of every chunk the scanlines leave would make about 300 trials a chunk.
      {"stored, rows longer than a chunk", 600, 200, 0, 400, 2, true, 32},
  };
  for (const auto& [name, width, height, level, chunk_size, grain, textured, trials_per_chunk] :
       cases) {
    SCOPED_TRACE(name);
    std::mt19937 random(3);
    const CutImage image = cut_image(
        width, height, chunk_size,
        [&](std::uint32_t y, std::uint32_t x) {
          const std::uint32_t texture = textured ? (x * 2654435761u) >> 29 : 0;
          // A ramp up and down, with no step where it turns.
          const std::uint32_t t = (x / 8 + 2 * y) % 400;
          const std::uint32_t ramp = t < 200 ? t : 399 - t;
          return static_cast<std::uint8_t>(8 + ramp + texture + random() % grain);
        },
        level);
    const std::size_t n = image.chunks.size();
    ASSERT_GT(n, 100u);
    const Shuffled input = shuffled(image, 9);
    const SearchOutcome outcome =
        search_order(input.chunks, group_identical(input.chunks), image.layout, {});
    ASSERT_EQ(outcome.end, SearchOutcome::End::Found);
    EXPECT_LT(outcome.trials, trials_per_chunk * n) << n << " chunks";
    expect_restored(input, order_image_data(input.chunks, image.layout));
  }
}

// The image data of a made kind image, as the search takes it.
CutImage cut_kind_image(const chunkveil_testing::KindImage& made) {
  const chunkveil_testing::Image image = chunkveil_testing::make_kind_image(made);
  constexpr std::size_t kFraming = 8;  // a chunk's length and type, before its data
  constexpr std::size_t kCrc = 4;      // after it
  CutImage cut{*ImageLayout::of_header(
                   std::span<const std::uint8_t, 13>(image.chunks.front().data() + kFraming, 13)),
               {}};
  for (std::size_t i = 1; i < image.chunks.size(); ++i)
    cut.chunks.emplace_back(image.chunks[i].begin() + kFraming, image.chunks[i].end() - kCrc);
  return cut;
}

// A flow chart of palette indices: a white page (0) with its row numbers down the left margin
// (index 1; a Gray code, which changes one bit from a row to the next, each bit 3 pixels wide),
// boxes framed in index 1 holding lines of text-like strokes (indices 2 to 5, each line's strokes
// four rows high), and arrows (index 6) between them; each row unfiltered (filter type 0), as
// encoders write palette images.
Bytes flow_chart_rows(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  constexpr std::uint32_t kMargin = 30, kBox = 40;
  std::mt19937 random(seed);
  std::vector<Bytes> strokes((height / kBox + 1) * kBox, Bytes(width, 0));
  for (Bytes& line : strokes)
    for (std::uint8_t& value : line)
      value = static_cast<std::uint8_t>(random() % 3 == 0 ? 2 + random() % 4 : 0);
  return raw_rows(width, height, [&](std::uint32_t y, std::uint32_t x) -> std::uint8_t {
    const std::uint32_t box = y / kBox, inside = y % kBox;
    const std::uint32_t left = kMargin + 8 + (box * 13) % 24, right = width - 8 - (box * 7) % 20;
    if (x < kMargin)
      return static_cast<std::uint8_t>(((y ^ (y >> 1)) >> (x / 3)) & 1);
    if (inside >= 4 && inside <= 30 && x >= left && x <= right) {
      if (inside == 4 || inside == 30 || x == left || x == right)
        return 1;
      if (inside % 6 >= 1 && inside % 6 <= 4 && x > left + 3 && x + 3 < right)
        return strokes[box * kBox + inside / 6][x];
      return 0;
    }
    return inside > 30 && x == width / 2 ? 6 : 0;
  });
}

// The layout of `width` by `height` 8-bit palette indices, not interlaced, with the grey levels
// of a page (index 0 white, 1 black, 2 to 5 greys, 6 mid grey).
ImageLayout palette_layout(std::uint32_t width, std::uint32_t height) {
  ImageLayout layout = layout_of(width, height, 3);
  PaletteLevels levels{};
  levels.fill(128);
  levels[0] = 255;
  levels[1] = 0;
  for (std::uint8_t i = 2; i <= 5; ++i)
    levels[i] = static_cast<std::uint8_t>(40 * i);
  EXPECT_TRUE(layout.take_index_levels(levels));
  return layout;
}

// A flow chart of palette indices in zlib's stored blocks, cut into 61 chunks of 2,000 bytes:
// placing chunk after chunk by its score, the search gives a chunk that continues several others
// well (one that starts on white page) to the first of them, and the orders it reaches fail the
// Adler-32; with each chunk's successor guessed for all at once (58 of the 60 right), it finds
// the order.
TEST(SearchSuccessorHints, HintsRestoreAStoredFlowChart) {
  constexpr std::uint32_t kWidth = 300, kHeight = 400;
  const CutImage image{
      palette_layout(kWidth, kHeight),
      cut_into_chunks(chunkveil_testing::zlib_stream(flow_chart_rows(kWidth, kHeight, 3),
                                                     {.level = Z_NO_COMPRESSION}),
                      2000)};
  ASSERT_EQ(image.chunks.size(), 61u);
  expect_found_only_with(image, &SearchOptions::successor_hints);
}

// In stored blocks a chunk that holds a block's header passes elsewhere for a few odd pixels, and
// its own place is then left without a chunk that can stand there. An icon with a transparent
// margin in zlib's stored blocks, in 53 chunks of 5,000 bytes: with the chunks of the headers
// pinned to their places, the search finds the order; without, the orders it reaches decode in
// full but fail the Adler-32, and it gives up at their limit.
TEST(SearchStoredHeaders, PinnedHeadersRestoreAStoredIcon) {
  const CutImage image =
      cut_kind_image({"stored_icon", chunkveil_testing::Picture::icon, 256, 256, 6, 0, 5000});
  ASSERT_EQ(image.chunks.size(), 53u);
  expect_found_only_with(image, &SearchOptions::stored_headers_pinned);
}

}  // namespace
}  // namespace chunkveil
