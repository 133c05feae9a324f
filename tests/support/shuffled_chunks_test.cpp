/*
 * Checks the cutting by chunk sizes and rejoined bytes, and the shuffle by tracing chunks back to
 * their places. A further test compares addresses to show that copies hold spans over their own
 * buffers.
 */
#include "tests/support/shuffled_chunks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_name.hpp"

namespace chunkveil_testing {
namespace {

struct CutCase {
  std::string name;
  std::size_t stream_size;
  std::size_t size;
  std::vector<std::size_t> want;  // the chunks' sizes
};

// Shown in test listings by name, not by bytes.
void PrintTo(const CutCase& c, std::ostream* out) {
  *out << c.name;
}

class CutIntoChunks : public testing::TestWithParam<CutCase> {};

TEST_P(CutIntoChunks, GivesChunksOfTheSizeAndAShorterLastOne) {
  const CutCase& c = GetParam();
  Bytes stream(c.stream_size);
  // Each byte holds its index, so a lost, repeated or swapped chunk shows in `joined` even where
  // the sizes agree.
  for (std::size_t i = 0; i < stream.size(); ++i)
    stream[i] = static_cast<std::uint8_t>(i);
  const std::vector<Bytes> chunks = cut_into_chunks(stream, c.size);
  std::vector<std::size_t> sizes;
  Bytes joined;
  for (const Bytes& chunk : chunks) {
    sizes.push_back(chunk.size());
    joined.insert(joined.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(sizes, c.want);
  EXPECT_EQ(joined, stream);
}

// The cases lie on both sides of a whole number of chunks: 7, 8 and 9 bytes cut by 4. SIZE_MAX
// guards against arithmetic that adds `size` to a position and wraps round.
INSTANTIATE_TEST_SUITE_P(Sizes, CutIntoChunks,
                         testing::Values(CutCase{"empty", 0, 4, {}},
                                         CutCase{"one_short_of_two", 7, 4, {4, 3}},
                                         CutCase{"exactly_two", 8, 4, {4, 4}},
                                         CutCase{"one_past_two", 9, 4, {4, 4, 1}},
                                         CutCase{"longer_than_the_stream", 3, 4, {3}},
                                         CutCase{"size_max", 3, SIZE_MAX, {3}}),
                         CaseName{});

TEST(ShuffleChunks, KeepsEachChunkWithItsPlaceAndOneOrderForOneSeed) {
  std::vector<Bytes> cut;
  // Every chunk has different content, so a wrong entry in `place` can't pass the comparison with
  // `cut`.
  for (std::uint8_t i = 0; i < 20; ++i)
    cut.push_back(Bytes(3, i));
  const ShuffledChunks shuffled = shuffle_chunks(cut, 7);
  ASSERT_EQ(shuffled.data.size(), cut.size());
  ASSERT_EQ(shuffled.chunks.size(), cut.size());
  // Sorted, the places must read 0 to 19: none missing, none twice.
  std::vector<std::size_t> places = shuffled.place;
  std::ranges::sort(places);
  for (std::size_t i = 0; i < places.size(); ++i)
    EXPECT_EQ(places[i], i);
  for (std::size_t i = 0; i < cut.size(); ++i) {
    EXPECT_EQ(shuffled.data[i], cut[shuffled.place[i]]);
    EXPECT_TRUE(std::ranges::equal(shuffled.chunks[i], shuffled.data[i]));
    EXPECT_EQ(shuffled.at_place(shuffled.place[i]), i);
  }
  // Places end at 19, so looking up 20 finds nothing and gives data.size().
  EXPECT_EQ(shuffled.at_place(cut.size()), cut.size());
  EXPECT_EQ(shuffle_chunks(cut, 7).place, shuffled.place);
  EXPECT_NE(shuffle_chunks(cut, 8).place, shuffled.place);
}

// A copy's chunks view the copy's data, so that it outlives the original.
TEST(ShuffleChunks, ACopyViewsItsOwnData) {
  const auto original = std::make_unique<ShuffledChunks>(shuffle_chunks({Bytes{1}, Bytes{2}}, 1));
  ShuffledChunks copied(*original);
  // Starts empty and is then assigned, so that operator= is tested apart from the copy
  // constructor.
  ShuffledChunks assigned;
  assigned = *original;
  for (const ShuffledChunks* copy : {&copied, &assigned})
    for (std::size_t i = 0; i < copy->chunks.size(); ++i)
      EXPECT_EQ(copy->chunks[i].data(), copy->data[i].data());
}

}  // namespace
}  // namespace chunkveil_testing
