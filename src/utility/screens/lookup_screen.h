// The lookup screen of the utilities program: entries of every catalog
// listed as the text is typed, marked OWNED or WANTED, with their loans;
// each shown whole, lent, taken back, or moved from the want list into a
// catalog; the entries on loan and those overdue.
#pragma once

#include <string>

#include "utility/screens/frame.h"

namespace vellora::toolbox {

// Runs the screen until Esc or F10 and returns a line for the menu's
// message row (empty for none). `heldCatalogFileName` is the catalog whose
// lock the caller holds already (the menu's current catalog), or empty.
std::string LookupScreen(Frame& f, const std::string& heldCatalogFileName);

}  // namespace vellora::toolbox
