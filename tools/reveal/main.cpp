// chunkveil-reveal FILE: prints the flag hidden in FILE, followed by one line feed.
// chunkveil-reveal --list FILE: lists FILE's chunks, marking the hidden ones.
// chunkveil-reveal --restore FILE OUT: writes FILE's image, its chunks put back in order, to OUT.
// chunkveil-reveal -h | --help | --version: prints the usage or the version.
// "--" ends the options, so that FILE may start with "-".
// Exit status 0 on success; 1 with a message on standard error (and nothing on standard output)
// on any failure.
#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chunkveil_version.hpp"
#include "common/fatal.hpp"
#include "flag/reveal_flag.hpp"
#include "platform/arguments.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/memory.hpp"
#include "platform/program.hpp"
#include "png/png.hpp"
#include "tools/reveal/list_chunks.hpp"
#include "tools/reveal/restore.hpp"
#include "tools/reveal/terminal_text.hpp"

namespace chunkveil {
namespace {

constexpr std::string_view kUsage =
    "Usage: chunkveil-reveal FILE          print the flag hidden in the PNG file FILE\n"
    "       chunkveil-reveal --list FILE   list FILE's chunks: number, type, length, whether\n"
    "                                      the CRC is sound, and the piece number of each\n"
    "                                      hidden chunk\n"
    "       chunkveil-reveal --restore FILE OUT\n"
    "                                      write FILE's image to OUT with its chunks put back\n"
    "                                      in an order that decodes (gives up after 2000000\n"
    "                                      chunk trials)\n"
    "       chunkveil-reveal -h, --help    print this text\n"
    "       chunkveil-reveal --version     print the version\n"
    "\"--\" ends the options: a FILE after it may start with \"-\".\n"
    "Exit status 0 on success, 1 after any failure.\n";

constexpr int kFailure = 1;

int fail(std::string_view message) {
  std::string line(message);
  if (!line.ends_with('\n'))
    line += '\n';
  (void)write_standard(StandardStream::Error, line);
  return kFailure;
}

int fail(const IoError& error) {
  return fail(describe(error));
}

// Writes `text` to standard output (see write_standard); a failed write is a failure, reported
// as "Could not write to standard output".
int print(std::string_view text) {
  if (const auto written = write_standard(StandardStream::Output, text); !written)
    return fail(written.error().message);
  return 0;
}

// A misuse of the command line: `problem`, then the usage, on standard error.
int misuse(std::string_view problem) {
  return fail(std::string(problem) + "\n" + std::string(kUsage));
}

// Restores the file `input` into OUT. Once the search has run for a second, and when standard error
// is a terminal, the chunks placed so far are shown there on one line, rewritten at most ten times
// a second.
int restore(std::span<const std::uint8_t> input, const std::string& out_path) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point shown_at{};
  bool shown = false;
  SearchOptions options;
  if (is_terminal(StandardStream::Error))
    options.progress = [&](std::size_t placed, std::size_t total) {
      const Clock::time_point now = Clock::now();
      if (now - start < std::chrono::seconds(1) || now - shown_at < std::chrono::milliseconds(100))
        return;
      (void)write_standard(StandardStream::Error, "\rRestoring: " + std::to_string(placed) +
                                                      " of " + std::to_string(total) +
                                                      " image data chunks placed");
      shown_at = now;
      shown = true;
    };
  const auto restored = restore_png(input, options);
  if (shown)
    (void)write_standard(StandardStream::Error, "\n");
  if (!restored)
    return fail(restored.error());
  const auto written = replace_file(out_path, *restored);
  return written ? 0 : fail(written.error());
}

int run(Arguments args) {
  // The input takes its memory from here: large regions in huge pages, faulted in 2 MiB at a
  // time rather than 4 KiB.
  RunMemory memory;
  const DefaultResourceScope use_run_memory(memory);
  if (const auto program = args.next(); !program)
    return fail(program.error());
  // Options ("-" and at least one more character) and operands, in their order; after "--"
  // every argument is an operand.
  std::vector<std::string> options;
  std::vector<std::string> operands;
  bool options_ended = false;
  while (true) {
    auto arg = args.next();
    if (!arg)
      return fail(arg.error());
    if (!*arg)
      break;
    std::string& text = **arg;
    if (!options_ended && text == "--")
      options_ended = true;
    else if (!options_ended && text.size() > 1 && text.starts_with('-'))
      options.push_back(std::move(text));
    else
      operands.push_back(std::move(text));
  }
  for (const std::string& option : options)
    if (option != "-h" && option != "--help" && option != "--version" && option != "--list" &&
        option != "--restore")
      return misuse("Unknown option " + option);
  const std::string option = options.empty() ? std::string() : options.front();
  const std::size_t operands_wanted = option == "--restore"                  ? 2
                                      : option.empty() || option == "--list" ? 1
                                                                             : 0;
  if (options.size() > 1 || operands.size() > operands_wanted)
    return misuse("Too many arguments.");
  if (operands.empty() && operands_wanted > 0)
    return misuse(option.empty() ? "FILE is missing." : "FILE is missing after " + option + ".");
  if (operands.size() < operands_wanted)
    return misuse("OUT is missing after --restore FILE.");
  if (option == "-h" || option == "--help")
    return print(kUsage);
  if (option == "--version")
    return print("chunkveil-reveal " + std::string(kVersion) + "\n");

  const auto input = read_whole_file(operands.front());
  if (!input)
    return fail(input.error());
  if (option == "--restore")
    return restore(*input, operands[1]);
  if (option == "--list") {
    const auto text = list_chunks(*input);
    return text ? print(*text) : fail(text.error());
  }
  const auto png = Png::parse(*input);
  if (!png)
    return fail(png.error());
  auto flag = reveal_flag(*png);
  if (!flag)
    return fail(flag.error());
  // Into a file or pipe the flag goes byte for byte; on a terminal it is shown, not obeyed.
  if (!is_terminal(StandardStream::Output))
    return print(*flag + '\n');
  const TerminalText shown = terminal_text(*flag);
  if (const int status = print(shown.text + '\n'); status != 0 || !shown.escaped)
    return status;
  (void)write_standard(StandardStream::Error, kEscapedFlagWarning);
  return 0;
}

}  // namespace
}  // namespace chunkveil

CHUNKVEIL_PROGRAM(chunkveil::run, chunkveil::fail)
