// Editing an existing entry.
#include "form/edit_screen.h"

#include <cmath>
#include <vector>

#include "session/entry_load.h"
#include "session/pages.h"
#include "session/session.h"
#include "storage/layout.h"

namespace vellora {

// Asks until the number lies between 1 and the entry count, then makes that entry current and
// opens the form in edit mode. Esc leaves without touching the current entry.
Next EditEntryPrompt(Session& s, int) {
  Console& c = s.console;
  for (;;) {
    c.Cls();
    s.form.ClearDrawn();
    s.form.screenTitle = " EDIT / CHANGE SCREEN ";
    std::string text;
    std::vector<std::string> history{""};  // the text after each count
    s.Reverse();
    c.PrintAt(25, 63, " F10 - MAIN MENU ");
    s.Normal();
    c.PrintAt(6, 1, "ENTER ENTRY NUMBER TO EDIT: ");
    bool restart = false;
    for (;;) {
      KeyCode k = s.keyboard.WaitKeyCode();
      // Extended keys are dropped except the left arrow, which acts as a backspace.
      if (IsExtended(k) && LastCode(k) != scan::kLeft) continue;
      int ch = IsExtended(k) ? key::kBackspace : FirstCode(k);
      if (ch == key::kEnter) break;
      if (ch == key::kEsc) return {Entry::ReloadSettings};
      if (ch == key::kBackspace) {
        // The first element is the empty text and is never popped, so back() stays valid and a
        // backspace on an empty prompt does nothing.
        if (history.size() > 1) {
          history.pop_back();
          text = history.back();
          c.Blank(6, 29, 7);
          c.Locate(6, 29);
          c.Print(text);
        }
        continue;
      }
      text += static_cast<char>(ch);
      history.push_back(text);
      // The echo is the character's value as a digit: a digit shows as
      // itself, anything else as 0.
      c.PrintUsing("#", {ch >= '0' && ch <= '9' ? static_cast<double>(ch - '0') : 0.0});
    }
    // A fractional part is dropped: 12.7 opens entry 12.
    double n = std::trunc(NumericValue(text));
    c.Locate(6, 29);
    c.PrintUsing("#####", {n});
    // With 40 entries, 40 is accepted and 41 gets the message. Anything below 1 starts over
    // silently, as does 0.5, which was cut to 0.
    if (n > s.shell.entryCount) {
      c.PrintAt(8, 1, "This number enter is greater than the");
      c.Locate(10, 1);
      c.PrintUsing("number of entries so far (#####).", {s.shell.entryCount});
      c.PrintAt(11, 1, "Push any key to start over... ");
      s.keyboard.WaitChar();
      restart = true;
    } else if (n < 1) {
      restart = true;
    }
    if (restart) continue;
    s.shell.currentEntry = n;
    s.form.formMode = mode::kEdit;
    return {Entry::OpenForm};
  }
}

// At the first or last entry the number stays as it is and the same entry is loaded again.
Next BrowseEntry(Session& s, bool forward) {
  s.form.ClearDrawn();
  ShellState& sh = s.shell;
  if (forward) {
    if (sh.currentEntry + 1 <= sh.entryCount) sh.currentEntry += 1;
  } else {
    if (sh.currentEntry - 1 >= 1) sh.currentEntry -= 1;
  }
  LoadEntry(s, sh.currentEntry);
  s.keyboard.DiscardOne();
  return {Entry::ResumeForm};
}

Next ToggleDeleted(Session& s) {
  uint32_t entry = static_cast<uint32_t>(s.shell.currentEntry);
  // The record as stored now: only its status changes.
  auto rec = s.files.Get(storage::kCatalogHandle, entry);
  // Any status other than deleted becomes deleted. A second press sets kNone, so an earlier status
  // does not come back.
  int status = storage::GetInt16(rec, storage::catalog::kStatus);
  storage::PutInt16(
      rec, storage::catalog::kStatus,
      status == storage::status::kDeleted ? storage::status::kNone : storage::status::kDeleted);
  // Put is passed no data, so the change made through `rec` has to come directly before it, with
  // no other Get between.
  s.files.Put(storage::kCatalogHandle, entry);
  s.form.ClearDrawn();
  LoadEntry(s, s.shell.currentEntry);
  s.keyboard.DiscardOne();
  return {Entry::ResumeForm};
}

}  // namespace vellora
