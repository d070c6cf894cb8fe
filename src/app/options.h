// Platform-level command-line options shared by the catalog and the
// utilities program: the catalog directory, drive mappings and the printer.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/printer.h"

namespace vellora {

struct ProgramOptions {
  bool help = false;
  bool version = false;
  std::string dir = ".";
  std::map<char, std::string> drives;
  std::string printerFile;                         // --printer FILE
  std::string printerCommand;                      // --print-command "CMD ARGS"
  int printTimeout = kDefaultPrintTimeoutSeconds;  // --print-timeout SECONDS
  // The program's own options (see ExtraOption) in the order given, each
  // with its value, empty for an option without one.
  std::vector<std::pair<std::string, std::string>> extra;
};

// A long option one program accepts beside the shared ones.
struct ExtraOption {
  std::string name;  // without the dashes
  bool takesValue = false;
  // The value may be left out; given, it follows "=" or is the next
  // argument when that does not start with "-".
  bool valueOptional = false;
};

// Parses argv the GNU way (getopt_long): "--name=VALUE" and "--name VALUE",
// unambiguous abbreviations of long names, "--" ends the options. Neither
// program takes operands, so any is refused. On failure `error` says why,
// without the program's name.
bool ParseOptions(int argc, char** argv, ProgramOptions& out, std::string& error,
                  const std::vector<ExtraOption>& extra = {});
// Whether the catalog directory is there; the programs refuse to start
// without it rather than fail at every file.
bool CheckCatalogDirectory(const ProgramOptions& opts, std::string& error);
// The help lines of the shared options, and the first line of the usage.
std::string OptionsHelp();
std::string UsageLine(const std::string& program, const std::string& operands = "");
// What a refused command line ends with: where to read more.
std::string TryHelpText(const std::string& program);
// The --version text: name, version and the licence.
std::string VersionText(const std::string& program);
PrinterDestination ChoosePrinter(const ProgramOptions& opts);
// The directory of the running executable, or empty.
std::string ProgramDirectory();
// Where the two programs find each other: installed, the utilities program
// lies in PREFIX/libexec/vellora and the catalog in PREFIX/bin; in the build
// tree they lie side by side. UtilityDirectory is the folder that holds the
// utilities program, CatalogProgram the path of the catalog program; empty
// when this program's own directory cannot be told.
std::string UtilityDirectory();
std::string CatalogProgram();
// Arguments for the program started in place of this one: the same
// directory, drives and printer.
std::vector<std::string> PassThroughArguments(const std::string& program,
                                              const ProgramOptions& opts);
// Starts `program` in place of this one with the pass-through arguments.
// Returns only when that fails, with the exit status to end with, after
// saying why on standard error.
int StartInPlace(const std::string& self, const std::string& program, const ProgramOptions& opts);

// Sets up the resolver for the options' directory and drive mappings.
PathResolver MakeResolver(const ProgramOptions& opts);

// UNSENT-PRINT.TXT in the catalog directory: where print jobs that could
// not be delivered are kept.
std::string UnsentPrintPath(const std::string& dir);

// Appends a print job that could not be delivered to a file in the catalog
// directory; returns its path, or empty when nothing was pending.
std::string SaveUnsentPrintJob(const Printer& printer, const std::string& dir);

}  // namespace vellora
