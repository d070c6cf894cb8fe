// Registers the entry form's entry points.
#include "form/form_entries.h"

#include "form/edit_screen.h"
#include "form/key_loop.h"
#include "session/entry_load.h"
#include "session/pages.h"
#include "session/session.h"

namespace vellora {

namespace {

// Leads from a new or edited entry into the form's key loop. StartNewEntry sets the mode, OpenForm
// draws page 1 and fills it, and ResumeForm hands over to PageKeyLoop on page 1; each step names
// its successor in the Next it returns.
Next ResumeForm(Session& s, int) {
  if (!s.shell.singlePageMode) s.console.Screen(1, 1);
  s.Normal();
  ShowEntryNumber(s);
  return {Entry::PageKeyLoop, 1};
}

Next OpenForm(Session& s, int) {
  s.Normal();
  DrawPage1(s);
  // Edit mode needs currentEntry set beforehand, as EditEntryPrompt does; every other mode goes
  // through FindFreeEntry.
  if (s.form.formMode == mode::kEdit)
    LoadEntry(s, s.shell.currentEntry);
  else
    FindFreeEntry(s);
  return {Entry::ResumeForm};
}

Next StartNewEntry(Session& s, int) {
  s.form.formMode = mode::kNewEntry;
  s.form.screenTitle = " INFORMATION ENTRY SCREEN ";
  return {Entry::OpenForm};
}

}  // namespace

void RegisterFormEntries(HandlerTable& t) {
  Register(t, Entry::StartNewEntry, StartNewEntry);
  Register(t, Entry::OpenForm, OpenForm);
  Register(t, Entry::ResumeForm, ResumeForm);
  Register(t, Entry::PageKeyLoop, PageKeyLoop);
  Register(t, Entry::EditEntryPrompt, EditEntryPrompt);
}

}  // namespace vellora
