// The work pool's test hook, set for a ThreadFaults.
#include "harness/thread_faults.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>

#include "platform/error.h"
#include "platform/work_pool.h"

namespace vellora::test {

namespace {

using test_hooks::ThreadEvent;

// Counts the work pool's tasks per thread name and throws a chosen fault from inside its hook. The
// hook is a plain function without context, so it shares this one state, guarded by its mutex,
// with the ThreadFaults object. Only one such object can be in use at a time, since constructing
// another resets the fault and the counts.
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  ThreadFaults::Fault fault = ThreadFaults::Fault::kNone;
  std::string name;
  int made = 0;
  std::map<std::string, int> queued, ended;
};

State& Shared() {
  static State state;
  return state;
}

void Hook(const char* threadName, ThreadEvent event) {
  State& s = Shared();
  std::unique_lock lock(s.mutex);
  // An empty name makes the fault apply to every thread; the counts below are kept for all names
  // regardless.
  const bool named = s.name.empty() || s.name == threadName;
  switch (event) {
    case ThreadEvent::kStart:
      if (named && s.fault == ThreadFaults::Fault::kNoThreads) {
        ++s.made;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      return;
    case ThreadEvent::kTaskQueued: ++s.queued[threadName]; break;
    case ThreadEvent::kTaskEnded: ++s.ended[threadName]; break;
    case ThreadEvent::kTaskBegins:
      if (!named) return;
      switch (s.fault) {
        case ThreadFaults::Fault::kOutOfMemory: ++s.made; throw std::bad_alloc();
        case ThreadFaults::Fault::kError: ++s.made; throw std::runtime_error("injected");
        case ThreadFaults::Fault::kMediaError:
          ++s.made;
          throw PlatformError(err::kMediaError, "injected");
        // Nothing WaitUntilIdle looks at has changed here, so no waiter is woken.
        default: return;
      }
  }
  s.changed.notify_all();
}

}  // namespace

ThreadFaults::ThreadFaults(Fault fault, std::string threadName) {
  State& s = Shared();
  {
    std::lock_guard lock(s.mutex);
    s.fault = fault;
    s.name = std::move(threadName);
    s.made = 0;
    s.queued.clear();
    s.ended.clear();
  }
  // Installed after the reset, so the first event already meets the new fault and empty counts.
  test_hooks::SetThreadHook(Hook);
}

ThreadFaults::~ThreadFaults() {
  // Removed first, before the fault is cleared.
  test_hooks::SetThreadHook(nullptr);
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  s.fault = Fault::kNone;
}

int ThreadFaults::made() const {
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  return s.made;
}

void ThreadFaults::WaitUntilIdle(const std::string& threadName) const {
  State& s = Shared();
  std::unique_lock lock(s.mutex);
  // Needs at least one task queued since construction; with none it keeps waiting. This way a call
  // made before the pool has queued its work does not take 0 of 0 for idle.
  s.changed.wait(lock, [&] {
    const int queued = s.queued[threadName];
    return queued > 0 && s.ended[threadName] == queued;
  });
}

}  // namespace vellora::test
