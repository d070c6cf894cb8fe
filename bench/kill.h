// What the crash benchmarks share: a child process killed with SIGKILL at a
// chosen moment, and whole files read and written for the comparisons.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <thread>
#include <vector>

#include "harness/harness.h"

namespace vellora::bench {

using Bytes = std::vector<uint8_t>;

inline Bytes Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void Write(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Runs `body` in a child process and kills it with SIGKILL after
// `killAfterMicros` (never, when negative); returns its exit status, or -1
// when it was killed.
inline int RunChild(const std::function<void()>& body, int killAfterMicros) {
  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  if (killAfterMicros >= 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(killAfterMicros));
    ::kill(pid, SIGKILL);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The catalog program's start-up pass over `dir` after a kill (the headless
// harness, in a child process of its own), which settles what was left.
inline void StartCatalogProgram(const std::filesystem::path& dir) {
  RunChild(
      [&] {
        test::HarnessOptions o;
        o.dir = dir.string();
        test::Harness h(o);
        h.Stop();
      },
      -1);
}

}  // namespace vellora::bench
