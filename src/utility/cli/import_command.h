// The import's command line: --import FILE (or --import-csv FILE, read as
// CSV) with --map, --tracks, --delimiter, --level, --keep-numbers,
// --dry-run, --skip-bad and --backup-first.
#pragma once

#include <string>

#include "platform/files.h"
#include "toolbox/import.h"

namespace vellora::toolbox {

struct ImportCommandLine {
  bool given = false;  // --import or --import-csv
  std::string file;
  ImportOptions options;
  bool backupFirst = false;
};

// The values of --delimiter and --level; false with `error` for others.
bool TakeDelimiter(const std::string& value, ImportOptions& o, std::string& error);
bool TakeLevel(const std::string& value, ImportOptions& o, std::string& error);
// One --map COLUMN=FIELD more; false with `error` for an unknown field, or
// a column or field mapped twice.
bool TakeColumnMap(const std::string& value, ImportOptions& o, std::string& error);

// Imports the file into the current catalog under its lock; returns the
// exit status: 0 done, 1 records refused or the import failed. `backup` is
// taken first when the line asks for it.
int ImportCommand(const PathResolver& paths, const ImportCommandLine& c, const BackupStep& backup);
extern const char* const kImportHelp;
// The help of --import-csv: the same, under its own usage line.
std::string ImportCsvHelp();

}  // namespace vellora::toolbox
