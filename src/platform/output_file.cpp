// Outputs by the one rule, and temporaries no one else can place.
#include "platform/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace vellora {

namespace {

// Links followed before a chain is taken for a loop, as the kernel does.
constexpr int kMaxLinks = 40;
constexpr int kRandomLetters = 10;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".")
         : slash == 0               ? std::string("/")
                                    : path.substr(0, slash);
}

void RandomLetters(char* out, int count) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[64];
  const size_t n = size_t(count);
  if (::getrandom(bytes, n, GRND_NONBLOCK) != static_cast<ssize_t>(n)) {
    std::random_device rd;
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(rd());
  }
  for (size_t i = 0; i < n; ++i) out[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
}

// The descriptor a name stands for: "-", /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N; -1 for any other name.
int DescriptorOf(const std::string& path) {
  if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t n = std::strlen(prefix);
    if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 9) continue;
    int fd = 0;
    for (size_t i = n; i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9') return -1;
      fd = fd * 10 + (path[i] - '0');
    }
    return fd;
  }
  return -1;
}

[[noreturn]] void Refuse(const std::string& path, int errnoValue, const char* what) {
  throw OutputError(errnoValue, path, std::string(what) + "; not written");
}

// Connects to a Unix socket, as the nearest thing to opening it.
int ConnectSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

OutputError::OutputError(int e, const std::string& path, const std::string& what)
    : PlatformError(e == ENOENT ? err::kPathNotFound : CodeForErrno(e), path + ": " + what),
      errno_(e) {}

std::string TemporaryPrefix(const std::string& path) { return path + ".tmp"; }

int RemoveTemporariesBeside(const std::string& path) {
  const std::string folder = FolderOf(path);
  const size_t slash = path.rfind('/');
  const std::string prefix =
      TemporaryPrefix(slash == std::string::npos ? path : path.substr(slash + 1));
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return 0;
  std::vector<std::string> doomed;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() != prefix.size() + kRandomLetters ||
        name.compare(0, prefix.size(), prefix) != 0)
      continue;
    if (std::all_of(name.begin() + long(prefix.size()), name.end(),
                    [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
      doomed.push_back(folder + "/" + name);
  }
  ::closedir(d);
  int removed = 0;
  for (const std::string& p : doomed) removed += ::unlink(p.c_str()) == 0;
  return removed;
}

int CreateTemporaryIn(const std::string& dir, const TemporaryName& name, std::string& temp,
                      int flags, mode_t mode) {
  const int letters = std::max(1, std::min(name.letters, 64));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char random[64];
    RandomLetters(random, letters);
    temp = dir + "/" + name.prefix + std::string(random, size_t(letters)) + name.suffix;
    const int fd = ::open(temp.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  const int e = errno;
  temp.clear();
  errno = e;
  return -1;
}

int CreateTemporaryBeside(const std::string& path, std::string& temp, int flags, mode_t mode) {
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return CreateTemporaryIn(FolderOf(path), {TemporaryPrefix(base), "", kRandomLetters}, temp, flags,
                           mode);
}

OutputFile::OutputFile(const std::string& path, const Options& options)
    : path_(path), durable_(options.durable) {
  // A name that turns from one kind of file into another while it is
  // looked at is looked at again.
  for (int attempt = 0;; ++attempt) {
    Open(options);
    if (fd_ >= 0 || attempt == 3) break;
  }
  if (fd_ < 0) Fail(EAGAIN);
}

OutputFile::~OutputFile() {
  // Not committed: an appended file is cut back to what it held.
  // (A cut that fails leaves the job's bytes; a destructor can do no more.)
  if (fd_ >= 0 && way_ == Way::kAppend && ::ftruncate(fd_, keptLength_) != 0) {
  }
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::Fail(int e) {
  throw OutputError(e, target_.empty() ? path_ : target_, std::strerror(e));
}

// Looks at the name (following links unless it is the program's own) and
// opens what it leads to; leaves fd_ at -1 when it changed kind meanwhile.
void OutputFile::Open(const Options& options) {
  std::string p = path_;
  for (int hops = 0;; ++hops) {
    if (const int fd = DescriptorOf(p); fd >= 0 && !options.ownName) {
      target_ = p;
      way_ = Way::kDirect;
      fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (fd_ < 0) Fail(errno);
      return;
    }
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        target_ = p;
        Fail(errno);
      }
      st.st_mode = 0;  // nothing there: a new file
    }
    if (S_ISLNK(st.st_mode) && !options.ownName) {
      target_ = p;
      if (hops == kMaxLinks) Fail(ELOOP);
      // A link under /proc stands for an open file of a process, which only
      // opening it reaches: opened as `cat > PATH` opens it.
      if (p.compare(0, 6, "/proc/") == 0) {
        way_ = Way::kDirect;
        fd_ = ::open(p.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_TRUNC);
        if (fd_ < 0) Fail(errno);
        return;
      }
      char link[4096];
      const ssize_t n = ::readlink(p.c_str(), link, sizeof link);
      if (n < 0) Fail(errno);
      if (n == static_cast<ssize_t>(sizeof link)) Fail(ENAMETOOLONG);
      const std::string to(link, static_cast<size_t>(n));
      p = to[0] == '/' ? to : FolderOf(p) + "/" + to;
      continue;
    }
    target_ = p;
    if (S_ISDIR(st.st_mode)) Refuse(p, EISDIR, "a directory");
    if (S_ISBLK(st.st_mode)) Refuse(p, ENOTSUP, "a block device");
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)) {
      way_ = Way::kDirect;
      const int nonBlocking = options.nonBlocking ? O_NONBLOCK : 0;
      fd_ = S_ISSOCK(st.st_mode)
                ? ConnectSocket(p)
                : ::open(p.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | nonBlocking);
      if (fd_ < 0) Fail(errno);
      if (S_ISSOCK(st.st_mode) && nonBlocking)
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
      struct stat now;
      if (!S_ISSOCK(st.st_mode) && ::fstat(fd_, &now) == 0 && !S_ISFIFO(now.st_mode) &&
          !S_ISCHR(now.st_mode)) {
        // Opened without truncating, so a file put there meanwhile is not
        // written through: looked at again.
        ::close(fd_);
        fd_ = -1;
      }
      return;
    }
    // A regular file that takes what is written after what it holds: written
    // in place, and cut back to its length if the output is not committed,
    // so that it holds the output whole or not at all without a copy of it.
    if (options.append && S_ISREG(st.st_mode) && !options.ownName) {
      way_ = Way::kAppend;
      fd_ = ::open(p.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
      if (fd_ < 0) Fail(errno);
      struct stat now;
      if (::fstat(fd_, &now) != 0 || !S_ISREG(now.st_mode)) {
        // Something else was put there meanwhile: looked at again.
        ::close(fd_);
        fd_ = -1;
        return;
      }
      keptLength_ = now.st_size;
      return;
    }
    // A regular file, a new name, or the program's own name whatever it
    // holds.
    way_ = Way::kReplace;
    if (S_ISREG(st.st_mode)) {
      keepMode_ = true;
      mode_ = st.st_mode & 07777;
      keepOwner_ = true;
      uid_ = st.st_uid;
      gid_ = st.st_gid;
    } else if (options.newFileMode) {
      keepMode_ = true;
      mode_ = *options.newFileMode & 07777;
    }
    const mode_t created = keepMode_ ? 0600 : 0666;
    fd_ = options.temporary
              ? CreateTemporaryIn(FolderOf(p), *options.temporary, temp_, O_WRONLY, created)
              : CreateTemporaryBeside(p, temp_, O_WRONLY, created);
    if (fd_ < 0) Fail(errno);
    return;
  }
}

void OutputFile::Write(std::string_view bytes) {
  if (fd_ < 0) Fail(EBADF);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) Fail(w == 0 ? ENOSPC : errno);
    done += static_cast<size_t>(w);
  }
}

void OutputFile::Commit() {
  if (fd_ < 0) Fail(EBADF);
  if (way_ == Way::kReplace && !published_) {
    Publish();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) Fail(errno);
    return;
  }
  int e = 0;
  if (way_ != Way::kDirect && durable_ && ::fsync(fd_) != 0) e = errno;
  // The sync's failure is the one reported; a cut that fails too adds nothing.
  if (e != 0 && way_ == Way::kAppend && ::ftruncate(fd_, keptLength_) != 0) {
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR && e == 0) e = errno;
  if (e != 0) Fail(e);
}

void OutputFile::Publish() {
  if (fd_ < 0) Fail(EBADF);
  if (way_ != Way::kReplace || published_) return;
  int e = 0;
  if (durable_ && ::fsync(fd_) != 0) e = errno;
  // The owner first: changing it may clear the mode's set-id bits.
  if (e == 0 && keepOwner_) {
    if (::fchown(fd_, uid_, gid_) != 0 && errno != EPERM) e = errno;
  }
  if (e == 0 && keepMode_ && ::fchmod(fd_, mode_) != 0) e = errno;
  if (e == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) e = errno;
  if (e != 0) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
    temp_.clear();
    Fail(e);
  }
  temp_.clear();
  published_ = true;
  if (!durable_) return;
  const int dir = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void WriteWholeFile(const std::string& path, std::string_view bytes,
                    const OutputFile::Options& options) {
  OutputFile out(path, options);
  out.Write(bytes);
  out.Commit();
}

}  // namespace vellora
