// Terminal capabilities through terminfo.
#include "terminal/terminal_caps.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace vellora {

namespace {
// tigetstr returns null for an absent capability and -1 for a name that is no string capability.
bool Present(const char* text) { return text && text != reinterpret_cast<const char*>(-1); }
}  // namespace

bool TerminalCanAddress(const char* term) {
  int error = 0;
  TERMINAL* before = cur_term;
  // Given somewhere to put the error, setupterm returns on failure instead of exiting.
  if (setupterm(term, STDOUT_FILENO, &error) != OK) return false;
  bool addressable = Present(tigetstr(const_cast<char*>("cup")));
  // set_curterm reinstates the caller's terminal and returns the probed one to free, so the lookup
  // comes first.
  del_curterm(set_curterm(before));
  return addressable;
}

std::string TerminalString(const char* name) {
  const char* text = tigetstr(const_cast<char*>(name));
  return Present(text) ? std::string(text) : std::string();
}

}  // namespace vellora
