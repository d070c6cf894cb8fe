// The start-up pass: display pages, function keys, settings, the catalog's
// files, level, counters and labels.
#include "shell/startup.h"

#include <algorithm>

#include "platform/error.h"
#include "session/catalog_indexes.h"
#include "session/session.h"
#include "shell/catalog_screens.h"
#include "shell/error_handler.h"
#include "shell/main_menu.h"
#include "storage/index_set.h"
#include "storage/layout.h"
#include "storage/records.h"
#include "storage/restore_set.h"

namespace vellora {

namespace {

void DrawSearchFrame(Console& c) {
  c.PrintAt(1, 1, std::string(18, '\xB2') + " PRINT / SEARCH SCREEN " + std::string(20, '\xB2'));
  c.PrintAt(3, 1, "\xDA" + std::string(77, '\xC4') + "\xBF");
  for (int r = 4; r <= 13; ++r) {
    c.PrintAt(r, 1, "\xB3");
    c.PrintAt(r, 79, "\xB3");
  }
  c.PrintAt(14, 1, "\xC0" + std::string(77, '\xC4') + "\xD9");
}

static_assert(storage::labels::kCount == label::kCount, "the label table and its records differ");

void ReadLabels(Session& s) {
  auto& labels = s.shell.fieldLabels;
  labels = DefaultFieldLabels();
  auto custom = storage::ReadCustomLabels(s.files);
  for (size_t i = 0; i < labels.size(); ++i)
    if (custom[i]) labels[i] = *custom[i];
}

// Another program has the catalog open. The run ends without touching it:
// the catalog-name prompt would store a new name in the settings that every
// catalog shares (and the other program rereads), and its way back leads to
// the main menu of a catalog this program does not hold.
Next RefuseCatalogInUse(Session& s) {
  Console& c = s.console;
  s.Normal();
  c.Cls();
  c.Print(storage::CatalogInUseText(s.shell.names), End::NewLine);
  c.Print("", End::NewLine);
  c.Print("Push any key to exit... ");
  CloseCatalogIndexes(s);
  s.files.CloseAll();
  s.refusedCatalog = s.shell.names.catalogName;
  s.exitStatus = 1;
  s.keyboard.WaitKeyCode();
  return {Entry::Exit};
}

}  // namespace

Next StartupPass(Session& s, int from) {
  Console& c = s.console;
  ShellState& sh = s.shell;
  // A report left by Esc or by a function's end has all it holds so far
  // written out before any screen waits for a key; a failure of that write
  // is the report's, not the pass's.
  s.files.FlushText(storage::kReportHandle);
  // Whatever the pass does not finish leaves the catalog unopened.
  s.inStartupPass = true;
  s.catalogOpen = false;
  if (from <= 1) {
    sh.singlePageMode = false;
    s.keyboard.DiscardOne();
    sh.leftBracket = 17;
    sh.rightBracket = 16;
  }
  if (from <= 3 && !sh.singlePageMode) {
    for (int p = 1; p <= 3; ++p) {
      c.Screen(p, 1);
      c.Cls();
    }
    c.Screen(0, 1);
    c.Cls();
    DrawSearchFrame(c);
    c.Screen(1, 1);
    // The frame left the cursor at the end of page 0's row 14; page 1 was
    // cleared, so its text starts at the top rather than wrapping there.
    c.Locate(1, 1);
  }
  if (from <= 5) {
    if (!s.firstPass) c.Print(" - LOADING NEW SETTINGS - ");
    for (int k = 1; k <= 9; ++k)
      s.keyboard.ProgramKey(k, std::string(1, static_cast<char>(key::Function(k))));
    s.keyboard.ProgramKey(10, std::string{'\x1B', '\x0D'});
  }
  // Step 6: settings.
  s.keyboard.DiscardOne();
  sh.indexingOn = storage::ClearLaunchMarker(s.files).indexingOn();
  // Step 7.
  sh.indexingSetting = sh.indexingOn;
  auto rec = s.files.Get(storage::kSharedHandle, storage::settings::kColoursRecord);
  const storage::ColoursRecord stored = storage::ColoursRecord::Decode(rec);
  std::string name = stored.StartupFileName();
  // Step 8-9.
  StoredColours colours = ScreenColours(stored.foreground, stored.background);
  sh.foreground = colours.foreground;
  sh.background = colours.background;
  sh.bracketColour = colours.bracketColour;
  c.Color(sh.foreground, sh.background);
  // Step 10.
  s.firstPass = false;
  sh.names = storage::DeriveFileNames(name);
  // The name is checked before anything is made for it, the lock file
  // included; no catalog is open while the user names another, so a lock
  // from an earlier pass is given up.
  if (!CatalogNameGivesIndexNames(s)) {
    s.catalogLock.Release();
    s.inStartupPass = false;
    return {Entry::CatalogNamePrompt};
  }
  bool catalogFree = true;
  try {
    catalogFree = s.catalogLock.Acquire(s.paths, sh.names);
  } catch (const PlatformError&) {
    // A name the file service cannot use: the index set-up and the opens
    // below report it in their own way and order.
  }
  if (!catalogFree) return RefuseCatalogInUse(s);
  // A restore stopped after it committed is finished first, and the
  // settings are read again when it put them back; then a rebuild stopped
  // while it switched the index files, and an import stopped half-way is
  // undone.
  if (storage::SettleRestore(s.paths, sh.names)) return StartupPass(s, 6);
  storage::SettleCatalog(s.paths, sh.names);
  if (!OpenCatalogIndexes(s)) {
    s.inStartupPass = false;
    return {Entry::CatalogNamePrompt};
  }
  // Step 11-13.
  storage::OpenControlFile(s.files, sh.names);
  const auto counts = storage::CountsRecord::Decode(
      s.files.Get(storage::kSharedHandle, storage::control::kCountsRecord));
  sh.entryCount = storage::ScreenedCount(counts.entryCount());
  sh.currentEntry = sh.entryCount + 1;
  sh.levelCode = counts.levelCode;
  sh.levelName = LevelNameFor(sh.levelCode);
  const auto newest = storage::NewestRecord::Decode(
      s.files.Get(storage::kSharedHandle, storage::control::kNewestRecord));
  sh.newestEntry = std::max(1.0, storage::ScreenedCount(newest.newestEntry()));
  ReadLabels(s);
  // Step 14-15.
  storage::OpenDataFiles(s.files, sh.names, sh.levelCode);
  // Key changes a stopped program left unfinished.
  FinishKeyJournal(s);
  s.inStartupPass = false;
  s.catalogOpen = true;
  return {Entry::ShowMainMenu};
}

namespace {

Next ProgramStart(Session& s, int) {
  Console& c = s.console;
  c.Cls();
  c.Locate(1, 1);
  c.SetCursorVisible(true);
  c.SetCursorShape(4, 7);
  c.Print(" - VELLORA - ");
  s.firstPass = true;
  return StartupPass(s, 1);
}

Next Restart(Session& s, int) { return StartupPass(s, 1); }
Next Step2(Session& s, int) { return StartupPass(s, 2); }
Next Step4(Session& s, int) { return StartupPass(s, 4); }
Next Reload(Session& s, int) { return StartupPass(s, 6); }

}  // namespace

void RegisterShellEntries(HandlerTable& t) {
  Register(t, Entry::ProgramStart, ProgramStart);
  Register(t, Entry::RestartShell, Restart);
  Register(t, Entry::ContinueAtStep2, Step2);
  Register(t, Entry::ContinueAtStep4, Step4);
  Register(t, Entry::ReloadSettings, Reload);
  RegisterMainMenuEntries(t);
  RegisterCatalogScreenEntries(t);
}

}  // namespace vellora
