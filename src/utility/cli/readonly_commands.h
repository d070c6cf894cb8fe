// The command-line side of the read-only functions (CSV export, duplicates,
// statistics): their options, help texts and dispatch, for main to call.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace vellora::toolbox {

struct ReadOnlyCommand {
  enum class Kind { None, ExportCsv, Duplicates, Stats };
  Kind kind = Kind::None;
  std::string file;      // --export-csv FILE, --duplicates=FILE
  bool deleted = false;  // --deleted
  bool csv = false;      // --csv
  bool help = false;     // --export-csv --help: its help, not a file named so
};

// Takes the option at rest[i] (and its value) when it is one of these.
// Returns 1 when taken, 0 when the option is not one of these, -1 for wrong
// use with `error` set.
int TakeReadOnlyOption(const std::vector<std::string>& rest, size_t& i, ReadOnlyCommand& c,
                       std::string& error);
// Options that make sense only with another: false with `error` set.
bool CheckReadOnlyCommand(const ReadOnlyCommand& c, std::string& error);
// Runs the command; returns the exit status.
int RunReadOnlyCommand(const ReadOnlyCommand& c, const PathResolver& paths);
// The command's own --help text.
const char* ReadOnlyHelp(const ReadOnlyCommand& c);
// Lines of these options for the program's usage text.
extern const char* const kReadOnlyUsage;

}  // namespace vellora::toolbox
