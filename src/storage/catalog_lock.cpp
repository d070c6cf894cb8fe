// The catalog lock.
#include "storage/catalog_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"

namespace vellora::storage {

std::string LockFileName(const CatalogNames& names) { return names.catalogName + ".LCK"; }

std::string CatalogInUseText(const CatalogNames& names) {
  return "THE CATALOG " + names.catalogName + " IS IN USE BY ANOTHER PROGRAM.";
}

bool CatalogLock::Acquire(const PathResolver& paths, const CatalogNames& names) {
  std::string path = paths.Resolve(LockFileName(names));
  if (held() && path == path_) return true;
  Release();
  // The lock file's name is the catalog's: a link found there is not
  // followed (it could make a file anywhere) but taken away.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0)
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  int error = errno;
  const bool writable = fd >= 0;
  // A catalog on a read-only disk can still be locked through an existing
  // lock file; without one, the disk's refusal is what to report.
  if (fd < 0 && (error == EACCES || error == EROFS)) {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) error = errno;
  }
  if (fd < 0) RaiseErrno(error, path, error == ENOENT);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return false;
  }
  // Any other failure means the file system keeps no such locks (some
  // network mounts); the catalog is used as it was before locks existed.
  fd_ = fd;
  writable_ = writable;
  path_ = std::move(path);
  return true;
}

bool CatalogLock::AcquireForReading(const PathResolver& paths, const CatalogNames& names) {
  try {
    return Acquire(paths, names);
  } catch (const PlatformError& e) {
    if (e.code() != err::kWriteProtected) throw;
    return true;
  }
}

void CatalogLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);  // closing the only descriptor drops the flock
  fd_ = -1;
  writable_ = false;
  path_.clear();
}

}  // namespace vellora::storage
