// Registers the search screen's entry points.
#include "search/search_entries.h"

#include "search/listings.h"
#include "search/search_screen.h"

namespace vellora {
namespace {
Next NextListed(Session& s, int) { return NextListedEntry(s); }
}  // namespace

void RegisterSearchEntries(HandlerTable& t) {
  RegisterSearchScreenEntries(t);
  Register(t, Entry::NextListedEntry, NextListed);
}
}  // namespace vellora
