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

#ifdef CHUNKVEIL_CRC_FOLDING

bool folding_available() noexcept {
  static const bool available = __builtin_cpu_supports("pclmul") != 0;
  return available;
}

namespace {

// `lane` moved forward by the distance that `k` encodes (low and high multipliers), ready to be
// XORed with the lane at that distance.
__attribute__((target("pclmul"))) inline __m128i fold(__m128i lane, __m128i k) noexcept {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

// The folding update over `bytes`; with kCopy it also copies them to `to`, from the registers
// the folding reads them into, so that the bytes are read from memory once.
template <bool kCopy>
__attribute__((target("pclmul"))) std::uint32_t fold_bytes(std::uint32_t crc,
                                                           std::span<const std::uint8_t> bytes,
                                                           std::uint8_t* to) noexcept {
  if (bytes.size() < 64) {
    if constexpr (kCopy) {
      if (!bytes.empty())
        std::memcpy(to, bytes.data(), bytes.size());
    }
    return slicing16(crc, bytes);
  }

  const std::uint8_t* const start = bytes.data();
  // The 16 bytes at `from`, also written to the same place in `to` when copying.
  const auto take = [start, to](const std::uint8_t* from) noexcept {
    const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    if constexpr (kCopy)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + (from - start)), value);
    return value;
  };

  // Four lanes of 128 bits; the register is XORed into the first four bytes, as the byte-wise
  // update would do.
  const std::uint8_t* p = start;
  std::size_t left = bytes.size();
  __m128i x0 = _mm_xor_si128(take(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = take(p + 16);
  __m128i x2 = take(p + 32);
  __m128i x3 = take(p + 48);
  p += 64;
  left -= 64;

  const __m128i k512 =
      _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  while (left >= 64) {
    x0 = _mm_xor_si128(fold(x0, k512), take(p));
    x1 = _mm_xor_si128(fold(x1, k512), take(p + 16));
    x2 = _mm_xor_si128(fold(x2, k512), take(p + 32));
    x3 = _mm_xor_si128(fold(x3, k512), take(p + 48));
    p += 64;
    left -= 64;
  }

  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  __m128i x = _mm_xor_si128(fold(x0, k128), x1);
  x = _mm_xor_si128(fold(x, k128), x2);
  x = _mm_xor_si128(fold(x, k128), x3);
  while (left >= 16) {
    x = _mm_xor_si128(fold(x, k128), take(p));
    p += 16;
    left -= 16;
  }
  if constexpr (kCopy) {
    if (left > 0)
      std::memcpy(to + (p - start), p, left);
  }

  // The folded lane is congruent to everything read so far: as 16 bytes fed to a zero register
  // it gives the register that the byte-wise update would hold here.
  std::uint8_t lane[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x);
  return slicing16(slicing16(0, lane), {p, left});
}

}  // namespace

std::uint32_t folding(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  return fold_bytes<false>(crc, bytes, nullptr);
}

std::uint32_t folding_copy(std::uint32_t crc, std::span<const std::uint8_t> from,
                           std::span<std::uint8_t> to) noexcept {
  return fold_bytes<true>(crc, from, to.data());
}

#else

bool folding_available() noexcept {
  return false;
}

std::uint32_t folding(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  return slicing16(crc, bytes);
}

std::uint32_t folding_copy(std::uint32_t crc, std::span<const std::uint8_t> from,
                           std::span<std::uint8_t> to) noexcept {
  if (!from.empty())
    std::memcpy(to.data(), from.data(), from.size());
  return slicing16(crc, from);
}

#endif

}  // namespace crc_paths

std::uint32_t crc_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.size() >= 64 && crc_paths::folding_available())
    return crc_paths::folding(crc, bytes);
  return crc_paths::slicing16(crc, bytes);
}

std::uint32_t crc_update_copy(std::uint32_t crc, std::span<const std::uint8_t> from,
                              std::span<std::uint8_t> to) noexcept {
  if (from.size() >= 64 && crc_paths::folding_available())
    return crc_paths::folding_copy(crc, from, to);
  if (!from.empty())
    std::memcpy(to.data(), from.data(), from.size());
  return crc_paths::slicing16(crc, from);
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) noexcept {
  return crc_update(0xFFFFFFFFu, bytes) ^ 0xFFFFFFFFu;
}

bool crc_matches(std::span<const std::uint8_t, 4> stored,
                 std::span<const std::uint8_t> covered) noexcept {
  return crc32(covered) == load_be32(stored);
}

}  // namespace chunkveil
