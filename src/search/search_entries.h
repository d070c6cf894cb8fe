// The search screen's entry points.
#pragma once

#include "shell/flow.h"

namespace vellora {
void RegisterSearchEntries(HandlerTable& table);
}
