#include "png/chunk/crc.hpp"

#include <cstring>

#include "common/byte_order.hpp"
#include "png/chunk/crc_paths.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define CHUNKVEIL_CRC_FOLDING 1
#endif

namespace chunkveil {
namespace crc_paths {
namespace {

constexpr std::uint32_t load_le32(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

}  // namespace

std::uint32_t bytewise(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  for (const std::uint8_t byte : bytes)
    crc = kCrcTable[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
  return crc;
}

std::uint32_t slicing16(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  const auto& t = kSlicingTables;
  while (bytes.size() >= 16) {
    const std::uint8_t* p = bytes.data();
    // The register overlaps the first four bytes; byte j of the block has 15 - j bytes after it.
    crc ^= load_le32(p);
    crc = t[15][crc & 0xFFu] ^ t[14][(crc >> 8) & 0xFFu] ^ t[13][(crc >> 16) & 0xFFu] ^
          t[12][crc >> 24] ^ t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^
          t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^
          t[0][p[15]];
    bytes = bytes.subspan(16);
  }
  return bytewise(crc, bytes);
}

std::uint32_t copy_and_slice(std::uint32_t crc, std::span<const std::uint8_t> from,
                             std::span<std::uint8_t> to) noexcept {
  if (!from.empty())
    std::memcpy(to.data(), from.data(), from.size());
  return slicing16(crc, from);
}

#ifdef CHUNKVEIL_CRC_FOLDING

bool folding_available() noexcept {
  static const bool available = __builtin_cpu_supports("pclmul") != 0;
  return available;
}

bool wide_folding_available() noexcept {
  static const bool available = folding_available() && __builtin_cpu_supports("avx512f") != 0 &&
                                __builtin_cpu_supports("vpclmulqdq") != 0;
  return available;
}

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

#define CHUNKVEIL_WIDE_TARGET __attribute__((target("pclmul,avx512f,vpclmulqdq")))

CHUNKVEIL_WIDE_TARGET inline __m512i fold512(__m512i lanes, __m512i k) noexcept {
  return _mm512_xor_si512(_mm512_clmulepi64_epi128(lanes, k, 0x00),
                          _mm512_clmulepi64_epi128(lanes, k, 0x11));
}

// The low and high multipliers of a fold, for each of the four 128-bit lanes of a register.
CHUNKVEIL_WIDE_TARGET inline __m512i broadcast_multipliers(std::uint64_t low,
                                                           std::uint64_t high) noexcept {
  const auto l = static_cast<long long>(low);
  const auto h = static_cast<long long>(high);
  return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

template <bool kCopy>
CHUNKVEIL_WIDE_TARGET inline __m512i take512(const FoldInput& in,
                                             const std::uint8_t* from) noexcept {
  const __m512i value = _mm512_loadu_si512(from);
  if constexpr (kCopy)
    _mm512_storeu_si512(in.to + (from - in.start), value);
  return value;
}

// `fold_bytes` with four 512-bit lanes (sixteen 128-bit lanes) over 256-byte blocks, then the
// 128-bit passes for the rest.
template <bool kCopy>
CHUNKVEIL_WIDE_TARGET std::uint32_t fold_bytes_wide(std::uint32_t crc,
                                                    std::span<const std::uint8_t> bytes,
                                                    std::uint8_t* to) noexcept {
  if (bytes.size() < 256)
    return fold_bytes<kCopy>(crc, bytes, to);
  FoldInput in{bytes.data(), bytes.data() + 256, bytes.size() - 256, to};
  const __m512i first =
      _mm512_inserti32x4(_mm512_setzero_si512(), _mm_cvtsi32_si128(static_cast<int>(crc)), 0);
  __m512i z0 = _mm512_xor_si512(take512<kCopy>(in, in.start), first);
  __m512i z1 = take512<kCopy>(in, in.start + 64);
  __m512i z2 = take512<kCopy>(in, in.start + 128);
  __m512i z3 = take512<kCopy>(in, in.start + 192);

  const __m512i k2048 = broadcast_multipliers(kFold2048Low, kFold2048High);
  while (in.left >= 256) {
    z0 = _mm512_xor_si512(fold512(z0, k2048), take512<kCopy>(in, in.p));
    z1 = _mm512_xor_si512(fold512(z1, k2048), take512<kCopy>(in, in.p + 64));
    z2 = _mm512_xor_si512(fold512(z2, k2048), take512<kCopy>(in, in.p + 128));
    z3 = _mm512_xor_si512(fold512(z3, k2048), take512<kCopy>(in, in.p + 192));
    in.p += 256;
    in.left -= 256;
  }

  // Each 512-bit lane folded 64 bytes on into the next: z3 then stands for the last 64 bytes.
  const __m512i k512 = broadcast_multipliers(kFold512Low, kFold512High);
  z1 = _mm512_xor_si512(fold512(z0, k512), z1);
  z2 = _mm512_xor_si512(fold512(z1, k512), z2);
  z3 = _mm512_xor_si512(fold512(z2, k512), z3);
  // (The masked forms: GCC 12 warns about the unmasked ones' undefined source.)
  return finish<kCopy>(
      in, _mm512_maskz_extracti32x4_epi32(0xF, z3, 0), _mm512_maskz_extracti32x4_epi32(0xF, z3, 1),
      _mm512_maskz_extracti32x4_epi32(0xF, z3, 2), _mm512_maskz_extracti32x4_epi32(0xF, z3, 3));
}

}  // namespace

std::uint32_t folding(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  return fold_bytes<false>(crc, bytes, nullptr);
}

std::uint32_t folding_copy(std::uint32_t crc, std::span<const std::uint8_t> from,
                           std::span<std::uint8_t> to) noexcept {
  return fold_bytes<true>(crc, from, to.data());
}

std::uint32_t wide_folding(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  return fold_bytes_wide<false>(crc, bytes, nullptr);
}

std::uint32_t wide_folding_copy(std::uint32_t crc, std::span<const std::uint8_t> from,
                                std::span<std::uint8_t> to) noexcept {
  return fold_bytes_wide<true>(crc, from, to.data());
}

#else

bool folding_available() noexcept {
  return false;
}

bool wide_folding_available() noexcept {
  return false;
}

std::uint32_t wide_folding(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  return slicing16(crc, bytes);
}

std::uint32_t wide_folding_copy(std::uint32_t crc, std::span<const std::uint8_t> from,
                                std::span<std::uint8_t> to) noexcept {
  return copy_and_slice(crc, from, to);
}

std::uint32_t folding(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  return slicing16(crc, bytes);
}

std::uint32_t folding_copy(std::uint32_t crc, std::span<const std::uint8_t> from,
                           std::span<std::uint8_t> to) noexcept {
  return copy_and_slice(crc, from, to);
}

#endif

}  // namespace crc_paths

// Each path hands inputs too short for it on to the next narrower one.
std::uint32_t crc_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  if (crc_paths::wide_folding_available())
    return crc_paths::wide_folding(crc, bytes);
  if (crc_paths::folding_available())
    return crc_paths::folding(crc, bytes);
  return crc_paths::slicing16(crc, bytes);
}

std::uint32_t crc_update_copy(std::uint32_t crc, std::span<const std::uint8_t> from,
                              std::span<std::uint8_t> to) noexcept {
  if (crc_paths::wide_folding_available())
    return crc_paths::wide_folding_copy(crc, from, to);
  if (crc_paths::folding_available())
    return crc_paths::folding_copy(crc, from, to);
  return crc_paths::copy_and_slice(crc, from, to);
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) noexcept {
  return crc_update(0xFFFFFFFFu, bytes) ^ 0xFFFFFFFFu;
}

bool crc_matches(std::span<const std::uint8_t, 4> stored,
                 std::span<const std::uint8_t> covered) noexcept {
  return crc32(covered) == load_be32(stored);
}

}  // namespace chunkveil
