// chunkveil-reveal FILE: prints the flag hidden in FILE, followed by one line feed.
// chunkveil-reveal --list FILE: lists FILE's chunks, marking the hidden ones.
// chunkveil-reveal --restore FILE OUT: writes FILE's image, its chunks put back in order, to OUT.
// Exit status 0 on success; 1 with a message on standard error (and nothing on standard output)
// on any failure.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "flag/reveal_flag.hpp"
#include "platform/arguments.hpp"
#include "platform/file.hpp"
#include "png/png.hpp"
#include "tools/reveal/list_chunks.hpp"
#include "tools/reveal/restore.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace chunkveil {
namespace {

constexpr std::string_view kUsage =
    "Usage: chunkveil-reveal FILE         print the flag hidden in the PNG file FILE\n"
    "       chunkveil-reveal --list FILE  list FILE's chunks: number, type, length, whether\n"
    "                                     the CRC is sound, and the piece number of each\n"
    "                                     hidden chunk\n"
    "       chunkveil-reveal --restore FILE OUT\n"
    "                                     write FILE's image to OUT with its chunks put back\n"
    "                                     in an order that decodes\n"
    "       chunkveil-reveal --help       print this text\n";

constexpr int kFailure = 1;

int fail(std::string_view message) {
  std::string line(message);
  if (!line.ends_with('\n'))
    line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  return kFailure;
}

int fail(const IoError& error) {
  return fail(describe(error));
}

// Writes `text` to standard output byte for byte; a short write is a failure.
int print(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    return fail("Could not write to standard output");
  return 0;
}

bool stderr_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

// Restores FILE into OUT. Once the search has run for a second, and when standard error is a
// terminal, the chunks placed so far are shown there on one line, rewritten at most ten times a
// second.
int restore(const std::string& path, const std::string& out_path) {
  const auto input = read_whole_file(path);
  if (!input)
    return fail(input.error());
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point shown_at{};
  bool shown = false;
  SearchOptions options;
  if (stderr_is_terminal())
    options.progress = [&](std::size_t placed, std::size_t total) {
      const Clock::time_point now = Clock::now();
      if (now - start < std::chrono::seconds(1) || now - shown_at < std::chrono::milliseconds(100))
        return;
      std::fprintf(stderr, "\rRestoring: %zu of %zu image data chunks placed", placed, total);
      std::fflush(stderr);
      shown_at = now;
      shown = true;
    };
  const auto restored = restore_png(*input, options);
  if (shown)
    std::fputs("\n", stderr);
  if (!restored)
    return fail(restored.error());
  const auto written = replace_file(out_path, *restored);
  return written ? 0 : fail(written.error());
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

  if (**first == "--restore") {
    const auto file = args.next();
    if (!file)
      return fail(file.error());
    if (!*file)
      return fail(std::string("FILE is missing after --restore.\n") + std::string(kUsage));
    const auto out = args.next();
    if (!out)
      return fail(out.error());
    if (!*out)
      return fail(std::string("OUT is missing after --restore FILE.\n") + std::string(kUsage));
    if (const auto extra = args.next(); !extra || *extra)
      return fail(std::string("Too many arguments.\n") + std::string(kUsage));
    return restore(**file, **out);
  }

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
  *flag += '\n';
  return print(*flag);
}

}  // namespace
}  // namespace chunkveil

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // The flag's bytes and the messages go out unchanged: no line feed becomes CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return chunkveil::run(chunkveil::Arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  return chunkveil::run(chunkveil::Arguments(argc, argv));
}
#endif
