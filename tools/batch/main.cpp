// chunkveil-batch [--force] PNG FLAGS OUTDIR: hides each flag of the FLAGS file in its own copy of
// the PNG file, written to OUTDIR/<label>.png exactly as chunkveil would write it (its own hidden
// chunks, its own random order), then writes OUTDIR/manifest.tsv. The image is read and checked
// once; every line of FLAGS and the names of all outputs are checked before the first file is
// written. Exit status 0 on success (nothing printed), 1 with a message on standard error after a
// failure, 2 for a wrong command line. Usage and formats: command_line.hpp, flags_file.hpp,
// manifest.hpp.
#include <algorithm>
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
#include "platform/failure_report.hpp"
#include "platform/file.hpp"
#include "platform/program.hpp"
#include "platform/progress_delay.hpp"
#include "png/chunk/chunk_type.hpp"
#include "png/png.hpp"
#include "tools/batch/command_line.hpp"
#include "tools/batch/flags_file.hpp"
#include "tools/batch/folder_path.hpp"
#include "tools/batch/manifest.hpp"
#include "tools/batch/progress.hpp"
#include "tools/batch/sha256.hpp"

namespace chunkveil {
namespace {

constexpr FailureReport kReport{"chunkveil-batch"};

int fail(std::string_view message) {
  return kReport.fail(message);
}

int fail(const IoError& error) {
  return kReport.fail(error);
}

int misuse(std::string_view problem) {
  return kReport.misuse(problem);
}

int print(std::string_view text) {
  if (const auto written = write_standard(StandardStream::Output, text); !written)
    return fail(written.error().message);
  return 0;
}

// Every argument after the program name, as UTF-8 text.
std::expected<std::vector<std::string>, IoError> all_arguments(Arguments& args) {
  std::vector<std::string> texts;
  for (;;) {
    auto arg = args.next();
    if (!arg)
      return std::unexpected(std::move(arg.error()));
    if (!*arg)
      return texts;
    texts.push_back(std::move(**arg));
  }
}

// Writes the copies and the manifest; `flags` have passed every check, nothing is at any output's
// name unless `existing` is Replace, and `output` holds room for the largest copy: one buffer
// that every copy reuses, faulted in once.
int write_batch(CoverImage& image, const std::vector<FlagLine>& flags, const std::string& outdir,
                Existing existing, ByteBuffer output) {
  std::string manifest(kManifestHeader);

  const auto started = ProgressPace::Clock::now();
  ProgressPace pace(started, progress_delay());
  const bool show_progress = is_terminal(StandardStream::Error);
  std::size_t written = 0;
  const auto stopped = [&](const IoError& error) {
    if (pace.shown())
      (void)write_standard(StandardStream::Error, "\n");
    return fail(describe(error) + "\n(" + std::to_string(written) + " of " +
                std::to_string(flags.size()) + " files written, no manifest)");
  };
  for (const FlagLine& line : flags) {
    const std::vector<Chunk> hidden = encode_flag(bytes_of(line.flag));
    output = *image.encode(hidden, std::move(output));
    const std::string name = line.label + ".png";
    if (const auto done = replace_file(path_in_folder(outdir, name), output, {existing}); !done)
      return stopped(done.error());
    ++written;
    manifest += manifest_line(line.label, name, sha256(output), line.flag);
    if (show_progress && pace.due(ProgressPace::Clock::now()))
      (void)write_standard(StandardStream::Error, "\rWriting " + std::to_string(written) + " of " +
                                                      std::to_string(flags.size()) + " ...");
  }
  if (pace.shown())
    (void)write_standard(StandardStream::Error, "\n");
  if (const auto done =
          replace_file(path_in_folder(outdir, kManifestName), bytes_of(manifest), {existing});
      !done)
    return fail(describe(done.error()) + "\n(" + std::to_string(written) +
                " files written, no manifest)");
  return 0;
}

// The batch takes its memory from the heap, not from RunMemory as the other programs do: its two
// large buffers (the image, and the output that every copy reuses) are faulted in once, where
// RunMemory would round each up to whole 2 MiB pages; and the hidden chunks of each copy go back
// to the heap, where RunMemory's arena would keep them all to the end of the run.
int run(Arguments args) {
  if (const auto program = args.next(); !program)
    return fail(program.error());
  const auto texts = all_arguments(args);
  if (!texts)
    return fail(texts.error());
  const auto command_line = parse_batch_command_line(*texts);
  if (!command_line)
    return misuse(command_line.error());
  if (command_line->request == BatchRequest::Help)
    return print(kBatchUsage);
  if (command_line->request == BatchRequest::Version)
    return print("chunkveil-batch " + std::string(kVersion) + "\n");
  const BatchRun& batch = command_line->run;

  // The FLAGS text lives to the end of the run: the flags are views of it.
  const auto flags_text = batch.flags == "-" ? read_standard_input() : read_whole_file(batch.flags);
  if (!flags_text)
    return fail(flags_text.error());
  const auto flags = read_flags(*flags_text);
  if (!flags)
    return fail(flags.error().message);

  const auto input = read_whole_file(batch.png);
  if (!input)
    return fail(input.error());
  const auto png = Png::parse(*input);
  if (!png)
    return fail(png.error());
  auto image = CoverImage::of(*png);
  if (!image)
    return fail(image.error());
  if (!image->has_header())
    return fail(absent_value("the input's IHDR chunk"));

  const Existing existing = batch.force ? Existing::Replace : Existing::Refuse;
  if (existing == Existing::Refuse) {
    std::vector<std::string> names;
    for (const FlagLine& line : *flags)
      names.push_back(line.label + ".png");
    names.emplace_back(kManifestName);
    for (const std::string& name : names) {
      if (const std::string path = path_in_folder(batch.outdir, name); is_taken(path))
        return fail(shown_quoted(path, StandardStream::Error) +
                    " exists already; --force replaces it (nothing written)");
    }
  }
  // The memory of the largest copy is taken before OUTDIR is made: a run that has too little
  // leaves nothing behind.
  std::size_t largest_hidden = 0;
  for (const FlagLine& line : *flags)
    largest_hidden = std::max(largest_hidden, hidden_chunks_size(line.flag.size()));
  ByteBuffer output;
  output.reserve(image->encoded_size(largest_hidden));
  if (const auto made = make_folder(batch.outdir); !made)
    return fail(made.error());
  return write_batch(*image, *flags, batch.outdir, existing, std::move(output));
}

}  // namespace
}  // namespace chunkveil

CHUNKVEIL_PROGRAM(chunkveil::run, chunkveil::fail)
