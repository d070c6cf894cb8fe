// The print/search screen: setting it up, its keys while criteria are typed,
// gathering the criteria, the start of a search and its end.
#include "search/search_screen.h"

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

// The start of a search blanks rows 20 to 23, which removes the help lines
// and the index marker, and shows the PgDn hint at ADVANCED and up. The help
// lines and the marker stand on form page 1, where the matches are shown, so
// when the search starts from page 2 or 3 page 1 is cleared the same way.
void ClearHelpRows(Session& s) {
  Console& c = s.console;
  auto clear = [&] {
    for (int r = 20; r <= 23; ++r) c.Blank(r, 1, 79);
    if (s.shell.advancedLevel()) {
      s.Reverse();
      c.PrintAt(20, 50, " PgDn - NEXT PAGE   ");
      s.Normal();
    }
  };
  clear();
  const int active = c.activePage();
  if (s.shell.singlePageMode || active == 1) return;
  c.Screen(1, c.visiblePage());
  clear();
  c.Screen(active, c.visiblePage());
}

Next OpenSearchScreen(Session& s, int) {
  Console& c = s.console;
  ShellState& sh = s.shell;
  FormState& fs = s.form;
  // The setting comes back unless the indexes were opened with a file
  // missing: then searches go without them, as the menu's OFF shows. An
  // index that failed to open otherwise leaves indexing on, and a search
  // by it reports the failure.
  sh.indexingOn = sh.indexingSetting && !s.index.fileMissing;
  s.files.FlushText(storage::kReportHandle);
  fs.formPage = 1;
  fs.ClearDrawn();
  if (!sh.singlePageMode) c.Screen(1, 1);
  s.keyboard.DiscardOne();
  fs.screenTitle = " PRINT / SEARCH SCREEN ";
  s.Normal();
  c.Cls();
  s.search.outputMode = OutputMode::Monitor;
  fs.cursorRow = FirstField(1).row;
  fs.cursorColumn = FirstField(1).first;
  for (const FieldDef& f : AllFields()) s.grid.ClearRange(f.slot, 5, f.last);
  fs.formMode = mode::kSearchDrawing;
  DrawPage1(s);
  c.PrintAt(14, notice::kColumn, "ENTER THE INFORMATION");
  c.PrintAt(15, notice::kColumn, "TO SEARCH FOR               ");
  fs.formMode = mode::kSearchCriteria;
  c.Blank(1, 68, 11);
  c.PrintAt(22, 1, sh.indexingOn ? "[ INDEX ON ]" : "[ INDEX OFF ]");
  return {Entry::PageKeyLoop, 1};
}

// F1 while criteria are typed: the help lines of the screen's keys.
Next SearchHelp(Session& s, int) {
  Console& c = s.console;
  s.Reverse();
  c.PrintAt(20, 1, " F2 - TOGGLE OUTPUT                    :  F3 - LIST ALL ENTRIES SEQUENTIALLY ",
            End::NewLine);
  c.Print(" F4 - LIST ALL ENTRIES ALPHABETICALLY  :  F6 - START NORMAL SEARCH           ",
          End::NewLine);
  c.Print(" F7 - FIND DELETED ENTRIES             :  F8 - START NON-INDEXED SEARCH      ",
          End::NewLine);
  c.Print(" F9 - CLEAR SCREEN                     :  F10 - RETURN TO THE MAIN MENU      ");
  s.Normal();
  return {Entry::PageKeyLoop, 1};
}

// F2 while criteria are typed.
Next ToggleSearchOutput(Session& s, int) {
  ToggleOutputMode(s);
  return {Entry::PageKeyLoop, 1};
}

// F3 at an entry shown in edit mode or as a match: its printed block, a
// whole print job of its own.
Next PrintShownEntry(Session& s, int) {
  s.console.PrintAt(22, 5, "PRINTING... ");
  s.search.reportedEntry = s.shell.currentEntry;
  PrintEntryBlock(s);
  s.printer.EndJob();
  s.console.Blank(22, 5, 15);
  return {Entry::PageKeyLoop, 1};
}

Next ClearSearchScreen(Session& s, int) {
  s.load.valueTotal = 0;
  s.Normal();
  return {Entry::OpenSearchScreen};
}

Next StartSearch(Session& s, int) {
  Console& c = s.console;
  c.PrintAt(16, notice::kColumn, "SEARCH IN PROGRESS     ");
  c.Blank(17, notice::kColumn, notice::kWidth);
  s.form.formMode = mode::kSearchResult;
  KeyCode k = s.keyboard.Poll();
  if (!IsExtended(k) && FirstCode(k) == key::kEsc) return {Entry::ShowMainMenu};
  ClearHelpRows(s);
  GatherCriteria(s);
  ReportStart(s);
  if (SearchUsesIndex(s)) return {Entry::IndexedSearch};
  StartScan(s);
  return {Entry::ContinueScan};
}

Next StartNonIndexedSearch(Session& s, int) {
  s.shell.indexingOn = false;
  return {Entry::StartSearch};
}

Next StartDeletedSearch(Session& s, int) {
  Console& c = s.console;
  s.shell.indexingOn = false;
  s.form.formMode = mode::kDeletedResult;
  c.PrintAt(16, notice::kColumn, "FINDING DELETED ENTRIES ");
  c.Blank(17, notice::kColumn, notice::kWidth);
  // The help lines and the index marker go, as for a normal search, so no
  // cut-off remnant of them stays beside the entries shown.
  ClearHelpRows(s);
  StartScan(s);
  return {Entry::ContinueScan};
}

Next EndSearch(Session& s, int) {
  Console& c = s.console;
  // The report file is whole before the screen says the search is done: a
  // write that fails is the error handler's, with no total shown.
  EndReportFile(s);
  s.Normal();
  c.Blank(1, 68, 11);
  c.Blank(17, notice::kColumn, notice::kWidth);
  c.Blank(18, notice::kColumn, notice::kWidth);
  c.Blank(16, notice::kColumn, notice::kWidth);
  c.SetCursorVisible(true);
  c.PrintAt(18, notice::kColumn, "NO OTHER MATCHES FOUND");
  c.Blank(21, notice::kColumn, notice::kWidth);
  c.Blank(22, notice::kColumn, notice::kWidth);
  c.Locate(19, notice::kColumn);
  c.PrintUsing("TOTAL VALUE: #######,.##", {s.load.valueTotal});
  c.Blank(20, notice::kColumn, notice::kWidth);
  c.PrintAt(20, notice::kColumn, "Push any key... ");
  ReportEnd(s);
  s.load.valueTotal = 0;
  s.keyboard.WaitChar();
  return {Entry::ClearSearchScreen};
}

}  // namespace

void GatherCriteria(Session& s) {
  SearchCriteria& c = s.search.criteria;
  c = SearchCriteria{};
  const bool listing = s.form.formMode == mode::kListingSetup;
  for (const FieldDef& f : AllFields()) {
    if (f.page == 2 && !s.shell.advancedLevel()) break;
    if (f.page == 3 && !s.shell.professionalLevel()) break;
    if (f.slot == slot::kWriter || f.slot == slot::kMfgrCatalogNumber || f.slot == slot::kTime)
      s.keyboard.DiscardOne();  // keys typed ahead
    Criterion& cr = c.bySlot[f.slot];
    cr.text = FieldTextOf(s, f.slot);
    cr.inForce = !cr.text.empty() && cr.text[0] != ' ';
    float v = static_cast<float>(NumericValue(cr.text));
    if (f.slot == slot::kValue) c.value = v;
    if (f.slot == slot::kHighestChart) c.highestChart = v;
    if (f.slot == slot::kYearEndChart) c.yearEndChart = v;
    if (cr.inForce)
      c.active[f.page].push_back({f.slot, f.record.offset, f.record.width, f.test, cr.text, v});
    if (listing && f.slot == slot::kArtist) break;
  }
}

void RegisterSearchScreenEntries(HandlerTable& t) {
  Register(t, Entry::OpenSearchScreen, OpenSearchScreen);
  Register(t, Entry::ClearSearchScreen, ClearSearchScreen);
  Register(t, Entry::SearchHelp, SearchHelp);
  Register(t, Entry::ToggleSearchOutput, ToggleSearchOutput);
  Register(t, Entry::PrintShownEntry, PrintShownEntry);
  Register(t, Entry::StartSearch, StartSearch);
  Register(t, Entry::StartDeletedSearch, StartDeletedSearch);
  Register(t, Entry::StartNonIndexedSearch, StartNonIndexedSearch);
  Register(t, Entry::EndSearch, EndSearch);
}

}  // namespace vellora
