// The read-only functions on the utilities program's screen: CSV export
// with a preview, duplicates and statistics with bar charts.
#pragma once

#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"

namespace vellora::toolbox {

// Each runs its screen until Esc or F10 and returns a line for the menu's
// message row (empty for none).
std::string ExportScreen(Console& c, Keyboard& k, const PathResolver& paths);
std::string DuplicatesScreen(Console& c, Keyboard& k, const PathResolver& paths);
std::string StatsScreen(Console& c, Keyboard& k, const PathResolver& paths);

}  // namespace vellora::toolbox
