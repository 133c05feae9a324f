// The CRC-32 paths of x86-64: carry-less multiplication folding with PCLMULQDQ. Compiled only for
// x86-64; crc.cpp picks them where the processor has the instruction.
#include <immintrin.h>

#include <cstring>

#include "png/chunk/internal/crc_paths.hpp"

namespace chunkveil::crc_paths {

bool folding_available() noexcept {
  static const bool available = __builtin_cpu_supports("pclmul") != 0;
  return available;
}

namespace {

// x^n mod P in the bit-reflected form of the CRC register (bit 31 holds x^0): the register
// contribution of a 1 bit n places before the register's end. Each step multiplies by x; the
// x^32 that leaves the register comes back as the reflected polynomial 0xEDB88320.
constexpr std::uint32_t x_pow_mod(unsigned n) noexcept {
  std::uint32_t value = 0x80000000u;
  for (unsigned step = 0; step < n; ++step)
    value = (value & 1u) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
  return value;
}

// A folding multiplier: x^n mod P, reflected and shifted left by one bit (the product of two
// reflected 64-bit values comes out of PCLMULQDQ one bit short of the reflected 128-bit result).
constexpr std::uint64_t fold_constant(unsigned n) noexcept {
  return std::uint64_t{x_pow_mod(n)} << 1;
}

// Folding 128-bit lanes forward by 512 bits (four lanes) and by 128 bits (one lane): the low 64
// bits of a lane move by distance + 32, the high 64 bits by distance - 32.
constexpr std::uint64_t kFold512Low = fold_constant(4 * 128 + 32);
constexpr std::uint64_t kFold512High = fold_constant(4 * 128 - 32);
constexpr std::uint64_t kFold128Low = fold_constant(128 + 32);
constexpr std::uint64_t kFold128High = fold_constant(128 - 32);

// The same constants as published with the white paper's method for this polynomial (and as
// used by the Linux kernel's crc32-pclmul and zlib's crc32_simd).
static_assert(kFold512Low == 0x154442BD4u && kFold512High == 0x1C6E41596u);
static_assert(kFold128Low == 0x1751997D0u && kFold128High == 0x0CCAA009Eu);

}  // namespace

namespace {

// `lane` moved forward by the distance that `k` encodes (low and high multipliers), ready to be
// XORed with the lane at that distance.
__attribute__((target("pclmul"))) inline __m128i fold(__m128i lane, __m128i k) noexcept {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

// Where a folding pass stands: `start` is where its bytes began, `p` the first byte not yet
// read, `left` the bytes from `p` on, and `to` the start of the copy's target (kCopy only).
struct FoldInput {
  const std::uint8_t* start;
  const std::uint8_t* p;
  std::size_t left;
  std::uint8_t* to;
};

// The 16 bytes at `from`, also written to the same place in the copy's target when copying.
template <bool kCopy>
__attribute__((target("pclmul"))) inline __m128i take128(const FoldInput& in,
                                                         const std::uint8_t* from) noexcept {
  const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  if constexpr (kCopy)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(in.to + (from - in.start)), value);
  return value;
}

// Goes on from four 128-bit lanes x0..x3 that stand for the 64 bytes before `in.p`: folds in
// the rest of the bytes and returns the register that the byte-wise update would hold at the
// end.
template <bool kCopy>
__attribute__((target("pclmul"))) inline std::uint32_t finish(FoldInput in, __m128i x0, __m128i x1,
                                                              __m128i x2, __m128i x3) noexcept {
  const __m128i k512 =
      _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  while (in.left >= 64) {
    x0 = _mm_xor_si128(fold(x0, k512), take128<kCopy>(in, in.p));
    x1 = _mm_xor_si128(fold(x1, k512), take128<kCopy>(in, in.p + 16));
    x2 = _mm_xor_si128(fold(x2, k512), take128<kCopy>(in, in.p + 32));
    x3 = _mm_xor_si128(fold(x3, k512), take128<kCopy>(in, in.p + 48));
    in.p += 64;
    in.left -= 64;
  }

  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  __m128i x = _mm_xor_si128(fold(x0, k128), x1);
  x = _mm_xor_si128(fold(x, k128), x2);
  x = _mm_xor_si128(fold(x, k128), x3);
  while (in.left >= 16) {
    x = _mm_xor_si128(fold(x, k128), take128<kCopy>(in, in.p));
    in.p += 16;
    in.left -= 16;
  }
  if constexpr (kCopy) {
    if (in.left > 0)
      std::memcpy(in.to + (in.p - in.start), in.p, in.left);
  }

  // The folded lane is congruent to everything read so far: as 16 bytes fed to a zero register
  // it gives the register that the byte-wise update would hold here.
  std::uint8_t lane[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x);
  return slicing16(slicing16(0, lane), {in.p, in.left});
}

// The folding update over `bytes`; with kCopy it also copies them to `to`, from the registers
// the folding reads them into, so that the bytes are read from memory once.
template <bool kCopy>
__attribute__((target("pclmul"))) std::uint32_t fold_bytes(std::uint32_t crc,
                                                           std::span<const std::uint8_t> bytes,
                                                           std::uint8_t* to) noexcept {
  if (bytes.size() < 64) {
    if constexpr (kCopy)
      return copy_and_slice(crc, bytes, {to, bytes.size()});
    else
      return slicing16(crc, bytes);
  }
  FoldInput in{bytes.data(), bytes.data() + 64, bytes.size() - 64, to};
  // Four lanes of 128 bits; the register is XORed into the first four bytes, as the byte-wise
  // update would do.
  const __m128i x0 =
      _mm_xor_si128(take128<kCopy>(in, in.start), _mm_cvtsi32_si128(static_cast<int>(crc)));
  return finish<kCopy>(in, x0, take128<kCopy>(in, in.start + 16), take128<kCopy>(in, in.start + 32),
                       take128<kCopy>(in, in.start + 48));
}

}  // namespace

std::uint32_t folding(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  return fold_bytes<false>(crc, bytes, nullptr);
}

std::uint32_t folding_copy(std::uint32_t crc, std::span<const std::uint8_t> from,
                           std::span<std::uint8_t> to) noexcept {
  return fold_bytes<true>(crc, from, to.data());
}

}  // namespace chunkveil::crc_paths
