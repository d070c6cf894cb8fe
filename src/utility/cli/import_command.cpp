// The import's command line.
#include "utility/cli/import_command.h"

#include "platform/error.h"
#include "utility/cli/catalog_command.h"

namespace vellora::toolbox {

const char* const kImportHelp =
    "Usage: vellora-utility [--dir DIR] --import-csv FILE [--dry-run] [--skip-bad] "
    "[--backup-first]\n"
    "Appends the rows of a CSV file (UTF-8; \"-\" reads standard input) to the current\n"
    "catalog as new entries. Columns are matched by their header: the names that\n"
    "--export-csv writes, or those of a Discogs collection export (Catalog#, Artist,\n"
    "Title, Label, Format, Released, Collection Notes). Columns the catalog's level\n"
    "has no field for are named and skipped. Each row is checked first: a text too\n"
    "long for its field is cut (with a warning), an accented letter without a code\n"
    "page 437 form becomes its plain letter, and a row is refused (with its line)\n"
    "when it cannot be read, has neither title nor catalog number, or holds a\n"
    "character code page 437 cannot show. When any row is refused nothing is\n"
    "written. Rows of an export keep their entry numbers and status when all of\n"
    "them lie above the catalog's last entry (so an export imported into an empty\n"
    "catalog exports again byte for byte); otherwise they are numbered on from it.\n"
    "  --dry-run       check and report what would be written; write nothing\n"
    "  --skip-bad      write the rows that pass even when others are refused\n"
    "  --backup-first  take a backup of the catalog before writing (where the\n"
    "                  program has no backup function, nothing is imported)\n"
    "Exit status: 0 done, 1 rows were refused or the import failed, 2 wrong use.\n";

int ImportCommand(const PathResolver& paths, const ImportCommandLine& c, const BackupStep& backup) {
  // The import writes the catalog: it holds the catalog's lock, as every
  // function that changes it does.
  return RunOnCatalog(paths, {}, [&](const Catalog&) {
    const std::string csv = ReadWholeFile(c.file);
    if (c.backupFirst && !c.options.dryRun) {
      std::string message = "NO BACKUP FUNCTION IN THIS BUILD";
      if (!backup || !backup(paths, message)) {
        Message(message + "; NOTHING IMPORTED.");
        return 1;
      }
      Message(message);
    }
    const ImportOptions& o = c.options;
    // The rebuild's progress line starts when the rebuild does, so its rate
    // is its own.
    Progress indexing = [line = Progress(), started = false](uint64_t done,
                                                             uint64_t total) mutable {
      if (!started) line = TerminalProgress(), started = true;
      if (line) line(done, total);
    };
    ImportReport r = ImportCsv(paths, csv, o, TerminalProgress(), indexing);
    for (const std::string& m : r.messages) Message(m);
    if (r.moreMessages) Message("AND " + std::to_string(r.moreMessages) + " MORE LINES");
    for (const std::string& line : ImportSummary(r)) Message(line);
    if (r.held()) Message("GIVE --skip-bad TO WRITE THE ROWS THAT PASSED.");
    return r.refused > 0 || r.keys == ImportKeys::Failed ? 1 : 0;
  });
}

}  // namespace vellora::toolbox
