// The table of handles 1-4 over record and text files, and the pools of
// threads they share.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <variant>

#include "platform/error.h"
#include "platform/output_file.h"
#include "platform/record_file.h"
#include "platform/text_file.h"
#include "platform/work_pool.h"

namespace vellora {

// The pools come first, so that they outlive every file that hands them
// work. Used by the program's thread alone, as Files is.
struct Files::Table {
  WorkPool reads{threads::kRead};
  WorkPool writer{threads::kWrite};
  WorkPool formers{threads::kForm};
  struct Slot {
    std::string name;
    std::variant<std::monostate, io::RecordFile, io::TextFile> file;
  };
  std::array<Slot, kHandleCount + 1> slots;

  Slot& At(int handle) {
    if (handle < 1 || handle > kHandleCount) Raise(err::kBadFileNumber, "handle");
    return slots[static_cast<size_t>(handle)];
  }
  const Slot& At(int handle) const { return const_cast<Table*>(this)->At(handle); }
  // The record file open on `handle`.
  io::RecordFile& Record(int handle) {
    Slot& s = At(handle);
    if (auto* r = std::get_if<io::RecordFile>(&s.file)) return *r;
    if (auto* t = std::get_if<io::TextFile>(&s.file)) Raise(err::kBadFileMode, t->path());
    Raise(err::kBadFileNumber, "handle not open");
  }
  // The same, for record n.
  io::RecordFile& Record(int handle, uint32_t n) {
    io::RecordFile& r = Record(handle);
    if (n < 1) Raise(err::kBadRecordNumber, "record 0");
    return r;
  }
  // The text file open on `handle`.
  io::TextFile& Text(int handle) {
    Slot& s = At(handle);
    if (auto* t = std::get_if<io::TextFile>(&s.file)) return *t;
    if (auto* r = std::get_if<io::RecordFile>(&s.file)) Raise(err::kBadFileMode, r->path());
    Raise(err::kBadFileNumber, "handle not open");
  }
};

Files::Files(const PathResolver& paths) : paths_(paths), table_(std::make_unique<Table>()) {}

Files::~Files() {
  for (int h = 1; h <= kHandleCount; ++h) {
    try {
      Close(h);
    } catch (...) {
    }
  }
}

void Files::OpenRecord(int handle, std::string_view name, int recordLength) {
  Close(handle);
  std::string path = paths_.Resolve(name);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) RaiseOpenFailure(errno, path);
  struct stat st;
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    Raise(err::kPathFileAccess, path + ": not a regular file");
  }
  Table::Slot& s = table_->At(handle);
  try {
    s.file.emplace<io::RecordFile>(table_->reads, fd, path, recordLength);
  } catch (...) {
    ::close(fd);
    s.file.emplace<std::monostate>();
    throw;
  }
  s.name = TrimmedName(name);
}

void Files::OpenText(int handle, std::string_view name) {
  Close(handle);
  std::string path = paths_.Resolve(name);
  // By the output rule: a file of the name is replaced once the report is
  // whole (or when it is first looked at, see Flush), a link followed, a
  // device or a FIFO written directly.
  OutputFile::Options report;
  report.durable = false;
  auto out = std::make_unique<OutputFile>(path, report);
  Table::Slot& s = table_->At(handle);
  try {
    s.file.emplace<io::TextFile>(table_->writer, table_->formers, std::move(out), path);
  } catch (...) {
    s.file.emplace<std::monostate>();
    throw;
  }
  s.name = TrimmedName(name);
}

void Files::Close(int handle) {
  Table::Slot& s = table_->At(handle);
  if (std::holds_alternative<std::monostate>(s.file)) return;
  // The handle is free again whatever the close raises.
  struct Release {
    Table::Slot& s;
    ~Release() {
      s.file.emplace<std::monostate>();
      s.name.clear();
    }
  } release{s};
  if (auto* r = std::get_if<io::RecordFile>(&s.file))
    r->Close();
  else
    std::get<io::TextFile>(s.file).Close();
}

void Files::CloseAll() {
  for (int h = 1; h <= kHandleCount; ++h) Close(h);
}

bool Files::IsOpen(int handle) const {
  return !std::holds_alternative<std::monostate>(table_->At(handle).file);
}

const std::string& Files::NameOf(int handle) const { return table_->At(handle).name; }

std::span<uint8_t> Files::Get(int handle, uint32_t n) { return table_->Record(handle, n).Get(n); }

std::span<const uint8_t> Files::Peek(int handle, uint32_t n) {
  return table_->Record(handle, n).Peek(n);
}

std::span<const uint8_t> Files::PeekRun(int handle, uint32_t n, uint32_t maxCount) {
  return table_->Record(handle, n).PeekRun(n, maxCount);
}

SiftedRun Files::PeekSifted(int handle, uint32_t n, uint32_t maxCount) {
  return table_->Record(handle, n).PeekSifted(n, maxCount);
}

void Files::SetSifter(int handle, const std::string& key, Sifter sifter) {
  const Table::Slot& s = table_->At(handle);
  if (key.empty() && !std::holds_alternative<io::RecordFile>(s.file)) return;
  table_->Record(handle).SetSifter(key, std::move(sifter));
}

const std::string& Files::SifterKey(int handle) const {
  static const std::string kNone;
  const auto* r = std::get_if<io::RecordFile>(&table_->At(handle).file);
  return r ? r->SifterKey() : kNone;
}

void Files::Prefetch(int handle, uint32_t n) const {
  if (const auto* r = std::get_if<io::RecordFile>(&table_->At(handle).file)) r->Prefetch(n);
}

void Files::ReadScattered(int handle, std::span<const uint32_t> numbers, uint8_t* out) {
  io::RecordFile& r = table_->Record(handle);
  for (uint32_t n : numbers)
    if (n < 1) Raise(err::kBadRecordNumber, "record 0");
  r.ReadScattered(numbers, out);
}

void Files::EndScattered(int handle) {
  if (auto* r = std::get_if<io::RecordFile>(&table_->At(handle).file)) r->EndScattered();
}

std::span<uint8_t> Files::Buffer(int handle) { return table_->Record(handle).Buffer(); }

void Files::Put(int handle, uint32_t n) { table_->Record(handle, n).Put(n); }

void Files::PutRun(int handle, uint32_t n, std::span<const uint8_t> records) {
  table_->Record(handle, n).PutRun(n, records);
}

template <typename Op>
void Files::OnText(int handle, Op op) {
  io::TextFile& t = table_->Text(handle);
  try {
    op(t);
  } catch (...) {
    // The file goes without what it gathered: a later flush or close would
    // only meet the same failure again, or put a broken file in place.
    Table::Slot& s = table_->At(handle);
    s.file.emplace<std::monostate>();
    s.name.clear();
    throw;
  }
}

void Files::WriteLine(int handle, std::string_view text) { WriteLine(handle, {text}); }

void Files::WriteLine(int handle, std::initializer_list<std::string_view> pieces) {
  OnText(handle, [pieces](io::TextFile& t) { t.WriteLine(pieces); });
}

void Files::WriteFormFeed(int handle) {
  OnText(handle, [](io::TextFile& t) { t.WriteFormFeed(); });
}

void Files::FormWith(int handle, std::unique_ptr<FormedItems> items) {
  OnText(handle, [&items](io::TextFile& t) { t.FormWith(std::move(items)); });
}

void Files::WriteItem(int handle, const void* kind, const void* item) {
  OnText(handle, [kind, item](io::TextFile& t) { t.WriteItem(kind, item); });
}

void Files::FlushText(int handle) {
  if (std::holds_alternative<io::TextFile>(table_->At(handle).file))
    OnText(handle, [](io::TextFile& t) { t.Flush(); });
}

void Files::WriteOutText(int handle) {
  OnText(handle, [](io::TextFile& t) { t.WriteOut(); });
}

void Files::RaiseWriteFailure(int handle) {
  // Looked at once a block of records by a scan that reports: a plain
  // look at the file's flag when nothing has failed.
  if (auto* t = std::get_if<io::TextFile>(&table_->At(handle).file); t && t->HasFailed())
    OnText(handle, [](io::TextFile& f) { f.RaiseHeldFailure(); });
}

}  // namespace vellora
