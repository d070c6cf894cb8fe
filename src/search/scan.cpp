// The sequential scan: each entry's tests, the keys polled on the way, and
// the walk through the data file, whole blocks at a time where a contains
// criterion lets the records be sifted first.
#include "search/scan.h"

#include <chrono>
#include <optional>

#include "search/text_find.h"
#include "session/entry_load.h"
#include "session/fields.h"
#include "session/session.h"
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
    if (ch == key::kEsc) {
      out = {Entry::RestartShell};
      return false;
    }
    if (ch == key::kF9) {
      // An abandoned search counts nothing toward the next one's total.
      s.load.valueTotal = 0;
      out = {Entry::OpenSearchScreen};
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
    out = {Entry::ShowMatch, static_cast<int>(entry)};
    return Step::Match;
  }
  if (status != lay::status::kInUse) return Step::Skip;
  if (!PollScanKeys(s, counter, n, out)) return Step::Leave;
  st.criterionTested = false;
  if (!EntryPasses(s, entry, rec)) return Step::Skip;
  // ShowMatch writes the entry number over the counter.
  out = {Entry::ShowMatch, static_cast<int>(entry)};
  return Step::Match;
}

// A contains criterion on page 1 lets the scan look for its text through a
// whole block of records at once and examine only the records whose field
// holds it; the others could not pass. Keys are still polled once a block.
struct Prefilter {
  const ActiveTest& test;
};

// The scan from the entry after scanEntry to scanLast. `searching` (1)
// tells that "SEARCHING..." stands on the screen already.
Next ContinueScan(Session& s, int searching) {
  SearchState& st = s.search;
  const bool deleted = s.form.formMode == mode::kDeletedResult;
  EntryCounter counter;
  const uint32_t last = static_cast<uint32_t>(st.scanLast);
  const auto& page1 = st.criteria.active[1];
  std::optional<Prefilter> pre;
  if (!deleted && !page1.empty() && page1.front().kind == Test::Contains &&
      !page1.front().text.empty())
    pre.emplace(Prefilter{page1.front()});
  const size_t len = lay::catalog::kRecordLength;
  Next out;
  bool shown = searching != 0;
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
}

void ShowSearching(Session& s) {
  Console& c = s.console;
  s.Normal();
  c.Blank(16, 48, 30);
  c.Blank(17, 48, 30);
  c.SetCursorVisible(false);
  c.PrintAt(16, 48, "SEARCHING...        ");
}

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

void RegisterScanEntries(HandlerTable& t) { Register(t, Entry::ContinueScan, ContinueScan); }

}  // namespace vellora
