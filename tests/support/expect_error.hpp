// Assertions on the errors the system reports: std::expected results that must hold an IoError,
// and the out-of-memory message and stop.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "common/io_error.hpp"

namespace chunkveil_testing {

using chunkveil::ErrorKind;
using chunkveil::IoError;

// Fails the calling test unless `result` holds an error of exactly `kind` and `message`.
template <typename T>
void expect_error(const std::expected<T, IoError>& result, ErrorKind kind,
                  std::string_view message) {
  ASSERT_FALSE(result.has_value())
      << "expected the error " << chunkveil::kind_name(kind) << ": " << message;
  EXPECT_EQ(chunkveil::kind_name(result.error().kind), chunkveil::kind_name(kind));
  EXPECT_EQ(result.error().message, message);
}

// Fails the calling test unless `message` reads "OutOfMemory: Could not allocate <n> bytes", with
// n a decimal number of at least `at_least`.
inline void expect_out_of_memory_message(std::string_view message, std::size_t at_least) {
  constexpr std::string_view kHead = "OutOfMemory: Could not allocate ";
  constexpr std::string_view kTail = " bytes";
  ASSERT_TRUE(message.starts_with(kHead) && message.ends_with(kTail)) << message;
  const std::string number(
      message.substr(kHead.size(), message.size() - kHead.size() - kTail.size()));
  ASSERT_FALSE(number.empty()) << message;
  ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << message;
  EXPECT_GE(std::stoull(number), at_least) << message;
}

// Fails the calling test unless the standard error `err` of `program` is the single line
// "<program>: " followed by an out-of-memory message as above.
inline void expect_out_of_memory_stop(std::string_view err, std::string_view program,
                                      std::size_t at_least) {
  const std::string head = std::string(program) + ": ";
  ASSERT_TRUE(err.starts_with(head) && err.ends_with('\n')) << err;
  expect_out_of_memory_message(err.substr(head.size(), err.size() - head.size() - 1), at_least);
}

}  // namespace chunkveil_testing
