// Saving the form as an entry, copying an earlier entry into it and leaving
// the entry screen.
#pragma once

#include "session/flow.h"

namespace vellora {

struct Session;

Next SaveEntry(Session& s);
Next CopyEntry(Session& s);
Next LeaveEntryScreen(Session& s);

}  // namespace vellora
