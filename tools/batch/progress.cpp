/*
 * Answers from the times passed in, never reading the clock; only a yes changes its state.
 */
#include "tools/batch/progress.hpp"

namespace chunkveil {

bool ProgressPace::due(Clock::time_point now) noexcept {
  if (now - start_ < show_after_)
    return false;
  if (shown_ && now - shown_at_ < std::chrono::milliseconds(100))
    return false;
  shown_at_ = now;
  shown_ = true;
  return true;
}

}  // namespace chunkveil
