// Registers the search's entry points.
#include "search/search_entries.h"

#include "search/indexed_search.h"
#include "search/listings.h"
#include "search/matches.h"
#include "search/scan.h"
#include "search/search_screen.h"

namespace vellora {

// Passes one handler table to the five registration functions of the search in turn, so a single
// call enters the handlers of them all.
void RegisterSearchEntries(HandlerTable& t) {
  RegisterSearchScreenEntries(t);
  RegisterScanEntries(t);
  RegisterIndexedSearchEntries(t);
  RegisterMatchEntries(t);
  RegisterListingEntries(t);
}

}  // namespace vellora
