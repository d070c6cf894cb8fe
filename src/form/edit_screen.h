// The edit screen: the entry-number prompt, browsing, and marking entries
// deleted.
#pragma once

#include <string>

#include "session/flow.h"

namespace vellora {

struct Session;

Next EditEntryPrompt(Session& s, int);
// F1 (backward) and F2 (forward) in edit mode.
Next BrowseEntry(Session& s, bool forward);
// F4 in edit mode: marks the entry deleted (9) or takes the mark off (0).
Next ToggleDeleted(Session& s);

}  // namespace vellora
