// The utilities program's screens of check, repair, backup and restore: each
// runs its function on the current catalog with a progress line, shows
// what came of it, and returns a line for the menu's message row.
#pragma once

#include <string>

#include "utility/screens/frame.h"

namespace vellora::toolbox {

std::string CheckScreen(Frame& f);
std::string RepairScreen(Frame& f);
std::string BackupScreen(Frame& f);
std::string RestoreScreen(Frame& f);

}  // namespace vellora::toolbox
