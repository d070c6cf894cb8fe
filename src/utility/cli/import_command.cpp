// The import's command line.
#include "utility/cli/import_command.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/error.h"
#include "storage/layout.h"
#include "toolbox/export.h"
#include "utility/cli/catalog_command.h"

namespace vellora::toolbox {

// Checks the import's option values and runs the import. TakeDelimiter, TakeLevel and
// TakeColumnMap each test one value and store it in an ImportOptions; a refused value sets the
// error text and leaves the options as they were. ImportCommand takes the filled options and,
// inside RunOnCatalog, makes the backup if one is asked for, imports with a progress line for each
// phase, prints the report and turns it into the exit status. The backup has to come before
// ImportFile, and its failure ends the command.
const char* const kImportHelp =
    "Usage: vellora-utility [--dir DIR] --import FILE [--map COLUMN=FIELD]... [--tracks]\n"
    "         [--delimiter C] [--level LEVEL] [--keep-numbers] [--dry-run] [--skip-bad]\n"
    "         [--backup-first]\n"
    "       vellora-utility [--dir DIR] --import-csv FILE [the same options]\n"
    "Appends the records of FILE (\"-\" reads standard input) to the current catalog\n"
    "as new entries. The format is recognised from the content: the XML of Tellico\n"
    "(also zipped, .tc), GCstar, CLZ Music or Data Crow, or else CSV; --import-csv\n"
    "reads the file as CSV whatever it holds. A CSV file's columns are matched by\n"
    "their header: the names --export-csv writes, or those of a Discogs collection\n"
    "or want list export; its separator (comma, semicolon or tab) is found from the\n"
    "header row, and its line ends may be CRLF, LF or CR. The README has each\n"
    "format's mapping. Every record is checked before anything is written: a text\n"
    "too long for its field is cut (with a warning), a character code page 437\n"
    "lacks is stored as its transliteration, and a record is refused (with its\n"
    "line) when it cannot be read, has neither title nor catalog number, holds a\n"
    "character with no form at all, or a VALUE, YEAR or chart position that does\n"
    "not fit its field or is no number (currency signs and thousands separators\n"
    "are dropped where that is unambiguous). When any record is refused nothing\n"
    "is written. Rows of an export keep their entry numbers when all of them lie\n"
    "above the catalog's last entry; otherwise they are numbered on from it. A\n"
    "catalog that does not exist is created first. The import is all or nothing:\n"
    "a full disk, a failed write or a stop half-way leaves the catalog as it was\n"
    "(undone at once, or at the next start).\n"
    "  --map COLUMN=FIELD  the file's COLUMN goes to FIELD (a header name of\n"
    "                  --export-csv, or the start of one); COLUMN= drops it; may\n"
    "                  be repeated\n"
    "  --tracks        one entry for each track of an album (its title and artist,\n"
    "                  its length as the time, the album's title as the note)\n"
    "  --delimiter C   the CSV separator: , ; or tab\n"
    "  --level LEVEL   COLLECTOR, ADVANCED or PROFESSIONAL: the level of a catalog\n"
    "                  the import creates (default COLLECTOR)\n"
    "  --keep-numbers  keep entry numbers even past a gap of 65536 entries\n"
    "  --dry-run       check and report what would be written; write nothing\n"
    "  --skip-bad      write the records that pass even when others are refused\n"
    "  --backup-first  take a backup of the catalog before writing (where the\n"
    "                  program has no backup function, nothing is imported)\n"
    "Exit status: 0 done, 1 records were refused or the import failed, 2 wrong use.\n";

std::string ImportCsvHelp() {
  // The same help, its usage line naming --import-csv first.
  const std::string all = kImportHelp;
  // The joined text keeps its own usage lines, so this one stands above them.
  return "Usage: vellora-utility [--dir DIR] --import-csv FILE [the options of --import]\n" + all;
}

namespace {

// A progress line on standard error when it is a terminal: entries, or
// megabytes of the file.
Progress Line(const std::string& what, bool bytes) {
  // With standard error sent to a file or pipe the result is empty, so a caller must test it
  // before calling it.
  if (!::isatty(STDERR_FILENO)) return nullptr;
  // Copies of the returned function share this one ProgressLine, which lives until the last copy
  // is gone.
  auto line = std::make_shared<ProgressLine>();
  return [line, what, bytes](uint64_t done, uint64_t total) {
    // A call that Due turns down prints nothing, not even the line end below.
    if (!line->Due(done, total)) return;
    // The shift by 20 divides by 1048576 and rounds down: 5000000 of 12000000 bytes shows as "4 OF
    // 11 MB".
    std::string text =
        bytes ? std::to_string(done >> 20) + " OF " + std::to_string(total >> 20) + " MB"
              : line->Text(done, total);
    // The carriage return puts each update over the one before; only the last, with done equal to
    // total, ends the line, so later output starts on a fresh one.
    std::fprintf(stderr, "\r%s: %s%s", kProgramName, what.c_str(), text.c_str());
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
  };
}

}  // namespace

bool TakeDelimiter(const std::string& value, ImportOptions& o, std::string& error) {
  // A tab may be the word, the character itself or a backslash followed by t, which is what a
  // shell passes on for a quoted \t. The match is exact, so "Tab" is refused.
  if (value == "," || value == ";")
    o.delimiter = value[0];
  else if (value == "tab" || value == "TAB" || value == "\t" || value == "\\t")
    o.delimiter = '\t';
  else
    return error = "--delimiter wants , ; or tab", false;
  return true;
}

bool TakeLevel(const std::string& value, ImportOptions& o, std::string& error) {
  namespace lv = storage::level;
  // The names compared below must be spelt in the form Simplified returns.
  const std::string v = Simplified(value);
  if (v == "collector")
    o.levelCode = lv::kCollectorCode;
  else if (v == "advanced")
    o.levelCode = lv::kAdvancedCode;
  else if (v == "professional")
    o.levelCode = lv::kProfessionalCode;
  else
    return error = "--level wants COLLECTOR, ADVANCED or PROFESSIONAL", false;
  return true;
}

bool TakeColumnMap(const std::string& value, ImportOptions& o, std::string& error) {
  // Parsed into a local, so that o.maps grows only after every check has passed.
  ColumnMap m;
  if (!ParseColumnMap(value, m, error)) return false;
  for (const ColumnMap& before : o.maps) {
    // A dropped column has no field, so "A=" and "B=" may stand together, while "A=" after a
    // mapping of A is caught by the column test.
    if (m.field && before.field == m.field)
      return error = "--map: two columns go to the field " + HeaderName(*m.field), false;
    if (before.column == m.column)
      return error = "--map: the column " + m.column + " is mapped twice", false;
  }
  o.maps.push_back(m);
  return true;
}

int ImportCommand(const PathResolver& paths, const ImportCommandLine& c, const BackupStep& backup) {
  // The import writes the catalog: it holds the catalog's lock, as every
  // function that changes it does; a catalog that does not exist yet is
  // the import's to create.
  return RunOnCatalog(paths, {}, [&](const Catalog&) {
    // A dry run writes nothing, so it needs no backup.
    if (c.backupFirst && !c.options.dryRun) {
      std::string message = "NO BACKUP FUNCTION IN THIS BUILD";
      // Without a backup step the preset message stays. With one, the step should set the message
      // on success too, since it is printed either way.
      if (!backup || !backup(paths, message)) {
        Message(message + "; NOTHING IMPORTED.");
        return 1;
      }
      Message(message);
    }
    // Each phase's progress line starts when the phase does, so its rate
    // is its own.
    auto phase = [](const char* what, bool bytes) {
      return
          [line = Progress(), started = false, what, bytes](uint64_t done, uint64_t total) mutable {
            // The flag is needed because an empty line is also what Line returns off a terminal;
            // testing the line alone would call Line again at every update.
            if (!started) line = Line(what, bytes), started = true;
            if (line) line(done, total);
          };
    };
    // Only the checking phase counts bytes; the other two count entries.
    ImportProgress progress{phase("CHECKING: ", true), phase("WRITING: ", false),
                            phase("INDEXING: ", false)};
    ImportReport r = ImportFile(paths, c.file, c.options, progress);
    for (const std::string& m : r.messages) Message(m);
    if (r.moreMessages) Message("AND " + std::to_string(r.moreMessages) + " MORE LINES");
    for (const std::string& line : ImportSummary(r)) Message(line);
    if (r.held()) Message("GIVE --skip-bad TO WRITE THE RECORDS THAT PASSED.");
    // One refused record is enough for status 1, even when --skip-bad let the others be written.
    return r.refused > 0 || r.keys == ImportKeys::Failed ? 1 : 0;
  });
}

}  // namespace vellora::toolbox
