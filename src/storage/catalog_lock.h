// One program per catalog: an advisory lock (flock) on NAME.LCK beside the
// catalog's data file, held while a program has the catalog open.
#pragma once

#include <string>

#include "platform/files.h"
#include "storage/catalog_files.h"

namespace vellora::storage {

// "MUSIC.LCK" for the catalog MUSIC (a drive letter stays in front).
std::string LockFileName(const CatalogNames& names);
// What both programs show when the catalog is in use by another program.
std::string CatalogInUseText(const CatalogNames& names);

class CatalogLock {
 public:
  CatalogLock() = default;
  ~CatalogLock() { Release(); }
  CatalogLock(const CatalogLock&) = delete;
  CatalogLock& operator=(const CatalogLock&) = delete;

  // Takes the lock of the catalog `names`; false when another program (or
  // another CatalogLock) holds it, and then nothing is held. A lock already
  // held on this catalog is kept; one on another catalog is given up first.
  // Raises the file code when the lock file cannot be opened or made.
  bool Acquire(const PathResolver& paths, const CatalogNames& names);
  // The same for a function that only reads: where the lock file can be
  // neither made nor opened for want of the right to write (a read-only
  // medium, a folder this user may not write in), true without a lock, as
  // no other program can change the catalog there either.
  bool AcquireForReading(const PathResolver& paths, const CatalogNames& names);
  void Release();
  bool held() const { return fd_ >= 0; }
  // Whether the lock file could be opened for writing: the catalog's folder
  // takes changes (false on a read-only medium, or with no lock held).
  bool writable() const { return writable_; }

 private:
  int fd_ = -1;
  bool writable_ = false;
  std::string path_;
};

}  // namespace vellora::storage
