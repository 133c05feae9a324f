/*
 * Cuts the text into lines and turns each flag line into a FlagLine whose flag is a view of the
 * input, stopping at the first line that breaks a rule. The map `used` goes from folded label to
 * index in `flags`, so a clash can name the earlier line and its spelling.
 */
#include "tools/batch/flags_file.hpp"

#include <unordered_map>

#include "common/utf8.hpp"
#include "tools/batch/label.hpp"

namespace chunkveil {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_blank(std::string_view line) noexcept {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::unexpected<IoError> refuse(std::size_t line, const std::string& problem) {
  return std::unexpected(
      IoError(ErrorKind::InvalidData, "FLAGS line " + std::to_string(line) + ": " + problem));
}

}  // namespace

std::expected<std::vector<FlagLine>, IoError> read_flags(std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.starts_with(kByteOrderMark))
    text.remove_prefix(kByteOrderMark.size());

  std::vector<FlagLine> flags;
  // Each label folded to lower case, with the index of its line in `flags`.
  std::unordered_map<std::string, std::size_t> used;
  // Skipped lines count too, so a message gives the number an editor shows. A final LF leaves the
  // text empty and starts no further line.
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r'))
      line.remove_suffix(1);

    // Checked before comments are skipped, so a bad byte in a comment is refused as well.
    if (!is_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())))
      return refuse(number, "not valid UTF-8");
    if (is_blank(line) || line.starts_with('#'))
      continue;

    // Starts as a bare flag labelled by its number; a TAB replaces both label and flag.
    FlagLine entry{number, std::to_string(number), line};
    const bool labelled = line.find('\t') != std::string_view::npos;
    if (labelled) {
      const std::size_t tab = line.find('\t');
      entry.label = line.substr(0, tab);
      entry.flag = line.substr(tab + 1);
      if (auto problem = label_problem(entry.label))
        return refuse(number, *problem);
    }
    if (entry.flag.size() < kMinFlagLength)
      return refuse(number, "the flag is " + std::to_string(entry.flag.size()) +
                                " bytes long; a flag needs at least " +
                                std::to_string(kMinFlagLength));

    // flags.size() is the index this entry gets from the push_back below. Each insertion that
    // succeeds is followed by that push, so stored indices stay valid.
    const auto [earlier, fresh] = used.try_emplace(folded_label(entry.label), flags.size());
    if (!fresh) {
      const FlagLine& first = flags[earlier->second];
      const std::string where = " is already used on line " + std::to_string(first.line);
      if (!labelled)
        return refuse(number, "the line's number, the label of a flag without one," + where);
      // Both labels have passed label_problem or are line numbers, so they need no escaping here.
      if (first.label != entry.label)
        return refuse(number, "label \"" + entry.label + "\"" + where + " as \"" + first.label +
                                  "\" (letter case does not tell files apart on Windows and "
                                  "macOS)");
      return refuse(number, "label \"" + entry.label + "\"" + where);
    }
    flags.push_back(std::move(entry));
  }
  if (flags.empty())
    return std::unexpected(IoError(ErrorKind::InvalidData, "FLAGS holds no flag"));
  return flags;
}

}  // namespace chunkveil
