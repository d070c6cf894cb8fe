// Replacing a catalog's three index files as one set. A rebuild writes the
// new files under temporary names (NAMEX01.NEW ...; NAMEX01.NDX with its
// extension replaced), synced; then NAME.SET, the marker that names the set,
// is written and synced; then each temporary is renamed over its index file
// and the marker is removed. Whoever opens the catalog and finds the marker
// renames the temporaries still there (rolls forward); without a marker any
// temporaries are left over from a rebuild that did not finish and are
// removed. So after a stop at any moment the three files are all old or all
// new.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/files.h"
#include "storage/catalog_files.h"

namespace vellora::storage {

struct IndexSet {
  std::array<std::string, 3> files;        // paths of the index files
  std::array<std::string, 3> temporaries;  // paths the new set is written to
  std::string marker;                      // path of NAME.SET
  std::string dataFile;                    // whose mode new index files take
  // The intent of an unfinished import (NAME.IMP). A switch that commits
  // the import names it in the marker, and it is removed once the new set
  // stands, before the marker.
  std::string importIntent;
  bool commitsImport = false;
};

// The set of a catalog, or nothing when its name cannot give index names.
std::optional<IndexSet> IndexSetOf(const PathResolver& paths, const CatalogNames& names);

// Rolls forward a switch that has its marker, else removes the
// temporaries a stopped rebuild left (also those of a single index file's
// replacement, NAMEX01.NDX.tmp...). Does nothing when there is nothing to
// do; failures are left for the next try.
void SettleIndexSet(const PathResolver& paths, const CatalogNames& names);

// Switches the three temporaries in, as described above; each takes the
// mode of the index file it replaces (of the data file where there is
// none). Returns 0 or the errno of the step that failed. A failure before the marker is written
// removes the temporaries and leaves the old set; after it, the marker
// stays for the next settling to roll forward.
int SwitchIndexSet(const IndexSet& set);

// Removes the temporaries of a rebuild that failed.
void DiscardTemporaries(const IndexSet& set);

// What a program that opens the catalog does first, before it opens any of
// its files and once a restore is settled (restore_set.h): settles the
// index set (which may commit an import), then undoes an import that did
// not finish (storage/import_intent.h). Failures are left for the next try.
void SettleCatalog(const PathResolver& paths, const CatalogNames& names);

// SettleRestore, SettleCatalog, then the key journal finished (opening the
// indexes and reading the data file itself), for a program that opens no
// indexes of its own. Returns 0 or the index kit's code of a journal that could not be
// finished (it is kept).
int16_t RecoverCatalog(const PathResolver& paths, const CatalogNames& names);

// How an import that failed ended.
enum class FailedImport {
  kUndone,     // the catalog is as it was before the import
  kCommitted,  // the switch of the index set that commits it had begun: as after
  kPending,    // it could not be undone now; the next start undoes it
};
// What an import does when a write fails: RecoverCatalog, telling how the
// import ended.
FailedImport EndFailedImport(const PathResolver& paths, const CatalogNames& names);

}  // namespace vellora::storage
