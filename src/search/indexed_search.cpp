// The indexed search.
#include "search/indexed_search.h"

#include "search/matches.h"
#include "search/report.h"
#include "search/scan.h"
#include "session/entry_load.h"
#include "session/fields.h"
#include "session/pages.h"
#include "session/session.h"
#include "storage/index_table.h"
#include "storage/layout.h"
#include "storage/ndx.h"

namespace vellora {

namespace {

struct WalkChoice {
  int slot;
  int16_t IndexState::*handle;
  const storage::CatalogIndex& index;
};

// The order in which the criteria choose the index.
constexpr WalkChoice kChoices[3] = {
    {slot::kTitle, &IndexState::titleIndex, storage::kCatalogIndexes[storage::index_id::kTitle]},
    {slot::kArtist, &IndexState::artistIndex, storage::kCatalogIndexes[storage::index_id::kArtist]},
    {slot::kCatalogNumber, &IndexState::catalogNumberIndex,
     storage::kCatalogIndexes[storage::index_id::kCatalogNumber]},
};

const WalkChoice* ChosenWalk(const Session& s) {
  for (const WalkChoice& w : kChoices)
    if (s.search.criteria[w.slot].inForce) return &w;
  return nullptr;
}

// The sequential scan over the whole catalog with the same criteria, once
// the index can give no more.
Next FallBackToScan(Session& s) {
  s.shell.indexingOn = false;
  StartScan(s);
  return {Entry::ContinueScan};
}

// The report is flushed by the caller, before its notice is shown.
Next EndOfIndexChoice(Session& s) {
  Console& c = s.console;
  c.Blank(25, 1, 79);
  c.PrintAt(21, notice::kColumn, "Push ESC, F1, or any other");
  c.PrintAt(22, notice::kColumn, "key for non-indexed search...");
  KeyCode k = s.keyboard.WaitKeyCode();
  int ch = IsExtended(k) ? 0 : FirstCode(k);
  if (ch == key::kEsc) return {Entry::EndSearch};
  if (ch == key::kF1) {
    // A new entry from the criteria: they stand in the form as its texts.
    s.form.pageDrawn[1] = 0;
    s.form.screenTitle = " INFORMATION ENTRY SCREEN ";
    s.form.formMode = mode::kNewEntry;
    s.shell.currentEntry = s.shell.entryCount + 1;
    DrawPage1(s);
    RepaintPage1(s);
    FindFreeEntry(s);
    return {Entry::ResumeForm};
  }
  for (int r = 20; r <= 22; ++r) c.Blank(r, notice::kColumn, 32);
  return FallBackToScan(s);
}

Next NoOtherMatches(Session& s) {
  // What the report holds is written out before the wait for a key, and a
  // failure of it is raised before anything says the index is done.
  FlushReport(s);
  s.console.Blank(16, notice::kColumn, notice::kWidth);
  s.console.PrintAt(20, notice::kColumn, "NO OTHER MATCHES IN INDEX.");
  return EndOfIndexChoice(s);
}

// Reads the entry an index step reached and hands it to the handling every
// found entry gets; an entry that does not pass makes the walk go on.
Next TakeEntry(Session& s, int32_t entry, bool checkField, bool& goOn) {
  goOn = false;
  const WalkChoice* w = ChosenWalk(s);
  uint32_t n = static_cast<uint32_t>(entry);
  s.shell.currentEntry = n;
  std::span<uint8_t> rec = s.files.Get(storage::kCatalogHandle, n);
  if (checkField && w) {
    std::string_view stored = storage::TextView(rec, w->index.field);
    if (!Contains(stored, s.search.searchText)) return NoOtherMatches(s);
  }
  Next out;
  if (HandleFoundEntry(s, n, rec, out)) return out;
  goOn = true;
  return {};
}

// The walk's first step: the first key at or after the criterion.
Next IndexedSearch(Session& s, int) {
  Console& c = s.console;
  const WalkChoice* w = ChosenWalk(s);
  const std::string& text = s.search.criteria[w->slot].text;
  s.search.searchText =
      text.substr(0, std::min(text.size(), static_cast<size_t>(w->index.keyLength)));
  s.search.workKey = s.search.searchText;
  s.index.restoreText = s.search.searchText;
  const int16_t handle = s.index.*(w->handle);
  s.index.searchIndex = handle;
  int16_t result = ndx::kNotOpen;
  int32_t entry = 0;
  if (s.kit) {
    s.kit->SeekKey(handle, result, s.search.workKey, entry, ndx::kSeekFind);
    // Index entries without an entry number are stepped over, as in the
    // later steps.
    while (result == 0 && entry == 0)
      s.kit->SeekKey(handle, result, s.search.workKey, entry, ndx::kSeekNext);
  }
  s.index.indexResult = result;
  if (result == 0) {
    bool goOn = false;
    Next out = TakeEntry(s, entry, false, goOn);
    return goOn ? Next{Entry::IndexStep, 1} : out;
  }
  if (result == ndx::kKeyNotFound || result == ndx::kNoFurtherKey) {
    FlushReport(s);
    s.Normal();
    c.PrintAt(20, notice::kColumn, "CAN'T FIND IN INDEX   ");
    return EndOfIndexChoice(s);
  }
  FlushReport(s);
  c.Locate(20, 1);
  c.Print("7660 - ERROR DETECTED IN SEARCHING INDEX - CODE: ");
  c.PrintNumber(result, End::NewLine);
  s.shell.indexingOn = false;
  c.PrintAt(22, 1, "Push any key for non-indexed search... ");
  s.keyboard.WaitChar();
  c.Locate(20, 20);
  for (int i = 0; i < 3; ++i) c.Print(std::string(79, ' '), End::NewLine);
  return FallBackToScan(s);
}

// One step of the index: the next (or previous) key that names an entry.
int16_t StepIndex(Session& s, int mode, int32_t& entry) {
  int16_t result = ndx::kNotOpen;
  entry = 0;
  do {
    if (s.kit) s.kit->SeekKey(s.index.searchIndex, result, s.search.workKey, entry, mode);
  } while (result == 0 && entry == 0);
  s.index.indexResult = result;
  return result;
}

// Where a step that gave no entry leads.
Next StepFailed(Session& s, int16_t result) {
  if (result == ndx::kNoFurtherKey) return NoOtherMatches(s);
  FlushReport(s);
  Console& c = s.console;
  c.Locate(19, 1);
  c.Print("CAN'T FIND ANY OTHER MATCHING ENTRY IN INDEX.  CODE:");
  c.PrintNumber(result, End::NewLine);
  c.PrintAt(20, 1, "Push any key for menu... ");
  s.keyboard.WaitChar();
  return {Entry::RestartShell};
}

// Steps of the walk forward taken between two looks at the keyboard when
// the report goes into a file.
constexpr int kStepsInPassing = 256;

// Up to kStepsInPassing steps of the walk forward, each match reported
// into the file in passing; the screen then shows the last match as
// showing each and going on from it leaves it. True, with where the search
// goes on, when the walk left the steps taken one at a time.
bool WalkInPassing(Session& s, Next& out) {
  const WalkChoice* w = ChosenWalk(s);
  uint32_t passed = 0;  // the last match reported
  // The screen catches up with the walk, which stands at entry `at`.
  auto catchUp = [&s, &passed] {
    if (passed == 0) return;
    const double at = s.shell.currentEntry;
    ShowPassedMatch(s, passed);
    if (at != passed) {
      s.shell.currentEntry = at;
      s.files.Get(storage::kCatalogHandle, static_cast<uint32_t>(at));
    }
  };
  for (int step = 0; step < kStepsInPassing; ++step) {
    int32_t entry = 0;
    if (const int16_t result = StepIndex(s, ndx::kSeekNext, entry); result != 0) {
      catchUp();
      out = StepFailed(s, result);
      return true;
    }
    const uint32_t n = static_cast<uint32_t>(entry);
    s.shell.currentEntry = n;
    std::span<uint8_t> rec = s.files.Get(storage::kCatalogHandle, n);
    if (!Contains(storage::TextView(rec, w->index.field), s.search.searchText)) {
      catchUp();
      out = NoOtherMatches(s);
      return true;
    }
    s.search.scanEntry = n;
    const int status = storage::GetInt16(rec, storage::catalog::kStatus);
    if (status != storage::status::kInUse) continue;
    s.search.criterionTested = false;
    if (!EntryPasses(s, n, rec)) continue;
    EntryRecords records{rec, {}, {}};
    if (s.shell.advancedLevel()) records.advanced = s.files.Peek(storage::kAdvancedHandle, n);
    if (s.shell.professionalLevel()) records.professional = s.files.Peek(storage::kSharedHandle, n);
    ReportInPassing(s, n, records);
    passed = n;
  }
  // The block's end: a report write that failed behind the walk is raised
  // before the screen catches up.
  RaiseReportFailure(s);
  catchUp();
  return false;
}

// One step of the walk; arg 1 steps forward, 0 back. Forward into a file,
// the walk takes its matches in passing while no key waits; a key waiting
// is taken as a walk that shows each match takes it.
Next IndexStep(Session& s, int forward) {
  if (forward && s.kit && ReportsInPassing(s)) {
    Next out;
    while (!s.keyboard.KeyWaiting())
      if (WalkInPassing(s, out)) return out;
  }
  int mode = forward ? ndx::kSeekNext : ndx::kSeekPrevious;
  for (;;) {
    int32_t entry = 0;
    if (const int16_t result = StepIndex(s, mode, entry); result != 0) return StepFailed(s, result);
    bool goOn = false;
    Next out = TakeEntry(s, entry, true, goOn);
    if (!goOn) return out;
    mode = ndx::kSeekNext;
  }
}

}  // namespace

bool SearchUsesIndex(const Session& s) { return s.shell.indexingOn && ChosenWalk(s) != nullptr; }

void RegisterIndexedSearchEntries(HandlerTable& t) {
  Register(t, Entry::IndexedSearch, IndexedSearch);
  Register(t, Entry::IndexStep, IndexStep);
}

}  // namespace vellora
