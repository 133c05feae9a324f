// Assertions on std::expected results that must hold an IoError.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <string_view>

#include "common/io_error.hpp"

namespace chunkveil_testing {

using chunkveil::ErrorKind;
using chunkveil::IoError;

// Fails the calling test unless `result` holds an InvalidData error with exactly `message`.
template <typename T>
void expect_invalid_data(const std::expected<T, IoError>& result, std::string_view message) {
  ASSERT_FALSE(result.has_value()) << "expected the error: " << message;
  EXPECT_EQ(result.error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(result.error().message, message);
}

}  // namespace chunkveil_testing
