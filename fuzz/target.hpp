// The body shared by the libFuzzer targets: a broken property becomes the crash that libFuzzer
// records, with the property's text on standard error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace chunkveil::fuzzing {

inline void crash_on(const std::optional<std::string>& fault) {
  if (!fault)
    return;
  std::fprintf(stderr, "Broken property: %s\n", fault->c_str());
  std::abort();
}

}  // namespace chunkveil::fuzzing
