// The key loop of one form page: cursor moves, typing, insertion and
// deletion, page changes, and the function keys of each form mode.
#pragma once

#include "session/flow.h"

namespace vellora {

struct Session;

// Runs the loop of `page` (1-3; any other runs page 1) until a key leads
// out of the form.
Next PageKeyLoop(Session& s, int page);

}  // namespace vellora
