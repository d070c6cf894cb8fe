// The catalog program's entry points joined into one dispatcher.
#pragma once

#include "session/flow.h"

namespace vellora {
struct Session;
HandlerTable BuildHandlerTable();
// Runs the program from its start until it ends; returns the exit status.
int RunProgram(Session& s);
}  // namespace vellora
