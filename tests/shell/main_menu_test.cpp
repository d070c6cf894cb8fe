// The main menu: how it is drawn, the highlight, which function each key
// starts, the colour toggle, the display-mode toggle, the utilities launch
// and the end of the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/catalog_seed.h"
#include "harness/golden_screen.h"
#include "harness/harness.h"
#include "session/session.h"
#include "shell/shell_fixture.h"
#include "storage/codec.h"
#include "storage/layout.h"

namespace vellora::test {
namespace {

struct MenuOption {
  int row;
  std::string text;
};
const MenuOption kOptions[6] = {
    {5, " <1> Make New Entries "},         {7, " <2> Edit An Existing Entry "},
    {9, " <3> Search / Printed Reports "}, {11, " <4> Library Utilities "},
    {13, " <5> File Name [ MUSIC     ] "}, {15, " <6> Level [ COLLECTOR    ] "},
};

// The options drawn in the reverse colours; each option is drawn wholly in
// one pair of colours.
std::vector<int> Highlighted(Harness& h) {
  std::vector<int> out;
  const ShellState& sh = h.session().shell;
  for (int o = 1; o <= 6; ++o) {
    const MenuOption& opt = kOptions[o - 1];
    Cell first = h.CellAt(opt.row, 28);
    for (int i = 0; i < static_cast<int>(opt.text.size()); ++i) {
      Cell c = h.CellAt(opt.row, 28 + i);
      EXPECT_EQ(c.fg, first.fg) << "option " << o << " column " << 28 + i;
      EXPECT_EQ(c.bg, first.bg) << "option " << o << " column " << 28 + i;
    }
    bool reversed = first.fg == sh.background && first.bg == sh.foreground;
    bool normal = first.fg == sh.foreground && first.bg == sh.background;
    EXPECT_TRUE(reversed || normal) << "option " << o;
    if (reversed) out.push_back(o);
  }
  return out;
}

TEST(MainMenu, IsDrawnAsLaidOut) {
  Harness h;
  GoldenPage want;
  want.Row(1, std::string(18, '\xB2') + " V E L L O R A " + std::string(18, '\xB2'));
  for (const MenuOption& o : kOptions) want.At(o.row, 28, o.text);
  want.At(18, 30, "Select a function: ");
  want.Row(25, " F1 - TOGGLE COLOR " + std::string(13, ' ') + " INDEX [ OFF ] " +
                   std::string(21, ' ') + " F10 - DOS ");
  EXPECT_TRUE(PageMatches(h, want));
  // The key line's items in the reverse colours, the gaps between them not.
  for (int col : {1, 19, 33, 42, 47, 69, 79}) {
    SCOPED_TRACE(col);
    EXPECT_EQ(h.CellAt(25, col).fg, 0);
    EXPECT_EQ(h.CellAt(25, col).bg, 7);
  }
  for (int col : {20, 32, 48, 68, 80}) {
    SCOPED_TRACE(col);
    EXPECT_EQ(h.CellAt(25, col).fg, 7);
    EXPECT_EQ(h.CellAt(25, col).bg, 0);
  }
  EXPECT_EQ(Highlighted(h), std::vector<int>{1});
  EXPECT_EQ(h.CursorRow(), 18);
  EXPECT_EQ(h.CursorColumn(), 48);
  EXPECT_TRUE(h.CursorVisible());
  EXPECT_EQ(h.console().border(), 0);
}

TEST(MainMenu, ArrowsMoveTheHighlightAndWrapAround) {
  struct Case {
    const char* keys;
    int highlighted;
  } cases[] = {
      {"{Up}", 6},
      {"{Down}", 2},
      {"{Up}{Down}", 1},
      {"{Up}{Up}", 5},
      {"{Down}{Down}{Down}{Down}{Down}", 6},
      {"{Down}{Down}{Down}{Down}{Down}{Down}", 1},  // down on 6 goes to 1
      {"{Left}{Right}{PgDn}{PgUp}{Ins}{Del}", 1},   // other extended keys do nothing
      {"{Down}x", 2},                               // a key without meaning keeps it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Harness h;
    h.Type(c.keys);
    EXPECT_EQ(Highlighted(h), std::vector<int>{c.highlighted});
    EXPECT_EQ(h.Text(18, 48, 30), std::string(30, ' '));
    EXPECT_EQ(h.CursorRow(), 18);
    EXPECT_EQ(h.CursorColumn(), 48);
    EXPECT_FALSE(h.finished());
  }
}

// Which function each key starts. The functions themselves are probes here,
// so this holds whatever the new-entry, edit and search screens do.
TEST(MainMenu, EnterStartsTheHighlightedOptionADigitItsOwn) {
  struct Case {
    const char* keys;
    Entry started;
  } cases[] = {
      {"{Enter}", Entry::StartNewEntry},
      {"1", Entry::StartNewEntry},
      {"2", Entry::EditEntryPrompt},
      {"3", Entry::OpenSearchScreen},  // option 1 is highlighted
      {"{Down}{Enter}", Entry::EditEntryPrompt},
      {"{Down}{Down}{Enter}", Entry::OpenSearchScreen},
      {"{Up}{Up}{Up}{Up}{Enter}", Entry::OpenSearchScreen},
      {"{Down}1", Entry::StartNewEntry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ShellRun run;
    run.Type(c.keys);
    EXPECT_FALSE(run.Run());
    ASSERT_EQ(run.started.size(), 1u);
    EXPECT_EQ(run.started[0].entry, c.started);
    // " FUNCTION LOADING " stands in the message area as the function starts.
    std::string row18 = run.started[0].screen.substr(17 * 81, 80);
    EXPECT_EQ(row18.substr(47, 18), " FUNCTION LOADING ");
    // Back at the menu, option 1 is highlighted again.
    EXPECT_EQ(run.Row(5).substr(27, 22), " <1> Make New Entries ");
    Cell c5 = run.console().CellAt(run.console().visiblePage(), 5, 28);
    EXPECT_EQ(c5.fg, 0);
    EXPECT_EQ(c5.bg, 7);
  }
}

TEST(MainMenu, KeysWithoutMeaningStartNothingAndClearTheMessage) {
  for (const char* keys : {"x", "7", "0", " ", "{F2}", "{F9}", "{Tab}", "{BS}"}) {
    SCOPED_TRACE(keys);
    ShellRun run;
    run.Type(keys);
    EXPECT_FALSE(run.Run());
    EXPECT_TRUE(run.started.empty());
    EXPECT_EQ(run.Row(18).substr(29), "Select a function:" + std::string(33, ' '));
    EXPECT_EQ(run.console().cursorRow(), 18);
    EXPECT_EQ(run.console().cursorColumn(), 48);
  }
}

// F10 leaves an Enter behind after its Esc; it must not start a function
// on the menu the screen returns to.
TEST(MainMenu, TheEnterLeftByF10NeverStartsAFunction) {
  for (const char* keys : {"5{F10}", "6{F10}"}) {
    SCOPED_TRACE(keys);
    ShellRun run;
    run.Type(keys);
    EXPECT_FALSE(run.Run());
    EXPECT_TRUE(run.started.empty());
    EXPECT_EQ(run.Row(1).substr(18, 15), " V E L L O R A ");
    EXPECT_EQ(run.Row(18).substr(29, 19), "Select a function: ");
    EXPECT_EQ(run.session().shell.levelName, "COLLECTOR");
    EXPECT_EQ(run.session().shell.names.catalogName, "MUSIC");
  }
}

TEST(MainMenu, F1TogglesTheColoursThroughTheSettingsFile) {
  struct Case {
    int fg, bg;          // stored before
    int wantFg, wantBg;  // after F1
  } cases[] = {
      {7, 0, 15, 1}, {15, 1, 7, 0}, {4, 2, 7, 0}, {7, 4, 15, 1}, {0, 0, 15, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fg << " on " << c.bg);
    Harness h(NotStarted());
    h.WriteFile(
        "QUIRAN.FRC",
        SettingsSeed{
            .foreground = c.fg, .background = c.bg, .catalogFileName = std::nullopt, .records = 1}
            .File());
    h.Start();
    h.Type("{F1}");
    std::vector<uint8_t> rec = h.Record("QUIRAN.FRC", 22, 1);
    EXPECT_EQ(storage::GetInt16(rec, storage::settings::kForeground), c.wantFg);
    EXPECT_EQ(storage::GetInt16(rec, storage::settings::kBackground), c.wantBg);
    const ShellState& sh = h.session().shell;
    EXPECT_EQ(sh.foreground, c.wantFg);
    EXPECT_EQ(sh.background, c.wantBg);
    EXPECT_EQ(sh.bracketColour, c.wantFg == 15 ? 14 : 7);
    EXPECT_EQ(h.CellAt(1, 20).fg, c.wantFg);
    EXPECT_EQ(h.CellAt(1, 20).bg, c.wantBg);
    EXPECT_EQ(h.CellAt(3, 3).bg, c.wantBg);  // the whole page cleared in them
    EXPECT_EQ(Highlighted(h), std::vector<int>{1});
  }
}

TEST(MainMenu, F1TwiceComesBackToWhiteOnBlack) {
  Harness h;
  // One key at a time: a key typed ahead is discarded before the write.
  h.Type("{F1}");
  h.Type("{F1}");
  EXPECT_EQ(h.session().shell.foreground, 7);
  EXPECT_EQ(h.session().shell.background, 0);
  EXPECT_EQ(h.session().shell.bracketColour, 7);
  EXPECT_EQ(h.FileBytes("QUIRAN.FRC").size(), 44u);
}

TEST(MainMenu, F6SwitchesTheDisplayModeShownByTwoMarks) {
  Harness h;
  h.Type("{F6}");
  EXPECT_TRUE(h.session().shell.singlePageMode);
  EXPECT_EQ(h.Char(1, 2), 176);
  EXPECT_EQ(h.Char(1, 78), 176);
  EXPECT_EQ(h.CellAt(1, 78).fg, 7);
  EXPECT_EQ(h.Text(1, 19, 15), " V E L L O R A ");
  EXPECT_EQ(Highlighted(h), std::vector<int>{1});
  // The colour toggle's pass from step 6 keeps the display mode.
  h.Type("{F1}");
  EXPECT_TRUE(h.session().shell.singlePageMode);
  EXPECT_EQ(h.Char(1, 2), 176);
  h.Type("{F6}");
  EXPECT_FALSE(h.session().shell.singlePageMode);
  EXPECT_EQ(h.Char(1, 2), 178);
  EXPECT_EQ(h.Char(1, 78), ' ');
  EXPECT_EQ(h.console().visiblePage(), 1);
  // A pass from step 1 goes back to page mode.
  h.Type("{F6}");
  h.Type("6");
  h.Type("{F3}");
  EXPECT_FALSE(h.session().shell.singlePageMode);
  EXPECT_EQ(h.Char(1, 2), 178);
}

TEST(MainMenu, F6OnADisplayWithoutPagesStaysInSinglePageMode) {
  Harness h(OnePage());
  EXPECT_TRUE(h.session().shell.singlePageMode);
  h.Type("{F6}");
  EXPECT_TRUE(h.session().shell.singlePageMode);
  EXPECT_EQ(h.Char(1, 2), 176);
  EXPECT_EQ(h.Char(1, 78), 176);
  EXPECT_EQ(h.Text(5, 28, 22), " <1> Make New Entries ");
  EXPECT_FALSE(h.finished());
}

TEST(MainMenu, EscAndF10EndTheProgramWithTheFarewellOnPage0) {
  for (const char* keys : {"{Esc}", "{F10}", "{Down}{Down}{F10}"}) {
    SCOPED_TRACE(keys);
    Harness h;
    h.Type(keys);
    EXPECT_TRUE(h.finished());
    EXPECT_EQ(h.console().visiblePage(), 0);
    EXPECT_EQ(h.console().activePage(), 0);
    EXPECT_TRUE(PageMatches(h, GoldenPage().Row(1, "V E L L O R A   Finished")));
    EXPECT_EQ(h.CursorRow(), 2);
    EXPECT_EQ(h.CursorColumn(), 1);
    for (int handle = 1; handle <= 4; ++handle)
      EXPECT_FALSE(h.session().files.IsOpen(handle)) << handle;
    EXPECT_TRUE(h.session().execProgram.empty());
  }
}

TEST(MainMenu, UtilitiesThatCannotBeFoundAreReportedAndTheMenuReturns) {
  Harness h;
  h.session().programDir = "/nonexistent";
  h.Type("4");
  EXPECT_FALSE(h.finished());
  EXPECT_NE(h.Row(21).find("THE LIBRARY UTILITIES CANNOT BE STARTED"), std::string::npos)
      << h.Dump();
  // Nothing was handed over: the launch marker stays 0.
  EXPECT_EQ(storage::GetInt16(h.Record("QUIRAN.FRC", 22, 2), storage::settings::kLaunchMarker), 0);
  h.Type("x");
  EXPECT_EQ(h.Row(21), Padded(""));
  EXPECT_EQ(h.Text(5, 28, 22), " <1> Make New Entries ");
  EXPECT_EQ(Highlighted(h), std::vector<int>{1});
  EXPECT_TRUE(h.session().execProgram.empty());
}

TEST(MainMenu, UtilitiesAreStartedWithTheLaunchMarkerWritten) {
  Harness h(NotStarted());
  // Record 1 zero bytes; record 2 marked after its indexing flag of 0.
  std::string marks;
  for (int i = 24; i < 44; ++i) marks += static_cast<char>(0x40 + i);
  const std::vector<uint8_t> settings = SettingsSeed{
      .foreground = 0,
      .catalogFileName = std::nullopt,
      .patches = {{2, 2, marks}}}.File();
  h.WriteFile("QUIRAN.FRC", settings);
  std::filesystem::path bin = h.dir() / "bin";
  std::filesystem::create_directory(bin);
  std::ofstream(bin / "utility") << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(bin / "utility", std::filesystem::perms::owner_all);
  h.Start();
  h.session().programDir = bin.string();
  h.Type("{Down}{Down}{Down}{Enter}");
  EXPECT_TRUE(h.finished());
  EXPECT_EQ(h.session().execProgram, (bin / "utility").string());
  EXPECT_EQ(h.Text(19, 48, 28), " LOADING LIBRARY UTILITIES  ");
  std::vector<uint8_t> two = h.Record("QUIRAN.FRC", 22, 2);
  EXPECT_EQ(storage::GetInt16(two, storage::settings::kLaunchMarker), storage::kLaunchValue);
  EXPECT_NE(storage::kLaunchValue, 0);
  // The rest of the record as it was.
  std::vector<uint8_t> expected(settings.begin() + 22, settings.end());
  storage::PutInt16(expected, storage::settings::kLaunchMarker, storage::kLaunchValue);
  EXPECT_EQ(two, expected);
  for (int handle = 1; handle <= 4; ++handle)
    EXPECT_FALSE(h.session().files.IsOpen(handle)) << handle;
}

}  // namespace
}  // namespace vellora::test
