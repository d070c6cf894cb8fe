// The work pool, RunOnThreads and the threads they start.
#include "platform/work_pool.h"

#include <signal.h>

#include <algorithm>

#include "platform/processors.h"

namespace vellora {

namespace {

std::atomic<test_hooks::ThreadHook> g_threadHook{nullptr};

using test_hooks::ThreadEvent;

void CallHook(const char* name, ThreadEvent event) {
  if (test_hooks::ThreadHook hook = g_threadHook.load(std::memory_order_relaxed)) hook(name, event);
}

// Blocks every signal but the faults a thread makes itself on the calling
// thread while it lives, and gives the old mask back when it goes; a thread
// started meanwhile begins with this mask.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    ::sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) ::sigdelset(&all, fault);
    ::pthread_sigmask(SIG_SETMASK, &all, &old_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

unsigned ThreadBudget::Count() const {
  return std::clamp(UsableProcessors() / processorsEach, least, most);
}

std::thread StartThread(const char* name, std::function<void()> body) {
  CallHook(name, ThreadEvent::kStart);
  const SignalsBlocked blocked;
  return std::thread([name, body = std::move(body)] {
    // Named apart from the program's own thread, for top and profilers.
    ::pthread_setname_np(::pthread_self(), name);
    body();
  });
}

std::exception_ptr RunOnThreads(const ThreadBudget& budget, int count,
                                const std::function<void(int)>& work) {
  if (count <= 0) return nullptr;
  std::vector<std::exception_ptr> failures(static_cast<size_t>(count));
  auto part = [&](int t, bool onThread) {
    try {
      if (onThread) CallHook(budget.name, ThreadEvent::kTaskBegins);
      work(t);
    } catch (...) {
      failures[static_cast<size_t>(t)] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(count - 1));
  int started = 1;
  for (; started < count; ++started) {
    try {
      threads.push_back(StartThread(budget.name, [&part, started] { part(started, true); }));
    } catch (...) {
      break;  // the parts left run here
    }
  }
  part(0, false);
  for (std::thread& t : threads) t.join();
  for (int t = started; t < count; ++t) part(t, false);
  for (std::exception_ptr& f : failures)
    if (f) return f;
  return nullptr;
}

WorkPool::~WorkPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void WorkPool::Wait(const PoolTask& task) {
  if (task.done()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // A user that waits for its work wants another thread, up to the pool's
  // size; one that finds it done wants no more, as more threads would only
  // take the memory's time from it.
  if (!task.done() && wanted_ < size_) {
    ++wanted_;
    // The thread wanted starts now, for the work queued before the task.
    Grow(0);
  }
  done_.wait(lock, [&] { return task.done(); });
}

void WorkPool::RunHere(PoolTask& task) {
  try {
    task.Run();
  } catch (...) {
    task.failure_ = std::current_exception();
  }
  task.done_.store(true, std::memory_order_release);
}

void WorkPool::Grow(size_t more) {
  while (threads_.size() < std::min(wanted_, size_) &&
         queue_.size() + busy_ + more > threads_.size()) {
    try {
      threads_.push_back(StartThread(name_, [this] { Serve(); }));
    } catch (...) {
      break;
    }
  }
}

void WorkPool::Queued(size_t count) const {
  for (size_t i = 0; i < count; ++i) CallHook(name_, ThreadEvent::kTaskQueued);
}

void WorkPool::Serve() {
  for (;;) {
    std::shared_ptr<PoolTask> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
    }
    try {
      CallHook(name_, ThreadEvent::kTaskBegins);
      task->Run();
    } catch (...) {
      task->failure_ = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      task->done_.store(true, std::memory_order_release);
      --busy_;
    }
    done_.notify_all();
    CallHook(name_, ThreadEvent::kTaskEnded);
  }
}

void BackgroundWork::Start(const ThreadBudget& budget, std::unique_ptr<AnyJob> job) {
  // The job is the thread's once started; when no thread can be had it is
  // still here, and runs and goes here.
  AnyJob* const held = job.get();
  try {
    thread_ = StartThread(budget.name, [held] {
      std::unique_ptr<AnyJob> mine(held);
      mine->Run();
    });
    job.release();
  } catch (...) {
    job->Run();
  }
}

BackgroundWork::~BackgroundWork() {
  if (thread_.joinable()) thread_.join();
}

namespace test_hooks {
void SetThreadHook(ThreadHook hook) { g_threadHook.store(hook, std::memory_order_relaxed); }
}  // namespace test_hooks

}  // namespace vellora
