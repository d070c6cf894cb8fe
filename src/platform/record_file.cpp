// Record files over POSIX calls; every failure is raised as the program's
// numeric code.
#include "platform/record_file.h"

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

namespace vellora::io {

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

}  // namespace

// One pread of a whole block into memory of its own, and the sifter over
// it; a read's error, or what the sifter threw (the task's failure), is
// raised when the block is used. Set up by the program's thread before it
// is submitted; the reading thread's from then until it is done.
struct RecordFile::BlockRead : PoolTask {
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

void PageAlignedBytes::Free::operator()(uint8_t* p) const { std::free(p); }

void PageAlignedBytes::Reserve(size_t size) {
  if (bytes_ && size <= capacity_) return;
  constexpr size_t kPage = 4096;
  const size_t rounded = (size + kPage - 1) / kPage * kPage;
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
      buffer_(recordLength_, 0) {}

RecordFile::~RecordFile() {
  DropNext();
  if (fd_ >= 0) ::close(fd_);
}

void RecordFile::Close() {
  DropNext();
  ::fdatasync(fd_);
  ::close(fd_);
  fd_ = -1;
}

uint32_t RecordFile::BlockRecords() const {
  const uint32_t bytes = sifter_ ? siftedBlockBytes_ : kReadAheadBytes;
  return std::max<uint32_t>(1, bytes / static_cast<uint32_t>(recordLength_));
}

const uint8_t* RecordFile::Locate(uint32_t n) {
  assert(n >= 1);
  const uint32_t block = BlockRecords();
  // Reads that go forward by less than a block (in order, or passing over
  // a few records as a search's matches do) fetch a whole block at once; a
  // lone read fetches one record.
  const bool forward = lastRead_ != 0 && n > lastRead_ && n - lastRead_ <= block;
  lastRead_ = n;
  if (!AheadHolds(n)) FillAhead(n, forward ? block : 1);
  return ahead_.data() + (n - aheadFirst_) * recordLength_;
}

std::span<uint8_t> RecordFile::Get(uint32_t n) {
  const uint8_t* rec = Locate(n);
  std::memcpy(buffer_.data(), rec, buffer_.size());
  return buffer_;
}

std::span<const uint8_t> RecordFile::Peek(uint32_t n) { return {Locate(n), recordLength_}; }

std::span<const uint8_t> RecordFile::PeekRun(uint32_t n, uint32_t maxCount) {
  assert(n >= 1);
  if (!AheadHolds(n)) FillAhead(n, BlockRecords());
  uint32_t count =
      std::max<uint32_t>(1, std::min<uint32_t>(maxCount, aheadFirst_ + aheadCount_ - n));
  lastRead_ = n + count - 1;
  return {ahead_.data() + (n - aheadFirst_) * recordLength_, count * recordLength_};
}

void RecordFile::DropNext() {
  // A failure of a block that is let go is not raised: its records were
  // never used.
  for (const std::shared_ptr<BlockRead>& read : next_) {
    reads_.Wait(*read);
    spare_.push_back(std::move(read->bytes));
  }
  next_.clear();
}

void RecordFile::Prefetch(uint32_t n) const {
  if (n < aheadFirst_ || n - aheadFirst_ >= aheadCount_) return;
  const char* rec =
      reinterpret_cast<const char*>(ahead_.data()) + (n - aheadFirst_) * recordLength_;
  for (size_t at = 0; at < recordLength_; at += 64) __builtin_prefetch(rec + at);
  __builtin_prefetch(rec + recordLength_ - 1);
}

void RecordFile::SetSifter(const std::string& key, Sifter sifter) {
  if (key == sifterKey_) return;
  // Blocks read ahead were sifted, or not, for the sifter before.
  DropNext();
  aheadSifted_ = false;
  sifterKey_ = key;
  sifter_ = key.empty() ? nullptr : std::make_shared<const Sifter>(std::move(sifter));
  struct stat st;
  const off_t size = ::fstat(fd_, &st) == 0 ? st.st_size : 0;
  siftedBlockBytes_ =
      static_cast<uint32_t>(std::clamp<off_t>(size / 1000, kReadAheadBytes, kSiftedReadAheadBytes));
}

SiftedRun RecordFile::PeekSifted(uint32_t n, uint32_t maxCount) {
  SiftedRun run;
  run.records = PeekRun(n, maxCount);
  if (!sifter_) return run;
  if (!aheadSifted_) {
    aheadPicked_.clear();
    (*sifter_)({ahead_.data(), aheadCount_ * recordLength_}, recordLength_, aheadPicked_);
    for (uint32_t& i : aheadPicked_) i += aheadFirst_;
    aheadSifted_ = true;
  }
  const uint32_t to = n + static_cast<uint32_t>(run.records.size() / recordLength_);
  auto from = std::lower_bound(aheadPicked_.begin(), aheadPicked_.end(), n);
  run.picked = {aheadPicked_.data() + (from - aheadPicked_.begin()),
                static_cast<size_t>(std::lower_bound(from, aheadPicked_.end(), to) - from)};
  return run;
}

void RecordFile::FillAhead(uint32_t n, uint32_t count) {
  const size_t len = recordLength_;
  const size_t want = count * len;
  size_t got = 0;
  // Blocks read in the background that a forward read has passed are let
  // go; one that holds n is taken whole.
  while (!next_.empty() && n - next_.front()->first >= next_.front()->count &&
         n > next_.front()->first) {
    reads_.Wait(*next_.front());
    spare_.push_back(std::move(next_.front()->bytes));
    next_.pop_front();
  }
  if (!next_.empty() && count == next_.front()->count && n >= next_.front()->first) {
    std::shared_ptr<BlockRead> read = std::move(next_.front());
    next_.pop_front();
    n = read->first;
    reads_.Wait(*read);
    std::swap(ahead_, read->bytes);
    spare_.push_back(std::move(read->bytes));
    if (read->error != 0) {
      aheadCount_ = 0;
      RaiseErrno(read->error, path_);
    }
    if (read->failure()) {
      aheadCount_ = 0;
      std::rethrow_exception(read->failure());
    }
    got = read->got;
    aheadPicked_ = std::move(read->picked);
    aheadSifted_ = sifter_ && read->sifter == sifter_;
  } else {
    aheadSifted_ = false;
    DropNext();
    ahead_.Reserve(want);
    off_t offset = static_cast<off_t>(n - 1) * static_cast<off_t>(len);
    while (got < want) {
      ssize_t r = ::pread(fd_, ahead_.data() + got, want - got, offset + static_cast<off_t>(got));
      if (r < 0) {
        if (errno == EINTR) continue;
        aheadCount_ = 0;
        RaiseErrno(errno, path_);
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
  }
  std::memset(ahead_.data() + got, 0, want - got);
  aheadFirst_ = n;
  aheadCount_ = count;
  // A whole block read is a file read in order: the blocks after it are
  // read in the background, a few ahead, so that the reading thread seldom
  // waits for the user of the blocks nor the user for it.
  // The blocks are asked for several at a time, once half of those asked
  // for are used, so that the reading threads are woken seldom; none past
  // the end of the file.
  const size_t ahead = kBlocksAheadPerThread * reads_.size();
  if (count != BlockRecords() || got < want || next_.size() > ahead / 2) return;
  uint32_t from = next_.empty() ? n + count : next_.back()->first + count;
  std::vector<std::shared_ptr<BlockRead>> reads;
  while (next_.size() + reads.size() < ahead && from <= UINT32_MAX - count) {
    auto read = std::make_shared<BlockRead>();
    read->fd = fd_;
    read->first = from;
    read->count = count;
    read->offset = static_cast<off_t>(from - 1) * static_cast<off_t>(len);
    read->want = want;
    read->recordLength = len;
    read->sifter = sifter_;
    if (!spare_.empty()) {
      read->bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    read->bytes.Reserve(want);
    reads.push_back(std::move(read));
    from += count;
  }
  if (!reads_.Submit(reads)) {
    for (std::shared_ptr<BlockRead>& read : reads) spare_.push_back(std::move(read->bytes));
    return;
  }
  for (std::shared_ptr<BlockRead>& read : reads) next_.push_back(std::move(read));
}

void RecordFile::Put(uint32_t n) {
  assert(n >= 1);
  // A block read in the background may hold the record as it was.
  DropNext();
  PwriteAll(buffer_.data(), recordLength_,
            static_cast<off_t>(n - 1) * static_cast<off_t>(recordLength_));
  if (AheadHolds(n)) {
    std::memcpy(ahead_.data() + (n - aheadFirst_) * recordLength_, buffer_.data(), recordLength_);
    aheadSifted_ = false;
  }
}

void RecordFile::PutRun(uint32_t n, std::span<const uint8_t> records) {
  assert(n >= 1);
  // Blocks read in the background may hold records as they were.
  DropNext();
  const size_t len = recordLength_;
  assert(records.size() % len == 0);
  PwriteAll(records.data(), records.size(), static_cast<off_t>(n - 1) * static_cast<off_t>(len));
  // A read-ahead block the run overlaps would serve stale records.
  const uint64_t count = records.size() / len;
  if (aheadCount_ > 0 && n < uint64_t(aheadFirst_) + aheadCount_ && n + count > aheadFirst_)
    aheadCount_ = 0;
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
