// time_alternating RUNS -- COMMAND_A... -- COMMAND_B...
//
// Runs command A and command B one after the other, RUNS times each, alternating A, B, A, B, so
// that drifts of a shared machine hit both alike. Each command is started directly (no shell)
// and timed on the steady clock from spawn to exit, with its standard output on /dev/null (what a
// command prints costs it the same wherever it goes; here it must not mix with the result).
// Prints one line:
//   <median A seconds> <median B seconds> <peak RSS of B in KiB>
// Exits 1 when a command fails, 2 on wrong usage.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  double seconds;
  long peak_kib;
};

Outcome run_once(std::vector<char*>& argv) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "time_alternating: cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "time_alternating: %s failed\n", argv[0]);
    std::exit(1);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {took.count(), usage.ru_maxrss};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> a, b;
  std::vector<char*>* filling = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      filling = filling == nullptr ? &a : &b;
      continue;
    }
    if (filling != nullptr)
      filling->push_back(argv[i]);
  }
  const int runs = argc > 1 ? std::atoi(argv[1]) : 0;
  if (runs < 1 || a.empty() || b.empty()) {
    std::fprintf(stderr, "usage: time_alternating RUNS -- COMMAND_A... -- COMMAND_B...\n");
    return 2;
  }
  a.push_back(nullptr);
  b.push_back(nullptr);

  std::vector<double> times_a, times_b;
  long peak_b = 0;
  for (int i = 0; i < runs; ++i) {
    times_a.push_back(run_once(a).seconds);
    const Outcome outcome = run_once(b);
    times_b.push_back(outcome.seconds);
    peak_b = std::max(peak_b, outcome.peak_kib);
  }
  std::printf("%.6f %.6f %ld\n", median(times_a), median(times_b), peak_b);
  return 0;
}
