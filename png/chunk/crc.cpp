#include "png/chunk/crc.hpp"

#include <array>
#include <cstring>

#include "common/byte_order.hpp"
#include "png/chunk/internal/crc_paths.hpp"

namespace chunkveil {
namespace crc_paths {
namespace {

// kSlicingTables[k][i] is the register contribution of byte value i followed by k zero bytes:
// table 0 is kCrcTable, and each further table feeds one more zero byte through kCrcTable.
constexpr std::array<std::array<std::uint32_t, 256>, 16> kSlicingTables = [] {
  std::array<std::array<std::uint32_t, 256>, 16> tables{};
  tables[0] = kCrcTable;
  for (std::size_t k = 1; k < tables.size(); ++k) {
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint32_t previous = tables[k - 1][i];
      tables[k][i] = (previous >> 8) ^ kCrcTable[previous & 0xFFu];
    }
  }
  return tables;
}();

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

std::span<const Path> all() noexcept {
  static const std::array paths = {
    Path{"slicing16", slicing16, copy_and_slice, true},
#if defined(__x86_64__)
    Path{"folding", folding, folding_copy, folding_available()},
#endif
  };
  return paths;
}

namespace {

// The widest available path, picked once. Each path hands inputs too short for it on to the next
// narrower one.
const Path& picked() noexcept {
  static const Path& path = []() -> const Path& {
    const std::span<const Path> paths = all();
    for (std::size_t i = paths.size(); i-- > 1;) {
      if (paths[i].available)
        return paths[i];
    }
    return paths[0];
  }();
  return path;
}

}  // namespace
}  // namespace crc_paths

std::uint32_t crc_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  return crc_paths::picked().update(crc, bytes);
}

std::uint32_t crc_update_copy(std::uint32_t crc, std::span<const std::uint8_t> from,
                              std::span<std::uint8_t> to) noexcept {
  return crc_paths::picked().update_copy(crc, from, to);
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) noexcept {
  return crc_update(0xFFFFFFFFu, bytes) ^ 0xFFFFFFFFu;
}

bool crc_matches(std::span<const std::uint8_t, 4> stored,
                 std::span<const std::uint8_t> covered) noexcept {
  return crc32(covered) == load_be32(stored);
}

}  // namespace chunkveil
