// Record files and sequential text files under handle numbers 1-4, and the
// mapping of file names (with an optional drive letter) to paths.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/formed_lines.h"
#include "platform/paths.h"
#include "platform/sifter.h"

namespace vellora {

constexpr int kHandleCount = 4;

// Every method raises the program's code for a failure: 52 for a handle
// outside 1-4 or one with no file open, 54 for a record operation on a text
// file or a line written to a record file, 63 for record 0.
class Files {
 public:
  explicit Files(const PathResolver& paths);
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Opens a record file on `handle` (1-4) with a fixed record length; an open
  // file on the handle is closed first; a missing file is created empty.
  void OpenRecord(int handle, std::string_view name, int recordLength);
  // Opens a sequential text file for output, replacing any file of the name
  // by the output rule (platform/output_file.h).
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
  using Sifter = vellora::Sifter;
  // Every block read on the handle from now on is passed through `sifter`;
  // `key` tells what it picks: setting the same key again keeps the blocks
  // sifted already, an empty key removes the sifter (and does nothing on a
  // handle with no record file).
  void SetSifter(int handle, const std::string& key, Sifter sifter);
  // The key of the handle's sifter (empty when it has none).
  const std::string& SifterKey(int handle) const;
  // Asks the processor to fetch record n into its caches when the
  // read-ahead block holds it, so that reading it later does not wait.
  void Prefetch(int handle, uint32_t n) const;
  // Records n, n+1, ... as PeekRun gives them, with the numbers of the
  // records among them that the handle's sifter picked (valid as long as
  // the records are).
  using SiftedRun = vellora::SiftedRun;
  SiftedRun PeekSifted(int handle, uint32_t n, uint32_t maxCount);
  // Copies records numbers[0], numbers[1], ... end to end into `out` (room
  // for that many records), for reads that jump about the file by the
  // thousand, such as a listing in an index's order: the file stays mapped
  // into memory for them, in whole, until EndScattered or the close, so
  // that each record read costs a copy and no call. Records past the end
  // read as zero bytes.
  void ReadScattered(int handle, std::span<const uint32_t> numbers, uint8_t* out);
  // Lets go of the mapping ReadScattered made (harmless without one, or on
  // a handle with no record file).
  void EndScattered(int handle);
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
  // Writes a form feed and a line end.
  void WriteFormFeed(int handle);

  // Lines formed on threads of their own (or on this one when the text is
  // flushed or closed, or no thread can be had): the items of type Item
  // written to the text file open on `handle` from now on, until it is
  // closed, are turned into their lines by copies of `form`.
  using LineOut = vellora::LineOut;
  template <typename Item>
  void FormLinesWith(int handle, LineFormatter<Item> form) {
    FormWith(handle, std::make_unique<ItemsOf<Item>>(std::move(form)));
  }
  // Writes the lines that the handle's formatter makes of a copy of
  // `item`, after the text written before them; 54 when the handle's
  // formatter is not one of items of this type.
  template <typename Item>
  void WriteFormed(int handle, const Item& item) {
    WriteItem(handle, &kItemKind<Item>, &item);
  }
  // Text lines are gathered in memory and written in large pieces; this
  // writes out what is gathered and waits for what is being written, so
  // that the file holds every line so far (also done by Close).
  void FlushText(int handle);
  // The same, without putting a file written to a temporary in place: for
  // lines that must be known to be written before anything else is done.
  void WriteOutText(int handle);
  // Raises the failure of a piece of the text file open on `handle` that
  // was written in the background, once one has failed; otherwise it
  // returns at once, waiting for nothing. Pieces written behind raise
  // their failures by themselves only at the next piece handed on once
  // several are in flight, at a flush and at the close.
  void RaiseWriteFailure(int handle);
  // A write failure of a text file, raised by any of the calls above, ends
  // the file: it is closed without the text still gathered, a file not yet
  // put in place stays as it was, and the handle holds no file afterwards,
  // so the failure is raised once and nothing after it claims success.

  // Name the file on `handle` was opened under (empty when none).
  const std::string& NameOf(int handle) const;

 private:
  struct Table;
  void FormWith(int handle, std::unique_ptr<FormedItems> items);
  void WriteItem(int handle, const void* kind, const void* item);
  // Runs `op` on the text file open on `handle`; what it raises ends the
  // file (see above).
  template <typename Op>
  void OnText(int handle, Op op);

  const PathResolver& paths_;
  std::unique_ptr<Table> table_;
};

}  // namespace vellora
