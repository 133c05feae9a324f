/*
 * Sorts the arguments into options and operands in one pass, then decides what was asked. An
 * unknown option returns from inside the loop, so it beats help wherever it stands. Help and
 * version are merely noted there and settled before the operands are counted, so they win over
 * missing or surplus ones.
 */
#include "tools/batch/command_line.hpp"

#include "common/terminal_text.hpp"

namespace chunkveil {

std::expected<BatchCommandLine, std::string> parse_batch_command_line(
    const std::vector<std::string>& args) {
  BatchCommandLine parsed;
  bool help = false;
  bool version = false;
  bool options_ended = false;
  std::vector<std::string> operands;
  for (const std::string& arg : args) {
    // A second "--" fails this test and the next, and so becomes an operand.
    if (!options_ended && arg == "--") {
      options_ended = true;
    } else if (!options_ended && arg.size() > 1 && arg.starts_with('-')) {
      if (arg == "-h" || arg == "--help")
        help = true;
      else if (arg == "-V" || arg == "--version")
        version = true;
      else if (arg == "--force")
        parsed.run.force = true;
      else
        return std::unexpected("unknown option \"" + terminal_text(arg).text + "\"");
    } else {
      operands.push_back(arg);
    }
  }
  if (help) {
    parsed.request = BatchRequest::Help;
    return parsed;
  }
  if (version) {
    parsed.request = BatchRequest::Version;
    return parsed;
  }
  // Past this switch there are exactly three operands, which makes the indices 0 to 2 below valid.
  switch (operands.size()) {
    case 0:
      return std::unexpected("PNG, FLAGS and OUTDIR are missing");
    case 1:
      return std::unexpected("FLAGS and OUTDIR are missing");
    case 2:
      return std::unexpected("OUTDIR is missing");
    case 3:
      break;
    default:
      return std::unexpected("too many arguments: \"" + terminal_text(operands[3]).text +
                             "\" after OUTDIR");
  }
  if (operands[2].empty())
    return std::unexpected("OUTDIR is empty");
  parsed.run.png = std::move(operands[0]);
  parsed.run.flags = std::move(operands[1]);
  parsed.run.outdir = std::move(operands[2]);
  return parsed;
}

}  // namespace chunkveil
