// Record files over POSIX calls; every failure is raised as the program's
// numeric code.
#include "platform/record_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "platform/error.h"

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace vellora::io {

namespace {

// A window is a power of two of bytes, a sixteenth of the file or less,
// from 64 KiB to 4 MiB: large enough that the kernel maps a large file's
// pages two megabytes at a time, small enough that a small file still
// reads through several.
constexpr uint64_t kLeastWindowBytes = 64 * 1024;
constexpr uint64_t kMostWindowBytes = 4 * 1024 * 1024;
// Windows mapped ahead of the one in use, for each thread that maps them.
constexpr size_t kWindowsAheadPerThread = 2;

uint64_t WindowBytesFor(uint64_t fileBytes) {
  uint64_t w = kLeastWindowBytes;
  while (w < kMostWindowBytes && w * 2 <= fileBytes / 16) w *= 2;
  return w;
}

}  // namespace

// A stretch of the file mapped into memory, records [first, first + count),
// all of them wholly in the file; read into memory of its own instead when
// it cannot be mapped. When mapped ahead of its use, its pages are read
// into the page cache, and the sifter run over its records, on a reading
// thread: what the read or the sifter met is raised when it is used. Set
// up by the program's thread before it is submitted; the reading thread's
// from then until it is done.
struct RecordFile::Window : PoolTask {
  int fd = -1;
  size_t recordLength = 0;
  uint32_t first = 0, count = 0;
  off_t mapOffset = 0;
  size_t mapLength = 0;
  bool populate = false;  // read its pages in as it is mapped
  std::shared_ptr<const Sifter> sifter;
  uint64_t generation = 0;  // the sifter's, when sifted
  // What the mapping gave.
  void* map = nullptr;
  PageAlignedBytes copy;  // when the stretch could not be mapped
  int error = 0;
  std::vector<uint32_t> picked;
  bool sifted = false;

  ~Window() override {
    if (map) ::munmap(map, mapLength);
  }
  bool Holds(uint32_t n) const { return n >= first && n - first < count; }
  uint32_t end() const { return first + count; }
  const uint8_t* records() const {
    const uint8_t* base = map ? static_cast<const uint8_t*>(map) : copy.data();
    return base + (static_cast<off_t>(first - 1) * static_cast<off_t>(recordLength) - mapOffset);
  }
  const uint8_t* Record(uint32_t n) const { return records() + (n - first) * recordLength; }

  void Load() {
    void* p = ::mmap(nullptr, mapLength, PROT_READ, MAP_SHARED, fd, mapOffset);
    if (p != MAP_FAILED) {
      map = p;
      // A kernel without it faults the pages in as they are read.
      if (populate) (void)::madvise(p, mapLength, MADV_POPULATE_READ);
      return;
    }
    copy.Reserve(mapLength);
    size_t got = 0;
    while (got < mapLength) {
      const ssize_t r = ::pread(fd, copy.data() + got, mapLength - got, mapOffset + off_t(got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        error = errno;
        return;
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    // A file cut short since reads as zero bytes.
    std::memset(copy.data() + got, 0, mapLength - got);
  }
  void Sift(const std::shared_ptr<const Sifter>& with, uint64_t withGeneration) {
    sifted = false;
    picked.clear();
    sifter = with;
    generation = withGeneration;
    if (!sifter) return;
    (*sifter)({records(), size_t(count) * recordLength}, recordLength, picked);
    for (uint32_t& i : picked) i += first;
    sifted = true;
  }
  void Run() override {
    Load();
    if (error == 0 && sifter) Sift(sifter, generation);
  }
};

void PageAlignedBytes::Free::operator()(uint8_t* p) const { std::free(p); }

void PageAlignedBytes::Reserve(size_t size) {
  if (bytes_ && size <= capacity_) return;
  constexpr size_t kPage = 4096;
  const size_t rounded = (std::max<size_t>(size, 1) + kPage - 1) / kPage * kPage;
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(kPage, rounded));
  if (!p) throw std::bad_alloc();
  bytes_.reset(p);
  capacity_ = rounded;
}

RecordFile::RecordFile(WorkPool& reads, int fd, std::string path, int recordLength)
    : reads_(reads),
      fd_(fd),
      path_(std::move(path)),
      recordLength_(static_cast<size_t>(recordLength)),
      buffer_(recordLength_, 0),
      alone_(recordLength_, 0) {
  struct stat st;
  if (::fstat(fd_, &st) == 0) fileBytes_ = static_cast<uint64_t>(st.st_size);
}

RecordFile::~RecordFile() {
  DropAhead();
  window_.reset();
  EndScattered();
  if (fd_ >= 0) ::close(fd_);
}

void RecordFile::Close() {
  DropAhead();
  window_.reset();
  EndScattered();
  ::fdatasync(fd_);
  ::close(fd_);
  fd_ = -1;
}

uint32_t RecordFile::WholeRecords() const {
  return static_cast<uint32_t>(std::min<uint64_t>(fileBytes_ / recordLength_, UINT32_MAX));
}

RecordFile::WindowPtr RecordFile::WindowAt(uint32_t n) {
  assert(n >= 1 && n <= WholeRecords());
  const uint64_t len = recordLength_, bytes = WindowBytesFor(fileBytes_);
  const uint64_t k = uint64_t(n - 1) * len / bytes;
  // The records that start in the window's stretch of bytes.
  const uint64_t end = std::min<uint64_t>(((k + 1) * bytes + len - 1) / len, WholeRecords());
  auto w = std::make_shared<Window>();
  w->fd = fd_;
  w->recordLength = recordLength_;
  w->first = n;
  w->count = static_cast<uint32_t>(end - (n - 1));
  w->mapOffset = static_cast<off_t>(k * bytes);
  w->mapLength = static_cast<size_t>(end * len - k * bytes);
  return w;
}

void RecordFile::Raise(const Window& w) const {
  if (w.error != 0) RaiseErrno(w.error, path_);
  if (w.failure()) std::rethrow_exception(w.failure());
}

RecordFile::Window* RecordFile::HeldWindow(uint32_t n) {
  if (window_ && window_->Holds(n)) return window_.get();
  auto it =
      std::find_if(ahead_.begin(), ahead_.end(), [n](const WindowPtr& w) { return w->Holds(n); });
  if (it == ahead_.end()) return nullptr;
  // The windows before it were passed over.
  for (auto passed = ahead_.begin(); passed != it; ++passed) reads_.Wait(**passed);
  WindowPtr w = *it;
  ahead_.erase(ahead_.begin(), it + 1);
  reads_.Wait(*w);
  window_.reset();
  Raise(*w);
  window_ = std::move(w);
  return window_.get();
}

RecordFile::Window& RecordFile::UseWindowOf(uint32_t n, bool ahead) {
  if (Window* w = HeldWindow(n)) {
    // Reading ran on into a window mapped ahead.
    if (w != window_.get() || ahead) streaming_ = true;
  } else {
    DropAhead();
    window_.reset();
    WindowPtr fresh = WindowAt(n);
    fresh->Load();
    Raise(*fresh);
    window_ = std::move(fresh);
    streaming_ = ahead;
  }
  if (streaming_) MapAhead();
  return *window_;
}

void RecordFile::MapAhead() {
  const size_t keep = kWindowsAheadPerThread * reads_.size();
  // Asked for several at a time, once half of those asked for are used,
  // so that the reading threads are woken seldom.
  if (ahead_.size() > keep / 2) return;
  uint64_t from = ahead_.empty() ? window_->end() : ahead_.back()->end();
  std::vector<WindowPtr> more;
  while (ahead_.size() + more.size() < keep && from <= WholeRecords()) {
    WindowPtr w = WindowAt(static_cast<uint32_t>(from));
    w->populate = true;
    w->sifter = sifter_;
    w->generation = sifterGeneration_;
    from = w->end();
    more.push_back(std::move(w));
  }
  // With no thread to be had, each window is mapped when it is reached.
  if (!reads_.Submit(more)) return;
  for (WindowPtr& w : more) ahead_.push_back(std::move(w));
}

void RecordFile::DropAhead() {
  // A failure of a window that is let go is not raised: its records were
  // never used.
  for (const WindowPtr& w : ahead_) reads_.Wait(*w);
  ahead_.clear();
}

const uint8_t* RecordFile::ReadAlone(uint32_t n) {
  if (aloneNumber_ == n) return alone_.data();
  aloneNumber_ = 0;
  const off_t offset = static_cast<off_t>(n - 1) * static_cast<off_t>(recordLength_);
  size_t got = 0;
  while (got < recordLength_) {
    const ssize_t r = ::pread(fd_, alone_.data() + got, recordLength_ - got, offset + off_t(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) RaiseErrno(errno, path_);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  // Past the end of the file, bytes read as zero.
  std::memset(alone_.data() + got, 0, recordLength_ - got);
  aloneNumber_ = n;
  return alone_.data();
}

std::span<const uint8_t> RecordFile::PastWholeRecords(uint32_t n, uint32_t maxCount) {
  if (fileBytes_ % recordLength_ != 0 && n == WholeRecords() + 1)
    return {ReadAlone(n), recordLength_};
  if (zeros_.empty())
    zeros_.assign(std::max<size_t>(1, kLeastWindowBytes / recordLength_) * recordLength_, 0);
  const uint32_t count =
      std::clamp<uint32_t>(maxCount, 1, static_cast<uint32_t>(zeros_.size() / recordLength_));
  return {zeros_.data(), count * recordLength_};
}

std::span<uint8_t> RecordFile::Get(uint32_t n) {
  std::span<const uint8_t> rec = Peek(n);
  std::memcpy(buffer_.data(), rec.data(), buffer_.size());
  return buffer_;
}

std::span<const uint8_t> RecordFile::Peek(uint32_t n) {
  assert(n >= 1);
  const uint32_t before = lastRead_;
  lastRead_ = n;
  if (window_ && window_->Holds(n)) return {window_->Record(n), recordLength_};
  if (n > WholeRecords()) return PastWholeRecords(n, 1);
  const bool inOrder =
      before != 0 && n > before && uint64_t(n - before) * recordLength_ <= kStepBytes;
  const bool mappedAhead =
      std::any_of(ahead_.begin(), ahead_.end(), [n](const WindowPtr& w) { return w->Holds(n); });
  if (!inOrder && !mappedAhead) return {ReadAlone(n), recordLength_};
  // Reading that runs on out of the window in use keeps windows ahead.
  const bool ranOn = window_ && window_->Holds(before);
  return {UseWindowOf(n, ranOn).Record(n), recordLength_};
}

std::span<const uint8_t> RecordFile::PeekRun(uint32_t n, uint32_t maxCount) {
  assert(n >= 1);
  if (n > WholeRecords()) {
    std::span<const uint8_t> past = PastWholeRecords(n, maxCount);
    lastRead_ = n + static_cast<uint32_t>(past.size() / recordLength_) - 1;
    return past;
  }
  Window& w = UseWindowOf(n, true);
  const uint32_t count = std::clamp<uint32_t>(maxCount, 1, w.end() - n);
  lastRead_ = n + count - 1;
  return {w.Record(n), count * recordLength_};
}

void RecordFile::ReadScattered(std::span<const uint32_t> numbers, uint8_t* out) {
  const uint32_t whole = WholeRecords();
  if (scatteredCount_ < whole) {
    EndScattered();
    const size_t bytes = size_t(whole) * recordLength_;
    void* p = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd_, 0);
    if (p != MAP_FAILED) {
      scattered_ = p;
      scatteredBytes_ = bytes;
      scatteredCount_ = whole;
    }
  }
  const auto* base = static_cast<const uint8_t*>(scattered_);
  for (size_t i = 0; i < numbers.size(); ++i) {
    const uint32_t n = numbers[i];
    assert(n >= 1);
    // Records the mapping lacks (past the end, or all of them when the file
    // could not be mapped) are read as a jump reads them.
    const uint8_t* rec = n <= scatteredCount_ ? base + size_t(n - 1) * recordLength_
                         : n > WholeRecords() ? PastWholeRecords(n, 1).data()
                                              : ReadAlone(n);
    std::memcpy(out + i * recordLength_, rec, recordLength_);
  }
}

void RecordFile::EndScattered() {
  if (scattered_) ::munmap(scattered_, scatteredBytes_);
  scattered_ = nullptr;
  scatteredBytes_ = 0;
  scatteredCount_ = 0;
}

void RecordFile::Prefetch(uint32_t n) const {
  if (!window_ || !window_->Holds(n)) return;
  const char* rec = reinterpret_cast<const char*>(window_->Record(n));
  for (size_t at = 0; at < recordLength_; at += 64) __builtin_prefetch(rec + at);
  __builtin_prefetch(rec + recordLength_ - 1);
}

void RecordFile::SetSifter(const std::string& key, Sifter sifter) {
  if (key == sifterKey_) return;
  // Windows mapped ahead were sifted, or not, for the sifter before.
  DropAhead();
  sifterKey_ = key;
  sifter_ = key.empty() ? nullptr : std::make_shared<const Sifter>(std::move(sifter));
  ++sifterGeneration_;
}

const std::vector<uint32_t>& RecordFile::PicksOf(Window& w) {
  if (!w.sifted || w.generation != sifterGeneration_) w.Sift(sifter_, sifterGeneration_);
  return w.picked;
}

SiftedRun RecordFile::PeekSifted(uint32_t n, uint32_t maxCount) {
  SiftedRun run;
  run.records = PeekRun(n, maxCount);
  if (!sifter_) return run;
  const uint32_t to = n + static_cast<uint32_t>(run.records.size() / recordLength_);
  if (!window_ || !window_->Holds(n)) {
    // Records past the whole ones are sifted as they are read.
    pastPicked_.clear();
    (*sifter_)(run.records, recordLength_, pastPicked_);
    for (uint32_t& i : pastPicked_) i += n;
    run.picked = pastPicked_;
    return run;
  }
  const std::vector<uint32_t>& picked = PicksOf(*window_);
  auto from = std::lower_bound(picked.begin(), picked.end(), n);
  run.picked = {picked.data() + (from - picked.begin()),
                static_cast<size_t>(std::lower_bound(from, picked.end(), to) - from)};
  return run;
}

void RecordFile::Written(uint32_t n, uint64_t count, const uint8_t* records) {
  const uint64_t end = (uint64_t(n) - 1 + count) * recordLength_;
  fileBytes_ = std::max(fileBytes_, end);
  if (aloneNumber_ >= n && aloneNumber_ - n < count)
    std::memcpy(alone_.data(), records + (aloneNumber_ - n) * recordLength_, recordLength_);
  // A mapped window shows what was written; what the sifter picked from it
  // is picked again.
  if (!sifter_) return;
  auto overlaps = [&](const Window& w) { return n < w.end() && uint64_t(n) + count > w.first; };
  if (window_ && overlaps(*window_)) window_->sifted = false;
  if (std::any_of(ahead_.begin(), ahead_.end(), [&](const WindowPtr& w) { return overlaps(*w); }))
    DropAhead();
}

void RecordFile::Put(uint32_t n) {
  assert(n >= 1);
  PwriteAll(buffer_.data(), recordLength_,
            static_cast<off_t>(n - 1) * static_cast<off_t>(recordLength_));
  Written(n, 1, buffer_.data());
}

void RecordFile::PutRun(uint32_t n, std::span<const uint8_t> records) {
  assert(n >= 1);
  const size_t len = recordLength_;
  assert(records.size() % len == 0);
  PwriteAll(records.data(), records.size(), static_cast<off_t>(n - 1) * static_cast<off_t>(len));
  if (!records.empty()) Written(n, records.size() / len, records.data());
}

void RecordFile::PwriteAll(const uint8_t* data, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t w = ::pwrite(fd_, data + done, size - done, offset + static_cast<off_t>(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno, path_);
    }
    done += static_cast<size_t>(w);
  }
}

}  // namespace vellora::io
