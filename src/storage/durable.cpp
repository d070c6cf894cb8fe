// Syncing files and directories.
#include "storage/durable.h"

#include <fcntl.h>
#include <unistd.h>

namespace vellora::storage {

namespace {

// Opens a path just long enough to call fsync on it and reports the outcome as a bool. SyncFile
// passes the file itself, while SyncDirectoryOf first reduces the path to its directory.
bool SyncOpened(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool SyncFile(const std::string& path) { return SyncOpened(path, O_RDONLY); }

bool SyncDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
  const std::string dir = slash == std::string::npos ? std::string(".")
                          : slash == 0               ? std::string("/")
                                                     : path.substr(0, slash);
  return SyncOpened(dir, O_RDONLY | O_DIRECTORY);
}

}  // namespace vellora::storage
