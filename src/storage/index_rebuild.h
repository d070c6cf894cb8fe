// Building a catalog's three indexes from its data file, and the indexing
// flag of the settings file: what the utilities program does.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/files.h"
#include "storage/catalog_files.h"

namespace vellora::storage {

// The catalog the settings file names, screened as the catalog program does
// at start-up, and the indexing flag.
struct CatalogSettings {
  CatalogNames names;
  bool indexingOn = false;
  int foreground = 7;
  int background = 0;
};
// Reads the settings file through handle 3 (creating it empty if missing).
CatalogSettings ReadCatalogSettings(Files& files);
// The same from the settings file's first two records as read (zero bytes
// past its end), for readers that open it read-only.
CatalogSettings DecodeCatalogSettings(std::span<const uint8_t> colours,
                                      std::span<const uint8_t> flags);

// Writes the indexing flag into settings record 2, keeping its other bytes.
void WriteIndexingFlag(Files& files, bool on);

struct RebuildResult {
  int16_t result = 0;    // 0, or the index kit's result code
  int failedIndex = -1;  // 0-2 when a file could not be written
  uint64_t entries = 0;  // records with status 2 or 9 that were indexed
  int sysErrno = 0;      // with result kIoError: the system's error, where known
};

// Rebuilds the three index files from every record of the data file whose
// status is 2 (in use) or 9 (deleted; deleted entries keep their keys).
// Keys that hold nothing (blanks or zero bytes) are left out, as the
// catalog program never adds blank keys. Each file is replaced whole or not
// at all. `progress` is called now and then with the records read so far
// and the total.
// With `commitsImport`, the switch that puts the new files in place also
// commits the import whose intent is there (see storage/import_intent.h).
RebuildResult RebuildIndexes(const PathResolver& paths, const CatalogNames& names,
                             const std::function<void(uint64_t, uint64_t)>& progress,
                             bool commitsImport = false);

// Whether the three index files exist.
bool IndexFilesExist(const PathResolver& paths, const CatalogNames& names);

}  // namespace vellora::storage
