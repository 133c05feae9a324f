#include "tools/reveal/inflate_state.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/out_of_memory.hpp"
#include "png/image_layout.hpp"

namespace chunkveil {
namespace {

// `rows` compressed by zlib at `level`.
std::vector<std::uint8_t> compressed(std::span<const std::uint8_t> rows, int level) {
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<std::uint8_t> stream(size);
  EXPECT_EQ(compress2(stream.data(), &size, rows.data(), static_cast<uLong>(rows.size()), level),
            Z_OK);
  stream.resize(size);
  return stream;
}

// A grey image of 3 rows of 1000 bytes (filter type 0) of noise from `seed`, `bits` bits a byte.
struct NoisyImage {
  ImageLayout layout;
  std::vector<std::uint8_t> rows;
};
NoisyImage noisy_image(std::uint32_t seed, unsigned bits) {
  NoisyImage image{*ImageLayout::of_header(
                       std::array<std::uint8_t, 13>{0, 0, 3, 232, 0, 0, 0, 3, 8, 0, 0, 0, 0}),
                   {}};
  std::uint32_t noise = seed;
  for (int y = 0; y < 3; ++y) {
    image.rows.push_back(0);
    for (int x = 0; x < 1000; ++x) {
      noise = noise * 1664525u + 1013904223u;
      image.rows.push_back(static_cast<std::uint8_t>(noise >> (32 - bits)));
    }
  }
  return image;
}

// A 4x2 8-bit grey image's scanlines (filter types 0 and 1), compressed by zlib.
struct TinyImage {
  ImageLayout layout =
      *ImageLayout::of_header(std::array<std::uint8_t, 13>{0, 0, 0, 4, 0, 0, 0, 2, 8, 0, 0, 0, 0});
  std::vector<std::uint8_t> stream =
      compressed(std::array<std::uint8_t, 10>{0, 10, 20, 30, 40, 1, 5, 5, 5, 5}, 9);
  std::span<const std::uint8_t> head() const { return std::span(stream).first(5); }
  std::span<const std::uint8_t> tail() const { return std::span(stream).subspan(5); }
};

TEST(InflateState, FeedsContinueOnlyWhereTheStreamEndsWithTheImage) {
  const TinyImage image;
  InflatePool pool;
  std::array<std::uint8_t, kFeedWindow> window{};
  InflateState whole(image.layout, pool);
  EXPECT_EQ(whole.feed(image.stream, true, window), Fed::Continues);
  EXPECT_EQ(whole.inflated(), 10u);

  InflateState split(image.layout, pool);
  EXPECT_EQ(split.feed(image.head(), false, window), Fed::Continues);
  InflateState copy(image.layout, pool);
  copy.copy_from(split);
  // The stream may not end inside a chunk that is not the last, nor go on past the last; neither
  // is a failure of the checksum.
  EXPECT_EQ(copy.feed(image.tail(), false, window), Fed::Fails);
  EXPECT_FALSE(copy.failed_checksum());
  copy.copy_from(split);
  EXPECT_EQ(copy.feed(image.head(), true, window), Fed::Fails);
  EXPECT_FALSE(copy.failed_checksum());
  EXPECT_EQ(split.feed(image.tail(), true, window), Fed::Continues);
}

// A look judges its limits only at fixed points of what it has inflated (128 bytes, then 256 more,
// 512 more, ...), however much zlib inflates at a call: where it stops, and the score it gives,
// do not depend on how the data goes in. A bad mean stops it at the first point where it has
// scored judged_after bytes. A noisy grey image of 1000-byte rows.
TEST(InflateState, ALookStopsAtItsJudgementPoints) {
  const auto [layout, rows] = noisy_image(99, 8);
  const std::vector<std::uint8_t> stream = compressed(rows, 6);
  InflatePool pool;
  std::array<std::uint8_t, kFeedWindow> window{};
  struct Stop {
    FeedLimits limits;
    std::uint64_t scored;  // the judgement point's bytes, less the rows' filter-type bytes
  };
  for (const Stop& stop : {Stop{{.score_bytes = 1}, 127}, Stop{{.score_bytes = 200}, 383},
                           Stop{{.score_bytes = 384}, 895}, Stop{{.mean_over = 1}, 127},
                           Stop{{.mean_over = 1, .judged_after = 127}, 127},
                           Stop{{.mean_over = 1, .judged_after = 128}, 383},
                           Stop{{.mean_over = 1, .judged_after = 1000}, 1918}}) {
    SCOPED_TRACE("stops after " + std::to_string(stop.scored) + " bytes scored");
    InflateState state(layout, pool);
    EXPECT_EQ(state.feed(stream, false, window, stop.limits), Fed::Stopped);
    EXPECT_EQ(state.scored(), stop.scored);
    EXPECT_GE(state.inflated(), stop.scored + 1);
  }
}

// The scoring under limits that a look through zlib uses serves a walk that makes the bytes
// itself: taken in pieces of any size, each piece's end judged, the bytes give the feed's end and
// score. A noisy grey image, and the same with a scanline that starts with 9, no filter type.
TEST(JudgedScore, EndsWhereAFeedEndsHoweverTheBytesComeIn) {
  const auto [layout, rows] = noisy_image(99, 8);
  std::vector<std::uint8_t> broken = rows;
  broken[1001] = 9;
  InflatePool pool;
  std::array<std::uint8_t, kFeedWindow> window{};
  const struct {
    const char* name;
    const std::vector<std::uint8_t>& bytes;
    FeedLimits limits;
    Fed fed;
  } cases[] = {
      {"no limits", rows, {}, Fed::Continues},
      {"score_bytes", rows, {.score_bytes = 200}, Fed::Stopped},
      {"a bad mean", rows, {.mean_over = 1, .judged_after = 128}, Fed::Stopped},
      {"no filter type", broken, {}, Fed::Fails},
  };
  for (const auto& [name, bytes, limits, fed] : cases) {
    InflateState state(layout, pool);
    ASSERT_EQ(state.feed(compressed(bytes, 6), true, window, limits), fed) << name;
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{100}, std::size_t{128}, bytes.size()}) {
      SCOPED_TRACE(std::string(name) + ", pieces of " + std::to_string(piece) + " bytes");
      ScanlineScore score(layout);
      std::uint64_t sum = 0, scored = 0;
      JudgedScore judged(score, sum, scored, limits, kFeedWindow);
      Fed got = Fed::Continues;
      for (std::size_t at = 0; at < bytes.size() && got == Fed::Continues; at += piece) {
        got = judged.take(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
        if (got == Fed::Continues && judged.stops_here())
          got = Fed::Stopped;
      }
      EXPECT_EQ(got, fed);
      if (fed != Fed::Fails) {
        EXPECT_EQ(scored, state.scored());
        EXPECT_EQ(sum, state.distance_sum());
      }
    }
  }
}

// In an image of palette indices the bytes of a scanline's length after the place a score starts
// at count kIndexedSeamWeight times, their distances and their number, in whatever pieces they
// come; the bytes after them once, as every byte of a grey image of the same rows does. Three
// rows of four 8-bit pixels (filter type 0), the place at a row's start and inside a row.
TEST(JudgedScore, WeighsTheScanlineAfterThePlaceInAnImageOfIndices) {
  const std::vector<std::uint8_t> rows = {0, 10, 50, 20, 90, 0, 30, 30, 80, 5, 0, 7, 70, 7, 70};
  const auto layout_of = [](std::uint8_t colour) {
    return *ImageLayout::of_header(
        std::array<std::uint8_t, 13>{0, 0, 0, 4, 0, 0, 0, 3, 8, colour, 0, 0, 0});
  };
  const ImageLayout grey = layout_of(0), indexed = layout_of(3);
  constexpr std::size_t kRow = 5;
  // The distance sum and the bytes scored of rows[from, to) after rows[0, from), unweighted.
  const auto plain = [&](std::size_t from, std::size_t to) {
    ScanlineScore score(grey);
    std::uint64_t sum = 0, scored = 0;
    EXPECT_TRUE(score.consume(std::span(rows).first(from), sum, scored));
    sum = scored = 0;
    EXPECT_TRUE(score.consume(std::span(rows).subspan(from, to - from), sum, scored));
    return std::pair{sum, scored};
  };
  for (const std::size_t place : {std::size_t{0}, std::size_t{3}}) {
    const auto [seam_sum, seam_scored] = plain(place, place + kRow);
    const auto [rest_sum, rest_scored] = plain(place + kRow, rows.size());
    ASSERT_NE(seam_sum, 0u);
    ASSERT_NE(rest_sum, 0u);
    for (const auto& [layout, weight] :
         {std::pair{&grey, std::uint64_t{1}}, std::pair{&indexed, kIndexedSeamWeight}}) {
      for (const std::size_t piece : {std::size_t{1}, std::size_t{4}, rows.size()}) {
        SCOPED_TRACE("place " + std::to_string(place) + ", weight " + std::to_string(weight) +
                     ", pieces of " + std::to_string(piece));
        ScanlineScore score(*layout);
        std::uint64_t sum = 0, scored = 0;
        ASSERT_TRUE(score.consume(std::span(rows).first(place), sum, scored));
        sum = scored = 0;
        JudgedScore judged(score, sum, scored, {}, kFeedWindow);
        for (std::size_t at = place; at < rows.size(); at += piece)
          ASSERT_EQ(judged.take(std::span(rows).subspan(at, std::min(piece, rows.size() - at))),
                    Fed::Continues);
        EXPECT_EQ(sum, weight * seam_sum + rest_sum);
        EXPECT_EQ(scored, weight * seam_scored + rest_scored);
      }
    }
  }
}

// A look inflates at most kLookRoom bytes past the judgement point it stops at, however much its
// data holds: a flat grey image of 30 rows of 1000 bytes, whose first step of data alone inflates
// to thousands of bytes.
TEST(InflateState, ALookInflatesLittlePastItsStop) {
  const ImageLayout layout = *ImageLayout::of_header(
      std::array<std::uint8_t, 13>{0, 0, 3, 232, 0, 0, 0, 30, 8, 0, 0, 0, 0});
  const std::vector<std::uint8_t> rows(30 * 1001, 0);
  const std::vector<std::uint8_t> stream = compressed(rows, 9);
  InflatePool pool;
  std::array<std::uint8_t, kFeedWindow> window{};
  InflateState state(layout, pool);
  EXPECT_EQ(state.feed(stream, false, window, {.score_bytes = 1}), Fed::Stopped);
  EXPECT_EQ(state.scored(), kFirstJudgement - 1);
  EXPECT_LE(state.inflated(), kFirstJudgement + kLookRoom);
}

// A feed appends the first bytes it inflates to a record when asked, and a state's window holds
// the bytes inflated so far (under 32 KiB here), oldest first: a noisy grey image fed in three
// parts, the window looked at after each of the first two.
TEST(InflateState, RecordsWhatItInflatesAndHoldsItsWindow) {
  const auto [layout, rows] = noisy_image(7, 4);
  const std::vector<std::uint8_t> stream = compressed(rows, 6);
  const std::size_t third = stream.size() / 3;
  InflatePool pool;
  std::array<std::uint8_t, kFeedWindow> window{};
  InflateState state(layout, pool);
  std::vector<std::uint8_t> record = {42};
  ASSERT_EQ(state.feed(std::span(stream).first(third), false, window, {}, &record, 100),
            Fed::Continues);
  ASSERT_GT(state.inflated(), 100u);
  std::vector<std::uint8_t> expected = {42};
  expected.insert(expected.end(), rows.begin(), rows.begin() + 100);
  EXPECT_EQ(record, expected);
  std::uint64_t inflated = state.inflated();
  std::vector<std::uint8_t> held;
  state.window_bytes(held);
  EXPECT_EQ(held, std::vector<std::uint8_t>(rows.begin(),
                                            rows.begin() + static_cast<std::ptrdiff_t>(inflated)));

  ASSERT_EQ(state.feed(std::span(stream).subspan(third, third), false, window), Fed::Continues);
  inflated += state.inflated();
  held.clear();
  state.window_bytes(held);
  EXPECT_EQ(held, std::vector<std::uint8_t>(rows.begin(),
                                            rows.begin() + static_cast<std::ptrdiff_t>(inflated)));
  EXPECT_EQ(state.feed(std::span(stream).subspan(2 * third), true, window), Fed::Continues);
}

// The stream's Adler-32, which ends it (RFC 1950), is checked by feeds without limits wherever the
// chunks cut it, the last chunk holding all of it, part of it or none: the stream fed in two
// chunks at every cut, whole and with each byte of its Adler-32 broken. A feed that fails on it
// tells so.
TEST(InflateState, FeedsWithoutLimitsCheckTheAdler32WhereverTheChunksCutIt) {
  const TinyImage image;
  InflatePool pool;
  std::array<std::uint8_t, kFeedWindow> window{};
  InflateState state(image.layout, pool);
  for (std::size_t broken = 0; broken <= 4; ++broken) {
    std::vector<std::uint8_t> stream = image.stream;
    if (broken != 0 && broken <= stream.size())
      stream[stream.size() - broken] ^= 0x01;
    const Fed expected = broken == 0 ? Fed::Continues : Fed::Fails;
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
      SCOPED_TRACE("Adler-32 byte broken from the end: " + std::to_string(broken) +
                   ", cut after byte " + std::to_string(cut));
      InflateState head(image.layout, pool);
      ASSERT_EQ(head.feed(std::span(stream).first(cut), false, window), Fed::Continues);
      state.copy_from(head);
      EXPECT_EQ(state.feed(std::span(stream).subspan(cut), true, window), expected);
      EXPECT_EQ(state.failed_checksum(), broken != 0);
    }
  }
}

// A look (a feed under a limit) does not check the Adler-32, and a state it led to never ends
// the stream: the feeds that place chunks start from states only such feeds led to. Neither is
// a failure of the checksum.
TEST(InflateState, ALookLeavesTheAdler32Unchecked) {
  const TinyImage image;
  InflatePool pool;
  std::array<std::uint8_t, kFeedWindow> window{};
  std::vector<std::uint8_t> broken = image.stream;
  ASSERT_GE(broken.size(), 4u);
  broken[broken.size() - 1] ^= 0x01;
  const FeedLimits look{.score_bytes = 1000};
  InflateState state(image.layout, pool);
  EXPECT_EQ(state.feed(broken, true, window, look), Fed::Continues);

  InflateState looked(image.layout, pool);
  ASSERT_EQ(looked.feed(image.head(), false, window, look), Fed::Continues);
  state.copy_from(looked);
  EXPECT_EQ(state.feed(image.tail(), true, window), Fed::Fails);
  EXPECT_FALSE(state.failed_checksum());
  state.copy_from(looked);
  EXPECT_EQ(state.feed(image.tail(), true, window, look), Fed::Continues);
}

TEST(InflateState, EveryZlibMemoryFailureThrowsOutOfMemoryWithItsSize) {
  const TinyImage image;
  std::array<std::uint8_t, kFeedWindow> window{};
  // inflateInit: the state itself.
  {
    InflatePool none(0);
    try {
      InflateState state(image.layout, none);
      ADD_FAILURE() << "no OutOfMemory";
    } catch (const OutOfMemory& error) {
      EXPECT_GT(error.bytes(), 0u);
    }
  }
  // inflate: the 32 KiB window (RFC 1950 window size 2^15), taken once output has to be kept
  // for a stream that goes on.
  {
    InflatePool small(16 << 10);
    InflateState state(image.layout, small);
    try {
      (void)state.feed(image.head(), false, window);
      ADD_FAILURE() << "no OutOfMemory";
    } catch (const OutOfMemory& error) {
      EXPECT_EQ(error.bytes(), 32768u);
    }
  }
  // inflateCopy: a second window does not fit.
  {
    InflatePool pool(60 << 10);
    InflateState fed(image.layout, pool);
    ASSERT_EQ(fed.feed(image.head(), false, window), Fed::Continues);
    InflateState copy(image.layout, pool);
    try {
      copy.copy_from(fed);
      ADD_FAILURE() << "no OutOfMemory";
    } catch (const OutOfMemory& error) {
      EXPECT_EQ(error.bytes(), 32768u);
    }
  }
}

}  // namespace
}  // namespace chunkveil
