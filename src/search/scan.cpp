// The sequential scan: each entry's tests, the keys polled on the way, and
// the walk through the data file, whole blocks at a time where a contains
// criterion lets the records be sifted first.
#include "search/scan.h"

#include <algorithm>
#include <optional>

#include "search/matches.h"
#include "search/report.h"
#include "search/text_find.h"
#include "session/entry_load.h"
#include "session/fields.h"
#include "session/pages.h"
#include "session/session.h"
#include "storage/layout.h"

namespace vellora {

namespace {

int HandleFor(RecordFile f) {
  switch (f) {
    case RecordFile::Catalog: return storage::kCatalogHandle;
    case RecordFile::Advanced: return storage::kAdvancedHandle;
    case RecordFile::Professional: return storage::kSharedHandle;
  }
  return storage::kCatalogHandle;
}

// One criterion against its stored field.
bool Passes(const ActiveTest& t, std::string_view stored) {
  switch (t.kind) {
    case Test::Contains: return Contains(stored, t.text);
    case Test::AtLeast: return AtLeast(stored, t.number);
    case Test::Chart: return ChartAtBest(stored, t.number);
  }
  return false;
}

bool PagePasses(Session& s, int page, std::span<const uint8_t> rec) {
  SearchState& st = s.search;
  for (const ActiveTest& t : st.criteria.active[page]) {
    st.criterionTested = true;
    std::string_view stored(reinterpret_cast<const char*>(rec.data() + t.offset),
                            static_cast<size_t>(t.width));
    if (!Passes(t, stored)) return false;
  }
  return true;
}

// The entry number the scan stands at, shown once a block of records.
void ShowCounter(Session& s, double n) {
  s.console.SetCursorVisible(false);
  s.console.Locate(1, 68);
  s.console.PrintUsing("#########,", {n});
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

// What one poll of the scan met: no key, a key dropped (more may wait), or
// a key that ends the scan.
enum class Polled { Nothing, Dropped, Leave };

// The poll of the scan at entry n (an entry in use): F8 pauses, after
// `catchUp` has brought the screen to what the scan shows at n, and the
// entry is polled again after the pause; Esc restarts the program, F9 ends
// the search (`out`); other keys are dropped.
template <class CatchUp>
Polled PollEntry(Session& s, double n, CatchUp catchUp, Next& out) {
  for (;;) {
    KeyCode k = s.keyboard.Poll();
    if (k.empty()) return Polled::Nothing;
    if (IsExtended(k)) return Polled::Dropped;
    int ch = FirstCode(k);
    // A key that pauses or ends the scan meets a failed report write first.
    if (ch == key::kF8 || ch == key::kEsc || ch == key::kF9) RaiseReportFailure(s);
    if (ch == key::kF8) {
      // What the report holds so far can be looked at during the pause; a
      // write of it that fails shows before the pause does.
      FlushReport(s);
      catchUp();
      ShowCounter(s, n);
      Pause(s);
      continue;
    }
    if (ch == key::kEsc) {
      out = {Entry::RestartShell};
      return Polled::Leave;
    }
    if (ch == key::kF9) {
      // An abandoned search counts nothing toward the next one's total.
      s.load.valueTotal = 0;
      out = {Entry::OpenSearchScreen};
      return Polled::Leave;
    }
    return Polled::Dropped;
  }
}

int StatusOf(std::span<const uint8_t> rec) {
  // Read in place: this runs for every entry scanned.
  return static_cast<int16_t>(rec[storage::catalog::kStatus.offset] |
                              rec[storage::catalog::kStatus.offset + 1] << 8);
}

// One entry: its status, the keys when `poll` (the scan's block loop takes
// them through ScanKeys instead), and the tests.
Step ScanEntry(Session& s, uint32_t entry, std::span<const uint8_t> rec, bool deleted, bool poll,
               Next& out) {
  SearchState& st = s.search;
  const double n = entry;
  st.scanEntry = n;
  const int status = StatusOf(rec);
  if (deleted) {
    if (status != storage::status::kDeleted) return Step::Skip;
    st.criterionTested = true;
    out = {Entry::ShowMatch, static_cast<int>(entry)};
    return Step::Match;
  }
  if (status != storage::status::kInUse) return Step::Skip;
  if (poll && PollEntry(
                  s, n, [] {}, out) == Polled::Leave)
    return Step::Leave;
  st.criterionTested = false;
  if (!EntryPasses(s, entry, rec)) return Step::Skip;
  // ShowMatch writes the entry number over the counter.
  out = {Entry::ShowMatch, static_cast<int>(entry)};
  return Step::Match;
}

// What a run of the scan has put on the screen since it went on, so that a
// pause shows what a scan examining one entry at a time shows there.
struct ScanScreen {
  Session& s;
  uint32_t from;        // the first entry of the run
  bool searching;       // "SEARCHING..." stands
  uint32_t passed = 0;  // the last match reported in passing, not yet shown

  // "SEARCHING..." once an entry has been passed over.
  void PassedOver() {
    if (searching) return;
    ShowSearching(s);
    searching = true;
  }
  // The screen at entry n: the last match reported, or "SEARCHING..." when
  // the run has passed entries before n.
  void At(uint32_t n) {
    if (passed != 0) {
      ShowPassedMatch(s, passed);
      passed = 0;
      searching = true;
    } else if (n > from) {
      PassedOver();
    }
  }
};

// The keys typed while the scan runs, taken as a scan that polls at each
// entry in use takes them: one key at each entry in use, in order, and one
// at the load of each match it reports. The scan looks once a block of
// records; only when a key waits are the entries of the block polled, until
// the keyboard holds no more.
class ScanKeys {
 public:
  ScanKeys(Session& s, ScanScreen& screen, bool never) : s_(s), screen_(screen), never_(never) {}

  // At the start of the block from entry `first`.
  void StartBlock(uint32_t first) {
    polling_ = !never_ && s_.keyboard.KeyWaiting();
    next_ = first;
  }
  bool polling() const { return polling_; }

  // The polls of the entries in use from the first not yet polled up to
  // `last`, each entry's status read by `statusOf`. False when a key ends
  // the scan with `out`.
  template <class StatusAt>
  bool PollUpTo(uint32_t last, StatusAt statusOf, Next& out) {
    for (; polling_ && next_ <= last; ++next_) {
      const uint32_t n = next_;
      if (statusOf(n) != storage::status::kInUse) continue;
      Polled p = PollEntry(
          s_, n, [this, n] { screen_.At(n); }, out);
      if (p == Polled::Leave) return false;
      if (p == Polled::Nothing) polling_ = false;
    }
    next_ = std::max(next_, last + 1);
    return true;
  }

  // The poll of a match's load: Esc restarts the program, any other key is
  // dropped. False when Esc ends the scan with `out`.
  bool PollLoad(Next& out) {
    if (!polling_) return true;
    KeyCode k = s_.keyboard.Poll();
    if (k.empty()) {
      polling_ = false;
      return true;
    }
    if (IsExtended(k) || FirstCode(k) != key::kEsc) return true;
    out = {Entry::RestartShell};
    return false;
  }

 private:
  Session& s_;
  ScanScreen& screen_;
  const bool never_;  // the deleted-entry search polls no key
  bool polling_ = false;
  uint32_t next_ = 0;
};

// The criteria of one page are tests of that page's record alone, so the
// scan runs them through whole blocks of records of the page's file as
// they are read, and examines only the entries whose record passes them;
// the others could not pass. Page 1's file is read in any case, so a page-1
// criterion is taken first.

// What a page's tests are, for telling whether blocks sifted already were
// sifted for them.
std::string PrefilterKey(const std::vector<ActiveTest>& tests) {
  std::string key;
  auto put = [&key](const auto& v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
  for (const ActiveTest& t : tests) {
    put(t.offset);
    put(t.width);
    put(t.kind);
    put(t.number);
    put(t.text.size());
    key += t.text;
  }
  return key;
}

Files::Sifter MakeSifter(const std::vector<ActiveTest>& tests) {
  // A contains test with text finds its candidates through the whole block
  // at once; the other tests are run on those alone. Without one, every
  // record of the block is tested.
  auto lead = std::find_if(tests.begin(), tests.end(),
                           [](const ActiveTest& t) { return t.kind == Test::Contains; });
  const bool byText = lead != tests.end() && !lead->text.empty();
  const ActiveTest first = byText ? *lead : ActiveTest{};
  auto passesAll = [tests](const char* rec) {
    for (const ActiveTest& t : tests)
      if (!Passes(t, std::string_view(rec + t.offset, static_cast<size_t>(t.width)))) return false;
    return true;
  };
  auto sift = [byText, first, passesAll](std::span<const uint8_t> block, size_t len,
                                         std::vector<uint32_t>& picked) {
    const char* base = reinterpret_cast<const char*>(block.data());
    const size_t size = block.size();
    if (!byText) {
      for (size_t r = 0, at = 0; at + len <= size; ++r, at += len)
        if (passesAll(base + at)) picked.push_back(static_cast<uint32_t>(r));
      return;
    }
    const std::string& text = first.text;
    const size_t need = text.size(), lo = static_cast<size_t>(first.offset),
                 hi = lo + static_cast<size_t>(first.width);
    size_t from = 0;
    while (from < size) {
      const size_t at = from + FindText(base + from, size - from, text.data(), need);
      if (at >= size) break;
      const size_t r = at / len, within = at % len;
      if (within < lo || within + need > hi) {
        from = at + 1;
        continue;
      }
      if (passesAll(base + r * len)) picked.push_back(static_cast<uint32_t>(r));
      from = (r + 1) * len;
    }
  };
  return sift;
}

// The file whose blocks the scan sifts, with its page's tests, or nothing
// when no page has criteria.
struct SiftedPage {
  int handle;
  size_t length;
  const std::vector<ActiveTest>* tests;
};

std::optional<SiftedPage> ChooseSiftedPage(const Session& s) {
  struct PageFile {
    int page;
    RecordFile file;
    size_t length;
  };
  const PageFile pages[] = {
      {1, RecordFile::Catalog, storage::catalog::kRecordLength},
      {3, RecordFile::Professional, storage::professional::kRecordLength},
      {2, RecordFile::Advanced, storage::advanced::kRecordLength},
  };
  for (const PageFile& p : pages) {
    if (p.page == 2 && !s.shell.advancedLevel()) continue;
    if (p.page == 3 && !s.shell.professionalLevel()) continue;
    const std::vector<ActiveTest>& tests = s.search.criteria.active[p.page];
    if (!tests.empty()) return SiftedPage{HandleFor(p.file), p.length, &tests};
  }
  return std::nullopt;
}

// Asks for the records of entry n in every file of the level.
void PrefetchEntry(const Session& s, uint32_t n) {
  s.files.Prefetch(storage::kCatalogHandle, n);
  if (s.shell.advancedLevel()) s.files.Prefetch(HandleFor(RecordFile::Advanced), n);
  if (s.shell.professionalLevel()) s.files.Prefetch(HandleFor(RecordFile::Professional), n);
}

// The records of entry n in every file of the level, page 1's given.
EntryRecords RecordsOf(Session& s, uint32_t n, std::span<const uint8_t> page1) {
  EntryRecords r{page1, {}, {}};
  if (s.shell.advancedLevel()) r.advanced = s.files.Peek(HandleFor(RecordFile::Advanced), n);
  if (s.shell.professionalLevel())
    r.professional = s.files.Peek(HandleFor(RecordFile::Professional), n);
  return r;
}

// The scan from the entry after scanEntry to scanLast, a block of records
// at a time; keys are looked for and the counter shown once a block.
// `searching` (1) tells that "SEARCHING..." stands on the screen already.
Next ContinueScan(Session& s, int searching) {
  SearchState& st = s.search;
  const bool deleted = s.form.formMode == mode::kDeletedResult;
  const uint32_t last = static_cast<uint32_t>(st.scanLast);
  const std::optional<SiftedPage> pre = deleted ? std::nullopt : ChooseSiftedPage(s);
  const int runHandle = pre ? pre->handle : storage::kCatalogHandle;
  const size_t len = pre ? pre->length : storage::catalog::kRecordLength;
  const std::vector<ActiveTest>* const tests = pre ? pre->tests : nullptr;
  Next out;
  uint32_t entry = static_cast<uint32_t>(st.scanEntry) + 1;
  ScanScreen screen{s, entry, searching != 0};
  ScanKeys keys(s, screen, deleted);
  // Going on after a match, the entry number of the match stands there.
  bool showCounter = searching == 0;
  // StartScan takes every sifter off; going on after a match, the sifter
  // this scan set is still there, with the blocks it sifted.
  if (pre && s.files.SifterKey(runHandle).empty())
    s.files.SetSifter(runHandle, PrefilterKey(*tests), MakeSifter(*tests));
  // A report to a file takes each match in passing; the last one passed
  // is shown at the block's end (or at a pause), before the screen is next
  // looked at.
  const bool inPassing = pre && ReportsInPassing(s);
  while (entry <= last) {
    Files::SiftedRun sifted;
    if (pre)
      sifted = s.files.PeekSifted(runHandle, entry, last - entry + 1);
    else
      sifted.records = s.files.PeekRun(runHandle, entry, last - entry + 1);
    std::span<const uint8_t> run = sifted.records;
    const uint32_t count = static_cast<uint32_t>(run.size() / len);
    // A report written behind that failed stops the scan here.
    RaiseReportFailure(s);
    if (showCounter) ShowCounter(s, entry);
    showCounter = true;
    keys.StartBlock(entry);
    // The status of an entry of the block, for the keys' polls.
    auto statusOf = [&s, run, runHandle, len, first = entry](uint32_t n) {
      return StatusOf(runHandle == storage::kCatalogHandle
                          ? run.subspan((n - first) * len, len)
                          : s.files.Peek(storage::kCatalogHandle, n));
    };
    if (!pre) {
      for (uint32_t i = 0; i < count; ++i) {
        if (keys.polling() && !keys.PollUpTo(entry + i, statusOf, out)) return out;
        Step step = ScanEntry(s, entry + i, run.subspan(i * len, len), deleted, false, out);
        if (step != Step::Skip) return out;
        screen.PassedOver();
      }
    } else {
      for (size_t i = 0; i < sifted.picked.size(); ++i) {
        const uint32_t n = sifted.picked[i];
        const size_t r = n - entry;
        if (keys.polling() && !keys.PollUpTo(n, statusOf, out)) return out;
        // The next candidate's records are fetched while this one is
        // tested and reported.
        if (i + 1 < sifted.picked.size()) PrefetchEntry(s, sifted.picked[i + 1]);
        if (n > screen.from) screen.PassedOver();
        std::span<const uint8_t> page1 = runHandle == storage::kCatalogHandle
                                             ? run.subspan(r * len, len)
                                             : s.files.Peek(storage::kCatalogHandle, n);
        Step step = ScanEntry(s, n, page1, false, false, out);
        if (step == Step::Match && inPassing) {
          if (!keys.PollLoad(out)) return out;
          ReportInPassing(s, n, RecordsOf(s, n, page1));
          screen.passed = n;
        } else if (step != Step::Skip) {
          return out;
        }
        screen.PassedOver();
      }
    }
    // The block's end: a failed write of its report is raised before its
    // last match is shown or a key is looked at.
    RaiseReportFailure(s);
    if (keys.polling() && !keys.PollUpTo(entry + count - 1, statusOf, out)) return out;
    // Shown while its records are still those read ahead.
    if (screen.passed != 0) ShowPassedMatch(s, screen.passed);
    screen.passed = 0;
    entry += count;
    st.scanEntry = entry - 1;
  }
  if (pre) s.files.SetSifter(runHandle, "", {});
  ShowCounter(s, st.scanLast);
  return {Entry::EndSearch};
}

}  // namespace

void StartScan(Session& s) {
  Console& c = s.console;
  s.Normal();
  c.Blank(25, 1, 67);
  s.Reverse();
  c.PrintAt(25, 1, " F8 - PAUSE ");
  c.Color(s.shell.foreground, s.shell.background, 0);
  c.PrintAt(3, 63, "SEQUENTIAL SEARCH");
  s.search.scanLast = s.shell.entryCount;
  s.search.scanEntry = 0;
  // A scan left by a key may have left its sifter on a file.
  for (RecordFile f : {RecordFile::Catalog, RecordFile::Advanced, RecordFile::Professional})
    s.files.SetSifter(HandleFor(f), "", {});
}

void ShowSearching(Session& s) {
  Console& c = s.console;
  s.Normal();
  c.Blank(16, notice::kColumn, notice::kWidth);
  c.Blank(17, notice::kColumn, notice::kWidth);
  c.SetCursorVisible(false);
  c.PrintAt(16, notice::kColumn, "SEARCHING...        ");
}

bool HandleFoundEntry(Session& s, uint32_t entry, std::span<const uint8_t> rec, Next& out) {
  return ScanEntry(s, entry, rec, s.form.formMode == mode::kDeletedResult, true, out) != Step::Skip;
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
  // A page without criteria passes without its record being read; the
  // others are read in blocks beside the data file.
  const auto& active = s.search.criteria.active;
  if (s.shell.advancedLevel() && !active[2].empty() &&
      !PagePasses(s, 2, s.files.Peek(HandleFor(RecordFile::Advanced), n)))
    return false;
  if (s.shell.professionalLevel() && !active[3].empty() &&
      !PagePasses(s, 3, s.files.Peek(HandleFor(RecordFile::Professional), n)))
    return false;
  return true;
}

void RegisterScanEntries(HandlerTable& t) { Register(t, Entry::ContinueScan, ContinueScan); }

}  // namespace vellora
