// Snapshots of a catalog: every file of it, with the settings file, in one
// dated tar file (plain ustar) whose last member, MANIFEST, lists each file
// with its size and CRC-32, or as absent; and putting a snapshot back.
#pragma once

#include <string>
#include <vector>

#include "toolbox/toolbox.h"

namespace vellora::toolbox {

// The files a snapshot of the catalog holds, as the programs name them:
// the settings file, the data file and its companions, the control file
// and the three index files. Files that may be missing are still named, so
// the manifest records them as absent and a restore removes them.
std::vector<std::string> SnapshotFileNames(const Catalog& cat);

// The BACKUP folder in the directory of the catalog's data file.
std::string DefaultBackupDirectory(const Catalog& cat);

struct SnapshotReport {
  bool ok = false;
  std::string error;                       // what went wrong when !ok
  std::string path;                        // the snapshot written
  std::vector<std::string> saved, absent;  // file names
  uint64_t bytes = 0;                      // of the files saved
};

// Writes NAME-YYYYMMDD-HHMMSS.TAR (local time) into `dir`, or into the
// default folder when `dir` is empty, creating the folder when missing.
// The snapshot is written to a temporary (NAME-SNAPSHOT-XXXXXX.TMP), synced
// and renamed, so a snapshot under its final name is always whole; it takes
// the mode of the catalog's data file. `progress` counts bytes.
SnapshotReport BackupCatalog(const Catalog& cat, const std::string& dir,
                             const Progress& progress = {});

struct RestoreReport {
  bool ok = false;
  bool damaged = false;  // the snapshot was refused as not whole
  std::string error;
  std::string catalogFileName;  // the catalog the snapshot holds
  std::string savedAs;          // the snapshot of the files replaced
  std::vector<std::string> restored, removed;
};

// Checks that the snapshot is whole (every member of the manifest present,
// of its size and CRC, nothing else in it) before anything is written,
// saves the files it replaces as a snapshot in the default folder of the
// catalog it holds while it writes each member to a synced temporary
// beside the file it replaces (taking that file's mode, or the data
// file's), and once both are done switches them in, with the removal of
// the files the manifest records as absent, by one marker
// (storage/restore_set.h): all or nothing, also when the program is
// stopped. The caller holds the current catalog's lock; a snapshot of
// another catalog takes that one's as well. `progress` counts bytes of the
// snapshot read, which is read twice.
RestoreReport RestoreSnapshot(const PathResolver& paths, const std::string& snapshot,
                              const Progress& progress = {});

// The import's step before it writes, where asked: a snapshot of the current
// catalog into its default folder. False, with the message, when it could
// not be written.
bool BackupBeforeImport(const PathResolver& paths, std::string& message);

// Removes the temporaries that snapshots of the catalog being written into
// its default folder left when they were stopped.
void SweepSnapshotTemporaries(const Catalog& cat);

// Snapshots of the catalog in its default folder, newest first (paths).
std::vector<std::string> ListSnapshots(const Catalog& cat);

}  // namespace vellora::toolbox
