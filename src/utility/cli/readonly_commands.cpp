// The command line of the report functions.
#include "utility/cli/readonly_commands.h"

#include "toolbox/duplicates.h"
#include "toolbox/export.h"
#include "toolbox/html_export.h"
#include "toolbox/stats.h"
#include "utility/cli/catalog_command.h"

namespace vellora::toolbox {

// Writes a catalog as CSV or as a web page and reports its duplicates and statistics. Each command
// runs its body through RunOnCatalog or RunOnCatalogs with the shared kReadAccess, and the value
// the body returns becomes the exit status. Large output is passed in pieces to an OutputFile
// instead of being built up in memory. Commit has to follow the last piece and come before the
// closing messages, so that success is announced only for output that is complete.
const char* const kExportHelp =
    "Usage: vellora-utility [--dir DIR] --export-csv FILE [--deleted] [--for-spreadsheet]\n"
    "Writes the current catalog as CSV (RFC 4180, UTF-8, LF line ends) to FILE,\n"
    "or to standard output when FILE is \"-\": a header row, then one row per\n"
    "entry in entry-number order with its number, its status (\"in use\" or\n"
    "\"deleted\") and every field of the catalog's level in form order.\n"
    "  --deleted    also write the entries marked deleted\n"
    "  --for-spreadsheet\n"
    "               a cell that begins with =, +, -, @, a tab or a carriage return\n"
    "               gets a leading apostrophe, so a spreadsheet does not take it\n"
    "               for a formula (the import reads it back without); without it\n"
    "               the export imports back exactly\n"
    "Records with a status other than in use or deleted are left out and named.\n"
    "A regular FILE is replaced only once the export is whole, keeping its mode; a\n"
    "link is followed to its target; a FIFO or a device is written directly; a\n"
    "directory is refused. The catalog is only read (a read-only medium will do).\n"
    "Exit status: 0 done, 1 the catalog has problems or FILE cannot be written,\n"
    "2 wrong use.\n";

const char* const kExportHtmlHelp =
    "Usage: vellora-utility [--dir DIR] --export-html FILE [--deleted] [--catalog NAME]...\n"
    "Writes one web page (HTML5, UTF-8) of the current catalog, or of the catalogs\n"
    "named, to FILE, or to standard output when FILE is \"-\". The page holds the\n"
    "entries in use with every field of each catalog's level under the catalog's\n"
    "own labels, each catalog's entry count and value total, and when it was\n"
    "written. It needs no network, no server and no other file: copy it to a phone\n"
    "and open it in the browser there. Its search box filters the entries as one\n"
    "types (every field, case and accents ignored), with the count and value total\n"
    "of the entries shown; a column heading sorts by it, again to reverse.\n"
    "  --deleted         the entries marked deleted too, marked as such\n"
    "  --catalog NAME    a catalog by its name (JAZZ, A:JAZZ); repeat it for\n"
    "                    several catalogs in one page, with a column that says\n"
    "                    which catalog each entry is in\n"
    "The page sorts text in the order of the language of LC_ALL, LC_COLLATE or\n"
    "LANG, or without one in that of the browser.\n"
    "Exit status: 0 done, 1 a catalog has problems or FILE cannot be written,\n"
    "2 wrong use.\n";

const char* const kDuplicatesHelp =
    "Usage: vellora-utility [--dir DIR] --duplicates[=FILE]\n"
    "Lists the entries in use of the current catalog that share a catalog number,\n"
    "and those with the same title and artist once case, blanks and punctuation\n"
    "are ignored; each group with its entry numbers and fields. The report goes to\n"
    "FILE, \"-\" for standard output, by default NAME-DUPLICATES.DOC in the\n"
    "catalog's directory (NAME being the catalog's name), written as --export-csv\n"
    "writes its FILE.\n"
    "Exit status: 0 done (with or without duplicates), 1 the catalog cannot be\n"
    "read or the report cannot be written, 2 wrong use.\n";

const char* const kStatsHelp =
    "Usage: vellora-utility [--dir DIR] --stats [--csv]\n"
    "Shows what the current catalog holds: entries in use and deleted, the total\n"
    "and average value of the entries in use (values read as the reports read\n"
    "them), and entries and value by decade, by year, by artist (the 20 largest)\n"
    "and, at ADVANCED and up, by label and type, at PROFESSIONAL by location.\n"
    "  --csv    CSV (section,group,entries,value) in place of aligned text\n"
    "Exit status: 0 done, 1 the catalog cannot be read, 2 wrong use.\n";

namespace {

// They read a catalog that must have its data file, and hold the lock so
// that no other program changes it meanwhile (where one can be had: they
// work on a read-only medium).
const CatalogAccess kReadAccess{
    .words = CatalogAccess::Words::kReport, .needsDataFile = true, .readOnly = true};

}  // namespace

// The toolbox function produces the text and hands it on through the callback, so the size of the
// catalog does not decide how much memory the export takes here.
int ExportCommand(const PathResolver& paths, const std::string& file, bool withDeleted,
                  bool forSpreadsheet) {
  return RunOnCatalog(paths, kReadAccess, [&](const Catalog& c) {
    OutputFile out(file, c);
    ExportReport r = ExportCsv(
        c, withDeleted, [&](std::string_view piece) { out.Write(piece); }, TerminalProgress(),
        forSpreadsheet);
    // Must stay ahead of the summary: if finishing the file fails, no message may already have
    // said that it was written.
    out.Commit();
    for (const std::string& line : ExportSummary(r, file == "-" ? "STANDARD OUTPUT" : file))
      Message(line);
    // By now the export has been committed, so status 1 from here means that the catalog had
    // problems, not that there is no file.
    return r.problems() ? 1 : 0;
  });
}

// All the catalogs reach the body together as one span, so they share one page and one output
// file, and a problem in one of them makes the status 1 for the whole run.
int ExportHtmlCommand(const PathResolver& paths, const std::string& file, bool withDeleted,
                      const std::vector<std::string>& catalogFileNames) {
  return RunOnCatalogs(paths, kReadAccess, catalogFileNames, [&](std::span<const Catalog> c) {
    OutputFile out(file, c);
    HtmlOptions options;
    options.withDeleted = withDeleted;
    // The page sorts its text later, in a browser that cannot see this environment, so the
    // language has to be settled now and written along.
    options.language = LanguageOfEnvironment();
    HtmlReport r = ExportHtml(
        c, options, [&](std::string_view piece) { out.Write(piece); }, TerminalProgress());
    out.Commit();
    for (const std::string& line : HtmlSummary(r, file == "-" ? "STANDARD OUTPUT" : file))
      Message(line);
    return r.problems() ? 1 : 0;
  });
}

// Finding duplicates is no failure: the status is 0 with or without them.
int DuplicatesCommand(const PathResolver& paths, const std::string& file) {
  return RunOnCatalog(paths, kReadAccess, [&](const Catalog& c) {
    // `name` is for the closing message and `path` is where the report goes. They differ only for
    // the default: for a catalog JAZZ the message says JAZZ-DUPLICATES.DOC while the path adds the
    // catalog's directory. A name that was given, "-" included, is used as typed.
    std::string name = file.empty() ? DefaultDuplicatesName(c) : file;
    const std::string path = file.empty() ? c.Path(name) : file;
    // The search finishes before the output is opened, so one that fails with an exception never
    // gets as far as the report file.
    DuplicatesReport r = FindDuplicates(c, TerminalProgress());
    // Written piece by piece: the report can be many times the data file.
    OutputFile out(path, c);
    WriteDuplicatesText(c, r, [&](std::string_view piece) { out.Write(piece); });
    out.Commit();
    // These are numbers of groups, not of entries: three entries sharing one catalog number count
    // as 1. The same entries may also be counted in the second figure if their title and artist
    // agree.
    Message(std::to_string(r.sameNumber.size()) + " GROUPS SHARE A CATALOG NUMBER, " +
            std::to_string(r.sameTitleArtist.size()) + " A TITLE AND ARTIST" +
            (file == "-" ? "." : "; REPORT WRITTEN TO " + name + "."));
    return 0;
  });
}

// The figures are gathered once and in the same way for both forms; `csv` changes only how they
// are laid out, so the two outputs cannot disagree.
int StatsCommand(const PathResolver& paths, bool csv) {
  return RunOnCatalog(paths, kReadAccess, [&](const Catalog& c) {
    Statistics s = GatherStatistics(c);
    if (csv) {
      OutputFile out("-", c);
      out.Write(StatisticsCsv(s));
      out.Commit();
    } else {
      WriteLines("-", c, StatisticsText(c, s));
    }
    return 0;
  });
}

}  // namespace vellora::toolbox
