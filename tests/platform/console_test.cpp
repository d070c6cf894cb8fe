// The console model: write endings, print zones, tabs, the pending wrap at
// column 80, display pages, colours, read-back and the bell.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/error.h"
#include "platform/frontend.h"

namespace vellora {
namespace {

// Drives a Console directly and checks the cells, cursor and pages it reports afterwards. Rows and
// columns count from 1 and pages from 0. CodeOf turns a refused call into its error code, with 0
// for success, so both outcomes can be compared in the same way; an exception of another type
// passes through and fails the test.
int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const PlatformError& e) {
    return e.code();
  }
  return 0;
}

// Follows the active page, so tests that switch pages name the page through RowText instead.
std::string RowOf(const Console& c, int row) { return c.RowText(c.activePage(), row); }

TEST(ConsolePrint, EachEndingLeavesTheCursorWhereItShould) {
  // Zones start every 14 columns, at 1, 15, 29 and so on: "AB" from column 1 moves on to 15, and
  // "A" at 20 moves to 29. From column 60 the cursor goes to the next row, not to column 71, where
  // too few columns are left for a full zone.
  struct Case {
    const char* name;
    int column;
    std::string text;
    End end;
    int row, col;  // cursor afterwards
  } cases[] = {
      {"stay", 1, "ABC", End::Stay, 5, 4},
      {"new line", 10, "ABC", End::NewLine, 6, 1},
      {"empty new line", 1, "", End::NewLine, 6, 1},
      {"zone from column 1", 1, "AB", End::Zone, 5, 15},
      {"zone from the middle", 20, "A", End::Zone, 5, 29},
      // 79 blanks as one zone item blank the row and move to the next one.
      {"79 blanks in a zone", 1, std::string(79, ' '), End::Zone, 6, 1},
      {"last zone", 60, "A", End::Zone, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Console con;
    con.PrintAt(5, c.column, c.text, c.end);
    EXPECT_EQ(con.cursorRow(), c.row);
    EXPECT_EQ(con.cursorColumn(), c.col);
    // Columns count from 1 but string positions from 0.
    EXPECT_EQ(RowOf(con, 5).substr(c.column - 1, c.text.size()), c.text);
  }
}

TEST(ConsolePrint, ZoneItemsOfBlanksWipeWholeRows) {
  Console con;
  for (int r = 1; r <= 6; ++r) con.PrintAt(r, 1, std::string(80, 'x'));
  con.Locate(1, 1);
  // Each item ends at column 80, beyond the last zone, so the next one starts a row lower. Column
  // 80 itself is not written and keeps its x.
  for (int i = 0; i < 3; ++i) con.Print(std::string(79, ' '), End::Zone);
  for (int r = 1; r <= 3; ++r) EXPECT_EQ(RowOf(con, r), std::string(79, ' ') + "x") << r;
  EXPECT_EQ(RowOf(con, 4), std::string(80, 'x'));
  EXPECT_EQ(con.cursorRow(), 4);
}

TEST(ConsolePrint, TabMovesWithinTheRow) {
  Console con;
  con.PrintAt(3, 1, "AB");
  con.Tab(40);
  con.Print("C");
  // Tab lands on column 40: "AB" fills columns 1 and 2, 37 blanks reach column 39, and C follows.
  EXPECT_EQ(RowOf(con, 3).substr(0, 41), "AB" + std::string(37, ' ') + "C ");
  EXPECT_EQ(con.cursorRow(), 3);
  EXPECT_EQ(CodeOf([&] { con.Tab(81); }), err::kIllegalCall);
}

TEST(ConsolePrint, ColumnEightyLeavesAPendingWrapSoRow25NeverScrolls) {
  Console con;
  con.PrintAt(1, 1, "TOP");
  con.PrintAt(25, 69, " F10 - DOS  ");  // 12 characters: ends in column 80
  EXPECT_EQ(RowOf(con, 1).substr(0, 3), "TOP");
  EXPECT_EQ(RowOf(con, 25).substr(68), " F10 - DOS  ");
  EXPECT_EQ(con.cursorRow(), 25);
  // A full row on row 24 does not push the cursor past row 25 either.
  con.PrintAt(24, 1, std::string(80, '-'));
  EXPECT_EQ(RowOf(con, 1).substr(0, 3), "TOP");
  // The next character wraps: from row 24 onto row 25.
  con.Print("W");
  // A page is one flat run of cells, so this index is the first cell of row 25.
  EXPECT_EQ(con.page(0)[24 * kScreenColumns].ch, 'W');
  EXPECT_EQ(RowOf(con, 1).substr(0, 3), "TOP");
  // Only a character after a full row 25 scrolls the page.
  con.PrintAt(25, 80, "Y");
  EXPECT_EQ(RowOf(con, 1).substr(0, 3), "TOP");
  // The wrap pending after Y is carried out now: the page moves up one row, taking Y to row 24,
  // and Z starts the new row 25.
  con.Print("Z");
  EXPECT_NE(RowOf(con, 1).substr(0, 3), "TOP");
  EXPECT_EQ(RowOf(con, 25)[0], 'Z');
  EXPECT_EQ(RowOf(con, 24)[79], 'Y');
}

TEST(ConsolePages, OutputGoesToTheActivePageWhileAnotherIsVisible) {
  Console con;
  con.Screen(1, 1);
  con.PrintAt(2, 2, "MENU");
  con.Screen(2, 1);
  // Clearing page 2 must leave MENU on the visible page 1.
  con.Cls();
  con.PrintAt(2, 2, "FORM");
  EXPECT_EQ(con.visiblePage(), 1);
  EXPECT_EQ(con.RowText(1, 2).substr(1, 4), "MENU");
  EXPECT_EQ(con.RowText(2, 2).substr(1, 4), "FORM");
  EXPECT_EQ(con.ScreenChar(2, 2), 'F');  // read-back is of the active page
  // The first argument is the active page and the second the visible one, so this swaps them and
  // the same read-back position now gives the M of MENU.
  con.Screen(1, 2);
  EXPECT_EQ(con.visiblePage(), 2);
  EXPECT_EQ(con.ScreenChar(2, 2), 'M');
}

TEST(ConsolePages, APageTheDisplayLacksRaisesCode5) {
  // The highest page is one below the count, so 3 is valid with four pages and 4 is not. Either
  // argument alone can cause the refusal.
  struct Case {
    int pageCount, active, visible, code;
  } cases[] = {
      {4, 3, 3, 0},
      {4, 0, 1, 0},
      {4, 4, 1, err::kIllegalCall},
      {4, 1, -1, err::kIllegalCall},
      {1, 0, 0, 0},
      {1, 1, 1, err::kIllegalCall},
      {1, 0, 1, err::kIllegalCall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.pageCount << " pages, screen " << c.active << "," << c.visible);
    Console con(c.pageCount);
    EXPECT_EQ(CodeOf([&] { con.Screen(c.active, c.visible); }), c.code);
    // A refusal must change neither page: in the case 4, 1, -1 the active page is valid, yet it
    // must not be taken over.
    if (c.code != 0) {
      EXPECT_EQ(con.activePage(), 0);
      EXPECT_EQ(con.visiblePage(), 0);
    }
  }
}

TEST(ConsolePages, ClsClearsOnlyTheActivePageInTheBackgroundColour) {
  Console con;
  con.Screen(0, 0);
  con.PrintAt(10, 10, "KEEP");
  con.Screen(3, 0);
  con.PrintAt(10, 10, "GONE");
  con.Color(14, 1);
  con.Cls();
  EXPECT_EQ(con.cursorRow(), 1);
  EXPECT_EQ(con.cursorColumn(), 1);
  // This cell held the G of GONE, so a blank here proves the clearing, and its background is the
  // colour set just before.
  Cell c = con.CellAt(3, 10, 10);
  EXPECT_EQ(c.ch, ' ');
  EXPECT_EQ(c.bg, 1);
  EXPECT_EQ(con.RowText(0, 10).substr(9, 4), "KEEP");
}

TEST(ConsoleColours, EveryValueFrom0To31IsAcceptedForEither) {
  Console con;
  for (int v = 0; v <= 31; ++v) {
    SCOPED_TRACE(v);
    // v and 31 - v are never equal, so a mix-up of foreground and background would show for every
    // value.
    EXPECT_EQ(CodeOf([&] { con.Color(v, 31 - v, v); }), 0);
    con.PrintAt(1, 1, "x");
    EXPECT_EQ(con.CellAt(0, 1, 1).fg, v);
    EXPECT_EQ(con.CellAt(0, 1, 1).bg, 31 - v);
  }
  EXPECT_EQ(con.border(), 31);
  for (int bad : {-1, 32}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(CodeOf([&] { con.Color(bad); }), err::kIllegalCall);
    // The foreground is valid here and only the background is bad. The check for 31 below shows
    // that the 7 was not applied before the refusal.
    EXPECT_EQ(CodeOf([&] { con.Color(7, bad); }), err::kIllegalCall);
  }
  // A refused colour leaves the colours as they were.
  EXPECT_EQ(con.foreground(), 31);
  EXPECT_EQ(con.background(), 0);
}

TEST(ConsoleReadBack, ReturnsTheCodeShownAndRefusesPositionsOffTheScreen) {
  Console con;
  con.PrintAt(25, 80, "\xB0");
  con.PrintAt(1, 1, "\x11");
  // Codes above 127 must come back as positive numbers, 176 here, even where char is signed.
  EXPECT_EQ(con.ScreenChar(25, 80), 0xB0);
  EXPECT_EQ(con.ScreenChar(1, 1), 0x11);
  EXPECT_EQ(con.ScreenChar(12, 40), ' ');
  struct Pos {
    int row, column;
  } offScreen[] = {{0, 1}, {26, 1}, {1, 0}, {1, 81}};
  for (const Pos& p : offScreen) {
    SCOPED_TRACE(testing::Message() << p.row << "," << p.column);
    EXPECT_EQ(CodeOf([&] { con.ScreenChar(p.row, p.column); }), err::kIllegalCall);
    EXPECT_EQ(CodeOf([&] { con.Locate(p.row, p.column); }), err::kIllegalCall);
  }
}

// A frontend that shows nothing and offers no keys, and only counts the rings it is asked for.
class BellCounter : public Frontend {
 public:
  void Present(const Console&, bool) override {}
  std::optional<RawKey> PollKey() override { return std::nullopt; }
  RawKey WaitKey(const Console&) override { return {}; }
  void Bell() override { ++rung; }
  int rung = 0;
};

TEST(ConsoleBell, Character7RingsAndShowsNothing) {
  BellCounter fe;
  Console con;
  con.SetFrontend(&fe);
  con.PrintAt(4, 1, "A\aB");
  EXPECT_EQ(RowOf(con, 4).substr(0, 3), "AB ");
  // Three characters were printed but the bell takes no column, so the cursor stands at 3 and not
  // 4.
  EXPECT_EQ(con.cursorColumn(), 3);
  EXPECT_EQ(fe.rung, 1);
  EXPECT_EQ(con.bells(), 1u);
  // Text from files is shown as glyphs, character 7 included, silently.
  con.Locate(5, 1);
  con.PrintGlyphs("A\aB");
  EXPECT_EQ(RowOf(con, 5).substr(0, 3), "A\aB");
  EXPECT_EQ(fe.rung, 1);
}

TEST(ConsoleNumbers, PlainAndFormattedWritesGoThroughTheTemplates) {
  Console con;
  con.PrintAt(1, 1, "ERROR CODE: ");
  con.PrintNumber(70);
  // Printing nothing only places the cursor, because PrintUsing writes from wherever it stands.
  con.PrintAt(2, 1, "");
  // The number field is 11 characters wide and "1,234.50" needs 8, so three blanks come before it,
  // after the one in the text.
  con.PrintUsing("TOTAL VALUE: #######,.##", {1234.5});
  EXPECT_EQ(RowOf(con, 1).substr(0, 14), "ERROR CODE: 70");
  EXPECT_EQ(RowOf(con, 2).substr(0, 24), "TOTAL VALUE:    1,234.50");
}

}  // namespace
}  // namespace vellora
