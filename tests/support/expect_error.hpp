// Assertions on std::expected results that must hold an IoError.
#pragma once

#include <gtest/gtest.h>

#include <expected>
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

}  // namespace chunkveil_testing
