/*
 * Turns a search over groups of identical chunks into an order of the chunks themselves, or into
 * an InvalidData error telling why there is none. The search works on group indices, so swaps of
 * equal chunks need no trials. Its order is then mapped back to chunk indices.
 */
#include "tools/reveal/image_data.hpp"

#include <string>

namespace chunkveil {
namespace {

IoError invalid(std::string text) {
  return IoError(ErrorKind::InvalidData, std::move(text));
}

}  // namespace

std::expected<std::vector<std::size_t>, IoError> order_image_data(
    const std::vector<std::span<const std::uint8_t>>& chunks, const ImageLayout& layout,
    const SearchOptions& options) {
  if (chunks.empty())
    return std::unexpected(invalid("The file has no IDAT chunk"));
  const auto no_order = [] {
    return std::unexpected(
        invalid("The IDAT chunks decode in no order: the image data is damaged or incomplete"));
  };
  const std::vector<std::vector<std::size_t>> groups = group_identical(chunks);
  // Chunks were given but none is in a group: all of them are empty.
  if (groups.empty())
    return no_order();
  const SearchOutcome outcome = search_order(chunks, groups, layout, options);
  const std::string not_found =
      "No order of the " + std::to_string(chunks.size()) + " IDAT chunks found within ";
  switch (outcome.end) {
    case SearchOutcome::End::Found:
      break;
    case SearchOutcome::End::NoOrder:
      return no_order();
    case SearchOutcome::End::OutOfTrials:
      return std::unexpected(
          invalid(not_found + std::to_string(options.max_trials) + " chunk trials"));
    case SearchOutcome::End::OutOfWork:
      return std::unexpected(invalid(not_found + "the search's bound of " +
                                     std::to_string(outcome.work_bound) + " inflated bytes"));
    case SearchOutcome::End::ChecksumMisses:
      return std::unexpected(invalid(not_found + std::to_string(outcome.checksum_misses) +
                                     " orders that decode in full but fail the Adler-32 check"));
  }

  std::vector<std::size_t> result;
  result.reserve(chunks.size());
  std::vector<std::size_t> used(groups.size(), 0);
  // An order names a group once per member, and used[g] steps through them: groups {0, 2} and {1}
  // with order 0, 1, 0 give 0, 1, 2.
  for (const std::size_t g : outcome.order)
    result.push_back(groups[g][used[g]++]);
  // The groups leave out empty chunks; without them the result would be no full permutation.
  for (std::size_t i = 0; i < chunks.size(); ++i)
    if (chunks[i].empty())
      result.push_back(i);
  return result;
}

}  // namespace chunkveil
