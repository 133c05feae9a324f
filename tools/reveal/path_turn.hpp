// Where a path of the search turns worse: the place after which the chunks placed score much
// worse than the ones before it. A wrong chunk that continues the stream lets the search go on
// through chunks that continue it too, often hundreds of places deep, while the picture they make
// scores far worse than before; the right chunks around a change of the picture's content score
// worse only for a while.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>

namespace chunkveil {

// The places on each side of a place whose scores are compared (SearchOptions::turn_window).
inline constexpr std::size_t kTurnWindow = 16;

// How much worse the places after a turn score than the ones before it, at least, as the
// fraction kTurnRatio16 / 16 of their means (each a level a byte more): one and a half times as
// bad.
inline constexpr std::uint64_t kTurnRatio16 = 24;

inline constexpr std::size_t kNoTurn = std::numeric_limits<std::size_t>::max();

// The place `c` of a path whose chunks scored `scores` (in 1/256 of a level a byte, one a place,
// each at most 2^24: a score is at most 255 levels a byte) that has `window` places before it and
// twice as many after it, for which the mean score of the `window` places after it, over the mean
// of the `window` places before it, is over kTurnRatio16 / 16 and the greatest (the first of equal
// ones), among the places for which `passed` is false and after which the `window` places score
// worse than any `window` places before them: the right chunks of a busy area score as badly
// wherever it comes back, a wrong path worse than the picture did so far. kNoTurn when there is
// none, or `window` is 0. The scores of the place itself count on neither side: a wrong chunk
// scores as well as the right one there, its successors do not.
[[nodiscard]] std::size_t worst_turn(std::span<const std::uint64_t> scores, std::size_t window,
                                     const std::function<bool(std::size_t)>& passed);

}  // namespace chunkveil
