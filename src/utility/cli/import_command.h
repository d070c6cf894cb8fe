// The import's command line: --import-csv FILE with --dry-run, --skip-bad
// and --backup-first.
#pragma once

#include <string>

#include "platform/files.h"
#include "toolbox/import.h"

namespace vellora::toolbox {

struct ImportCommandLine {
  bool given = false;  // --import-csv
  std::string file;
  ImportOptions options;
  bool backupFirst = false;
};

// Imports the file into the current catalog under its lock; returns the
// exit status: 0 done, 1 rows refused or the import failed. `backup` is
// taken first when the line asks for it.
int ImportCommand(const PathResolver& paths, const ImportCommandLine& c, const BackupStep& backup);
extern const char* const kImportHelp;

}  // namespace vellora::toolbox
