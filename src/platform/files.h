// Record files and sequential text files under handle numbers 1-4, and the
// mapping of file names (with an optional drive letter) to paths.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// Where names live: a name without a drive in the catalog directory; a name
// "A:NAME" in the directory mapped to drive A; with no mapping, or with the
// mapped directory missing, the drive is not ready (71). Letters of a name
// match a file's in either case, as on the systems catalogs come from: an
// existing file is found in any mix of case (the one in capitals first
// where several differ only in case), and a new one is made in capitals.
class PathResolver {
 public:
  explicit PathResolver(std::string baseDir = ".") : base_(std::move(baseDir)) {}
  void MapDrive(char letter, std::string dir);
  // Resolves a name whose trailing blanks are dropped. Raises 71 for a drive
  // without a mapping and 64 for an empty name, a name with a "/" or a NUL.
  std::string Resolve(std::string_view name) const;
  const std::string& base() const { return base_; }

 private:
  std::string base_;
  std::map<char, std::string> drives_;
};

constexpr int kHandleCount = 4;

class Files {
 public:
  explicit Files(const PathResolver& paths) : paths_(paths) {}
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Opens a record file on `handle` (1-4) with a fixed record length; an open
  // file on the handle is closed first; a missing file is created empty.
  void OpenRecord(int handle, std::string_view name, int recordLength);
  // Opens a sequential text file for output, replacing any file of the name.
  void OpenText(int handle, std::string_view name);
  // Closing a handle that holds no file is harmless.
  void Close(int handle);
  void CloseAll();
  bool IsOpen(int handle) const;

  // Reads record n (n >= 1) into the handle's record buffer and returns it.
  // A record past the end of the file reads as zero bytes. Sequential reads
  // are served from a read-ahead block.
  std::span<uint8_t> Get(int handle, uint32_t n);
  // Record n for reading only, without copying it into the record buffer;
  // valid until the next operation on the handle.
  std::span<const uint8_t> Peek(int handle, uint32_t n);
  // Records n, n+1, ... for reading only, as many as one read-ahead block
  // holds (at least one, at most maxCount), laid end to end; records past
  // the end of the file read as zero bytes. Valid until the next operation
  // on the handle.
  std::span<const uint8_t> PeekRun(int handle, uint32_t n, uint32_t maxCount);
  // The handle's record buffer as last read or set.
  std::span<uint8_t> Buffer(int handle);
  // Writes the record buffer as record n; records skipped over by writing
  // past the end read as zero bytes afterwards.
  void Put(int handle, uint32_t n);
  // Writes whole records laid end to end as records n, n+1, ... in one
  // write, for long runs of new records; the record buffer is not used.
  void PutRun(int handle, uint32_t n, std::span<const uint8_t> records);

  // Writes one line (code page 437 text; written as UTF-8) and a line end.
  void WriteLine(int handle, std::string_view text);
  // Writes a form feed and a line end.
  void WriteFormFeed(int handle);
  // Text lines are gathered in memory and written in large pieces; this
  // writes out what is gathered (also done by Close).
  void FlushText(int handle);

  // Name the file on `handle` was opened under (empty when none).
  const std::string& NameOf(int handle) const;

 private:
  struct Slot {
    int fd = -1;
    bool text = false;
    int recordLength = 0;
    std::string name;
    std::string path;
    std::string pendingText;  // text lines not yet written
    std::vector<uint8_t> buffer;
    // Read-ahead block: records [aheadFirst, aheadFirst + aheadCount).
    std::vector<uint8_t> ahead;
    uint32_t aheadFirst = 0;
    uint32_t aheadCount = 0;
    uint32_t lastRead = 0;
  };
  Slot& SlotFor(int handle);
  const Slot& SlotFor(int handle) const;
  void WriteAll(Slot& s, const char* data, size_t size);
  void AppendText(Slot& s, std::string_view text);
  // Reads `count` records from n into the read-ahead block.
  void FillAhead(Slot& s, uint32_t n, uint32_t count);

  const PathResolver& paths_;
  std::array<Slot, kHandleCount + 1> slots_{};
};

}  // namespace vellora
