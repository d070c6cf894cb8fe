// A match of a search or a listing: shown on form page 1 or reported by
// output mode, and where the search goes on from it.
#include "search/matches.h"

#include "search/indexed_search.h"
#include "search/report.h"
#include "search/scan.h"
#include "session/entry_load.h"
#include "session/fields.h"
#include "session/pages.h"
#include "session/session.h"
#include "storage/layout.h"

namespace vellora {

namespace {

// The screen of match n up to its report: page 1 with the key line of a
// found entry and the cursor where the match notice goes.
void ShowFoundKeys(Session& s, double n) {
  Console& c = s.console;
  FormState& fs = s.form;
  if (!s.shell.singlePageMode) c.Screen(1, 1);
  fs.formPage = 1;
  s.Normal();
  c.Blank(21, 1, 40);
  s.shell.currentEntry = n;
  fs.cursorRow = FirstField(1).row;
  fs.cursorColumn = FirstField(1).first;
  c.Blank(25, 1, 66);
  c.Blank(14, notice::kColumn, notice::kWidth);
  c.Blank(15, notice::kColumn, notice::kWidth);
  s.Reverse();
  c.PrintAt(25, 1, " F1 - SEARCH AGAIN ");
  c.PrintAt(25, 49, " F9 - END SEARCH ");
  c.PrintAt(25, 27, " F5 - SAVE CHANGES ");
  s.search.reportedEntry = n;
  s.Normal();
  c.Blank(16, notice::kColumn, notice::kWidth);
  c.Blank(17, notice::kColumn, notice::kWidth);
  c.Locate(16, notice::kColumn);
  c.SetCursorVisible(true);
}

// What follows the report of match n on the screen.
void ShowReported(Session& s, double n) {
  s.console.SetCursorVisible(false);
  s.shell.currentEntry = n;
  ShowEntryNumber(s);
}

// arg: the entry number.
Next ShowMatch(Session& s, int arg) {
  const double n = arg;
  // A report written behind that failed on the way here is raised before
  // this match is shown or written.
  RaiseReportFailure(s);
  ShowFoundKeys(s, n);
  if (s.form.formMode == mode::kSearchResult && !s.search.criterionTested)
    return {Entry::OpenSearchScreen};
  if (s.search.outputMode == OutputMode::Monitor) return {Entry::RedisplayMatch};
  ReportMatch(s, n);
  ShowReported(s, n);
  return {Entry::ContinueSearch};
}

Next RedisplayMatch(Session& s, int) {
  if (!s.shell.singlePageMode) s.console.Screen(1, 1);
  DrawPage1(s);
  LoadEntry(s, s.search.reportedEntry);
  s.Normal();
  return {Entry::PageKeyLoop, 1};
}

Next ContinueSearch(Session& s, int) {
  RaiseReportFailure(s);
  ShowSearching(s);
  // The listing's next step needs only its own index, which stays open
  // even when a later index could not be opened and indexing went off.
  if (s.form.formMode == mode::kListingEntry) return {Entry::NextListedEntry};
  if (!s.shell.indexingOn) return {Entry::ContinueScan, 1};
  if (SearchUsesIndex(s)) return {Entry::IndexStep, 1};
  return {Entry::ContinueScan, 1};
}

Next StepBackSearch(Session& s, int) {
  ShowSearching(s);
  if (SearchUsesIndex(s)) return {Entry::IndexStep, 0};
  return {Entry::ContinueScan, 1};
}

}  // namespace

bool WritesReportFile(const Session& s) {
  const OutputMode m = s.search.outputMode;
  return (m == OutputMode::Disk || m == OutputMode::LineDsk) &&
         s.files.IsOpen(storage::kReportHandle);
}

bool ReportsInPassing(const Session& s) {
  return WritesReportFile(s) && s.form.formMode == mode::kSearchResult;
}

void WriteInPassing(Session& s, double n, const EntryRecords& records) {
  // Nothing more is counted, shown or written once a write behind failed.
  RaiseReportFailure(s);
  static const FieldDef& value = *FieldForSlot(slot::kValue);
  char text[storage::catalog::kValue.width];
  LoadedText(value, records.catalog, text);
  s.load.valueTotal += NumericValue({text, sizeof text});
  s.search.reportedEntry = n;
  WriteFoundRecords(s, n, records);
}

void ReportInPassing(Session& s, double n, const EntryRecords& records) {
  try {
    WriteInPassing(s, n, records);
  } catch (...) {
    // A failing report leaves the screen as it leaves it for a match shown.
    ShowFoundKeys(s, n);
    LoadEntry(s, n, false, false);
    throw;
  }
}

void ShowPassedMatch(Session& s, double n) {
  ShowFoundKeys(s, n);
  LoadEntry(s, n, false, false);
  ShowReported(s, n);
  ShowSearching(s);
}

void RegisterMatchEntries(HandlerTable& t) {
  Register(t, Entry::ShowMatch, ShowMatch);
  Register(t, Entry::RedisplayMatch, RedisplayMatch);
  Register(t, Entry::ContinueSearch, ContinueSearch);
  Register(t, Entry::StepBackSearch, StepBackSearch);
}

}  // namespace vellora
