// The entry form's entry points.
#pragma once

#include "shell/flow.h"

namespace vellora {
void RegisterFormEntries(HandlerTable& table);
}
