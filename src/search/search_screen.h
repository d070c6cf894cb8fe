// The print/search screen: its set-up, its keys while criteria are typed, the
// start of a search and its end (the entry points OpenSearchScreen to
// EndSearch), and the criteria gathered from the form.
#pragma once

#include "session/flow.h"

namespace vellora {

struct Session;

// Reads the criteria typed into the form into SearchState::criteria.
void GatherCriteria(Session& s);

void RegisterSearchScreenEntries(HandlerTable& table);

}  // namespace vellora
