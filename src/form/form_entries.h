// The entry form's entry points.
#pragma once

#include "session/flow.h"

namespace vellora {
void RegisterFormEntries(HandlerTable& table);
}
