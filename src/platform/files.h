// Record files and sequential text files under handle numbers 1-4, and the
// mapping of file names (with an optional drive letter) to paths.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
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
  explicit Files(const PathResolver& paths);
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
  // A record past the end of the file reads as zero bytes. Reads that go
  // forward (in order or passing over a few records) are served from a
  // read-ahead block.
  std::span<uint8_t> Get(int handle, uint32_t n);
  // Record n as Get reads it, for reading only, without copying it into the
  // record buffer; valid until the next operation on the handle. Files read
  // beside another, entry by entry, are read in blocks this way.
  std::span<const uint8_t> Peek(int handle, uint32_t n);
  // Records n, n+1, ... for reading only, as many as one read-ahead block
  // holds (at least one, at most maxCount), laid end to end; records past
  // the end of the file read as zero bytes. Valid until the next operation
  // on the handle.
  std::span<const uint8_t> PeekRun(int handle, uint32_t n, uint32_t maxCount);
  // Picks records out of a block of records laid end to end: appends the
  // block's indices of those it keeps, in order. It runs on the thread that
  // reads blocks in the background, so it may use only what it holds.
  using Sifter = std::function<void(std::span<const uint8_t> block, size_t recordLength,
                                    std::vector<uint32_t>& picked)>;
  // Every block read on the handle from now on is passed through `sifter`;
  // `key` tells what it picks: setting the same key again keeps the blocks
  // sifted already, an empty key removes the sifter.
  void SetSifter(int handle, const std::string& key, Sifter sifter);
  // The key of the handle's sifter (empty when it has none).
  const std::string& SifterKey(int handle) const;
  // Asks the processor to fetch record n into its caches when the
  // read-ahead block holds it, so that reading it later does not wait.
  void Prefetch(int handle, uint32_t n) const;
  // Records n, n+1, ... as PeekRun gives them, with the numbers of the
  // records among them that the handle's sifter picked (valid as long as
  // the records are).
  struct SiftedRun {
    std::span<const uint8_t> records;
    std::span<const uint32_t> picked;
  };
  SiftedRun PeekSifted(int handle, uint32_t n, uint32_t maxCount);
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
  // Writes one line made of the pieces laid end to end.
  void WriteLine(int handle, std::initializer_list<std::string_view> pieces);

 private:
  class TextBuffer;  // below

 public:
  // Where a former puts the lines of an item: each line as the code page
  // 437 pieces it is made of, or lines formed already as they are written
  // (plain ASCII, each with its line end).
  class LineOut {
   public:
    void Line(std::initializer_list<std::string_view> pieces);
    // Room for up to `size` bytes of formed lines, to be ended by Keep
    // before anything else is put.
    char* Room(size_t size);
    // Keeps the bytes of the room before `end`.
    void Keep(const char* end);

   private:
    friend class Files;
    explicit LineOut(TextBuffer& text) : text_(text) {}
    TextBuffer& text_;
  };
  // Lines formed on threads of their own (or on this one when the text is
  // flushed or closed, or no thread can be had): `form` turns the parts of
  // one item given to WriteFormed into the item's lines, put into `out`.
  // Each thread forms with a copy of its own, so a copy runs for one item
  // at a time; it may use only the parts and what it holds itself.
  using Former = std::function<void(std::span<const std::string_view> parts, LineOut& out)>;
  // Forms the items of the text file open on `handle` with `form`, until it
  // is closed.
  void FormLinesWith(int handle, Former form);
  // Writes the lines that the handle's former makes of `parts` (copied
  // here), after the text written before them.
  void WriteFormed(int handle, std::span<const std::string_view> parts);
  // Writes a form feed and a line end.
  void WriteFormFeed(int handle);
  // Text lines are gathered in memory and written in large pieces; this
  // writes out what is gathered and waits for what is being written, so
  // that the file holds every line so far (also done by Close).
  void FlushText(int handle);

  // Name the file on `handle` was opened under (empty when none).
  const std::string& NameOf(int handle) const;

 private:
  // Text gathered for writing: bytes appended without the clearing and the
  // checks of a string's growth, as every line of a report passes here.
  class TextBuffer {
   public:
    TextBuffer() = default;
    TextBuffer(TextBuffer&& other) noexcept { *this = std::move(other); }
    TextBuffer& operator=(TextBuffer&& other) noexcept;
    // Room for `n` more bytes at the end, counted as written.
    char* Extend(size_t n);
    void Append(std::string_view text);
    // Appends a line made of the pieces (code page 437) as UTF-8, and its
    // line end.
    void AppendLine(std::initializer_list<std::string_view> pieces);
    // Appends the lines `form` makes of each item of `items` (as a slot
    // holds them).
    void AppendFormed(const Former& form, std::string_view items);
    // Keeps the first `size` bytes.
    void Shrink(size_t size) { size_ = size; }
    void Clear() { size_ = 0; }
    const char* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

   private:
    std::unique_ptr<char[]> bytes_;
    size_t size_ = 0, capacity_ = 0;
  };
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
  // Work done in the background: a block being read while the one before
  // is used, and text being written while more is gathered.
  struct Task;
  struct BlockRead;
  struct TextForm;
  struct TextWrite;
  class Pool;
  // Pieces of a text file being written at once, at most.
  static constexpr size_t kWritesInFlight = 4;
  struct Slot {
    int fd = -1;
    bool text = false;
    int recordLength = 0;
    std::string name;
    std::string path;
    TextBuffer pendingText;  // text lines not yet written
    // Items whose lines are written after pendingText, formed by `former`
    // (see WriteFormed), each a count of parts, then each part as its
    // length and bytes.
    std::shared_ptr<Former> former;
    std::string items;
    // Text being written in the background, oldest first, and writes done
    // whose memory serves the next; the first failure among the writes.
    std::deque<std::shared_ptr<TextWrite>> writing;
    std::vector<std::shared_ptr<TextWrite>> spareWrites;
    std::shared_ptr<int> writeFailure;
    std::vector<uint8_t> buffer;
    // Read-ahead block: records [aheadFirst, aheadFirst + aheadCount).
    PageAlignedBytes ahead;
    uint32_t aheadFirst = 0;
    uint32_t aheadCount = 0;
    uint32_t lastRead = 0;
    // The blocks after the read-ahead block, in order, asked for when a
    // whole block was read, and memory for more such reads.
    std::deque<std::shared_ptr<BlockRead>> next;
    std::vector<PageAlignedBytes> spare;
    // The sifter and the numbers of the records it picked from the
    // read-ahead block, when `aheadSifted`.
    std::string sifterKey;
    std::shared_ptr<const Sifter> sifter;
    std::vector<uint32_t> aheadPicked;
    bool aheadSifted = false;
    uint32_t siftedBlockBytes = 0;  // the size of the blocks read to be sifted
  };
  Slot& SlotFor(int handle);
  const Slot& SlotFor(int handle) const;
  // The slot of a text file open on `handle`; raises when there is none.
  Slot& TextSlotFor(int handle);
  void WriteAll(Slot& s, const char* data, size_t size);
  // Writes `size` bytes at `offset`, raising the code for a failure.
  void PwriteAll(Slot& s, const uint8_t* data, size_t size, off_t offset);
  void AppendText(Slot& s, std::string_view text);
  // Hands on what is gathered, when it gets large, to be written behind.
  void MaybeWriteBehind(Slot& s);
  // Forms the items gathered into the text gathered, on this thread.
  static void FormItemsHere(Slot& s);
  void WritePending(Slot& s);
  // Hands the gathered text to a background thread to write, once fewer
  // than kWritesInFlight are being written.
  void WriteBehind(Slot& s);
  // Waits for the text being written in the background until at most
  // `keep` writes are left (all of them after a failure); returns the
  // first failure met, or 0.
  int WaitForWrites(Slot& s, size_t keep = 0);
  // The same, raising the failure.
  void FinishWriting(Slot& s, size_t keep = 0);
  // Records a read-ahead block holds.
  static uint32_t BlockRecords(const Slot& s);
  // Record n in the read-ahead block, read into it when not there.
  const uint8_t* Locate(Slot& s, uint32_t n);
  // Reads `count` records from n into the read-ahead block, or takes the
  // block read in the background that holds n; after a whole block, the
  // blocks after it are read in the background.
  void FillAhead(Slot& s, uint32_t n, uint32_t count);
  // Waits for the background reads of the slot and forgets them (before its
  // file is written or closed).
  void DropNext(Slot& s);

  const PathResolver& paths_;
  std::array<Slot, kHandleCount + 1> slots_{};
  std::unique_ptr<Pool> pool_;     // reads
  std::unique_ptr<Pool> writer_;   // text writes
  std::unique_ptr<Pool> formers_;  // lines formed for them
};

}  // namespace vellora
