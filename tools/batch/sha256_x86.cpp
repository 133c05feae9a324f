// SHA-256 with the x86-64 SHA extensions. Compiled only for x86-64; sha256.cpp picks it where the
// processor has them. The state is kept as the two registers that SHA256RNDS2 works on, ABEF and
// CDGH (Intel, "Intel SHA Extensions", 2013).
#include <cpuid.h>
#include <immintrin.h>

#include <utility>

#include "tools/batch/sha256_blocks.hpp"

namespace chunkveil::sha256_blocks {

bool extensions_available() noexcept {
  static const bool available = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
      return false;
    const bool ssse3 = (ecx & bit_SSSE3) != 0;
    const bool sse41 = (ecx & bit_SSE4_1) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
      return false;
    const bool sha = (ebx & bit_SHA) != 0;
    return ssse3 && sse41 && sha;
  }();
  return available;
}

namespace {

// Four rounds, group G of sixteen: words[G % 4] holds the schedule's words 4G to 4G + 3 once the
// group's message is ready (loaded for G < 4, else W[t] = W[t-16] + s0(W[t-15]) + W[t-7] +
// s1(W[t-2]) four words at a time). G is a template argument so that every index is a constant
// and the four message registers stay registers.
template <std::size_t G>
__attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline void four_rounds(
    __m128i& abef, __m128i& cdgh, __m128i (&words)[4], const std::uint8_t* block,
    __m128i byte_swap) noexcept {
  if constexpr (G < 4) {
    words[G] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * G)),
                                byte_swap);
  } else {
    const __m128i partial = _mm_sha256msg1_epu32(words[G % 4], words[(G + 1) % 4]);
    const __m128i with_t7 =
        _mm_add_epi32(partial, _mm_alignr_epi8(words[(G + 3) % 4], words[(G + 2) % 4], 4));
    words[G % 4] = _mm_sha256msg2_epu32(with_t7, words[(G + 3) % 4]);
  }
  __m128i message = _mm_add_epi32(
      words[G % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * G])));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
  message = _mm_shuffle_epi32(message, 0x0E);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
}

template <std::size_t... G>
__attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline void all_rounds(
    __m128i& abef, __m128i& cdgh, const std::uint8_t* block, __m128i byte_swap,
    std::index_sequence<G...>) noexcept {
  __m128i words[4];
  (four_rounds<G>(abef, cdgh, words, block, byte_swap), ...);
}

}  // namespace

__attribute__((target("sha,ssse3,sse4.1"))) void extensions(
    State& state, std::span<const std::uint8_t> blocks) noexcept {
  // Message words are big-endian: each 32-bit lane's bytes reversed.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

  // A B C D and E F G H into ABEF and CDGH (lane 3 first).
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (std::size_t at = 0; at + 64 <= blocks.size(); at += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    all_rounds(abef, cdgh, blocks.data() + at, byte_swap, std::make_index_sequence<16>());
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  // ABEF and CDGH back into A B C D and E F G H.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

}  // namespace chunkveil::sha256_blocks
