// The import's screen in the utilities program: a file name, a check of
// every row that shows what would be written and why rows are refused, a
// backup offered first, and the import with its progress.
#pragma once

#include <string>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "toolbox/import.h"

namespace vellora::toolbox {

// Runs until Esc or F10; returns a line for the menu's message row. The
// backup is offered before writing when `backup` is given.
std::string ImportScreen(Console& c, Keyboard& k, const PathResolver& paths,
                         const BackupStep& backup);

}  // namespace vellora::toolbox
