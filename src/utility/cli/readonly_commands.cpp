// Options of the read-only functions of the utilities program.
#include "utility/cli/readonly_commands.h"

#include "toolbox/duplicates.h"
#include "toolbox/export.h"
#include "toolbox/stats.h"

namespace vellora::toolbox {

using Kind = ReadOnlyCommand::Kind;

const char* const kReadOnlyUsage =
    "  --export-csv FILE      write the catalog as CSV to FILE (- for standard output)\n"
    "  --deleted              with --export-csv: the deleted entries too\n"
    "  --duplicates[=FILE]    list entries held twice (default NAME-DUPLICATES.DOC)\n"
    "  --stats                counts and values by decade, year, artist, label...\n"
    "  --csv                  with --stats: CSV in place of aligned text\n"
    "  (--export-csv, --duplicates and --stats each take --help for more)\n";

int TakeReadOnlyOption(const std::vector<std::string>& rest, size_t& i, ReadOnlyCommand& c,
                       std::string& error) {
  const std::string& a = rest[i];
  auto command = [&](Kind k) {
    if (c.kind != Kind::None && c.kind != k) {
      error = "--export-csv, --duplicates and --stats go one at a time";
      return -1;
    }
    c.kind = k;
    return 1;
  };
  if (a == "--export-csv" || a.rfind("--export-csv=", 0) == 0) {
    // A missing name is reported by the check, so that --help still works.
    if (a.size() > 12)
      c.file = a.substr(13);
    else if (i + 1 < rest.size())
      c.file = rest[++i];
    // "--export-csv --help" asks for the help, as "--stats --help" does; a
    // file of that name is still written with "--export-csv ./--help".
    if (a.size() <= 12 && c.file == "--help") {
      c.file.clear();
      c.help = true;
    }
    return command(Kind::ExportCsv);
  }
  if (a == "--duplicates" || a.rfind("--duplicates=", 0) == 0) {
    if (a.size() > 12) {
      c.file = a.substr(13);
      if (c.file.empty()) {
        error = "--duplicates= needs a file name (- for standard output)";
        return -1;
      }
    }
    return command(Kind::Duplicates);
  }
  if (a == "--stats") return command(Kind::Stats);
  if (a == "--deleted") {
    c.deleted = true;
    return 1;
  }
  if (a == "--csv") {
    c.csv = true;
    return 1;
  }
  return 0;
}

bool CheckReadOnlyCommand(const ReadOnlyCommand& c, std::string& error) {
  if (c.kind == Kind::ExportCsv && c.file.empty()) {
    error = "--export-csv needs a file name (- for standard output)";
    return false;
  }
  if (c.deleted && c.kind != Kind::ExportCsv) {
    error = "--deleted goes with --export-csv";
    return false;
  }
  if (c.csv && c.kind != Kind::Stats) {
    error = "--csv goes with --stats";
    return false;
  }
  return true;
}

int RunReadOnlyCommand(const ReadOnlyCommand& c, const PathResolver& paths) {
  switch (c.kind) {
    case Kind::ExportCsv: return ExportCommand(paths, c.file, c.deleted);
    case Kind::Duplicates: return DuplicatesCommand(paths, c.file);
    case Kind::Stats: return StatsCommand(paths, c.csv);
    case Kind::None: break;
  }
  return 2;
}

const char* ReadOnlyHelp(const ReadOnlyCommand& c) {
  switch (c.kind) {
    case Kind::ExportCsv: return kExportHelp;
    case Kind::Duplicates: return kDuplicatesHelp;
    case Kind::Stats: return kStatsHelp;
    case Kind::None: break;
  }
  return nullptr;
}

}  // namespace vellora::toolbox
