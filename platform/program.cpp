#include "platform/program.hpp"

#include <cstddef>

#include "common/fatal.hpp"
#include "platform/console.hpp"
#include "platform/out_of_memory.hpp"

namespace chunkveil {

int run_program(Arguments args, ProgramRun run, OutOfMemoryStop out_of_memory) {
  set_fatal_writer(write_fatal_diagnostic);
  // The error is made once the run has unwound, with its memory given back.
  std::size_t refused = 0;
  try {
    return run(args);
  } catch (const OutOfMemory& failure) {
    refused = failure.bytes();
  }
  return out_of_memory(out_of_memory_error(refused));
}

}  // namespace chunkveil
