// Moving an entry between the form's cells and the record files: saving,
// loading, copying, the free-entry scan and leaving the entry screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/flow.h"

namespace vellora {

struct Session;

// Loads entry n into the cells and page 1 of the screen, sets the field
// texts, the loaded keys and currentEntry, and adds its value to the total.
// Esc pressed during the load hands over to the start-up pass (Handover).
void LoadEntry(Session& s, double n);
// The same from its second step on, for a caller that has read the data
// file's record n itself.
void LoadEntryFromRecord(Session& s, double n);

Next SaveEntry(Session& s);
Next CopyEntry(Session& s);
// Moves the new entry's number past occupied records; when no number is
// left (the catalog is full) tells the user and goes to the start-up pass.
void FindFreeEntry(Session& s);
Next LeaveEntryScreen(Session& s);

// The number a text begins with after leading blanks (sign, digits, point,
// fraction), or 0.
double NumericValue(std::string_view text);
// Codes 32-175 and 224-253 pass; every other code becomes a blank.
uint8_t FilterLoaded(uint8_t ch);

}  // namespace vellora
