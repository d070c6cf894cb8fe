// The search screen's entry points.
#pragma once

#include "session/flow.h"

namespace vellora {
void RegisterSearchEntries(HandlerTable& table);
}
