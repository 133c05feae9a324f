// How long a program's work runs before its progress line shows on a terminal.
#pragma once

#include <chrono>

namespace chunkveil {

// A second, so that quick work prints nothing. The test switch CHUNKVEIL_PROGRESS_AFTER_MS (a
// number of milliseconds) sets another time, so that the tests see the progress line however fast
// the machine; any other value of it is ignored.
[[nodiscard]] std::chrono::milliseconds progress_delay();

}  // namespace chunkveil
