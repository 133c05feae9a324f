// Runs a program with its standard output on a pipe or a pseudo-terminal (POSIX), for the tests
// of what a program shows a person and what it hands on to another program.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/system/process.hpp"

namespace chunkveil_testing {

enum class OutputKind { Pipe, Terminal };

// Shown in test listings by name.
inline void PrintTo(OutputKind kind, std::ostream* out) {
  *out << (kind == OutputKind::Pipe ? "Pipe" : "Terminal");
}

// Which of the program's streams goes to the pipe or pseudo-terminal.
enum class Stream { Output, Error };

// Runs `program` with `args` in `cwd`, as run_process does, but with `stream` (standard output
// unless told) on a pipe or on a pseudo-terminal, and captures all it writes there into `out` or
// `err`. The terminal does no output processing (no line feed becomes CR LF), so the capture
// holds exactly the bytes written. The other stream goes to a file and comes back as run_process
// gives it. Waits as run_process does, up to the default deadline (RunOptions::deadline).
ProcessResult run_process_with_output(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      const std::filesystem::path& cwd, OutputKind kind,
                                      Stream stream = Stream::Output);

}  // namespace chunkveil_testing
