// The import's spool of checked entries.
#include "toolbox/import_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "storage/layout.h"
#include "toolbox/toolbox.h"

namespace vellora::toolbox {

namespace {

// Put flushes once this much is waiting, and Fill reads at least this much at a time, so small
// records do not cost a system call each.
constexpr size_t kBlock = 1 << 20;

// Every text field of the three records, in a fixed order: the file and
// the field's position in the file's kTextFields.
template <typename F>
void EachField(F&& each) {
  // This order is the layout of an entry in the spool, as the texts are stored without names. Put
  // sizes and writes by it and Next reads by it, so all three must go through here.
  for (size_t i = 0; i < storage::catalog::kTextFields.size(); ++i) each(RecordFile::Catalog, i);
  for (size_t i = 0; i < storage::advanced::kTextFields.size(); ++i) each(RecordFile::Advanced, i);
  for (size_t i = 0; i < storage::professional::kTextFields.size(); ++i)
    each(RecordFile::Professional, i);
}

}  // namespace

EntrySpool::EntrySpool(const std::string& folder) {
#ifdef O_TMPFILE
  // O_TMPFILE makes a file without a name in the folder, gone when it is closed; O_EXCL keeps it
  // from being given a name later.
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
#endif
  // Taken when the system has no O_TMPFILE or the open failed, for instance on a file system that
  // does not support it.
  if (fd_ < 0) {
    FILE* temp = std::tmpfile();
    if (temp) {
      fd_ = ::dup(::fileno(temp));
      std::fclose(temp);
    }
  }
  if (fd_ < 0)
    throw CatalogProblem(std::string("NO TEMPORARY FILE FOR THE CHECKED ENTRIES: ") +
                         std::strerror(errno) + "; NOTHING IMPORTED");
}

EntrySpool::~EntrySpool() {
  if (fd_ >= 0) ::close(fd_);
}

void EntrySpool::Put(const CheckedRecord& r) {
  // The record's size, so that it is written in one piece and read back
  // whole: its length, line, id, counts, then each entry and each loan.
  size_t size = 4 + 8 + 4 + r.id.size() + 4 + 4;
  // Only the first `used` entries belong to the record; the vector may hold more.
  for (size_t i = 0; i < r.used; ++i) {
    size += 1 + 4;
    EachField([&](RecordFile file, size_t at) {
      size += 1 + r.entries[i].texts.ByPosition(file, at).size();
    });
  }
  for (const ImportLoan& l : r.loans)
    for (const std::string* s : {&l.borrower, &l.date, &l.due, &l.note}) size += 4 + s->size();
  const size_t start = buffer_.size();
  buffer_.resize(start + size);
  char* p = buffer_.data() + start;
  // Writes the low byte first whatever the machine: 300 in four bytes is 2C 01 00 00.
  auto number = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) *p++ = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto bytes = [&](std::string_view t) {
    std::memcpy(p, t.data(), t.size());
    p += t.size();
  };
  // The length leaves out its own four bytes. A record with the id "A7", no entries and no loans
  // takes 4+8+4+2+4+4 = 26 bytes and stores 22.
  number(size - 4, 4);
  number(r.line, 8);
  number(r.id.size(), 4);
  bytes(r.id);
  number(r.used, 4);
  number(r.loans.size(), 4);
  for (size_t i = 0; i < r.used; ++i) {
    const CheckedEntry& e = r.entries[i];
    number(static_cast<uint64_t>(e.status), 1);
    number(e.given, 4);
    EachField([&](RecordFile file, size_t at) {
      const std::string& t = e.texts.ByPosition(file, at);
      number(t.size(), 1);  // never wider than its field
      bytes(t);
    });
  }
  for (const ImportLoan& l : r.loans)
    for (const std::string* s : {&l.borrower, &l.date, &l.due, &l.note}) {
      number(s->size(), 4);
      bytes(*s);
    }
  // Tested only after a whole record, so the buffer may grow past kBlock by the last one.
  if (buffer_.size() >= kBlock) Flush();
}

void EntrySpool::Flush() {
  for (size_t done = 0; done < buffer_.size();) {
    ssize_t put = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0)
      throw CatalogProblem(std::string("THE TEMPORARY FILE OF THE CHECKED ENTRIES: ") +
                           std::strerror(errno) + "; NOTHING IMPORTED");
    done += static_cast<size_t>(put);
  }
  buffer_.clear();
}

void EntrySpool::Rewind() {
  // The first Rewind ends the writing and must store what still waits in the buffer before it is
  // cleared. Later ones only drop text read ahead, so every Put has to come before the first
  // Rewind.
  if (!reading_) Flush();
  reading_ = true;
  eof_ = false;
  buffer_.clear();
  at_ = 0;
  if (::lseek(fd_, 0, SEEK_SET) != 0)
    throw CatalogProblem(std::string("THE TEMPORARY FILE OF THE CHECKED ENTRIES: ") +
                         std::strerror(errno));
}

bool EntrySpool::Fill(size_t n) {
  while (buffer_.size() - at_ < n && !eof_) {
    // Drops what was already read and moves the rest to the front. This can move the buffer's
    // memory, so Next takes its pointers only after Fill has returned.
    buffer_.erase(0, at_);
    at_ = 0;
    const size_t had = buffer_.size();
    buffer_.resize(had + std::max(n, kBlock));
    ssize_t got = ::read(fd_, buffer_.data() + had, buffer_.size() - had);
    if (got < 0 && errno == EINTR) {
      buffer_.resize(had);
      continue;
    }
    if (got < 0)
      throw CatalogProblem(std::string("THE TEMPORARY FILE OF THE CHECKED ENTRIES: ") +
                           std::strerror(errno));
    // Cuts the buffer back to the bytes that really came, since a read may give fewer than the
    // room made for it.
    buffer_.resize(had + static_cast<size_t>(got));
    if (got == 0) eof_ = true;
  }
  return buffer_.size() - at_ >= n;
}

bool EntrySpool::Next(CheckedRecord& r) {
  if (!Fill(4)) return false;
  // Going through uint8_t keeps a byte of 0x80 or more from being widened as a negative number.
  auto at = [&](size_t i) { return static_cast<uint8_t>(buffer_[at_ + i]); };
  const size_t length =
      size_t(at(0)) | size_t(at(1)) << 8 | size_t(at(2)) << 16 | size_t(at(3)) << 24;
  at_ += 4;
  if (!Fill(length)) throw CatalogProblem("THE TEMPORARY FILE OF THE CHECKED ENTRIES ENDS");
  // The whole record is in the buffer; every length in it is checked
  // against what is left of it.
  const char* p = buffer_.data() + at_;
  const char* const end = p + length;
  // at_ moves past the whole record now; the parsing below uses only p and end, and nothing
  // refills the buffer meanwhile.
  at_ += length;
  auto need = [&](size_t n) {
    // Compares with what is left instead of adding n to p, so a huge length cannot carry the
    // pointer past the end.
    if (size_t(end - p) < n)
      throw CatalogProblem("THE TEMPORARY FILE OF THE CHECKED ENTRIES IS DAMAGED");
  };
  auto number = [&](int bytes) {
    need(size_t(bytes));
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(static_cast<uint8_t>(p[i])) << (8 * i);
    p += bytes;
    return v;
  };
  auto text = [&](size_t n, std::string& out) {
    need(n);
    if (n)
      out.assign(p, n);
    else
      out.clear();
    p += n;
  };
  r.line = number(8);
  text(size_t(number(4)), r.id);
  r.used = size_t(number(4));
  const size_t loans = size_t(number(4));
  // The entries only grow, so their strings are reused from record to record; callers must go by
  // `used`, not by the vector's size.
  if (r.entries.size() < r.used) r.entries.resize(r.used);
  for (size_t i = 0; i < r.used; ++i) {
    CheckedEntry& e = r.entries[i];
    e.status = static_cast<int>(number(1));
    e.given = static_cast<uint32_t>(number(4));
    EachField([&](RecordFile file, size_t position) {
      text(size_t(number(1)), e.texts.ByPosition(file, position));
    });
  }
  // Unlike the entries, the loans are resized to the exact count, so none remain from the record
  // before.
  r.loans.resize(loans);
  for (ImportLoan& l : r.loans)
    for (std::string* s : {&l.borrower, &l.date, &l.due, &l.note}) text(size_t(number(4)), *s);
  return true;
}

}  // namespace vellora::toolbox
