// The dispatcher loop that runs entry points until the program ends.
#pragma once

#include "session/flow.h"

namespace vellora {
struct Session;
// Runs from `start` until an entry point names Entry::Exit. Raised error
// codes go to the error handler, whose continuation is run next; entries
// without a handler show the main menu.
int RunDispatcher(Session& s, const HandlerTable& table, Next start);
}  // namespace vellora
