// Runs a program with its standard output on a pipe or a pseudo-terminal (POSIX), for the tests
// of what a program shows a person and what it hands on to another program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/system/process.hpp"

namespace chunkveil_testing {

enum class OutputKind { Pipe, Terminal };

// Runs `program` with `args` in `cwd`, as run_process does, but with standard output on a pipe
// or on a pseudo-terminal, and captures all it writes there. The terminal does no output
// processing (no line feed becomes CR LF), so `out` holds exactly the bytes written. Standard
// error goes to a file and comes back in `err`.
ProcessResult run_process_with_output(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      const std::filesystem::path& cwd, OutputKind kind);

}  // namespace chunkveil_testing
