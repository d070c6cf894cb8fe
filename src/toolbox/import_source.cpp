// The inputs of an import (a file, standard input, text, a zip member) and
// the recognition of its format.
#include "toolbox/import_source.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "toolbox/toolbox.h"

namespace vellora::toolbox {

namespace {

// Reads a descriptor that it owns and closes. Rewind needs a descriptor that can seek and whose
// data begins at offset 0; OpenFileInput sees to both by spooling whatever does not qualify.
class FdInput : public ByteInput {
 public:
  FdInput(int fd, std::string name, uint64_t size) : fd_(fd), name_(std::move(name)), size_(size) {}
  ~FdInput() override { ::close(fd_); }
  size_t Read(char* to, size_t size) override {
    for (;;) {
      ssize_t got = ::read(fd_, to, size);
      // A short read is passed on as it is, and 0 means the end, so callers that need a full block
      // must loop. Only an interrupted call is tried again.
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) throw CatalogProblem(name_ + ": " + std::strerror(errno));
    }
  }
  void Rewind() override {
    if (::lseek(fd_, 0, SEEK_SET) != 0) throw CatalogProblem(name_ + ": " + std::strerror(errno));
  }
  uint64_t size() const override { return size_; }

 private:
  int fd_;
  std::string name_;
  uint64_t size_;
};

// Reads the caller's text through a view, without owning it.
class TextInput : public ByteInput {
 public:
  explicit TextInput(std::string_view text) : text_(text) {}
  size_t Read(char* to, size_t size) override {
    // at_ never passes the text's size, so the subtraction cannot wrap; at the end n is 0, which
    // is the end signal callers wait for.
    size_t n = std::min(size, text_.size() - at_);
    std::memcpy(to, text_.data() + at_, n);
    at_ += n;
    return n;
  }
  void Rewind() override { at_ = 0; }
  uint64_t size() const override { return text_.size(); }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// Copies what cannot be read twice into an unnamed temporary file.
int Spool(int from, const std::string& name, uint64_t& size) {
  FILE* temp = std::tmpfile();
  if (!temp) throw CatalogProblem(name + ": no temporary file to hold it: " + std::strerror(errno));
  // The file from tmpfile goes away once its last descriptor is closed. The duplicate keeps it
  // alive after fclose and leaves a plain descriptor for FdInput to own.
  int fd = ::dup(::fileno(temp));
  std::fclose(temp);
  if (fd < 0) throw CatalogProblem(name + ": " + std::strerror(errno));
  char block[1 << 16];
  size = 0;
  for (;;) {
    ssize_t got = ::read(from, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // errno is saved first, since close may overwrite it before the message is made.
      int e = errno;
      ::close(fd);
      throw CatalogProblem(name + ": " + std::strerror(e));
    }
    if (got == 0) break;
    // A write may take only part of the block, so the rest is offered again until all of it is
    // stored.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(fd, block + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        int e = errno;
        ::close(fd);
        throw CatalogProblem(name + ": cannot hold a copy of it: " + std::strerror(e));
      }
      done += put;
    }
    size += static_cast<uint64_t>(got);
  }
  // Writing left the offset at the end; without this the first Read would find nothing.
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    throw CatalogProblem(name + ": " + std::strerror(errno));
  }
  // The caller owns the returned descriptor, and still has to close `from`.
  return fd;
}

// A zip archive's member, through libarchive, expanded as it is read and
// stopped past kMaxZipMemberBytes.
class ZipMemberInput : public ByteInput {
 public:
  ZipMemberInput(std::unique_ptr<ByteInput> archive, std::string member)
      : archive_(std::move(archive)), member_(std::move(member)) {
    Open();
  }
  ~ZipMemberInput() override { Close(); }
  size_t Read(char* to, size_t size) override {
    // Once the member has ended, further calls answer 0 without asking libarchive again.
    if (done_) return 0;
    la_ssize_t got = archive_read_data(a_, to, size);
    if (got < 0) throw CatalogProblem("THE ZIP ARCHIVE CANNOT BE READ: " + Error());
    if (got == 0) done_ = true;
    expanded_ += static_cast<uint64_t>(got);
    // Counts the bytes really expanded, not the size the archive states. A member of exactly
    // kMaxZipMemberBytes passes and one byte more raises; the shift by 20 makes the limit read
    // 1024 MB.
    if (expanded_ > kMaxZipMemberBytes)
      throw CatalogProblem("THE ZIP MEMBER " + member_ + " EXPANDS PAST " +
                           std::to_string(kMaxZipMemberBytes >> 20) + " MB; NOTHING IMPORTED");
    return static_cast<size_t>(got);
  }
  // The archive is read as a stream, so going back means dropping the handle, rewinding the bytes
  // beneath it and searching for the member afresh. The bytes must be rewound before Open, which
  // reads from them at once.
  void Rewind() override {
    Close();
    archive_->Rewind();
    Open();
  }
  uint64_t size() const override { return size_; }

 private:
  static la_ssize_t ReadBlock(struct archive*, void* self, const void** buffer) {
    // libarchive calls this for more archive bytes and gets a pointer into block_, which holds
    // them until the next call. A return of 0 is the end of the archive.
    auto* me = static_cast<ZipMemberInput*>(self);
    *buffer = me->block_;
    try {
      return static_cast<la_ssize_t>(me->archive_->Read(me->block_, sizeof me->block_));
    } catch (const CatalogProblem& e) {
      // An exception must not travel through libarchive's C code, so its message is kept here and
      // -1 reports the failure; Error then prefers this message to libarchive's own.
      me->readError_ = e.what();
      return -1;
    }
  }
  std::string Error() {
    if (!readError_.empty()) return readError_;
    const char* e = archive_error_string(a_);
    return e ? Printable(e) : "unknown error";
  }
  void Open() {
    a_ = archive_read_new();
    archive_read_support_format_zip(a_);
    archive_read_support_filter_none(a_);
    // `this` goes to libarchive as the callback's data, so the object must stay at one address
    // while the archive is open.
    if (archive_read_open(a_, this, nullptr, ReadBlock, nullptr) != ARCHIVE_OK)
      throw CatalogProblem("THE ZIP ARCHIVE CANNOT BE READ: " + Error());
    for (;;) {
      struct archive_entry* entry = nullptr;
      int r = archive_read_next_header(a_, &entry);
      if (r == ARCHIVE_EOF)
        throw CatalogProblem("THE ZIP ARCHIVE HOLDS NO " + member_ + "; NOTHING IMPORTED");
      // A warning still leaves a usable entry, so only worse results stop the import.
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
        throw CatalogProblem("THE ZIP ARCHIVE CANNOT BE READ: " + Error());
      const char* name = archive_entry_pathname(entry);
      // The whole path must match: "tellico.xml" is found, "backup/tellico.xml" is not.
      if (name && member_ == name) {
        // An entry may come without its size; 0 then means not known, as ByteInput::size has it.
        size_ = archive_entry_size_is_set(entry) ? uint64_t(archive_entry_size(entry)) : 0;
        break;
      }
      archive_read_data_skip(a_);
    }
    // Each pass counts from zero, or the second reading would add to the first and could reach the
    // limit wrongly.
    expanded_ = 0;
    done_ = false;
  }
  void Close() {
    if (a_) archive_read_free(a_);
    // The null pointer makes a second Close harmless.
    a_ = nullptr;
  }

  std::unique_ptr<ByteInput> archive_;
  std::string member_;
  struct archive* a_ = nullptr;
  char block_[1 << 16];
  std::string readError_;
  uint64_t expanded_ = 0, size_ = 0;
  bool done_ = false;
};

// The first element's name of XML text, or empty when the text is no XML.
std::string RootElement(std::string_view head) {
  size_t at = 0;
  if (head.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
  while (at < head.size()) {
    while (at < head.size() &&
           (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n'))
      ++at;
    // Text before the first element means this is no XML, and the caller then takes the file as
    // CSV.
    if (at >= head.size() || head[at] != '<') return {};
    if (head.substr(at, 4) == "<!--") {
      size_t end = head.find("-->", at);
      if (end == std::string_view::npos) return {};
      at = end + 3;
    } else if (head.substr(at, 2) == "<?" || head.substr(at, 2) == "<!") {
      // A declaration, or a document type whose internal subset may hold '>'.
      int nested = 0;
      // Brackets are counted so that a '>' inside the subset does not end the declaration. In
      // <!DOCTYPE a [<!ENTITY b "c">]> the first '>' is met with nested at 1 and passed over; the
      // last, at 0, ends it.
      for (; at < head.size(); ++at) {
        if (head[at] == '[') ++nested;
        if (head[at] == ']') --nested;
        if (head[at] == '>' && nested <= 0) break;
      }
      if (at >= head.size()) return {};
      ++at;
    } else {
      size_t end = at + 1;
      while (end < head.size() && head[end] != ' ' && head[end] != '>' && head[end] != '/' &&
             head[end] != '\t' && head[end] != '\r' && head[end] != '\n')
        ++end;
      std::string name(head.substr(at + 1, end - at - 1));
      // A namespace prefix is dropped: <x:tellico> gives "tellico".
      size_t colon = name.find(':');
      return colon == std::string::npos ? name : name.substr(colon + 1);
    }
  }
  return {};
}

}  // namespace

std::unique_ptr<ByteInput> OpenFileInput(const std::string& path) {
  const std::string name = path == "-" ? std::string("standard input") : path;
  // Standard input is duplicated so that FdInput can close its descriptor while the process keeps
  // its own.
  int fd = path == "-" ? ::dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw CatalogProblem(name + ": " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw CatalogProblem(name + ": is a directory");
  }
  uint64_t size = 0;
  // Only a regular file still at its start is read in place. A pipe fails the lseek, and a
  // redirected file already partly read has another offset; both are spooled, so that Rewind
  // returns to where the import began.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0) {
    size = static_cast<uint64_t>(st.st_size);
  } else {
    try {
      int spooled = Spool(fd, name, size);
      ::close(fd);
      fd = spooled;
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  return std::make_unique<FdInput>(fd, name, size);
}

std::unique_ptr<ByteInput> OpenTextInput(std::string_view text) {
  return std::make_unique<TextInput>(text);
}

std::unique_ptr<ByteInput> OpenZipMember(std::unique_ptr<ByteInput> archive,
                                         const std::string& member) {
  return std::make_unique<ZipMemberInput>(std::move(archive), member);
}

const std::string& ImportRecord::Value(size_t column) const {
  // A static string, because the function returns a reference that must outlive the call.
  static const std::string kEmpty;
  return column < size ? values[column] : kEmpty;
}

void ImportRecord::Clear() {
  // The strings are emptied but not removed, so their memory serves the next record.
  for (size_t i = 0; i < size; ++i) values[i].clear();
  size = 0;
  line = 0;
  error.clear();
  tracks.clear();
  loans.clear();
  id.clear();
}

const char* FormatName(ImportFormat f) {
  switch (f) {
    case ImportFormat::Csv: return "CSV";
    case ImportFormat::Tellico: return "TELLICO";
    case ImportFormat::GCstar: return "GCSTAR";
    case ImportFormat::Clz: return "CLZ MUSIC";
    case ImportFormat::DataCrow: return "DATA CROW";
  }
  return "CSV";
}

size_t RecordSource::Column(std::string_view name) {
  // Records name their columns in much the same order each time: the one
  // after the last found is tried first.
  if (hint_ < columns_.size() && columns_[hint_] == name) return hint_++;
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i] == name) return (hint_ = i + 1) - 1;
  columns_.emplace_back(name);
  hint_ = columns_.size();
  return columns_.size() - 1;
}

void RecordSource::Put(ImportRecord& r, size_t column, std::string_view value) {
  if (r.values.size() <= column) r.values.resize(column + 1);
  // Columns skipped on the way are emptied as they come into the record: with size 2 and column 4,
  // values 2 to 4 are cleared and size becomes 5. A column already inside the record keeps its
  // text for the join below.
  for (size_t i = r.size; i <= column; ++i) r.values[i].clear();
  if (r.size <= column) r.size = column + 1;
  std::string& v = r.values[column];
  // Empty values add no separator: "A", "" and "B" give "A; B".
  if (!v.empty() && !value.empty()) v += "; ";
  v += value;
}

std::unique_ptr<RecordSource> OpenRecordSource(std::unique_ptr<ByteInput> input,
                                               const CsvDialect& dialect, bool csvOnly) {
  if (csvOnly) return OpenCsvSource(std::move(input), dialect);
  std::string head(1 << 16, '\0');
  size_t got = 0;
  // Read may give less than asked, so this goes on until the head is full or the input ends.
  while (got < head.size()) {
    size_t n = input->Read(head.data() + got, head.size() - got);
    if (n == 0) break;
    got += n;
  }
  head.resize(got);
  // The reader must start at the first byte again, as the head was only looked at.
  input->Rewind();
  if (head.rfind("PK\x03\x04", 0) == 0) {
    std::unique_ptr<ByteInput> member = OpenZipMember(std::move(input), "tellico.xml");
    return OpenXmlSource(std::move(member), ImportFormat::Tellico, dialect.rowLimit);
  }
  const std::string root = RootElement(head);
  // An empty name also comes from XML whose root does not begin within the 64 KB head.
  if (root.empty()) return OpenCsvSource(std::move(input), dialect);
  if (root == "tellico")
    return OpenXmlSource(std::move(input), ImportFormat::Tellico, dialect.rowLimit);
  if (root == "collection")
    return OpenXmlSource(std::move(input), ImportFormat::GCstar, dialect.rowLimit);
  if (root == "musicinfo")
    return OpenXmlSource(std::move(input), ImportFormat::Clz, dialect.rowLimit);
  if (root == "data-crow-objects")
    return OpenXmlSource(std::move(input), ImportFormat::DataCrow, dialect.rowLimit);
  throw CatalogProblem("AN XML FILE OF NO FORMAT THE IMPORT KNOWS (ITS ROOT ELEMENT IS " +
                       Printable(root.substr(0, 40)) + ")");
}

}  // namespace vellora::toolbox
