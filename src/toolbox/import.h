// Import of CSV rows as new entries: the export's own columns or a Discogs
// collection export, matched by header name, each row checked first, then
// appended after the catalog's entries through the storage entry writer,
// with the index keys when the index feature is on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toolbox/toolbox.h"

namespace vellora::toolbox {

struct ImportOptions {
  bool dryRun = false;   // check and report, write nothing
  bool skipBad = false;  // write the good rows even when some are refused
  // From this many entries on, the indexes are rebuilt once at the end in
  // place of adding each entry's keys: the same keys when the indexes held
  // those of the catalog's entries (a rebuild also keys entries that were
  // saved while the index feature was off).
  uint64_t bulkKeyEntries = 10000;
};

// How the index keys of the written entries were made.
enum class ImportKeys {
  None,      // the index feature is off
  IndexOff,  // the feature is on but the index files are missing
  Added,     // added entry by entry, as the form's save adds them
  Rebuilt,   // the indexes were rebuilt once at the end
  Failed,    // adding or rebuilding failed; see `keyProblem`
};

struct ImportReport {
  std::string levelName;
  uint64_t rows = 0;      // data rows read
  uint64_t accepted = 0;  // rows that passed the check
  uint64_t refused = 0;
  uint64_t deleted = 0;      // accepted rows with the status deleted
  uint64_t cut = 0;          // texts cut to their field's width
  uint64_t baseLetters = 0;  // characters stored as their plain letter
  // Refusals and warnings, "LINE n: ..."; at most kMaxMessages of them.
  std::vector<std::string> messages;
  uint64_t moreMessages = 0;  // those beyond
  // Header names the catalog has no field for, each with the reason.
  std::vector<std::string> skippedColumns;
  bool numbersKept = false;              // rows written under their own entry numbers
  bool numbersGiven = false;             // the file has an entry column
  double firstEntry = 0, lastEntry = 0;  // of what was (or would be) written
  uint64_t written = 0;                  // entries written; 0 in a dry run or on refusal
  ImportKeys keys = ImportKeys::None;
  std::string keyProblem;
  bool dryRun = false;
  // Nothing written because rows were refused and --skip-bad was not given.
  bool held() const { return refused > 0 && written == 0 && !dryRun; }
};

inline constexpr size_t kMaxMessages = 1000;

// Imports the CSV text into the current catalog. Raises CatalogProblem for
// a catalog or header that cannot be used (nothing is written then) and for
// a failed write (what was written before it stays). `writing` is told the
// entries written of those to write; `indexing`, the entries read by a bulk
// rebuild of the indexes.
ImportReport ImportCsv(const PathResolver& paths, std::string_view csv, const ImportOptions& o,
                       const Progress& writing = nullptr, const Progress& indexing = nullptr);

// The lines that end an import: counts, numbering, keys; then the skipped
// columns.
std::vector<std::string> ImportSummary(const ImportReport& r);

// Reads a whole file ("-" for standard input); raises CatalogProblem.
std::string ReadWholeFile(const std::string& path);

// Takes a backup of the current catalog before an import writes; false
// with a message when it could not be taken.
using BackupStep = std::function<bool(const PathResolver& paths, std::string& message)>;

}  // namespace vellora::toolbox
