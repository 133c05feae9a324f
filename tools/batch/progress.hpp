// When a long batch shows how far it has come: on a terminal only, once it has run for a while
// (a second: platform/progress_delay.hpp), and then at most ten times a second, so that the line
// it rewrites costs nothing.
#pragma once

#include <chrono>

namespace chunkveil {

class ProgressPace {
 public:
  using Clock = std::chrono::steady_clock;

  // A batch that started at `start`, whose progress shows after `show_after`.
  explicit ProgressPace(Clock::time_point start,
                        std::chrono::milliseconds show_after = std::chrono::seconds(1)) noexcept
      : start_(start), show_after_(show_after) {}

  // Whether the progress is to be shown at `now`: show_after or more after the start and a tenth
  // of a second or more after the last time this said yes.
  [[nodiscard]] bool due(Clock::time_point now) noexcept;

  // Whether due() has ever said yes, so the line shown needs ending.
  [[nodiscard]] bool shown() const noexcept { return shown_; }

 private:
  Clock::time_point start_;
  std::chrono::milliseconds show_after_;
  Clock::time_point shown_at_{};
  bool shown_ = false;
};

}  // namespace chunkveil
