// Scenarios of the form's editing keys on a new entry: stops and bells,
// typing, deletion and insertion, and the function keys typed as text.
#include <gtest/gtest.h>

#include "form/form_fixture.h"

namespace vellora::test {
namespace {

constexpr int kNumber = slot::kCatalogNumber;

// Page 1 of the new-entry screen in an empty catalog.
struct NewEntryForm : ::testing::Test {
  void SetUp() override { h.Type("1"); }
  Harness h;
};

// Where the cursor ends and how many bells a key rings, from a position the
// preparing keys set up on page 1.
TEST_F(NewEntryForm, StopsAndBells) {
  struct Case {
    const char* what;
    const char* prepare;
    const char* key;
    int row, column;
    int bells;
  } cases[] = {
      {"eight characters end on the right bracket", "", "ABCDEFGH", 4, 25, 0},
      {"a ninth character only rings", "ABCDEFGH", "I", 4, 25, 1},
      {"Right on the last column", "{Right}{Right}{Right}{Right}{Right}{Right}{Right}", "{Right}",
       4, 24, 1},
      {"Right on the right bracket", "ABCDEFGH", "{Right}", 4, 24, 2},
      {"Tab from column 22", "{Right}{Right}{Right}{Right}{Right}", "{Tab}", 4, 24, 3},
      {"Tab from column 8 of the title", "{Down}", "{Tab}", 6, 13, 0},
      {"Left on the first column of VALUE", "{Up}", "{Left}", 14, 9, 1},
      {"Backspace moves left", "AB", "{BS}", 4, 18, 0},
      {"Left stops at the catalog number's first column", "", "{Left}", 4, 17, 1},
      {"Enter on the last field wraps to the first", "{Up}", "{Enter}", 4, 17, 0},
      {"Up on the first field wraps to the last", "", "{Up}", 14, 9, 0},
      {"Down moves to the next field's first column", "AB", "{Down}", 6, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.Type("{Esc}");
    h.Type("1");
    h.Type(c.prepare);
    uint64_t before = h.Bells();
    h.Type(c.key);
    EXPECT_EQ(h.CursorRow(), c.row);
    EXPECT_EQ(h.CursorColumn(), c.column);
    EXPECT_EQ(h.Bells() - before, uint64_t(c.bells));
  }
}

TEST_F(NewEntryForm, NinthCharacterChangesNothing) {
  h.Type("ABCDEFGHI");
  EXPECT_EQ(h.Text(4, 17, 9), "ABCDEFGH\x10");
  EXPECT_EQ(Cells(h, kNumber, 17, 25), "ABCDEFGH_");
}

TEST_F(NewEntryForm, BackspaceErasesNothing) {
  h.Type("AB{BS}{BS}");
  EXPECT_EQ(h.CursorColumn(), 17);
  EXPECT_EQ(h.Text(4, 17, 3), "AB\xB1");
  EXPECT_EQ(Cells(h, kNumber, 17, 19), "AB_");
  // Typing over the position replaces the character.
  h.Type("X");
  EXPECT_EQ(Cells(h, kNumber, 17, 19), "XB_");
}

TEST_F(NewEntryForm, FunctionKeysTypedOnPageOne) {
  h.Type("{F2}{F4}{F7}{F8}{F9}{F6}");
  EXPECT_EQ(Cells(h, kNumber, 17, 22), "\xAA\xAC\xAF\xB0\xB1_");
  EXPECT_EQ(h.CursorColumn(), 22);                          // F6 moved nothing
  EXPECT_EQ(h.Text(4, 17, 6), "\xAA\xAC\xAF\xB0\xB1\xB1");  // the last is a fill glyph
  EXPECT_EQ(h.session().form.formMode, mode::kNewEntry);
}

// On pages 2 and 3 of a new entry every function key but F5 is typed.
TEST(FunctionKeys, TypedOnTheLaterPages) {
  CatalogSeed c;
  c.level = 5;
  auto h = Seeded(c);
  h->Type("1");
  const std::string keys = "{F1}{F2}{F3}{F4}{F6}{F7}{F8}{F9}";
  const std::string typed = "\xA9\xAA\xAB\xAC\xAE\xAF\xB0\xB1";
  h->Type("{PgDn}" + keys);
  EXPECT_EQ(h->session().form.formPage, 2);
  EXPECT_EQ(Cells(*h, slot::kWriter, 9, 17), typed + "_");
  EXPECT_EQ(h->Text(8, 9, 8), typed);
  uint64_t bells = h->Bells();
  h->Type("{PgDn}{Down}" + keys);
  EXPECT_EQ(h->session().form.formPage, 3);
  EXPECT_EQ(Cells(*h, slot::kIntro, 8, 13), "\xA9\xAA\xAB\xAC\xAE_");
  EXPECT_EQ(h->Bells() - bells, 3u);  // the intro field is five wide
}

TEST_F(NewEntryForm, DeleteClosesTheField) {
  h.Type("ABC{Left}{Left}{Left}{Del}");
  EXPECT_EQ(h.CursorColumn(), 17);
  EXPECT_EQ(h.Text(4, 17, 9), "BC" + Fill(6) + "\x10");
  EXPECT_EQ(Cells(h, kNumber, 17, 24), "BC      ");
}

TEST_F(NewEntryForm, DeleteInTheMiddle) {
  h.Type("ABCDEFGH{Left}{Left}{Left}{Left}{Left}{Del}");  // on D, column 20
  EXPECT_EQ(h.Text(4, 17, 8), "ABCEFGH\xB1");
  EXPECT_EQ(Cells(h, kNumber, 17, 24), "ABCEFGH ");
}

TEST_F(NewEntryForm, InsertPushesTheFieldRight) {
  h.Type("ABC{Left}{Left}{Left}{Ins}");
  EXPECT_EQ(h.Text(1, 1, 5), " INS ");
  h.Type("X");
  EXPECT_EQ(h.Text(4, 17, 8), "XABC" + Fill(4));
  EXPECT_EQ(Cells(h, kNumber, 17, 24), "XABC    ");
  EXPECT_EQ(h.CursorColumn(), 18);
  // Characters pushed past the last column are lost; filling the field to
  // its end leaves the insertion by itself.
  h.Type("DEFGHIJ");
  EXPECT_EQ(h.Text(4, 17, 9), "XDEFGHIJ\x10");
  EXPECT_EQ(Cells(h, kNumber, 17, 24), "XDEFGHIJ");
  EXPECT_EQ(h.CursorColumn(), 25);
  EXPECT_EQ(h.Text(1, 1, 6), std::string(6, '\xB2'));
  // Now typing overwrites again.
  h.Type("{Left}{Left}Q");
  EXPECT_EQ(Cells(h, kNumber, 17, 24), "XDEFGHQJ");
}

TEST_F(NewEntryForm, ArrowOnlyEndsTheInsertion) {
  h.Type("ABC{Left}{Left}{Left}{Ins}X{Right}");
  EXPECT_EQ(h.CursorColumn(), 18);
  EXPECT_EQ(h.Text(1, 1, 6), std::string(6, '\xB2'));
  h.Type("Y");
  EXPECT_EQ(Cells(h, kNumber, 17, 24), "XYBC    ");
}

TEST_F(NewEntryForm, F5InInsertionSaves) {
  h.Type("ABC{Left}{Left}{Left}{Ins}X{F5}");
  Bytes rec = DatRecord(h, 1);
  EXPECT_EQ(TextOf(rec, storage::catalog::kCatalogNumber), "XABC    ");
  EXPECT_EQ(StatusOf(rec), 2);
  EXPECT_EQ(h.session().shell.currentEntry, 2);
  EXPECT_EQ(h.Text(4, 17, 8), Fill(8));
}

TEST_F(NewEntryForm, EscInInsertionLeavesTheForm) {
  h.Type("ABC{Left}{Ins}X{Esc}");
  EXPECT_NE(h.Row(5).find("<1> Make New Entries"), std::string::npos);
  EXPECT_EQ(DatRecord(h, 1), Bytes(storage::catalog::kRecordLength, 0));
}

TEST_F(NewEntryForm, InsAndDelOnTheRightBracketChangeNothing) {
  h.Type("ABCDEFGH{Del}{Ins}");
  EXPECT_EQ(h.Text(1, 1, 6), std::string(6, '\xB2'));
  EXPECT_EQ(h.Text(4, 17, 9), "ABCDEFGH\x10");
  EXPECT_EQ(Cells(h, kNumber, 17, 25), "ABCDEFGH_");
  uint64_t before = h.Bells();
  h.Type("Z");  // still on the bracket and not inserting
  EXPECT_EQ(h.Bells() - before, 1u);
  EXPECT_EQ(Cells(h, kNumber, 17, 25), "ABCDEFGH_");
}

// Inserting before characters typed with untouched positions between them
// closes the gaps; the positions freed at the end show the fill glyph, so
// no character is shown or stored twice.
TEST(Insertion, GapsCloseUp) {
  struct Case {
    const char* typed;  // from column 17; the cursor then goes back to 17
    std::string shown;  // columns 17-24 after Ins and X
  } cases[] = {
      {"A{Right}B", "XAB" + Fill(5)},
      {"A{Right}B{Right}C", "XABC" + Fill(4)},
      {"A{Right}{Right}{Right}B{Right}C", "XABC" + Fill(4)},
      {"{Right}A", "XA" + Fill(6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Harness h;
    h.Type("1");
    h.Type(c.typed);
    h.Type("{Down}{Up}{Ins}X");
    EXPECT_EQ(h.Text(4, 17, 8), c.shown);
    std::string cells = c.shown;
    for (char& ch : cells)
      if (ch == '\xB1') ch = ' ';
    EXPECT_EQ(Cells(h, kNumber, 17, 24), cells);
    h.Type("{Down}{F5}");
    EXPECT_EQ(TextOf(DatRecord(h, 1), storage::catalog::kCatalogNumber), cells);
  }
}

// A typed character 16 looks like a right bracket; Del and Ins still work
// to the field's own last column.
TEST_F(NewEntryForm, BracketCharacterInTheText) {
  h.Type("A{#16}BC{Down}{Up}{Del}");
  EXPECT_EQ(h.Text(4, 17, 9),
            "\x10"
            "BC" +
                Fill(5) + "\x10");
  EXPECT_EQ(Cells(h, kNumber, 17, 24),
            "\x10"
            "BC     ");
  h.Type("{Ins}XYZ{Right}");
  EXPECT_EQ(h.Text(4, 17, 9),
            "XYZ\x10"
            "BC  \x10");
  EXPECT_EQ(Cells(h, kNumber, 17, 24),
            "XYZ\x10"
            "BC  ");
}

// Insertion in a field whose end is not column 24: the last column comes
// from the field, so the title's 40 positions all move.
TEST_F(NewEntryForm, InsertAtTheEndOfALongField) {
  std::string title(40, 'T');
  title[39] = 'Z';
  h.Type("{Down}" + title);
  h.Type("{Up}{Down}{Ins}A");
  EXPECT_EQ(h.Text(6, 8, 41), "A" + std::string(39, 'T') + "\x10");
  EXPECT_EQ(FieldCells(h, slot::kTitle), "A" + std::string(39, 'T'));
}

}  // namespace
}  // namespace vellora::test
