// The index functions of the command line: --rebuild and --index on|off.
#pragma once

#include <string>

#include "platform/files.h"

namespace vellora::toolbox {

// Rebuilds the current catalog's indexes when `rebuild`, then switches the
// index feature on (1) or off (0) unless `index` is -1. Returns the exit
// status: 0 done, 1 refused or failed.
int RunIndexCommands(const PathResolver& paths, bool rebuild, int index);

}  // namespace vellora::toolbox
