// The main menu: the six functions, the colour toggle, the display-mode
// switch, the utilities launch and the end of the program.
#pragma once

#include "session/flow.h"

namespace vellora {
void RegisterMainMenuEntries(HandlerTable& table);
}
