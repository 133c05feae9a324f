/*
 * Turns a byte string into requests to a Velloc and compares each outcome with a model that keeps
 * a single number, the bytes consumed so far. Program supplies the operations, check_cursor makes
 * the request, and Model::step then judges the result and moves the count on. The request has to
 * come before its step, because step compares the state the cursor is left in with the updated
 * count. The first fault ends the run.
 */
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cursor/velloc.hpp"
#include "fuzz/checks.hpp"

namespace chunkveil::fuzzing {
namespace {

using Fault = std::optional<std::string>;

// The operation bytes and their arguments, read front to back; missing bytes read as 0.
class Program {
 public:
  explicit Program(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] bool done() const { return bytes_.empty(); }

  std::uint8_t byte() {
    if (bytes_.empty())
      return 0;
    const std::uint8_t value = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return value;
  }

  // The low byte is read in a statement of its own because the operands of | have no fixed order
  // of evaluation. Bytes 0x34 0x12 give 0x1234.
  std::size_t two_bytes() {
    const std::size_t low = byte();
    return low | (std::size_t{byte()} << 8);
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// 131 is odd, so any 256 neighbouring bytes all differ and a view shifted by less than 256 bytes
// shows. Indices 0, 1 and 2 give 7, 138 and 13.
std::uint8_t pattern(std::size_t index) {
  return static_cast<std::uint8_t>((index * 131 + 7) & 0xFF);
}

// The model of a cursor over `buffer`: only how many bytes have been handed out.
class Model {
 public:
  explicit Model(const std::vector<std::uint8_t>& buffer) : buffer_(buffer) {}

  // Cannot wrap below zero: step adds n to consumed_ only after finding it no larger than this.
  [[nodiscard]] std::size_t remaining() const { return buffer_.size() - consumed_; }

  // Compares the outcome of one request for `n` bytes with the model and moves the model on.
  Fault step(std::size_t n, const std::expected<std::span<const std::uint8_t>, IoError>& result,
             const Velloc& cursor, std::size_t number) {
    const std::string where = "operation #" + std::to_string(number) + " (" + std::to_string(n) +
                              " bytes, " + std::to_string(remaining()) + " left): ";
    if (n > remaining()) {
      if (result)
        return where + "a request past the end succeeded";
      if (result.error() !=
          IoError(ErrorKind::UnexpectedEof,
                  "Velloc advance would result in an index that is out of bounds"))
        return where + "the failure is not UnexpectedEof with the cursor's message";
    } else {
      if (!result)
        return where + "a request within the buffer failed";
      if (result->data() != buffer_.data() + consumed_ || result->size() != n)
        return where + "the view is not the next n bytes after the previous view";
      for (std::size_t i = 0; i < n; ++i) {
        if ((*result)[i] != pattern(consumed_ + i))
          return where + "the view's bytes differ from the buffer's";
      }
      consumed_ += n;
    }
    // Checked after both outcomes. A refused request left consumed_ alone, so a cursor that moved
    // on failure is caught here.
    if (cursor.remaining().data() != buffer_.data() + consumed_ ||
        cursor.remaining().size() != remaining())
      return where + "the remaining view is not the unconsumed end of the buffer";
    return std::nullopt;
  }

 private:
  // Only a reference, and step compares addresses in it, so the buffer must outlive the model and
  // never reallocate.
  const std::vector<std::uint8_t>& buffer_;
  std::size_t consumed_ = 0;
};

template <std::size_t N>
std::expected<std::span<const std::uint8_t>, IoError> advance_fixed(Velloc& cursor) {
  auto result = cursor.advance_array<N>();
  if (!result)
    return std::unexpected(std::move(result.error()));
  return std::span<const std::uint8_t>(*result);
}

}  // namespace

std::optional<std::string> check_cursor(std::span<const std::uint8_t> input) {
  Program program(input);
  // Sizes run from 0 to 4095: bytes 0x05 0x10 make 4101, which gives 5. Empty input gives an empty
  // buffer.
  std::vector<std::uint8_t> buffer(program.two_bytes() % 4096);
  for (std::size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = pattern(i);

  Velloc cursor(buffer);
  Model model(buffer);
  if (auto fault = model.step(0, cursor.advance(0), cursor, 0))
    return fault;
  for (std::size_t number = 1; !program.done(); ++number) {
    const std::uint8_t operation = program.byte() % 11;
    std::size_t n = 0;
    // Only a placeholder. The fixed sizes replace it inside the switch; operations 0 to 5 just
    // choose n and share the advance call below.
    std::expected<std::span<const std::uint8_t>, IoError> result = std::span<const std::uint8_t>();
    switch (operation) {
      case 0:
        n = 0;
        break;
      case 1:
        n = program.byte();
        break;
      case 2:
        n = program.two_bytes();
        break;
      case 3:
        n = model.remaining();
        break;
      case 4:
        // Between 1 and 256 bytes too many: with 10 left and a next byte of 0, n is 11, the
        // smallest request that must fail.
        n = model.remaining() + 1 + program.byte();
        break;
      case 5:
        // So large that adding it to a position can wrap: 5 consumed plus SIZE_MAX comes to 4,
        // which a careless bounds check would accept.
        n = std::numeric_limits<std::size_t>::max() - program.byte();
        break;
      case 6:
        n = 1;
        result = advance_fixed<1>(cursor);
        break;
      case 7:
        n = 4;
        result = advance_fixed<4>(cursor);
        break;
      case 8:
        n = 8;
        result = advance_fixed<8>(cursor);
        break;
      case 9:
        n = 0;
        result = advance_fixed<0>(cursor);
        break;
      default:
        n = 13;
        result = advance_fixed<13>(cursor);
        break;
    }
    if (operation <= 5)
      result = cursor.advance(n);
    if (auto fault = model.step(n, result, cursor, number))
      return fault;
  }
  return std::nullopt;
}

}  // namespace chunkveil::fuzzing
