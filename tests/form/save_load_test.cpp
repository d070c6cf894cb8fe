// Scenarios of saving new entries (bytes, creation chain, control file,
// companion files by level), the free-entry scan, leaving the screen,
// loading entries back, and copying an earlier entry into a new one.
#include <gtest/gtest.h>

#include "form/form_fixture.h"

namespace vellora::test {
namespace {

namespace cat = storage::catalog;

const Bytes kOne = {0x00, 0x00, 0x00, 0x81};
const Bytes kTwo = {0x00, 0x00, 0x00, 0x82};
const Bytes kBlank4 = {' ', ' ', ' ', ' '};

std::unique_ptr<Harness> NewEntryOn(const CatalogSeed& c) {
  auto h = Seeded(c);
  h->Type("1");
  return h;
}

TEST(SaveEntry, GapsCloseUp) {
  Harness h;
  h.Type("1");
  h.Type("A{Right}C{Down}{Tab}T{F5}");
  Bytes rec = DatRecord(h, 1);
  EXPECT_EQ(TextOf(rec, cat::kCatalogNumber), "AC      ");
  EXPECT_EQ(TextOf(rec, cat::kTitle), Pad("T", 40));
}

TEST(SaveEntry, FirstTwoEntriesAndTheirLinks) {
  Harness h;
  h.Type("1");
  h.Type("N1{Down}T1{Down}A1{Down}1999{Down}NOTE1{Down}12.50{F5}");
  Bytes first = DatRecord(h, 1);
  EXPECT_EQ(TextOf(first, cat::kTitle), Pad("T1", 40));
  EXPECT_EQ(TextOf(first, cat::kArtist), Pad("A1", 35));
  EXPECT_EQ(TextOf(first, cat::kYearReleased), "1999");
  EXPECT_EQ(TextOf(first, cat::kNote), Pad("NOTE1", 35));
  EXPECT_EQ(TextOf(first, cat::kValue), "12.50   ");
  EXPECT_EQ(TextOf(first, cat::kCatalogNumber), "N1      ");
  EXPECT_EQ(Slice(first, cat::kStatus), (Bytes{2, 0}));
  EXPECT_EQ(Slice(first, cat::kNextEntry), kOne);
  EXPECT_EQ(Slice(first, cat::kSpareLink), Bytes(4, 0));
  EXPECT_EQ(Slice(first, cat::kPreviousEntry), kOne);
  Bytes newest = FrcRecord(h, 5);
  EXPECT_EQ(Slice(newest, storage::control::kNewestEntry), kOne);
  EXPECT_EQ(Slice(newest, storage::control::kNewestPadding), kBlank4);
  EXPECT_EQ(h.session().shell.currentEntry, 2);
  EXPECT_EQ(ShownEntry(h), "2");
  EXPECT_EQ(h.Text(4, 17, 8), Fill(8));  // an empty form for the next entry

  h.Type("N2{F5}");
  Bytes firstAfter = DatRecord(h, 1);
  EXPECT_EQ(Slice(firstAfter, cat::kNextEntry), kTwo);
  ExpectOnlyChanged(first, firstAfter, cat::kNextEntry);
  Bytes second = DatRecord(h, 2);
  EXPECT_EQ(TextOf(second, cat::kCatalogNumber), "N2      ");
  EXPECT_EQ(TextOf(second, cat::kTitle), std::string(40, ' '));
  EXPECT_EQ(StatusOf(second), 2);
  EXPECT_EQ(Slice(second, cat::kPreviousEntry), kOne);
  EXPECT_EQ(Slice(second, cat::kNextEntry), kTwo);
  newest = FrcRecord(h, 5);
  EXPECT_EQ(Slice(newest, storage::control::kNewestEntry), kTwo);
  EXPECT_EQ(Slice(newest, storage::control::kNewestPadding), kBlank4);
  EXPECT_EQ(h.FileBytes("MUSIC.DAT").size(), 2u * cat::kRecordLength);
}

// The new record is built on the former newest one, so its spare link
// repeats that record's bytes; the former newest changes only its link.
TEST(SaveEntry, SpareLinkCarriesOver) {
  CatalogSeed c;
  EntrySeed e;
  e.title = "OLD";
  e.next = 1;
  e.previous = 1;
  e.spare = {0xDE, 0xAD, 0xBE, 0xEF};
  c.entries = {e};
  auto h = NewEntryOn(c);
  Bytes before = DatRecord(*h, 1);
  h->Type("NEW{F5}");
  Bytes old = DatRecord(*h, 1);
  EXPECT_EQ(Slice(old, cat::kNextEntry), kTwo);
  ExpectOnlyChanged(before, old, cat::kNextEntry);
  Bytes added = DatRecord(*h, 2);
  EXPECT_EQ(Slice(added, cat::kSpareLink), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(Slice(added, cat::kPreviousEntry), kOne);
  EXPECT_EQ(Slice(added, cat::kNextEntry), kTwo);
  EXPECT_EQ(TextOf(added, cat::kTitle), std::string(40, ' '));
  EXPECT_EQ(TextOf(added, cat::kCatalogNumber), "NEW     ");
}

// Which files a save writes follows the level; at PROFESSIONAL the control
// file lends handle 3 back to the third data file before page 3 is written.
TEST(SaveEntry, CompanionFilesByLevel) {
  for (int level : {1, 3, 5}) {
    SCOPED_TRACE("level " + std::to_string(level));
    CatalogSeed c;
    c.level = level;
    auto h = NewEntryOn(c);
    Bytes controlBefore = FrcRecord(*h, 1);
    h->Type("N1");
    if (level >= 3) h->Type("{PgDn}WR{Down}{Down}{Down}{Down}{Down}12");
    if (level >= 5) h->Type("{PgDn}3:45{Up}ROOM 2");
    h->Type("{F5}");
    EXPECT_EQ(TextOf(DatRecord(*h, 1), cat::kCatalogNumber), "N1      ");
    EXPECT_EQ(h->session().shell.currentEntry, 2);
    EXPECT_EQ(h->FileExists("MUSIC.DA2"), level >= 3);
    EXPECT_EQ(h->FileExists("MUSIC.DA3"), level >= 5);
    if (level >= 3) {
      Bytes adv = h->Record("MUSIC.DA2", storage::advanced::kRecordLength, 1);
      EXPECT_EQ(h->FileBytes("MUSIC.DA2").size(), size_t(storage::advanced::kRecordLength));
      EXPECT_EQ(TextOf(adv, storage::advanced::kWriter), Pad("WR", 30));
      EXPECT_EQ(TextOf(adv, storage::advanced::kYearEndChart), "12   ");
      EXPECT_EQ(TextOf(adv, storage::advanced::kHighestChart), "     ");
      EXPECT_EQ(storage::GetInt16(adv, storage::advanced::kStatus), 2);
      EXPECT_EQ(FieldCells(*h, slot::kWriter), std::string(30, '_'));
    }
    if (level >= 5) {
      Bytes pro = h->Record("MUSIC.DA3", storage::professional::kRecordLength, 1);
      EXPECT_EQ(h->FileBytes("MUSIC.DA3").size(), size_t(storage::professional::kRecordLength));
      EXPECT_EQ(TextOf(pro, storage::professional::kTime), "3:45 ");
      EXPECT_EQ(TextOf(pro, storage::professional::kLocation), "ROOM 2    ");
      EXPECT_EQ(storage::GetInt16(pro, storage::professional::kStatus), 2);
      EXPECT_EQ(FieldCells(*h, slot::kTime), std::string(5, '_'));
    }
    // The control file holds its own records only.
    EXPECT_EQ(h->FileBytes("MUSIC.FRC").size(), 5u * storage::control::kRecordLength);
    EXPECT_EQ(FrcRecord(*h, 1), controlBefore);
    EXPECT_EQ(Slice(FrcRecord(*h, 5), storage::control::kNewestEntry), kOne);
  }
}

// A second save at PROFESSIONAL goes the same way: the handle came back.
TEST(SaveEntry, TwoSavesAtProfessional) {
  CatalogSeed c;
  c.level = 5;
  auto h = NewEntryOn(c);
  h->Type("N1{PgDn}{PgDn}1:00{F5}");
  h->Type("N2{PgDn}{PgDn}2:00{F5}");
  EXPECT_EQ(TextOf(h->Record("MUSIC.DA3", 47, 1), storage::professional::kTime), "1:00 ");
  EXPECT_EQ(TextOf(h->Record("MUSIC.DA3", 47, 2), storage::professional::kTime), "2:00 ");
  EXPECT_EQ(h->FileBytes("MUSIC.FRC").size(), 5u * storage::control::kRecordLength);
  EXPECT_EQ(Slice(FrcRecord(*h, 5), storage::control::kNewestEntry), kTwo);
  EXPECT_EQ(h->session().shell.currentEntry, 3);
}

// After a save the next entry starts on empty pages: pages 2 and 3 are
// drawn afresh and show nothing of the entry before.
TEST(SaveEntry, NextEntryStartsOnEmptyPages) {
  CatalogSeed c;
  c.level = 5;
  auto h = NewEntryOn(c);
  h->Type("N1{PgDn}WR{PgDn}1:00{F5}");
  EXPECT_EQ(h->session().form.formPage, 1);
  EXPECT_EQ(h->console().visiblePage(), 1);
  EXPECT_EQ(h->Text(4, 17, 8), Fill(8));
  h->Type("{PgDn}");
  EXPECT_EQ(h->Text(4, 17, 8), Fill(8));
  EXPECT_EQ(h->Text(8, 9, 30), Fill(30));
  h->Type("{PgDn}");
  EXPECT_EQ(h->Text(10, 7, 5), Fill(5));
}

TEST(LeaveEntryScreen, StoresTheEntryCount) {
  for (int level : {1, 5}) {
    SCOPED_TRACE("level " + std::to_string(level));
    CatalogSeed c;
    c.level = level;
    c.entries = NumberedEntries(4);
    auto h = NewEntryOn(c);
    ASSERT_EQ(h->session().shell.currentEntry, 5);
    h->Type("E5{F5}");
    h->Type("E6{F5}");
    h->Type("UNSAVED{Esc}");
    Bytes counts = FrcRecord(*h, 1);
    EXPECT_EQ(storage::GetInt16(counts, storage::control::kLevelCode), level);
    EXPECT_EQ(Slice(counts, storage::control::kEntryCount),
              (Bytes{0, 0, 0, 0, 0, 0, 0x40, 0x83}));  // 6
    EXPECT_EQ(Slice(counts, {10, 4}), Bytes(4, 0));
    // Back at the main menu with the count read again.
    EXPECT_NE(h->Row(5).find("<1> Make New Entries"), std::string::npos);
    EXPECT_EQ(h->session().shell.entryCount, 6);
    EXPECT_EQ(h->session().shell.currentEntry, 7);
    EXPECT_EQ(Cells(*h, slot::kCatalogNumber, 17, 24), std::string(8, '_'));
    if (level == 5) {
      EXPECT_EQ(h->FileBytes("MUSIC.DA3").size(), 6u * 47);
    }
  }
}

// The scan for a free entry starts after the stored count and steps over
// every record whose status is 1 to 12.
TEST(FindFreeEntry, StepsOverOccupiedRecords) {
  struct Case {
    int status;
    int newEntry;
  } cases[] = {{0, 9}, {1, 10}, {2, 10}, {9, 10}, {12, 10}, {13, 9}, {-1, 9}};
  for (const Case& k : cases) {
    SCOPED_TRACE("status " + std::to_string(k.status));
    CatalogSeed c;
    c.entries = NumberedEntries(9);
    c.entries[8].status = k.status;
    c.count = 8;
    auto h = NewEntryOn(c);
    EXPECT_EQ(h->session().shell.currentEntry, k.newEntry);
    EXPECT_EQ(h->session().shell.entryCount, k.newEntry - 1);
    EXPECT_EQ(ShownEntry(*h), std::to_string(k.newEntry));
  }
}

TEST(FindFreeEntry, StaleCountIsCaughtUp) {
  CatalogSeed c;
  c.entries = NumberedEntries(10);
  c.count = 8;
  auto h = NewEntryOn(c);
  EXPECT_EQ(h->session().shell.currentEntry, 11);
  EXPECT_EQ(h->session().shell.entryCount, 10);
  EXPECT_EQ(h->Text(10, 50, 29), std::string(29, ' '));  // the scan message gone
  h->Type("N11{F5}");
  EXPECT_EQ(TextOf(DatRecord(*h, 11), cat::kCatalogNumber), "N11     ");
  EXPECT_EQ(Slice(DatRecord(*h, 10), cat::kNextEntry), (Bytes{0, 0, 0x30, 0x84}));  // 11
  h->Type("{Esc}");
  EXPECT_EQ(storage::GetDouble(FrcRecord(*h, 1), storage::control::kEntryCount), 11);
}

// ---- Loading, through the edit screen ----

std::unique_ptr<Harness> Editing(const CatalogSeed& c, int entry) {
  auto h = Seeded(c);
  h->Type("2");
  h->Type(std::to_string(entry) + "{Enter}");
  return h;
}

TEST(LoadEntry, RecordPastTheEndLoadsAsBlanks) {
  CatalogSeed c;
  c.level = 3;
  c.entries = NumberedEntries(1);
  c.count = 3;
  auto h = Editing(c, 3);
  EXPECT_EQ(h->session().shell.currentEntry, 3);
  EXPECT_EQ(h->Text(22, 12, 33), " NO INFORMATION HAS BEEN ENTERED ");
  for (const FieldDef& f : AllFields()) {
    if (f.page > 2) continue;
    SCOPED_TRACE(std::string(f.name));
    EXPECT_EQ(FieldCells(*h, f.slot), std::string(size_t(f.width), ' '));
    EXPECT_EQ(h->session().load.fieldText[size_t(f.slot)], std::string(size_t(f.width), ' '));
  }
  // Every loaded cell holds a blank, so page 2's header rows show blanks,
  // not fill glyphs.
  h->Type("{PgDn}");
  EXPECT_EQ(h->Text(6, 7, 42), "\x11" + std::string(40, ' ') + "\x10");
  EXPECT_EQ(h->Text(8, 9, 30), std::string(30, ' '));
}

// The load polls the keyboard once: Esc abandons it and starts the program
// over, leaving only the catalog number loaded; any other key is dropped.
TEST(LoadEntry, KeyPressedWhileLoading) {
  for (const char* key : {"{Esc}", "X"}) {
    SCOPED_TRACE(key);
    CatalogSeed c;
    c.entries = NumberedEntries(2);
    auto h = Seeded(c);
    h->Type("2");
    h->Type(std::string("1{Enter}") + key);
    if (std::string(key) == "X") {
      EXPECT_EQ(h->session().form.formMode, mode::kEdit);
      EXPECT_EQ(FieldCells(*h, slot::kCatalogNumber), Pad("N1", 8));
      EXPECT_EQ(FieldCells(*h, slot::kTitle), Pad("TITLE 1", 40));
      EXPECT_EQ(h->CursorColumn(), 17);
    } else {
      EXPECT_NE(h->Row(5).find("<1> Make New Entries"), std::string::npos);
      EXPECT_EQ(FieldCells(*h, slot::kCatalogNumber), Pad("N1", 8));
      EXPECT_EQ(FieldCells(*h, slot::kTitle), std::string(40, '_'));
      EXPECT_EQ(h->session().load.valueTotal, 0);
    }
  }
}

TEST(LoadEntry, CharacterFilter) {
  struct Case {
    int stored;
    int cell;
  } cases[] = {{0, ' '},   {31, ' '},  {32, ' '},  {'A', 'A'}, {175, 175},
               {176, ' '}, {178, ' '}, {223, ' '}, {224, 224}, {225, 225},
               {253, 253}, {254, ' '}, {255, ' '}, {7, ' '},   {16, ' '}};
  std::string title;
  for (const Case& k : cases) title += char(k.stored);
  CatalogSeed c;
  c.entries = NumberedEntries(1);
  c.entries[0].title = title;
  auto h = Editing(c, 1);
  const std::string& text = h->session().load.fieldText[slot::kTitle];
  ASSERT_EQ(text.size(), 40u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("stored " + std::to_string(cases[i].stored));
    EXPECT_EQ(h->session().grid.At(slot::kTitle, 8 + int(i)), cases[i].cell);
    EXPECT_EQ(uint8_t(text[i]), cases[i].cell);
    // The screen shows the field as stored.
    EXPECT_EQ(h->Char(6, 8 + int(i)), cases[i].stored);
  }
  EXPECT_EQ(h->session().load.loadedTitle, Pad(title, 40));
}

TEST(LoadEntry, ValueTotalAddsEveryLoad) {
  CatalogSeed c;
  c.entries = NumberedEntries(2);
  c.entries[0].value = " 12.50";
  auto h = Editing(c, 1);
  EXPECT_DOUBLE_EQ(h->session().load.valueTotal, 12.5);
  h->Type("{F1}");  // entry 1 has no earlier entry: it loads again
  EXPECT_EQ(h->session().shell.currentEntry, 1);
  EXPECT_DOUBLE_EQ(h->session().load.valueTotal, 25);
  h->Type("{F2}");
  EXPECT_EQ(h->session().shell.currentEntry, 2);
  EXPECT_DOUBLE_EQ(h->session().load.valueTotal, 27);
}

// ---- Copying an earlier entry into a new one ----

// Entries 1-9 saved and new entry 10 in the form.
std::unique_ptr<Harness> NewEntryTen(int level = 1) {
  CatalogSeed c;
  c.level = level;
  c.entries = NumberedEntries(9);
  auto h = NewEntryOn(c);
  EXPECT_EQ(h->session().shell.currentEntry, 10);
  return h;
}

// The source the copy prompt offers (row 23), read right after F3.
std::string Offered(Harness& h) {
  EXPECT_EQ(h.Text(23, 10, 16), " ENTRY TO COPY: ");
  std::string n = h.Text(23, 26, 9);
  size_t at = n.find_first_not_of(' ');
  return at == std::string::npos ? "" : n.substr(at);
}

const std::string kTooHigh = "THE NUMBER YOU ENTERED IS GREATER THAN THE TOTAL ENTRIES.      ";

TEST(CopyEntry, SourceChosenAtThePrompt) {
  struct Case {
    const char* typed;
    int copied;  // 0: nothing copied, the message shown
  } cases[] = {{"", 9},  {"25", 9},  {"0", 9},   {"-3", 9}, {"10", 0},
               {"4", 4}, {"4.7", 4}, {"9.5", 9}, {"X", 9}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("typed \"") + k.typed + "\"");
    auto h = NewEntryTen();
    h->Type("XY{F3}");
    EXPECT_EQ(Offered(*h), "9");
    EXPECT_EQ(h->Text(23, 35, 30), "  TO CHANGE ENTER NEW NUMBER: ");
    h->Type(std::string(k.typed) + "{Enter}");
    EXPECT_EQ(h->session().shell.currentEntry, 10);
    EXPECT_EQ(ShownEntry(*h), "10");
    EXPECT_EQ(h->session().form.formPage, 1);
    if (k.copied == 0) {
      EXPECT_EQ(h->Text(23, 10, int(kTooHigh.size())), kTooHigh);
      EXPECT_EQ(Cells(*h, slot::kCatalogNumber, 17, 20), "XY__");
      EXPECT_EQ(FieldCells(*h, slot::kTitle), std::string(40, '_'));
    } else {
      std::string n = std::to_string(k.copied);
      EXPECT_EQ(h->Row(23), std::string(80, ' '));
      EXPECT_EQ(FieldCells(*h, slot::kTitle), Pad("TITLE " + n, 40));
      EXPECT_EQ(FieldCells(*h, slot::kCatalogNumber), Pad("N" + n, 8));
      EXPECT_EQ(h->Text(6, 8, 8), Pad("TITLE " + n, 8));
    }
    // The key loop of page 1 goes on.
    h->Type("{Down}Z");
    EXPECT_EQ(h->session().grid.At(slot::kTitle, 8), 'Z');
  }
}

// A chosen source is kept for the next new entry's prompt; the entry just
// before the new one is offered afresh at ADVANCED and up after a copy of it.
TEST(CopyEntry, SourceOfferedForTheNextEntry) {
  struct Case {
    int level;
    const char* typed;
    const char* nextOffer;
  } cases[] = {{1, "4", "4"}, {3, "4", "4"}, {1, "", "9"}, {3, "", "10"}, {5, "", "10"}};
  for (const Case& k : cases) {
    SCOPED_TRACE("level " + std::to_string(k.level) + ", typed \"" + k.typed + "\"");
    auto h = NewEntryTen(k.level);
    h->Type("{F3}");
    h->Type(std::string(k.typed) + "{Enter}");
    h->Type("{F5}");
    Bytes saved = DatRecord(*h, 10);
    std::string source = *k.typed ? k.typed : "9";
    EXPECT_EQ(TextOf(saved, cat::kTitle), Pad("TITLE " + source, 40));
    EXPECT_EQ(StatusOf(saved), 2);
    EXPECT_EQ(storage::GetSingle(saved, cat::kPreviousEntry), 9);
    EXPECT_EQ(storage::GetSingle(saved, cat::kNextEntry), 10);
    EXPECT_EQ(h->session().shell.currentEntry, 11);
    h->Type("{F3}");
    EXPECT_EQ(Offered(*h), k.nextOffer);
  }
}

// Entry 1 has no earlier entry: the offered source 0 (or any number the
// prompt turns into it) copies nothing and the form stays as typed.
TEST(CopyEntry, NothingToCopyIntoEntryOne) {
  struct Case {
    const char* typed;
    std::string message;
  } cases[] = {{"", "THERE IS NO EARLIER ENTRY TO COPY."},
               {"5", "THERE IS NO EARLIER ENTRY TO COPY."},
               {"1", kTooHigh}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("typed \"") + k.typed + "\"");
    Harness h;
    h.Type("1");
    h.Type("XY{F3}");
    EXPECT_EQ(Offered(h), "0");
    uint64_t bells = h.Bells();
    h.Type(std::string(k.typed) + "{Enter}");
    EXPECT_EQ(h.Text(23, 10, int(k.message.size())), k.message);
    EXPECT_EQ(h.Bells() - bells, k.message == kTooHigh ? 0u : 1u);
    EXPECT_EQ(Cells(h, slot::kCatalogNumber, 17, 20), "XY__");
    EXPECT_EQ(h.session().shell.currentEntry, 1);
    EXPECT_EQ(h.Text(4, 1, 19), "CATALOG NUMBER \x11XY\xB1");
    EXPECT_TRUE(h.FileBytes("MUSIC.DAT").empty());
    h.Type("Z{F5}");
    EXPECT_EQ(TextOf(DatRecord(h, 1), cat::kCatalogNumber), "XYZ     ");
    h.Type("{F3}");
    EXPECT_EQ(Offered(h), "1");
  }
}

}  // namespace
}  // namespace vellora::test
