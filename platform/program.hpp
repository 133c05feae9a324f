// The entry of both programs: main on POSIX, wmain (the wide command line) on Windows.
//
//   int run(chunkveil::Arguments args) { ... }
//   int out_of_memory(const chunkveil::IoError& error) { ... }
//   CHUNKVEIL_PROGRAM(run, out_of_memory)
//
// run_program calls `run` with the process's arguments and returns its exit status. The fatal
// stop's diagnostic goes out through write_standard (console.hpp) from the start; the standard
// streams' bytes go out unchanged (console.hpp: no line feed becomes CR LF on Windows). An
// allocation that fails anywhere in `run` unwinds it
// (every buffer is released, no output file is left: see replace_file) and ends in
// `out_of_memory` with the OutOfMemory error naming the bytes asked for (out_of_memory.hpp); its
// return value is the exit status. The programs also replace the global operator new and delete
// (program_allocator.cpp, compiled into every target that chunkveil_program_options sets up), so
// that every allocation of the run, not only the run's memory, reports its size.
#pragma once

#include "common/io_error.hpp"
#include "platform/arguments.hpp"

namespace chunkveil {

using ProgramRun = int (*)(Arguments);
using OutOfMemoryStop = int (*)(const IoError&);

int run_program(Arguments args, ProgramRun run, OutOfMemoryStop out_of_memory);

}  // namespace chunkveil

#ifdef _WIN32
#define CHUNKVEIL_PROGRAM(run, out_of_memory)                                                \
  int wmain(int argc, wchar_t** argv) {                                                      \
    return ::chunkveil::run_program(::chunkveil::Arguments(argc, argv), run, out_of_memory); \
  }
#else
#define CHUNKVEIL_PROGRAM(run, out_of_memory)                                                \
  int main(int argc, char** argv) {                                                          \
    return ::chunkveil::run_program(::chunkveil::Arguments(argc, argv), run, out_of_memory); \
  }
#endif
