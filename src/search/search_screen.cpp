// The print/search screen and the sequential search.
#include "search/search_screen.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "form/fields.h"
#include "form/load_save.h"
#include "form/pages.h"
#include "search/indexed_search.h"
#include "search/report.h"
#include "search/text_find.h"
#include "shell/session.h"
#include "storage/layout.h"

namespace vellora {

namespace lay = storage;

namespace {

int HandleFor(RecordFile f) {
  switch (f) {
    case RecordFile::Catalog: return lay::kCatalogHandle;
    case RecordFile::Advanced: return lay::kAdvancedHandle;
    case RecordFile::Professional: return lay::kSharedHandle;
  }
  return lay::kCatalogHandle;
}

bool PagePasses(Session& s, int page, std::span<const uint8_t> rec) {
  SearchState& st = s.search;
  for (const ActiveTest& t : st.criteria.active[page]) {
    st.criterionTested = true;
    std::string_view stored(reinterpret_cast<const char*>(rec.data() + t.offset),
                            static_cast<size_t>(t.width));
    bool pass = t.kind == 0   ? Contains(stored, t.text)
                : t.kind == 1 ? AtLeast(stored, t.number)
                              : ChartAtBest(stored, t.number);
    if (!pass) return false;
  }
  return true;
}

// The scan shows the entry number it examines; the number is written at
// most about 60 times a second, as often as the screen can show it.
class EntryCounter {
 public:
  void Show(Session& s, double n) {
    s.console.SetCursorVisible(false);
    s.console.Locate(1, 68);
    s.console.PrintUsing("#########,", {n});
    last_ = std::chrono::steady_clock::now();
  }
  void Tick(Session& s, double n) {
    if (++ticks_ % 256 != 0) return;
    if (std::chrono::steady_clock::now() - last_ >= std::chrono::milliseconds(16)) Show(s, n);
  }

 private:
  uint64_t ticks_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

void ScanHeader(Session& s) {
  Console& c = s.console;
  s.Normal();
  c.Blank(25, 1, 67);
  s.Reverse();
  c.PrintAt(25, 1, " F8 - PAUSE ");
  c.Color(s.shell.foreground, s.shell.background, 0);
  c.PrintAt(3, 63, "SEQUENTIAL SEARCH");
  s.search.scanLast = s.shell.entryCount;
  s.search.scanEntry = 0;
}

void Pause(Session& s) {
  Console& c = s.console;
  c.PrintAt(25, 25, "Push any key... ");
  s.keyboard.WaitChar();
  c.Blank(25, 25, 16);
  s.Reverse();
  c.PrintAt(25, 49, " F9 - END SEARCH ");
  s.Normal();
}

// What happens to one entry of the scan.
enum class Step { Skip, Match, Leave };

// The keyboard poll of an entry in use: F8 pauses (and the entry is taken
// again), Esc restarts the program, F9 ends the search; other keys are
// dropped. Returns false when the scan must stop with `out`.
bool PollScanKeys(Session& s, EntryCounter& counter, double n, Next& out) {
  for (;;) {
    KeyCode k = s.keyboard.Poll();
    if (k.empty()) return true;
    if (IsExtended(k)) return true;
    int ch = FirstCode(k);
    if (ch == key::kF8) {
      counter.Show(s, n);
      Pause(s);
      continue;
    }
    if (ch == key::kEsc) throw Handover{{Entry::RestartShell}};
    if (ch == key::kF9) {
      // An abandoned search counts nothing toward the next one's total.
      s.load.valueTotal = 0;
      out = OpenSearchScreen(s);
      return false;
    }
    return true;
  }
}

Step ScanEntry(Session& s, EntryCounter& counter, uint32_t entry, std::span<const uint8_t> rec,
               bool deleted, Next& out) {
  SearchState& st = s.search;
  const double n = entry;
  st.scanEntry = n;
  const int status = lay::GetInt16(rec, lay::catalog::kStatus);
  if (deleted) {
    if (status != lay::status::kDeleted) return Step::Skip;
    st.criterionTested = true;
    out = ShowMatch(s, n);
    return Step::Match;
  }
  if (status != lay::status::kInUse) return Step::Skip;
  if (!PollScanKeys(s, counter, n, out)) return Step::Leave;
  st.criterionTested = false;
  if (!EntryPasses(s, entry, rec)) return Step::Skip;
  // ShowMatch writes the entry number over the counter.
  out = ShowMatch(s, n);
  return Step::Match;
}

// A contains criterion on page 1 lets the scan look for its text through a
// whole block of records at once and examine only the records whose field
// holds it; the others could not pass. Keys are still polled once a block.
struct Prefilter {
  const ActiveTest& test;
};

// The screen work with which the search goes on past an entry that is not
// shown: done once a run, for the first entry passed over.
void ShowSearching(Session& s) {
  Console& c = s.console;
  s.Normal();
  c.Blank(16, 48, 30);
  c.Blank(17, 48, 30);
  c.SetCursorVisible(false);
  c.PrintAt(16, 48, "SEARCHING...        ");
}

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

// The scan from the entry after scanEntry to scanLast. `searching` tells
// that "SEARCHING..." stands on the screen already.
Next ContinueScan(Session& s, bool searching = false) {
  SearchState& st = s.search;
  const bool deleted = s.form.formMode == mode::kDeletedResult;
  EntryCounter counter;
  const uint32_t last = static_cast<uint32_t>(st.scanLast);
  const auto& page1 = st.criteria.active[1];
  std::optional<Prefilter> pre;
  if (!deleted && !page1.empty() && page1.front().kind == 0 && !page1.front().text.empty())
    pre.emplace(Prefilter{page1.front()});
  const size_t len = lay::catalog::kRecordLength;
  Next out;
  bool shown = searching;
  uint32_t entry = static_cast<uint32_t>(st.scanEntry) + 1;
  while (entry <= last) {
    std::span<const uint8_t> run = s.files.PeekRun(lay::kCatalogHandle, entry, last - entry + 1);
    const uint32_t count = static_cast<uint32_t>(run.size() / len);
    if (!pre) {
      for (uint32_t i = 0; i < count; ++i) {
        counter.Tick(s, entry + i);
        Step step = ScanEntry(s, counter, entry + i, run.subspan(i * len, len), deleted, out);
        if (step != Step::Skip) return out;
        if (!shown) {
          ShowSearching(s);
          shown = true;
        }
      }
    } else {
      counter.Show(s, entry);
      if (!PollScanKeys(s, counter, entry, out)) return out;
      const char* base = reinterpret_cast<const char*>(run.data());
      std::string_view block(base, run.size());
      size_t from = 0;
      const size_t need = pre->test.text.size();
      while (from < block.size()) {
        size_t at = from + FindText(base + from, block.size() - from, pre->test.text.data(), need);
        if (at >= block.size()) break;
        size_t r = at / len, within = at % len;
        if (within < static_cast<size_t>(pre->test.offset) ||
            within + need > static_cast<size_t>(pre->test.offset + pre->test.width)) {
          from = at + 1;
          continue;
        }
        if (!shown && r > 0) {
          ShowSearching(s);
          shown = true;
        }
        Step step = ScanEntry(s, counter, entry + static_cast<uint32_t>(r),
                              run.subspan(r * len, len), false, out);
        if (step != Step::Skip) return out;
        if (!shown) {
          ShowSearching(s);
          shown = true;
        }
        from = (r + 1) * len;
      }
    }
    entry += count;
    st.scanEntry = entry - 1;
  }
  counter.Show(s, st.scanLast);
  return EndSearch(s);
}

Next ContinueScanEntry(Session& s, int) { return ContinueScan(s); }
Next OpenSearchEntry(Session& s, int) { return OpenSearchScreen(s); }
Next ClearSearchEntry(Session& s, int) { return ClearSearchScreen(s); }
Next RedisplayEntry(Session& s, int) { return RedisplayMatch(s); }
Next ShowMatchEntry(Session& s, int n) { return ShowMatch(s, n); }
Next ContinueEntry(Session& s, int) { return ContinueSearch(s); }
Next StepBackEntry(Session& s, int) { return StepBackSearch(s); }
Next EndSearchEntry(Session& s, int) { return EndSearch(s); }

}  // namespace

void StartScan(Session& s) { ScanHeader(s); }

Next ContinueScanFromStart(Session& s) { return ContinueScan(s); }

bool HandleFoundEntry(Session& s, uint32_t entry, std::span<const uint8_t> rec, Next& out) {
  EntryCounter counter;
  return ScanEntry(s, counter, entry, rec, s.form.formMode == mode::kDeletedResult, out) !=
         Step::Skip;
}

bool Contains(std::string_view stored, std::string_view criterion) {
  if (criterion.size() > stored.size()) return false;
  return stored.find(criterion) != std::string_view::npos;
}

bool AtLeast(std::string_view stored, float criterion) {
  return NumericValue(stored) >= static_cast<double>(criterion);
}

bool ChartAtBest(std::string_view stored, float criterion) {
  double v = NumericValue(stored);
  return v != 0 && v <= static_cast<double>(criterion);
}

bool EntryPasses(Session& s, uint32_t n, std::span<const uint8_t> page1) {
  if (!PagePasses(s, 1, page1)) return false;
  if (s.shell.advancedLevel() &&
      !PagePasses(s, 2, s.files.Get(HandleFor(RecordFile::Advanced), n)))
    return false;
  if (s.shell.professionalLevel() &&
      !PagePasses(s, 3, s.files.Get(HandleFor(RecordFile::Professional), n)))
    return false;
  return true;
}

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
    if (cr.inForce) {
      int kind = f.test == Test::Contains ? 0 : f.test == Test::AtLeast ? 1 : 2;
      c.active[f.page].push_back({f.slot, f.record.offset, f.record.width, kind, cr.text, v});
    }
    if (listing && f.slot == slot::kArtist) break;
  }
}

Next OpenSearchScreen(Session& s) {
  Console& c = s.console;
  ShellState& sh = s.shell;
  FormState& fs = s.form;
  // The setting comes back only when the catalog has index files open; with
  // none (all missing at start-up) searches go without them, as the menu
  // shows.
  const IndexState& ix = s.index;
  if (ix.catalogNumberIndex != 0 || ix.titleIndex != 0 || ix.artistIndex != 0)
    sh.indexingOn = sh.indexingSetting;
  s.files.FlushText(lay::kReportHandle);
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
  c.PrintAt(14, 48, "ENTER THE INFORMATION");
  c.PrintAt(15, 48, "TO SEARCH FOR               ");
  fs.formMode = mode::kSearchCriteria;
  c.Blank(1, 68, 11);
  c.PrintAt(22, 1, sh.indexingOn ? "[ INDEX ON ]" : "[ INDEX OFF ]");
  return {Entry::PageKeyLoop, 1};
}

Next ClearSearchScreen(Session& s) {
  s.load.valueTotal = 0;
  s.Normal();
  return OpenSearchScreen(s);
}

Next StartSearch(Session& s) {
  Console& c = s.console;
  c.PrintAt(16, 48, "SEARCH IN PROGRESS     ");
  c.Blank(17, 48, 30);
  s.form.formMode = mode::kSearchResult;
  KeyCode k = s.keyboard.Poll();
  if (!IsExtended(k) && FirstCode(k) == key::kEsc) return {Entry::ShowMainMenu};
  ClearHelpRows(s);
  GatherCriteria(s);
  ReportStart(s);
  if (SearchUsesIndex(s)) return IndexedSearch(s);
  ScanHeader(s);
  return ContinueScan(s);
}

Next StartDeletedSearch(Session& s) {
  Console& c = s.console;
  s.shell.indexingOn = false;
  s.form.formMode = mode::kDeletedResult;
  c.PrintAt(16, 48, "FINDING DELETED ENTRIES ");
  c.Blank(17, 48, 30);
  // The help lines and the index marker go, as for a normal search, so no
  // cut-off remnant of them stays beside the entries shown.
  ClearHelpRows(s);
  ScanHeader(s);
  return ContinueScan(s);
}

Next ShowMatch(Session& s, double n) {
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
  c.Blank(14, 48, 30);
  c.Blank(15, 48, 30);
  s.Reverse();
  c.PrintAt(25, 1, " F1 - SEARCH AGAIN ");
  c.PrintAt(25, 49, " F9 - END SEARCH ");
  c.PrintAt(25, 27, " F5 - SAVE CHANGES ");
  s.search.reportedEntry = n;
  s.Normal();
  c.Blank(16, 48, 30);
  c.Blank(17, 48, 30);
  c.Locate(16, 48);
  c.SetCursorVisible(true);
  if (fs.formMode == mode::kSearchResult && !s.search.criterionTested) return OpenSearchScreen(s);
  if (s.search.outputMode == OutputMode::Monitor) return RedisplayMatch(s);
  ReportMatch(s, n);
  c.SetCursorVisible(false);
  s.shell.currentEntry = n;
  ShowEntryNumber(s);
  return {Entry::ContinueSearch};
}

Next RedisplayMatch(Session& s) {
  if (!s.shell.singlePageMode) s.console.Screen(1, 1);
  DrawPage1(s);
  LoadEntry(s, s.search.reportedEntry);
  s.Normal();
  return {Entry::PageKeyLoop, 1};
}

Next ContinueSearch(Session& s) {
  ShowSearching(s);
  // The listing's next step needs only its own index, which stays open
  // even when a later index could not be opened and indexing went off.
  if (s.form.formMode == mode::kListingEntry) return {Entry::NextListedEntry};
  if (!s.shell.indexingOn) return ContinueScan(s, true);
  if (SearchUsesIndex(s)) return IndexStep(s, true);
  return ContinueScan(s, true);
}

Next StepBackSearch(Session& s) {
  ShowSearching(s);
  if (SearchUsesIndex(s)) return IndexStep(s, false);
  return ContinueScan(s, true);
}

Next EndSearch(Session& s) {
  Console& c = s.console;
  s.Normal();
  c.Blank(1, 68, 11);
  c.Blank(17, 48, 30);
  c.Blank(18, 48, 30);
  c.Blank(16, 48, 30);
  c.SetCursorVisible(true);
  c.PrintAt(18, 48, "NO OTHER MATCHES FOUND");
  c.Blank(21, 48, 30);
  c.Blank(22, 48, 30);
  c.Locate(19, 48);
  c.PrintUsing("TOTAL VALUE: #######,.##", {s.load.valueTotal});
  c.Blank(20, 48, 30);
  c.PrintAt(20, 48, "Push any key... ");
  ReportEnd(s);
  s.files.FlushText(lay::kReportHandle);
  s.load.valueTotal = 0;
  s.keyboard.WaitChar();
  return ClearSearchScreen(s);
}

void RegisterSearchScreenEntries(HandlerTable& t) {
  Register(t, Entry::OpenSearchScreen, OpenSearchEntry);
  Register(t, Entry::ClearSearchScreen, ClearSearchEntry);
  Register(t, Entry::ContinueScan, ContinueScanEntry);
  Register(t, Entry::RedisplayMatch, RedisplayEntry);
  Register(t, Entry::ShowMatch, ShowMatchEntry);
  Register(t, Entry::ContinueSearch, ContinueEntry);
  Register(t, Entry::StepBackSearch, StepBackEntry);
  Register(t, Entry::EndSearch, EndSearchEntry);
}

}  // namespace vellora
