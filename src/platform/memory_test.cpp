/*
 * Drives a live RunMemory both as the default resource and through direct allocate and deallocate
 * calls. Requests of at least 32 MiB are checked by address, which tells a reused region from a
 * new one; smaller ones are checked by their fill bytes, which would show an overlap. Buffers are
 * declared after the resource, so they are destroyed before it.
 */
#include "src/platform/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory_resource>

#include "common/byte_buffer.hpp"

namespace chunkveil {
namespace {

// The smallest size that gets a region of its own; one byte less would go to the arena.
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
  // with_room gave the first request about 32 + 2 + 4 = 38 MiB, so 4000 bytes more still fit.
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
  // The sizes run from 1000 to 74963 bytes, about 76 MB in all, so the arena has to outgrow its
  // first region of 2 MiB.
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

}  // namespace
}  // namespace chunkveil
