// An import all or nothing: what it is about to change in the catalog's
// record files is written and synced beside the catalog before its first
// write, and removed once it is done, so that an import stopped half-way
// (killed, out of disk, a write that failed) is undone by whoever opens the
// catalog next, and by the import itself when a write fails. Its index
// keys change only through the key journal (storage/journal.h) or through
// the index set's switch, which then commits the import (index_set.h).
//
// NAME.IMP (NAME the catalog's name, e.g. MUSIC.IMP), little-endian:
//
//   OFFSET SIZE CONTENT
//   0      4    "IMP1"
//   4      4    number of files n (1 to 16)
//   8      ...  n files, each:
//                 1  which: 0 data file, 1 second, 2 third data file,
//                    3 control file, 4 settings file, 5 another file the
//                    import appends to (the loans file), its name following:
//                    2 bytes of length and the name as the programs name it
//                 1  1 when the file existed, else 0
//                 8  its length before the import
//                 8  keep: the import writes nothing below it except the
//                    regions' bytes
//                 4  number of regions m
//                 m regions, each: 8 offset, 4 size, then `size` bytes as
//                 they were before the import
//   ...    4    FNV-1a hash of every byte before it
//
// Undone, each file is cut back to `keep`, grown again with zero bytes to
// its old length, and given back the regions' bytes (every byte from `keep`
// on that no region holds was zero); a file that did not exist is removed.
// The data file's regions are the former newest entry's record (its next
// link changes) and the records from the first entry written on that held
// anything; the control file's are records 1 and 5 (count and newest
// entry). The file is written whole under another name and renamed, so it
// is never found cut short; undoing twice does what undoing once does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "storage/catalog_files.h"

namespace vellora::storage {

// NAME.IMP beside the data file (on its drive when it has one).
std::string ImportIntentFileName(const CatalogNames& names);

// What an import writes: entries from `firstEntry` on, linked after the
// newest entry control record 5 names, at the catalog's level; the settings
// file too when it makes it (a new catalog in a new folder); and the files
// it appends to (named as the programs name files).
struct ImportPlan {
  int levelCode = 0;
  uint32_t firstEntry = 1;
  bool makesSettings = false;
  std::vector<std::string> appendsTo;
};

// Records the intent and syncs it. Raises PlatformError (nothing changed),
// also when the intent of an earlier import is still there.
void RecordImportIntent(const PathResolver& paths, const CatalogNames& names,
                        const ImportPlan& plan);

// The import stands: the files it wrote are synced and the intent removed.
// Raises PlatformError, leaving the intent for an undo.
void CommitImport(const PathResolver& paths, const CatalogNames& names, const ImportPlan& plan);

bool ImportIntentExists(const PathResolver& paths, const CatalogNames& names);

// Undoes the import the intent names, if there is one: every file as it
// was, then the intent removed. Returns 0 (also with no intent) or the
// errno of the step that failed; the intent then stays for another try.
// A damaged intent (one whose hash does not match) is reported as EBADMSG
// and kept.
int UndoImport(const PathResolver& paths, const CatalogNames& names);

}  // namespace vellora::storage
