// Range and alphabetical listings.
#include "search/listings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "search/matches.h"
#include "search/report.h"
#include "search/search_screen.h"
#include "session/catalog_indexes.h"
#include "session/entry_load.h"
#include "session/fields.h"
#include "session/pages.h"
#include "session/session.h"
#include "storage/index_table.h"
#include "storage/layout.h"
#include "storage/ndx.h"

namespace vellora {

namespace {

// Reads an entry number at a prompt: keys above "9" (function keys too) are
// ignored until the first one that starts the answer; Esc restarts.
double ReadEntryNumber(Session& s, int row, const char* prompt) {
  Console& c = s.console;
  c.PrintAt(row, notice::kColumn, prompt);
  for (;;) {
    KeyCode k = s.keyboard.WaitKeyCode();
    if (IsExtended(k)) continue;
    int ch = FirstCode(k);
    if (ch > '9') continue;
    if (ch == key::kEsc) throw Handover{{Entry::RestartShell}};
    std::string first(1, static_cast<char>(ch));
    if (ch == key::kEnter)
      first.clear();
    else
      c.Print(first);
    std::string rest = ch == key::kEnter ? std::string() : s.keyboard.ReadLine();
    // A fractional part is dropped, as at the other entry-number prompts.
    return std::trunc(NumericValue(first + rest));
  }
}

void TooFew(Session& s) {
  Console& c = s.console;
  c.Locate(23, notice::kColumn);
  c.Print("THERE ARE ONLY " + PlainNumber(s.shell.entryCount) + " ENTRIES.");
}

void CommonStart(Session& s) {
  Console& c = s.console;
  c.Blank(25, 1, 71);
  c.Blank(20, notice::kColumn, 31);
  c.Blank(22, notice::kColumn, 31);
  s.Reverse();
  c.PrintAt(25, 69, " F10 - EXIT ");
  s.Normal();
  c.Blank(16, notice::kColumn, 31);
  c.Blank(17, notice::kColumn, 31);
  if (s.search.outputMode == OutputMode::Disk || s.search.outputMode == OutputMode::LineDsk)
    OpenReportFile(s);
}

struct ListingOrder {
  int16_t IndexState::*handle;
  int slot;
  const storage::CatalogIndex& index;
  const char* sorting;
};

constexpr ListingOrder kOrders[3] = {
    {&IndexState::catalogNumberIndex, slot::kCatalogNumber,
     storage::kCatalogIndexes[storage::index_id::kCatalogNumber], "CATALOG NUMBER..."},
    {&IndexState::titleIndex, slot::kTitle, storage::kCatalogIndexes[storage::index_id::kTitle],
     "TITLE... "},
    {&IndexState::artistIndex, slot::kArtist, storage::kCatalogIndexes[storage::index_id::kArtist],
     "ARTIST... "},
};

void ListingHeader(Session& s) {
  OutputMode m = s.search.outputMode;
  if (m == OutputMode::Monitor) return;
  for (const char* line : {"ALPHABETICAL LISTING OF ALL ENTRIES", "", ""}) {
    if (m == OutputMode::Disk || m == OutputMode::LineDsk)
      s.files.WriteLine(storage::kReportHandle, line);
    else
      s.printer.Line(line);
  }
  s.search.printerLineCount = 3;
}

// A read error of the index ends the listing with its code; the listing
// does not go on showing the same entry over and over.
Next ListingFault(Session& s, int16_t code) {
  Console& c = s.console;
  FlushReport(s);
  s.Normal();
  c.Locate(19, 1);
  c.Print("CAN'T READ THE INDEX FOR THE LISTING.  CODE: ");
  c.PrintNumber(code, End::NewLine);
  c.PrintAt(20, 1, "Push any key... ");
  s.keyboard.WaitChar();
  s.load.valueTotal = 0;
  return {Entry::ClearSearchScreen};
}

// Index entries the listing in index order takes at once when it reports
// in passing: their records are read together, from the data files mapped
// whole (ReadScattered), and reported in the index's order.
constexpr size_t kListingBatch = 16384;

// A batch of the walk's entries in index order, and their records in the
// same order, of each data file the level has.
struct ListedBatch {
  std::vector<int32_t> walked;  // as the index gives them
  std::vector<uint32_t> entries;
  std::array<std::vector<uint8_t>, 3> records;
  std::array<size_t, 3> lengths{};

  void Read(Session& s) {
    const int handles[3] = {storage::kCatalogHandle, storage::kAdvancedHandle,
                            storage::kSharedHandle};
    lengths = {storage::catalog::kRecordLength,
               s.shell.advancedLevel() ? size_t(storage::advanced::kRecordLength) : 0,
               s.shell.professionalLevel() ? size_t(storage::professional::kRecordLength) : 0};
    for (size_t page = 0; page < 3; ++page) {
      if (lengths[page] == 0) continue;
      records[page].resize(entries.size() * lengths[page]);
      s.files.ReadScattered(handles[page], entries, records[page].data());
    }
  }
  EntryRecords At(size_t at) const {
    auto page = [&](size_t p) {
      return std::span<const uint8_t>(records[p].data() + at * lengths[p], lengths[p]);
    };
    return {page(0), page(1), page(2)};
  }
};

// Reports a batch of index entries into the file in passing, from the one
// the walk stands at (an entry number above 0), and shows the last of them
// as listing them one by one leaves the screen. True, with where the
// listing goes on, when the walk ended with the batch.
bool ListBatchInPassing(Session& s, ListedBatch& b, Next& out) {
  // The steps NextListedEntry takes, one after the other.
  b.walked.assign(1, s.search.listedEntry);
  int16_t result = 0;
  s.kit->NextEntries(s.search.listingIndex, result, s.search.workKey, b.walked, kListingBatch - 1);
  s.index.indexResult = result;
  s.search.listedEntry = b.walked.back();
  // An index entry without an entry number is listed on its own.
  if (s.search.listedEntry <= 0) b.walked.pop_back();
  b.entries.assign(b.walked.begin(), b.walked.end());
  b.Read(s);
  s.search.criterionTested = true;
  for (size_t at = 0; at < b.entries.size(); ++at) ReportInPassing(s, b.entries[at], b.At(at));
  // The batch's end: a report write that failed behind the listing is
  // raised before the screen catches up with it.
  RaiseReportFailure(s);
  ShowPassedMatch(s, b.entries.back());
  if (b.entries.size() == kListingBatch) {
    // The step after the batch's last entry, as NextListedEntry takes it.
    s.kit->SeekKey(s.search.listingIndex, result, s.search.workKey, s.search.listedEntry,
                   ndx::kSeekNext);
    s.index.indexResult = result;
  }
  if (result == ndx::kNoFurtherKey) {
    out = {Entry::EndSearch};
    return true;
  }
  if (result != 0) {
    out = ListingFault(s, result);
    return true;
  }
  return false;
}

// The walk at the current index entry. Into a file, the entries are taken
// in passing a batch at a time while no key waits; a key waiting is taken
// as listing one entry at a time takes it: one by the poll here, the next
// at the entry's load.
Next ListCurrent(Session& s) {
  ListedBatch batch;
  // The data files are mapped for the batches only while they are listed.
  struct LetGo {
    Session& s;
    ~LetGo() {
      for (int h : {storage::kCatalogHandle, storage::kAdvancedHandle, storage::kSharedHandle})
        s.files.EndScattered(h);
    }
  } letGo{s};
  for (;;) {
    if (s.search.listedEntry > 0 && WritesReportFile(s) && !s.keyboard.KeyWaiting()) {
      Next out;
      if (ListBatchInPassing(s, batch, out)) return out;
      continue;
    }
    KeyCode k = s.keyboard.Poll();
    if (!k.empty() && !IsExtended(k) && (FirstCode(k) == key::kEsc || FirstCode(k) == key::kF9)) {
      // An abandoned listing counts nothing toward the next total.
      s.load.valueTotal = 0;
      return {Entry::OpenSearchScreen};
    }
    int32_t entry = s.search.listedEntry;
    if (entry > 0) {
      s.search.reportedEntry = entry;
      s.search.criterionTested = true;
      return {Entry::ShowMatch, entry};
    }
    s.console.PrintAt(1, 60, "NO ENTRY          ");
    // NextListedEntry, inline: the next index entry or the end.
    int16_t result = ndx::kNotOpen;
    s.kit->SeekKey(s.search.listingIndex, result, s.search.workKey, s.search.listedEntry,
                   ndx::kSeekNext);
    s.index.indexResult = result;
    if (result == ndx::kNoFurtherKey) return {Entry::EndSearch};
    if (result != 0) return ListingFault(s, result);
  }
}

// The range listing's counter of the entry it stands at.
void ShowListingCounter(Session& s, double n) {
  s.console.Locate(1, 59);
  s.console.PrintUsing("LISTING:#########,", {n}, End::NewLine);
}

// The records of entry n in every data file of the level, read for
// reading only (a file the level lacks gives none); page 1's given.
EntryRecords PeekedRecords(Session& s, uint32_t n, std::span<const uint8_t> page1) {
  EntryRecords r{page1, {}, {}};
  if (s.shell.advancedLevel()) r.advanced = s.files.Peek(storage::kAdvancedHandle, n);
  if (s.shell.professionalLevel()) r.professional = s.files.Peek(storage::kSharedHandle, n);
  return r;
}

// The entries from `from` up to `to`, as many as a run of records holds,
// reported into the file in passing; the screen then shows the last of
// them as listing them one by one leaves it. Returns the last one listed.
uint32_t ListRunInPassing(Session& s, uint32_t from, uint32_t to) {
  constexpr size_t len = storage::catalog::kRecordLength;
  const std::span<const uint8_t> run =
      s.files.PeekRun(storage::kCatalogHandle, from, to - from + 1);
  const uint32_t count = static_cast<uint32_t>(run.size() / len);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t n = from + i;
    s.shell.currentEntry = n;
    try {
      WriteInPassing(s, n, PeekedRecords(s, n, run.subspan(i * len, len)));
    } catch (...) {
      // As the listing leaves the screen when the report of n fails.
      LoadEntry(s, n, false, false);
      throw;
    }
  }
  // The block's end: the screen catches up with the listing as listing
  // the last entry alone leaves it, a report write that failed behind it
  // raised before the counter shows.
  const uint32_t last = from + count - 1;
  LoadEntry(s, last, false, false);
  RaiseReportFailure(s);
  ShowListingCounter(s, last);
  return last;
}

Next RangeListing(Session& s, int) {
  Console& c = s.console;
  s.search.printerLineCount = 0;
  c.Blank(20, notice::kColumn, notice::kWidth);
  c.Blank(21, notice::kColumn, notice::kWidth);
  double first = 0, last = 0;
  for (;;) {
    first = ReadEntryNumber(s, 20, "Entry # to start with: ");
    if (first >= 1 && first <= s.shell.entryCount) break;
    TooFew(s);
    c.Blank(20, notice::kColumn, notice::kWidth);
  }
  for (;;) {
    c.Blank(22, notice::kColumn, notice::kWidth);
    last = ReadEntryNumber(s, 22, "Entry # to end with: ");
    if (last >= first && last <= s.shell.entryCount) break;
    TooFew(s);
  }
  CommonStart(s);
  s.form.ClearDrawn();
  s.Normal();
  const OutputMode m = s.search.outputMode;
  // Into a file, the entries are taken in passing a block at a time while
  // no key waits; a key waiting is taken as listing one entry at a time
  // takes it: one at each entry's load, the next by the poll after it.
  const bool inPassing = WritesReportFile(s);
  for (double n = first; n <= last; n += 1) {
    const uint32_t entry = static_cast<uint32_t>(n);
    if (inPassing && !s.keyboard.KeyWaiting()) {
      n = ListRunInPassing(s, entry, static_cast<uint32_t>(last));
      continue;
    }
    s.files.Get(storage::kCatalogHandle, entry);
    s.shell.currentEntry = n;
    s.search.reportedEntry = n;
    if (m == OutputMode::Monitor) {
      LoadEntryFromRecord(s, n);
    } else {
      ReportMatch(s, n);
      // A failed write behind stops the listing before it shows the entry.
      RaiseReportFailure(s);
    }
    ShowListingCounter(s, n);
    KeyCode k = s.keyboard.Poll();
    if (!k.empty() && !IsExtended(k)) {
      if (FirstCode(k) == key::kEsc) {
        s.load.valueTotal = 0;
        return {Entry::OpenSearchScreen};
      }
      if (FirstCode(k) == key::kF9) {
        FlushReport(s);
        s.keyboard.WaitKeyCode();
      }
    }
  }
  // The report is whole before the screen says the listing has ended.
  FlushReport(s);
  c.Blank(14, notice::kColumn, notice::kWidth);
  c.Blank(15, notice::kColumn, notice::kWidth);
  c.PrintAt(16, notice::kColumn, "END OF LISTING");
  c.PrintAt(17, notice::kColumn, "Push any key to continue... ");
  // The listing ends without a form feed; what it printed goes out now.
  s.printer.EndJob();
  s.load.valueTotal = 0;
  s.keyboard.WaitChar();
  return {Entry::ClearSearchScreen};
}

Next AlphabeticalListing(Session& s, int) {
  Console& c = s.console;
  s.search.printerLineCount = 0;
  c.Blank(20, notice::kColumn, notice::kWidth);
  c.Blank(21, notice::kColumn, notice::kWidth);
  CommonStart(s);
  s.form.ClearDrawn();
  s.Normal();
  if (!s.shell.indexingOn || !s.kit) IndexRequiredNotice(s);
  if (!OpenCatalogIndexes(s)) return {Entry::CatalogNamePrompt};
  const ListingOrder* order = nullptr;
  while (!order) {
    for (int r = 19; r <= 23; ++r) c.Blank(r, notice::kColumn, 32);
    c.PrintAt(19, notice::kColumn, "LIST ALL ENTRIES IN THE ");
    c.PrintAt(20, notice::kColumn, s.shell.names.catalogName + " CATALOG:" + std::string(20, ' '));
    c.PrintAt(21, notice::kColumn, "F1 - In order by catalog number");
    c.SetCursorVisible(false);
    c.PrintAt(22, notice::kColumn, "F2 - In order by title");
    c.PrintAt(23, notice::kColumn, "F3 - In order by artist");
    KeyCode k = s.keyboard.WaitKeyCode();
    int ch = IsExtended(k) ? 0 : FirstCode(k);
    if (ch == key::kEsc) return {Entry::RestartShell};
    if (ch == key::kF1) order = &kOrders[0];
    if (ch == key::kF2) order = &kOrders[1];
    if (ch == key::kF3) order = &kOrders[2];
  }
  s.form.formMode = mode::kListingSetup;
  GatherCriteria(s);
  c.Blank(25, 1, 79);
  for (int r = 19; r <= 23; ++r) c.Blank(r, 47, 32);
  c.SetCursorVisible(true);
  c.PrintAt(22, notice::kColumn, std::string("SORTING BY ") + order->sorting);
  const int16_t handle = s.index.*(order->handle);
  s.search.listingIndex = handle;
  int16_t result = 0;
  s.search.workKey.clear();
  s.search.listedEntry = 0;
  s.kit->SeekKey(handle, result, s.search.workKey, s.search.listedEntry, ndx::kSeekFirst);
  s.index.indexResult = result;
  if (result == ndx::kNotOpen) {
    c.PrintAt(20, notice::kColumn, "THERE IS NO INDEX FILE FOR");
    c.PrintAt(21, notice::kColumn, "THE SELECTED DATA FILE.");
    c.PrintAt(22, notice::kColumn, "Push any key for menu... ");
    s.keyboard.WaitChar();
    return {Entry::RestartShell};
  }
  const Criterion& start = s.search.criteria[order->slot];
  if (start.inForce) {
    s.search.workKey = start.text.substr(
        0, std::min(start.text.size(), static_cast<size_t>(order->index.keyLength)));
    s.kit->SeekKey(handle, result, s.search.workKey, s.search.listedEntry, ndx::kSeekFind);
    s.index.indexResult = result;
    if (result != 0) {
      s.shell.indexingOn = false;
      c.PrintAt(22, 1, "NOT FOUND IN INDEX.  Push any key... ");
      s.keyboard.WaitChar();
      return {Entry::ClearSearchScreen};
    }
  }
  s.form.formMode = mode::kListingEntry;
  ListingHeader(s);
  return ListCurrent(s);
}

// F9 on pages 2 and 3 at a shown match.
Next EndOfListing(Session& s, int) {
  Console& c = s.console;
  c.Blank(14, notice::kColumn, notice::kWidth);
  c.Blank(15, notice::kColumn, notice::kWidth);
  c.PrintAt(16, notice::kColumn, "END OF LISTING");
  c.PrintAt(17, notice::kColumn, "Push any key to continue... ");
  s.keyboard.WaitChar();
  s.load.valueTotal = 0;
  return {Entry::ClearSearchScreen};
}

// The alphabetical listing's step to its next index entry.
Next NextListedEntry(Session& s, int) {
  // Starting from the not-open code means that without a kit the step ends in ListingFault instead
  // of showing the same entry again.
  int16_t result = ndx::kNotOpen;
  if (s.kit)
    s.kit->SeekKey(s.search.listingIndex, result, s.search.workKey, s.search.listedEntry,
                   ndx::kSeekNext);
  s.index.indexResult = result;
  if (result == ndx::kNoFurtherKey) return {Entry::EndSearch};
  if (result != 0) return ListingFault(s, result);
  return ListCurrent(s);
}

}  // namespace

// Handlers name their successor by entry point instead of calling it, so each of these must be in
// the table: ContinueSearch, for one, reaches NextListedEntry only this way.
void RegisterListingEntries(HandlerTable& t) {
  Register(t, Entry::RangeListing, RangeListing);
  Register(t, Entry::AlphabeticalListing, AlphabeticalListing);
  Register(t, Entry::EndOfListing, EndOfListing);
  Register(t, Entry::NextListedEntry, NextListedEntry);
}

}  // namespace vellora
