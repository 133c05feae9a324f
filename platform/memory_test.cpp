#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <new>
#include <utility>
#include <vector>

#include "common/byte_buffer.hpp"

namespace chunkveil {
namespace {

constexpr std::size_t kLarge = RunMemory::kLargeRequest;

TEST(DefaultResourceScope, MakesTheRunMemoryTheDefaultWhileItLives) {
  std::pmr::memory_resource* const before = std::pmr::get_default_resource();
  {
    RunMemory memory;
    EXPECT_EQ(std::pmr::get_default_resource(), before) << "creating it changes nothing";
    const DefaultResourceScope scope(memory);
    EXPECT_EQ(std::pmr::get_default_resource(), &memory);
    ByteBuffer buffer(100, 0x5A);
    EXPECT_EQ(buffer.get_allocator().resource(), &memory);
  }
  EXPECT_EQ(std::pmr::get_default_resource(), before);
}

TEST(RunMemory, HandsALargeRegionThatWasGivenBackToTheNextLargeRequestThatFits) {
  RunMemory memory;
  void* input = memory.allocate(kLarge + 1000);
  std::memset(input, 1, kLarge + 1000);
  memory.deallocate(input, kLarge + 1000);
  // Slightly larger than before: the region's spare room takes it.
  void* output = memory.allocate(kLarge + 5000);
  EXPECT_EQ(output, input);
  // While the region is in use, another large request gets a region of its own.
  void* other = memory.allocate(kLarge);
  EXPECT_NE(other, output);
  std::memset(other, 2, kLarge);
  memory.deallocate(other, kLarge);
  memory.deallocate(output, kLarge + 5000);
}

TEST(RunMemory, LargeRegionsAreWritableAndAlignedToPages) {
  RunMemory memory;
  void* region = memory.allocate(kLarge * 2, 64);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(region) % 4096, 0u);
  std::memset(region, 0xA5, kLarge * 2);
  EXPECT_EQ(static_cast<unsigned char*>(region)[kLarge * 2 - 1], 0xA5);
  memory.deallocate(region, kLarge * 2, 64);
}

TEST(RunMemory, SmallRequestsKeepTheirBytesApart) {
  RunMemory memory;
  const DefaultResourceScope scope(memory);
  std::pmr::vector<ByteBuffer> buffers;
  for (int i = 0; i < 2000; ++i)
    buffers.emplace_back(std::size_t{1000} + static_cast<std::size_t>(i) * 37,
                         static_cast<std::uint8_t>(i));
  for (int i = 0; i < 2000; ++i) {
    const ByteBuffer& buffer = buffers[static_cast<std::size_t>(i)];
    ASSERT_EQ(buffer.size(), std::size_t{1000} + static_cast<std::size_t>(i) * 37);
    EXPECT_EQ(buffer.front(), static_cast<std::uint8_t>(i));
    EXPECT_EQ(buffer.back(), static_cast<std::uint8_t>(i));
  }
}

TEST(RunMemory, SmallRequestsGetTheAlignmentTheyAskFor) {
  RunMemory memory;
  struct Request {
    std::size_t bytes;
    std::size_t alignment;
  };
  // Odd sizes between the requests move the next free byte off every boundary.
  const Request requests[] = {{1, 1},   {3, 2},   {5, 4},   {7, 8},          {9, 16},
                              {33, 64}, {1, 256}, {1, 1},   {100, 4096},     {3, 8},
                              {0, 16},  {0, 1},   {13, 32}, {kLarge - 1, 8}, {1, 64}};
  std::vector<std::pair<std::uint8_t*, std::size_t>> given;
  for (const Request& request : requests) {
    auto* p = static_cast<std::uint8_t*>(memory.allocate(request.bytes, request.alignment));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % request.alignment, 0u)
        << request.bytes << " bytes aligned to " << request.alignment;
    std::memset(p, static_cast<int>(given.size()), request.bytes);
    given.emplace_back(p, request.bytes);
  }
  for (std::size_t i = 0; i < given.size(); ++i) {
    for (std::size_t at = 0; at < given[i].second; at += 997)
      ASSERT_EQ(given[i].first[at], i) << "request " << i << " was overwritten";
  }
}

TEST(RunMemory, RefusesAlignmentAboveAPage) {
  RunMemory memory;
  EXPECT_THROW((void)memory.allocate(100, 8192), std::bad_alloc);
  EXPECT_THROW((void)memory.allocate(kLarge, 8192), std::bad_alloc);
}

TEST(RunMemory, SmallRequestsAfterTheInputFillTheRegionPreparedForThem) {
  RunMemory memory;
  // The first large request reserves as much again for the chunks: the chunks of that much
  // then lie one after another in one region. (Without it, the arena's
  // regions double from 2 MiB, and a chunk would start a new region at 2, 6, 14 and 30 MiB.)
  void* input = memory.allocate(kLarge);
  std::memset(input, 0x11, kLarge);
  constexpr std::size_t kChunk = 8192 + 12;
  std::vector<std::uint8_t*> chunks;
  for (std::size_t total = 0; total + kChunk <= kLarge; total += kChunk) {
    // Byte buffers ask for the alignment of a byte.
    auto* chunk = static_cast<std::uint8_t*>(memory.allocate(kChunk, 1));
    std::memset(chunk, static_cast<int>(chunks.size() % 251), kChunk);
    chunks.push_back(chunk);
  }
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) {
      ASSERT_EQ(chunks[i], chunks[i - 1] + kChunk) << "chunk " << i << " left the region";
    }
    ASSERT_EQ(chunks[i][0], i % 251);
    ASSERT_EQ(chunks[i][kChunk - 1], i % 251);
  }
  EXPECT_EQ(static_cast<std::uint8_t*>(input)[kLarge - 1], 0x11);
}

// Blocks of mixed sizes and alignments that fill the first region to its last byte, padding
// included, then one block more: a bump allocator that forgot the padding in its bookkeeping
// hands that block out past the region's end.
TEST(Arena, NoBlockRunsPastItsRegionOrOverlapsAnother) {
  constexpr std::size_t kRegion = std::size_t{2} << 20;
  Arena arena(kRegion);
  struct Block {
    std::byte* start;
    std::size_t bytes;
  };
  std::vector<Block> blocks;
  const auto take = [&](std::size_t bytes, std::size_t alignment) {
    auto* const block = static_cast<std::byte*>(arena.allocate(bytes, alignment));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u);
    blocks.push_back({block, bytes});
  };
  // Each odd-sized block leaves the next free byte off the following block's alignment.
  const std::size_t alignments[] = {1, 8, 16, 64, 4096, 2, 32};
  std::size_t used = 0;
  for (std::size_t i = 0; used < kRegion - 3 * 4096; ++i) {
    const std::size_t alignment = alignments[i % std::size(alignments)];
    const std::size_t padding = (alignment - used % alignment) % alignment;
    const std::size_t bytes = 1 + (i * 7919) % 3001;
    take(bytes, alignment);
    used += padding + bytes;
  }
  // The last block ends exactly at the region's end: 4096-aligned, so it is padded too.
  const std::size_t padding = (4096 - used % 4096) % 4096;
  take(kRegion - used - padding, 4096);
  ASSERT_EQ(arena.regions().size(), 1u) << "the region was filled exactly";
  take(1, 1);
  take(100, 64);
  ASSERT_EQ(arena.regions().size(), 2u);

  std::sort(blocks.begin(), blocks.end(),
            [](const Block& a, const Block& b) { return a.start < b.start; });
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& block = blocks[i];
    const bool inside = std::any_of(
        arena.regions().begin(), arena.regions().end(), [&](const Arena::Region& region) {
          return block.start >= region.start &&
                 static_cast<std::size_t>(block.start - region.start) <= region.capacity &&
                 block.bytes <=
                     region.capacity - static_cast<std::size_t>(block.start - region.start);
        });
    ASSERT_TRUE(inside) << "block " << i << " of " << block.bytes << " bytes";
    if (i > 0) {
      const Block& before = blocks[i - 1];
      ASSERT_GE(static_cast<std::size_t>(block.start - before.start), before.bytes)
          << "block " << i << " overlaps the one before";
    }
  }
}

}  // namespace
}  // namespace chunkveil
