// chunkveil-batch's command line:
//
//   chunkveil-batch [--force] PNG FLAGS OUTDIR
//   chunkveil-batch -h | --help
//   chunkveil-batch -V | --version
//
// An argument of "-" and one more character or more is an option, anywhere on the line, until
// "--", after which every argument is an operand. "-" alone is an operand (FLAGS from standard
// input). -h or --help, then -V or --version, win over everything else that is sound.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace chunkveil {

inline constexpr std::string_view kBatchUsage =
    "Usage: chunkveil-batch [--force] PNG FLAGS OUTDIR\n"
    "Hide one flag per line of FLAGS in its own copy of the PNG file PNG, each copy's chunks in\n"
    "their own random order, written to OUTDIR as <label>.png, then OUTDIR/manifest.tsv (label,\n"
    "file, SHA-256, flag). FLAGS is a file, or - for standard input; its lines are\n"
    "LABEL<TAB>FLAG, or a bare FLAG labelled by its line number; '#' lines and blank lines are\n"
    "skipped. OUTDIR is made when missing (its parent must exist).\n"
    "\n"
    "  --force        replace files of the same names in OUTDIR (refused otherwise)\n"
    "  -h, --help     print this text\n"
    "  -V, --version  print the version\n"
    "  --             end of options: a PNG, FLAGS or OUTDIR after it may start with '-'\n"
    "\n"
    "Nothing is written unless every line is sound. Exit status 0 on success, 1 after a\n"
    "failure, 2 for a wrong command line.\n";

struct BatchRun {
  bool force = false;
  std::string png;
  std::string flags;
  std::string outdir;
};

enum class BatchRequest { Run, Help, Version };

struct BatchCommandLine {
  BatchRequest request = BatchRequest::Run;
  // Set when the request is Run.
  BatchRun run;
};

// The command line `args` (the program name left out). A misuse gives its one-line message:
//   unknown option "--frce"
//   PNG, FLAGS and OUTDIR are missing      (and "FLAGS and OUTDIR are missing", "OUTDIR is
//                                           missing")
//   too many arguments: "extra" after OUTDIR
//   OUTDIR is empty
// with the arguments quoted, escaped as terminal_text escapes them.
[[nodiscard]] std::expected<BatchCommandLine, std::string> parse_batch_command_line(
    const std::vector<std::string>& args);

}  // namespace chunkveil
