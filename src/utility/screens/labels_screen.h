// The labels screen of the utilities program: the catalog's eleven field
// labels with their standard text and width, typed in place as on the form.
#pragma once

#include <string>

#include "utility/screens/frame.h"

namespace vellora::toolbox {

// Runs the screen until Esc or F10 and returns a line for the menu's
// message row (empty for none).
std::string LabelsScreen(Frame& f);

}  // namespace vellora::toolbox
