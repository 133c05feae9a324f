// chunkveil-reveal FILE...: prints the flag hidden in FILE, followed by one line feed; with more
// than one FILE, one line "FILE: flag" per file, in their order.
// chunkveil-reveal --list FILE: lists FILE's chunks, marking the hidden ones.
// chunkveil-reveal --restore [--force] FILE OUT: writes FILE's image, its chunks put back in
// order, to OUT ("-": standard output).
// chunkveil-reveal -h | --help | -V | --version: prints the usage or the version.
// "--" ends the options, so that FILE may start with "-".
// Exit status 0 on success; 1 after a failure (with several files: when any failed), with a
// message on standard error; 2 after a misuse of the command line (failure_report.hpp).
// Text from the files and the command line is shown escaped where it goes to a terminal
// (console.hpp, shown); into a file or pipe the flag goes byte for byte.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chunkveil_version.hpp"
#include "common/terminal_text.hpp"
#include "flag/reveal_flag.hpp"
#include "platform/arguments.hpp"
#include "platform/console.hpp"
#include "platform/failure_report.hpp"
#include "platform/file.hpp"
#include "platform/memory.hpp"
#include "platform/program.hpp"
#include "platform/progress_delay.hpp"
#include "png/png.hpp"
#include "tools/reveal/list_chunks.hpp"
#include "tools/reveal/restore.hpp"

namespace chunkveil {
namespace {

constexpr std::string_view kUsage =
    "Usage: chunkveil-reveal FILE...       print the flag hidden in each PNG file FILE; with\n"
    "                                      more than one, as \"FILE: flag\" lines\n"
    "       chunkveil-reveal --list FILE   list FILE's chunks: number, type, length, whether\n"
    "                                      the CRC is sound, and the piece number of each\n"
    "                                      hidden chunk\n"
    "       chunkveil-reveal --restore [--force] FILE OUT\n"
    "                                      write FILE's image to OUT (\"-\": standard output)\n"
    "                                      with its chunks put back in an order that decodes;\n"
    "                                      gives up when the search's bound is reached; an\n"
    "                                      existing OUT is replaced only with --force\n"
    "       chunkveil-reveal -h, --help    print this text\n"
    "       chunkveil-reveal -V, --version print the version\n"
    "\"--\" ends the options: a FILE after it may start with \"-\".\n"
    "Exit status 0 on success, 1 after any failure, 2 after a misuse of the command line.\n";

constexpr FailureReport kReport("chunkveil-reveal");

// The largest input read, 1 GiB: five times the largest image the benchmarks reveal (bench/run,
// 200 MiB), while the memory a run needs (about twice its input; the restore about 1.2 to 1.8
// times) stays within what a workstation has. Larger files, and devices or pipes that give more
// (/dev/zero), are refused instead of read without end.
constexpr std::uint64_t kLargestInput = std::uint64_t{1} << 30;

// Writes `text` to standard output (see write_standard); a failed write (a full disk, a pipe whose
// reader has gone) is a failure, reported as "Could not write to standard output".
int print(std::string_view text) {
  if (const auto written = write_standard(StandardStream::Output, text); !written)
    return kReport.fail(written.error().message);
  return kExitSuccess;
}

// The whole file `path`, or the error naming it, shown for standard error.
std::expected<ByteBuffer, IoError> read_input(const std::string& path) {
  auto input = read_whole_file(path, kLargestInput);
  if (!input)
    return std::unexpected(shown_naming(std::move(input.error()), path));
  return input;
}

// A failure that concerns the content of the file `path`: "<program>: "<path>": <kind>: <text>".
int fail_in(const std::string& path, const IoError& error) {
  return kReport.fail(shown_quoted(path, StandardStream::Error) + ": " + describe(error));
}

// Restores the file `input_path` into `out_path` ("-": standard output). Once the search has run
// for a second, and when standard error is a terminal, the chunks placed so far are shown there on
// one line, rewritten at most ten times a second.
int restore(const std::string& input_path, const std::string& out_path, bool force) {
  const bool to_output = out_path == "-";
  if (to_output && is_terminal(StandardStream::Output))
    return kReport.fail(
        "Standard output is a terminal: redirect it to a file, or name OUT instead of -");
  if (!to_output) {
    // A name whose identity cannot be read (a device such as Windows' NUL) is not the input; the
    // write itself reports what is wrong with it, if anything.
    const auto same = same_file(input_path, out_path);
    if (same && *same)
      return kReport.fail(shown_quoted(out_path, StandardStream::Error) +
                          " is FILE itself: write the restored image to another file");
  }
  const auto input = read_input(input_path);
  if (!input)
    return kReport.fail(input.error());
  // An existing OUT is refused before the search, which may take a minute, and again by the
  // write, should one have appeared meanwhile.
  const auto refuse_existing = [&](const IoError& error) {
    return kReport.fail(describe(shown_naming(error, out_path)) + "; give --force to replace it");
  };
  if (!force && !to_output) {
    if (const auto free = check_no_entry(out_path); !free)
      return refuse_existing(free.error());
  }

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const std::chrono::milliseconds show_after = progress_delay();
  Clock::time_point shown_at{};
  bool progress_shown = false;
  SearchOptions options;
  if (is_terminal(StandardStream::Error))
    options.progress = [&](std::size_t placed, std::size_t total) {
      const Clock::time_point now = Clock::now();
      if (now - start < show_after || now - shown_at < std::chrono::milliseconds(100))
        return;
      (void)write_standard(StandardStream::Error, "\rRestoring: " + std::to_string(placed) +
                                                      " of " + std::to_string(total) +
                                                      " image data chunks placed");
      shown_at = now;
      progress_shown = true;
    };
  const auto restored = restore_pieces(*input, options);
  if (progress_shown)
    (void)write_standard(StandardStream::Error, "\n");
  if (!restored)
    return fail_in(input_path, restored.error());

  if (to_output) {
    for (const auto piece : *restored)
      if (const int status =
              print(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
          status != kExitSuccess)
        return status;
    return kExitSuccess;
  }
  const auto written =
      replace_file(out_path, *restored, {force ? Existing::Replace : Existing::Refuse});
  if (!written && written.error().kind == ErrorKind::AlreadyExists && !force)
    return refuse_existing(written.error());
  return written ? kExitSuccess : kReport.fail(shown_naming(written.error(), out_path));
}

int list(const std::string& path) {
  const auto input = read_input(path);
  if (!input)
    return kReport.fail(input.error());
  const auto text = list_chunks(*input);
  if (!text)
    return fail_in(path, text.error());
  return print(*text);
}

// The flag hidden in the file `path`, or the exit status of its failure (reported here). Each
// file's buffers take their memory from a run memory of its own, given back before the next.
std::expected<std::string, int> flag_of(const std::string& path) {
  RunMemory memory;
  const DefaultResourceScope use_run_memory(memory);
  const auto input = read_input(path);
  if (!input)
    return std::unexpected(kReport.fail(input.error()));
  const auto png = Png::parse(*input);
  if (!png)
    return std::unexpected(fail_in(path, png.error()));
  auto flag = reveal_flag(*png);
  if (!flag)
    return std::unexpected(fail_in(path, flag.error()));
  return std::move(*flag);
}

// Prints the flag of each file in `paths`: the flag alone for one file, "FILE: flag" lines for
// more. On a terminal both are shown escaped, followed by one warning when any flag had to be. A
// file that fails is reported and the others go on; a failed write to standard output ends the
// run at once.
int reveal(const std::vector<std::string>& paths) {
  const bool terminal = is_terminal(StandardStream::Output);
  bool any_failed = false;
  bool any_escaped = false;
  for (const std::string& path : paths) {
    const auto flag = flag_of(path);
    if (!flag) {
      any_failed = true;
      continue;
    }
    std::string line = paths.size() > 1 ? shown(path, StandardStream::Output) + ": " : "";
    if (terminal) {
      TerminalText flag_shown = terminal_text(*flag);
      any_escaped |= flag_shown.escaped;
      line += flag_shown.text;
    } else {
      line += *flag;
    }
    if (const int status = print(line + '\n'); status != kExitSuccess)
      return status;
  }
  if (any_escaped)
    (void)write_standard(StandardStream::Error, kEscapedFlagWarning);
  return any_failed ? kExitFailure : kExitSuccess;
}

int run(Arguments args) {
  // The input takes its memory from here: large regions in huge pages, faulted in 2 MiB at a
  // time rather than 4 KiB. (The reveal of several files gives each its own.)
  RunMemory memory;
  const DefaultResourceScope use_run_memory(memory);
  if (const auto program = args.next(); !program)
    return kReport.fail(program.error());
  // Options ("-" and at least one more character) and operands, in their order; after "--"
  // every argument is an operand.
  std::vector<std::string> options;
  std::vector<std::string> operands;
  bool options_ended = false;
  bool force = false;
  while (true) {
    auto arg = args.next();
    if (!arg)
      return kReport.misuse(describe(arg.error()));
    if (!*arg)
      break;
    std::string& text = **arg;
    if (!options_ended && text == "--")
      options_ended = true;
    else if (!options_ended && text == "--force")
      force = true;
    else if (!options_ended && text.size() > 1 && text.starts_with('-'))
      options.push_back(std::move(text));
    else
      operands.push_back(std::move(text));
  }
  for (const std::string& option : options)
    if (option != "-h" && option != "--help" && option != "-V" && option != "--version" &&
        option != "--list" && option != "--restore")
      return kReport.misuse("Unknown option " + shown(option, StandardStream::Error));
  const std::string option = options.empty() ? std::string() : options.front();
  if (options.size() > 1)
    return kReport.misuse("Too many arguments.");
  if (force && option != "--restore")
    return kReport.misuse("--force goes with --restore only.");
  if (option == "-h" || option == "--help" || option == "-V" || option == "--version") {
    if (!operands.empty())
      return kReport.misuse("Too many arguments.");
    return print(option == "-h" || option == "--help"
                     ? kUsage
                     : "chunkveil-reveal " + std::string(kVersion) + "\n");
  }
  if (operands.empty())
    return kReport.misuse(option.empty() ? "FILE is missing."
                                         : "FILE is missing after " + option + ".");
  if (option.empty())
    return reveal(operands);
  if (option == "--list")
    return operands.size() > 1 ? kReport.misuse("Too many arguments.") : list(operands.front());
  if (operands.size() < 2)
    return kReport.misuse("OUT is missing after --restore FILE.");
  if (operands.size() > 2)
    return kReport.misuse("Too many arguments.");
  return restore(operands[0], operands[1], force);
}

int out_of_memory(const IoError& error) {
  return kReport.fail(error);
}

}  // namespace
}  // namespace chunkveil

CHUNKVEIL_PROGRAM(chunkveil::run, chunkveil::out_of_memory)
