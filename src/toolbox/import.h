// Import of other files as new entries: CSV (the export's own columns, a
// Discogs collection or want list, any spreadsheet with --map) and the
// exports of Tellico, GCstar, CLZ Music and Data Crow, recognised from the
// content. Each format is read into records of named columns
// (import_source.h) and mapped to fields (import_formats.h); then every
// record is checked, and only then are the entries appended after the
// catalog's through the storage entry writer, with the index keys when the
// index feature is on. A catalog that does not exist yet is created first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolbox/import_source.h"
#include "toolbox/toolbox.h"

namespace vellora::toolbox {

// --map COLUMN=FIELD: the file's column to a field, or dropped (null).
struct ColumnMap {
  std::string column;
  const FieldDef* field = nullptr;
};

struct ImportOptions {
  bool dryRun = false;   // check and report, write nothing
  bool skipBad = false;  // write the good rows even when some are refused
  // From this many entries on, the indexes are rebuilt once at the end in
  // place of adding each entry's keys: the same keys when the indexes held
  // those of the catalog's entries (a rebuild also keys entries that were
  // saved while the index feature was off).
  uint64_t bulkKeyEntries = 10000;
  char delimiter = 0;    // CSV: ',', ';' or '\t'; 0 found from the header row
  bool csvOnly = false;  // read the file as CSV whatever it holds
  bool tracks = false;   // one entry per track in place of the album's
  // Kept entry numbers with a gap of more than kMaxNumberGap after the
  // entry before are kept all the same.
  bool keepNumbers = false;
  // The level of a catalog the import creates (a level code, 1, 3 or 5);
  // 0 is COLLECTOR. An existing catalog must be at this level when given.
  int levelCode = 0;
  std::vector<ColumnMap> maps;
};

// A row whose own entry number lies more than this past the entry before
// it is numbered on instead (unless --keep-numbers), so that one stray
// number does not leave millions of empty records.
inline constexpr uint32_t kMaxNumberGap = 65536;

// How the index keys of the written entries were made.
enum class ImportKeys {
  None,      // the index feature is off
  IndexOff,  // the feature is on but the index files are missing
  Added,     // added entry by entry, as the form's save adds them
  Rebuilt,   // the indexes were rebuilt once at the end
  Failed,    // adding or rebuilding failed; see `keyProblem`
};

// A loan held in the file, with the entry it went to, and how its
// recording went (empty: recorded, or in a dry run to be recorded).
struct ImportedLoan {
  double entry = 0;
  ImportLoan loan;
  std::string problem;
};

struct ImportReport {
  ImportFormat format = ImportFormat::Csv;
  char delimiter = 0;  // of a CSV file
  std::string levelName;
  bool created = false;   // the catalog did not exist and was (or would be) created
  uint64_t rows = 0;      // records read (rows of a CSV file)
  uint64_t accepted = 0;  // records that passed the check
  uint64_t refused = 0;
  uint64_t entries = 0;         // entries of the accepted records (tracks with --tracks)
  uint64_t deleted = 0;         // accepted entries with the status deleted
  uint64_t cut = 0;             // texts cut to their field's width
  uint64_t transliterated = 0;  // characters stored as a transliteration
  uint64_t plain = 0;           // amounts made plain (currency, separators)
  uint64_t renumbered = 0;      // rows whose entry number left too wide a gap
  // Refusals and warnings, "LINE n: ..."; at most kMaxMessages of them.
  std::vector<std::string> messages;
  uint64_t moreMessages = 0;  // those beyond
  // Columns the catalog takes nothing from, each with the reason.
  std::vector<std::string> skippedColumns;
  bool numbersKept = false;              // rows written under their own entry numbers
  bool numbersGiven = false;             // the file has an entry column
  double firstEntry = 0, lastEntry = 0;  // of what was (or would be) written
  uint64_t written = 0;                  // entries written; 0 in a dry run or on refusal
  ImportKeys keys = ImportKeys::None;
  std::string keyProblem;
  bool dryRun = false;
  // Loans of the file, with the entries written for them (in a dry run,
  // the entries they would go to), recorded in the catalog's loans file
  // as --lend records one.
  std::vector<ImportedLoan> loans;
  // Nothing written because rows were refused and --skip-bad was not given.
  bool held() const { return refused > 0 && written == 0 && !dryRun; }
};

inline constexpr size_t kMaxMessages = 1000;

// Progress of the three phases: bytes checked of the file's, entries
// written of those to write, entries read by a bulk rebuild of the indexes.
struct ImportProgress {
  Progress checking, writing, indexing;
};

// A name as --map and --level compare it: letters and digits only, in
// lower case.
std::string Simplified(std::string_view s);

// A row (or an XML record's stored text) longer than this is refused
// unread: far more than the fields of the catalog's level can hold, with
// room for quoting, other columns and long notes that are cut.
size_t ImportRowLimit(const Catalog& c);

// Imports the file at `path` ("-" for standard input), its format
// recognised from its content (CSV with `csvOnly`), all or nothing. Raises
// CatalogProblem for a catalog, file or header that cannot be used (nothing
// is written then) and for a failed write (what was written is undone, and
// the message says so).
ImportReport ImportFile(const PathResolver& paths, const std::string& path, const ImportOptions& o,
                        const ImportProgress& progress = {});
// The same for text held in memory (tests, the screen's small files).
ImportReport ImportText(const PathResolver& paths, std::string_view text, const ImportOptions& o,
                        const ImportProgress& progress = {});
// CSV text, whatever it holds.
ImportReport ImportCsv(const PathResolver& paths, std::string_view csv, const ImportOptions& o,
                       const ImportProgress& progress = {});

// The lines that end an import: counts, numbering, keys, loans; then the
// skipped columns.
std::vector<std::string> ImportSummary(const ImportReport& r);

// Reads a whole file ("-" for standard input); raises CatalogProblem. For
// small files (the import itself streams).
std::string ReadWholeFile(const std::string& path);

// Takes a backup of the current catalog before an import writes; false
// with a message when it could not be taken.
using BackupStep = std::function<bool(const PathResolver& paths, std::string& message)>;

// Reads COLUMN=FIELD for --map: FIELD is a field's header name as the
// export writes it (or the start of one, or its standard label), empty to
// drop the column. False with `error` for an unknown field.
bool ParseColumnMap(std::string_view text, ColumnMap& map, std::string& error);

}  // namespace vellora::toolbox
