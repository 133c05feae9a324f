#include "tools/reveal/deflate_walk.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/case_name.hpp"
#include "tests/support/fixed_deflate.hpp"
#include "tests/support/zlib_stream.hpp"

namespace chunkveil {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Text-like and picture-like data with runs, repeats at many distances and noise: every kind of
// symbol an encoder makes.
Bytes mixed_data() {
  Bytes data;
  std::mt19937 random(5);
  const std::string words = "the chunk of the picture, the chunks of the pictures; ";
  for (int block = 0; block < 40; ++block) {
    for (int i = 0; i < 300; ++i)
      data.push_back(
          static_cast<std::uint8_t>(words[static_cast<std::size_t>(i * 7 + block) % words.size()]));
    data.insert(data.end(), 200 + static_cast<std::size_t>(block) * 13, std::uint8_t{0});
    for (int i = 0; i < 500; ++i)
      data.push_back(
          static_cast<std::uint8_t>(static_cast<unsigned>(i / 3 + block) + random() % 4));
    for (int i = 0; i < 100; ++i)
      data.push_back(static_cast<std::uint8_t>(random()));
  }
  return data;
}

Bytes deflated(const Bytes& data, int level, int strategy, int mem_level = 8,
               std::size_t flush_every = 0) {
  const auto stream =
      chunkveil_testing::zlib_stream(data, {level, strategy, mem_level, flush_every});
  return Bytes(stream.begin(), stream.end());
}

struct Encoding {
  const char* name;
  int level;
  int strategy;
  bool nearest;  // whether every match takes the nearest distance that holds its bytes
};

void PrintTo(const Encoding& encoding, std::ostream* out) {
  *out << encoding.name;
}

class WalkZlibStreams : public ::testing::TestWithParam<Encoding> {};

// A stream that zlib made is walked to its end, to exactly the bytes it inflates to, whatever
// pieces it comes in, and none of its matches could be longer; at levels 4 to 9 none could be
// nearer, while level 1, which leaves the places inside long matches out of its chains, makes
// some.
TEST_P(WalkZlibStreams, ToTheirEndWithNoMatchThatCouldBeLonger) {
  const Bytes data = mixed_data();
  const Bytes stream = deflated(data, GetParam().level, GetParam().strategy);
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{7}, std::size_t{100}, stream.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
    DeflateWalk walk;
    WalkCount count;
    for (std::size_t at = 0; at < stream.size(); at += piece)
      walk.walk(std::span(stream).subspan(at, std::min(piece, stream.size() - at)), UINT64_MAX,
                {data, 0}, &count);
    EXPECT_FALSE(walk.broken());
    EXPECT_TRUE(walk.ended());
    EXPECT_EQ(walk.output(), data.size());
    EXPECT_EQ(count.extendable, 0u);
    if (GetParam().nearest) {
      EXPECT_EQ(count.nearer, 0u);
    } else {
      EXPECT_GT(count.nearer, 0u);
    }
    if (GetParam().level != 0 && GetParam().strategy != Z_HUFFMAN_ONLY) {
      EXPECT_GT(count.checked, 100u);
    }
  }
}

// A look from anywhere in a stream makes the rest of its output itself, exactly, from the window
// before it, finds no match that could be longer, and leaves the walk where it was. It tells
// whether it walked all of its data and whether the stream ended there: a look of all the rest
// did both, one of all but the last bytes the first only, and one that stopped at an output
// neither.
TEST_P(WalkZlibStreams, LooksMakeTheRestOfTheOutput) {
  const Bytes data = mixed_data();
  const Bytes stream = deflated(data, GetParam().level, GetParam().strategy);
  for (const std::size_t split : {std::size_t{0}, std::size_t{1}, stream.size() / 3,
                                  stream.size() / 2 + 5, stream.size() - 1}) {
    SCOPED_TRACE("a look after " + std::to_string(split) + " bytes");
    DeflateWalk walk;
    walk.walk(std::span(stream).first(split));
    ASSERT_FALSE(walk.broken());
    const std::uint64_t here = walk.output();
    const std::uint64_t first = here - std::min<std::uint64_t>(here, 32768);
    Bytes made(data.begin() + static_cast<std::ptrdiff_t>(first),
               data.begin() + static_cast<std::ptrdiff_t>(here));
    const DeflateWalk::Look look =
        walk.look(std::span(stream).subspan(split), UINT64_MAX, made, first);
    const WalkCount count = look.count;
    EXPECT_EQ(look.read, stream.size() - split);
    // Only stored blocks are copied: every byte the look made.
    EXPECT_EQ(look.stored, GetParam().level == 0 ? data.size() - here : 0u);
    // From the start, every encoding but stored blocks and fixed codes has codes to build.
    if (split == 0 && GetParam().level != 0 && GetParam().strategy != Z_FIXED) {
      EXPECT_GT(look.codes_built, 0u);
    }
    EXPECT_TRUE(std::equal(made.begin(), made.end(),
                           data.begin() + static_cast<std::ptrdiff_t>(first), data.end()));
    EXPECT_EQ(made.size(), data.size() - first);
    EXPECT_EQ(count.extendable, 0u);
    EXPECT_TRUE(look.whole);
    EXPECT_TRUE(look.ended);
    if (data.size() - here > 1000) {
      Bytes part = made;
      part.resize(static_cast<std::size_t>(here - first));
      const DeflateWalk::Look most = walk.look(
          std::span(stream).subspan(split, stream.size() - split - 8), UINT64_MAX, part, first);
      EXPECT_TRUE(most.whole && !most.ended && !most.broken);
      part.resize(static_cast<std::size_t>(here - first));
      const DeflateWalk::Look stopped =
          walk.look(std::span(stream).subspan(split), here + 100, part, first);
      EXPECT_TRUE(!stopped.whole && !stopped.ended && !stopped.broken);
      EXPECT_GE(part.size(), static_cast<std::size_t>(here - first) + 100);
    }
    EXPECT_EQ(walk.output(), here);
    // The walk itself goes on as if no look had been made.
    walk.walk(std::span(stream).subspan(split));
    EXPECT_TRUE(walk.ended());
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, WalkZlibStreams,
                         ::testing::Values(Encoding{"Stored", 0, Z_DEFAULT_STRATEGY, true},
                                           Encoding{"Level1", 1, Z_DEFAULT_STRATEGY, false},
                                           Encoding{"Level6", 6, Z_DEFAULT_STRATEGY, true},
                                           Encoding{"Level9", 9, Z_DEFAULT_STRATEGY, true},
                                           Encoding{"Filtered", 9, Z_FILTERED, true},
                                           Encoding{"HuffmanOnly", 9, Z_HUFFMAN_ONLY, true},
                                           Encoding{"Rle", 9, Z_RLE, true},
                                           Encoding{"Fixed", 9, Z_FIXED, true}),
                         chunkveil_testing::CaseName{});

// "ab", a match of 4 at distance 2 ("abab"), then "a": the byte after the match repeats the byte
// two before it, so the match could have been longer; then "c" after a match of 3 at distance 1.
struct Example {
  Bytes output = {'a', 'b', 'a', 'b', 'a', 'b', 'a', 'a', 'a', 'a', 'c'};
  Bytes stream;
};

Example matches_example() {
  chunkveil_testing::FixedDeflate block;
  block.literal('a');
  block.literal('b');
  block.match(4, 2);
  block.literal('a');
  block.match(3, 1);
  block.literal('c');
  Example example;
  example.stream = block.finish(example.output);
  return example;
}

TEST(DeflateWalk, CountsTheMatchesThatCouldBeLonger) {
  const auto [output, stream] = matches_example();
  DeflateWalk walk;
  WalkCount count;
  walk.walk(stream, UINT64_MAX, {output, 0}, &count);
  EXPECT_TRUE(walk.ended());
  EXPECT_EQ(walk.output(), output.size());
  EXPECT_EQ(count.checked, 2u);
  EXPECT_EQ(count.extendable, 1u);

  // Only what the history holds is checked: here not the byte after the first match.
  DeflateWalk part;
  WalkCount part_count;
  part.walk(stream, UINT64_MAX, {std::span(output).subspan(7), 7}, &part_count);
  EXPECT_EQ(part_count.checked, 1u);
  EXPECT_EQ(part_count.extendable, 0u);

  // A walk stops where the output reaches its stop, and goes on from there.
  DeflateWalk stopped;
  WalkCount stopped_count;
  stopped.walk(stream, 3, {output, 0}, &stopped_count);
  EXPECT_EQ(stopped.output(), 6u);
  EXPECT_EQ(stopped_count.checked, 0u);
  stopped.walk({}, UINT64_MAX, {output, 0}, &stopped_count);
  EXPECT_EQ(stopped.output(), output.size());
  EXPECT_EQ(stopped_count.extendable, 1u);
}

// A match is nearer when a distance below its own, up to kNearerChecked, holds all its bytes too:
// "aaaa" then a match of 3 at distance 4 ("aaa", as at distance 1); "abcd" then one of 3 at 4
// ("abc", nowhere nearer); "cabcab" then one of 3 at 3 ("cab", which starts at no nearer
// distance). All of a match's bytes count, and only they: its first four, the bytes past them a
// word of eight at a time, and for a match of three not the byte after it. A match farther than
// kNearerChecked is held against the distances up to it. A look stops at enough nearer matches.
TEST(DeflateWalk, CountsTheMatchesThatCouldBeNearer) {
  const struct {
    const char* name;
    Bytes literals;
    std::uint32_t length, distance;
    std::uint64_t nearer;
  } cases[] = {
      {"a run copied from afar", {'a', 'a', 'a', 'a'}, 3, 4, 1},
      {"nowhere nearer", {'a', 'b', 'c', 'd'}, 3, 4, 0},
      {"the nearest", {'c', 'a', 'b', 'c', 'a', 'b'}, 3, 3, 0},
      {"three held nearer, the byte after them not",
       {'a', 'b', 'c', 'X', 'a', 'b', 'c', 'Y'},
       3,
       8,
       1},
      {"four of five held nearer", {'a', 'b', 'c', 'd', 'Y', 'a', 'b', 'c', 'd', 'X'}, 5, 10, 0},
      {"twelve held nearer", bytes_of("0123456789AB0123456789AB"), 12, 24, 1},
      {"eleven of twelve held nearer", bytes_of("0123456789AB0123456789AX"), 12, 24, 0},
      {"twelve held nearer but for the fourth", bytes_of("0123456789AB012X456789AB"), 12, 24, 0},
      {"a run beyond the distances checked", Bytes(kNearerChecked + 8, 'x'), 4, kNearerChecked + 8,
       1},
      // A match from afar, held against all kNearerChecked distances at once: "abc" copied from 40
      // bytes back, and "abc" also 32 back (the farthest checked), 33 back (not checked), or 4
      // back ("abcY" there when four bytes "abcX" are copied).
      {"held at the farthest distance checked",
       bytes_of("abc.....abc-----------------------------"), 3, 40, 1},
      {"held only past the distances checked", bytes_of("abc....abc------------------------------"),
       3, 40, 0},
      {"held near, the fourth byte too", bytes_of("abcX--------------------------------abcX"), 4,
       40, 1},
      {"held near but for the fourth byte", bytes_of("abcX--------------------------------abcY"), 4,
       40, 0},
  };
  for (const auto& [name, literals, length, distance, nearer] : cases) {
    SCOPED_TRACE(name);
    chunkveil_testing::FixedDeflate block;
    Bytes output = literals;
    for (const std::uint8_t literal : literals)
      block.literal(literal);
    block.match(length, distance);
    for (std::uint32_t i = 0; i < length; ++i)
      output.push_back(output[output.size() - distance]);
    block.literal('z');
    output.push_back('z');
    const Bytes stream = block.finish(output);
    Bytes made;
    const DeflateWalk::Look look = DeflateWalk{}.look(stream, UINT64_MAX, made, 0);
    EXPECT_EQ(made, output);
    EXPECT_EQ(look.count.nearer, nearer);
    DeflateWalk walk;
    WalkCount count;
    walk.walk(stream, UINT64_MAX, {output, 0}, &count);
    EXPECT_EQ(count.nearer, nearer);
    Bytes stopped;
    EXPECT_EQ(DeflateWalk{}.look(stream, UINT64_MAX, stopped, 0, {.enough_nearer = 1}).whole,
              nearer == 0);
    // Held too when the walk stops right after the match, and once only.
    DeflateWalk halves;
    WalkCount halves_count;
    halves.walk(stream, literals.size() + 1, {output, 0}, &halves_count);
    EXPECT_EQ(halves.output(), literals.size() + length);
    EXPECT_EQ(halves_count.nearer, nearer);
    halves.walk({}, UINT64_MAX, {output, 0}, &halves_count);
    EXPECT_TRUE(halves.ended());
    EXPECT_EQ(halves_count.nearer, nearer);
  }
}

// A look that stops at the first match that breaks either rule holds a match against the nearer
// distances only once the symbol after it shows that it could not be longer, the cheaper check:
// "aaaa", a match of 3 at distance 4 (held at distance 1 too), then "a" (it could be longer).
TEST(DeflateWalk, AMatchThatCouldBeLongerIsNotHeldAgainstTheNearerDistances) {
  chunkveil_testing::FixedDeflate block;
  const Bytes output = bytes_of("aaaaaaaa");
  for (int i = 0; i < 4; ++i)
    block.literal('a');
  block.match(3, 4);
  block.literal('a');
  const Bytes stream = block.finish(output);
  Bytes made;
  const WalkCount both_rules =
      DeflateWalk{}.look(stream, UINT64_MAX, made, 0, {.enough = 1, .enough_nearer = 1}).count;
  EXPECT_EQ(both_rules.extendable, 1u);
  EXPECT_EQ(both_rules.nearer, 0u);
  made.clear();
  const WalkCount all = DeflateWalk{}.look(stream, UINT64_MAX, made, 0).count;
  EXPECT_EQ(all.extendable, 1u);
  EXPECT_EQ(all.nearer, 1u);
}

// A stored block's bytes are taken as far as the data holds them, past the stop: a screen of a
// stored chunk checks every scanline start in it at once (and counts them as copied, not decoded).
TEST(DeflateWalk, TakesAStoredBlocksBytesPastTheStop) {
  const Bytes data = mixed_data();
  const Bytes stream = deflated(data, 0, Z_DEFAULT_STRATEGY);
  // The zlib header, the first stored block's header and 1,000 of its bytes.
  const auto piece = std::span(stream).first(2 + 5 + 1000);
  const Bytes expected(data.begin(), data.begin() + 1000);

  DeflateWalk walk;
  Bytes made;
  const DeflateWalk::Look look = walk.look(piece, 10, made, 0);
  EXPECT_FALSE(look.broken);
  EXPECT_FALSE(look.whole);
  EXPECT_EQ(look.read, piece.size());
  EXPECT_EQ(look.stored, expected.size());
  EXPECT_EQ(made, expected);

  walk.walk(piece, 10);
  EXPECT_EQ(walk.output(), expected.size());
}

// A look makes the output and counts as a walk does, stops once it has enough, and stops before a
// match that reaches before the output it was given.
TEST(DeflateWalk, LooksCheckWhatTheyMake) {
  const auto [output, stream] = matches_example();
  const DeflateWalk start;
  Bytes made;
  const WalkCount all = start.look(stream, UINT64_MAX, made, 0).count;
  EXPECT_EQ(made, output);
  EXPECT_EQ(all.checked, 2u);
  EXPECT_EQ(all.extendable, 1u);

  Bytes first_only;
  const WalkCount enough = start.look(stream, UINT64_MAX, first_only, 0, {.enough = 1}).count;
  EXPECT_EQ(enough.extendable, 1u);
  EXPECT_EQ(first_only, Bytes(output.begin(), output.begin() + 7));

  // After "ab", with only "b" given: the match at distance 2 reaches before it.
  DeflateWalk late;
  late.walk(stream, 2);
  ASSERT_EQ(late.output(), 2u);
  Bytes tail = {'b'};
  const DeflateWalk::Look blind = late.look({}, UINT64_MAX, tail, 1);
  EXPECT_EQ(tail, Bytes{'b'});
  EXPECT_EQ(blind.count.checked, 0u);
  EXPECT_FALSE(blind.broken);
  Bytes whole = {'a', 'b'};
  EXPECT_EQ(late.look({}, UINT64_MAX, whole, 0).count.extendable, 1u);
  EXPECT_EQ(whole, output);
}

// zlib's inflate holds a match against the output before it, not against the window size the
// header gives (only a build with INFLATE_STRICT does): nor does the walk, whose screens must not
// refuse what zlib takes. A header of a 256-byte window, and a match at 300.
TEST(DeflateWalk, TakesWhatZlibTakesBeyondTheHeadersWindow) {
  chunkveil_testing::FixedDeflate block;
  Bytes output;
  for (int i = 0; i < 300; ++i) {
    block.literal(static_cast<std::uint8_t>(i * 7));
    output.push_back(static_cast<std::uint8_t>(i * 7));
  }
  block.match(10, 300);
  output.insert(output.end(), output.begin(), output.begin() + 10);
  Bytes stream = block.finish(output);
  stream[0] = 0x08;  // deflate, a window of 256 bytes
  stream[1] = 0x1D;  // (0x08 * 256 + 0x1D) % 31 == 0
  Bytes inflated(output.size());
  uLongf size = static_cast<uLongf>(inflated.size());
  ASSERT_EQ(uncompress(inflated.data(), &size, stream.data(), static_cast<uLong>(stream.size())),
            Z_OK);
  ASSERT_EQ(inflated, output);
  DeflateWalk walk;
  walk.walk(stream);
  EXPECT_TRUE(walk.ended());
  Bytes made;
  EXPECT_FALSE(DeflateWalk{}.look(stream, UINT64_MAX, made, 0).broken);
  EXPECT_EQ(made, output);
}

// zlib ends each block but the last after 2^(memLevel + 6) - 1 symbols: the walk learns that
// size from the first block, and counts the blocks of another size, in whatever pieces the stream
// comes (a symbol split between two pieces counts once). A flush ends a block early; stored
// blocks tell no size.
TEST(DeflateWalk, CountsTheBlocksOfAnotherSizeThanZlibs) {
  const Bytes data = mixed_data();
  const Bytes literals = deflated(data, 9, Z_HUFFMAN_ONLY, 1);
  const struct {
    const char* name;
    Bytes stream;
    std::uint32_t held_to;
    std::uint32_t first;  // first_block_symbols()
    bool odd;             // whether it counts blocks of another size
  } cases[] = {
      {"literals alone, memLevel 1, any of zlib's sizes", literals, kAnyZlibBlock, 127, false},
      {"literals alone, memLevel 1, its own size", literals, 127, 127, false},
      {"literals alone, memLevel 1, memLevel 2's size", literals, 255, 127, true},
      {"literals alone, memLevel 9", deflated(data, 9, Z_HUFFMAN_ONLY, 9), kAnyZlibBlock, 32767,
       false},
      {"matches, memLevel 2", deflated(data, 6, Z_DEFAULT_STRATEGY, 2), 255, 255, false},
      {"runs, memLevel 3", deflated(data, 9, Z_RLE, 3), kAnyZlibBlock, 511, false},
      {"a flush every 1000 bytes", deflated(data, 9, Z_HUFFMAN_ONLY, 8, 1000), kAnyZlibBlock, 1000,
       true},
      {"stored blocks", deflated(data, 0, Z_DEFAULT_STRATEGY), kAnyZlibBlock, 0, false},
  };
  for (const auto& one : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, one.stream.size()}) {
      SCOPED_TRACE(std::string(one.name) + ", pieces of " + std::to_string(piece) + " bytes");
      DeflateWalk walk;
      EXPECT_FALSE(walk.block_ended());
      WalkCount count{.block_symbols = one.held_to};
      for (std::size_t at = 0; at < one.stream.size(); at += piece)
        walk.walk(std::span(one.stream).subspan(at, std::min(piece, one.stream.size() - at)),
                  UINT64_MAX, {}, &count);
      EXPECT_TRUE(walk.ended());
      EXPECT_TRUE(walk.block_ended());
      EXPECT_EQ(walk.first_block_symbols(), one.first);
      EXPECT_EQ(count.odd_blocks > 0, one.odd) << count.odd_blocks;
    }
  }
}

// A block of literals alone carried past the size it is held to counts once, at the symbol that
// passes it, and a look that has enough stops after that symbol.
TEST(DeflateWalk, ABlockPastItsSizeCountsWhereItPassesIt) {
  const Bytes data = mixed_data();
  const Bytes stream = deflated(data, 9, Z_HUFFMAN_ONLY, 2);  // blocks of 255
  Bytes made;
  const DeflateWalk::Look look =
      DeflateWalk{}.look(stream, UINT64_MAX, made, 0, {.block_symbols = 200, .enough_odd = 1});
  EXPECT_EQ(look.count.odd_blocks, 1u);
  EXPECT_FALSE(look.whole);
  EXPECT_EQ(made.size(), 201u);
  EXPECT_TRUE(std::equal(made.begin(), made.end(), data.begin()));
}

// What the formats forbid leaves the walk broken, and it walks no further; a look reports it.
TEST(DeflateWalk, BreaksOnWhatTheFormatsForbid) {
  const Bytes good = deflated(mixed_data(), 9, Z_DEFAULT_STRATEGY);
  chunkveil_testing::FixedDeflate too_far;
  too_far.literal('a');
  too_far.match(3, 2);
  Bytes reserved_type = chunkveil_testing::FixedDeflate{}.finish({});
  reserved_type[2] = 0x07;  // a last block of type 3
  Bytes after_end = good;
  after_end.push_back(0);
  Bytes wrong_check = good;
  wrong_check[1] ^= 1;  // the header's check bits
  Bytes bad_stored = deflated(mixed_data(), 0, Z_DEFAULT_STRATEGY);
  bad_stored[5] ^= 1;  // the first stored block's length complement
  const struct {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"a distance before the output's start", too_far.finish({})},
      {"block type 3", reserved_type},
      {"data after the stream's end", after_end},
      {"a header whose check fails", wrong_check},
      {"a stored length whose complement differs", bad_stored},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.name);
    DeflateWalk walk;
    walk.walk(bad.stream);
    EXPECT_TRUE(walk.broken());
    EXPECT_FALSE(walk.ended());
    walk.walk(good);
    EXPECT_TRUE(walk.broken());
    // A look finds the same.
    Bytes made_bad, made_good;
    EXPECT_TRUE(DeflateWalk{}.look(bad.stream, UINT64_MAX, made_bad, 0).broken);
    EXPECT_FALSE(DeflateWalk{}.look(good, UINT64_MAX, made_good, 0).broken);
  }
}

}  // namespace
}  // namespace chunkveil
