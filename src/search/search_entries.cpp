// Registers the search screen's entry points.
#include "search/search_entries.h"

#include "search/search_screen.h"

namespace vellora {
void RegisterSearchEntries(HandlerTable& t) { RegisterSearchScreenEntries(t); }
}  // namespace vellora
