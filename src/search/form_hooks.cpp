// The search screen's side of the form's function keys.
#include "search/form_hooks.h"

#include "shell/session.h"

namespace vellora {

void ShowSearchHelp(Session&) {}
void ToggleSearchOutput(Session&) {}
void PrintShownEntryBlock(Session&) {}
Next StartSearchKey(Session& s, SearchKey) { return {Entry::PageKeyLoop, s.form.formPage}; }
Next StartListing(Session& s, bool) { return {Entry::PageKeyLoop, s.form.formPage}; }
Next EndOfListingKey(Session&) { return {Entry::ClearSearchScreen}; }

}  // namespace vellora
