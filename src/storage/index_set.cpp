// The switch of the index set, and the recovery a program does when it
// opens a catalog.
#include "storage/index_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/background_close.h"
#include "platform/error.h"
#include "platform/output_file.h"
#include "storage/durable.h"
#include "storage/import_intent.h"
#include "storage/journal.h"
#include "storage/layout.h"
#include "storage/ndx.h"
#include "storage/restore_set.h"

namespace vellora::storage {

namespace {

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".")
         : slash == 0               ? std::string("/")
                                    : path.substr(0, slash);
}

// NAMEX01.NDX -> NAMEX01.<ext>
std::string WithExtension(const std::string& path, const char* ext) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  const bool has = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has ? path.substr(0, dot) : path) + "." + ext;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Only a regular file at its name was written by a program: anything else
// there (a link someone planted) is never acted on.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Removes the files of the directory that a stopped write of one of the
// set's files left: NAMEX01.NDX.tmp..., NAMEX01.NEW(.tmp...), NAMEX01.RUN
// (.tmp...), and those of the marker and of an import's intent, written
// beside their names before they were renamed to them (NAME.SET.tmp...,
// NAME.IMP.tmp...).
void SweepTemporaries(const IndexSet& set) {
  const std::string dir = DirName(set.files[0]);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> doomed;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (StartsWith(name, BaseName(TemporaryPrefix(set.marker))) ||
        StartsWith(name, BaseName(TemporaryPrefix(set.importIntent)))) {
      doomed.push_back(dir + "/" + name);
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      const std::string file = BaseName(set.files[k]), temp = BaseName(set.temporaries[k]);
      const std::string run = BaseName(WithExtension(set.files[k], "RUN"));
      if (StartsWith(name, BaseName(TemporaryPrefix(file))) || name == temp ||
          StartsWith(name, BaseName(TemporaryPrefix(temp))) || name == run ||
          StartsWith(name, BaseName(TemporaryPrefix(run))))
        doomed.push_back(dir + "/" + name);
    }
  }
  ::closedir(d);
  for (const std::string& p : doomed) ::unlink(p.c_str());
  if (!doomed.empty()) SyncDirectoryOf(set.files[0]);
}

std::string CommitLine(const IndexSet& set) { return "commits " + BaseName(set.importIntent); }

// Whether the marker says the switch commits an import.
bool MarkerCommitsImport(const IndexSet& set) {
  const int fd = ::open(set.marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n <= 0) return false;
  return std::string(text, static_cast<size_t>(n)).find("\n" + CommitLine(set) + "\n") !=
         std::string::npos;
}

// Renames every temporary still there over its file, removes the import
// intent the marker names, and removes the marker.
// The files replaced are held open across the renames and let go of in the
// background: giving a large file's blocks back is slow on some file systems.
int RollForward(const IndexSet& set) {
  const bool commits = set.commitsImport || MarkerCommitsImport(set);
  std::vector<int> replaced;
  struct Closing {
    std::vector<int>& fds;
    ~Closing() { CloseInBackground(fds); }
  } closing{replaced};
  for (int k = 0; k < 3; ++k) {
    if (!IsRegularFile(set.temporaries[k])) continue;  // renamed before the stop
    replaced.push_back(::open(set.files[k].c_str(), O_RDONLY | O_CLOEXEC));
    if (::rename(set.temporaries[k].c_str(), set.files[k].c_str()) != 0) return errno;
  }
  if (!SyncDirectoryOf(set.files[0])) return errno;
  if (commits && !set.importIntent.empty()) {
    if (::unlink(set.importIntent.c_str()) != 0 && errno != ENOENT) return errno;
    if (!SyncDirectoryOf(set.importIntent)) return errno;
  }
  if (::unlink(set.marker.c_str()) != 0 && errno != ENOENT) return errno;
  SyncDirectoryOf(set.marker);
  return 0;
}

int WriteMarker(const IndexSet& set) {
  std::string text;
  for (int k = 0; k < 3; ++k)
    text += BaseName(set.temporaries[k]) + " " + BaseName(set.files[k]) + "\n";
  if (set.commitsImport) text += CommitLine(set) + "\n";
  // Whole or not at all: written beside and renamed, never through a link
  // found at its name.
  OutputFile::Options own;
  own.ownName = true;
  try {
    WriteWholeFile(set.marker, text, own);
  } catch (const OutputError& e) {
    return e.sysErrno();
  }
  return 0;
}

// Gives a new index file the mode of the one it replaces (or of the data
// file) and syncs it.
int Seal(const std::string& temporary, const std::string& file, const std::string& dataFile) {
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int e = 0;
  if ((::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ||
      (::stat(dataFile.c_str(), &st) == 0 && S_ISREG(st.st_mode))) {
    if (::fchmod(fd, st.st_mode & 07777) != 0) e = errno;
  }
  if (e == 0 && ::fsync(fd) != 0) e = errno ? errno : EIO;
  ::close(fd);
  return e;
}

}  // namespace

std::optional<IndexSet> IndexSetOf(const PathResolver& paths, const CatalogNames& names) {
  auto indexNames = IndexFileNames(names.catalogFileName);
  if (!indexNames) return std::nullopt;
  IndexSet set;
  try {
    for (int k = 0; k < 3; ++k) {
      set.files[k] = paths.Resolve((*indexNames)[k]);
      set.temporaries[k] = paths.Resolve(WithExtension((*indexNames)[k], "NEW"));
    }
    set.marker = paths.Resolve(names.catalogName + ".SET");
    set.dataFile = paths.Resolve(names.catalogFileName);
    set.importIntent = paths.Resolve(ImportIntentFileName(names));
  } catch (const PlatformError&) {
    return std::nullopt;  // a drive that is not there holds no index
  }
  return set;
}

void SettleIndexSet(const PathResolver& paths, const CatalogNames& names) {
  auto set = IndexSetOf(paths, names);
  if (!set) return;
  if (IsRegularFile(set->marker)) {
    if (RollForward(*set) != 0) return;
  } else if (Exists(set->marker)) {
    ::unlink(set->marker.c_str());  // no marker of ours
  }
  SweepTemporaries(*set);
}

int SwitchIndexSet(const IndexSet& set) {
  int e = 0;
  for (int k = 0; k < 3 && e == 0; ++k) e = Seal(set.temporaries[k], set.files[k], set.dataFile);
  if (e == 0 && !SyncDirectoryOf(set.temporaries[0])) e = errno ? errno : EIO;
  if (e == 0) e = WriteMarker(set);
  if (e != 0) {
    DiscardTemporaries(set);
    return e;
  }
  // From here on the new set stands: a stop is rolled forward.
  return RollForward(set);
}

void DiscardTemporaries(const IndexSet& set) {
  for (const std::string& t : set.temporaries) ::unlink(t.c_str());
}

void SettleCatalog(const PathResolver& paths, const CatalogNames& names) {
  SettleIndexSet(paths, names);
  UndoImport(paths, names);
}

FailedImport EndFailedImport(const PathResolver& paths, const CatalogNames& names) {
  SettleIndexSet(paths, names);
  const bool committed = !ImportIntentExists(paths, names);
  RecoverCatalog(paths, names);
  if (committed) return FailedImport::kCommitted;
  return ImportIntentExists(paths, names) ? FailedImport::kPending : FailedImport::kUndone;
}

int16_t RecoverCatalog(const PathResolver& paths, const CatalogNames& names) {
  SettleRestore(paths, names);
  SettleCatalog(paths, names);
  auto set = IndexSetOf(paths, names);
  if (!set || !JournalExists(paths, names)) return 0;
  ndx::Kit kit;
  std::array<int16_t, 3> handles{};
  int16_t r = 0;
  for (int k = 0; k < 3 && r == 0; ++k)
    kit.OpenIndex(handles[k], r, set->files[k], 0, 0, 0, 0, 0, ndx::kOpenExisting);
  if (r == 0) {
    const std::string dataPath = paths.Resolve(names.catalogFileName);
    const int fd = ::open(dataPath.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing data file reads as zero bytes, as it does to the catalog;
    // one that cannot be read leaves the journal for later.
    if (fd < 0 && errno != ENOENT) return ndx::kIoError;
    std::array<uint8_t, catalog::kRecordLength> rec{};
    try {
      r = FinishJournal(paths, names, kit, handles, [&](uint32_t n) {
        rec.fill(0);
        if (fd >= 0 && ::pread(fd, rec.data(), rec.size(),
                               static_cast<off_t>(n - 1) * catalog::kRecordLength) < 0)
          throw std::system_error(errno, std::generic_category(), dataPath);
        return std::span<const uint8_t>(rec);
      });
    } catch (const std::system_error&) {
      r = ndx::kIoError;
    }
    if (fd >= 0) ::close(fd);
  }
  for (int16_t& h : handles) {
    int16_t ignored = 0;
    if (h != 0) kit.CloseIndex(h, ignored);
  }
  return r;
}

}  // namespace vellora::storage
