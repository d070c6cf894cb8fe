// Record and text files over POSIX calls; every failure is raised as the
// program's numeric code.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "platform/cp437.h"
#include "platform/error.h"

namespace vellora {

namespace {

// Records fetched at once when reading runs in order.
constexpr uint32_t kReadAheadBytes = 256 * 1024;

std::string TrimRight(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\0')) --end;
  return std::string(s.substr(0, end));
}

bool DirectoryOfMissing(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  std::string dir;
  if (slash == std::string::npos)
    dir = ".";
  else if (slash == 0)
    dir = "/";
  else
    dir.assign(path, 0, slash);
  struct stat st;
  return ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The entry of `dir` that `name` denotes, letters in any case: the name in
// capitals when a file of that spelling exists or none in any case does (new
// files are made in capitals); otherwise the existing spelling, the first
// in byte order (the most capitals) when several differ only in case.
std::string EntryInAnyCase(const std::string& dir, const std::string& name) {
  std::string upper = AsciiUpper(name);
  struct stat st;
  if (::lstat((dir + "/" + upper).c_str(), &st) == 0) return upper;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return upper;
  std::string found;
  while (const dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry.size() != upper.size() || AsciiUpper(entry) != upper) continue;
    if (found.empty() || entry < found) found = entry;
  }
  ::closedir(d);
  return found.empty() ? upper : found;
}

}  // namespace

void PathResolver::MapDrive(char letter, std::string dir) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  drives_[letter] = std::move(dir);
}

std::string PathResolver::Resolve(std::string_view rawName) const {
  std::string name = TrimRight(rawName);
  if (name.empty()) Raise(err::kBadFileName, "empty file name");
  for (char c : name)
    if (c == '/' || c == '\0') Raise(err::kBadFileName, name);
  std::string dir = base_;
  if (name.size() >= 2 && name[1] == ':') {
    char letter = name[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
    auto it = drives_.find(letter);
    if (it == drives_.end()) Raise(err::kDiskNotReady, name);
    dir = it->second;
    // A drive whose directory is not there is a drive with no disk in it.
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Raise(err::kDiskNotReady, name);
    name = name.substr(2);
    if (name.empty()) Raise(err::kBadFileName, std::string(rawName));
  }
  if (name == "." || name == "..") Raise(err::kBadFileName, name);
  return dir + "/" + EntryInAnyCase(dir, name);
}

Files::~Files() {
  for (int h = 1; h <= kHandleCount; ++h) {
    try {
      Close(h);
    } catch (...) {
    }
  }
}

Files::Slot& Files::SlotFor(int handle) {
  if (handle < 1 || handle > kHandleCount) Raise(err::kBadFileNumber, "handle");
  return slots_[handle];
}

const Files::Slot& Files::SlotFor(int handle) const {
  if (handle < 1 || handle > kHandleCount) Raise(err::kBadFileNumber, "handle");
  return slots_[handle];
}

void Files::OpenRecord(int handle, std::string_view name, int recordLength) {
  Close(handle);
  std::string path = paths_.Resolve(name);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    int e = errno;
    RaiseErrno(e, path, e == ENOENT && DirectoryOfMissing(path));
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    Raise(err::kPathFileAccess, path + ": not a regular file");
  }
  Slot& s = SlotFor(handle);
  s.fd = fd;
  s.text = false;
  s.recordLength = recordLength;
  s.name = TrimRight(name);
  s.path = path;
  s.buffer.assign(static_cast<size_t>(recordLength), 0);
  s.ahead.clear();
  s.aheadCount = 0;
  s.lastRead = 0;
}

void Files::OpenText(int handle, std::string_view name) {
  Close(handle);
  std::string path = paths_.Resolve(name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    int e = errno;
    RaiseErrno(e, path, e == ENOENT && DirectoryOfMissing(path));
  }
  Slot& s = SlotFor(handle);
  s.fd = fd;
  s.text = true;
  s.recordLength = 0;
  s.name = TrimRight(name);
  s.path = path;
}

std::span<const uint8_t> Files::Peek(int handle, uint32_t n) {
  Slot& s = SlotFor(handle);
  if (s.fd >= 0 && !s.text && s.aheadCount > 0 && n >= s.aheadFirst &&
      n < s.aheadFirst + s.aheadCount) {
    s.lastRead = n;
    const size_t len = static_cast<size_t>(s.recordLength);
    return {s.ahead.data() + (n - s.aheadFirst) * len, len};
  }
  return Get(handle, n);
}

std::span<const uint8_t> Files::PeekRun(int handle, uint32_t n, uint32_t maxCount) {
  Slot& s = SlotFor(handle);
  if (s.fd < 0) Raise(err::kBadFileNumber, "handle not open");
  if (s.text) Raise(err::kBadFileMode, s.path);
  if (n < 1) Raise(err::kBadRecordNumber, "record 0");
  const size_t len = static_cast<size_t>(s.recordLength);
  if (!(s.aheadCount > 0 && n >= s.aheadFirst && n < s.aheadFirst + s.aheadCount))
    FillAhead(s, n, std::max<uint32_t>(1, kReadAheadBytes / static_cast<uint32_t>(len)));
  uint32_t count = std::max<uint32_t>(1, std::min<uint32_t>(maxCount, s.aheadFirst + s.aheadCount - n));
  s.lastRead = n + count - 1;
  return {s.ahead.data() + (n - s.aheadFirst) * len, count * len};
}

void Files::FillAhead(Slot& s, uint32_t n, uint32_t count) {
  const size_t len = static_cast<size_t>(s.recordLength);
  s.ahead.resize(count * len);
  off_t offset = static_cast<off_t>(n - 1) * static_cast<off_t>(len);
  size_t want = count * len;
  size_t got = 0;
  while (got < want) {
    ssize_t r = ::pread(s.fd, s.ahead.data() + got, want - got, offset + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      s.aheadCount = 0;
      RaiseErrno(errno, s.path);
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  std::memset(s.ahead.data() + got, 0, want - got);
  s.aheadFirst = n;
  s.aheadCount = count;
}

void Files::Close(int handle) {
  Slot& s = SlotFor(handle);
  if (s.fd < 0) return;
  int fd = s.fd;
  std::string pending = std::move(s.pendingText);
  std::string path = s.path;
  bool text = s.text;
  s = Slot{};
  if (!pending.empty()) {
    // The slot is already released, so a failing write cannot leave it half
    // closed; the failure is still reported.
    Slot tmp;
    tmp.fd = fd;
    tmp.path = path;
    try {
      WriteAll(tmp, pending.data(), pending.size());
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  if (!text) ::fdatasync(fd);
  ::close(fd);
}

void Files::FlushText(int handle) {
  Slot& s = SlotFor(handle);
  if (s.fd < 0 || !s.text || s.pendingText.empty()) return;
  std::string pending = std::move(s.pendingText);
  s.pendingText.clear();
  WriteAll(s, pending.data(), pending.size());
}

void Files::AppendText(Slot& s, std::string_view text) {
  s.pendingText += text;
  constexpr size_t kTextChunk = 64 * 1024;
  if (s.pendingText.size() >= kTextChunk) {
    std::string pending = std::move(s.pendingText);
    s.pendingText.clear();
    WriteAll(s, pending.data(), pending.size());
  }
}

void Files::CloseAll() {
  for (int h = 1; h <= kHandleCount; ++h) Close(h);
}

bool Files::IsOpen(int handle) const { return SlotFor(handle).fd >= 0; }

const std::string& Files::NameOf(int handle) const { return SlotFor(handle).name; }

std::span<uint8_t> Files::Buffer(int handle) {
  Slot& s = SlotFor(handle);
  if (s.fd < 0 || s.text) Raise(err::kBadFileNumber, "handle not open");
  return s.buffer;
}

std::span<uint8_t> Files::Get(int handle, uint32_t n) {
  Slot& s = SlotFor(handle);
  if (s.fd < 0) Raise(err::kBadFileNumber, "handle not open");
  if (s.text) Raise(err::kBadFileMode, s.path);
  if (n < 1) Raise(err::kBadRecordNumber, "record 0");
  const size_t len = static_cast<size_t>(s.recordLength);
  bool sequential = s.lastRead != 0 && n == s.lastRead + 1;
  s.lastRead = n;
  if (!(s.aheadCount > 0 && n >= s.aheadFirst && n < s.aheadFirst + s.aheadCount)) {
    // Reads in order fetch a whole block at once; a lone read fetches one.
    FillAhead(s, n, sequential ? std::max<uint32_t>(1, kReadAheadBytes / static_cast<uint32_t>(len)) : 1);
  }
  std::memcpy(s.buffer.data(), s.ahead.data() + (n - s.aheadFirst) * len, len);
  return s.buffer;
}

void Files::Put(int handle, uint32_t n) {
  Slot& s = SlotFor(handle);
  if (s.fd < 0) Raise(err::kBadFileNumber, "handle not open");
  if (s.text) Raise(err::kBadFileMode, s.path);
  if (n < 1) Raise(err::kBadRecordNumber, "record 0");
  const size_t len = static_cast<size_t>(s.recordLength);
  off_t offset = static_cast<off_t>(n - 1) * static_cast<off_t>(len);
  size_t done = 0;
  while (done < len) {
    ssize_t w = ::pwrite(s.fd, s.buffer.data() + done, len - done, offset + static_cast<off_t>(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno, s.path);
    }
    done += static_cast<size_t>(w);
  }
  if (s.aheadCount > 0 && n >= s.aheadFirst && n < s.aheadFirst + s.aheadCount)
    std::memcpy(s.ahead.data() + (n - s.aheadFirst) * len, s.buffer.data(), len);
}

void Files::PutRun(int handle, uint32_t n, std::span<const uint8_t> records) {
  Slot& s = SlotFor(handle);
  if (s.fd < 0) Raise(err::kBadFileNumber, "handle not open");
  if (s.text) Raise(err::kBadFileMode, s.path);
  if (n < 1) Raise(err::kBadRecordNumber, "record 0");
  const size_t len = static_cast<size_t>(s.recordLength);
  assert(records.size() % len == 0);
  const off_t offset = static_cast<off_t>(n - 1) * static_cast<off_t>(len);
  size_t done = 0;
  while (done < records.size()) {
    ssize_t w = ::pwrite(s.fd, records.data() + done, records.size() - done,
                         offset + static_cast<off_t>(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno, s.path);
    }
    done += static_cast<size_t>(w);
  }
  // A read-ahead block the run overlaps would serve stale records.
  const uint64_t count = records.size() / len;
  if (s.aheadCount > 0 && n < uint64_t(s.aheadFirst) + s.aheadCount && n + count > s.aheadFirst)
    s.aheadCount = 0;
}

void Files::WriteAll(Slot& s, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t w = ::write(s.fd, data + done, size - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno, s.path);
    }
    done += static_cast<size_t>(w);
  }
}

void Files::WriteLine(int handle, std::string_view text) {
  Slot& s = SlotFor(handle);
  if (s.fd < 0) Raise(err::kBadFileNumber, "handle not open");
  if (!s.text) Raise(err::kBadFileMode, s.path);
  AppendCp437AsUtf8(s.pendingText, text);
  AppendText(s, "\n");
}

void Files::WriteFormFeed(int handle) {
  Slot& s = SlotFor(handle);
  if (s.fd < 0) Raise(err::kBadFileNumber, "handle not open");
  if (!s.text) Raise(err::kBadFileMode, s.path);
  AppendText(s, "\f\n");
}

}  // namespace vellora
