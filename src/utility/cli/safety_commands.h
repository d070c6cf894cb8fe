// The command line of the safety functions (check, repair, backup, restore):
// messages and progress on standard error, reports on standard output.
#pragma once

#include <string>

#include "platform/files.h"

namespace vellora::toolbox {

// The --help text of a command ("check", "repair", "backup", "restore"),
// or empty for another name.
std::string SafetyHelp(const std::string& command);

// Each returns the exit status: 0 done (a clean catalog), 1 the catalog has
// problems or the work failed, 2 when it could not be done at all.
int RunCheckCommand(const PathResolver& paths);
int RunRepairCommand(const PathResolver& paths);
int RunBackupCommand(const PathResolver& paths, const std::string& dir);
int RunRestoreCommand(const PathResolver& paths, const std::string& snapshot);

}  // namespace vellora::toolbox
