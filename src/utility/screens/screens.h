// The read-only functions on the utilities program's screen: CSV export
// with a preview, duplicates and statistics with bar charts.
#pragma once

#include <string>

#include "utility/screens/frame.h"

namespace vellora::toolbox {

// Each runs its screen until Esc or F10 and returns a line for the menu's
// message row (empty for none).
std::string ExportScreen(Frame& f);
std::string DuplicatesScreen(Frame& f);
std::string StatsScreen(Frame& f);

}  // namespace vellora::toolbox
