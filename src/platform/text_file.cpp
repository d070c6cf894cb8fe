// Text files over POSIX calls, written behind their writer; every failure
// is raised as the program's numeric code, or as what was thrown.
#include "platform/text_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "platform/cp437.h"
#include "platform/error.h"

namespace vellora {

namespace {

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

}  // namespace

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
  bytes_ = std::move(other.bytes_);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

char* TextBuffer::Extend(size_t n) {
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

void TextBuffer::Append(std::string_view text) {
  if (!text.empty()) std::memcpy(Extend(text.size()), text.data(), text.size());
}

void TextBuffer::AppendLine(std::initializer_list<std::string_view> pieces) {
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

void LineOut::Line(std::initializer_list<std::string_view> pieces) { text_.AppendLine(pieces); }

char* LineOut::Room(size_t size) { return text_.Extend(size); }

void LineOut::Keep(const char* end) { text_.Shrink(static_cast<size_t>(end - text_.data())); }

namespace io {

// The lines formed of the items that follow a piece of text, made on a
// forming thread while the pieces before are written. `items` holds a
// copy of the formatter of its own, for this piece's thread alone.
struct TextFile::TextForm : PoolTask {
  std::unique_ptr<FormedItems> items;
  uint64_t formatter = 0;  // the FormWith the items' formatter came with
  TextBuffer formed;
  int error = 0;  // ENOMEM when memory ran out; other failures are the task's

  void Run() override {
    LineOut out(formed);
    try {
      items->FormAll(out);
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
    }
  }
};

// One write of gathered text lines and the lines formed after them, made
// while the next lines are gathered; the writes of a file are made in
// order by one thread, and none after one that failed. Set up by the
// program's thread before it is submitted; the writing thread's from then
// until it is done, but for `held`.
struct TextFile::TextWrite : PoolTask {
  int fd = -1;
  TextBuffer text;
  std::shared_ptr<TextForm> form = std::make_shared<TextForm>();
  bool hasItems = false;
  WorkPool* forms = nullptr;  // where `form` runs; none: it is formed here
  std::shared_ptr<Held> held;
  Failure result;

  void Run() override {
    try {
      if (hasItems) {
        if (forms)
          forms->Wait(*form);
        else
          WorkPool::RunHere(*form);
      }
      if (held->failure) {
        result = held->failure;
        return;
      }
      result.error = WriteFully(fd, text.data(), text.size());
      if (!result && hasItems) {
        result.error = form->error;
        result.thrown = form->failure();
      }
      if (!result && hasItems)
        result.error = WriteFully(fd, form->formed.data(), form->formed.size());
    } catch (...) {
      result.thrown = std::current_exception();
    }
    if (result) {
      held->failure = result;
      held->failed.store(true, std::memory_order_release);
    }
  }
};

// Text is written on a thread of its own, and the lines of items formed on
// others, so that a report written while a file is read does not take the
// readers' time, and forming the lines of one piece goes on while another
// is written.
TextFile::TextFile(WorkPool& writer, WorkPool& formers, std::unique_ptr<OutputFile> out,
                   std::string path)
    : writer_(writer),
      formers_(formers),
      out_(std::move(out)),
      fd_(out_->fd()),
      path_(std::move(path)) {}

TextFile::~TextFile() {
  WaitForWrites();
  out_.reset();  // a temporary not put in place goes
}

void TextFile::Raise(const Failure& f) const {
  if (f.thrown) std::rethrow_exception(f.thrown);
  RaiseErrno(f.error, path_);
}

TextFile::Failure TextFile::WaitForWrites(size_t keep) {
  Failure first;
  while (writing_.size() > keep || (first && !writing_.empty())) {
    std::shared_ptr<TextWrite> w = std::move(writing_.front());
    writing_.pop_front();
    writer_.Wait(*w);
    // A write that failed before it began never waited for its lines.
    if (w->forms) w->forms->Wait(*w->form);
    if (!first) first = w->result;
    if (!first && w->failure()) first.thrown = w->failure();
    TextForm& f = *w->form;
    w->Reset();
    f.Reset();
    w->text.Clear();
    // A batch whose lines were never formed is not used again.
    if (f.items && !f.items->empty()) f.items.reset();
    f.formed.Clear();
    f.error = 0;
    w->result = {};
    spareWrites_.push_back(std::move(w));
  }
  // Raised once: none is being written now, so later writes may try again.
  if (first) {
    held_->failure = {};
    held_->failed.store(false, std::memory_order_relaxed);
  }
  return first;
}

void TextFile::FinishWriting(size_t keep) {
  if (Failure f = WaitForWrites(keep)) Raise(f);
}

void TextFile::RaiseHeldFailure() {
  if (held_->failed.load(std::memory_order_acquire)) FinishWriting();
}

void TextFile::WriteBehind() {
  // The text gathered is let go with a failure, as a failing write lets go
  // of its own.
  try {
    FinishWriting(kWritesInFlight - 1);
  } catch (...) {
    pendingText_.Clear();
    if (items_) items_->Clear();
    throw;
  }
  std::shared_ptr<TextWrite> w;
  if (spareWrites_.empty()) {
    w = std::make_shared<TextWrite>();
  } else {
    w = std::move(spareWrites_.back());
    spareWrites_.pop_back();
  }
  w->fd = fd_;
  w->held = held_;
  std::swap(w->text, pendingText_);
  w->hasItems = items_ && !items_->empty();
  w->forms = nullptr;
  if (w->hasItems) {
    // The items gathered go to be formed; the batch the form had, formed
    // already, gathers the next ones when its formatter is still the
    // file's.
    TextForm& f = *w->form;
    std::swap(f.items, items_);
    if (!items_ || f.formatter != formatter_) items_ = f.items->Fresh();
    f.formatter = formatter_;
    if (formers_.Submit(std::vector<std::shared_ptr<TextForm>>{w->form})) w->forms = &formers_;
  }
  writing_.push_back(w);
  if (writer_.Submit(std::vector<std::shared_ptr<TextWrite>>{w})) return;
  // No thread to write it: formed and written here and now.
  WorkPool::RunHere(*w);
  FinishWriting();
}

void TextFile::FormItemsHere() {
  if (!items_ || items_->empty()) return;
  LineOut out(pendingText_);
  items_->FormAll(out);
}

// Writes out the gathered text after any written behind; the text is let go
// even when the write fails (the failure is raised), and its memory is kept
// for the next lines.
void TextFile::WritePending() {
  try {
    FinishWriting();
    FormItemsHere();
    WriteAll(pendingText_.data(), pendingText_.size());
  } catch (...) {
    pendingText_.Clear();
    if (items_) items_->Clear();
    throw;
  }
  pendingText_.Clear();
}

void TextFile::Flush() {
  if (!(pendingText_.empty() && (!items_ || items_->empty()) && writing_.empty())) WritePending();
  if (out_) out_->Publish();
}

void TextFile::Close() {
  Failure failure = WaitForWrites();
  // Items still gathered are formed here, after the text before them.
  try {
    FormItemsHere();
  } catch (const std::bad_alloc&) {
    if (!failure) failure.error = ENOMEM;
  } catch (...) {
    if (!failure) failure.thrown = std::current_exception();
  }
  const int fd = std::exchange(fd_, -1);
  // The file is closed whether the last write fails or not; the failure is
  // still reported, and a file that failed is not put in place.
  std::unique_ptr<OutputFile> out = std::move(out_);
  if (!pendingText_.empty()) {
    if (int e = WriteFully(fd, pendingText_.data(), pendingText_.size()); e != 0) {
      pendingText_.Clear();
      out.reset();
      RaiseErrno(e, path_);
    }
    pendingText_.Clear();
  }
  if (failure) {
    out.reset();
    Raise(failure);
  }
  out->Commit();
}

void TextFile::WriteAll(const char* data, size_t size) {
  if (int e = WriteFully(fd_, data, size); e != 0) RaiseErrno(e, path_);
}

void TextFile::AppendText(std::string_view text) {
  if (items_ && !items_->empty()) WriteBehind();
  pendingText_.Append(text);
  MaybeWriteBehind();
}

void TextFile::MaybeWriteBehind() {
  // Handed on in pieces large enough that the writer seldom waits for the
  // thread that writes them.
  constexpr size_t kTextChunk = 256 * 1024;
  if (pendingText_.size() + (items_ ? items_->bytes() : 0) >= kTextChunk) WriteBehind();
}

void TextFile::WriteLine(std::initializer_list<std::string_view> pieces) {
  // Lines follow the items gathered before them.
  if (items_ && !items_->empty()) WriteBehind();
  pendingText_.AppendLine(pieces);
  MaybeWriteBehind();
}

void TextFile::WriteFormFeed() { AppendText("\f\n"); }

void TextFile::FormWith(std::unique_ptr<FormedItems> items) {
  if (items_ && !items_->empty()) WriteBehind();
  items_ = std::move(items);
  ++formatter_;
}

void TextFile::WriteItem(const void* kind, const void* item) {
  if (!items_ || items_->kind() != kind) vellora::Raise(err::kBadFileMode, path_);
  items_->Add(item);
  MaybeWriteBehind();
}

}  // namespace io
}  // namespace vellora
