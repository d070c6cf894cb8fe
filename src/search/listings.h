// The two listings of the search screen: every entry of a range of numbers
// (F3), and every entry in the order of one of the indexes (F4). Their entry
// points: RangeListing, AlphabeticalListing, EndOfListing, NextListedEntry.
#pragma once

#include "session/flow.h"

namespace vellora {
void RegisterListingEntries(HandlerTable& table);
}
