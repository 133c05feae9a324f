#include "platform/memory.hpp"

#include <gtest/gtest.h>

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

TEST(RunMemory, IsTheDefaultResourceWhileItLives) {
  std::pmr::memory_resource* const before = std::pmr::get_default_resource();
  {
    RunMemory memory;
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
  // The first large request prepares as much again for the chunks, populated meanwhile: the
  // chunks of that much then lie one after another in one region. (Without it, the arena's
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

TEST(PopulateRegion, KeepsEveryByte) {
  constexpr std::size_t kBytes = std::size_t{8} << 20;
  auto* region = static_cast<std::uint8_t*>(map_region(kBytes));
  for (std::size_t at = 0; at < kBytes / 2; at += 4096)
    region[at] = static_cast<std::uint8_t>(at / 4096 + 1);
  // Where the system cannot populate, it says so and leaves the memory as it was.
  (void)populate_region(region, kBytes);
  for (std::size_t at = 0; at < kBytes; at += 4096)
    ASSERT_EQ(region[at], at < kBytes / 2 ? static_cast<std::uint8_t>(at / 4096 + 1) : 0) << at;
  unmap_region(region, kBytes);
}

}  // namespace
}  // namespace chunkveil
