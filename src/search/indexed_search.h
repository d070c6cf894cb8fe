// The indexed search: a normal search with a catalog-number, title or
// artist criterion walks that field's index from the first key at or after
// the typed text, forward with F1 and back with F2, and stops where the
// field no longer holds the text.
#pragma once

#include "session/flow.h"

namespace vellora {

struct Session;

// Whether a search now would walk an index: indexing on and one of the
// three indexed criteria in force.
bool SearchUsesIndex(const Session& s);

// The IndexedSearch entry point (the walk's first step) and IndexStep (one
// step on, arg 1 forward and 0 back).
void RegisterIndexedSearchEntries(HandlerTable& table);

}  // namespace vellora
