// The import's screen in the utilities program: a file name, a check of
// every row that shows what would be written and why rows are refused, a
// backup offered first, and the import with its progress.
#pragma once

#include <string>

#include "toolbox/import.h"
#include "utility/screens/frame.h"

namespace vellora::toolbox {

// Runs until Esc or F10; returns a line for the menu's message row. The
// backup is offered before writing when `backup` is given.
std::string ImportScreen(Frame& f, const BackupStep& backup);

}  // namespace vellora::toolbox
