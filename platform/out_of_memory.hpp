// A failed allocation that knows how many bytes it asked for. The run's memory (memory.hpp) and
// the programs' operator new (program_allocator.cpp) throw it; the program entry (program.hpp)
// turns it into the program's usual failure with out_of_memory_error.
#pragma once

#include <cstddef>
#include <new>
#include <string>

#include "common/io_error.hpp"

namespace chunkveil {

class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(std::size_t bytes) noexcept : bytes_(bytes) {}
  [[nodiscard]] std::size_t bytes() const noexcept { return bytes_; }
  [[nodiscard]] const char* what() const noexcept override { return "chunkveil::OutOfMemory"; }

 private:
  std::size_t bytes_;
};

// The error of an allocation of `bytes` that the system refused:
//   OutOfMemory, "Could not allocate 104857600 bytes"
[[nodiscard]] inline IoError out_of_memory_error(std::size_t bytes) {
  return IoError(ErrorKind::OutOfMemory, "Could not allocate " + std::to_string(bytes) + " bytes");
}

}  // namespace chunkveil
