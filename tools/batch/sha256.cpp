/*
 * Hashes a message held whole in memory: its full 64-byte blocks are compressed straight from the
 * caller's bytes, then a padded tail built on the stack, and the eight state words are written out
 * big-endian. Both steps use one compression function, chosen from ways() on first use and kept
 * from then on. Every way must leave the same state, or digests would depend on the processor.
 */
#include "tools/batch/sha256.hpp"

#include <cstring>

#include "common/byte_order.hpp"
#include "tools/batch/sha256_blocks.hpp"

namespace chunkveil {
namespace sha256_blocks {

const std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

// n must be 1 to 31: at 0 the left shift would be by 32, which is undefined.
constexpr std::uint32_t rotr(std::uint32_t x, int n) noexcept {
  return (x >> n) | (x << (32 - n));
}

}  // namespace

// Bytes after the last full block are ignored, and an empty span leaves the state as it was.
void portable(State& state, std::span<const std::uint8_t> blocks) noexcept {
  std::array<std::uint32_t, 64> w{};
  for (std::size_t at = 0; at + 64 <= blocks.size(); at += 64) {
    for (std::size_t t = 0; t < 16; ++t)
      w[t] = load_be32(blocks.subspan(at + 4 * t).first<4>());
    for (std::size_t t = 16; t < 64; ++t) {
      const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    // Copies, not references: state must keep its old values for the addition after the rounds.
    auto [a, b, c, d, e, f, g, h] = state;
    for (std::size_t t = 0; t < 64; ++t) {
      const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                               kRoundConstants[t] + w[t];
      const std::uint32_t t2 =
          (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // From h down to a, so that each value is passed on before it is overwritten.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    const State added = {a, b, c, d, e, f, g, h};
    for (std::size_t i = 0; i < state.size(); ++i)
      state[i] += added[i];
  }
}

std::span<const Way> ways() noexcept {
  // Built on the first call, so the processor is asked once. The order is a preference: picked()
  // lets a later available entry win.
  static const Way kWays[] = {
    {"portable", portable, true},
#if defined(__x86_64__) || defined(_M_X64)
    {"extensions", extensions, extensions_available()},
#endif
  };
  return kWays;
}

namespace {

Compress picked() noexcept {
  static const Compress compress = [] {
    Compress last = portable;
    for (const Way& way : ways()) {
      if (way.available)
        last = way.compress;
    }
    return last;
  }();
  return compress;
}

}  // namespace
}  // namespace sha256_blocks

Sha256Digest sha256(std::span<const std::uint8_t> bytes) noexcept {
  // The initial hash value H(0) (FIPS 180-4, section 5.3.3).
  sha256_blocks::State state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const sha256_blocks::Compress compress = sha256_blocks::picked();
  // For 150 bytes, 128 go in here and 22 are left for the tail.
  const std::size_t whole = bytes.size() - bytes.size() % 64;
  compress(state, bytes.first(whole));

  // Padding (section 5.1.1): the rest, a 1 bit, zeros, and the message length in bits as a
  // 64-bit big-endian number, filling one block or, when the rest leaves fewer than 9 bytes
  // free, two.
  std::array<std::uint8_t, 128> tail{};
  const std::size_t rest = bytes.size() - whole;
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (rest != 0)
    std::memcpy(tail.data(), bytes.data() + whole, rest);
  tail[rest] = 0x80;
  // A rest of 55 just fits, 55 + 1 + 8 = 64; 56 needs a second block.
  const std::size_t tail_size = rest < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  // The lowest byte goes last: a 3-byte message has 24 bits, so tail[63] is 0x18 and the seven
  // before it are 0.
  for (std::size_t i = 0; i < 8; ++i)
    tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  compress(state, std::span(tail).first(tail_size));

  Sha256Digest digest{};
  for (std::size_t i = 0; i < state.size(); ++i)
    store_be32(state[i], std::span(digest).subspan(4 * i).first<4>());
  return digest;
}

std::string lower_hex(const Sha256Digest& digest) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace chunkveil
