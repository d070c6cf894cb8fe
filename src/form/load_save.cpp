// Saving the form as an entry, loading entries back, copying, the free-entry
// scan and leaving the entry screen.
#include "form/load_save.h"

#include <array>
#include <cmath>
#include <cstdlib>

#include "form/fields.h"
#include "form/pages.h"
#include "shell/catalog_indexes.h"
#include "shell/session.h"
#include "storage/entry_writer.h"
#include "storage/journal.h"
#include "storage/layout.h"

namespace vellora {

namespace lay = storage;

namespace {

lay::OpenCatalog CatalogOf(Session& s) {
  return {s.files, s.shell.names, s.shell.levelCode, s.shell.newestEntry};
}

// FilterLoaded for every code, looked up once per loaded character.
const std::array<uint8_t, 256>& FilterTable() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = FilterLoaded(static_cast<uint8_t>(c));
    return t;
  }();
  return table;
}

void FillSlot(Session& s, const FieldDef& f, std::span<const uint8_t> rec) {
  const uint8_t* stored = rec.data() + f.record.offset;
  std::string& filtered = s.load.fieldText[f.slot];
  filtered.assign(static_cast<size_t>(f.record.width), ' ');
  const auto& filter = FilterTable();
  for (int i = 0; i < f.record.width; ++i) {
    uint8_t ch = filter[stored[i]];
    filtered[static_cast<size_t>(i)] = static_cast<char>(ch);
    s.grid.Set(f.slot, f.first + i, ch);
  }
}

bool NewEntryOrEdit(const Session& s) {
  return s.form.formMode == mode::kNewEntry || s.form.formMode == mode::kEdit;
}

// The form's part of a save: pending keys are dropped before the data-file
// record is written, and each page's cells are emptied once its record is
// written; a new or edited entry moves the form on to the next number after
// the last page the level has.
class SaveSteps : public lay::EntryWriteSteps {
 public:
  explicit SaveSteps(Session& s) : s_(s) {}
  void BeforeCatalogWrite() override {
    s_.keyboard.DiscardOne();
    s_.keyboard.DiscardOne();
  }
  void PageWritten(int page) override {
    const bool lastPage = page == 3 || (page == 2 && !s_.shell.professionalLevel()) ||
                          (page == 1 && !s_.shell.advancedLevel());
    if (lastPage && NewEntryOrEdit(s_)) s_.shell.currentEntry += 1;
    ClearPageFields(s_, page);
  }

 private:
  Session& s_;
};

}  // namespace

uint8_t FilterLoaded(uint8_t ch) {
  if ((ch >= 32 && ch <= 175) || (ch >= 224 && ch <= 253)) return ch;
  return ' ';
}



double NumericValue(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  std::string num;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) num += t[i++];
  bool digits = false;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    num += t[i++];
    digits = true;
  }
  if (i < t.size() && t[i] == '.') {
    num += t[i++];
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      num += t[i++];
      digits = true;
    }
  }
  if (!digits) return 0;
  double v = std::strtod(num.c_str(), nullptr);
  return std::isfinite(v) ? v : 0;
}

void LoadEntryFromRecord(Session& s, double n) {
  Console& c = s.console;
  std::span<uint8_t> rec = s.files.Buffer(lay::kCatalogHandle);
  c.Blank(22, 12, 35);
  c.PrintAt(20, 5, "LOADING... ");
  for (std::string& t : s.load.fieldText) t.clear();
  s.Reverse();
  const FieldDef& number = *FieldForSlot(slot::kCatalogNumber);
  FillSlot(s, number, rec);
  int status = lay::GetInt16(rec, lay::catalog::kStatus);
  if (status < 1 || status > 10) {
    c.PrintAt(22, 12, " NO INFORMATION HAS BEEN ENTERED ");
    // A deletion mark just taken off must not stay on the screen beside it.
    s.Normal();
    c.Blank(4, 60, 19);
    c.Blank(5, 60, 19);
    s.Reverse();
  } else if (status == lay::status::kDeleted) {
    c.PrintAt(4, 60, " ENTRY DELETED ");
  } else {
    s.Normal();
    c.Blank(4, 60, 19);
    c.Blank(5, 60, 19);
    s.Reverse();
  }
  s.load.loadedCatalogNumber.assign(lay::TextView(rec, lay::catalog::kCatalogNumber));
  c.Locate(number.row, number.first);
  c.PrintGlyphs(s.load.loadedCatalogNumber);
  KeyCode k = s.keyboard.Poll();
  if (!IsExtended(k) && FirstCode(k) == key::kEsc) throw Handover{{Entry::RestartShell}};
  for (const FieldDef& f : PageFields(1)) {
    if (f.slot == slot::kCatalogNumber) continue;
    FillSlot(s, f, rec);
    std::string_view stored = lay::TextView(rec, f.record);
    if (f.slot == slot::kTitle) s.load.loadedTitle.assign(stored);
    if (f.slot == slot::kArtist) s.load.loadedArtist.assign(stored);
    if (f.slot == slot::kValue) s.load.valueTotal += NumericValue(s.load.fieldText[slot::kValue]);
    c.Locate(f.row, f.first);
    c.PrintGlyphs(stored);
  }
  s.Normal();
  // The stored note is printed as it is in one place of the reports.
  s.load.storedNote.assign(lay::TextView(rec, lay::catalog::kNote));
  uint32_t entry = static_cast<uint32_t>(n);
  if (s.shell.advancedLevel()) {
    std::span<uint8_t> adv = s.files.Get(lay::kAdvancedHandle, entry);
    for (const FieldDef& f : PageFields(2)) FillSlot(s, f, adv);
  }
  if (s.shell.professionalLevel()) {
    std::span<uint8_t> pro = s.files.Get(lay::kSharedHandle, entry);
    for (const FieldDef& f : PageFields(3)) FillSlot(s, f, pro);
  }
  s.form.pageDrawn[2] = 0;
  s.form.pageDrawn[3] = 0;
  c.Blank(20, 3, 20);
}

void LoadEntry(Session& s, double n) {
  s.files.Get(lay::kCatalogHandle, static_cast<uint32_t>(n));
  s.shell.currentEntry = n;
  ShowEntryNumber(s);
  LoadEntryFromRecord(s, n);
}

Next SaveEntry(Session& s) {
  Console& c = s.console;
  FormState& fs = s.form;
  ShellState& sh = s.shell;
  const int m = fs.formMode;
  fs.formPage = 1;
  fs.ClearDrawn();
  c.PrintAt(25, 1, "   SAVING ENTRY " + std::string(30, ' '));
  const double number = sh.currentEntry;
  const uint32_t entry = static_cast<uint32_t>(number);
  lay::EntryTexts texts;
  for (const FieldDef& f : AllFields()) texts.Set(f.file, f.record, FieldTextOf(s, f.slot));
  SaveSteps steps(s);
  // Saves that keep the keys say first what they are about to change, so
  // that a stop before the keys are done is finished at the next start.
  const bool keyed = m != mode::kListingEntry && m != mode::kDeletedResult;
  const bool removesOld = m == mode::kEdit || m == mode::kSearchResult;
  if (keyed) BeginKeyChange(s, entry, removesOld, lay::KeysOfTexts(texts));
  // A new entry extends the creation chain; every other save rewrites the
  // entry's own record, links untouched.
  const lay::EntryKeys keys = m == mode::kNewEntry
                                  ? lay::WriteNewEntry(CatalogOf(s), number, texts, &steps)
                                  : lay::RewriteEntry(CatalogOf(s), number, texts, &steps);
  if (m >= mode::kSearchResult) {
    // The match is loaded again to be shown, and that load adds its value;
    // take back what its first load added, so the total counts the saved
    // entry once, with the value it now has.
    s.load.valueTotal -= NumericValue(s.load.fieldText[slot::kValue]);
  }
  if (m == mode::kListingEntry || m == mode::kDeletedResult)
    return {Entry::ShowMatch, static_cast<int>(entry)};
  const bool removed = !removesOld || RemoveEntryKeys(s, entry);
  AddEntryKeys(s, entry, keys[lay::index_id::kCatalogNumber], keys[lay::index_id::kTitle],
               keys[lay::index_id::kArtist]);
  if (removed) EndKeyChange(s);
  if (m == mode::kSearchResult) {
    RestoreSearchPosition(s);
    return {Entry::RedisplayMatch};
  }
  if (m == mode::kEdit) return {Entry::EditEntryPrompt};
  return {Entry::OpenForm};
}

Next CopyEntry(Session& s) {
  Console& c = s.console;
  LoadState& ls = s.load;
  const double target = s.shell.currentEntry;
  if (ls.copySource == 0) ls.copySource = target - 1;
  c.Blank(23, 1, 79);
  s.Reverse();
  c.Locate(23, 10);
  c.PrintUsing(" ENTRY TO COPY: ########,  TO CHANGE ENTER NEW NUMBER: ", {ls.copySource});
  c.Print("", End::NewLine);
  std::string line = s.keyboard.ReadLine();
  double source;
  if (line.empty()) {
    source = ls.copySource;
  } else {
    // A fractional part is dropped: 12.7 copies entry 12.
    double v = std::trunc(NumericValue(line));
    if (v > target || v <= 0) {
      source = target - 1;
      ls.copySource = source;
    } else if (v > target - 1) {
      c.PrintAt(23, 10, "THE NUMBER YOU ENTERED IS GREATER THAN THE TOTAL ENTRIES.      ");
      s.Normal();
      return {Entry::PageKeyLoop, 1};
    } else {
      source = v;
      ls.copySource = v;
    }
  }
  if (source < 1) {
    // Entry 1 has no earlier entry: nothing is copied and the form stays.
    s.Normal();
    c.Blank(23, 1, 78);
    c.PrintAt(23, 10, "THERE IS NO EARLIER ENTRY TO COPY.");
    c.Bell();
    ls.copySource = 0;
    return {Entry::PageKeyLoop, 1};
  }
  s.Normal();
  c.Blank(23, 1, 78);
  LoadEntry(s, source);
  s.keyboard.DiscardOne();
  s.shell.currentEntry = target;
  c.Locate(1, 68);
  c.PrintUsing("#########, ", {target});
  s.form.formPage = 1;
  if (s.shell.advancedLevel()) {
    if (!s.shell.singlePageMode) c.Screen(1, 1);
    if (source == target - 1) ls.copySource = 0;
    s.Normal();
  }
  return {Entry::PageKeyLoop, 1};
}

namespace {

// Every entry number a link can hold is taken: no entry is started. The
// count is stored as leaving the entry screen would store it, so that the
// last entries are within reach of the search and the edit prompt.
[[noreturn]] void CatalogFullNotice(Session& s) {
  Console& c = s.console;
  lay::WriteEntryCount(CatalogOf(s), lay::catalog::kMaxEntryNumber);
  ClearPageFields(s, 1);
  if (s.shell.advancedLevel()) ClearPageFields(s, 2);
  if (s.shell.professionalLevel()) ClearPageFields(s, 3);
  c.Cls();
  c.PrintAt(5, 10, "THE CATALOG IS FULL.");
  c.PrintAt(7, 10, "IT HOLDS 16,777,216 ENTRIES, THE MOST A CATALOG CAN HOLD.");
  c.PrintAt(9, 10, "NO NEW ENTRY CAN BE ADDED.");
  c.PrintAt(10, 12, "Push any key for menu... ");
  s.keyboard.WaitChar();
  throw Handover{{Entry::ReloadSettings}};
}

}  // namespace

void FindFreeEntry(Session& s) {
  ShellState& sh = s.shell;
  while (sh.currentEntry <= lay::catalog::kMaxEntryNumber) {
    auto rec = s.files.Get(lay::kCatalogHandle, static_cast<uint32_t>(sh.currentEntry));
    int status = lay::GetInt16(rec, lay::catalog::kStatus);
    if (status < 1 || status > 12) break;
    s.console.Locate(10, 50);
    s.console.PrintUsing("SEARCHING #########, ... ", {sh.entryCount});
    sh.entryCount += 1;
    sh.currentEntry += 1;
  }
  s.console.Blank(10, 50, 29);
  if (sh.currentEntry > lay::catalog::kMaxEntryNumber) CatalogFullNotice(s);
}

Next LeaveEntryScreen(Session& s) {
  ClearPageFields(s, 1);
  if (s.shell.advancedLevel()) ClearPageFields(s, 2);
  if (s.shell.professionalLevel()) ClearPageFields(s, 3);
  s.keyboard.DiscardOne();
  if (s.form.formMode == mode::kNewEntry) {
    lay::WriteEntryCount(CatalogOf(s), s.shell.currentEntry - 1);
  }
  return {Entry::ReloadSettings};
}

}  // namespace vellora
