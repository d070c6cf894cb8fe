// The command line of the functions that read the catalog and report on
// it: CSV export, the web page, duplicates and statistics.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace vellora::toolbox {

// Each returns the exit status. ExportCommand writes the current catalog to
// `file` ("-" for standard output): 0, or 1 when the catalog has problems or
// the file cannot be written. DuplicatesCommand writes the report to `file`
// (empty: the default name in the catalog's directory; "-": standard
// output). StatsCommand writes the figures to standard output.
// With `forSpreadsheet` formula-like cells are guarded (AppendCsvField).
int ExportCommand(const PathResolver& paths, const std::string& file, bool withDeleted,
                  bool forSpreadsheet = false);
// ExportHtmlCommand writes the page of the catalogs whose data files are
// named (none: the current one) in the same way.
int ExportHtmlCommand(const PathResolver& paths, const std::string& file, bool withDeleted,
                      const std::vector<std::string>& catalogFileNames);
int DuplicatesCommand(const PathResolver& paths, const std::string& file);
int StatsCommand(const PathResolver& paths, bool csv);

// Their --help texts.
extern const char* const kExportHelp;
extern const char* const kExportHtmlHelp;
extern const char* const kDuplicatesHelp;
extern const char* const kStatsHelp;

}  // namespace vellora::toolbox
