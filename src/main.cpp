// chunkveil PNG FLAG: hides FLAG in hidden chunks of a copy of the PNG file, shuffled among the
// image's own chunks, written beside the input as "encoded <file name>". Prints nothing on
// success (exit status 0); every failure is a fatal stop (exit status 101).
// chunkveil -h | --help | --version, as the only argument: prints the usage or the version on
// standard output (exit status 0).
// A stop's diagnostic adds a note where one helps: what the message concerns (the input file) or
// what to do (the usage, the flag's least length). A file name in it is shown escaped when
// standard error is a terminal (console.hpp, shown), and as it was given otherwise.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chunkveil_version.hpp"
#include "common/fatal.hpp"
#include "flag/cover_image.hpp"
#include "flag/encode_flag.hpp"
#include "flag/hidden_chunk.hpp"
#include "platform/arguments.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/memory.hpp"
#include "platform/program.hpp"
#include "png/chunk/chunk.hpp"
#include "png/chunk/chunk_type.hpp"
#include "png/png.hpp"
#include "src/output_path.hpp"

namespace chunkveil {
namespace {

constexpr std::string_view kUsage =
    "Usage: chunkveil PNG FLAG        hide FLAG (UTF-8 text, at least 7 bytes) in a copy of the\n"
    "                                 PNG file PNG, written beside it as \"encoded <name>\"\n"
    "       chunkveil -h, --help      print this text\n"
    "       chunkveil --version       print the version\n"
    "Nothing is printed on success. Exit status 0 on success, 101 after any failure.\n";

// What the lone argument `arg` asks to print: the usage for -h and --help, the version for
// --version; nothing for any other argument, which is the path of an input.
std::optional<std::string> information_for(std::string_view arg) {
  if (arg == "-h" || arg == "--help")
    return std::string(kUsage);
  if (arg == "--version")
    return "chunkveil " + std::string(kVersion) + "\n";
  return std::nullopt;
}

constexpr std::string_view kUsageNote = "usage: chunkveil PNG FLAG (chunkveil --help tells more)";

// `result` with `path` in its error message shown for standard error.
template <typename T>
std::expected<T, IoError> naming(std::expected<T, IoError>&& result, std::string_view path) {
  if (!result)
    return std::unexpected(shown_naming(std::move(result.error()), path));
  return std::move(result);
}

// Writes `text` to standard output (see write_standard); a failed write is a fatal stop.
int print(std::string_view text) {
  value_or_stop(write_standard(StandardStream::Output, text));
  return 0;
}

int run(Arguments args) {
  // Every buffer of the run (input, chunks, output) takes its memory from here.
  RunMemory memory;
  const DefaultResourceScope use_run_memory(memory);
  present_or_stop(value_or_stop(args.next()), "the program name in the argument list");
  const auto path = value_or_stop(args.next());
  if (!path)
    fatal_stop("PNG path is missing. User must supply a png to encode", kUsageNote);
  const auto flag = value_or_stop(args.next());
  if (!flag) {
    if (const auto information = information_for(*path))
      return print(*information);
    fatal_stop("Flag is required.", kUsageNote);
  }

  // The flag is encoded before the input is opened: a short flag stops the run untouched.
  if (flag->size() < kPieceDivisor)
    fatal_stop("chunk size must be non-zero",
               "a flag needs at least " + std::to_string(kPieceDivisor) +
                   " bytes (of UTF-8); this one has " + std::to_string(flag->size()));
  std::vector<Chunk> chunks = encode_flag(bytes_of(*flag));

  // The input bytes live until the encoded copy has been made from views of them.
  ByteBuffer output;
  {
    const ByteBuffer input = value_or_stop(naming(read_whole_file(*path), *path));
    const std::string input_note =
        "the input file is " + shown_quoted(*path, StandardStream::Error);
    const Png png = value_or_stop(Png::parse(input), input_note);
    CoverImage image = value_or_stop(CoverImage::of(png));
    std::optional<ByteBuffer> encoded = image.encode(chunks);
    if (!encoded)
      fatal_stop(absent_value("the input's IHDR chunk"), input_note);
    output = std::move(*encoded);
  }
  const std::string output_path = encoded_output_path(*path);
  value_or_stop(naming(replace_file(output_path, output), output_path));
  return 0;
}

int out_of_memory(const IoError& error) {
  fatal_stop(describe(error));
}

}  // namespace
}  // namespace chunkveil

CHUNKVEIL_PROGRAM(chunkveil::run, chunkveil::out_of_memory)
