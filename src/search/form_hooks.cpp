// The search screen's side of the form's function keys.
#include "search/form_hooks.h"

#include "search/listings.h"
#include "search/report.h"
#include "search/search_screen.h"
#include "shell/session.h"

namespace vellora {

void ShowSearchHelp(Session& s) {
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
}

void ToggleSearchOutput(Session& s) { ToggleOutputMode(s); }

// F3: the entry printed on its own is a whole print job.
void PrintShownEntryBlock(Session& s) {
  // Adds the block to the page's line count and may change the sheet, so the job is ended only
  // afterwards.
  PrintEntryBlock(s);
  s.printer.EndJob();
}

Next StartSearchKey(Session& s, SearchKey key) {
  switch (key) {
    case SearchKey::Normal:
      return StartSearch(s);
    case SearchKey::NonIndexed:
      // SearchUsesIndex needs this flag, so clearing it before the start keeps the search off the
      // indexes. It belongs to the session and is not set again here, so later searches find it
      // off too.
      s.shell.indexingOn = false;
      return StartSearch(s);
    case SearchKey::Deleted:
      return StartDeletedSearch(s);
  }
  // The switch covers the three keys, so only a value outside the enumeration gets here.
  return StartSearch(s);
}

Next StartListing(Session& s, bool alphabetical) {
  return alphabetical ? AlphabeticalListing(s) : RangeListing(s);
}

Next EndOfListingKey(Session& s) {
  Console& c = s.console;
  c.Blank(14, 48, 30);
  c.Blank(15, 48, 30);
  c.PrintAt(16, 48, "END OF LISTING");
  c.PrintAt(17, 48, "Push any key to continue... ");
  s.keyboard.WaitChar();
  // The total is carried in the session, so it is cleared here to keep the values counted so far
  // out of the next total.
  s.load.valueTotal = 0;
  return ClearSearchScreen(s);
}

}  // namespace vellora
