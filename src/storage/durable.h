// Making file changes durable: syncing a file's data and a directory's
// entries, for the journal and the switch of the index set.
#pragma once

#include <string>

namespace vellora::storage {

// Syncs the data of the file at `path`; false when it cannot be opened or
// synced (a missing file included).
bool SyncFile(const std::string& path);
// Syncs the directory holding `path`, so that a creation, rename or removal
// of that name is on disk.
bool SyncDirectoryOf(const std::string& path);

}  // namespace vellora::storage
