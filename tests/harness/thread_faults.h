// Faults made on the programs' threads, and a wait for their work, through
// the work pool's test hook; one ThreadFaults at a time.
#pragma once

#include <string>

namespace vellora::test {

class ThreadFaults {
 public:
  enum class Fault {
    kNone,         // only watch
    kNoThreads,    // no thread can be started
    kOutOfMemory,  // every task or part on the threads named throws bad_alloc
    kError,        // ... throws std::runtime_error("injected")
    kMediaError,   // ... raises the program's code 72
  };
  // Makes `fault` on the threads named `threadName` (all threads when
  // empty) for as long as this lives.
  explicit ThreadFaults(Fault fault, std::string threadName = {});
  ~ThreadFaults();
  ThreadFaults(const ThreadFaults&) = delete;
  ThreadFaults& operator=(const ThreadFaults&) = delete;

  // How many faults were made.
  int made() const;
  // Waits until every task queued on the pools of threads named
  // `threadName` since this was made has ended, and at least one was.
  void WaitUntilIdle(const std::string& threadName) const;
};

}  // namespace vellora::test
