// The switch of a restore's set of files, and its roll-forward.
#include "storage/restore_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <sstream>

#include "platform/error.h"
#include "platform/output_file.h"
#include "storage/codec.h"
#include "storage/durable.h"
#include "storage/layout.h"

namespace vellora::storage {

namespace {

constexpr const char* kMarkerHeader = "VELLORA RESTORE 1";
constexpr const char* kTemporaryEnd = ".TMP";
constexpr size_t kRandomLetters = 6;
constexpr size_t kMaxMarker = 1 << 16;

std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".")
         : slash == 0               ? std::string("/")
                                    : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsSettings(const std::string& name) { return name == kSettingsFileName; }

std::string MarkerText(const RestoreSet& set) {
  std::string text = std::string(kMarkerHeader) + "\n";
  for (const std::string& m : set.markers) text += "MARKER " + m + "\n";
  for (const RestoreSet::Put& p : set.put)
    text += "PUT " + BaseName(p.temporary) + " " + p.name + "\n";
  for (const std::string& r : set.remove) text += "REMOVE " + r + "\n";
  return text;
}

// Reads a marker back; false when it is not one (damaged, cut short).
bool ParseMarker(const PathResolver& paths, const std::string& text, RestoreSet& set) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMarkerHeader) return false;
  bool ended = !text.empty() && text.back() == '\n';
  while (std::getline(in, line)) {
    if (line.rfind("MARKER ", 0) == 0) {
      set.markers.push_back(line.substr(7));
    } else if (line.rfind("PUT ", 0) == 0) {
      const size_t blank = line.find(' ', 4);
      if (blank == std::string::npos || blank == 4 || blank + 1 >= line.size()) return false;
      const std::string name = line.substr(blank + 1), base = line.substr(4, blank - 4);
      if (base.find('/') != std::string::npos) return false;
      set.put.push_back({name, DirName(paths.Resolve(name)) + "/" + base});
    } else if (line.rfind("REMOVE ", 0) == 0) {
      set.remove.push_back(line.substr(7));
    } else {
      return false;
    }
  }
  return ended && !set.markers.empty();
}

// Writes one marker, synced; 0 or errno. Whole or not at all, written
// beside and renamed, never through a link found at its name.
int WriteMarker(const std::string& path, const std::string& text) {
  OutputFile::Options own;
  own.ownName = true;
  try {
    WriteWholeFile(path, text, own);
  } catch (const OutputError& e) {
    return e.sysErrno();
  }
  return 0;
}

// The folders of paths, each once, for one sync apiece.
std::set<std::string> FoldersOf(const std::vector<std::string>& paths) {
  std::set<std::string> out;
  for (const std::string& p : paths) out.insert(DirName(p));
  return out;
}

int SyncFolders(const std::set<std::string>& folders) {
  for (const std::string& dir : folders)
    if (!SyncDirectoryOf(dir + "/.")) return errno ? errno : EIO;
  return 0;
}

// Renames every temporary still there over its file, removes the files
// named for removal, then the markers. Every step may have been done
// before a stop, so each is done only when still to do.
int RollForward(const PathResolver& paths, const RestoreSet& set, bool& settingsChanged) {
  std::vector<std::string> touched;
  for (const RestoreSet::Put& p : set.put) {
    const std::string target = paths.Resolve(p.name);
    touched.push_back(target);
    if (!Exists(p.temporary)) continue;  // renamed before the stop
    if (::rename(p.temporary.c_str(), target.c_str()) != 0) return errno;
    settingsChanged = settingsChanged || IsSettings(p.name);
  }
  for (const std::string& name : set.remove) {
    const std::string target = paths.Resolve(name);
    touched.push_back(target);
    if (::unlink(target.c_str()) == 0)
      settingsChanged = settingsChanged || IsSettings(name);
    else if (errno != ENOENT)
      return errno;
  }
  if (int e = SyncFolders(FoldersOf(touched)); e != 0) return e;
  // The markers go last, unsynced: should their removal be lost, the next
  // start does the roll-forward again, which then finds nothing to do.
  for (const std::string& m : set.markers)
    if (::unlink(paths.Resolve(m).c_str()) != 0 && errno != ENOENT) return errno;
  return 0;
}

// The folders that hold the catalog's files, where its restores place
// their temporaries.
std::set<std::string> CatalogFolders(const PathResolver& paths, const CatalogNames& n) {
  std::vector<std::string> names = {std::string(kSettingsFileName), n.catalogFileName,
                                    n.advancedFileName, n.professionalFileName, n.controlFileName};
  if (auto idx = IndexFileNames(n.catalogFileName))
    names.insert(names.end(), idx->begin(), idx->end());
  std::vector<std::string> resolved;
  for (const std::string& name : names) {
    try {
      resolved.push_back(paths.Resolve(name));
    } catch (const PlatformError&) {
      // a drive that is not there holds no temporary
    }
  }
  return FoldersOf(resolved);
}

}  // namespace

Temporary MakeTemporary(const std::string& dir, const std::string& prefix, mode_t mode) {
  Temporary t;
  t.fd.reset(
      CreateTemporaryIn(dir, {prefix, kTemporaryEnd, int(kRandomLetters)}, t.path, O_RDWR, mode));
  if (!t.fd) RaiseErrno(errno, dir + "/" + prefix + "..." + kTemporaryEnd);
  return t;
}

std::string CatalogStem(const CatalogNames& names) {
  std::string name = names.catalogName;
  if (name.size() >= 2 && name[1] == ':') name = name.substr(2);
  return UpperName(name);
}

std::string RestorePrefix(const CatalogNames& current) {
  return CatalogStem(current) + "-RESTORE-";
}

std::string RestoreMarkerName(const CatalogNames& names) { return names.catalogName + ".RST"; }

bool IsRestoreTemporary(const CatalogNames& names, const std::string& fileName) {
  const std::string prefix = RestorePrefix(names);
  const size_t end = std::char_traits<char>::length(kTemporaryEnd);
  if (fileName.size() != prefix.size() + kRandomLetters + end) return false;
  if (fileName.compare(0, prefix.size(), prefix) != 0) return false;
  if (fileName.compare(fileName.size() - end, end, kTemporaryEnd) != 0) return false;
  return std::all_of(fileName.begin() + static_cast<long>(prefix.size()),
                     fileName.end() - static_cast<long>(end),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

std::vector<std::string> RestoreMarkers(const CatalogNames& current, const CatalogNames& held) {
  std::vector<std::string> out = {RestoreMarkerName(current)};
  if (RestoreMarkerName(held) != out[0]) out.push_back(RestoreMarkerName(held));
  return out;
}

int SwitchRestore(const PathResolver& paths, const RestoreSet& set, bool& committed) {
  committed = false;
  std::vector<std::string> temporaries;
  for (const RestoreSet::Put& p : set.put) temporaries.push_back(p.temporary);
  if (int e = SyncFolders(FoldersOf(temporaries)); e != 0) return e;
  const std::string text = MarkerText(set);
  std::vector<std::string> markers;
  for (const std::string& m : set.markers) markers.push_back(paths.Resolve(m));
  int e = 0;
  std::vector<std::string> written;  // only these are removed on a failure
  for (const std::string& m : markers) {
    if (e == 0) e = WriteMarker(m, text);
    if (e == 0) written.push_back(m);
  }
  if (e == 0) e = SyncFolders(FoldersOf(markers));
  if (e != 0) {
    for (const std::string& m : written) ::unlink(m.c_str());
    return e;
  }
  // From here on the new set stands: a stop is rolled forward.
  committed = true;
  bool settingsChanged = false;
  return RollForward(paths, set, settingsChanged);
}

bool SettleRestore(const PathResolver& paths, const CatalogNames& names) {
  std::string marker;
  try {
    marker = paths.Resolve(RestoreMarkerName(names));
  } catch (const PlatformError&) {
    return false;
  }
  // A marker stopped before it was renamed to its name committed nothing.
  RemoveTemporariesBeside(marker);
  UniqueFd fd(::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  // A link at the marker's name was put there by no restore: it goes.
  if (!fd && errno == ELOOP && ::unlink(marker.c_str()) == 0) errno = ENOENT;
  if (!fd && errno != ENOENT) return false;  // a marker there that cannot be read
  if (fd) {
    std::string text;
    char block[4096];
    for (ssize_t got; (got = ::read(fd.get(), block, sizeof block)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 || text.size() + static_cast<size_t>(got) > kMaxMarker) return false;
      text.append(block, static_cast<size_t>(got));
    }
    fd.reset();
    RestoreSet set;
    bool settingsChanged = false;
    try {
      if (!ParseMarker(paths, text, set)) return false;
      RollForward(paths, set, settingsChanged);
    } catch (const PlatformError&) {
      return false;  // a name on a drive not there: left for later
    }
    return settingsChanged;
  }
  // No marker: what a restore left that never committed goes.
  for (const std::string& dir : CatalogFolders(paths, names)) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    std::vector<std::string> doomed;
    while (const dirent* e = ::readdir(d))
      if (IsRestoreTemporary(names, e->d_name)) doomed.push_back(dir + "/" + e->d_name);
    ::closedir(d);
    for (const std::string& p : doomed) ::unlink(p.c_str());
    if (!doomed.empty()) SyncDirectoryOf(dir + "/.");
  }
  return false;
}

}  // namespace vellora::storage
