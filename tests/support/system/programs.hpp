// The real executables that an end-to-end test program runs: chunkveil_add_program_test
// (tests/CMakeLists.txt) gives each such program their paths as CHUNKVEIL_EXE,
// CHUNKVEIL_REVEAL_EXE and CHUNKVEIL_BATCH_EXE, and builds them first.
#pragma once

#include <filesystem>

namespace chunkveil_testing {

inline const std::filesystem::path kCommand = CHUNKVEIL_EXE;
inline const std::filesystem::path kReveal = CHUNKVEIL_REVEAL_EXE;
inline const std::filesystem::path kBatch = CHUNKVEIL_BATCH_EXE;

}  // namespace chunkveil_testing
