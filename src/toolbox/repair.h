// Repairing a catalog: after a snapshot, mends what the check finds that
// can be mended without guessing, and reports what needs a person.
#pragma once

#include <string>
#include <vector>

#include "toolbox/check.h"
#include "toolbox/toolbox.h"

namespace vellora::toolbox {

struct RepairReport {
  bool ok = false;  // false: nothing was changed (error says why)
  std::string error;
  std::string backup;             // the snapshot taken first; empty when
                                  // there was nothing to mend
  std::vector<std::string> done;  // what was mended, one line each
  CheckReport before, after;      // the checks before and after
};

// Checks the catalog; when it finds something repair can mend, writes a
// snapshot (into `backupDir`, or the default folder when empty) and then:
// pads files that end inside a record with zero bytes (a record past the
// end already reads as zero bytes); mends the creation chain from whichever
// direction of it is whole; sets the entry count and newest entry from the
// data; removes what an unfinished rebuild left; rebuilds the indexes. The
// check after it is in `after`: what is left there needs a person.
// `progress` counts records of the checks and the rebuild.
RepairReport RepairCatalog(const Catalog& cat, const std::string& backupDir = {},
                           const Progress& progress = {});

}  // namespace vellora::toolbox
