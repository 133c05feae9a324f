#include "tools/reveal/successor_hints.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tests/support/case_name.hpp"
#include "tests/support/shuffled_chunks.hpp"
#include "tests/support/zlib_stream.hpp"
#include "tools/reveal/order_search.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::ShuffledChunks;
using chunkveil_testing::zlib_stream;

struct AssignmentCase {
  std::string name;
  std::vector<std::int64_t> costs;  // n x n, row-major
  std::vector<std::size_t> want;
};

// Shown in test listings by name, not by bytes.
void PrintTo(const AssignmentCase& c, std::ostream* out) {
  *out << c.name;
}

class LeastCostAssignment : public testing::TestWithParam<AssignmentCase> {};

TEST_P(LeastCostAssignment, GivesEachRowTheColumnOfTheCheapestWhole) {
  const AssignmentCase& c = GetParam();
  const auto n = static_cast<std::size_t>(std::sqrt(static_cast<double>(c.costs.size())));
  ASSERT_EQ(n * n, c.costs.size());
  EXPECT_EQ(least_cost_assignment(c.costs, n), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    KnownAnswers, LeastCostAssignment,
    testing::Values(AssignmentCase{"none", {}, {}}, AssignmentCase{"one", {7}, {0}},
                    // 1 + 2 + 2 = 5; every other assignment costs 6 or more.
                    AssignmentCase{"three", {4, 1, 3, 2, 0, 5, 3, 2, 2}, {1, 0, 2}},
                    // Row 0 taking its cheapest column leaves row 1 only its dearest: 1 + 100
                    // against 2 + 1.
                    AssignmentCase{"greedy_loses", {1, 2, 1, 100}, {1, 0}},
                    AssignmentCase{"forbidden_avoided",
                                   {0, kForbidden, kForbidden, 5, 0, 9, kForbidden, 3, kForbidden},
                                   {0, 2, 1}},
                    // A cycle of four where each row's cheapest column is the next row's.
                    AssignmentCase{
                        "cycle", {9, 0, 9, 9, 9, 9, 0, 9, 9, 9, 9, 0, 0, 9, 9, 9}, {1, 2, 3, 0}}),
    chunkveil_testing::CaseName{});

// The chunks of `stream`, of `size` bytes and a shorter last one, in an order shuffled by `seed`,
// and where each one stood.
ShuffledChunks shuffled_chunks(const Bytes& stream, std::size_t size, std::uint32_t seed) {
  return chunkveil_testing::shuffle_chunks(chunkveil_testing::cut_into_chunks(stream, size), seed);
}

// The hints for `shuffled` with rows of `row_length` bytes, the first chunk's group and (where
// `tail_known`) the short last one as the search takes them.
SuccessorHints hints_of(const ShuffledChunks& shuffled, std::uint64_t row_length,
                        std::uint64_t& work, bool tail_known = true) {
  const std::vector<std::vector<std::size_t>> groups = group_identical(shuffled.chunks);
  const std::size_t first_chunk = shuffled.at_place(0);
  const auto first = static_cast<std::size_t>(
      std::ranges::find_if(groups,
                           [&](const std::vector<std::size_t>& group) {
                             return std::ranges::find(group, first_chunk) != group.end();
                           }) -
      groups.begin());
  return unfiltered_successors(
      shuffled.chunks, groups, first,
      tail_known ? short_last_group(shuffled.chunks, groups) : kNoSuccessor, row_length, work);
}

constexpr std::uint32_t kWidth = 300, kHeight = 400;
constexpr std::uint64_t kRow = kWidth + 1;

// Headers of blocks of 0x1234 bytes: 00 (or 01 for the last block) 34 12 cb ed.
TEST(WithoutStoredHeaders, TakesOutTheWholeHeadersOfTheBlockLength) {
  struct Case {
    std::string name;
    Bytes bytes, want;  // want empty: no header taken out
  };
  const std::vector<Case> cases = {
      {"none", {7, 8, 9}, {}},
      {"first", {0, 0x34, 0x12, 0xCB, 0xED, 7, 8}, {7, 8}},
      {"inside", {7, 0, 0x34, 0x12, 0xCB, 0xED, 8}, {7, 8}},
      {"last bytes", {7, 8, 0, 0x34, 0x12, 0xCB, 0xED}, {7, 8}},
      {"the last block's", {7, 1, 0x34, 0x12, 0xCB, 0xED, 8}, {7, 8}},
      {"two", {0, 0x34, 0x12, 0xCB, 0xED, 7, 0, 0x34, 0x12, 0xCB, 0xED}, {7}},
      {"cut at the end", {7, 0, 0x34, 0x12, 0xCB}, {}},
      {"another length", {7, 0, 0x35, 0x12, 0xCA, 0xED}, {}},
      {"no complement", {7, 0, 0x34, 0x12, 0xCB, 0xEE}, {}},
      {"another block type", {7, 2, 0x34, 0x12, 0xCB, 0xED}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::vector<std::uint8_t>> got = without_stored_headers(c.bytes, 0x1234);
    ASSERT_EQ(got.has_value(), !c.want.empty());
    if (got) {
      EXPECT_EQ(Bytes(got->begin(), got->end()), c.want);
    }
  }
}

// Palette indices (1 to 6, unfiltered) that change slowly down the picture: each row is the one
// above with three pixels set anew at random. A row differs from the one above it in at most
// three bytes, from those further up in more, and from itself shifted in nearly all.
Bytes drifting_rows(std::uint32_t width, std::uint32_t height) {
  std::mt19937 random(5);
  Bytes row(width);
  for (std::uint8_t& value : row)
    value = static_cast<std::uint8_t>(1 + random() % 6);
  Bytes raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (int change = 0; change < 3; ++change)
      row[random() % width] = static_cast<std::uint8_t>(1 + random() % 6);
    raw.push_back(0);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  return raw;
}

// The drifting picture in stored blocks: zlib's blocks (a block's header inside one chunk of 2,000
// bytes) and blocks of 3,001 bytes (a header inside two chunks of three), in chunks of a scanline
// or more (lag 1), and in chunks shorter: of 250 bytes each byte lies under the byte 51 before it
// in the chunk before (lag 1); of 200 bytes (the picture's upper half, in one block: a header in
// the chunk between two would shift their bytes by its length) the first 101 under the last of
// the chunk two before (lag 2). Every chunk is given the one that stood its lag after it, the last
// ones none.
TEST(UnfilteredSuccessors, FindEveryChunksSuccessorInStoredBlocks) {
  const Bytes rows = drifting_rows(kWidth, kHeight);
  const Bytes zlib_blocks = zlib_stream(rows, {.level = Z_NO_COMPRESSION});
  const Bytes small_blocks =
      chunkveil_testing::stored_zlib_stream(rows, std::vector<std::size_t>(39, 3001));
  const Bytes one_block =
      zlib_stream(std::span(rows).first(rows.size() / 2), {.level = Z_NO_COMPRESSION});
  struct Case {
    const Bytes& stream;
    std::size_t chunk_size;
    std::uint32_t seed;
    std::size_t lag;
  };
  for (const Case& c :
       {Case{zlib_blocks, 2000, 1, 1}, Case{zlib_blocks, 2000, 2, 1},
        Case{small_blocks, 2000, 1, 1}, Case{zlib_blocks, 250, 1, 1}, Case{one_block, 200, 1, 2}}) {
    SCOPED_TRACE(testing::Message() << c.stream.size() << " bytes in chunks of " << c.chunk_size
                                    << ", seed " << c.seed);
    const ShuffledChunks shuffled = shuffled_chunks(c.stream, c.chunk_size, c.seed);
    const std::size_t count = shuffled.chunks.size();
    // Every chunk of its own content: group i is chunk i.
    ASSERT_EQ(group_identical(shuffled.chunks).size(), count);
    std::uint64_t work = 0;
    const SuccessorHints hints = hints_of(shuffled, kRow, work);
    EXPECT_EQ(hints.lag, c.lag);
    ASSERT_EQ(hints.successor.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t place = shuffled.place[i];
      if (place + c.lag >= count) {
        EXPECT_EQ(hints.successor[i], kNoSuccessor) << "place " << place;
      } else {
        ASSERT_NE(hints.successor[i], kNoSuccessor) << "place " << place;
        EXPECT_EQ(shuffled.place[hints.successor[i]], place + c.lag) << "place " << place;
      }
    }
    if (c.chunk_size == 2000) {
      // Every pair but those into the first chunk and out of the last, a scanline each (60 after
      // the first, 59 after each of the 59 others), and the assignment of the 61 and the end.
      ASSERT_EQ(count, 61u);
      EXPECT_EQ(work, (60u + 59u * 59u) * kRow + kAssignmentWork * 62u * 62u * 62u);
    }
  }
}

// `rows` unfiltered scanlines of 7 bytes, each holding its number: no two chunks alike.
Bytes numbered_rows(std::size_t rows) {
  Bytes raw;
  for (std::size_t y = 0; y < rows; ++y) {
    const Bytes row = {
        0, static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(y >> 8), 0, 0, 0, 0, 0};
    raw.insert(raw.end(), row.begin(), row.end());
  }
  return raw;
}

// Where the stream or the chunks are of another form, there are no hints.
TEST(UnfilteredSuccessors, GiveNoneForOtherStreamsAndChunks) {
  Bytes filtered = drifting_rows(kWidth, kHeight);
  filtered[2 * kRow] = 1;  // the third row, in the first chunk, filtered Sub
  struct Case {
    std::string name;
    Bytes stream;
    std::size_t chunk_size;
    std::uint64_t row_length;
    bool tail_known = false;  // the short last chunk taken for the stream's end, as the search does
  };
  const Bytes rows = drifting_rows(kWidth, kHeight);
  const Bytes stored = zlib_stream(rows, {.level = Z_NO_COMPRESSION});
  const std::vector<Case> cases = {
      {"compressed", zlib_stream(rows, {.level = 9}), 200, kRow},
      {"a scanline filtered", zlib_stream(filtered, {.level = Z_NO_COMPRESSION}), 2000, kRow},
      {"chunks shorter than a scanline, the last shorter still", stored, 300, kRow},
      {"no scanline", stored, 2000, 0},
      // Scanlines of 1 MiB in chunks of 2,000 bytes: a chunk's bytes would lie under those of
      // the chunk 525 places before it, of 61.
      {"a lag past the chunks", stored, 2000, std::uint64_t{1} << 20, true},
      {"two chunks", stored, stored.size() - 100, kRow},
      {"more chunks than kMostHintedGroups",
       zlib_stream(numbered_rows(kMostHintedGroups * 2 + 8), {.level = Z_NO_COMPRESSION}), 16, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShuffledChunks shuffled = shuffled_chunks(c.stream, c.chunk_size, 1);
    std::uint64_t work = 0;
    const SuccessorHints hints = hints_of(shuffled, c.row_length, work, c.tail_known);
    EXPECT_EQ(hints.lag, 0u);
    EXPECT_TRUE(hints.successor.empty());
    EXPECT_EQ(work, 0u);
  }
}

// Hints are given for up to kMostHintedGroups distinct chunks: a drifting picture 30 pixels wide in
// one stored block (the stream 11 bytes longer than its rows: the zlib header, the block's header,
// the Adler-32), in chunks of two scanlines, one chunk short of the limit, at it and one past it.
TEST(UnfilteredSuccessors, GiveHintsForAtMostTheMostHintedGroups) {
  for (const std::size_t chunks :
       {kMostHintedGroups - 1, kMostHintedGroups, kMostHintedGroups + 1}) {
    SCOPED_TRACE(testing::Message() << chunks << " chunks");
    // Two scanlines of 31 bytes for each chunk but the last, of 11 bytes; each row's first two
    // pixels its number, so that no two chunks are alike.
    const std::size_t height = 2 * (chunks - 1);
    Bytes rows = drifting_rows(30, static_cast<std::uint32_t>(height));
    for (std::size_t y = 0; y < height; ++y) {
      rows[31 * y + 1] = static_cast<std::uint8_t>(y);
      rows[31 * y + 2] = static_cast<std::uint8_t>(y >> 8);
    }
    const Bytes stream = chunkveil_testing::stored_zlib_stream(rows, {});
    ASSERT_EQ(stream.size(), 62 * (chunks - 1) + 11);
    const ShuffledChunks shuffled = shuffled_chunks(stream, 62, 3);
    ASSERT_EQ(group_identical(shuffled.chunks).size(), chunks);
    std::uint64_t work = 0;
    const SuccessorHints hints = hints_of(shuffled, 31, work);
    if (chunks > kMostHintedGroups) {
      EXPECT_EQ(hints.lag, 0u);
      EXPECT_EQ(work, 0u);
      continue;
    }
    ASSERT_EQ(hints.lag, 1u);
    ASSERT_EQ(hints.successor.size(), chunks);
    std::size_t right = 0;
    for (std::size_t i = 0; i < chunks; ++i)
      right += shuffled.place[i] + 1 == chunks
                   ? hints.successor[i] == kNoSuccessor
                   : hints.successor[i] != kNoSuccessor &&
                         shuffled.place[hints.successor[i]] == shuffled.place[i] + 1;
    EXPECT_EQ(right, chunks);
  }
}

}  // namespace
}  // namespace chunkveil
