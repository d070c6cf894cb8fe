// A file of fixed-length records: read through a read-ahead block, the
// blocks after it read (and sifted) in the background while reading runs
// in order, written a record or a run of records at a time. Files holds
// one for each handle that has a record file open.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/sifter.h"
#include "platform/work_pool.h"

namespace vellora {

namespace io {

// Memory that starts on a page boundary: the kernel copies file data into
// such memory several times faster than into memory that does not.
class PageAlignedBytes {
 public:
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  // Room for `size` bytes; what was held before is not kept.
  void Reserve(size_t size);

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> bytes_;
  size_t capacity_ = 0;
};

// Used by the program's thread alone; the blocks read in the background
// are the reading threads' between their Submit and their Wait (see
// BlockRead).
class RecordFile {
 public:
  // Takes over `fd`, open for reading and writing on `path`.
  RecordFile(WorkPool& reads, int fd, std::string path, int recordLength);
  // Closes the file without syncing it.
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Syncs the file's data and closes it.
  void Close();
  const std::string& path() const { return path_; }

  // Record numbers are checked by the caller: every n here is at least 1.
  std::span<uint8_t> Get(uint32_t n);
  std::span<const uint8_t> Peek(uint32_t n);
  std::span<const uint8_t> PeekRun(uint32_t n, uint32_t maxCount);
  void SetSifter(const std::string& key, Sifter sifter);
  const std::string& SifterKey() const { return sifterKey_; }
  void Prefetch(uint32_t n) const;
  SiftedRun PeekSifted(uint32_t n, uint32_t maxCount);
  std::span<uint8_t> Buffer() { return buffer_; }
  void Put(uint32_t n);
  void PutRun(uint32_t n, std::span<const uint8_t> records);

 private:
  struct BlockRead;
  // Records a read-ahead block holds.
  uint32_t BlockRecords() const;
  bool AheadHolds(uint32_t n) const {
    return aheadCount_ > 0 && n >= aheadFirst_ && n < aheadFirst_ + aheadCount_;
  }
  // Record n in the read-ahead block, read into it when not there.
  const uint8_t* Locate(uint32_t n);
  // Reads `count` records from n into the read-ahead block, or takes the
  // block read in the background that holds n; after a whole block, the
  // blocks after it are read in the background.
  void FillAhead(uint32_t n, uint32_t count);
  // Waits for the background reads and forgets them (before the file is
  // written or closed).
  void DropNext();
  // Writes `size` bytes at `offset`, raising the code for a failure.
  void PwriteAll(const uint8_t* data, size_t size, off_t offset);

  WorkPool& reads_;
  int fd_;
  const std::string path_;
  const size_t recordLength_;
  std::vector<uint8_t> buffer_;  // the record buffer
  // Read-ahead block: records [aheadFirst_, aheadFirst_ + aheadCount_).
  PageAlignedBytes ahead_;
  uint32_t aheadFirst_ = 0;
  uint32_t aheadCount_ = 0;
  uint32_t lastRead_ = 0;
  // The blocks after the read-ahead block, in order, asked for when a whole
  // block was read, and memory for more such reads.
  std::deque<std::shared_ptr<BlockRead>> next_;
  std::vector<PageAlignedBytes> spare_;
  // The sifter and the numbers of the records it picked from the read-ahead
  // block, when aheadSifted_.
  std::string sifterKey_;
  std::shared_ptr<const Sifter> sifter_;
  std::vector<uint32_t> aheadPicked_;
  bool aheadSifted_ = false;
  uint32_t siftedBlockBytes_ = 0;  // the size of the blocks read to be sifted
};

}  // namespace io
}  // namespace vellora
