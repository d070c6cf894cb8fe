// The utilities program's menu and the two index functions it runs itself.
#include "utility/screens/menu_screen.h"

#include <chrono>

#include "platform/error.h"
#include "storage/catalog_lock.h"
#include "storage/index_rebuild.h"
#include "storage/index_set.h"
#include "storage/restore_set.h"
#include "toolbox/backup.h"
#include "toolbox/rebuild.h"
#include "utility/screens/html_screen.h"
#include "utility/screens/import_screen.h"
#include "utility/screens/labels_screen.h"
#include "utility/screens/lookup_screen.h"
#include "utility/screens/safety_screen.h"
#include "utility/screens/screens.h"

namespace vellora::toolbox {

namespace {

// Shows the utilities menu and runs the function chosen, working itself only on the indexes and
// their on/off flag. MenuScreen::Run goes round once for each key: it reads the settings, makes
// sure of the catalog's lock, finishes interrupted work, draws, and calls a screen whose returned
// text becomes the message of the next drawing. When another program holds the catalog,
// RefuseInUse says so and waits for a key, and Run returns false; a normal return to the catalog
// gives true.
void RefuseInUse(Frame& f, const storage::CatalogSettings& cat) {
  f.Normal();
  f.console.Cls();
  f.console.Print(storage::CatalogInUseText(cat.names), End::NewLine);
  f.console.Print("", End::NewLine);
  f.console.Print("Push any key to exit... ");
  f.keyboard.WaitKeyCode();
}

// The message is cut to 70 characters, which fill columns 10 to 79 of its row. The prompt is
// printed after it, though it stands higher up, so that the cursor comes to rest behind the
// prompt.
void Draw(Frame& f, const storage::CatalogSettings& cat, bool present, const std::string& message) {
  Console& c = f.console;
  f.Begin("LIBRARY UTILITIES", " ESC/F10 - RETURN TO THE CATALOG ", Frame::Title::kFixedBars);
  c.PrintAt(4, 10, "CATALOG FILE:   " + cat.names.catalogFileName);
  c.PrintAt(5, 10, std::string("INDEX FEATURE:  ") + (cat.indexingOn ? "ON" : "OFF"));
  c.PrintAt(6, 10, std::string("INDEX FILES:    ") + (present ? "PRESENT" : "MISSING"));
  // Two columns: the index and the catalog's safety on the left, what
  // reads or changes its entries on the right.
  c.PrintAt(8, 8, " <1> Rebuild The Indexes ");
  c.PrintAt(9, 8, std::string(" <2> Turn The Index Feature ") + (cat.indexingOn ? "Off " : "On "));
  c.PrintAt(10, 8, " <3> Return To The Catalog ");
  c.PrintAt(11, 8, " <4> Check The Catalog ");
  c.PrintAt(12, 8, " <5> Repair The Catalog ");
  c.PrintAt(13, 8, " <6> Back Up The Catalog ");
  c.PrintAt(14, 8, " <7> Restore A Snapshot ");
  c.PrintAt(8, 44, " <8> Export To A CSV File ");
  c.PrintAt(9, 44, " <9> Find Duplicate Entries ");
  c.PrintAt(10, 44, " <0> Show Statistics ");
  c.PrintAt(11, 44, " <L> Set The Field Labels ");
  c.PrintAt(12, 44, " <I> Import From A File ");
  c.PrintAt(13, 44, " <F> Find In Every Catalog ");
  c.PrintAt(14, 44, " <W> Write A Web Page ");
  if (!message.empty()) c.PrintAt(20, 10, message.substr(0, 70));
  c.PrintAt(18, 30, "Select a function: ");
  c.SetCursorVisible(true);
}

// Reports success or failure as text for the menu's message, so a rebuild that fails with a
// PlatformError doesn't end the menu.
std::string Rebuild(Frame& f, const storage::CatalogSettings& cat) {
  f.Normal();
  f.console.Blank(20, 1, 79);
  f.console.PrintAt(20, 10, "REBUILDING THE INDEXES... ");
  auto last = std::chrono::steady_clock::now();
  auto progress = [&](uint64_t done, uint64_t total) {
    auto now = std::chrono::steady_clock::now();
    // Redraws at most ten times a second, so that showing the count doesn't slow the reading. The
    // last call, with done equal to total, is let through so that the final count is shown.
    if (now - last < std::chrono::milliseconds(100) && done != total) return;
    last = now;
    f.console.Locate(21, 10);
    f.console.Print("RECORDS READ: " + std::to_string(done) + " OF " + std::to_string(total) +
                    "   ");
    f.Show();
  };
  try {
    return RebuildMessage(storage::RebuildIndexes(f.paths, cat.names, progress));
  } catch (const PlatformError& e) {
    return std::string("INDEX REBUILD FAILED: ") + e.what();
  }
}

}  // namespace

bool MenuScreen::Run() {
  Files files(f_.paths);
  std::string message;
  // The menu holds the catalog's lock for as long as it runs, so that its
  // functions see the catalog as no other program changes it.
  storage::CatalogLock lock;
  for (;;) {
    // Read afresh on each pass, since a restore or option 2 may have changed the settings file in
    // the meantime.
    storage::CatalogSettings cat;
    try {
      cat = storage::ReadCatalogSettings(files);
    } catch (const PlatformError& e) {
      message = std::string("CANNOT READ THE SETTINGS: ") + e.what();
    }
    try {
      // Asked for on each pass with the same lock object, so it has to succeed again while this
      // program already holds the catalog.
      if (!lock.Acquire(f_.paths, cat.names)) {
        refused_ = cat.names.catalogName;
        RefuseInUse(f_, cat);
        return false;
      }
      // What a stopped program left is finished once the catalog is held;
      // a restore that put back the settings file has them read again.
      if (storage::SettleRestore(f_.paths, cat.names)) continue;
      // Comes after SettleRestore, so that recovery works on the files as the restore left them.
      storage::RecoverCatalog(f_.paths, cat.names);
      try {
        // A failed sweep is dropped here, since the menu can work without it; otherwise it could
        // show up below as a failure to lock.
        SweepSnapshotTemporaries(OpenCurrentCatalog(f_.paths));
      } catch (const std::exception&) {
      }
    } catch (const PlatformError& e) {
      message = std::string("CANNOT LOCK THE CATALOG: ") + e.what();
    }
    f_.SetColours(cat.foreground, cat.background);
    bool present = false;
    try {
      // If the check itself fails, `present` stays false: the menu shows the files as missing, and
      // option 2 won't turn the feature on.
      present = storage::IndexFilesExist(f_.paths, cat.names);
    } catch (const PlatformError&) {
    }
    Draw(f_, cat, present, message);
    message.clear();
    KeyCode key = f_.Key();
    int ch = IsExtended(key) ? 0 : FirstCode(key);
    if (ch == key::kEsc || ch == '3') return true;
    if (ch == '4') message = CheckScreen(f_);
    if (ch == '5') message = RepairScreen(f_);
    if (ch == '6') message = BackupScreen(f_);
    if (ch == '7') message = RestoreScreen(f_);
    if (ch == 'F' || ch == 'f') {
      // The menu's lock already covers this catalog, so its file name goes along for the lookup to
      // adopt.
      message = LookupScreen(f_, cat.names.catalogFileName);
    } else if (ch == 'I' || ch == 'i') {
      message = ImportScreen(f_, BackupBeforeImport);
    } else if (ch == 'L' || ch == 'l') {
      message = LabelsScreen(f_);
    } else if (ch == '8') {
      message = ExportScreen(f_);
    } else if (ch == 'W' || ch == 'w') {
      message = HtmlExportScreen(f_);
    } else if (ch == '9') {
      message = DuplicatesScreen(f_);
    } else if (ch == '0') {
      message = StatsScreen(f_);
    } else if (ch == '1') {
      message = Rebuild(f_, cat);
    } else if (ch == '2') {
      bool on = !cat.indexingOn;
      // Turning the feature on needs index files, as found in this pass; turning it off is
      // possible without them.
      if (on && !present) {
        message = "BUILD THE INDEXES FIRST (OPTION 1).";
      } else {
        try {
          storage::WriteIndexingFlag(files, on);
          message = std::string("THE INDEX FEATURE IS NOW ") + (on ? "ON." : "OFF.");
        } catch (const PlatformError& e) {
          message = std::string("CANNOT WRITE THE SETTINGS: ") + e.what();
        }
      }
    }
  }
}

}  // namespace vellora::toolbox
