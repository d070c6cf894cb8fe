// The utilities program's command line: one table of its commands and
// their modifiers, which gives getopt_long its options, --help its lines
// and the checks what goes with what (each modifier with one command or
// several, the modifiers a command needs, the commands that cannot be
// combined), and the dispatch of what was given.
#pragma once

#include <string>
#include <vector>

#include "app/options.h"
#include "platform/files.h"
#include "utility/cli/catalog_command.h"
#include "utility/cli/import_command.h"
#include "utility/cli/label_commands.h"
#include "utility/cli/lookup_commands.h"

namespace vellora::toolbox {

// Commands of one group go together (--rebuild with --index, --label with
// --labels); commands of two groups never do.
enum class CommandGroup { kIndex, kLabels, kSafety, kReports, kImport, kLookup };

// What the command line asked for.
struct Commands {
  bool help = false;  // "--help" given as a value
  bool rebuild = false;
  int index = -1;         // -1 unchanged, 0 off, 1 on
  std::string safety;     // check, repair, backup or restore
  std::string safetyArg;  // the backup folder or the snapshot
  std::string report;     // export-csv, export-html, duplicates or stats
  std::string reportFile;
  // --deleted, --catalog and --csv, with --export-csv, --export-html and
  // --stats; the lookup's commands read them from `lookup`, which they are
  // written to as well.
  bool deleted = false;
  std::vector<std::string> catalogs;  // data file names
  bool csv = false;
  bool forSpreadsheet = false;  // --for-spreadsheet, with --export-csv
  LabelCommands labels;
  ImportCommandLine import;
  LookupCommandLine lookup;        // --find, --want-list, --move and the loans
  std::vector<std::string> given;  // the commands and modifiers, by name, in the order given

  bool Has(CommandGroup g) const;
  bool any() const { return !given.empty(); }
};

// The program's own options for ParseOptions.
std::vector<ExtraOption> CommandOptions();
// Reads the program's options out of `opts` into `c`; false with `error`
// set for a wrong value or commands of a group that go one at a time.
bool ParseCommands(const ProgramOptions& opts, Commands& c, std::string& error);
// The usage line wrong use is shown, and the whole --help text.
std::string UsageText();
std::string HelpText();

// Runs the command line: help, version, the checks of what goes together
// and the commands. Returns the exit status, or -1 when no command was
// given and the screen is to be shown.
int RunCommandLine(const ProgramOptions& opts, const Commands& c);

}  // namespace vellora::toolbox
