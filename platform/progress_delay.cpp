/*
 * Reads the delay from the environment on each call and falls back to one second.
 */
#include "platform/progress_delay.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace chunkveil {

std::chrono::milliseconds progress_delay() {
  const char* const text = std::getenv("CHUNKVEIL_PROGRESS_AFTER_MS");
  if (text != nullptr) {
    const std::string_view digits(text);
    unsigned milliseconds = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), milliseconds);
    // The whole text must be a number: "250" gives 250 ms, while "250ms", "-1" or a value too
    // large for unsigned gives the default.
    if (error == std::errc{} && end == digits.data() + digits.size() && !digits.empty())
      return std::chrono::milliseconds(milliseconds);
  }
  return std::chrono::seconds(1);
}

}  // namespace chunkveil
