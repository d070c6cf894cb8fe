// Putting a set of a catalog's files back at once (a restore), all or
// nothing, as the index set is switched (index_set.h is the model). The new
// files are written to temporaries beside the files they replace, each
// synced; then NAME.RST, the marker that names them and the files to
// remove, is written and synced; then each temporary is renamed over its
// file, the files named for removal are removed, and the marker goes.
// Whoever opens the catalog and finds the marker does the renames and
// removals still to do (rolls forward); without a marker any temporaries
// are left over from a restore that did not commit and are removed. So
// after a stop at any moment the files are all old or all new.
//
// The temporaries are named after the catalog that is current while the
// restore runs (MUSIC-RESTORE-XXXXXX.TMP, six random letters or digits).
// A snapshot may hold another catalog than the current one, and its
// settings file then names that one: the marker is written under both
// catalogs' names, so that a program finds it whichever catalog the
// settings name when it starts.
//
// NAME.RST, text lines:
//   VELLORA RESTORE 1
//   MARKER <name of each marker file>
//   PUT <temporary's file name> <name of the file it replaces>
//   REMOVE <name of a file to remove>
// Names are as the programs name files (a drive letter in front where the
// catalog has one); a temporary lies in the folder of the file it replaces.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/unique_fd.h"
#include "storage/catalog_files.h"

namespace vellora::storage {

// A new file beside the one it will replace: DIR/PREFIX + six random
// letters or digits + ".TMP", created with O_CREAT | O_EXCL | O_NOFOLLOW
// and `mode`, so that nothing placed there beforehand (a link, a file) is
// written through and no other user can tell its name in advance.
struct Temporary {
  UniqueFd fd;
  std::string path;
};
// Raises the file code of the failure.
Temporary MakeTemporary(const std::string& dir, const std::string& prefix, mode_t mode);

// The catalog's name without a drive, in upper case: the stem of the names
// of its snapshots and temporaries.
std::string CatalogStem(const CatalogNames& names);
// "MUSIC-RESTORE-": how a restore's temporaries begin while MUSIC is the
// current catalog.
std::string RestorePrefix(const CatalogNames& current);
// "MUSIC.RST"
std::string RestoreMarkerName(const CatalogNames& names);

struct RestoreSet {
  struct Put {
    std::string name;       // the file replaced, as the programs name it
    std::string temporary;  // the path of its new contents
  };
  std::vector<std::string> markers;  // names of the marker files
  std::vector<Put> put;
  std::vector<std::string> remove;  // names of the files to remove
};

// The markers of a restore run while `current` is the current catalog that
// puts back the files of `held`.
std::vector<std::string> RestoreMarkers(const CatalogNames& current, const CatalogNames& held);

// Switches the set in, as described above; the temporaries must be whole
// and synced. Returns 0 or the errno of the step that failed, and sets
// `committed` once the marker stands. A failure before that leaves every
// file as it was (the caller removes the temporaries); after it, the
// marker and the temporaries stay for the next start to roll forward.
int SwitchRestore(const PathResolver& paths, const RestoreSet& set, bool& committed);

// What a program does once it holds the catalog, before it reads its
// files: rolls forward a restore whose marker it finds, else removes the
// temporaries that a restore which did not commit left in the folders of
// the catalog's files. Returns true when the roll-forward replaced or
// removed the settings file, which the caller then reads again. A marker
// that cannot be read or acted on is left for the check to report.
bool SettleRestore(const PathResolver& paths, const CatalogNames& names);

// Whether `fileName` (without a folder) is one of a restore's temporaries
// for the current catalog `names`.
bool IsRestoreTemporary(const CatalogNames& names, const std::string& fileName);

}  // namespace vellora::storage
