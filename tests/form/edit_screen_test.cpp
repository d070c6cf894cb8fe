// Scenarios of the edit screen: the entry-number prompt, browsing, marking
// entries deleted and taking the mark off, saving an edit, and leaving.
#include <gtest/gtest.h>

#include "form/form_fixture.h"

namespace vellora::test {
namespace {

namespace cat = storage::catalog;

const std::string kPrompt = "ENTER ENTRY NUMBER TO EDIT: ";

std::unique_ptr<Harness> AtPrompt(const CatalogSeed& c) {
  auto h = Seeded(c);
  h->Type("2");
  return h;
}

CatalogSeed Entries(int n, int level = 1) {
  CatalogSeed c;
  c.level = level;
  c.entries = NumberedEntries(n);
  for (int k = 0; k < n; ++k) c.entries[size_t(k)].spare = {1, 2, 3, uint8_t(k)};
  return c;
}

void ExpectPrompt(Harness& h) {
  EXPECT_EQ(h.Text(6, 1, 35), kPrompt + std::string(7, ' '));
  EXPECT_EQ(h.Text(25, 63, 17), " F10 - MAIN MENU ");
  for (int row : {8, 10, 11}) EXPECT_EQ(h.Row(row), std::string(80, ' ')) << "row " << row;
  EXPECT_EQ(h.CursorRow(), 6);
  EXPECT_EQ(h.CursorColumn(), 29);
}

void ExpectEditing(Harness& h, int entry) {
  EXPECT_EQ(h.session().form.formMode, mode::kEdit);
  EXPECT_EQ(h.session().shell.currentEntry, entry);
  EXPECT_EQ(ShownEntry(h), std::to_string(entry));
  EXPECT_EQ(h.Text(1, 18, 22), " EDIT / CHANGE SCREEN ");
  EXPECT_EQ(h.Text(25, 1, 16), " F1/2 - BWD/FWD ");
  EXPECT_EQ(FieldCells(h, slot::kTitle), Pad("TITLE " + std::to_string(entry), 40));
  EXPECT_EQ(h.Text(6, 8, 10), Pad("TITLE " + std::to_string(entry), 10));
}

TEST(EditPrompt, TypedNumbers) {
  struct Case {
    const char* keys;
    const char* echo;  // row 6 from column 29 before Enter
    int opens;         // 0: the prompt starts again without a message
  } cases[] = {
      {"12{BS}5", "15", 15}, {"12{Left}5", "15", 15},
      {"1A", "10", 1},       {"A", "0", 0},
      {"", "", 0},           {"3.9", "309", 3},
      {"{BS}7", "7", 7},     {"{Up}{Right}7", "7", 7},
      {"{F2}4", "04", 0},    {"0", "0", 0},
      {"-5", "05", 0},       {"20", "20", 20},
      {"AB{BS}", "A", 0},    {"1A{BS}{BS}{BS}9", "9", 9},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("keys ") + k.keys);
    auto h = AtPrompt(Entries(20));
    ExpectPrompt(*h);
    h->Type(k.keys);
    EXPECT_EQ(h->Text(6, 29, 7), Pad(k.echo, 7));
    h->Type("{Enter}");
    if (k.opens == 0) {
      ExpectPrompt(*h);
      h->Type("2{Enter}");  // the prompt still works
      ExpectEditing(*h, 2);
    } else {
      ExpectEditing(*h, k.opens);
    }
  }
}

TEST(EditPrompt, NumberAboveTheCountIsRefused) {
  auto h = AtPrompt(Entries(20));
  h->Type("21{Enter}");
  EXPECT_EQ(h->Text(6, 29, 5), "   21");
  EXPECT_EQ(h->Row(8), Pad("This number enter is greater than the", 80));
  EXPECT_EQ(h->Row(9), std::string(80, ' '));
  EXPECT_EQ(h->Row(10), Pad("number of entries so far (   20).", 80));
  EXPECT_EQ(h->Text(11, 1, 30), "Push any key to start over... ");
  EXPECT_EQ(h->session().form.formMode, mode::kNewEntry);
  h->Type("X");
  ExpectPrompt(*h);
  h->Type("20{Enter}");
  ExpectEditing(*h, 20);
}

// Entries saved since the count was stored lie above it and cannot be
// reached until the count has been stored and read again.
TEST(EditPrompt, EntriesAboveAStaleCountAreRefused) {
  CatalogSeed c = Entries(12);
  c.count = 10;
  auto h = AtPrompt(c);
  h->Type("12{Enter}");
  EXPECT_EQ(h->Row(10), Pad("number of entries so far (   10).", 80));
}

// Esc, and F10 (Esc and Enter), lead to the main menu; the Enter of F10
// does not reach it.
TEST(EditPrompt, EscGoesToTheMainMenu) {
  for (const char* key : {"{Esc}", "{F10}"}) {
    SCOPED_TRACE(key);
    auto h = AtPrompt(Entries(3));
    h->Type(std::string("2") + key);
    EXPECT_NE(h->Row(5).find("<1> Make New Entries"), std::string::npos);
    EXPECT_EQ(h->Text(18, 30, 19), "Select a function: ");
  }
}

// Browsing stops at entry 1 and at the count, loading the same entry again
// there.
TEST(EditScreen, BrowseLimits) {
  struct Case {
    int from;
    const char* key;
    int to;
  } cases[] = {{1, "{F1}", 1}, {1, "{F2}", 2}, {20, "{F2}", 20}, {20, "{F1}", 19}, {7, "{F2}", 8}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.from) + " " + k.key);
    CatalogSeed c = Entries(21);  // entry 21 lies above the count
    c.count = 20;
    auto h = AtPrompt(c);
    h->Type(std::to_string(k.from) + "{Enter}");
    h->Type("{Down}CHANGED");  // unsaved changes are lost
    h->Type(k.key);
    ExpectEditing(*h, k.to);
  }
}

// F4 marks the entry deleted, F4 again takes the mark off; only the status
// changes in the file, and what was typed is not written.
TEST(EditScreen, DeleteAndUndelete) {
  auto h = AtPrompt(Entries(3));
  Bytes control = h->FileBytes("MUSIC.FRC");
  Bytes before = DatRecord(*h, 2);
  h->Type("2{Enter}");
  h->Type("{Down}CHANGED{F4}");
  Bytes deleted = DatRecord(*h, 2);
  EXPECT_EQ(StatusOf(deleted), 9);
  ExpectOnlyChanged(before, deleted, cat::kStatus);
  EXPECT_EQ(h->Text(4, 60, 15), " ENTRY DELETED ");
  ExpectEditing(*h, 2);

  h->Type("{F4}");
  Bytes undeleted = DatRecord(*h, 2);
  EXPECT_EQ(StatusOf(undeleted), 0);
  ExpectOnlyChanged(before, undeleted, cat::kStatus);
  EXPECT_EQ(h->Text(22, 12, 33), " NO INFORMATION HAS BEEN ENTERED ");
  EXPECT_EQ(h->Text(4, 60, 15), std::string(15, ' '));  // the mark is gone
  ExpectEditing(*h, 2);

  h->Type("{F5}");
  Bytes saved = DatRecord(*h, 2);
  EXPECT_EQ(saved, before);  // status 2 again, nothing else changed
  ExpectPrompt(*h);
  EXPECT_EQ(h->session().shell.currentEntry, 3);
  EXPECT_EQ(DatRecord(*h, 1), Entries(3).DataRecord(1));
  EXPECT_EQ(DatRecord(*h, 3), Entries(3).DataRecord(3));
  EXPECT_EQ(h->FileBytes("MUSIC.FRC"), control);
}

// Saving an edit rewrites the entry's own record in place: links and spare
// bytes stay, no chain link or count is written.
TEST(EditScreen, SaveRewritesTheEntry) {
  auto h = AtPrompt(Entries(3));
  Bytes control = h->FileBytes("MUSIC.FRC");
  Bytes before = DatRecord(*h, 2);
  h->Type("2{Enter}");
  h->Type("{Down}CHANGED{F5}");
  Bytes after = DatRecord(*h, 2);
  EXPECT_EQ(TextOf(after, cat::kTitle), Pad("CHANGED", 40));
  ExpectOnlyChanged(before, after, cat::kTitle);
  ExpectPrompt(*h);
  EXPECT_EQ(h->session().shell.currentEntry, 3);
  EXPECT_EQ(FieldCells(*h, slot::kTitle), std::string(40, '_'));
  EXPECT_EQ(h->FileBytes("MUSIC.DAT").size(), 3u * cat::kRecordLength);
  EXPECT_EQ(h->FileBytes("MUSIC.FRC"), control);
  // Leaving the form in edit mode stores no count either.
  h->Type("3{Enter}");
  h->Type("{Esc}");
  EXPECT_NE(h->Row(5).find("<1> Make New Entries"), std::string::npos);
  EXPECT_EQ(h->FileBytes("MUSIC.FRC"), control);
}

// At PROFESSIONAL an edit loads and saves all three pages.
TEST(EditScreen, AllThreePagesAtProfessional) {
  CatalogSeed c = Entries(2, 5);
  for (EntrySeed& e : c.entries) e.pageStatus = 0;  // the save writes 2
  c.entries[1].more = {{slot::kWriter, "W2"}, {slot::kTime, "1:11"}, {slot::kLocation, "SHELF"}};
  auto h = StartOn(c);
  Bytes control = h->FileBytes("MUSIC.FRC");
  h->Type("2");
  h->Type("2{Enter}");
  h->Type("{PgDn}");
  EXPECT_EQ(h->Text(8, 9, 3), "W2 ");
  h->Type("{PgDn}");
  EXPECT_EQ(h->Text(10, 7, 5), "1:11 ");
  EXPECT_EQ(h->Text(20, 11, 10), "SHELF     ");
  h->Type("2:22{F5}");
  Bytes savedPro = h->Record("MUSIC.DA3", 47, 2);
  EXPECT_EQ(TextOf(savedPro, storage::professional::kTime), "2:22 ");
  EXPECT_EQ(TextOf(savedPro, storage::professional::kLocation), "SHELF     ");
  EXPECT_EQ(storage::GetInt16(savedPro, storage::professional::kStatus), 2);
  Bytes savedAdv = h->Record("MUSIC.DA2", 172, 2);
  EXPECT_EQ(TextOf(savedAdv, storage::advanced::kWriter), Pad("W2", 30));
  EXPECT_EQ(storage::GetInt16(savedAdv, storage::advanced::kStatus), 2);
  EXPECT_EQ(h->FileBytes("MUSIC.FRC"), control);
  EXPECT_EQ(h->session().shell.currentEntry, 3);
  ExpectPrompt(*h);
}

// In edit mode the function keys do nothing on pages 2 and 3 but F5; on
// page 1, F7 and F8 are typed.
TEST(EditScreen, FunctionKeysOnTheLaterPages) {
  auto h = AtPrompt(Entries(2, 3));
  h->Type("1{Enter}");
  h->Type("{PgDn}{F1}{F2}{F3}{F4}{F6}{F7}{F8}{F9}{#200}A");
  EXPECT_EQ(h->session().form.formPage, 2);
  EXPECT_EQ(h->CursorColumn(), 10);
  EXPECT_EQ(Cells(*h, slot::kWriter, 9, 10), "A ");
  h->Type("{PgUp}{F7}{F8}");
  EXPECT_EQ(Cells(*h, slot::kCatalogNumber, 17, 19), "\xAF\xB0 ");
}

TEST(EditScreen, F9ReturnsToThePromptAndEscToTheMenu) {
  for (const char* key : {"{Esc}", "{F10}"}) {
    SCOPED_TRACE(key);
    auto h = AtPrompt(Entries(3));
    h->Type("2{Enter}");
    h->Type("{F9}");
    ExpectPrompt(*h);
    EXPECT_EQ(h->session().form.pageDrawn, (std::array<int, 4>{}));
    h->Type("3{Enter}");
    ExpectEditing(*h, 3);
    h->Type(key);
    EXPECT_NE(h->Row(5).find("<1> Make New Entries"), std::string::npos);
    EXPECT_EQ(h->Text(18, 30, 19), "Select a function: ");
    EXPECT_EQ(FieldCells(*h, slot::kTitle), std::string(40, '_'));
  }
}

// Browsing loads the other entry's pages 2 and 3 and takes the deleted mark
// of the entry before off the screen.
TEST(EditScreen, BrowsingShowsTheOtherEntry) {
  CatalogSeed c = Entries(3, 3);
  c.entries[0].status = 9;
  for (int k = 0; k < 3; ++k) {
    c.entries[size_t(k)].more = {{slot::kWriter, "WRITER " + std::to_string(k + 1)}};
    c.entries[size_t(k)].pageStatus = 0;
  }
  auto h = StartOn(c);
  h->Type("2");
  h->Type("1{Enter}");
  EXPECT_EQ(h->Text(4, 60, 15), " ENTRY DELETED ");
  h->Type("{PgDn}");
  EXPECT_EQ(h->Text(8, 9, 9), "WRITER 1 ");
  h->Type("{PgUp}{F2}");
  ExpectEditing(*h, 2);
  EXPECT_EQ(h->Text(4, 60, 19), std::string(19, ' '));
  h->Type("{PgDn}");
  EXPECT_EQ(h->Text(8, 9, 9), "WRITER 2 ");
  EXPECT_EQ(FieldCells(*h, slot::kWriter), Pad("WRITER 2", 30));
}

// F4 on a record that was never written marks it deleted; the scan for a
// free entry then steps over it.
TEST(EditScreen, DeletedEmptyRecordIsSteppedOver) {
  CatalogSeed c = Entries(1);
  c.count = 3;
  auto first = AtPrompt(c);
  first->Type("2{Enter}");
  EXPECT_EQ(first->Text(22, 12, 33), " NO INFORMATION HAS BEEN ENTERED ");
  first->Type("{F4}");
  Bytes marked = DatRecord(*first, 2);
  EXPECT_EQ(StatusOf(marked), 9);
  marked[130] = 0;
  EXPECT_EQ(marked, Bytes(cat::kRecordLength, 0));
  EXPECT_EQ(first->Text(4, 60, 15), " ENTRY DELETED ");
  first->Type("{Esc}");
  first->Stop();
  // Started again with a count that does not reach the marked record.
  first->WriteFile("MUSIC.FRC", CatalogSeed{.entries = NumberedEntries(1)}.ControlFile());
  Harness again(HarnessOptions{.pageCount = 4, .dir = first->dir().string(), .start = true});
  again.Type("1");
  EXPECT_EQ(again.session().shell.currentEntry, 3);
  EXPECT_EQ(again.session().shell.entryCount, 2);
}

}  // namespace
}  // namespace vellora::test
