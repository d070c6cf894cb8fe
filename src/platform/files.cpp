// Record and text files over POSIX calls; every failure is raised as the
// program's numeric code.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/cp437.h"
#include "platform/error.h"
#include "platform/processors.h"

namespace vellora {

namespace {

// Records fetched at once when reading runs in order. A large file whose
// blocks are sifted as they are read takes larger ones, up to a thousandth
// of the file: the reading threads then pass over most records and hand on
// few, and the first blocks, read before the threads are under way, are
// still a small part of the whole.
constexpr uint32_t kReadAheadBytes = 256 * 1024;
constexpr uint32_t kSiftedReadAheadBytes = 1024 * 1024;
// Blocks read in the background beyond the one in use, for each thread
// that reads them.
constexpr size_t kBlocksAheadPerThread = 3;

// Writes all `size` bytes at the file's position; 0, or the errno of the
// write that failed.
int WriteFully(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t w = ::write(fd, data + done, size - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(w);
  }
  return 0;
}

std::string TrimRight(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\0')) --end;
  return std::string(s.substr(0, end));
}

bool DirectoryOfMissing(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  std::string dir;
  if (slash == std::string::npos)
    dir = ".";
  else if (slash == 0)
    dir = "/";
  else
    dir.assign(path, 0, slash);
  struct stat st;
  return ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The entry of `dir` that `name` denotes, letters in any case: the name in
// capitals when a file of that spelling exists or none in any case does (new
// files are made in capitals); otherwise the existing spelling, the first
// in byte order (the most capitals) when several differ only in case.
std::string EntryInAnyCase(const std::string& dir, const std::string& name) {
  std::string upper = AsciiUpper(name);
  struct stat st;
  if (::lstat((dir + "/" + upper).c_str(), &st) == 0) return upper;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return upper;
  std::string found;
  while (const dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry.size() != upper.size() || AsciiUpper(entry) != upper) continue;
    if (found.empty() || entry < found) found = entry;
  }
  ::closedir(d);
  return found.empty() ? upper : found;
}

}  // namespace

void PathResolver::MapDrive(char letter, std::string dir) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  drives_[letter] = std::move(dir);
}

std::string PathResolver::Resolve(std::string_view rawName) const {
  std::string name = TrimRight(rawName);
  if (name.empty()) Raise(err::kBadFileName, "empty file name");
  for (char c : name)
    if (c == '/' || c == '\0') Raise(err::kBadFileName, name);
  std::string dir = base_;
  if (name.size() >= 2 && name[1] == ':') {
    char letter = name[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
    auto it = drives_.find(letter);
    if (it == drives_.end()) Raise(err::kDiskNotReady, name);
    dir = it->second;
    // A drive whose directory is not there is a drive with no disk in it.
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Raise(err::kDiskNotReady, name);
    name = name.substr(2);
    if (name.empty()) Raise(err::kBadFileName, std::string(rawName));
  }
  if (name == "." || name == "..") Raise(err::kBadFileName, name);
  return dir + "/" + EntryInAnyCase(dir, name);
}

// Work for the background threads; `done` is set under their mutex, and
// may be read without it.
struct Files::Task {
  virtual ~Task() = default;
  virtual void Run() = 0;
  std::atomic<bool> done{false};
};

// One pread of a whole block into memory of its own; the error, if any, is
// raised when the block is used.
struct Files::BlockRead : Task {
  int fd = -1;
  uint32_t first = 0, count = 0;
  off_t offset = 0;
  size_t want = 0, got = 0;
  int error = 0;
  PageAlignedBytes bytes;
  size_t recordLength = 0;
  std::shared_ptr<const Sifter> sifter;  // run on the block once read
  std::vector<uint32_t> picked;

  void Run() override {
    while (got < want) {
      ssize_t r = ::pread(fd, bytes.data() + got, want - got, offset + static_cast<off_t>(got));
      if (r < 0) {
        if (errno == EINTR) continue;
        error = errno;
        return;
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    // Records past the end read as zero bytes.
    std::memset(bytes.data() + got, 0, want - got);
    if (sifter) {
      (*sifter)({bytes.data(), want}, recordLength, picked);
      for (uint32_t& i : picked) i += first;
    }
  }
};

// The lines formed of the items that follow a piece of text, made on a
// thread of the forming pool while the pieces before are written.
struct Files::TextForm : Task {
  // A copy of the file's former, for this piece's thread alone, and the
  // former it was copied from.
  std::unique_ptr<Former> former;
  std::shared_ptr<const Former> copiedFrom;
  std::string items;
  TextBuffer formed;
  int error = 0;

  void Run() override {
    try {
      formed.AppendFormed(*former, items);
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
    }
  }
};

// One write of gathered text lines and the lines formed after them, made
// while the next lines are gathered; the writes of a file are made in
// order by one thread, and none after one that failed. The error, if any,
// is raised at a later write or the close of the file.
struct Files::TextWrite : Task {
  int fd = -1;
  TextBuffer text;
  std::shared_ptr<TextForm> form = std::make_shared<TextForm>();
  bool hasItems = false;
  Pool* forms = nullptr;  // where `form` runs; none: it is formed here
  // The first failure among the file's writes, seen only by the thread
  // that writes them.
  std::shared_ptr<int> failure;
  int error = 0;

  void Run() override;
};

// Threads for the work done in the background: one pool reads the blocks
// asked for, each block on whichever thread is free, so that reading and
// sifting a file goes on several blocks at once while the user of the
// blocks takes them in order; another forms and writes text files behind
// their writer.
class Files::Pool {
 public:
  // Up to `size` threads, each named `name`.
  Pool(size_t size, const char* name) : size_(size), name_(name) {}
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      stopping_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }
  // False when no thread could be started; the blocks are then read when
  // used, the text written at once.
  template <typename T>
  bool Submit(const std::vector<std::shared_ptr<T>>& tasks) {
    if (tasks.empty()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    Grow(tasks.size());
    if (threads_.empty()) return false;
    queue_.insert(queue_.end(), tasks.begin(), tasks.end());
    queued_.store(queue_.size(), std::memory_order_release);
    if (tasks.size() == 1)
      wake_.notify_one();
    else
      wake_.notify_all();
    return true;
  }
  void Wait(const Task& task) {
    if (task.done.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // A user that waits for its work wants another thread, up to the pool's
    // size; one that finds it done wants no more, as more threads would
    // only take the memory's time from it.
    if (!task.done && wanted_ < size_) {
      ++wanted_;
      // The thread wanted starts now, for the work queued before the task.
      Grow(0);
    }
    lock.unlock();
    SpinUntil([&] { return task.done.load(std::memory_order_acquire); });
    lock.lock();
    done_.wait(lock, [&] { return task.done.load(); });
  }
  // Threads of the pool that reads: one for each processor (the program's
  // own thread mostly waits for the blocks while a file is sifted), at most
  // four (past that the copies from the page cache no longer get faster).
  static size_t ReadThreads() {
    static const size_t count = std::clamp<size_t>(UsableProcessors(), 1, 4);
    return count;
  }
  // Threads that form lines: two, where there are processors for them.
  static size_t FormThreads() {
    static const size_t count = std::clamp<size_t>(UsableProcessors() / 2, 1, 2);
    return count;
  }

 private:
  // Waits a little while for `ready` without sleeping: work handed on
  // between threads a block at a time is mostly ready within that time,
  // and waking a sleeping thread costs the waker more than the wait.
  template <typename Ready>
  static void SpinUntil(Ready ready) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kSpin = std::chrono::microseconds(50);
    const Clock::time_point until = Clock::now() + kSpin;
    for (unsigned i = 1; !ready(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (i % 64 == 0 && Clock::now() >= until) return;
    }
  }
  // A thread more for each task waiting, counting `more` about to be
  // queued, up to as many as are wanted. Called with the mutex held.
  void Grow(size_t more) {
    while (threads_.size() < std::min(wanted_, size_) &&
           queue_.size() + busy_ + more > threads_.size()) {
      try {
        threads_.emplace_back([this] { Run(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  void Run() {
    // Named apart from the program's own thread, for top and profilers.
    ::pthread_setname_np(::pthread_self(), name_);
    for (;;) {
      std::shared_ptr<Task> task;
      SpinUntil([&] {
        return queued_.load(std::memory_order_acquire) > 0 ||
               stopping_.load(std::memory_order_acquire);
      });
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_release);
        ++busy_;
      }
      task->Run();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        task->done = true;
        --busy_;
      }
      done_.notify_all();
    }
  }

  const size_t size_;
  const char* const name_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<std::shared_ptr<Task>> queue_;
  // The queue's length and stop_, for threads that look without the mutex.
  std::atomic<size_t> queued_{0};
  std::atomic<bool> stopping_{false};
  size_t busy_ = 0;
  size_t wanted_ = 1;  // threads to have
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

void Files::TextWrite::Run() {
  if (hasItems) {
    if (forms)
      forms->Wait(*form);
    else
      form->Run();
  }
  if (*failure != 0) {
    error = *failure;
    return;
  }
  error = WriteFully(fd, text.data(), text.size());
  if (error == 0 && hasItems) error = form->error;
  if (error == 0 && hasItems) error = WriteFully(fd, form->formed.data(), form->formed.size());
  if (error != 0) *failure = error;
}

// Text is written on a thread of its own, and the lines of items formed on
// others, so that a report written while a file is read does not take the
// readers' time, and forming the lines of one piece goes on while another
// is written.
Files::Files(const PathResolver& paths)
    : paths_(paths),
      pool_(std::make_unique<Pool>(Pool::ReadThreads(), "vellora-read")),
      writer_(std::make_unique<Pool>(1, "vellora-write")),
      formers_(std::make_unique<Pool>(Pool::FormThreads(), "vellora-form")) {}

Files::~Files() {
  for (int h = 1; h <= kHandleCount; ++h) {
    try {
      Close(h);
    } catch (...) {
    }
  }
}

Files::Slot& Files::SlotFor(int handle) {
  if (handle < 1 || handle > kHandleCount) Raise(err::kBadFileNumber, "handle");
  return slots_[handle];
}

Files::Slot& Files::TextSlotFor(int handle) {
  Slot& s = SlotFor(handle);
  if (s.fd < 0) Raise(err::kBadFileNumber, "handle not open");
  if (!s.text) Raise(err::kBadFileMode, s.path);
  return s;
}

const Files::Slot& Files::SlotFor(int handle) const {
  if (handle < 1 || handle > kHandleCount) Raise(err::kBadFileNumber, "handle");
  return slots_[handle];
}

void Files::OpenRecord(int handle, std::string_view name, int recordLength) {
  Close(handle);
  std::string path = paths_.Resolve(name);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    int e = errno;
    RaiseErrno(e, path, e == ENOENT && DirectoryOfMissing(path));
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    Raise(err::kPathFileAccess, path + ": not a regular file");
  }
  Slot& s = SlotFor(handle);
  s.fd = fd;
  s.text = false;
  s.recordLength = recordLength;
  s.name = TrimRight(name);
  s.path = path;
  s.buffer.assign(static_cast<size_t>(recordLength), 0);
  s.aheadCount = 0;
  s.lastRead = 0;
}

void Files::OpenText(int handle, std::string_view name) {
  Close(handle);
  std::string path = paths_.Resolve(name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    int e = errno;
    RaiseErrno(e, path, e == ENOENT && DirectoryOfMissing(path));
  }
  Slot& s = SlotFor(handle);
  s.fd = fd;
  s.text = true;
  s.recordLength = 0;
  s.name = TrimRight(name);
  s.path = path;
}

std::span<const uint8_t> Files::Peek(int handle, uint32_t n) {
  Slot& s = SlotFor(handle);
  return {Locate(s, n), static_cast<size_t>(s.recordLength)};
}

std::span<const uint8_t> Files::PeekRun(int handle, uint32_t n, uint32_t maxCount) {
  Slot& s = SlotFor(handle);
  if (s.fd < 0) Raise(err::kBadFileNumber, "handle not open");
  if (s.text) Raise(err::kBadFileMode, s.path);
  if (n < 1) Raise(err::kBadRecordNumber, "record 0");
  const size_t len = static_cast<size_t>(s.recordLength);
  if (!(s.aheadCount > 0 && n >= s.aheadFirst && n < s.aheadFirst + s.aheadCount))
    FillAhead(s, n, BlockRecords(s));
  uint32_t count =
      std::max<uint32_t>(1, std::min<uint32_t>(maxCount, s.aheadFirst + s.aheadCount - n));
  s.lastRead = n + count - 1;
  return {s.ahead.data() + (n - s.aheadFirst) * len, count * len};
}

void Files::PageAlignedBytes::Free::operator()(uint8_t* p) const { std::free(p); }

void Files::PageAlignedBytes::Reserve(size_t size) {
  if (bytes_ && size <= capacity_) return;
  constexpr size_t kPage = 4096;
  const size_t rounded = (size + kPage - 1) / kPage * kPage;
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(kPage, rounded));
  if (!p) throw std::bad_alloc();
  bytes_.reset(p);
  capacity_ = rounded;
}

void Files::DropNext(Slot& s) {
  for (const std::shared_ptr<BlockRead>& read : s.next) {
    pool_->Wait(*read);
    s.spare.push_back(std::move(read->bytes));
  }
  s.next.clear();
}

const std::string& Files::SifterKey(int handle) const { return SlotFor(handle).sifterKey; }

void Files::Prefetch(int handle, uint32_t n) const {
  const Slot& s = SlotFor(handle);
  if (s.fd < 0 || s.text || n < s.aheadFirst || n - s.aheadFirst >= s.aheadCount) return;
  const size_t len = static_cast<size_t>(s.recordLength);
  const char* rec = reinterpret_cast<const char*>(s.ahead.data()) + (n - s.aheadFirst) * len;
  for (size_t at = 0; at < len; at += 64) __builtin_prefetch(rec + at);
  __builtin_prefetch(rec + len - 1);
}

void Files::SetSifter(int handle, const std::string& key, Sifter sifter) {
  Slot& s = SlotFor(handle);
  if (key == s.sifterKey) return;
  // Blocks read ahead were sifted, or not, for the sifter before.
  DropNext(s);
  s.aheadSifted = false;
  s.sifterKey = key;
  s.sifter = key.empty() ? nullptr : std::make_shared<const Sifter>(std::move(sifter));
  struct stat st;
  const off_t size = s.fd >= 0 && ::fstat(s.fd, &st) == 0 ? st.st_size : 0;
  s.siftedBlockBytes =
      static_cast<uint32_t>(std::clamp<off_t>(size / 1000, kReadAheadBytes, kSiftedReadAheadBytes));
}

Files::SiftedRun Files::PeekSifted(int handle, uint32_t n, uint32_t maxCount) {
  SiftedRun run;
  run.records = PeekRun(handle, n, maxCount);
  Slot& s = SlotFor(handle);
  if (!s.sifter) return run;
  const size_t len = static_cast<size_t>(s.recordLength);
  if (!s.aheadSifted) {
    s.aheadPicked.clear();
    (*s.sifter)({s.ahead.data(), s.aheadCount * len}, len, s.aheadPicked);
    for (uint32_t& i : s.aheadPicked) i += s.aheadFirst;
    s.aheadSifted = true;
  }
  const uint32_t to = n + static_cast<uint32_t>(run.records.size() / len);
  auto from = std::lower_bound(s.aheadPicked.begin(), s.aheadPicked.end(), n);
  run.picked = {s.aheadPicked.data() + (from - s.aheadPicked.begin()),
                static_cast<size_t>(std::lower_bound(from, s.aheadPicked.end(), to) - from)};
  return run;
}

void Files::FillAhead(Slot& s, uint32_t n, uint32_t count) {
  const size_t len = static_cast<size_t>(s.recordLength);
  const size_t want = count * len;
  size_t got = 0;
  // Blocks read in the background that a forward read has passed are let
  // go; one that holds n is taken whole.
  while (!s.next.empty() && n - s.next.front()->first >= s.next.front()->count &&
         n > s.next.front()->first) {
    pool_->Wait(*s.next.front());
    s.spare.push_back(std::move(s.next.front()->bytes));
    s.next.pop_front();
  }
  if (!s.next.empty() && count == s.next.front()->count && n >= s.next.front()->first) {
    std::shared_ptr<BlockRead> read = std::move(s.next.front());
    s.next.pop_front();
    n = read->first;
    pool_->Wait(*read);
    std::swap(s.ahead, read->bytes);
    s.spare.push_back(std::move(read->bytes));
    if (read->error != 0) {
      s.aheadCount = 0;
      RaiseErrno(read->error, s.path);
    }
    got = read->got;
    s.aheadPicked = std::move(read->picked);
    s.aheadSifted = s.sifter && read->sifter == s.sifter;
  } else {
    s.aheadSifted = false;
    DropNext(s);
    s.ahead.Reserve(want);
    off_t offset = static_cast<off_t>(n - 1) * static_cast<off_t>(len);
    while (got < want) {
      ssize_t r = ::pread(s.fd, s.ahead.data() + got, want - got, offset + static_cast<off_t>(got));
      if (r < 0) {
        if (errno == EINTR) continue;
        s.aheadCount = 0;
        RaiseErrno(errno, s.path);
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
  }
  std::memset(s.ahead.data() + got, 0, want - got);
  s.aheadFirst = n;
  s.aheadCount = count;
  // A whole block read is a file read in order: the blocks after it are
  // read in the background, a few ahead, so that the reading thread seldom
  // waits for the user of the blocks nor the user for it.
  // The blocks are asked for several at a time, once half of those asked
  // for are used, so that the reading threads are woken seldom; none past
  // the end of the file.
  const size_t ahead = kBlocksAheadPerThread * Pool::ReadThreads();
  if (count != BlockRecords(s) || got < want || s.next.size() > ahead / 2) return;
  uint32_t from = s.next.empty() ? n + count : s.next.back()->first + count;
  std::vector<std::shared_ptr<BlockRead>> reads;
  while (s.next.size() + reads.size() < ahead && from <= UINT32_MAX - count) {
    auto read = std::make_shared<BlockRead>();
    read->fd = s.fd;
    read->first = from;
    read->count = count;
    read->offset = static_cast<off_t>(from - 1) * static_cast<off_t>(len);
    read->want = want;
    read->recordLength = len;
    read->sifter = s.sifter;
    if (!s.spare.empty()) {
      read->bytes = std::move(s.spare.back());
      s.spare.pop_back();
    }
    read->bytes.Reserve(want);
    reads.push_back(std::move(read));
    from += count;
  }
  if (!pool_->Submit(reads)) {
    for (std::shared_ptr<BlockRead>& read : reads) s.spare.push_back(std::move(read->bytes));
    return;
  }
  for (std::shared_ptr<BlockRead>& read : reads) s.next.push_back(std::move(read));
}

void Files::Close(int handle) {
  Slot& s = SlotFor(handle);
  if (s.fd < 0) return;
  DropNext(s);
  int writeError = WaitForWrites(s);
  // Items still gathered are formed here, after the text before them.
  try {
    FormItemsHere(s);
  } catch (const std::bad_alloc&) {
    if (writeError == 0) writeError = ENOMEM;
  }
  int fd = s.fd;
  TextBuffer pending = std::move(s.pendingText);
  std::string path = s.path;
  bool text = s.text;
  s = Slot{};
  if (!pending.empty()) {
    // The slot is already released, so a failing write cannot leave it half
    // closed; the failure is still reported.
    Slot tmp;
    tmp.fd = fd;
    tmp.path = path;
    try {
      WriteAll(tmp, pending.data(), pending.size());
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  if (!text) ::fdatasync(fd);
  ::close(fd);
  if (writeError != 0) RaiseErrno(writeError, path);
}

int Files::WaitForWrites(Slot& s, size_t keep) {
  int error = 0;
  while (s.writing.size() > keep || (error != 0 && !s.writing.empty())) {
    std::shared_ptr<TextWrite> w = std::move(s.writing.front());
    s.writing.pop_front();
    writer_->Wait(*w);
    if (error == 0) error = w->error;
    w->done = false;
    w->form->done = false;
    w->text.Clear();
    w->form->items.clear();
    w->form->formed.Clear();
    w->form->error = 0;
    w->error = 0;
    s.spareWrites.push_back(std::move(w));
  }
  // Raised once: none is being written now, so later writes may try again.
  if (error != 0) *s.writeFailure = 0;
  return error;
}

void Files::FinishWriting(Slot& s, size_t keep) {
  if (int error = WaitForWrites(s, keep); error != 0) RaiseErrno(error, s.path);
}

void Files::WriteBehind(Slot& s) {
  // The text gathered is let go with a failure, as a failing write lets go
  // of its own.
  try {
    FinishWriting(s, kWritesInFlight - 1);
  } catch (...) {
    s.pendingText.Clear();
    s.items.clear();
    throw;
  }
  std::shared_ptr<TextWrite> w;
  if (s.spareWrites.empty()) {
    w = std::make_shared<TextWrite>();
  } else {
    w = std::move(s.spareWrites.back());
    s.spareWrites.pop_back();
  }
  if (!s.writeFailure) s.writeFailure = std::make_shared<int>(0);
  w->fd = s.fd;
  w->failure = s.writeFailure;
  std::swap(w->text, s.pendingText);
  w->hasItems = !s.items.empty();
  w->forms = nullptr;
  if (w->hasItems) {
    if (w->form->copiedFrom != s.former) {
      w->form->former = std::make_unique<Former>(*s.former);
      w->form->copiedFrom = s.former;
    }
    std::swap(w->form->items, s.items);
    if (formers_->Submit(std::vector<std::shared_ptr<TextForm>>{w->form}))
      w->forms = formers_.get();
  }
  s.writing.push_back(w);
  if (writer_->Submit(std::vector<std::shared_ptr<TextWrite>>{w})) return;
  // No thread to write it: formed and written here and now.
  w->Run();
  w->done = true;
  FinishWriting(s);
}

// Writes out the gathered text after any written behind; the text is let go
// even when the write fails (the failure is raised), and its memory is kept
// for the next lines.
void Files::WritePending(Slot& s) {
  try {
    FinishWriting(s);
    FormItemsHere(s);
    WriteAll(s, s.pendingText.data(), s.pendingText.size());
  } catch (...) {
    s.pendingText.Clear();
    s.items.clear();
    throw;
  }
  s.pendingText.Clear();
}

void Files::FlushText(int handle) {
  Slot& s = SlotFor(handle);
  if (s.fd < 0 || !s.text) return;
  if (s.pendingText.empty() && s.items.empty() && s.writing.empty()) return;
  WritePending(s);
}

Files::TextBuffer& Files::TextBuffer::operator=(TextBuffer&& other) noexcept {
  bytes_ = std::move(other.bytes_);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

char* Files::TextBuffer::Extend(size_t n) {
  if (size_ + n > capacity_) {
    const size_t capacity = std::max({capacity_ * 2, size_ + n, size_t{128 * 1024}});
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }
  char* at = bytes_.get() + size_;
  size_ += n;
  return at;
}

void Files::TextBuffer::Append(std::string_view text) {
  if (!text.empty()) std::memcpy(Extend(text.size()), text.data(), text.size());
}

void Files::AppendText(Slot& s, std::string_view text) {
  if (!s.items.empty()) WriteBehind(s);
  s.pendingText.Append(text);
  MaybeWriteBehind(s);
}

void Files::MaybeWriteBehind(Slot& s) {
  // Handed on in pieces large enough that the writer seldom waits for the
  // thread that writes them; items make about twice their size in lines.
  constexpr size_t kTextChunk = 256 * 1024;
  if (s.pendingText.size() + 2 * s.items.size() >= kTextChunk) WriteBehind(s);
}

void Files::CloseAll() {
  for (int h = 1; h <= kHandleCount; ++h) Close(h);
}

bool Files::IsOpen(int handle) const { return SlotFor(handle).fd >= 0; }

const std::string& Files::NameOf(int handle) const { return SlotFor(handle).name; }

std::span<uint8_t> Files::Buffer(int handle) {
  Slot& s = SlotFor(handle);
  if (s.fd < 0 || s.text) Raise(err::kBadFileNumber, "handle not open");
  return s.buffer;
}

uint32_t Files::BlockRecords(const Slot& s) {
  const uint32_t bytes = s.sifter ? s.siftedBlockBytes : kReadAheadBytes;
  return std::max<uint32_t>(1, bytes / static_cast<uint32_t>(s.recordLength));
}

const uint8_t* Files::Locate(Slot& s, uint32_t n) {
  if (s.fd < 0) Raise(err::kBadFileNumber, "handle not open");
  if (s.text) Raise(err::kBadFileMode, s.path);
  if (n < 1) Raise(err::kBadRecordNumber, "record 0");
  const size_t len = static_cast<size_t>(s.recordLength);
  const uint32_t block = BlockRecords(s);
  // Reads that go forward by less than a block (in order, or passing over
  // a few records as a search's matches do) fetch a whole block at once; a
  // lone read fetches one record.
  const bool forward = s.lastRead != 0 && n > s.lastRead && n - s.lastRead <= block;
  s.lastRead = n;
  if (!(s.aheadCount > 0 && n >= s.aheadFirst && n < s.aheadFirst + s.aheadCount))
    FillAhead(s, n, forward ? block : 1);
  return s.ahead.data() + (n - s.aheadFirst) * len;
}

std::span<uint8_t> Files::Get(int handle, uint32_t n) {
  Slot& s = SlotFor(handle);
  const uint8_t* rec = Locate(s, n);
  std::memcpy(s.buffer.data(), rec, s.buffer.size());
  return s.buffer;
}

void Files::Put(int handle, uint32_t n) {
  Slot& s = SlotFor(handle);
  if (s.fd < 0) Raise(err::kBadFileNumber, "handle not open");
  if (s.text) Raise(err::kBadFileMode, s.path);
  if (n < 1) Raise(err::kBadRecordNumber, "record 0");
  // A block read in the background may hold the record as it was.
  DropNext(s);
  const size_t len = static_cast<size_t>(s.recordLength);
  PwriteAll(s, s.buffer.data(), len, static_cast<off_t>(n - 1) * static_cast<off_t>(len));
  if (s.aheadCount > 0 && n >= s.aheadFirst && n < s.aheadFirst + s.aheadCount) {
    std::memcpy(s.ahead.data() + (n - s.aheadFirst) * len, s.buffer.data(), len);
    s.aheadSifted = false;
  }
}

void Files::PutRun(int handle, uint32_t n, std::span<const uint8_t> records) {
  Slot& s = SlotFor(handle);
  if (s.fd < 0) Raise(err::kBadFileNumber, "handle not open");
  if (s.text) Raise(err::kBadFileMode, s.path);
  if (n < 1) Raise(err::kBadRecordNumber, "record 0");
  // Blocks read in the background may hold records as they were.
  DropNext(s);
  const size_t len = static_cast<size_t>(s.recordLength);
  assert(records.size() % len == 0);
  PwriteAll(s, records.data(), records.size(), static_cast<off_t>(n - 1) * static_cast<off_t>(len));
  // A read-ahead block the run overlaps would serve stale records.
  const uint64_t count = records.size() / len;
  if (s.aheadCount > 0 && n < uint64_t(s.aheadFirst) + s.aheadCount && n + count > s.aheadFirst)
    s.aheadCount = 0;
}

void Files::PwriteAll(Slot& s, const uint8_t* data, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t w = ::pwrite(s.fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno, s.path);
    }
    done += static_cast<size_t>(w);
  }
}

void Files::WriteAll(Slot& s, const char* data, size_t size) {
  if (int e = WriteFully(s.fd, data, size); e != 0) RaiseErrno(e, s.path);
}

void Files::WriteLine(int handle, std::string_view text) { WriteLine(handle, {text}); }

void Files::WriteLine(int handle, std::initializer_list<std::string_view> pieces) {
  Slot& s = TextSlotFor(handle);
  // Lines follow the items gathered before them.
  if (!s.items.empty()) WriteBehind(s);
  s.pendingText.AppendLine(pieces);
  MaybeWriteBehind(s);
}

void Files::TextBuffer::AppendLine(std::initializer_list<std::string_view> pieces) {
  // The pieces are copied in as they are, with the line end, in one step;
  // a line that is not all plain ASCII is then written again as UTF-8.
  size_t length = 0;
  for (std::string_view p : pieces) length += p.size();
  const size_t start = size_;
  char* const line = Extend(length + 1);
  char* at = line;
  for (std::string_view p : pieces) {
    std::memcpy(at, p.data(), p.size());
    at += p.size();
  }
  *at = '\n';
  if (!IsPlainAscii({line, length})) {
    std::string utf8;
    AppendCp437AsUtf8(utf8, {line, length});
    Shrink(start);
    Append(utf8);
    Append("\n");
  }
}

void Files::LineOut::Line(std::initializer_list<std::string_view> pieces) {
  text_.AppendLine(pieces);
}

char* Files::LineOut::Room(size_t size) { return text_.Extend(size); }

void Files::LineOut::Keep(const char* end) {
  text_.Shrink(static_cast<size_t>(end - text_.data()));
}

void Files::TextBuffer::AppendFormed(const Former& form, std::string_view items) {
  LineOut line(*this);
  std::vector<std::string_view> parts;
  auto take32 = [&items] {
    uint32_t v;
    std::memcpy(&v, items.data(), sizeof v);
    items.remove_prefix(sizeof v);
    return v;
  };
  while (!items.empty()) {
    parts.resize(take32());
    for (std::string_view& part : parts) {
      const uint32_t length = take32();
      part = items.substr(0, length);
      items.remove_prefix(length);
    }
    form(parts, line);
  }
}

void Files::FormLinesWith(int handle, Former form) {
  Slot& s = TextSlotFor(handle);
  if (!s.items.empty()) WriteBehind(s);
  s.former = std::make_shared<Former>(std::move(form));
}

void Files::WriteFormed(int handle, std::span<const std::string_view> parts) {
  Slot& s = TextSlotFor(handle);
  if (!s.former) Raise(err::kBadFileMode, s.path);
  auto put32 = [&s](size_t v) {
    const auto v32 = static_cast<uint32_t>(v);
    s.items.append(reinterpret_cast<const char*>(&v32), sizeof v32);
  };
  put32(parts.size());
  for (std::string_view part : parts) {
    put32(part.size());
    s.items.append(part);
  }
  MaybeWriteBehind(s);
}

void Files::FormItemsHere(Slot& s) {
  if (s.items.empty()) return;
  s.pendingText.AppendFormed(*s.former, s.items);
  s.items.clear();
}

void Files::WriteFormFeed(int handle) {
  Slot& s = TextSlotFor(handle);
  AppendText(s, "\f\n");
}

}  // namespace vellora
