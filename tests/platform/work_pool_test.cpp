// The work pool: every part run once, failures carried back to the waiter,
// threads that cannot be had, signals kept off the threads, draining.
#include "platform/work_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/thread_faults.h"

namespace vellora {
namespace {

using test::ThreadFaults;

constexpr ThreadBudget kTestBudget{"vellora-test", 1, 1, 8};

std::string ThreadName() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

// What a thread's signal mask says of the signals a handler is set for and
// of the faults a thread makes itself.
struct Mask {
  bool terminateBlocked = true, faultsOpen = true;
};
Mask MaskHere() {
  sigset_t set;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &set);
  Mask m;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE, SIGCHLD})
    m.terminateBlocked &= ::sigismember(&set, sig) == 1;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) m.faultsOpen &= ::sigismember(&set, sig) == 0;
  return m;
}

std::string WhatOf(const std::exception_ptr& e) {
  if (!e) return "";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  }
}

// Every part runs once; the failure returned is the lowest part's that
// threw, wherever it ran and however the threads were timed; with no
// thread to be had every part runs on the caller.
TEST(RunOnThreads, RunsEveryPartOnceAndReturnsTheLowestFailure) {
  struct Case {
    const char* name;
    int count;
    std::vector<int> failing;
    bool noThreads;
    std::string failure;
  } cases[] = {
      {"one part", 1, {}, false, ""},
      {"eight parts", 8, {}, false, ""},
      {"a part on a thread fails", 8, {5}, false, "part 5"},
      {"several fail, the lowest is returned", 8, {7, 3, 6}, false, "part 3"},
      {"the caller's part fails", 4, {0, 2}, false, "part 0"},
      {"no threads", 6, {}, true, ""},
      {"no threads, a part fails", 6, {4}, true, "part 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadFaults faults(c.noThreads ? ThreadFaults::Fault::kNoThreads : ThreadFaults::Fault::kNone);
    std::vector<std::atomic<int>> runs(static_cast<size_t>(c.count));
    std::mutex m;
    std::vector<std::string> names(static_cast<size_t>(c.count));
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> onCaller{0};
    const std::exception_ptr failure = RunOnThreads(kTestBudget, c.count, [&](int t) {
      ++runs[size_t(t)];
      if (std::this_thread::get_id() == caller) ++onCaller;
      {
        std::lock_guard lock(m);
        names[size_t(t)] = ThreadName();
      }
      for (int f : c.failing)
        if (f == t) throw std::runtime_error("part " + std::to_string(t));
    });
    EXPECT_EQ(WhatOf(failure), c.failure);
    for (int t = 0; t < c.count; ++t) EXPECT_EQ(runs[size_t(t)], 1) << t;
    EXPECT_EQ(onCaller, c.noThreads ? c.count : 1);
    for (int t = 1; t < c.count && !c.noThreads; ++t) EXPECT_EQ(names[size_t(t)], "vellora-test");
  }
}

// The signals a handler is set for reach the program's thread alone; the
// faults a thread makes itself stay open on every thread.
TEST(WorkPool, ThreadsBlockTheSignalsSentToTheProcess) {
  std::vector<Mask> masks(4);
  ASSERT_EQ(RunOnThreads(kTestBudget, 4, [&](int t) { masks[size_t(t)] = MaskHere(); }), nullptr);
  for (size_t t = 1; t < masks.size(); ++t) {
    EXPECT_TRUE(masks[t].terminateBlocked) << t;
    EXPECT_TRUE(masks[t].faultsOpen) << t;
  }
  EXPECT_FALSE(MaskHere().terminateBlocked) << "the caller's own mask is given back";

  struct Probe : PoolTask {
    Mask mask;
    std::string name;
    void Run() override {
      mask = MaskHere();
      name = ThreadName();
    }
  };
  auto probe = std::make_shared<Probe>();
  {
    WorkPool pool(kTestBudget);
    ASSERT_TRUE(pool.Submit(std::vector<std::shared_ptr<Probe>>{probe}));
    pool.Wait(*probe);
  }
  EXPECT_TRUE(probe->mask.terminateBlocked);
  EXPECT_TRUE(probe->mask.faultsOpen);
  EXPECT_EQ(probe->name, "vellora-test");
}

struct Step : PoolTask {
  explicit Step(std::atomic<int>& doneCount, bool fail = false) : count(doneCount), fails(fail) {}
  std::atomic<int>& count;
  bool fails;
  void Run() override {
    ++count;
    if (fails) throw std::bad_alloc();
  }
};

// A task that throws is done all the same, its failure kept for its
// waiter; the pool finishes every task queued before it goes.
TEST(WorkPool, KeepsATasksFailureAndDrainsItsQueueWhenItGoes) {
  std::atomic<int> ran{0};
  std::vector<std::shared_ptr<Step>> steps;
  for (int i = 0; i < 200; ++i) steps.push_back(std::make_shared<Step>(ran, i == 17));
  {
    WorkPool pool(2, "vellora-test");
    ASSERT_TRUE(pool.Submit(steps));
    pool.Wait(*steps[17]);
    EXPECT_TRUE(steps[17]->done());
    ASSERT_TRUE(steps[17]->failure());
    EXPECT_THROW(std::rethrow_exception(steps[17]->failure()), std::bad_alloc);
  }
  EXPECT_EQ(ran, 200);
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_TRUE(steps[i]->done()) << i;
    EXPECT_EQ(bool(steps[i]->failure()), i == 17) << i;
  }
}

// With no thread to be had the pool takes nothing, and the submitter runs
// the task itself; background work runs at once, here.
TEST(WorkPool, WithoutThreadsTheWorkIsDoneHere) {
  ThreadFaults faults(ThreadFaults::Fault::kNoThreads);
  std::atomic<int> ran{0};
  auto step = std::make_shared<Step>(ran, true);
  WorkPool pool(kTestBudget);
  EXPECT_FALSE(pool.Submit(std::vector<std::shared_ptr<Step>>{step}));
  EXPECT_EQ(ran, 0);
  WorkPool::RunHere(*step);
  EXPECT_TRUE(step->done());
  EXPECT_TRUE(step->failure());

  std::thread::id where;
  {
    BackgroundWork work(kTestBudget, [&]() noexcept { where = std::this_thread::get_id(); });
  }
  EXPECT_EQ(where, std::this_thread::get_id());
  EXPECT_GT(faults.made(), 0);
}

// Background work runs on a thread of its own, which is joined when the
// object goes; what it holds goes with it there.
TEST(BackgroundWork, RunsOnAThreadOfItsOwnJoinedWhenItGoes) {
  struct Noted {
    std::thread::id* where;
    ~Noted() {
      if (where) *where = std::this_thread::get_id();
    }
    Noted(std::thread::id* w) : where(w) {}
    Noted(Noted&& o) noexcept : where(std::exchange(o.where, nullptr)) {}
  };
  std::thread::id freedOn;
  std::string name;
  {
    BackgroundWork work(kTestBudget,
                        [held = Noted(&freedOn), &name]() noexcept { name = ThreadName(); });
  }
  EXPECT_NE(freedOn, std::thread::id());
  EXPECT_NE(freedOn, std::this_thread::get_id());
  EXPECT_EQ(name, "vellora-test");
}

// Every budget's name is one a thread can carry (a longer one leaves the
// thread unnamed), and text is written by one thread, in order.
TEST(ThreadBudget, NamesFitAThreadAndTextIsWrittenInOrder) {
  for (const ThreadBudget& b :
       {threads::kRead, threads::kForm, threads::kWrite, threads::kBulk, threads::kSort,
        threads::kGather, threads::kIndexes, threads::kIndexSort, threads::kStatistics,
        threads::kCheck, threads::kShare, threads::kFree})
    EXPECT_LT(std::strlen(b.name), 16u) << b.name;
  EXPECT_EQ(threads::kWrite.Count(), 1u);
}

}  // namespace
}  // namespace vellora
