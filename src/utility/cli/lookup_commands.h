// The command line of the lookup, the want list, moves and loans: their
// options, what goes with what, help texts and dispatch, for main to call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "toolbox/loans.h"

namespace vellora::toolbox {

struct LookupCommandLine {
  enum class Kind { kNone, kFind, kWantList, kMove, kLend, kReturn, kLoans, kHistory };
  Kind kind = Kind::kNone;
  std::string command;  // its option's name, for messages
  std::string text;     // --find TEXT, UTF-8
  std::string entryText;
  uint32_t entry = 0;                 // --move, --lend, --return, --history
  std::vector<std::string> catalogs;  // --catalog, as data file names
  std::string from, to;               // --from; --to (a catalog, or the borrower)
  std::string wantList;               // --want-list=NAME
  std::optional<std::string> dateText, dueText;
  std::optional<Date> date, due;
  std::string note;
  bool noteGiven = false;
  LoanFilter filter;  // --overdue, --borrower
  bool borrowerGiven = false;
  bool csv = false, deleted = false;
  bool help = false;  // the command's value was --help
  // The options of these commands given, by name, in the order given.
  std::vector<std::string> given;
};

// Whether an option (by name, without the dashes) is one of these commands'
// own; --csv and --deleted count once one of the commands is given.
bool IsLookupCommand(const std::string& name);
bool IsLookupModifier(const std::string& name);
// Takes an option and its value; false with `error` set for wrong use.
bool TakeLookupOption(const std::string& name, const std::string& value, LookupCommandLine& c,
                      std::string& error);
// Checks what goes with what and reads the entry numbers, names and dates;
// false with `error` set for wrong use.
bool CheckLookupCommand(LookupCommandLine& c, std::string& error);
// Runs the command; returns the exit status.
int RunLookupCommand(const PathResolver& paths, const LookupCommandLine& c);
// The command's own --help text, or null when no command was given.
const char* LookupHelp(const LookupCommandLine& c);
// The --help text of the command named `name` (without the dashes).
const char* LookupHelpFor(const std::string& name);

}  // namespace vellora::toolbox
