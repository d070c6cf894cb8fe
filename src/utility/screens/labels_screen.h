// The labels screen of the utilities program: the catalog's eleven field
// labels with their standard text and width, typed in place as on the form.
#pragma once

#include <string>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"

namespace vellora::toolbox {

// Runs the screen until Esc or F10 and returns a line for the menu's
// message row (empty for none).
std::string LabelsScreen(Console& c, Keyboard& k, const PathResolver& paths);

}  // namespace vellora::toolbox
