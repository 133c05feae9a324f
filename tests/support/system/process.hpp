// Runs a program to its end and captures what it printed: for end-to-end tests of the real
// executables.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace chunkveil_testing {

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` (passed as they are, without a shell) in the folder `cwd`, with
// standard input empty, and waits for it.
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args, const std::filesystem::path& cwd);

#ifdef _WIN32
// `arg` as one argument of a command line that CommandLineToArgvW and the C runtime's parser
// split back into exactly `arg`.
std::wstring quote_argument(std::wstring_view arg);

// Runs `program` with `args` put on its wide command line as they are, quoted so that the
// program's parser splits them back unchanged: for arguments that no UTF-8 text can express,
// such as an unpaired surrogate. (run_process turns each byte of an invalid UTF-8 argument into
// the unpaired surrogate U+DC00 + byte.)
ProcessResult run_process_wide(const std::filesystem::path& program,
                               const std::vector<std::wstring>& args,
                               const std::filesystem::path& cwd);
#endif

// Expects the fatal stop of the chunkveil command: exit status 101, nothing on standard output,
// and on standard error the line "chunkveil: thread 'main' stopped at
// src/main.cpp:<line>:<column>:" then exactly `message` and a line feed.
void expect_fatal_stop(const ProcessResult& result, const std::string& message);

}  // namespace chunkveil_testing
