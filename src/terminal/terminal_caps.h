// What the terminal type's description says, read through terminfo apart
// from the front end (term.h defines macros that clash with ordinary names).
#pragma once

#include <string>

namespace vellora {

// Whether `term` is a known terminal type that can place the cursor.
bool TerminalCanAddress(const char* term);
// The current terminal's string capability `name` (after curses has set the
// terminal up), empty when it has none.
std::string TerminalString(const char* name);

}  // namespace vellora
