// Registers the search screen's entry points.
#include "search/search_entries.h"

#include "search/listings.h"
#include "search/report.h"
#include "search/search_screen.h"
#include "session/session.h"

namespace vellora {
namespace {

Next SearchHelp(Session& s, int) {
  ShowSearchHelp(s);
  return {Entry::PageKeyLoop, 1};
}

Next ToggleOutput(Session& s, int) {
  ToggleOutputMode(s);
  return {Entry::PageKeyLoop, 1};
}

Next PrintShown(Session& s, int) {
  s.console.PrintAt(22, 5, "PRINTING... ");
  s.search.reportedEntry = s.shell.currentEntry;
  PrintEntryBlock(s);
  s.console.Blank(22, 5, 15);
  return {Entry::PageKeyLoop, 1};
}

Next Search(Session& s, int) { return StartSearch(s); }
Next DeletedSearch(Session& s, int) { return StartDeletedSearch(s); }
Next NonIndexedSearch(Session& s, int) {
  s.shell.indexingOn = false;
  return StartSearch(s);
}
Next Range(Session& s, int) { return RangeListing(s); }
Next Alphabetical(Session& s, int) { return AlphabeticalListing(s); }
Next ListingEnd(Session& s, int) { return EndOfListing(s); }
Next NextListed(Session& s, int) { return NextListedEntry(s); }

}  // namespace

void RegisterSearchEntries(HandlerTable& t) {
  RegisterSearchScreenEntries(t);
  Register(t, Entry::SearchHelp, SearchHelp);
  Register(t, Entry::ToggleSearchOutput, ToggleOutput);
  Register(t, Entry::PrintShownEntry, PrintShown);
  Register(t, Entry::StartSearch, Search);
  Register(t, Entry::StartDeletedSearch, DeletedSearch);
  Register(t, Entry::StartNonIndexedSearch, NonIndexedSearch);
  Register(t, Entry::RangeListing, Range);
  Register(t, Entry::AlphabeticalListing, Alphabetical);
  Register(t, Entry::EndOfListing, ListingEnd);
  Register(t, Entry::NextListedEntry, NextListed);
}
}  // namespace vellora
