// The start-up pass: display pages, function keys, settings, the catalog's
// files, level, counters and labels.
#include "shell/startup.h"

#include <cmath>

#include "platform/error.h"
#include "shell/catalog_indexes.h"
#include "shell/catalog_screens.h"
#include "shell/error_handler.h"
#include "shell/main_menu.h"
#include "shell/session.h"
#include "storage/layout.h"

namespace vellora {

namespace lay = storage;

StoredColours ScreenColours(int fg, int bg) {
  // Negative values are screened like the other out-of-range ones.
  if (bg == fg || fg <= 0 || fg > 30) fg = 7;
  if (bg > 30 || bg < 0) bg = 0;
  return {fg, bg, fg == 15 ? 14 : fg};
}

std::string LevelNameFor(int levelCode) {
  if (levelCode < 2) return "COLLECTOR";
  if (levelCode < 4) return "ADVANCED";
  if (levelCode < 6) return "PROFESSIONAL";
  return "NOT SET";
}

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

// A stored count becomes a whole number of at least 0 that a single can
// still hold exactly.
double ScreenCount(double v) {
  if (!std::isfinite(v) || v < 0) return 0;
  v = std::floor(v);
  return v > 16777215.0 ? 16777215.0 : v;
}

void ReadLabels(Session& s) {
  Files& f = s.files;
  auto& labels = s.shell.fieldLabels;
  labels = DefaultFieldLabels();
  auto rec = f.Get(lay::kSharedHandle, lay::control::kNoteLabelRecord);
  if (rec[lay::control::kNoteLabel.offset] >= 32)
    labels[label::kNote] = lay::GetText(rec, lay::control::kNoteLabel);
  for (int i = 0; i < 9; ++i) {
    rec = f.Get(lay::kSharedHandle, lay::control::kFirstAdvancedLabelRecord + i);
    if (rec[0] < 32) continue;
    std::string text = lay::GetText(rec, lay::control::kLabelText).substr(0, kLabelWidths[i]);
    if (i == 7) text += ' ';  // record 14: widened to its default's 15 columns
    labels[label::kWriter + i] = text;
  }
  rec = f.Get(lay::kSharedHandle, lay::control::kLocationLabelRecord);
  if (rec[lay::control::kLocationLabel.offset] >= 32)
    labels[label::kLocation] = lay::GetText(rec, lay::control::kLocationLabel);
}

// Another program has the catalog open. The run ends without touching it:
// the catalog-name prompt would store a new name in the settings that every
// catalog shares (and the other program rereads), and its way back leads to
// the main menu of a catalog this program does not hold.
Next RefuseCatalogInUse(Session& s) {
  Console& c = s.console;
  s.Normal();
  c.Cls();
  c.Print("THE CATALOG " + s.shell.names.catalogName + " IS IN USE BY ANOTHER PROGRAM.",
          End::NewLine);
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
      s.keyboard.ProgramKey(k, std::string(1, static_cast<char>(168 + k)));
    s.keyboard.ProgramKey(10, std::string{'\x1B', '\x0D'});
  }
  // Step 6: settings.
  s.keyboard.DiscardOne();
  lay::OpenSettingsFile(s.files);
  auto rec = s.files.Get(lay::kSharedHandle, lay::settings::kFlagsRecord);
  sh.indexingOn = lay::GetInt16(rec, lay::settings::kIndexingFlag) == 1;
  lay::PutInt16(rec, lay::settings::kLaunchMarker, 0);
  s.files.Put(lay::kSharedHandle, lay::settings::kFlagsRecord);
  // Step 7.
  sh.indexingSetting = sh.indexingOn;
  rec = s.files.Get(lay::kSharedHandle, lay::settings::kColoursRecord);
  std::string name = rec[lay::settings::kCatalogFileName.offset] < 48
                         ? std::string(lay::kDefaultCatalogFileName)
                         : lay::GetText(rec, lay::settings::kCatalogFileName);
  // Step 8-9.
  StoredColours colours = ScreenColours(lay::GetInt16(rec, lay::settings::kForeground),
                                        lay::GetInt16(rec, lay::settings::kBackground));
  sh.foreground = colours.foreground;
  sh.background = colours.background;
  sh.bracketColour = colours.bracketColour;
  c.Color(sh.foreground, sh.background);
  // Step 10.
  s.firstPass = false;
  sh.names = lay::DeriveFileNames(name);
  bool catalogFree = true;
  try {
    catalogFree = s.catalogLock.Acquire(s.paths, sh.names);
  } catch (const PlatformError&) {
    // A name the file service cannot use: the index set-up and the opens
    // below report it in their own way and order.
  }
  if (!catalogFree) return RefuseCatalogInUse(s);
  if (!OpenCatalogIndexes(s)) return {Entry::CatalogNamePrompt};
  // Step 11-13.
  lay::OpenControlFile(s.files, sh.names);
  rec = s.files.Get(lay::kSharedHandle, lay::control::kCountsRecord);
  sh.entryCount = ScreenCount(lay::GetDouble(rec, lay::control::kEntryCount));
  sh.currentEntry = sh.entryCount + 1;
  sh.levelCode = lay::GetInt16(rec, lay::control::kLevelCode);
  sh.levelName = LevelNameFor(sh.levelCode);
  rec = s.files.Get(lay::kSharedHandle, lay::control::kNewestRecord);
  sh.newestEntry = ScreenCount(lay::GetSingle(rec, lay::control::kNewestEntry));
  if (sh.newestEntry < 1) sh.newestEntry = 1;
  ReadLabels(s);
  // Step 14-15.
  lay::OpenCatalogFile(s.files, sh.names);
  if (sh.levelCode > 2) lay::OpenAdvancedFile(s.files, sh.names);
  if (sh.levelCode > 4) lay::OpenProfessionalFile(s.files, sh.names);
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
