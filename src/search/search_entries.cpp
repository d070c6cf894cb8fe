// Registers the search screen's entry points.
#include "search/search_entries.h"

namespace vellora {
void RegisterSearchEntries(HandlerTable&) {}
}  // namespace vellora
