// The web page export on the utilities program's screen.
#pragma once

#include <string>

#include "utility/screens/frame.h"

namespace vellora::toolbox {

// Runs the screen until Esc or F10 and returns a line for the menu's
// message row (empty for none). The current catalog is held by the menu;
// other catalogs named here are locked while the page is written.
std::string HtmlExportScreen(Frame& f);

}  // namespace vellora::toolbox
