// Scenarios of the form pages: which pages each level has, where they are
// shown, their hints and header rows, and what a page keeps between visits.
#include <gtest/gtest.h>

#include "form/form_fixture.h"

namespace vellora::test {
namespace {

const std::string kNextHint = " PgDn - NEXT PAGE     ";
const std::string kPreviousHint = " PgUp - PREVIOUS PAGE ";
const std::string kBlank22(22, ' ');

std::unique_ptr<Harness> NewEntryAt(int level, int pageCount) {
  CatalogSeed c;
  c.level = level;
  auto h = Seeded(c, pageCount);
  h->Type("1");
  return h;
}

// The form page in work and what the screen shows of it.
void ExpectOnPage(Harness& h, int page, int pageCount) {
  EXPECT_EQ(h.session().form.formPage, page);
  EXPECT_EQ(h.console().visiblePage(), pageCount == 1 ? 0 : page);
  int firstRow = FirstFieldRow(page);
  EXPECT_EQ(h.CursorRow(), firstRow);
  EXPECT_EQ(h.CursorColumn(), FieldAt(page, firstRow)->first);
}

TEST(FormPages, PagesAndHintsByLevel) {
  struct Case {
    int level;
    int pageCount;
    int pages;
  } cases[] = {{1, 4, 1}, {1, 1, 1}, {3, 4, 2}, {3, 1, 2}, {5, 4, 3}, {5, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + ", display pages " +
                 std::to_string(c.pageCount));
    auto h = NewEntryAt(c.level, c.pageCount);
    ASSERT_EQ(h->session().shell.singlePageMode, c.pageCount == 1);
    ExpectOnPage(*h, 1, c.pageCount);
    EXPECT_EQ(h->Text(20, 50, 22), c.pages > 1 ? kNextHint : kBlank22);
    EXPECT_EQ(h->Text(25, 1, 22), " F3 - COPY LAST ENTRY ");
    h->Type("{PgUp}");
    ExpectOnPage(*h, 1, c.pageCount);
    h->Type("{PgDn}");
    ExpectOnPage(*h, c.pages > 1 ? 2 : 1, c.pageCount);
    if (c.pages == 1) continue;
    EXPECT_EQ(h->Text(8, 1, 8), "WRITER \x11");
    EXPECT_EQ(h->Text(20, 50, 22), kPreviousHint);
    EXPECT_EQ(h->Text(21, 50, 22), c.pages > 2 ? kNextHint : kBlank22);
    EXPECT_EQ(h->Row(25), std::string(80, ' '));  // no key line on page 2
    h->Type("{PgDn}");
    ExpectOnPage(*h, c.pages > 2 ? 3 : 2, c.pageCount);
    if (c.pages == 2) continue;
    EXPECT_EQ(h->Text(10, 1, 7), "TIME \x11\xB1");
    EXPECT_EQ(h->Text(20, 50, 22), kPreviousHint);
    EXPECT_EQ(h->Text(21, 50, 29), std::string(29, ' '));
    h->Type("{PgDn}");
    ExpectOnPage(*h, 3, c.pageCount);
    h->Type("{PgUp}");
    ExpectOnPage(*h, 2, c.pageCount);
    h->Type("{PgUp}");
    ExpectOnPage(*h, 1, c.pageCount);
  }
}

// Pages 2 and 3 repeat the catalog number, the title (and on page 3 the
// artist) above their own fields, brackets in the foreground colour.
TEST(FormPages, HeaderRowsOfPagesTwoAndThree) {
  CatalogSeed c;
  c.level = 5;
  c.settings = SettingsSeed{.foreground = 15, .background = 1};  // brackets in 14
  auto h = Seeded(c);
  h->Type("1");
  h->Type("AB{Down}A TITLE{Down}AN ARTIST{PgDn}");
  const std::string number =
      "CATALOG NUMBER \x11"
      "AB" +
      Fill(6) + "\x10";
  const std::string title =
      "TITLE \x11"
      "A TITLE" +
      Fill(33) + "\x10";
  EXPECT_EQ(h->Text(4, 1, number.size()), number);
  EXPECT_EQ(h->Text(6, 1, title.size()), title);
  EXPECT_EQ(h->CellAt(4, 16).fg, 15);
  EXPECT_EQ(h->CellAt(6, 48).fg, 15);
  EXPECT_EQ(h->CellAt(8, 8).fg, 14);  // the page's own field: bracket colour
  EXPECT_EQ(h->Text(8, 1, 7), "WRITER ");
  h->Type("{PgDn}");
  const std::string artist =
      "ARTIST \x11"
      "AN ARTIST" +
      Fill(26) + "\x10";
  EXPECT_EQ(h->Text(4, 1, number.size()), number);
  EXPECT_EQ(h->Text(6, 1, title.size()), title);
  EXPECT_EQ(h->Text(8, 1, artist.size()), artist);
  EXPECT_EQ(h->CellAt(8, 44).fg, 15);
  EXPECT_EQ(h->CellAt(10, 6).fg, 14);
  // The header rows cannot be edited: the cursor keys stay on the page's
  // own fields.
  h->Type("{Up}");
  EXPECT_EQ(h->CursorRow(), 20);
  h->Type("{Down}{Down}");
  EXPECT_EQ(h->CursorRow(), 12);
}

// Page 2 left and shown again: with display pages it comes back as it was,
// not drawn again; in single-page mode it is drawn afresh from the cells.
TEST(FormPages, PageShownAgainKeepsItsText) {
  for (int pageCount : {4, 1}) {
    SCOPED_TRACE("display pages " + std::to_string(pageCount));
    auto h = NewEntryAt(3, pageCount);
    h->Type("AB{PgDn}");
    h->Type("WRI{Down}PRO");
    h->Type("{PgUp}");
    ExpectOnPage(*h, 1, pageCount);
    EXPECT_EQ(h->Text(4, 17, 3), "AB\xB1");
    // A mark on the display page that holds form page 2: only drawing the
    // page again removes it.
    Console& c = h->console();
    int holder = pageCount == 1 ? 0 : 2;
    c.SetActivePage(holder);
    c.PrintAt(23, 60, "MARK");
    c.SetActivePage(pageCount == 1 ? 0 : 1);
    h->Type("{PgDn}");
    ExpectOnPage(*h, 2, pageCount);
    EXPECT_EQ(h->Text(23, 60, 4), pageCount == 1 ? "    " : "MARK");
    EXPECT_EQ(h->Text(8, 9, 4), "WRI\xB1");
    EXPECT_EQ(h->Text(10, 11, 4), "PRO\xB1");
    EXPECT_EQ(h->Text(4, 17, 3), "AB\xB1");
    EXPECT_EQ(FieldCells(*h, slot::kWriter), "WRI" + std::string(27, '_'));
  }
}

// Single-page mode draws page 1 afresh on the way back and writes the cells
// onto it: a position passed over without typing closes up on the screen.
TEST(FormPages, RepaintInSinglePageModeClosesGaps) {
  auto h = NewEntryAt(3, 1);
  h->Type("A{Right}B{PgDn}");
  h->Type("{PgUp}");
  EXPECT_EQ(h->Text(4, 17, 9), "AB" + Fill(6) + "\x10");
  EXPECT_EQ(Cells(*h, slot::kCatalogNumber, 17, 19), "A_B");
  // Repainted contents are in the reverse colours.
  EXPECT_EQ(h->CellAt(4, 17).fg, h->session().shell.background);
  EXPECT_EQ(h->CellAt(4, 17).bg, h->session().shell.foreground);
}

TEST(FormPages, TitleBarOfTheNewEntryScreen) {
  auto h = NewEntryAt(1, 4);
  EXPECT_EQ(h->Text(1, 18, 26), " INFORMATION ENTRY SCREEN ");
  EXPECT_EQ(h->Text(1, 60, 18), " ENTRY:          1");
  EXPECT_EQ(h->Text(14, 1, 17), "VALUE \x11$" + Fill(8) + "\x10");
  EXPECT_EQ(h->Text(10, 16, 30), Fill(4) + "\x10" + std::string(25, ' '));
}

}  // namespace
}  // namespace vellora::test
