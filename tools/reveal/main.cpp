// chunkveil-reveal FILE: prints the flag hidden in FILE, followed by one line feed.
// chunkveil-reveal --list FILE: lists FILE's chunks, marking the hidden ones.
// Exit status 0 on success; 1 with a message on standard error (and nothing on standard output)
// on any failure.
#include <string>
#include <string_view>

#include "common/fatal.hpp"
#include "png/png.hpp"
#include "platform/arguments.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "flag/reveal_flag.hpp"
#include "tools/reveal/list_chunks.hpp"
#include "tools/reveal/terminal_text.hpp"

namespace chunkveil {
namespace {

constexpr std::string_view kUsage =
    "Usage: chunkveil-reveal FILE         print the flag hidden in the PNG file FILE\n"
    "       chunkveil-reveal --list FILE  list FILE's chunks: number, type, length, whether\n"
    "                                     the CRC is sound, and the piece number of each\n"
    "                                     hidden chunk\n"
    "       chunkveil-reveal --help       print this text\n";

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

// Writes `text` to standard output (see write_standard); a failed write is a failure.
int print(std::string_view text) {
  if (const auto written = write_standard(StandardStream::Output, text); !written)
    return fail(written.error());
  return 0;
}

int run(Arguments args) {
  if (const auto program = args.next(); !program)
    return fail(program.error());
  const auto first = args.next();
  if (!first)
    return fail(first.error());
  if (!*first)
    return fail(std::string("FILE is missing.\n") + std::string(kUsage));
  if (**first == "--help")
    return print(kUsage);

  const bool listing = **first == "--list";
  std::string path = **first;
  if (listing) {
    const auto file = args.next();
    if (!file)
      return fail(file.error());
    if (!*file)
      return fail(std::string("FILE is missing after --list.\n") + std::string(kUsage));
    path = **file;
  } else if (path.starts_with("--")) {
    return fail("Unknown option " + path + "\n" + std::string(kUsage));
  }
  if (const auto extra = args.next(); !extra || *extra)
    return fail(std::string("Too many arguments.\n") + std::string(kUsage));

  const auto input = read_whole_file(path);
  if (!input)
    return fail(input.error());
  if (listing) {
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

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  chunkveil::set_fatal_writer(chunkveil::write_fatal_diagnostic);
  return chunkveil::run(chunkveil::Arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  chunkveil::set_fatal_writer(chunkveil::write_fatal_diagnostic);
  return chunkveil::run(chunkveil::Arguments(argc, argv));
}
#endif
