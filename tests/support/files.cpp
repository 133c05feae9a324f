/*
 * Both readers share one template that fills its container from a stream; failures are recorded
 * without ending the test, so the caller carries on.
 */
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace chunkveil_testing {
namespace {

template <typename Content>
Content read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  // Stream-buffer iterators take raw characters, so whitespace is not skipped.
  return Content(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Bytes read_file_bytes(const std::filesystem::path& path) {
  return read_whole<Bytes>(path);
}

std::string read_file_text(const std::filesystem::path& path) {
  return read_whole<std::string>(path);
}

void write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves failbit set through write(), so this check catches it too.
  if (!out)
    ADD_FAILURE() << "cannot write " << path;
}

}  // namespace chunkveil_testing
