// The start-up pass that brings the program from a standing start (or back
// from a function) to the main menu, and the shell's other entry points.
#pragma once

#include <string>

#include "session/flow.h"
#include "session/screening.h"

namespace vellora {

struct Session;

// Runs the pass from step `fromStep` (1, 2, 4 or 6) and shows the main menu.
Next StartupPass(Session& s, int fromStep);

void RegisterShellEntries(HandlerTable& table);

}  // namespace vellora
