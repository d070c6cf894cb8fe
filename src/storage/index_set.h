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
};

// The set of a catalog, or nothing when its name cannot give index names.
std::optional<IndexSet> IndexSetOf(const PathResolver& paths, const CatalogNames& names);

// Rolls forward a switch that has its marker, else removes the
// temporaries a stopped rebuild left (also those of a single index file's
// replacement, NAMEX01.NDX.tmp...). Does nothing when there is nothing to
// do; failures are left for the next try.
void SettleIndexSet(const PathResolver& paths, const CatalogNames& names);

// Switches the three temporaries in, as described above. Returns 0 or the
// errno of the step that failed. A failure before the marker is written
// removes the temporaries and leaves the old set; after it, the marker
// stays for the next settling to roll forward.
int SwitchIndexSet(const IndexSet& set);

// Removes the temporaries of a rebuild that failed.
void DiscardTemporaries(const IndexSet& set);

// What a program that opens the catalog does first, before its indexes are
// opened: settles a restore (restore_set.h) and the index set, then
// finishes the key journal (opening the indexes and reading the data file
// itself). Returns 0 or the index kit's code of a journal that could not be
// finished (it is kept).
int16_t RecoverCatalog(const PathResolver& paths, const CatalogNames& names);

}  // namespace vellora::storage
