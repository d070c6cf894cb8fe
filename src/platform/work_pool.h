// The work pool: the one way either program runs work on threads of its own.
//
// Threads
// =======
//
// Every thread either program starts is started here (StartThread), named
// after its budget below, with every signal that is sent to the process
// blocked, so that the signal handlers (and the flags they set) run on the
// program's own thread alone. The faults a thread makes itself (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) stay open: they reach only the
// thread that made them, and one blocked there would end the process
// without the terminal being given back.
//
// A thread's failure is never the end of the program: what a task or a
// part throws is caught on its thread, kept as an exception_ptr and raised
// again on the thread that waits for it (WorkPool::Wait and the task's
// failure(), RunOnThreads' result). A thread that cannot be started is no
// failure either: its work runs on fewer threads, or on the caller's own.
//
//   name            owner, lifetime                    what runs on it
//   vellora-read    Files, from the first block read   reads of record blocks ahead of their
//                   ahead until Files goes             use, and the handle's sifter over them
//   vellora-form    Files, from the first piece of     a text file's formatter (a copy of its
//                   items until Files goes             own) over the items of one piece
//   vellora-write   Files, from the first piece        the writes of text files, in order,
//                   written behind until Files goes    each after the lines formed for it
//   vellora-bulk    BuildIndex, one pass over keys     checking and placing a slice of keys
//   vellora-sort    KeySorter::WriteIndex, one sort    sorting the keys, writing the leaves
//   vellora-gather  RebuildIndexes, one batch          reading chunks of the data file and
//                                                      encoding their keys
//   vellora-index   RebuildIndexes, the three builds   sorting and writing one index file
//   vellora-stats   GatherStatistics, one gathering    counting one piece of the entries
//   vellora-check   CheckCatalog, the index walks      walking one index file
//   vellora-share   toolbox::OnThreads, one walk       a piece of a lookup's keys or matches,
//                                                      of the loans file, of a loans listing
//   vellora-crc     RestoreSnapshot, one member        reading and summing pieces of a member
//                   checked                            of the snapshot
//   vellora-save    RestoreSnapshot, one restore       the snapshot of the files the restore
//                                                      replaces
//   vellora-free    LetGoOf, until its object goes     freeing memory let go of
//
// The pools of Files start their threads as work waits for them, up to
// their budget, and drain and join them when Files goes; every other
// thread is joined before the call that started it returns (or, for
// LetGoOf, when the object it returned goes). Nothing on these threads
// touches the console, the keyboard, the printer or the session: only what
// its task holds, as each task's type says.
//
// Who may touch what is shared:
//   - WorkPool: its queue and counts are controlled by its mutex.
//   - PoolTask and the tasks built on it (RecordFile::BlockRead,
//     TextFile::TextForm and TextWrite): the submitter's until Submit, the
//     pool thread's until done() is true, the submitter's again after.
//   - TextFile::Held, the one field its writes share: written by the write
//     that fails, on the writing thread; cleared by the program's thread
//     once no write is in flight; its flag may be read at any time.
//   - A sort's pieces, chunk count and result: controlled by its mutex.
//   - The parts of RunOnThreads (a rebuild's chunks, the statistics'
//     pieces, the check's walks, the toolbox's shared walks, a restore's
//     save and extract, the pieces of a member's CRC): each writes only
//     what is its own (the part's slot, the chunk it took) or an atomic,
//     and the caller reads it all once every part is done.
//   - The flags the signal handlers set (terminal/terminal.cpp, the printer's
//     command group): lock-free atomics, set and read on the program's
//     thread alone.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vellora {

// How many threads a piece of work takes: one for each `processorsEach`
// processors the process may use, at least `least`, at most `most`; the
// threads are named `name` (at most 15 characters).
struct ThreadBudget {
  const char* name;
  unsigned processorsEach;
  unsigned least, most;
  unsigned Count() const;
};

// The budgets, the one place where thread counts are chosen.
namespace threads {
// Reading ahead: one for each processor (the program's own thread mostly
// waits for the blocks while a file is sifted), at most four (past that the
// copies from the page cache no longer get faster).
inline constexpr ThreadBudget kRead{"vellora-read", 1, 1, 4};
// Forming lines: one for every two processors, at most two (two keep up
// with one writer; the readers and the program's thread need the rest).
inline constexpr ThreadBudget kForm{"vellora-form", 2, 1, 2};
// Writing text: one, as the pieces of a file are written in order.
inline constexpr ThreadBudget kWrite{"vellora-write", 1, 1, 1};
// The passes of a bulk build over its keys (only for 100,000 keys or more)
// and the sort of a bulk build: one for each processor, at most sixteen
// (past that the passes are bound by the memory's speed).
inline constexpr ThreadBudget kBulk{"vellora-bulk", 1, 1, 16};
inline constexpr ThreadBudget kSort{"vellora-sort", 1, 1, 16};
// Gathering the keys of a rebuild: one for each processor, at most eight
// (the reads of the data file are the bound past that).
inline constexpr ThreadBudget kGather{"vellora-gather", 1, 1, 8};
// A rebuild writes its three index files at once, one thread each, and each
// sorts on a third of the processors.
inline constexpr ThreadBudget kIndexes{"vellora-index", 1, 3, 3};
inline constexpr ThreadBudget kIndexSort{"vellora-sort", 3, 1, ~0u};
// Statistics: one for each processor, at most sixteen (the call gives each
// at least 32K entries).
inline constexpr ThreadBudget kStatistics{"vellora-stats", 1, 1, 16};
// The check walks its three index files at once, one thread each.
inline constexpr ThreadBudget kCheck{"vellora-check", 1, 3, 3};
// The lookup's and the loans' walks over a catalog's keys and loans: one
// for each processor, at most eight (each part is given a large share, and
// past that the walks are bound by the memory's speed).
inline constexpr ThreadBudget kShare{"vellora-share", 1, 1, 8};
// The CRC-32 of a snapshot's member while the snapshot is checked: one for
// each processor, at most four (one sums some 3.7 GB a second; four keep
// up with the reads from the page cache).
inline constexpr ThreadBudget kCrc{"vellora-crc", 1, 1, 4};
// A restore saves the files it replaces on one thread while it writes the
// snapshot's members on its own: two, one for each file being written.
inline constexpr ThreadBudget kSave{"vellora-save", 1, 2, 2};
// Freeing memory while the work goes on: one.
inline constexpr ThreadBudget kFree{"vellora-free", 1, 1, 1};
}  // namespace threads

// Starts `body` on a thread named `name`, every signal sent to the process
// blocked on it. Raises (std::system_error) when no thread can be had.
std::thread StartThread(const char* name, std::function<void()> body);

// Runs work(t) for every t below `count`, each on a thread of its own but
// the first, which runs on this one (as do those no thread could be had
// for, after it); returns when all are done. The result is the failure of
// the lowest t whose work threw (whatever the threads' timing), or nothing.
// Parts that must stop when another fails see to that themselves.
std::exception_ptr RunOnThreads(const ThreadBudget& budget, int count,
                                const std::function<void(int)>& work);

// Work handed to a WorkPool. The submitter sets it up before Submit and
// may touch it again only once done() is true (or after Wait); until then
// it is the pool thread's, which runs it once.
class PoolTask {
 public:
  virtual ~PoolTask() = default;
  virtual void Run() = 0;
  bool done() const { return done_.load(std::memory_order_acquire); }
  // What Run threw, or nothing; valid once done.
  const std::exception_ptr& failure() const { return failure_; }
  // Ready to be submitted again, once done.
  void Reset() {
    failure_ = nullptr;
    done_.store(false, std::memory_order_relaxed);
  }

 private:
  friend class WorkPool;
  std::atomic<bool> done_{false};
  std::exception_ptr failure_;
};

// Threads for work done in the background: up to `size` threads, started
// as work waits for them, each task on whichever is free, in the order
// submitted. The pool drains its queue and joins its threads when it goes.
//
// Access to every field below but size_ and name_ is controlled by mutex_.
// A thread with no task sleeps until one is queued, and a waiter until its
// task is done: waiting in spins paid nothing measurable (the reading
// threads hand on whole windows of the file) and cost CPU time.
class WorkPool {
 public:
  explicit WorkPool(const ThreadBudget& budget) : WorkPool(budget.Count(), budget.name) {}
  WorkPool(size_t size, const char* name) : size_(size), name_(name) {}
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  size_t size() const { return size_; }

  // Queues `tasks`. False, with nothing queued, when no thread could be
  // started: the submitter then does the work itself (RunHere).
  template <typename T>
  bool Submit(const std::vector<std::shared_ptr<T>>& tasks) {
    if (tasks.empty()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    Grow(tasks.size());
    if (threads_.empty()) return false;
    queue_.insert(queue_.end(), tasks.begin(), tasks.end());
    Queued(tasks.size());
    if (tasks.size() == 1)
      wake_.notify_one();
    else
      wake_.notify_all();
    return true;
  }
  // Waits until `task`, submitted here, is done.
  void Wait(const PoolTask& task);
  // Runs a task on the calling thread as a pool thread would, its failure
  // kept in the task.
  static void RunHere(PoolTask& task);

 private:
  // Starts a thread more for each task waiting, counting `more` about to
  // be queued, up to as many as are wanted. Called with the mutex held.
  void Grow(size_t more);
  void Serve();
  void Queued(size_t count) const;  // tells the test hook

  const size_t size_;
  const char* const name_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<std::shared_ptr<PoolTask>> queue_;
  size_t busy_ = 0;
  size_t wanted_ = 1;  // threads to have
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Work run on a thread of its own while its starter goes on, or here and
// now when no thread can be had; the object joins the thread when it goes.
// The work, and the destruction of what it holds, run on that thread and
// may not throw.
class BackgroundWork {
 public:
  template <typename F>
  BackgroundWork(const ThreadBudget& budget, F&& work) {
    static_assert(std::is_nothrow_invocable_v<std::decay_t<F>&>, "the work may not throw");
    Start(budget, std::make_unique<Job<std::decay_t<F>>>(std::forward<F>(work)));
  }
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

 private:
  struct AnyJob {
    virtual ~AnyJob() = default;
    virtual void Run() noexcept = 0;
  };
  template <typename F>
  struct Job final : AnyJob {
    explicit Job(F&& f) : work(std::move(f)) {}
    explicit Job(const F& f) : work(f) {}
    void Run() noexcept override { work(); }
    F work;
  };
  void Start(const ThreadBudget& budget, std::unique_ptr<AnyJob> job);
  std::thread thread_;
};

// For tests alone: a hook told of the threads' work, to make it fail or to
// wait for it. Null: none.
namespace test_hooks {
enum class ThreadEvent {
  kStart,       // a thread is about to be started; a throw is the start's failure
  kTaskQueued,  // a task was queued on a pool (on the submitter's thread)
  kTaskBegins,  // a pool's task or a part of RunOnThreads begins on its thread;
                // a throw is that task's or part's failure
  kTaskEnded,   // a pool's task is done (on its thread)
};
using ThreadHook = void (*)(const char* threadName, ThreadEvent event);
void SetThreadHook(ThreadHook hook);
}  // namespace test_hooks

}  // namespace vellora
