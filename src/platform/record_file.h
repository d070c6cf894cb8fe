// A file of fixed-length records, read where it lies in the page cache:
// reading that runs in order goes through windows of the file mapped into
// memory, the windows after the one in use mapped, read in and sifted in
// the background; a read that jumps reads its record alone. Records are
// written a record or a run of records at a time. Files holds one for each
// handle that has a record file open.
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

// Used by the program's thread alone; the windows mapped in the background
// are the reading threads' between their Submit and their Wait (see
// Window).
//
// Reading runs in order when a read asks for a run of records (PeekRun,
// PeekSifted), or for a record at most kStepBytes past the one read before
// it. Such a read is served from the window that holds the record, and
// once reading has run on from one window into the next, or a run was
// asked for, the windows after it are mapped and read into the page cache
// (and sifted) ahead of their use. Any other read is a jump: it reads its
// record alone and leaves the windows as they are, so that a scan it
// interrupts goes on from them.
//
// A mapped window shows the file as it is, writes included; a window only
// ever covers records wholly in the file when it was mapped. Another
// program that cuts the file short while it is mapped would fault the
// program: the catalog's lock keeps the programs from doing so.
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
  void ReadScattered(std::span<const uint32_t> numbers, uint8_t* out);
  void EndScattered();
  std::span<uint8_t> Buffer() { return buffer_; }
  void Put(uint32_t n);
  void PutRun(uint32_t n, std::span<const uint8_t> records);

  // A read past the one before it by at most this many bytes runs in order.
  static constexpr uint64_t kStepBytes = 64 * 1024;

 private:
  struct Window;
  using WindowPtr = std::shared_ptr<Window>;

  // Records wholly in the file.
  uint32_t WholeRecords() const;
  // The window of the stretch of the file that holds record n (one of the
  // whole records), starting at n, mapped (or read) here.
  WindowPtr WindowAt(uint32_t n);
  // The window that holds n, the one in use or one of those after it (the
  // windows before it let go), or null.
  Window* HeldWindow(uint32_t n);
  // Makes the window of n the one in use, from those held or a new one;
  // `ahead` asks for the windows after it.
  Window& UseWindowOf(uint32_t n, bool ahead);
  // Asks for the windows after the last one held, up to the number kept
  // ahead.
  void MapAhead();
  // Record n read alone (zero bytes past the end of the file).
  const uint8_t* ReadAlone(uint32_t n);
  // A record past the whole records: the partial one at the end of a
  // damaged file, or zero bytes.
  std::span<const uint8_t> PastWholeRecords(uint32_t n, uint32_t maxCount);
  // The sifter's picks of the window in use, sifted here when they are not
  // the present sifter's.
  const std::vector<uint32_t>& PicksOf(Window& w);
  // Waits for the windows after the one in use and lets them go (before
  // the file is closed, or when what they were sifted for is no longer).
  void DropAhead();
  // After records [n, n + count) were written: the sifter's picks of the
  // windows that hold them, and the record read alone, no longer hold.
  void Written(uint32_t n, uint64_t count, const uint8_t* records);
  // Writes `size` bytes at `offset`, raising the code for a failure.
  void PwriteAll(const uint8_t* data, size_t size, off_t offset);
  void Raise(const Window& w) const;

  WorkPool& reads_;
  int fd_;
  const std::string path_;
  const size_t recordLength_;
  uint64_t fileBytes_ = 0;       // the file's size, as read or as written here
  std::vector<uint8_t> buffer_;  // the record buffer
  // The window in use and those after it, in order.
  WindowPtr window_;
  std::deque<WindowPtr> ahead_;
  bool streaming_ = false;  // windows are mapped ahead as reading runs on
  uint32_t lastRead_ = 0;
  // The whole file mapped for ReadScattered, records [1, scatteredCount_].
  void* scattered_ = nullptr;
  size_t scatteredBytes_ = 0;
  uint32_t scatteredCount_ = 0;
  // The record read alone, and zero bytes for reads past the end.
  std::vector<uint8_t> alone_;
  uint32_t aloneNumber_ = 0;  // 0: none held
  std::vector<uint8_t> zeros_;
  std::vector<uint32_t> pastPicked_;  // the picks of a run past the whole records
  // The sifter and what it is, and a count of the sifters set, so that a
  // window sifted for an earlier one is told apart.
  std::string sifterKey_;
  std::shared_ptr<const Sifter> sifter_;
  uint64_t sifterGeneration_ = 0;
};

}  // namespace io
}  // namespace vellora
