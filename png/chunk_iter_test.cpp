#include "png/chunk_iter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "png/chunk/chunk_type.hpp"
#include "png/chunk/crc.hpp"
#include "png/png.hpp"
#include "tests/support/png_fixtures.hpp"

namespace chunkveil {
namespace {

using chunkveil_testing::Bytes;
using chunkveil_testing::chunk_bytes;
using chunkveil_testing::RawChunk;
using chunkveil_testing::serialize;
using chunkveil_testing::walk_all;

// Walks `bytes` and checks that exactly the chunks of `types` come out, back to back from the
// start of `bytes`, each with its CRC field right after its data, and that the walk stays ended.
void expect_walk(std::span<const std::uint8_t> bytes, const std::vector<std::string>& types) {
  ChunkIter walk(bytes);
  const std::uint8_t* expected_start = bytes.data();
  for (const std::string& type : types) {
    const auto chunk = walk.next();
    ASSERT_TRUE(chunk.has_value()) << "missing " << type;
    EXPECT_EQ(chunk->chunk_type(), type);
    EXPECT_EQ(chunk->bytes().data(), expected_start);
    EXPECT_EQ(chunk->data().size(), chunk->length());
    EXPECT_EQ(chunk->data().data(), expected_start + 8);
    EXPECT_EQ(chunk->crc_bytes().data(), expected_start + 8 + chunk->length());
    expected_start += chunk->bytes().size();
  }
  for (int call = 0; call < 3; ++call) {
    const auto extra = walk.next();
    EXPECT_FALSE(extra.has_value())
        << "call " << call << " after the end gave " << extra->chunk_type();
  }
}

TEST(ChunkIter, EmptyBytesYieldNothing) {
  expect_walk({}, {});
}

TEST(ChunkIter, YieldsEveryChunkOfASmallImage) {
  const Bytes png = chunkveil_testing::small_png();
  const auto chunks = std::span<const std::uint8_t>(png).subspan(8);
  expect_walk(chunks, {"IHDR", "IDAT", "IDAT", "tEXt", "IEND"});
  const auto refs = walk_all(ChunkIter(chunks));
  ASSERT_EQ(refs.size(), 5u);
  EXPECT_EQ(Bytes(refs[0].data().begin(), refs[0].data().end()), chunkveil_testing::ihdr_data());
  EXPECT_EQ(Bytes(refs[1].data().begin(), refs[1].data().end()), (Bytes{0x78, 0x01, 0x63, 0xA8}));
  EXPECT_EQ(refs[4].length(), 0u);
  EXPECT_EQ(refs[4].crc(), 0xAE426082u);
  EXPECT_EQ(refs[4].bytes().data() + 12, png.data() + png.size());
}

// Without an end chunk the walk ends where the bytes end.
TEST(ChunkIter, WithoutIendEndsWhereTheBytesEnd) {
  const Bytes bytes = chunk_bytes({{"IHDR", chunkveil_testing::ihdr_data()}, {"IDAT", {1, 2, 3}}});
  expect_walk(bytes, {"IHDR", "IDAT"});
}

// The end chunk is yielded and nothing after it, whatever follows: sound chunks, chunks with a
// wrong CRC, a cut chunk, or a non-letter type.
TEST(ChunkIter, EndsAfterIend) {
  const Bytes after_end[] = {
      chunk_bytes({{"tEXt", {1}}}),                                  // sound
      chunk_bytes({{"tEXt", {1}, 0u}, {"IDAT", {2}, 0x12345678u}}),  // wrong CRCs
      chunk_bytes({{"IEND", {}}}),                                   // a second end chunk
      chunk_bytes({{"ID1T", {1}}}),                                  // non-letter type
      Bytes{0, 0, 0, 9, 'I', 'D'},                                   // cut head
      Bytes(100, 0xFF),                                              // noise
  };
  for (const Bytes& tail : after_end) {
    SCOPED_TRACE(tail.size());
    expect_walk(chunk_bytes({{"IHDR", chunkveil_testing::ihdr_data()}, {"IEND", {}}}, tail),
                {"IHDR", "IEND"});
    // The type alone makes the end chunk: data in it changes nothing.
    expect_walk(chunk_bytes({{"IEND", {1, 2, 3}}}, tail), {"IEND"});
  }
}

// A chunk whose type is not four letters ends the walk before it, without a word; the sound
// chunk behind it is not reached.
TEST(ChunkIter, EndsBeforeANonLetterType) {
  const std::string_view bad_types[] = {
      "ID1T",
      "ID T",
      "IDA!",
      "1DAT",
      "IDA@",
      "IDA[",
      "IDA`",
      "IDA{",
      "\xC3\xA9xy",                  // a byte above 0x7F
      std::string_view("ID\0T", 4),  // a zero byte
  };
  for (const std::string_view type : bad_types) {
    SCOPED_TRACE(std::string(type));
    const Bytes bytes = chunk_bytes({{"IHDR", chunkveil_testing::ihdr_data()},
                                     {"IDAT", {1, 2}},
                                     {type, {3, 4}},
                                     {"tEXt", {5}},
                                     {"IEND", {}}});
    expect_walk(bytes, {"IHDR", "IDAT"});
  }
}

// A chunk that the remaining bytes cannot hold is not yielded: a cut head, a length field that
// claims more than remains (up to the largest field values), or a cut CRC.
TEST(ChunkIter, EndsAtACutChunk) {
  const Bytes sound_tail = serialize({"tEXt", {'a', 'b', 'c', 'd'}});  // 16 bytes
  std::vector<Bytes> tails;
  for (std::size_t keep = 1; keep < sound_tail.size(); ++keep) {
    tails.emplace_back(sound_tail.begin(), sound_tail.begin() + static_cast<std::ptrdiff_t>(keep));
  }
  // Head complete, four data bytes and the CRC present, but the length field claims more.
  for (const std::uint32_t claimed : {9u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    tails.push_back(serialize({"tEXt", {'a', 'b', 'c', 'd'}, std::nullopt, claimed}));
  }
  // The length field claims exactly the bytes that remain, leaving none for the CRC.
  tails.push_back(serialize({"tEXt", {'a', 'b', 'c', 'd'}, std::nullopt, 8u}));
  for (const Bytes& tail : tails) {
    SCOPED_TRACE(::testing::PrintToString(tail));
    const Bytes bytes = chunk_bytes({{"IHDR", chunkveil_testing::ihdr_data()}, {"IDAT", {}}}, tail);
    expect_walk(bytes, {"IHDR", "IDAT"});
  }
}

// Once the walk has ended inside the bytes, further calls do not resume it behind the chunk
// head that ended it, even where a sound chunk starts right there.
TEST(ChunkIter, StaysEndedWhereASoundChunkFollowsTheRejectedHead) {
  const Bytes sound = chunk_bytes({{"tEXt", {1}}, {"IEND", {}}});
  const Bytes heads[] = {
      {0, 0, 0, 0, '1', 'D', 'A', 'T'},              // non-letter type
      {0xFF, 0xFF, 0xFF, 0xFF, 't', 'E', 'X', 't'},  // length beyond the bytes
      {0x7F, 0xFF, 0xFF, 0xFF, 'I', 'E', 'N', 'D'},  // a cut end chunk
  };
  for (const Bytes& head : heads) {
    SCOPED_TRACE(::testing::PrintToString(head));
    Bytes tail = head;
    append(tail, sound);
    expect_walk(chunk_bytes({{"IHDR", chunkveil_testing::ihdr_data()}}, tail), {"IHDR"});
  }
}

// A cut end chunk ends the walk like any other cut chunk.
TEST(ChunkIter, CutEndChunkIsNotYielded) {
  const Bytes end = serialize({"IEND", {}});
  for (std::size_t keep = 8; keep < end.size(); ++keep) {
    Bytes bytes = chunk_bytes({{"IHDR", chunkveil_testing::ihdr_data()}});
    append(bytes, std::span(end).first(keep));
    expect_walk(bytes, {"IHDR"});
  }
}

TEST(ChunkIter, ZeroLengthChunkInTheMiddle) {
  const Bytes bytes =
      chunk_bytes({{"IHDR", chunkveil_testing::ihdr_data()}, {"prVt", {}}, {"IDAT", {7}}});
  expect_walk(bytes, {"IHDR", "prVt", "IDAT"});
  const auto refs = walk_all(ChunkIter(bytes));
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_TRUE(refs[1].data().empty());
  EXPECT_EQ(refs[1].crc_covered().size(), 4u);
  EXPECT_TRUE(crc_matches(refs[1].crc_bytes(), refs[1].crc_covered()));
  EXPECT_EQ(refs[1].crc(), crc32(bytes_of("prVt")));
}

// The refs point into the caller's buffer, not into the iterator: they stay valid and
// unchanged after the iterator is gone.
TEST(ChunkIter, RefsOutliveTheIterator) {
  const Bytes png = chunkveil_testing::small_png();
  std::vector<ChunkRef> refs;
  {
    auto walk = std::make_unique<ChunkIter>(std::span<const std::uint8_t>(png).subspan(8));
    while (const auto chunk = walk->next())
      refs.push_back(*chunk);
  }
  ASSERT_EQ(refs.size(), 5u);
  EXPECT_EQ(refs[0].bytes().data(), png.data() + 8);
  EXPECT_EQ(refs[3].chunk_type(), "tEXt");
  EXPECT_EQ(std::string(refs[3].data().begin(), refs[3].data().end()),
            std::string("Comment\0fixture", 15));
  for (const ChunkRef& ref : refs)
    EXPECT_TRUE(crc_matches(ref.crc_bytes(), ref.crc_covered())) << ref.chunk_type();
}

// The same chunk bytes in awkward places: at every alignment, in a buffer that ends exactly
// where they end, and in front of further sound chunks that lie in memory but outside the view.
// Every layout gives the same walk.
TEST(ChunkIter, SameWalkInEveryLayout) {
  const Bytes png = chunkveil_testing::small_png();
  const Bytes chunks(png.begin() + 8, png.end() - 12);  // without IEND: ends with the bytes
  const Bytes beyond = chunk_bytes({{"zzZz", {9}}, {"IEND", {}}});
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (const bool more_in_memory : {false, true}) {
      SCOPED_TRACE("offset " + std::to_string(offset) + (more_in_memory ? " with more" : ""));
      Bytes storage(offset, 0xEE);
      append(storage, chunks);
      if (more_in_memory)
        append(storage, beyond);
      const auto view = std::span<const std::uint8_t>(storage).subspan(offset, chunks.size());
      expect_walk(view, {"IHDR", "IDAT", "IDAT", "tEXt"});
      const auto refs = walk_all(ChunkIter(view));
      ASSERT_EQ(refs.size(), 4u);
      EXPECT_EQ(Bytes(refs[2].data().begin(), refs[2].data().end()),
                (Bytes{0x07, 0x00, 0x00, 0x81, 0x00, 0x80}));
      EXPECT_EQ(refs[3].bytes().data() + refs[3].bytes().size(), view.data() + view.size());
    }
  }
}

}  // namespace
}  // namespace chunkveil
