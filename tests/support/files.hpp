// Whole files for tests: read into bytes or text, written from bytes. A failure fails the calling
// test (ADD_FAILURE) and gives the empty content.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>

#include "tests/support/png_fixtures.hpp"

namespace chunkveil_testing {

// The whole content of `path`.
Bytes read_file_bytes(const std::filesystem::path& path);
std::string read_file_text(const std::filesystem::path& path);

// Makes `bytes` the whole content of `path`, creating or truncating it.
void write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes);
inline void write_file(const std::filesystem::path& path,
                       std::initializer_list<unsigned char> bytes) {
  write_file(path, std::span<const unsigned char>(bytes.begin(), bytes.size()));
}

}  // namespace chunkveil_testing
