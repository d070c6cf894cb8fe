// The two listings of the search screen: every entry of a range of numbers
// (F3), and every entry in the order of one of the indexes (F4).
#pragma once

#include "session/flow.h"

namespace vellora {

struct Session;

Next RangeListing(Session& s);
Next AlphabeticalListing(Session& s);
// F9 on pages 2 and 3 at a shown match ends the listing.
Next EndOfListing(Session& s);
// The alphabetical listing's step to its next index entry.
Next NextListedEntry(Session& s);

}  // namespace vellora
