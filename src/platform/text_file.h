// A sequential text file written behind its writer: lines gathered in
// memory (code page 437, written as UTF-8), handed on in large pieces to be
// written in order on a thread of their own, with the lines of typed items
// formed on others. Files holds one for each handle that has a text file
// open.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/formed_lines.h"
#include "platform/output_file.h"
#include "platform/work_pool.h"

namespace vellora {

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

namespace io {

// Used by the program's thread alone; each piece handed on is the writing
// and forming threads' between its Submit and its Wait (see TextWrite).
//
// A write that fails on the writing thread is held: no later piece of the
// file is written, and the failure is raised on the program's thread at
// the next piece handed on once four are in flight, at the next flush, at
// the close, or whenever RaiseHeldFailure is called. It is raised once;
// the writes after it may then try again.
class TextFile {
 public:
  // Takes over `out`, the output (platform/output_file.h) opened on `path`.
  TextFile(WorkPool& writer, WorkPool& formers, std::unique_ptr<OutputFile> out, std::string path);
  // Waits for the pieces being written and closes the file, without
  // writing what is gathered; a file not put in place yet stays as it was.
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  const std::string& path() const { return path_; }
  void WriteLine(std::initializer_list<std::string_view> pieces);
  void WriteFormFeed();
  // The items written from now on are formed by `items`' formatter.
  void FormWith(std::unique_ptr<FormedItems> items);
  // Adds a copy of the item at `item`, of kind `kind`; raises 54 when the
  // file has no formatter for that kind.
  void WriteItem(const void* kind, const void* item);
  // Writes out what is gathered, after what is being written behind, and
  // waits for it all; the file then stands under its name with all of it,
  // to be looked at (a report written to a temporary is put in place).
  void Flush();
  // Raises the failure of a write made behind, if one has failed; cheap
  // when none has, as it waits for nothing then.
  void RaiseHeldFailure();
  // Writes out what is gathered, after what is being written behind, and
  // waits for it all, raising a failure, without putting the file in place.
  void WriteOut() { WritePending(); }
  // Whether a write made behind has failed and is not raised yet.
  bool HasFailed() const { return held_->failed.load(std::memory_order_acquire); }
  // Writes out what is gathered, puts the file in place and closes it; the
  // file is closed whatever is raised, and after a failure a file not yet
  // put in place stays as it was.
  void Close();

 private:
  struct TextForm;
  struct TextWrite;
  // A write's failure: its errno, or what it threw.
  struct Failure {
    int error = 0;
    std::exception_ptr thrown;
    explicit operator bool() const { return error != 0 || thrown; }
  };
  // What the file's writes share: set on the writing thread by the write
  // that fails, read by the writes after it there, and by the program's
  // thread once no write is in flight; `failed` is set with it, for the
  // program's thread to look at any time.
  struct Held {
    std::atomic<bool> failed{false};
    Failure failure;
  };
  // Pieces of a text file being written at once, at most.
  static constexpr size_t kWritesInFlight = 4;

  [[noreturn]] void Raise(const Failure& f) const;
  void AppendText(std::string_view text);
  // Hands on what is gathered, when it gets large, to be written behind.
  void MaybeWriteBehind();
  // Forms the items gathered into the text gathered, on this thread.
  void FormItemsHere();
  void WritePending();
  // Hands the gathered text to the writing thread, once fewer than
  // kWritesInFlight are being written.
  void WriteBehind();
  // Waits for the text being written in the background until at most
  // `keep` writes are left (all of them after a failure); returns the
  // first failure met.
  Failure WaitForWrites(size_t keep = 0);
  // The same, raising the failure.
  void FinishWriting(size_t keep = 0);
  void WriteAll(const char* data, size_t size);

  WorkPool& writer_;
  WorkPool& formers_;
  std::unique_ptr<OutputFile> out_;
  int fd_;  // out_'s
  const std::string path_;
  TextBuffer pendingText_;  // text lines not yet written
  // Items whose lines are written after pendingText_, with their formatter
  // (none until FormWith), and the count of FormWith calls: batches of an
  // older formatter are not used again.
  std::unique_ptr<FormedItems> items_;
  uint64_t formatter_ = 0;
  // Text being written in the background, oldest first, and writes done
  // whose memory serves the next.
  std::deque<std::shared_ptr<TextWrite>> writing_;
  std::vector<std::shared_ptr<TextWrite>> spareWrites_;
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
};

}  // namespace io
}  // namespace vellora
