// libFuzzer target: check_reveal (fuzz/checks.hpp) on every generated input.
#include <cstddef>
#include <cstdint>

#include "fuzz/checks.hpp"
#include "fuzz/target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  chunkveil::fuzzing::crash_on(chunkveil::fuzzing::check_reveal({data, size}));
  return 0;
}
