#include "tools/reveal/chunk_order.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace chunkveil {
namespace {

enum class Group { BeforePalette, Palette, AfterPalette, BeforeImageData, AfterImageData };

// The chunks that must precede PLTE, and those that must stand between PLTE and the image data,
// each in the order in which they are arranged: the order libpng writes them in (gAMA before
// sBIT and cHRM, tRNS before bKGD, as the files it made show), so that a restored file is the
// same whatever the shuffle and, more often than not, equal to the original.
constexpr std::array<std::string_view, 8> kBeforePalette = {"gAMA", "iCCP", "sRGB", "sBIT",
                                                            "cHRM", "cICP", "cLLI", "mDCV"};
constexpr std::array<std::string_view, 3> kAfterPalette = {"tRNS", "bKGD", "hIST"};

// The sequence number that starts an fcTL or fdAT chunk's data (APNG, section 3), if it has one.
std::optional<std::uint32_t> sequence_number(const ChunkRef& chunk) {
  if (chunk.data().size() < 4)
    return std::nullopt;
  return load_be32(chunk.data().first<4>());
}

bool is_frame_chunk(std::string_view type) {
  return type == "fcTL" || type == "fdAT";
}

}  // namespace

std::vector<ChunkRef> standard_order(const std::vector<ChunkRef>& others,
                                     const std::vector<ChunkRef>& image_data) {
  const bool first_frame_is_default = std::ranges::none_of(others, [](const ChunkRef& chunk) {
    return chunk.chunk_type() == "fdAT" && sequence_number(chunk) == 1u;
  });
  const auto group_of = [&](const ChunkRef& chunk) {
    const std::string_view type = chunk.chunk_type();
    if (std::ranges::find(kBeforePalette, type) != kBeforePalette.end())
      return Group::BeforePalette;
    if (type == "PLTE")
      return Group::Palette;
    if (std::ranges::find(kAfterPalette, type) != kAfterPalette.end())
      return Group::AfterPalette;
    if (type == "fcTL" && first_frame_is_default && sequence_number(chunk) == 0u)
      return Group::BeforeImageData;
    return is_frame_chunk(type) ? Group::AfterImageData : Group::BeforeImageData;
  };

  std::vector<ChunkRef> arranged;
  arranged.reserve(others.size() + image_data.size());
  const auto take_type = [&](std::string_view type) {
    for (const ChunkRef& chunk : others)
      if (chunk.chunk_type() == type)
        arranged.push_back(chunk);
  };
  for (const std::string_view type : kBeforePalette)
    take_type(type);
  take_type("PLTE");
  for (const std::string_view type : kAfterPalette)
    take_type(type);
  for (const ChunkRef& chunk : others)
    if (group_of(chunk) == Group::BeforeImageData)
      arranged.push_back(chunk);
  arranged.insert(arranged.end(), image_data.begin(), image_data.end());
  const std::size_t frames_from = arranged.size();
  for (const ChunkRef& chunk : others)
    if (group_of(chunk) == Group::AfterImageData)
      arranged.push_back(chunk);
  // The chunks after the image data by sequence number; those without one last, all ties in
  // FILE's order.
  std::vector<std::pair<std::uint64_t, std::size_t>> keys;
  for (std::size_t i = frames_from; i < arranged.size(); ++i) {
    keys.emplace_back(
        sequence_number(arranged[i]).value_or(std::numeric_limits<std::uint32_t>::max()), i);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<ChunkRef> sorted(arranged.begin(),
                               arranged.begin() + static_cast<std::ptrdiff_t>(frames_from));
  for (const auto& key : keys)
    sorted.push_back(arranged[key.second]);
  return sorted;
}

}  // namespace chunkveil
