// The program's one error handler: turns a raised code into a message and
// the place where the program goes on.
#pragma once

#include "session/flow.h"

namespace vellora {
struct Session;
Next HandleError(Session& s, int code);
}  // namespace vellora
