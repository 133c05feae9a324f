// chunkveil-reveal FILE: prints the flag hidden in FILE, followed by one line feed.
// chunkveil-reveal --list FILE: lists FILE's chunks, marking the hidden ones.
// Exit status 0 on success; 1 with a message on standard error (and nothing on standard output)
// on any failure.
#include <cstdio>
#include <string>
#include <string_view>

#include "flag/reveal_flag.hpp"
#include "platform/arguments.hpp"
#include "platform/file.hpp"
#include "platform/program.hpp"
#include "png/png.hpp"
#include "tools/reveal/list_chunks.hpp"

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
  *flag += '\n';
  return print(*flag);
}

}  // namespace
}  // namespace chunkveil

CHUNKVEIL_PROGRAM(chunkveil::run, chunkveil::fail)
