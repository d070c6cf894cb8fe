// The main menu and its dispatch.
#include "shell/main_menu.h"

#include <unistd.h>

#include "session/catalog_indexes.h"
#include "session/session.h"
#include "storage/layout.h"
#include "storage/records.h"

namespace vellora {

namespace {

// Draws the main menu, turns keys into the next entry point, and shuts the program down.
// ShowMainMenu loops on the keyboard and leaves by returning a Next, mostly through Dispatch,
// which looks the option up in the table. The colour toggle writes to the settings file and lets a
// reload apply it. LaunchUtilities and ExitSequence both close the indexes, then the files, then
// release the catalog lock before they name Entry::Exit.
struct MenuOption {
  int row;
  const char* text;
  Entry entry;
};

constexpr int kMenuColumn = 28;
// The position in the table is the option number less one, for the highlight and the typed digit
// alike: "3" takes kOptions[2]. Texts 5 and 6 are PrintUsing patterns that DrawOption fills, so
// moving a row means changing the numbers there too.
constexpr MenuOption kOptions[6] = {
    {5, " <1> Make New Entries ", Entry::StartNewEntry},
    {7, " <2> Edit An Existing Entry ", Entry::EditEntryPrompt},
    {9, " <3> Search / Printed Reports ", Entry::OpenSearchScreen},
    {11, " <4> Library Utilities ", Entry::LaunchUtilities},
    {13, " <5> File Name [ \\       \\ ] ", Entry::CatalogNamePrompt},
    {15, " <6> Level [ \\          \\ ] ", Entry::LevelScreen},
};

// Options count from 1. The colours chosen here stay set afterwards, so the caller must set its
// own before it prints anything else.
void DrawOption(Session& s, int option, bool highlighted) {
  if (highlighted)
    s.Reverse();
  else
    s.Normal();
  const MenuOption& o = kOptions[option - 1];
  s.console.Locate(o.row, kMenuColumn);
  if (option == 5)
    s.console.PrintUsing(o.text, {s.shell.names.catalogName});
  else if (option == 6)
    s.console.PrintUsing(o.text, {s.shell.levelName});
  else
    s.console.Print(o.text);
}

void ClearMessageArea(Console& c) { c.Blank(18, 48, 30); }

// The function of an option. Entries, edits, searches and the level work on
// the catalog's files; while no pass has opened them (a name that could not
// give index names, a pass broken off by an error) the user is led to the
// catalog-name prompt instead.
Next Dispatch(const Session& s, int option) {
  Entry e = kOptions[option - 1].entry;
  bool needsCatalog = e == Entry::StartNewEntry || e == Entry::EditEntryPrompt ||
                      e == Entry::OpenSearchScreen || e == Entry::LevelScreen;
  if (needsCatalog && !s.catalogOpen) return {Entry::CatalogNamePrompt};
  return {e};
}

// The colour toggle: 7 on 0 and 15 on 1 alternate; any other pair becomes
// 7 on 0.
Next ToggleColours(Session& s) {
  storage::OpenSettingsFile(s.files);
  auto rec = s.files.Get(storage::kSharedHandle, storage::settings::kColoursRecord);
  storage::ColoursRecord colours = storage::ColoursRecord::Decode(rec);
  // The foreground alone decides: 7 leads to 15 on 1, any other foreground to 7 on 0.
  bool toBlue = s.shell.foreground == 7;
  colours.foreground = toBlue ? 15 : 7;
  colours.background = toBlue ? 1 : 0;
  colours.EncodeInto(rec);
  s.keyboard.DiscardOne();
  s.files.Put(storage::kSharedHandle, storage::settings::kColoursRecord);
  // The shell's colours are still the old ones here; the reload reads the record just written,
  // applies it and shows the menu again.
  return {Entry::ReloadSettings};
}

Next ShowMainMenu(Session& s, int) {
  Console& c = s.console;
  ShellState& sh = s.shell;
  if (!sh.singlePageMode) c.Screen(1, 1);
  s.Normal();
  s.form.formPage = 1;
  s.form.formMode = 0;
  s.form.ClearDrawn();
  s.load.valueTotal = 0;
  s.index.indexResult = 0;
  // HandleError counts its file name corrections here and gives up after 12. Reaching the menu
  // ends such a run, so the count starts afresh.
  s.correctionCount = 0;
  c.Cls();
  c.PrintAt(1, 1, std::string(18, '\xB2') + " V E L L O R A " + std::string(18, '\xB2'));
  s.Reverse();
  c.PrintAt(25, 1, " F1 - TOGGLE COLOR ");
  c.PrintAt(25, 33, " INDEX [     ] ");
  // The caption starts at column 33, which puts its bracket at 40 and the five blanks at 41 to 45;
  // column 42 therefore falls inside them.
  c.PrintAt(25, 42, sh.indexingOn ? "ON" : "OFF");
  c.PrintAt(25, 69, " F10 - DOS ");
  DrawOption(s, 1, true);
  for (int o = 2; o <= 4; ++o) DrawOption(s, o, false);
  if (sh.singlePageMode) {
    c.PrintAt(1, 2, "\xB0");
    c.PrintAt(1, 78, "\xB0");
  }
  DrawOption(s, 5, false);
  DrawOption(s, 6, false);
  // Must agree with the option drawn highlighted above, since the first arrow key redraws this one
  // as normal.
  int position = 1;
  c.PrintAt(18, 30, "Select a function: ");
  ClearMessageArea(c);
  for (;;) {
    c.Locate(18, 48);
    c.SetCursorVisible(true);
    c.Color(sh.foreground, sh.background, 0);
    KeyCode k = s.keyboard.WaitKeyCode();
    if (IsExtended(k)) {
      int scanCode = LastCode(k);
      if (scanCode != scan::kDown && scanCode != scan::kUp) continue;
      // The old option is redrawn before position changes, or two would stay highlighted. The ends
      // wrap: down from 6 gives 1, up from 1 gives 6.
      DrawOption(s, position, false);
      if (scanCode == scan::kDown)
        position = position == 6 ? 1 : position + 1;
      else
        position = position == 1 ? 6 : position - 1;
      DrawOption(s, position, true);
      c.Color(sh.foreground, sh.background, 0);
      continue;
    }
    int ch = FirstCode(k);
    // Function keys arrive as plain codes, not extended ones, because the start-up pass programs
    // F1 to F9 to send one character each.
    if (ch == key::kF1) return ToggleColours(s);
    if (ch == key::kEnter) {
      c.Print(" FUNCTION LOADING ");
      return Dispatch(s, position);
    }
    if (ch == key::kF6) {
      sh.singlePageMode = !sh.singlePageMode;
      return {Entry::ShowMainMenu};
    }
    c.Print(" FUNCTION LOADING ");
    if (ch >= '1' && ch <= '6') return Dispatch(s, ch - '0');
    // F10 ends here as well: it is programmed to send Esc followed by Enter.
    if (ch == key::kEsc) return {Entry::ExitSequence};
    // The key meant nothing, so the loading message printed before the test is wiped and the loop
    // waits again.
    ClearMessageArea(c);
  }
}

Next LaunchUtilities(Session& s, int) {
  Console& c = s.console;
  c.PrintAt(19, 48, " LOADING LIBRARY UTILITIES  ");
  std::string program = s.programDir.empty() ? "" : s.programDir + "/utility";
  // Checked before anything is closed, so a failed launch can return to the menu with the catalog
  // still open.
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
    s.Normal();
    c.Blank(19, 48, 30);
    std::string msg = "THE LIBRARY UTILITIES CANNOT BE STARTED: " +
                      (program.empty() ? std::string("utility not found") : program);
    // Cut to 79 characters so that a long path stays on its row.
    c.PrintAt(21, 1, msg.substr(0, 79));
    c.PrintAt(22, 1, "Push any key for menu... ");
    s.keyboard.WaitChar();
    return {Entry::ShowMainMenu};
  }
  storage::OpenSettingsFile(s.files);
  auto rec = s.files.Get(storage::kSharedHandle, storage::settings::kFlagsRecord);
  storage::FlagsRecord flags = storage::FlagsRecord::Decode(rec);
  // Has to be written before CloseAll, while the settings file is open. The start-up pass clears
  // the marker again.
  flags.launchMarker = storage::kLaunchValue;
  flags.EncodeInto(rec);
  s.files.Put(storage::kSharedHandle, storage::settings::kFlagsRecord);
  CloseCatalogIndexes(s);
  s.files.CloseAll();
  // Released after the files are closed, so that another program cannot take the catalog while
  // this one still has it open.
  s.catalogLock.Release();
  s.execProgram = program;
  return {Entry::Exit};
}

Next ExitSequence(Session& s, int) {
  // A report still open is written out while errors are still shown: a
  // failure of it is the error handler's, not a silent end.
  s.files.FlushText(storage::kReportHandle);
  // From here on RunDispatcher answers an error by closing the files and returning the exit
  // status, without calling HandleError.
  s.exiting = true;
  Console& c = s.console;
  c.Screen(0, 0);
  c.Cls();
  c.Print("V E L L O R A   Finished", End::NewLine);
  CloseCatalogIndexes(s);
  s.files.CloseAll();
  s.catalogLock.Release();
  return {Entry::Exit};
}

}  // namespace

void RegisterMainMenuEntries(HandlerTable& t) {
  Register(t, Entry::ShowMainMenu, ShowMainMenu);
  Register(t, Entry::LaunchUtilities, LaunchUtilities);
  Register(t, Entry::ExitSequence, ExitSequence);
}

}  // namespace vellora
