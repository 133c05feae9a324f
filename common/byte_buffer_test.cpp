/*
 * Checks that append() places its bytes after those already held, whether or not the storage must
 * grow, and that growing with a value writes that value. The last test follows a buffer's memory
 * through creation, copy and move by making a counting resource the process-wide default for a
 * moment. It puts the earlier default back before its first assertion, so later tests are not
 * affected.
 */
#include "common/byte_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory_resource>
#include <utility>

namespace chunkveil {
namespace {

TEST(Append, AddsTheBytesAfterThoseThere) {
  const std::array<std::uint8_t, 3> more = {7, 8, 9};
  struct Case {
    ByteBuffer start;
    std::span<const std::uint8_t> bytes;
    ByteBuffer expected;
  };
  // Rows without new bytes take append()'s early return, which keeps the null pointer of an empty
  // span away from memcpy.
  const Case cases[] = {
      {{}, {}, {}},
      {{}, more, {7, 8, 9}},
      {{1, 2}, {}, {1, 2}},
      {{1, 2}, more, {1, 2, 7, 8, 9}},
      {{1, 2}, std::span(more).first<1>(), {1, 2, 7}},
  };
  for (const Case& c : cases) {
    ByteBuffer buffer = c.start;
    append(buffer, c.bytes);
    EXPECT_EQ(buffer, c.expected);
  }
}

TEST(Append, KeepsTheBytesWhenTheBufferMustGrow) {
  ByteBuffer buffer = {1, 2, 3};
  // With the spare capacity dropped, the append has to reallocate, so resize() must carry the
  // three old bytes over before memcpy writes from offset 3.
  buffer.shrink_to_fit();
  std::array<std::uint8_t, 1000> more{};
  // Values wrap modulo 256 (i = 37 gives 259, stored as 3), and neighbours differ, so a copy
  // shifted by one byte would fail the comparison.
  for (std::size_t i = 0; i < more.size(); ++i)
    more[i] = static_cast<std::uint8_t>(i * 7);
  append(buffer, more);
  ASSERT_EQ(buffer.size(), 1003u);
  EXPECT_EQ(ByteBuffer(buffer.begin(), buffer.begin() + 3), (ByteBuffer{1, 2, 3}));
  EXPECT_TRUE(std::equal(more.begin(), more.end(), buffer.begin() + 3));
}

TEST(ByteBuffer, GrowingWithAValueWritesIt) {
  ByteBuffer buffer = {5};
  buffer.resize(4, 0);
  EXPECT_EQ(buffer, (ByteBuffer{5, 0, 0, 0}));
  // A non-zero value shows that the new bytes come from the argument and not from memory that
  // happened to hold zeros.
  buffer.resize(6, 0xAA);
  EXPECT_EQ(buffer, (ByteBuffer{5, 0, 0, 0, 0xAA, 0xAA}));
}

// A resource that counts what it hands out, over the heap.
class CountingResource final : public std::pmr::memory_resource {
 public:
  std::size_t allocations = 0;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    ++allocations;
    // Names the heap resource directly: asking for the default here would call back into this
    // object while it is installed.
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

TEST(ByteBuffer, TakesItsMemoryFromTheDefaultResourceAtItsCreation) {
  // Declared before the buffers so that it is destroyed after them; they return their memory to
  // it.
  CountingResource counting;
  std::pmr::memory_resource* const before = std::pmr::set_default_resource(&counting);
  ByteBuffer made_here = {1, 2, 3};
  std::pmr::set_default_resource(before);

  EXPECT_EQ(made_here.get_allocator().resource(), &counting);
  EXPECT_EQ(counting.allocations, 1u);
  // A copy made later takes the default of its own time; a move keeps the memory it had.
  const ByteBuffer copy = made_here;
  EXPECT_EQ(copy.get_allocator().resource(), before);
  const ByteBuffer moved = std::move(made_here);
  EXPECT_EQ(moved.get_allocator().resource(), &counting);
  EXPECT_EQ(counting.allocations, 1u);
  EXPECT_EQ(copy, moved);
}

}  // namespace
}  // namespace chunkveil
