// The first bytes of a match held against the 32 distances before it at once, with SSE2 (part of
// every x86-64 processor): the part of the check of nearer matches (deflate_walk.cpp) that looks
// at every distance.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace chunkveil {

// Bit k is set where the `compared` (3 or 4) bytes at `match` stand also at `match - 32 + k`, for
// k from 0 to 31: bit k stands for the distance 32 - k. Reads the 32 bytes before `match` and its
// first 3, which must all be there.
inline std::uint32_t nearer_hits_sse2(const std::uint8_t* match, std::size_t compared) noexcept {
  const std::uint8_t* const from = match - 32;
  std::uint32_t hits = 0;
  for (int half = 0; half < 2; ++half) {
    const std::uint8_t* const base = from + 16 * half;
    __m128i both = _mm_set1_epi8(-1);
    // The fourth byte's 16 bytes at base + 3 end at match + 2 too.
    for (std::size_t i = 0; i < compared; ++i) {
      const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
      both = _mm_and_si128(both, _mm_cmpeq_epi8(at, _mm_set1_epi8(static_cast<char>(match[i]))));
    }
    hits |= static_cast<std::uint32_t>(_mm_movemask_epi8(both)) << (16 * half);
  }
  return hits;
}

}  // namespace chunkveil
