/*
 * Runs a program as a child process for a test and hands back its exit code and output, with
 * helpers for temporary folders and files. run_process, built only outside Windows, sends the
 * child's output to files in a TempDir of its own and reads them once the child has ended, so no
 * pipe can fill up and block it.
 */
#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace chunkveil::testing {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

#ifndef _WIN32
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  TempDir capture;
  const auto out_path = capture.path() / "stdout";
  const auto err_path = capture.path() / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(cwd.c_str()) != 0) {
      // _exit skips the exit handlers and buffered output that the child inherited from the test
      // process.
      _exit(127);
    }
    std::vector<char*> argv;
    std::string name = program.string();
    argv.push_back(name.data());
    std::vector<std::string> copies = args;
    for (auto& arg : copies)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    // This runs after chdir and searches no PATH, so a relative program path is resolved against
    // cwd.
    execv(name.c_str(), argv.data());
    _exit(127);
  }
  ProcessResult result;
  int status = 0;
  // A failed fork must be caught first: waitpid with -1 would wait for any child.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "cannot run " << program;
    return result;
  }
  // A child ended by a signal gives 128 plus its number, so signal 11 gives 139.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}
#endif

TempDir::TempDir() {
  std::random_device entropy;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("chunkveil-test-" + std::to_string(entropy()));
    // False means that the name is already taken, so another is tried; other errors throw.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  ADD_FAILURE() << "cannot create a temporary folder in " << base;
}

TempDir::~TempDir() {
  std::error_code ec;
  // path_ is empty when no folder could be made. The error code keeps remove_all from throwing out
  // of the destructor.
  if (!path_.empty())
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::listing() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
    names.push_back(std::filesystem::relative(entry.path(), path_).generic_string());
  }
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

void write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open as well, since writing to an unopened stream sets its error state.
  if (!out)
    ADD_FAILURE() << "cannot write " << path;
}

}  // namespace chunkveil::testing
