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
#include "platform/console.h"
#include "platform/error.h"
#include "platform/keyboard.h"
#include "session/screening.h"
#include "storage/catalog_lock.h"
#include "storage/index_rebuild.h"
#include "storage/index_set.h"
#include "storage/layout.h"
#include "terminal/terminal.h"
#include "toolbox/backup.h"
#include "toolbox/import.h"
#include "toolbox/labels.h"
#include "utility/cli/lookup_commands.h"
#include "utility/cli/readonly_commands.h"
#include "utility/cli/safety_commands.h"
#include "utility/screens/import_screen.h"
#include "utility/screens/labels_screen.h"
#include "utility/screens/lookup_screen.h"
#include "utility/screens/safety_screen.h"
#include "utility/screens/screens.h"

using namespace vellora;

namespace {

// The name the utilities program goes by in its messages: the command that
// runs it (installed as PREFIX/bin/vellora-utility).
constexpr const char* kName = "vellora-utility";

struct Commands {
  bool rebuild = false;
  int index = -1;         // -1 unchanged, 0 off, 1 on
  std::string safety;     // check, repair, backup or restore
  std::string safetyArg;  // the backup folder or the snapshot
  toolbox::LabelCommands labels;
  toolbox::ReadOnlyCommand readOnly;
  toolbox::ImportCommandLine import;
  toolbox::LookupCommandLine lookup;
};

// The functions that run without the screen, one long option each; a new
// function is one more row here and one more step in RunCommands.
struct CommandOption {
  const char* name;
  const char* value;  // the value's name in the help, or null for none
  const char* help;
  bool valueOptional;
  bool (*take)(const std::string& value, Commands& c, std::string& error);
};

// --check, --repair, --backup and --restore: one of them, on its own. The
// name comes through `value` as "NAME VALUE".
bool TakeSafety(const std::string& nameAndValue, Commands& c, std::string& error) {
  std::string name = nameAndValue.substr(0, nameAndValue.find(' '));
  if (!c.safety.empty()) {
    error = "--" + c.safety + " and --" + name + " cannot be combined";
    return false;
  }
  c.safety = name;
  c.safetyArg = nameAndValue.size() > name.size() ? nameAndValue.substr(name.size() + 1) : "";
  return true;
}

// --export-csv, --deleted, --duplicates, --stats and --csv, handed on in the
// form the read-only functions parse. The name comes through `value` as
// "NAME VALUE", as for the safety functions.
bool TakeReadOnly(const std::string& nameAndValue, Commands& c, std::string& error) {
  std::string::size_type blank = nameAndValue.find(' ');
  std::string name = nameAndValue.substr(0, blank);
  std::string value = blank == std::string::npos ? "" : nameAndValue.substr(blank + 1);
  std::vector<std::string> arg{"--" + name + (value.empty() ? "" : "=" + value)};
  if (name == "export-csv") arg = {"--export-csv", value};
  size_t i = 0;
  return toolbox::TakeReadOnlyOption(arg, i, c.readOnly, error) > 0;
}

// --import-csv, --dry-run, --skip-bad and --backup-first, handed on in the
// form the import parses; the name comes through `value` as "NAME VALUE".
bool TakeImport(const std::string& nameAndValue, Commands& c, std::string& error) {
  std::string::size_type blank = nameAndValue.find(' ');
  std::string name = nameAndValue.substr(0, blank);
  std::vector<std::string> arg{"--" + name};
  if (name == "import-csv")
    arg.push_back(blank == std::string::npos ? "" : nameAndValue.substr(blank + 1));
  size_t i = 0;
  return toolbox::TakeImportOption(arg, i, c.import, error) > 0;
}

// The lookup's, the want list's, the move's and the loans' options; --csv
// and --deleted are theirs when one of their commands is given. The name
// comes through `value` as "NAME VALUE", as for the safety functions.
bool TakeLookup(const std::string& nameAndValue, Commands& c, std::string& error) {
  std::string::size_type blank = nameAndValue.find(' ');
  std::string name = nameAndValue.substr(0, blank);
  std::string value = blank == std::string::npos ? "" : nameAndValue.substr(blank + 1);
  return toolbox::TakeLookupOption(name, value, c.lookup, error);
}

// The snapshot the import writes first when asked: the catalog's own backup.
bool BackupBeforeImport(const PathResolver& paths, std::string& message) {
  try {
    toolbox::SnapshotReport r = toolbox::BackupCatalog(toolbox::OpenCurrentCatalog(paths), "");
    message = r.ok ? "SNAPSHOT WRITTEN: " + r.path : "THE BACKUP FAILED: " + r.error;
    return r.ok;
  } catch (const std::exception& e) {
    message = std::string("THE BACKUP FAILED: ") + e.what();
    return false;
  }
}

const CommandOption kCommands[] = {
    {"rebuild", nullptr, "rebuild the current catalog's three indexes", false,
     [](const std::string&, Commands& c, std::string&) { return c.rebuild = true; }},
    {"index", "on|off", "switch the index feature (on needs the indexes)", false,
     [](const std::string& v, Commands& c, std::string& error) {
       if (v != "on" && v != "off") {
         error = "--index wants on or off";
         return false;
       }
       c.index = v == "on" ? 1 : 0;
       return true;
     }},
    {"label", "NAME=TEXT",
     "set a field label, cut to its width (NAME= gives the\n"
     "standard one); NAME is a field as --labels lists it\n"
     "or its standard label; the option may be repeated",
     false,
     [](const std::string& v, Commands& c, std::string& error) {
       std::vector<std::string> arg{"--label=" + v};
       size_t i = 0;
       return toolbox::TakeLabelOption(arg, i, c.labels, error) > 0;
     }},
    {"labels", nullptr, "list the field labels with their widths", false,
     [](const std::string&, Commands& c, std::string& error) {
       std::vector<std::string> arg{"--labels"};
       size_t i = 0;
       return toolbox::TakeLabelOption(arg, i, c.labels, error) > 0;
     }},
    {"check", nullptr, "report what is wrong with the current catalog", false, TakeSafety},
    {"repair", nullptr, "back it up, then mend what can be mended", false, TakeSafety},
    {"backup", "[DIR]", "write a snapshot of it (default: BACKUP beside it)", true, TakeSafety},
    {"restore", "SNAPSHOT", "put a snapshot back (the files replaced are saved\nfirst)", true,
     TakeSafety},
    {"export-csv", "FILE", "write the entries as CSV to FILE (- for standard\noutput)", false,
     TakeReadOnly},
    {"deleted", nullptr, "with --export-csv: the deleted entries too", false, TakeReadOnly},
    {"duplicates", "[FILE]",
     "report entries held twice, to NAME-DUPLICATES.DOC,\nFILE or - (standard output)", true,
     TakeReadOnly},
    {"stats", nullptr, "counts and values of the collection", false, TakeReadOnly},
    {"csv", nullptr, "with --stats: as CSV rows", false, TakeReadOnly},
    {"import-csv", "FILE",
     "append the entries of a CSV file (this program's\nexport, or a Discogs collection export; - "
     "for\nstandard input)",
     false, TakeImport},
    {"dry-run", nullptr, "with --import-csv: report, write nothing", false, TakeImport},
    {"skip-bad", nullptr, "with --import-csv: leave refused rows out", false, TakeImport},
    {"backup-first", nullptr, "with --import-csv: write a snapshot first", false, TakeImport},
    {"find", "TEXT",
     "list the entries of every catalog whose catalog\nnumber, title or artist holds TEXT (case, "
     "blanks\nand punctuation ignored); with --catalog NAME\n(repeated), --csv, --deleted",
     false, TakeLookup},
    {"want-list", "[NAME]", "say which catalog is the want list, or choose\nNAME", true,
     TakeLookup},
    {"move", "ENTRY", "with --from NAME --to NAME: move an entry into\nanother catalog", false,
     TakeLookup},
    {"lend", "ENTRY", "with --to NAME [--date DATE] [--due DATE]\n[--note TEXT]: record a loan",
     false, TakeLookup},
    {"return", "ENTRY", "[--date DATE]: record that it came back", false, TakeLookup},
    {"loans", nullptr, "list the entries on loan; --overdue, --borrower\nNAME, --csv", false,
     TakeLookup},
    {"history", "ENTRY", "list an entry's loans and returns", false, TakeLookup},
    {"catalog", "NAME", "with the commands above: the catalog NAME in place\nof the current one",
     false, TakeLookup},
    {"from", "NAME", "with --move: the catalog the entry leaves", false, TakeLookup},
    {"to", "NAME", "with --move: the catalog it goes to; with --lend:\nthe borrower", false,
     TakeLookup},
    {"date", "DATE", "with --lend, --return: the day (YYYY-MM-DD),\ndefault today", false,
     TakeLookup},
    {"due", "DATE", "with --lend: the day it is due back", false, TakeLookup},
    {"note", "TEXT", "with --lend: a note", false, TakeLookup},
    {"overdue", nullptr, "with --loans: only those past their due date", false, TakeLookup},
    {"borrower", "NAME", "with --loans: only those to borrowers named so", false, TakeLookup},
};

std::vector<ExtraOption> CommandOptions() {
  std::vector<ExtraOption> list;
  for (const CommandOption& c : kCommands)
    list.push_back({c.name, c.value != nullptr, c.valueOptional});
  return list;
}

bool ParseCommands(const ProgramOptions& opts, Commands& c, std::string& error) {
  bool lookup = false;
  for (const auto& [name, value] : opts.extra) lookup = lookup || toolbox::IsLookupCommand(name);
  for (const auto& [name, value] : opts.extra)
    for (const CommandOption& command : kCommands) {
      if (name != command.name) continue;
      auto take = command.take;
      if (lookup && toolbox::IsLookupModifier(name)) take = TakeLookup;
      if (!take(
              take == TakeSafety || take == TakeReadOnly || take == TakeImport || take == TakeLookup
                  ? name + " " + value
                  : value,
              c, error))
        return false;
    }
  return true;
}

std::string CommandLineSummary() {
  std::string s;
  for (const CommandOption& c : kCommands)
    s += std::string(s.empty() ? "" : " ") + "[--" + c.name +
         (c.value ? std::string(" ") + c.value : "") + "]";
  return s;
}

std::string HelpText() {
  std::string text = UsageLine(kName, CommandLineSummary()) +
                     "The library utilities of the record collection catalog. Without a\n"
                     "command it shows its screen and starts the catalog again when left;\n"
                     "with one it works without the screen and ends.\n\n"
                     "Commands:\n";
  for (const CommandOption& c : kCommands) {
    std::string left =
        std::string("      --") + c.name + (c.value ? std::string(" ") + c.value : "");
    std::string help = c.help;
    for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
      help.insert(at + 1, std::string(29, ' '));
    text += left + std::string(left.size() < 29 ? 29 - left.size() : 1, ' ') + help + "\n";
  }
  return text + "\nOptions:\n" + OptionsHelp() +
         "\nExit status: 0 done, 1 a command failed, 2 a wrong command line. See\n"
         "vellora-utility(1).\n";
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
        std::cerr << kName << ": the catalog " << names.catalogName << " does not exist (no "
                  << names.catalogFileName << "); nothing was written\n";
        return 1;
      }
    }
    storage::CatalogSettings cat = storage::ReadCatalogSettings(files);
    // A name that cannot give index names is refused before anything, the
    // lock file included, is made.
    const bool indexNames = storage::IndexFileNames(cat.names.catalogFileName).has_value();
    if (cmd.rebuild && !indexNames)
      Raise(err::kBadFileName, cat.names.catalogFileName + ": digits in the name");
    auto noIndexFiles = [&] {
      std::cerr << kName << ": the index files of " << cat.names.catalogFileName
                << " do not exist; run --rebuild first\n";
      return 1;
    };
    if (cmd.index == 1 && !indexNames) return noIndexFiles();
    storage::CatalogLock lock;
    if (!lock.Acquire(paths, cat.names)) {
      std::cerr << kName << ": the catalog " << cat.names.catalogName
                << " is in use by another program\n";
      return 1;
    }
    // What a stopped program left (a switch of the index files, the key
    // journal) is finished before anything else; a rebuild replaces both.
    if (int16_t r = storage::RecoverCatalog(paths, cat.names); r != 0 && !cmd.rebuild)
      std::cerr << "utility: unfinished key changes could not be applied to the indexes (code " << r
                << "); rebuild them with --rebuild\n";
    if (cmd.rebuild) {
      auto start = std::chrono::steady_clock::now();
      // Records read of the total, on standard error when it is a terminal.
      storage::RebuildResult r =
          storage::RebuildIndexes(paths, cat.names, toolbox::TerminalProgress());
      double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::cout << RebuildMessage(r) << " (" << secs << " s)\n";
      if (r.result != 0) return 1;
    }
    if (cmd.index == 1 && !storage::IndexFilesExist(paths, cat.names)) return noIndexFiles();
    if (cmd.index >= 0) {
      storage::WriteIndexingFlag(files, cmd.index == 1);
      std::cout << "INDEX FEATURE " << (cmd.index == 1 ? "ON" : "OFF") << "\n";
    }
  } catch (const PlatformError& e) {
    std::cerr << kName << ": " << e.what() << "\n";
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
      toolbox::ScreenContext safety{c_, k_, paths_, fg_, bg_};
      if (ch == '4') message = toolbox::CheckScreen(safety);
      if (ch == '5') message = toolbox::RepairScreen(safety);
      if (ch == '6') message = toolbox::BackupScreen(safety);
      if (ch == '7') message = toolbox::RestoreScreen(safety);
      if (ch == 'F' || ch == 'f') {
        message = toolbox::LookupScreen(c_, k_, paths_, cat.names.catalogFileName);
      } else if (ch == 'I' || ch == 'i') {
        message = toolbox::ImportScreen(c_, k_, paths_, BackupBeforeImport);
      } else if (ch == 'L' || ch == 'l') {
        message = toolbox::LabelsScreen(c_, k_, paths_);
      } else if (ch == '8') {
        message = toolbox::ExportScreen(c_, k_, paths_);
      } else if (ch == '9') {
        message = toolbox::DuplicatesScreen(c_, k_, paths_);
      } else if (ch == '0') {
        message = toolbox::StatsScreen(c_, k_, paths_);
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
    // Two columns: the index and the catalog's safety on the left, what
    // reads or changes its entries on the right.
    c_.PrintAt(8, 8, " <1> Rebuild The Indexes ");
    c_.PrintAt(9, 8,
               std::string(" <2> Turn The Index Feature ") + (cat.indexingOn ? "Off " : "On "));
    c_.PrintAt(10, 8, " <3> Return To The Catalog ");
    c_.PrintAt(11, 8, " <4> Check The Catalog ");
    c_.PrintAt(12, 8, " <5> Repair The Catalog ");
    c_.PrintAt(13, 8, " <6> Back Up The Catalog ");
    c_.PrintAt(14, 8, " <7> Restore A Snapshot ");
    c_.PrintAt(8, 44, " <8> Export To A CSV File ");
    c_.PrintAt(9, 44, " <9> Find Duplicate Entries ");
    c_.PrintAt(10, 44, " <0> Show Statistics ");
    c_.PrintAt(11, 44, " <L> Set The Field Labels ");
    c_.PrintAt(12, 44, " <I> Import From A CSV File ");
    c_.PrintAt(13, 44, " <F> Find In Every Catalog ");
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
  if (!ParseOptions(argc, argv, opts, error, CommandOptions()) ||
      !ParseCommands(opts, cmd, error)) {
    std::cerr << kName << ": " << error << "\n"
              << UsageLine(kName, CommandLineSummary()) << TryHelpText(kName);
    return 2;
  }
  if (opts.help && !cmd.safety.empty()) {
    std::cout << toolbox::SafetyHelp(cmd.safety);
    return 0;
  }
  if (cmd.safety == "restore" && cmd.safetyArg.empty()) {
    std::cerr << kName << ": --restore wants a snapshot\n" << toolbox::SafetyHelp("restore");
    return 2;
  }
  if (opts.help && cmd.import.given) {
    std::cout << toolbox::kImportHelp;
    return 0;
  }
  if (!toolbox::CheckImportCommand(cmd.import, error)) {
    std::cerr << kName << ": " << error << "\n" << TryHelpText(kName);
    return 2;
  }
  if ((opts.help || cmd.lookup.help) && toolbox::LookupHelp(cmd.lookup)) {
    std::cout << toolbox::LookupHelp(cmd.lookup);
    return 0;
  }
  if (!toolbox::CheckLookupCommand(cmd.lookup, error)) {
    std::cerr << kName << ": " << error << "\n" << TryHelpText(kName);
    return 2;
  }
  if ((opts.help || cmd.readOnly.help) && toolbox::ReadOnlyHelp(cmd.readOnly)) {
    std::cout << toolbox::ReadOnlyHelp(cmd.readOnly);
    return 0;
  }
  if (!toolbox::CheckReadOnlyCommand(cmd.readOnly, error)) {
    std::cerr << kName << ": " << error << "\n" << TryHelpText(kName);
    return 2;
  }
  if (opts.help) {
    std::cout << HelpText();
    return 0;
  }
  if (opts.version) {
    std::cout << VersionText(kName);
    return 0;
  }
  if (!CheckCatalogDirectory(opts, error)) {
    std::cerr << kName << ": " << error << "\n";
    return 2;
  }
  PathResolver paths = MakeResolver(opts);
  const bool lookup = cmd.lookup.kind != toolbox::LookupCommandLine::Kind::kNone;
  if (!cmd.safety.empty() && (cmd.rebuild || cmd.index >= 0 || cmd.labels.given() || lookup)) {
    std::cerr << kName << ": --" << cmd.safety << " runs on its own\n";
    return 2;
  }
  if (cmd.safety == "check") return toolbox::RunCheckCommand(paths);
  if (cmd.safety == "repair") return toolbox::RunRepairCommand(paths);
  if (cmd.safety == "backup") return toolbox::RunBackupCommand(paths, cmd.safetyArg);
  if (cmd.safety == "restore") return toolbox::RunRestoreCommand(paths, cmd.safetyArg);
  if (cmd.import.given) {
    if (cmd.rebuild || cmd.index >= 0 || cmd.labels.given() || !cmd.safety.empty() ||
        cmd.readOnly.kind != toolbox::ReadOnlyCommand::Kind::None || lookup) {
      std::cerr << kName << ": --import-csv goes without the other functions\n";
      return 2;
    }
    // The import writes the catalog: it holds the catalog's lock, as every
    // function that changes it does.
    storage::CatalogLock lock;
    try {
      if (!lock.Acquire(paths, toolbox::OpenCurrentCatalog(paths).names())) {
        std::cerr << kName << ": the catalog is in use by another program\n";
        return 1;
      }
    } catch (const std::exception& e) {
      std::cerr << kName << ": " << e.what() << "\n";
      return 1;
    }
    return toolbox::ImportCommand(paths, cmd.import, BackupBeforeImport);
  }
  if (lookup) {
    if (cmd.rebuild || cmd.index >= 0 || cmd.labels.given() || !cmd.safety.empty() ||
        cmd.readOnly.kind != toolbox::ReadOnlyCommand::Kind::None) {
      std::cerr << kName << ": --" << cmd.lookup.command << " goes without the other functions\n";
      return 2;
    }
    return toolbox::RunLookupCommand(paths, cmd.lookup);
  }
  if (cmd.labels.given() && cmd.readOnly.kind != toolbox::ReadOnlyCommand::Kind::None) {
    std::cerr << kName << ": --label and --labels go without the other functions\n";
    return 2;
  }
  if (cmd.readOnly.kind != toolbox::ReadOnlyCommand::Kind::None) {
    if (cmd.rebuild || cmd.index >= 0) {
      std::cerr << kName << ": --rebuild and --index go without the other functions\n";
      return 2;
    }
    return toolbox::RunReadOnlyCommand(cmd.readOnly, paths);
  }
  if (cmd.labels.given()) {
    if (cmd.rebuild || cmd.index >= 0) {
      std::cerr << kName << ": --label and --labels go without the other functions\n";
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
      std::cerr << kName << ": " << e.what() << "\n";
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
    std::cerr << kName << ": the catalog " << refusedCatalog << " is in use by another program\n";
    return 1;
  }
  if (!returnToCatalog) return 0;
  return StartInPlace(kName, CatalogProgram(), opts);
}
