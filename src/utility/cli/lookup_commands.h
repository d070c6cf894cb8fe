// The command line of the lookup, the want list, moves and loans: their
// values, help texts and dispatch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "toolbox/loans.h"

namespace vellora::toolbox {

// What the command line gave these commands. Which modifiers go with which
// command, and which it needs, the table of commands says
// (utility/cli/commands.cpp); here are their values.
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
  LoanFilter filter;  // --overdue, --borrower
  bool csv = false, deleted = false;
};

// Takes the command `kind`, given as --`name` with `value`.
void TakeLookupCommand(LookupCommandLine::Kind kind, const std::string& name,
                       const std::string& value, LookupCommandLine& c);
// Reads `typed`, the value of --`option`, as a catalog's name into `file`
// (its data file's name); false with `error` set when it cannot be one.
bool TakeCatalogName(const std::string& option, const std::string& typed, std::string& file,
                     std::string& error);
// Reads the entry numbers, names and dates the command was given; false
// with `error` set for one that cannot be used.
bool CheckLookupCommand(LookupCommandLine& c, std::string& error);
// Runs the command; returns the exit status.
int RunLookupCommand(const PathResolver& paths, const LookupCommandLine& c);

// The commands' --help texts.
extern const char* const kFindHelp;
extern const char* const kWantListHelp;
extern const char* const kMoveHelp;
extern const char* const kLendHelp;
extern const char* const kReturnHelp;
extern const char* const kLoansHelp;
extern const char* const kHistoryHelp;

}  // namespace vellora::toolbox
