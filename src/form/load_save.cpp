// Saving the form as an entry, copying an earlier entry into it and leaving
// the entry screen.
#include "form/load_save.h"

#include <cmath>

#include "session/catalog_indexes.h"
#include "session/entry_load.h"
#include "session/fields.h"
#include "session/pages.h"
#include "session/session.h"
#include "storage/entry_writer.h"
#include "storage/journal.h"
#include "storage/layout.h"

namespace vellora {

namespace {

storage::OpenCatalog CatalogOf(Session& s) {
  return {s.files, s.shell.names, s.shell.levelCode, s.shell.newestEntry};
}

bool NewEntryOrEdit(const Session& s) {
  return s.form.formMode == mode::kNewEntry || s.form.formMode == mode::kEdit;
}

// The form's part of a save: pending keys are dropped before the data-file
// record is written, and each page's cells are emptied once its record is
// written; a new or edited entry moves the form on to the next number after
// the last page the level has.
class SaveSteps : public storage::EntryWriteSteps {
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
  storage::EntryTexts texts;
  for (const FieldDef& f : AllFields()) texts.Set(f.file, f.record, FieldTextOf(s, f.slot));
  SaveSteps steps(s);
  // Saves that keep the keys say first what they are about to change, so
  // that a stop before the keys are done is finished at the next start.
  const bool keyed = m != mode::kListingEntry && m != mode::kDeletedResult;
  const bool removesOld = m == mode::kEdit || m == mode::kSearchResult;
  if (keyed) BeginKeyChange(s, entry, removesOld, storage::KeysOfTexts(texts));
  // A new entry extends the creation chain; every other save rewrites the
  // entry's own record, links untouched.
  const storage::EntryKeys keys = m == mode::kNewEntry
                                      ? storage::WriteNewEntry(CatalogOf(s), number, texts, &steps)
                                      : storage::RewriteEntry(CatalogOf(s), number, texts, &steps);
  if (m >= mode::kSearchResult) {
    // The match is loaded again to be shown, and that load adds its value;
    // take back what its first load added, so the total counts the saved
    // entry once, with the value it now has.
    s.load.valueTotal -= NumericValue(s.load.fieldText[slot::kValue]);
  }
  if (m == mode::kListingEntry || m == mode::kDeletedResult)
    return {Entry::ShowMatch, static_cast<int>(entry)};
  const bool removed = !removesOld || RemoveEntryKeys(s, entry);
  AddEntryKeys(s, entry, keys[storage::index_id::kCatalogNumber], keys[storage::index_id::kTitle],
               keys[storage::index_id::kArtist]);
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

Next LeaveEntryScreen(Session& s) {
  ClearPageFields(s, 1);
  if (s.shell.advancedLevel()) ClearPageFields(s, 2);
  if (s.shell.professionalLevel()) ClearPageFields(s, 3);
  s.keyboard.DiscardOne();
  if (s.form.formMode == mode::kNewEntry) {
    storage::WriteEntryCount(CatalogOf(s), s.shell.currentEntry - 1);
  }
  return {Entry::ReloadSettings};
}

}  // namespace vellora
