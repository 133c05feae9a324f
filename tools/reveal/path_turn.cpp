#include "tools/reveal/path_turn.hpp"

#include <algorithm>

namespace chunkveil {

std::size_t worst_turn(std::span<const std::uint64_t> scores, std::size_t window,
                       const std::function<bool(std::size_t)>& passed) {
  // A place needs `window` places before it and 2 * `window` after it.
  if (window == 0 || scores.size() / 3 < window)
    return kNoTurn;
  // Each mean a level a byte more, so that a flat area's near-zero scores do not make every
  // small rise a turn.
  const std::uint64_t floor = window * 256;
  std::uint64_t before = 0, after = 0;
  for (std::size_t i = 0; i < window; ++i) {
    before += scores[i];
    after += scores[window + 1 + i];
  }
  std::size_t best = kNoTurn;
  std::uint64_t best_after = 0, best_before = 1;
  std::uint64_t highest = 0;  // the worst sum of `window` places that ends at c or before
  for (std::size_t c = window;; ++c) {
    // before: the scores of [c - window, c); after: those of [c + 1, c + 1 + window).
    highest = std::max(highest, before);
    const std::uint64_t worse = after + floor, better = before + floor;
    if (worse * 16 > better * kTurnRatio16 && after > highest &&
        worse * best_before > best_after * better && !passed(c)) {
      best = c;
      best_after = worse;
      best_before = better;
    }
    if (scores.size() - c <= 2 * window)
      return best;
    before = before + scores[c] - scores[c - window];
    after = after + scores[c + 1 + window] - scores[c + 1];
  }
}

}  // namespace chunkveil
