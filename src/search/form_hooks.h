// What the form's key loop asks of the search screen: the help lines, the
// output-mode switch, printing the shown entry, starting searches and
// listings, and the end of a listing.
#pragma once

#include "session/flow.h"

namespace vellora {

struct Session;

enum class SearchKey { Normal, Deleted, NonIndexed };

void ShowSearchHelp(Session& s);
void ToggleSearchOutput(Session& s);
// Prints the entry loaded last as a block, numbered with reportedEntry.
void PrintShownEntryBlock(Session& s);
Next StartSearchKey(Session& s, SearchKey key);
// F3 (range) and F4 (alphabetical) on the search screen.
Next StartListing(Session& s, bool alphabetical);
// F9 on pages 2 and 3 at a shown match.
Next EndOfListingKey(Session& s);

}  // namespace vellora
