// The library utilities program: rebuilds the current catalog's three
// indexes from its data file and switches the index feature on or off.
// Started by the catalog program in its place, it starts the catalog program
// again when the user is done. `--rebuild` and `--index on|off` do the same
// without the screen, for scripts.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>

#include "app/options.h"
#include "app/terminal.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/keyboard.h"
#include "shell/startup.h"
#include "storage/catalog_lock.h"
#include "storage/index_rebuild.h"
#include "storage/index_set.h"
#include "storage/layout.h"
#include "utility/labels.h"
#include "utility/labels_screen.h"

using namespace vellora;

namespace {

struct Commands {
  bool rebuild = false;
  int index = -1;  // -1 unchanged, 0 off, 1 on
  toolbox::LabelCommands labels;
};

bool ParseCommands(const std::vector<std::string>& rest, Commands& c, std::string& error) {
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    if (int taken = toolbox::TakeLabelOption(rest, i, c.labels, error)) {
      if (taken < 0) return false;
      continue;
    }
    if (a == "--rebuild") {
      c.rebuild = true;
    } else if (a == "--index" || a.rfind("--index=", 0) == 0) {
      std::string v = a == "--index" ? (i + 1 < rest.size() ? rest[++i] : "") : a.substr(8);
      if (v != "on" && v != "off") {
        error = "--index wants on or off";
        return false;
      }
      c.index = v == "on" ? 1 : 0;
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

std::string RebuildMessage(const storage::RebuildResult& r) {
  if (r.result != 0)
    return "INDEX REBUILD FAILED, CODE " + std::to_string(r.result) + " (INDEX " +
           std::to_string(r.failedIndex + 1) + ")";
  return "INDEXES REBUILT FROM " + std::to_string(r.entries) + " ENTRIES.";
}

// Whether a file of the name exists, found as the catalog program finds it.
bool RegularFileExists(const PathResolver& paths, const std::string& name) {
  struct stat st;
  return ::stat(paths.Resolve(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Runs the commands without a screen; returns the exit status.
int RunCommands(const Commands& cmd, const PathResolver& paths) {
  Files files(paths);
  try {
    if (cmd.rebuild) {
      // A catalog whose data file is not there gets nothing written, not
      // even a settings file: without one the catalog is the default.
      storage::CatalogNames names =
          RegularFileExists(paths, std::string(storage::kSettingsFileName))
              ? storage::ReadCatalogSettings(files).names
              : storage::DeriveFileNames(std::string(storage::kDefaultCatalogFileName));
      if (!RegularFileExists(paths, names.catalogFileName)) {
        std::cerr << "utility: the catalog " << names.catalogName << " does not exist (no "
                  << names.catalogFileName << "); nothing was written\n";
        return 1;
      }
    }
    storage::CatalogSettings cat = storage::ReadCatalogSettings(files);
    // A name that cannot give index names is refused before anything, the
    // lock file included, is made.
    if (cmd.rebuild && !storage::IndexFileNames(cat.names.catalogFileName))
      Raise(err::kBadFileName, cat.names.catalogFileName + ": digits in the name");
    storage::CatalogLock lock;
    if (!lock.Acquire(paths, cat.names)) {
      std::cerr << "utility: the catalog " << cat.names.catalogName
                << " is in use by another program\n";
      return 1;
    }
    // What a stopped program left (a switch of the index files, the key
    // journal) is finished before anything else; a rebuild replaces both.
    if (int16_t r = storage::RecoverCatalog(paths, cat.names); r != 0 && !cmd.rebuild)
      std::cerr << "utility: unfinished key changes could not be applied to the indexes (code "
                << r << "); rebuild them with --rebuild\n";
    if (cmd.rebuild) {
      auto start = std::chrono::steady_clock::now();
      storage::RebuildResult r = storage::RebuildIndexes(paths, cat.names, nullptr);
      double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::cout << RebuildMessage(r) << " (" << secs << " s)\n";
      if (r.result != 0) return 1;
    }
    if (cmd.index == 1 && !storage::IndexFilesExist(paths, cat.names)) {
      std::cerr << "utility: the index files of " << cat.names.catalogFileName
                << " do not exist; run --rebuild first\n";
      return 1;
    }
    if (cmd.index >= 0) {
      storage::WriteIndexingFlag(files, cmd.index == 1);
      std::cout << "INDEX FEATURE " << (cmd.index == 1 ? "ON" : "OFF") << "\n";
    }
  } catch (const PlatformError& e) {
    std::cerr << "utility: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

class UtilityScreen {
 public:
  UtilityScreen(Console& c, Keyboard& k, const PathResolver& p) : c_(c), k_(k), paths_(p) {}

  // Runs the menu until the user returns to the catalog; false when the
  // catalog is in use by another program and nothing was done.
  bool Run() {
    Files files(paths_);
    std::string message;
    storage::CatalogLock lock;
    for (;;) {
      storage::CatalogSettings cat;
      try {
        cat = storage::ReadCatalogSettings(files);
      } catch (const PlatformError& e) {
        message = std::string("CANNOT READ THE SETTINGS: ") + e.what();
      }
      try {
        if (!lock.Acquire(paths_, cat.names)) {
          RefuseInUse(cat);
          return false;
        }
        // What a stopped program left is finished once the catalog is held.
        storage::RecoverCatalog(paths_, cat.names);
      } catch (const PlatformError& e) {
        message = std::string("CANNOT LOCK THE CATALOG: ") + e.what();
      }
      StoredColours col = ScreenColours(cat.foreground, cat.background);
      fg_ = col.foreground;
      bg_ = col.background;
      bool present = false;
      try {
        present = storage::IndexFilesExist(paths_, cat.names);
      } catch (const PlatformError&) {
      }
      Draw(cat, present, message);
      message.clear();
      KeyCode key = k_.WaitKeyCode();
      int ch = IsExtended(key) ? 0 : FirstCode(key);
      if (ch == key::kEsc || ch == '3') return true;
      if (ch == 'L' || ch == 'l') {
        message = toolbox::LabelsScreen(c_, k_, paths_);
      } else if (ch == '1') {
        message = Rebuild(cat);
      } else if (ch == '2') {
        bool on = !cat.indexingOn;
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

  // The catalog found in use when Run gave false.
  const std::string& refusedCatalog() const { return refused_; }

 private:
  void Normal() { c_.Color(fg_, bg_); }

  void RefuseInUse(const storage::CatalogSettings& cat) {
    refused_ = cat.names.catalogName;
    Normal();
    c_.Cls();
    c_.Print(storage::CatalogInUseText(cat.names), End::NewLine);
    c_.Print("", End::NewLine);
    c_.Print("Push any key to exit... ");
    k_.WaitKeyCode();
  }
  void Reverse() { c_.Color(bg_, fg_); }

  void Draw(const storage::CatalogSettings& cat, bool present, const std::string& message) {
    Normal();
    c_.Cls();
    c_.PrintAt(1, 1, std::string(18, '\xB2') + " LIBRARY UTILITIES " + std::string(18, '\xB2'));
    c_.PrintAt(4, 10, "CATALOG FILE:   " + cat.names.catalogFileName);
    c_.PrintAt(5, 10, std::string("INDEX FEATURE:  ") + (cat.indexingOn ? "ON" : "OFF"));
    c_.PrintAt(6, 10, std::string("INDEX FILES:    ") + (present ? "PRESENT" : "MISSING"));
    c_.PrintAt(9, 28, " <1> Rebuild The Indexes ");
    c_.PrintAt(11, 28, std::string(" <2> Turn The Index Feature ") + (cat.indexingOn ? "Off " : "On "));
    c_.PrintAt(13, 28, " <3> Return To The Catalog ");
    c_.PrintAt(15, 28, " <L> Set The Field Labels ");
    if (!message.empty()) c_.PrintAt(20, 10, message.substr(0, 70));
    Reverse();
    c_.PrintAt(25, 1, " ESC/F10 - RETURN TO THE CATALOG ");
    Normal();
    c_.PrintAt(18, 30, "Select a function: ");
    c_.SetCursorVisible(true);
  }

  std::string Rebuild(const storage::CatalogSettings& cat) {
    Normal();
    c_.Blank(20, 1, 79);
    c_.PrintAt(20, 10, "REBUILDING THE INDEXES... ");
    auto last = std::chrono::steady_clock::now();
    auto progress = [&](uint64_t done, uint64_t total) {
      auto now = std::chrono::steady_clock::now();
      if (now - last < std::chrono::milliseconds(100) && done != total) return;
      last = now;
      c_.Locate(21, 10);
      c_.Print("RECORDS READ: " + std::to_string(done) + " OF " + std::to_string(total) + "   ");
      k_.Poll();  // presents the figure
    };
    try {
      return RebuildMessage(storage::RebuildIndexes(paths_, cat.names, progress));
    } catch (const PlatformError& e) {
      return std::string("INDEX REBUILD FAILED: ") + e.what();
    }
  }

  Console& c_;
  Keyboard& k_;
  const PathResolver& paths_;
  int fg_ = 7, bg_ = 0;
  std::string refused_;
};

}  // namespace

int main(int argc, char** argv) {
  ProgramOptions opts;
  std::string error;
  Commands cmd;
  if (!ParseOptions(argc, argv, "utility", opts, error, true) ||
      !ParseCommands(opts.rest, cmd, error)) {
    std::cerr << "utility: " << error << "\n"
              << UsageText("utility")
              << "  --rebuild              rebuild the current catalog's indexes, no screen\n"
                 "  --index on|off         switch the index feature, no screen\n"
              << toolbox::kLabelUsage;
    return 2;
  }
  if (opts.help) {
    std::cout << UsageText("utility")
              << "  --rebuild              rebuild the current catalog's indexes, no screen\n"
                 "  --index on|off         switch the index feature, no screen\n"
              << toolbox::kLabelUsage;
    return 0;
  }
  if (opts.version) {
    std::cout << "utility " << VersionText() << "\n";
    return 0;
  }
  if (!CheckCatalogDirectory(opts, error)) {
    std::cerr << "utility: " << error << "\n";
    return 2;
  }
  PathResolver paths = MakeResolver(opts);
  if (cmd.labels.given()) {
    if (cmd.rebuild || cmd.index >= 0) {
      std::cerr << "utility: --label and --labels go without the other functions\n";
      return 2;
    }
    return toolbox::RunLabelCommands(cmd.labels, paths);
  }
  if (cmd.rebuild || cmd.index >= 0) return RunCommands(cmd, paths);

  bool returnToCatalog = false;
  bool refused = false;
  std::string refusedCatalog;
  {
    std::unique_ptr<TerminalFrontend> terminal;
    try {
      terminal = std::make_unique<TerminalFrontend>();
    } catch (const std::exception& e) {
      std::cerr << "utility: " << e.what() << "\n";
      return 1;
    }
    Console console(kMaxPages);
    console.SetFrontend(terminal.get());
    Keyboard keyboard(*terminal, console);
    keyboard.ProgramKey(10, std::string(1, key::kEsc));
    try {
      UtilityScreen screen(console, keyboard, paths);
      refused = !screen.Run();
      refusedCatalog = screen.refusedCatalog();
      returnToCatalog = !refused;
    } catch (const TerminateRequest&) {
    }
    terminal->Restore();
  }
  if (refused) {
    std::cerr << "utility: the catalog " << refusedCatalog << " is in use by another program\n";
    return 1;
  }
  if (!returnToCatalog) return 0;
  return StartInPlace("utility", ProgramDirectory() + "/vellora", opts);
}
